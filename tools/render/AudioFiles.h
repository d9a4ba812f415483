#pragma once

#include "SafeOutput.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Reading and writing audio files a block at a time, so that memory does not grow with a file.
namespace zel::render
{
// An input file or pipe opened once and read in blocks through libsndfile, which knows the formats
// people have (WAV up to 64-bit float and extensible, RF64, W64, AIFF and AIFF-C, FLAC, CAF, Ogg)
// and checks each header against the file it is in.
class AudioReader
{
public:
    // Opens `path`; a FIFO with nothing writing to it is refused after a short wait, never waited on.
    static std::unique_ptr<AudioReader> open (const Path& path, juce::String& error);
    ~AudioReader();

    int channels() const { return channelCount; }
    double sampleRate() const { return rate; }
    // Frames the file holds, or -1 when unknown (a pipe).
    juce::int64 frames() const { return frameCount; }
    FileIdentity identity() const { return fileIdentity; }

    // Reads up to `audio.getNumSamples()` frames into `audio`; returns the frames read, 0 at the
    // end, -1 on a read error (see error()).
    int read (juce::AudioBuffer<float>& audio);
    juce::String error() const { return readError; }

    // Set when the header claims more audio than the file holds; the frames that are there are read.
    juce::String truncationWarning() const;

private:
    AudioReader() = default;
    struct SndFile;
    std::unique_ptr<SndFile> file;
    int channelCount = 0;
    double rate = 0.0;
    juce::int64 frameCount = -1, framesRead = 0;
    bool headerOverstatesData = false;
    FileIdentity fileIdentity;
    std::vector<float> interleaved;
    juce::String readError;
};

// An output format chosen by file extension or by name.
struct OutputFormat
{
    const char* name;           // "wav", "flac", ...
    const char* extension;      // with the dot
    int sndfileFormat;          // 0: written by JUCE's WAV writer
    std::vector<int> bitDepths; // allowed --bits; 32 means floating point; empty: no choice (lossy)
    int defaultBits;
};

const std::vector<OutputFormat>& outputFormats();
const OutputFormat* formatNamed (const juce::String& name);
const OutputFormat* formatForExtension (const Path& file);
bool isReadableAudioName (const Path& file);

// Writes blocks into an OutputFile in one format. Bits 32 is floating point.
class AudioWriter
{
public:
    virtual ~AudioWriter() = default;
    static std::unique_ptr<AudioWriter> create (OutputFile& file, const OutputFormat& format, int bits, int channels,
                                                double sampleRate, juce::String& error);
    // Writes `frames` frames; false once anything failed (the OutputFile then holds the reason).
    virtual bool write (const juce::AudioBuffer<float>& audio, int frames) = 0;
    // Completes the header and hands the bytes to the file; false on failure.
    virtual bool finish() = 0;
    // True when samples beyond full scale are clipped by the format.
    virtual bool clips() const = 0;
};
} // namespace zel::render
