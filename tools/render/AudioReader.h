#pragma once

#include "FileEntries.h"
#include "SndfileMetadata.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

// Reading audio files a block at a time, so that memory does not grow with a file. libsndfile reads
// them, so that samples go from integers to floats by one rule (divide by 2^(bits-1)).
namespace zel::render
{

// An input file or pipe opened once and read in blocks through libsndfile, which knows the formats
// people have (WAV up to 64-bit float and extensible, RF64, W64, AIFF and AIFF-C, FLAC, CAF, Ogg)
// and checks each header against the file it is in.
class AudioReader
{
public:
    // Opens `path` ("-": standard input); a FIFO with nothing writing to it is refused after a short
    // wait, never waited on, and a format that cannot be read from a pipe is refused by name.
    static std::unique_ptr<AudioReader> open (const Path& path, juce::String& error);
    ~AudioReader();

    int channels() const { return channelCount; }
    double sampleRate() const { return rate; }
    // True when the samples are 32-bit integers, which floating point holds to 24 significant bits.
    bool hasWideIntegers() const { return wideIntegers; }
    // Frames the file holds, or -1 when unknown (a pipe).
    juce::int64 frames() const { return frameCount; }
    FileIdentity identity() const { return fileIdentity; }
    const Metadata& metadata() const { return fileMetadata; }

    // Reads up to `audio.getNumSamples()` frames into `audio`; returns the frames read, 0 at the
    // end, -1 on a read error (see error()).
    int read (juce::AudioBuffer<float>& audio);
    juce::String error() const { return readError; }

    // Set when the audio ends before the header says it does, or follows a header that says there
    // is none; the frames that are there are read.
    juce::String shortfallWarning() const;

private:
    AudioReader() = default;
    bool openParsed (std::shared_ptr<const ChunkFile> parsed, int container, juce::String& error);
    struct SndFile;
    std::unique_ptr<SndFile> file;
    int channelCount = 0;
    double rate = 0.0;
    juce::int64 frameCount = -1, framesRead = 0, claimedFrames = -1;
    bool fromPipe = false, wideIntegers = false, goesOnAfterAudio = false;
    juce::String breakOff, oggDamage;
    FileIdentity fileIdentity;
    Metadata fileMetadata;
    std::vector<float> interleaved;
    juce::String readError;
};
} // namespace zel::render
