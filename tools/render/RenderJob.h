#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// Rendering audio files through the shipped processor, one file per job.
namespace zel::render
{
// How the processor is set up for a run. Applied in this order: a saved state block, a factory
// preset, then explicit values, so explicit values win.
struct Settings
{
    juce::MemoryBlock stateBlock;
    int presetIndex = -1;
    std::optional<float> attack, sustain;
    bool bypass = false;
    int blockSize = 512;
    int bitsPerSample = 32; // 32 = floating point
};

// Creates the processor exactly as a host does and applies the settings.
std::unique_ptr<juce::AudioProcessor> createConfiguredProcessor (const Settings& settings);

// Level figures of one signal.
struct Levels
{
    float peak = 0.0f;
    float rms = 0.0f;
    float crestDb() const;
};

Levels measure (const juce::AudioBuffer<float>& audio);

struct Result
{
    juce::File input, output;
    bool ok = false;
    juce::String error;
    Levels in, out;
    double seconds = 0.0;
};

// Reads the file, renders it and writes the output beside it under a temporary name that is
// renamed into place only once complete. `progress` counts frames done; nothing is left behind
// on failure. If `plotFile` is not empty, a picture of the run is written there too.
Result renderFile (const juce::File& input, const juce::File& output, const Settings& settings, const juce::File& plotFile,
                   std::atomic<juce::int64>& progress);

// Reads an audio file (WAV or AIFF, mono or stereo); on failure returns an error message.
juce::String readAudio (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate);

// Writes WAV to `target` through a temporary file beside it, renamed on success.
juce::String writeWavAtomically (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate,
                                 int bitsPerSample);

// Number of frames in an audio file, or -1 when it cannot be read.
juce::int64 lengthOf (const juce::File& file);
} // namespace zel::render
