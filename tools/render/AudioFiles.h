#pragma once

#include "ChunkFile.h"
#include "FlacBlocks.h"
#include "SafeOutput.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

struct sf_private_tag; // libsndfile's SNDFILE

// Reading and writing audio files a block at a time, so that memory does not grow with a file.
// libsndfile does both, so that samples go from integers to floats and back by one rule
// (divide by, and multiply by, 2^(bits-1)) and an integer file passes through unchanged.
namespace zel::render
{
// The path that stands for standard input or output.
bool isStandardStream (const Path& path);

// What a file holds besides its audio, as libsndfile reads and writes it. Every size is bounded
// before anything is allocated for it.
struct Metadata
{
    std::vector<std::pair<int, std::string>> strings;              // SF_STR_* and its text
    std::vector<char> broadcastInfo;                               // an SF_BROADCAST_INFO of any coding-history length
    std::vector<char> cues;                                        // an SF_CUES of any count
    std::vector<char> instrument;                                  // an SF_INSTRUMENT
    std::vector<char> cartInfo;                                    // an SF_CART_INFO
    std::vector<std::pair<std::string, std::vector<char>>> chunks; // chunks libsndfile does not parse, by id
    int container = 0;                                             // SF_FORMAT_TYPEMASK of the file they came from
    juce::StringArray tooLarge;                                    // what was left out because it is larger than any file needs
    juce::StringArray unread;                                      // what is there but could not be read, each with the reason
    std::vector<std::string> chunkIds;                             // the top-level chunks of a RIFF or AIFF file, in order
    std::shared_ptr<const FlacBlocks> flacBlocks; // a FLAC file's comments, cue sheet, pictures and application blocks
    std::shared_ptr<const ChunkFile> chunkFile; // a WAV, RF64 or AIFF file's chunks, which an output of its family carries whole

    bool empty() const;
};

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
    bool fromPipe = false, endsEarly = false, wideIntegers = false, goesOnAfterAudio = false;
    juce::String breakOff;
    FileIdentity fileIdentity;
    Metadata fileMetadata;
    std::vector<float> interleaved;
    juce::String readError;
};

// Reads the finished file on `descriptor` back: an error when it is not audio of `frames` frames.
// With `input`, `notCarried` (what the writer named) becomes the names of every piece of `input` the
// file lacks, for a warning: writers may accept a piece and still drop it. `carried`: the writer
// carried the input's chunks as they stand (AudioWriter::carriesChunks).
juce::String checkWritten (int descriptor, juce::int64 frames, const Metadata* input, bool carried,
                           juce::StringArray& notCarried);

// An output format chosen by file extension or by name.
struct OutputFormat
{
    const char* name;           // "wav", "flac", ...
    const char* extension;      // with the dot
    int sndfileFormat;          // the libsndfile container (WAV: RF64 beyond 4 GiB)
    std::vector<int> bitDepths; // allowed --bits; 32 means floating point; empty: no choice (lossy)
    int defaultBits;
    bool streams; // can be written to a pipe
};

const std::vector<OutputFormat>& outputFormats();
const OutputFormat* formatNamed (const juce::String& name);
const OutputFormat* formatForExtension (const Path& file);
bool isReadableAudioName (const Path& file);
// "wav or ogg": the formats a pipe can take.
juce::String streamingFormatNames();
// "wav, aiff, ... or ogg", or their extensions.
juce::String outputFormatNames (bool asExtensions);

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
