#pragma once

#include "FileEntries.h"
#include "OutputFormats.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <optional>

// Rendering audio files through the shipped processor, one file per job, streamed block by block.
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
    int bits = 0; // 0: the format's default; 32 is floating point
};

// Creates the processor exactly as a host does and applies the settings.
std::unique_ptr<juce::AudioProcessor> createConfiguredProcessor (const Settings& settings);

// Peak and RMS of a signal, gathered block by block.
struct Levels
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 samples = 0;

    void add (const juce::AudioBuffer<float>& audio, int frames);
    float rms() const;
    float crestDb() const;
};

// One file to render and where its results go.
struct Job
{
    Path input, output, plot; // output "-": standard output; plot empty: no picture
    const OutputFormat* format = nullptr;
    bool carryMetadata = true;
    juce::int64 progressWeight = 0; // this job's share of the progress bar
};

struct Result
{
    bool ok = false;
    juce::String error;
    Levels in, out;
    juce::int64 nonFiniteSamples = 0, clippedSamples = 0, overflowedSamples = 0;
    int bits = 0;
    juce::String shortfallWarning;
    bool roundedIntegers = false;       // a bypass of 32-bit integers, which come out rounded to 24 significant bits
    juce::StringArray notCarried;       // metadata the output format cannot hold
    juce::StringArray notReadFromInput; // pieces of the input that could not be read, left out, each with its reason
    double seconds = 0.0;
};

// Where all jobs stand, for the progress bar; each job adds its weight as it goes.
struct Progress
{
    std::atomic<juce::int64> done{ 0 };
};

// The failure of a file that memory ran out for; made before any job starts, so that giving it needs
// no memory.
const juce::String& outOfMemoryMessage();

// Reads, shapes and writes one file block by block. The output (and the picture, if asked for) is
// written through a temporary file that is renamed into place only once complete, replacing an
// existing file only with `replace`, and never one of `protectedFiles`.
Result renderFile (const Job& job, const Settings& settings, bool replace, const std::vector<FileIdentity>& protectedFiles,
                   Progress& progress);
} // namespace zel::render
