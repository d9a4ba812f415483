#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

// Pictures of a render: input and output waveforms overlaid (min/max per pixel column) and the
// gain the shaper applied, in dB, over time.
namespace zel::render
{
// Minimum, maximum and peak of input and output over one stretch of frames.
struct PlotColumn
{
    float inMin = 0, inMax = 0, outMin = 0, outMax = 0, inPeak = 0, outPeak = 0;
    void merge (const PlotColumn& other);
};

// The picture's data for a stream of any length in bounded memory: frames are gathered into at
// most `maxBuckets` buckets; when they are full, neighbours merge and each covers twice the frames.
class WaveOverview
{
public:
    explicit WaveOverview (int maxBuckets = 8192);
    void add (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int frames);
    // The buckets spread over `width` pixel columns.
    std::vector<PlotColumn> columns (int width) const;
    juce::int64 frames() const { return totalFrames; }

private:
    void halve();
    size_t capacity;
    std::vector<PlotColumn> buckets;
    juce::int64 framesPerBucket = 1, framesInLast = 0, totalFrames = 0;
};

struct PlotRun
{
    juce::String title;
    const WaveOverview* overview;
};

// The labelled ticks of a time axis `width` pixels wide for `seconds` of audio, about 90 pixels
// apart, in steps of seconds, minutes or hours.
struct TimeTick
{
    int x;
    juce::String label;
};
std::vector<TimeTick> timeAxisTicks (double seconds, int width);

// Draws one run into `area`; with `timeAxis` it also labels the seconds under the gain lane.
void drawRun (juce::Graphics& g, juce::Rectangle<int> area, const PlotRun& run, double sampleRate, bool timeAxis);

// Several runs stacked, one under the other, with the time axis under the last.
juce::Image drawSheet (const std::vector<PlotRun>& runs, double sampleRate, int width, int heightPerRun);

// A single run, 1400 x 420 pixels.
juce::Image drawPlot (const WaveOverview& overview, double sampleRate, const juce::String& title);

// The image as PNG bytes.
juce::MemoryBlock pngBytes (const juce::Image& image);
} // namespace zel::render
