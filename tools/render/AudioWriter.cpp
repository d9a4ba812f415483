#include "AudioWriter.h"

#include "AudioFilesInternal.h"
#include "OutputFile.h"
#include "Text.h"
#include "WavStream.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sndfile.h>
#include <unistd.h>

namespace zel::render
{
std::unique_ptr<AudioWriter> AudioWriter::create (int descriptor, const Setup& setup, juce::StringArray& notCarried,
                                                  juce::String& error)
{
    const auto& format = *setup.format;
    SF_INFO info{};
    info.samplerate = static_cast<int> (setup.sampleRate);
    info.channels = setup.channels;
    const int encoding = format.bitDepths.empty() ? 0
                                                  : (setup.bits == 16   ? SF_FORMAT_PCM_16
                                                     : setup.bits == 24 ? SF_FORMAT_PCM_24
                                                                        : SF_FORMAT_FLOAT);
    int container = format.sndfileFormat & SF_FORMAT_TYPEMASK;
    const bool isWav = container == SF_FORMAT_WAV;
    // The input's chunks go into an output of their own family as they stand.
    if (const auto* chunks = setup.metadata != nullptr ? setup.metadata->chunkFile.get() : nullptr;
        chunks != nullptr && (chunks->isAiff() ? container == SF_FORMAT_AIFF && ! setup.toPipe : isWav))
    {
        std::unique_ptr<AudioWriter> writer (new AudioWriter());
        if (! writer->startCarrying (descriptor, setup, encoding, notCarried))
        {
            error = writer->writeError;
            return nullptr;
        }
        return writer;
    }
    if (isWav && setup.toPipe)
    {
        // libsndfile cannot write WAV into a pipe: the header is ours, the samples its own.
        const auto header = streamingWavHeader (setup.channels, info.samplerate, setup.bits);
        if (! writeAll (descriptor, header.data(), header.size()))
        {
            error = "writing the output failed: " + decodeText (std::strerror (errno));
            return nullptr;
        }
        container = SF_FORMAT_RAW;
        info.format = SF_FORMAT_RAW | encoding | SF_ENDIAN_LITTLE;
    }
    else
    {
        // Past 4 GiB of data (or when the length is unknown) WAV becomes RF64; below it, RF64 is
        // written as WAV.
        const auto frameBytes = static_cast<juce::int64> (setup.channels * setup.bits / 8);
        const bool fitsWav = setup.expectedFrames >= 0 && setup.expectedFrames * frameBytes < (juce::int64 (4000) << 20);
        if (isWav && ! fitsWav)
            container = SF_FORMAT_RF64;
        info.format = container | (format.sndfileFormat & SF_FORMAT_SUBMASK) | encoding;
    }
    if (sf_format_check (&info) == 0)
    {
        error = "cannot write " + juce::String (format.name) + " with these settings";
        return nullptr;
    }
    SNDFILE* handle = sf_open_fd (descriptor, SFM_WRITE, &info, SF_FALSE);
    if (handle == nullptr)
    {
        error = "cannot start the " + juce::String (format.name) + " output: " + decodeText (sf_strerror (nullptr));
        return nullptr;
    }
    std::unique_ptr<AudioWriter> writer (new AudioWriter());
    writer->handle = handle;
    writer->setSamples (setup);
    sf_command (handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (container == SF_FORMAT_RF64)
        sf_command (handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    if (setup.metadata != nullptr && container != SF_FORMAT_RAW)
        writeMetadata (handle, container, *setup.metadata, notCarried);
    if (setup.metadata != nullptr && container == SF_FORMAT_FLAC)
    {
        writer->flacBlocks = setup.metadata->flacBlocks;
        writer->outputDescriptor = descriptor;
    }
    else if (setup.metadata != nullptr && container == SF_FORMAT_RAW && ! setup.metadata->empty())
        notCarried.add ("everything but the audio (a WAV stream holds no more)");
    return writer;
}

void AudioWriter::setSamples (const Setup& setup)
{
    channels = setup.channels;
    isInteger = ! setup.format->bitDepths.empty() && setup.bits != 32;
    integerSteps = isInteger ? static_cast<float> (1 << (setup.bits - 1)) : 0.0f;
    sf_command (handle, SFC_SET_CLIPPING, nullptr, SF_TRUE); // beyond full scale clips rather than wraps
}

namespace
{
    // `size` bytes of `value`, little-endian (RIFF) or big-endian (AIFF).
    void putNumber (char* bytes, juce::uint64 value, int size, bool bigEndian)
    {
        for (int i = 0; i < size; ++i)
            bytes[bigEndian ? size - 1 - i : i] = static_cast<char> (value >> (8 * i));
    }

    // AIFF's sample rate: an 80-bit extended float, here of a whole number.
    void putExtended (char* bytes, juce::uint64 value)
    {
        int exponent = 16383 + 63;
        while (value != 0 && (value >> 63) == 0)
        {
            value <<= 1;
            --exponent;
        }
        putNumber (bytes, value == 0 ? 0 : static_cast<juce::uint64> (exponent), 2, true);
        putNumber (bytes + 2, value, 8, true);
    }

    // libsndfile's raw writer puts the samples into the region after the header.
    SF_VIRTUAL_IO& regionIo()
    {
        using Region = AudioWriterRegion;
        static SF_VIRTUAL_IO io{
            [] (void* user) -> sf_count_t { return static_cast<Region*> (user)->length; },
            [] (sf_count_t offset, int whence, void* user) -> sf_count_t
            {
                auto& r = *static_cast<Region*> (user);
                r.position = juce::jmax<sf_count_t> (0, (whence == SEEK_SET   ? 0
                                                         : whence == SEEK_CUR ? r.position
                                                                              : r.length) +
                                                            offset);
                return r.position;
            },
            [] (void*, sf_count_t, void*) { return sf_count_t (0); },
            [] (const void* buffer, sf_count_t count, void* user) -> sf_count_t
            {
                auto& r = *static_cast<Region*> (user);
                const auto* bytes = static_cast<const char*> (buffer);
                for (sf_count_t done = 0; done < count;)
                {
                    const auto size = static_cast<size_t> (count - done);
                    const auto wrote =
                        r.stream ? ::write (r.descriptor, bytes + done, size)
                                 : ::pwrite (r.descriptor, bytes + done, size, static_cast<off_t> (r.start + r.position));
                    if (wrote < 0 && errno == EINTR)
                        continue;
                    if (wrote <= 0)
                    {
                        r.error = wrote < 0 ? errno : EIO;
                        return done;
                    }
                    done += wrote;
                    r.position += wrote;
                    r.length = std::max (r.length, r.position);
                }
                return count;
            },
            [] (void* user) -> sf_count_t { return static_cast<Region*> (user)->position; },
        };
        return io;
    }
} // namespace

// The header is written here, the input's chunks (a W64 input's by their RIFF ids) in their order
// with this file's own format chunk in place of the input's; the samples follow through libsndfile's
// raw writer; finish() adds the chunks that came after the audio and the sizes. A WAV file that could
// pass 4 GiB keeps room (a 'JUNK' chunk) for the RF64 header it then becomes. A stream (a pipe) gives
// its sizes as unknown, as streaming tools do, and ends with its audio. AIFF holds floating point as
// AIFF-C.
bool AudioWriter::startCarrying (int descriptor, const Setup& setup, int encoding, juce::StringArray& notCarried)
{
    carried = setup.metadata->chunkFile;
    const bool streaming = setup.toPipe, aiff = carried->isAiff(), isFloat = setup.bits == 32;
    blockAlign = setup.channels * setup.bits / 8;
    juce::int64 carriedBytes = 0;
    for (const auto& chunk : carried->chunks())
    {
        if (! hasFourCC (chunk.id))
            notCarried.add (pieceName (chunk.id) + " (a RIFF chunk's id is four characters, and this GUID has none)");
        else if (! isLayoutChunk (chunk.id) && ! ChunkFile::isCarried (chunk))
            notCarried.add (pieceName (chunk.id) + " (" + juce::String (chunk.size) + " bytes: more than a RIFF chunk holds)");
        carriedBytes += ChunkFile::isCarried (chunk) ? 8 + chunk.size + (chunk.size & 1) : 0;
    }
    const bool mayPassWavSize =
        ! aiff && ! streaming &&
        (setup.expectedFrames < 0 || setup.expectedFrames * blockAlign + carriedBytes >= (juce::int64 (4000) << 20));
    constexpr juce::uint64 unknownSize = 0xFFFFFFFF;

    auto fail = [&]
    {
        writeError = "writing the output failed: " + decodeText (std::strerror (errno));
        return false;
    };
    auto put = [&] (const char* id, const void* body, size_t size, juce::uint64 declared)
    {
        char header[8];
        std::memcpy (header, id, 4);
        putNumber (header + 4, declared, 4, aiff);
        return writeAll (descriptor, header, 8) && writeAll (descriptor, body, size);
    };
    // Where the sizes go, to be written once known; a stream cannot go back.
    const auto here = [&] { return streaming ? juce::int64 (-1) : static_cast<juce::int64> (::lseek (descriptor, 0, SEEK_CUR)); };

    if (! (aiff ? put ("FORM", isFloat ? "AIFC" : "AIFF", 4, 0) : put ("RIFF", "WAVE", 4, streaming ? unknownSize : 0)))
        return fail();
    if (aiff && isFloat)
    {
        char version[4];
        putNumber (version, 0xA2805140, 4, true); // the one version of AIFF-C
        if (! put ("FVER", version, sizeof (version), sizeof (version)))
            return fail();
    }
    if (mayPassWavSize)
    {
        ds64At = here();
        const char room[28] = {};
        if (! put ("JUNK", room, sizeof (room), sizeof (room)))
            return fail();
    }

    // This file's format chunk: WAV's 'fmt ' (floating point is not PCM, so its chunk has the
    // extension size, 0), or AIFF's 'COMM', whose frame count is written at the end.
    char format[44] = {};
    size_t formatSize = 0;
    const char* formatId = aiff ? "COMM" : "fmt ";
    if (aiff)
    {
        putNumber (format, static_cast<juce::uint64> (setup.channels), 2, true);
        putNumber (format + 6, static_cast<juce::uint64> (setup.bits), 2, true);
        putExtended (format + 8, static_cast<juce::uint64> (setup.sampleRate));
        formatSize = 18;
        if (isFloat)
        {
            static constexpr char name[] = "\x15"
                                           "32-bit floating point"; // a Pascal string of even length
            std::memcpy (format + 18, "fl32", 4);
            std::memcpy (format + 22, name, sizeof (name) - 1);
            formatSize = 22 + sizeof (name) - 1;
        }
    }
    else
    {
        putNumber (format, isFloat ? 3 : 1, 2, false);
        putNumber (format + 2, static_cast<juce::uint64> (setup.channels), 2, false);
        putNumber (format + 4, static_cast<juce::uint64> (setup.sampleRate), 4, false);
        putNumber (format + 8, static_cast<juce::uint64> (setup.sampleRate) * static_cast<juce::uint64> (blockAlign), 4, false);
        putNumber (format + 12, static_cast<juce::uint64> (blockAlign), 2, false);
        putNumber (format + 14, static_cast<juce::uint64> (setup.bits), 2, false);
        formatSize = isFloat ? 18 : 16;
    }
    auto putFormat = [&]
    {
        if (aiff)
            framesAt = here() + 10;
        return put (formatId, format, formatSize, formatSize);
    };
    bool formatWritten = false;
    const auto& chunks = carried->chunks();
    const auto audio = std::find_if (chunks.begin(), chunks.end(), [&] (const auto& c) { return c.id == carried->audioId(); });
    for (auto chunk = chunks.begin(); chunk != audio; ++chunk)
    {
        if (chunk->id == formatId && ! formatWritten)
        {
            formatWritten = true;
            if (! putFormat())
                return fail();
        }
        else if (ChunkFile::isCarried (*chunk) && ! carried->copy (*chunk, descriptor))
            return fail();
    }
    if (streaming)
        for (auto chunk = audio == chunks.end() ? audio : audio + 1; chunk != chunks.end(); ++chunk)
            if (ChunkFile::isCarried (*chunk))
                notCarried.add (pieceName (chunk->id) + " (it follows the audio, and a WAV stream ends with its audio)");
    if (! formatWritten && ! putFormat())
        return fail();
    if (isFloat && ! aiff)
    {
        framesAt = here() + 8; // WAV's floating point gives its frame count in a 'fact' chunk
        char frames[4];
        putNumber (frames, streaming ? unknownSize : 0, 4, false);
        if (! put ("fact", frames, sizeof (frames), sizeof (frames)))
            return fail();
    }
    audioSizeAt = here() + 4;
    const char soundHeader[8] = {}; // AIFF's offset and block size: 0, the samples begin at once
    if (! (aiff ? put ("SSND", soundHeader, sizeof (soundHeader), 0) : put ("data", nullptr, 0, streaming ? unknownSize : 0)))
        return fail();

    audioRegion = { descriptor, here(), 0, 0, 0, streaming };
    SF_INFO info{};
    info.samplerate = static_cast<int> (setup.sampleRate);
    info.channels = setup.channels;
    info.format = SF_FORMAT_RAW | encoding | (aiff ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    handle = sf_open_virtual (&regionIo(), SFM_WRITE, &info, &audioRegion);
    if (handle == nullptr)
    {
        writeError = "cannot start the " + juce::String (setup.format->name) + " output: " + decodeText (sf_strerror (nullptr));
        return false;
    }
    setSamples (setup);
    return true;
}

// The chunks that followed the input's audio, then every size the header gives.
bool AudioWriter::finishCarrying()
{
    const int descriptor = audioRegion.descriptor;
    const bool aiff = carried->isAiff();
    const auto audioBytes = static_cast<juce::int64> (audioRegion.length);
    if (::lseek (descriptor, static_cast<off_t> (audioRegion.start + audioBytes), SEEK_SET) < 0)
        return false;
    const char pad = 0;
    if ((audioBytes & 1) != 0 && ! writeAll (descriptor, &pad, 1))
        return false;
    const auto& chunks = carried->chunks();
    const auto audio = std::find_if (chunks.begin(), chunks.end(), [&] (const auto& c) { return c.id == carried->audioId(); });
    for (auto chunk = audio == chunks.end() ? audio : audio + 1; chunk != chunks.end(); ++chunk)
        if (ChunkFile::isCarried (*chunk) && ! carried->copy (*chunk, descriptor))
            return false;
    const auto end = static_cast<juce::int64> (::lseek (descriptor, 0, SEEK_CUR));
    const auto frames = static_cast<juce::uint64> (audioBytes / blockAlign);
    const auto audioSize = static_cast<juce::uint64> (audioBytes + (aiff ? 8 : 0)); // SSND's offset and block size
    constexpr juce::int64 largest = 0xFFFFFFFF;
    auto putAt = [&] (juce::uint64 value, int size, juce::int64 offset)
    {
        char bytes[8];
        putNumber (bytes, value, size, aiff);
        return ::pwrite (descriptor, bytes, static_cast<size_t> (size), static_cast<off_t> (offset)) == size;
    };
    if (end >= 0 && end - 8 <= largest)
        return putAt (static_cast<juce::uint64> (end - 8), 4, 4) && putAt (audioSize, 4, audioSizeAt) &&
               (framesAt < 0 || putAt (frames, 4, framesAt));
    if (ds64At < 0)
    {
        errno = EFBIG;
        return false;
    }
    // RF64: the sizes go into the 'ds64' chunk that takes the reserved room; the 32-bit ones say so.
    return ::pwrite (descriptor, "RF64", 4, 0) == 4 && putAt (largest, 4, 4) && ::pwrite (descriptor, "ds64", 4, ds64At) == 4 &&
           putAt (static_cast<juce::uint64> (end - 8), 8, ds64At + 8) && putAt (audioSize, 8, ds64At + 16) &&
           putAt (frames, 8, ds64At + 24) && putAt (largest, 4, audioSizeAt) && (framesAt < 0 || putAt (largest, 4, framesAt));
}

AudioWriter::~AudioWriter()
{
    if (handle != nullptr)
        sf_close (handle);
}

bool AudioWriter::write (const juce::AudioBuffer<float>& audio, int frames)
{
    if (writeError.isNotEmpty())
        return false;
    // Blocks are gathered before they go to libsndfile, which writes each call straight through:
    // a few large writes instead of one small one per processing block.
    const auto start = interleaved.size();
    interleaved.resize (start + static_cast<size_t> (frames * channels));
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* source = audio.getReadPointer (ch);
        for (int n = 0; n < frames; ++n)
            interleaved[start + static_cast<size_t> (n * channels + ch)] = source[n];
    }
    // libsndfile's writers round differently (FLAC truncates), so integer output is put on the
    // integer grid here, rounded to nearest and clipped: every container then stores the same
    // integers, and an integer read in comes out as it was.
    if (integerSteps > 0.0f)
        for (auto sample = interleaved.begin() + static_cast<std::ptrdiff_t> (start); sample != interleaved.end(); ++sample)
            *sample = juce::jlimit (-integerSteps, integerSteps - 1.0f, std::nearbyint (*sample * integerSteps)) / integerSteps;
    return interleaved.size() < gatheredSamples || flush();
}

bool AudioWriter::flush()
{
    const auto frames = static_cast<sf_count_t> (interleaved.size()) / channels;
    errno = 0;
    if (frames > 0 && sf_writef_float (handle, interleaved.data(), frames) != frames)
    {
        if (audioRegion.error != 0) // the writer of a carrying output keeps the reason
            errno = audioRegion.error;
        brokenPipe = errno == EPIPE;
        writeError =
            "writing the output failed: " + (errno != 0 ? decodeText (std::strerror (errno)) : decodeText (sf_strerror (handle)));
    }
    interleaved.clear(); // keeps its capacity
    return writeError.isEmpty();
}

bool AudioWriter::finish()
{
    flush();
    sf_write_sync (handle);
    const int error = sf_close (handle);
    handle = nullptr;
    if (error != 0 && writeError.isEmpty())
        writeError = "finishing the output failed: " + decodeText (sf_error_number (error));
    if (flacBlocks != nullptr && writeError.isEmpty())
        writeError = flacBlocks->writeInto (outputDescriptor);
    if (carried != nullptr && writeError.isEmpty())
    {
        errno = audioRegion.error;
        if (audioRegion.error != 0 || (! audioRegion.stream && ! finishCarrying()))
            writeError = "writing the output failed: " + decodeText (std::strerror (errno));
    }
    return writeError.isEmpty();
}
} // namespace zel::render
