#include "AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::render
{
namespace
{
    // How long a FIFO may stay without a writer before it is refused.
    constexpr int pipeWaitMilliseconds = 3000;

    // The lines of libsndfile's header log where the data chunk is longer than the file,
    // e.g. "data : 192000 (should be 99956)".
    bool logShowsShortData (SNDFILE* file)
    {
        std::vector<char> log (16384, '\0');
        sf_command (file, SFC_GET_LOG_INFO, log.data(), static_cast<int> (log.size()) - 1);
        for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (log.data())))
        {
            const auto trimmed = line.trimStart();
            if ((trimmed.startsWith ("data") || trimmed.startsWith ("SSND")) && trimmed.contains ("(should be"))
                return true;
        }
        return false;
    }

    bool waitForWriter (int descriptor)
    {
        pollfd waiting{ descriptor, POLLIN, 0 };
        const int ready = ::poll (&waiting, 1, pipeWaitMilliseconds);
        return ready > 0 && (waiting.revents & POLLIN) != 0;
    }
} // namespace

struct AudioReader::SndFile
{
    SNDFILE* handle = nullptr;
    ~SndFile()
    {
        if (handle != nullptr)
            sf_close (handle);
    }
};

std::unique_ptr<AudioReader> AudioReader::open (const Path& path, juce::String& error)
{
    // Non-blocking, so that opening a FIFO returns at once even when nothing writes to it.
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
    {
        error =
            errno == ENOENT ? juce::String ("no such file") : "cannot open: " + juce::String::fromUTF8 (std::strerror (errno));
        return nullptr;
    }
    struct stat info
    {
    };
    ::fstat (descriptor, &info);
    auto close = [&] (const juce::String& message)
    {
        ::close (descriptor);
        error = message;
        return nullptr;
    };
    if (S_ISDIR (info.st_mode))
        return close ("is a folder");
    if (S_ISFIFO (info.st_mode) && ! waitForWriter (descriptor))
        return close ("nothing wrote to this pipe within " + juce::String (pipeWaitMilliseconds / 1000) + " s");
    if (! S_ISREG (info.st_mode) && ! S_ISFIFO (info.st_mode))
        return close ("is not a regular file or a pipe");
    ::fcntl (descriptor, F_SETFL, ::fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);

    std::unique_ptr<AudioReader> reader (new AudioReader());
    reader->fileIdentity = { info.st_dev, info.st_ino };
    reader->file = std::make_unique<SndFile>();
    SF_INFO format{};
    reader->file->handle = sf_open_fd (descriptor, SFM_READ, &format, SF_TRUE); // closes the descriptor
    if (reader->file->handle == nullptr)
    {
        const auto reason = juce::String::fromUTF8 (sf_strerror (nullptr));
        error = S_ISFIFO (info.st_mode) ? "cannot be read from a pipe in this format, or is not audio (" + reason + ")"
                                        : "not an audio file this tool can read (" + reason + ")";
        return nullptr;
    }
    if (format.channels < 1 || format.channels > 2)
    {
        error = juce::String (format.channels) + " channels; only mono and stereo are supported";
        return nullptr;
    }
    if (format.samplerate < 1 || format.samplerate > 1536000)
    {
        error = "the sample rate " + juce::String (format.samplerate) + " Hz is not one this tool renders at";
        return nullptr;
    }
    reader->channelCount = format.channels;
    reader->rate = format.samplerate;
    reader->frameCount = S_ISREG (info.st_mode) && format.frames != SF_COUNT_MAX ? format.frames : -1;
    reader->headerOverstatesData = logShowsShortData (reader->file->handle);
    return reader;
}

AudioReader::~AudioReader() = default;

int AudioReader::read (juce::AudioBuffer<float>& audio)
{
    const int wanted = audio.getNumSamples();
    interleaved.resize (static_cast<size_t> (wanted * channelCount)); // sized by the block, never by the file
    const auto got = sf_readf_float (file->handle, interleaved.data(), wanted);
    if (got < 0 || sf_error (file->handle) != SF_ERR_NO_ERROR)
    {
        readError = "reading failed: " + juce::String::fromUTF8 (sf_strerror (file->handle));
        return -1;
    }
    const int frames = static_cast<int> (got);
    for (int ch = 0; ch < channelCount; ++ch)
    {
        float* destination = audio.getWritePointer (ch);
        for (int n = 0; n < frames; ++n)
            destination[n] = interleaved[static_cast<size_t> (n * channelCount + ch)];
    }
    framesRead += frames;
    return frames;
}

juce::String AudioReader::truncationWarning() const
{
    if (headerOverstatesData || (frameCount >= 0 && framesRead < frameCount))
        return "the header claims more audio than the file holds; rendered the " + juce::String (framesRead) +
               " frames that are there";
    return {};
}

const std::vector<OutputFormat>& outputFormats()
{
    static const std::vector<OutputFormat> formats{
        { "wav", ".wav", 0, { 16, 24, 32 }, 32 },
        { "aiff", ".aiff", SF_FORMAT_AIFF, { 16, 24, 32 }, 32 },
        { "flac", ".flac", SF_FORMAT_FLAC, { 16, 24 }, 24 },
        { "w64", ".w64", SF_FORMAT_W64, { 16, 24, 32 }, 32 },
        { "caf", ".caf", SF_FORMAT_CAF, { 16, 24, 32 }, 32 },
        { "ogg", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}, 32 },
    };
    return formats;
}

const OutputFormat* formatNamed (const juce::String& name)
{
    for (const auto& format : outputFormats())
        if (name.equalsIgnoreCase (format.name))
            return &format;
    return nullptr;
}

const OutputFormat* formatForExtension (const Path& file)
{
    auto extension = juce::String::fromUTF8 (file.extension().c_str()).toLowerCase();
    if (extension == ".aif")
        extension = ".aiff";
    for (const auto& format : outputFormats())
        if (extension == format.extension)
            return &format;
    return nullptr;
}

bool isReadableAudioName (const Path& file)
{
    const auto extension = juce::String::fromUTF8 (file.extension().c_str()).toLowerCase();
    return juce::StringArray{ ".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".w64", ".rf64", ".caf", ".ogg", ".oga" }
        .contains (extension);
}

namespace
{
    // WAV goes through JUCE's writer, byte for byte what the renderer has always written; past
    // 4 GiB of data it writes RF64 by itself.
    class WavWriter final : public AudioWriter
    {
    public:
        WavWriter (std::unique_ptr<juce::AudioFormatWriter> wavWriter, int bits)
            : writer (std::move (wavWriter)),
              bitsPerSample (bits)
        {
        }
        bool write (const juce::AudioBuffer<float>& audio, int frames) override
        {
            return writer->writeFromAudioSampleBuffer (audio, 0, frames);
        }
        bool finish() override
        {
            const bool flushed = writer->flush();
            writer.reset(); // rewrites the header and flushes the stream into the file
            return flushed;
        }
        bool clips() const override { return bitsPerSample != 32; }

    private:
        std::unique_ptr<juce::AudioFormatWriter> writer;
        int bitsPerSample;
    };

    class SndFileWriter final : public AudioWriter
    {
    public:
        SndFileWriter (OutputFile& outputFile, SNDFILE* sndfile, int channelCount, bool integer)
            : file (outputFile),
              handle (sndfile),
              channels (channelCount),
              isInteger (integer)
        {
        }
        ~SndFileWriter() override
        {
            if (handle != nullptr)
                sf_close (handle);
        }
        bool write (const juce::AudioBuffer<float>& audio, int frames) override
        {
            interleaved.resize (static_cast<size_t> (frames * channels));
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* source = audio.getReadPointer (ch);
                for (int n = 0; n < frames; ++n)
                    interleaved[static_cast<size_t> (n * channels + ch)] = source[n];
            }
            if (sf_writef_float (handle, interleaved.data(), frames) != frames)
            {
                file.fail ("writing the output failed: " + juce::String::fromUTF8 (sf_strerror (handle)));
                return false;
            }
            return true;
        }
        bool finish() override
        {
            sf_write_sync (handle);
            const int error = sf_close (handle);
            handle = nullptr;
            if (error != 0)
                file.fail ("finishing the output failed: " + juce::String::fromUTF8 (sf_error_number (error)));
            return error == 0;
        }
        bool clips() const override { return isInteger; }

    private:
        OutputFile& file;
        SNDFILE* handle;
        int channels;
        bool isInteger;
        std::vector<float> interleaved;
    };
} // namespace

std::unique_ptr<AudioWriter> AudioWriter::create (OutputFile& file, const OutputFormat& format, int bits, int channels,
                                                  double sampleRate, juce::String& error)
{
    if (format.sndfileFormat == 0)
    {
        juce::WavAudioFormat wav; // 32 bits per sample are written as floating point
        auto stream = file.createStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), bits, {}, 0));
        if (writer == nullptr)
        {
            error = "cannot write WAV with these settings";
            return nullptr;
        }
        stream.release(); // the writer owns it now
        return std::make_unique<WavWriter> (std::move (writer), bits);
    }

    SF_INFO info{};
    info.samplerate = static_cast<int> (sampleRate);
    info.channels = channels;
    const bool isInteger = ! format.bitDepths.empty() && bits != 32;
    const int encoding = format.bitDepths.empty() ? 0
                                                  : (bits == 16   ? SF_FORMAT_PCM_16
                                                     : bits == 24 ? SF_FORMAT_PCM_24
                                                                  : SF_FORMAT_FLOAT);
    info.format = format.sndfileFormat | encoding;
    if (sf_format_check (&info) == 0)
    {
        error = "cannot write " + juce::String (format.name) + " with these settings";
        return nullptr;
    }
    SNDFILE* handle = sf_open_fd (file.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (handle == nullptr)
    {
        error = "cannot start the " + juce::String (format.name) + " output: " + juce::String::fromUTF8 (sf_strerror (nullptr));
        return nullptr;
    }
    sf_command (handle, SFC_SET_CLIPPING, nullptr, SF_TRUE); // beyond full scale clips rather than wraps
    return std::make_unique<SndFileWriter> (file, handle, channels, isInteger);
}
} // namespace zel::render
