#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

// Pictures of a render: input and output waveforms overlaid (min/max per pixel column) and the
// gain the shaper applied, in dB, over time.
namespace zel::render
{
struct PlotRun
{
    juce::String title;
    const juce::AudioBuffer<float>* input;
    const juce::AudioBuffer<float>* output;
};

// Draws one run into `area`; with `timeAxis` it also labels the seconds under the gain lane.
void drawRun (juce::Graphics& g, juce::Rectangle<int> area, const PlotRun& run, double sampleRate, bool timeAxis);

// Several runs stacked, one under the other, with the time axis under the last.
juce::Image drawSheet (const std::vector<PlotRun>& runs, double sampleRate, int width, int heightPerRun);

// Writes a single run as a PNG; returns an error message, or an empty string.
juce::String writePlot (const juce::File& file, const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                        double sampleRate, const juce::String& title);

// Writes any image as a PNG through a temporary file renamed on success.
juce::String writePng (const juce::File& file, const juce::Image& image);
} // namespace zel::render
