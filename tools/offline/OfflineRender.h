#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Running audio through the processor offline, exactly as a host does, and the built-in test
// material the tools and tests use.
namespace zel::offline
{
// Sets a mono or stereo layout and prepares `processor` as a host does before playback.
void prepareFor (juce::AudioProcessor& processor, int channels, double sampleRate, int blockSize);

// Calls processBlock over `audio` in place, in blocks of `blockSize` frames (the last may be shorter).
void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize);

// prepareFor, processInBlocks over the whole buffer, then releaseResources.
void renderInPlace (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, double sampleRate, int blockSize);

// Reads the processor's three parameters into a short text such as "attack 40.0, sustain -10.0, bypass Off".
juce::String describeSettings (juce::AudioProcessor& processor);

// A deterministic stereo drum loop made in code: kick, snare and hat-like hits at 120 bpm.
juce::AudioBuffer<float> synthesiseDrumLoop (double sampleRate, double seconds);
} // namespace zel::offline
