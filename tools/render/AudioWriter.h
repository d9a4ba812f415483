#pragma once

#include "OutputFormats.h"
#include "SndfileMetadata.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

struct sf_private_tag; // libsndfile's SNDFILE

// Writing audio files a block at a time, so that memory does not grow with a file. libsndfile writes
// them, so that samples go from floats to integers by one rule (multiply by 2^(bits-1)) and an
// integer file read in passes through unchanged.
namespace zel::render
{
// The part of an output after its header that libsndfile's raw writer puts the samples into.
struct AudioWriterRegion
{
    int descriptor = -1;
    std::int64_t start = 0, position = 0, length = 0; // libsndfile's own width
    int error = 0;                                    // errno of a failed write
    bool stream = false;                              // a pipe: written as it comes
};

// Writes blocks into a file descriptor in one format through libsndfile. Bits 32 is floating point.
class AudioWriter
{
public:
    struct Setup
    {
        const OutputFormat* format = nullptr;
        int bits = 32, channels = 2;
        double sampleRate = 48000.0;
        juce::int64 expectedFrames = -1; // -1: unknown
        bool toPipe = false;             // nothing can be rewritten: the header says "length unknown"
        const Metadata* metadata = nullptr;
    };
    // `notCarried` receives the names of the metadata the format cannot hold.
    static std::unique_ptr<AudioWriter> create (int descriptor, const Setup& setup, juce::StringArray& notCarried,
                                                juce::String& error);
    ~AudioWriter();

    // Writes `frames` frames; false once anything failed (see error()).
    bool write (const juce::AudioBuffer<float>& audio, int frames);
    // Completes the header; false on failure.
    bool finish();
    // True when samples beyond full scale are clipped by the format.
    bool clips() const { return isInteger; }
    // True when the output carries its input's chunks as they stand (WAV from WAV or RF64).
    bool carriesChunks() const { return carried != nullptr; }
    juce::String error() const { return writeError; }
    // True when the failure was a reader of the pipe going away.
    bool pipeClosed() const { return brokenPipe; }

private:
    AudioWriter() = default;
    bool flush();
    void setSamples (const Setup& setup);
    bool startCarrying (int descriptor, const Setup& setup, int encoding, juce::StringArray& notCarried);
    bool finishCarrying();

    std::shared_ptr<const ChunkFile> carried;
    std::shared_ptr<const FlacBlocks> flacBlocks; // what a FLAC output gets once libsndfile has written it
    int outputDescriptor = -1;
    AudioWriterRegion audioRegion;
    juce::int64 audioSizeAt = -1, framesAt = -1, ds64At = -1; // where the header's sizes go
    int blockAlign = 0;
    static constexpr size_t gatheredSamples = 1 << 15; // 128 KiB of samples per write
    sf_private_tag* handle = nullptr;
    int channels = 0;
    bool isInteger = false, brokenPipe = false;
    float integerSteps = 0.0f; // 2^(bits-1) for integer output
    std::vector<float> interleaved;
    juce::String writeError;
};
} // namespace zel::render
