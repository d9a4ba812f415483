#include "AudioReader.h"

#include "AudioFilesInternal.h"
#include "OggFile.h"
#include "SndfileListWalk.h"
#include "Text.h"
#include "WavStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::render
{
namespace
{
    juce::String containerName (int format)
    {
        switch (format & SF_FORMAT_TYPEMASK)
        {
            case SF_FORMAT_WAV: return "WAV";
            case SF_FORMAT_WAVEX: return "WAV";
            case SF_FORMAT_RF64: return "RF64";
            case SF_FORMAT_W64: return "W64";
            case SF_FORMAT_AIFF: return "AIFF";
            case SF_FORMAT_FLAC: return "FLAC";
            case SF_FORMAT_CAF: return "CAF";
            case SF_FORMAT_OGG: return "Ogg";
            default: return "this format";
        }
    }

    // Containers libsndfile reads correctly from a pipe: it reads them front to back. The others
    // need to seek, and from a pipe they would give wrong or missing audio.
    bool readsFromPipe (int format)
    {
        const int container = format & SF_FORMAT_TYPEMASK;
        return container == SF_FORMAT_WAV || container == SF_FORMAT_AIFF;
    }

    // The container of the file that begins with `head`, as libsndfile tells it, when it is one this
    // tool reads; else 0. Nothing else reaches libsndfile, whose readers of the many other formats it
    // knows are not needed here (its MPEG reader, for one, reads outside its buffer on a damaged
    // stream from a pipe).
    int containerOf (std::string_view head)
    {
        auto marker = [&] (size_t offset, std::string_view text)
        { return head.size() >= offset + text.size() && head.compare (offset, text.size(), text) == 0; };
        if ((marker (0, "RIFF") || marker (0, "RIFX")) && marker (8, "WAVE"))
            return SF_FORMAT_WAV;
        if (marker (0, "RF64") && marker (8, "WAVE"))
            return SF_FORMAT_RF64;
        if (marker (0, "FORM") && (marker (8, "AIFF") || marker (8, "AIFC")))
            return SF_FORMAT_AIFF;
        const std::pair<const char*, int> others[] = {
            { "riff", SF_FORMAT_W64 }, { "fLaC", SF_FORMAT_FLAC }, { "caff", SF_FORMAT_CAF }, { "OggS", SF_FORMAT_OGG }
        };
        for (const auto& [text, container] : others)
            if (marker (0, text))
                return container;
        return 0;
    }

    // The first bytes of the container in a file from `start` on (where libsndfile begins reading).
    // ID3 tags in front of it are skipped as libsndfile skips them: each is 10 bytes and the size its
    // header gives, and is skipped only when something follows it.
    std::string headOfFile (int descriptor, off_t start, off_t fileSize)
    {
        char head[12];
        for (int tags = 0; tags < 64; ++tags)
        {
            const auto got = ::pread (descriptor, head, sizeof (head), start);
            const bool isTag =
                got == static_cast<ssize_t> (sizeof (head)) && std::memcmp (head, "ID3", 3) == 0 && head[3] >= 2 && head[3] <= 4;
            if (! isTag)
                return std::string (head, static_cast<size_t> (juce::jmax<ssize_t> (got, 0)));
            off_t tagSize = 0;
            for (int i = 6; i < 10; ++i)
                tagSize = (tagSize << 7) | (head[i] & 0x7f);
            if (start + 10 + tagSize >= fileSize)
                return {};
            start += 10 + tagSize;
        }
        return {};
    }

    // Bytes per frame of uncompressed audio; 0 when compressed.
    int bytesPerFrame (const SF_INFO& info)
    {
        switch (info.format & SF_FORMAT_SUBMASK)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8: return info.channels;
            case SF_FORMAT_PCM_16: return 2 * info.channels;
            case SF_FORMAT_PCM_24: return 3 * info.channels;
            case SF_FORMAT_PCM_32:
            case SF_FORMAT_FLOAT: return 4 * info.channels;
            case SF_FORMAT_DOUBLE: return 8 * info.channels;
            default: return 0;
        }
    }

    juce::String headerLog (SNDFILE* file)
    {
        std::vector<char> log (16384, '\0');
        sf_command (file, SFC_GET_LOG_INFO, log.data(), static_cast<int> (log.size()) - 1);
        // It quotes the file's text (titles, comments, marker names) in whatever encoding the file has.
        return decodeText ({ log.data(), log.size() });
    }

    // The frames the header claims when the file holds fewer (libsndfile then gives what is there
    // and notes the header's figure in its log), else -1.
    juce::int64 claimedByHeader (const juce::String& log, const SF_INFO& info)
    {
        const int frameBytes = bytesPerFrame (info);
        const int container = info.format & SF_FORMAT_TYPEMASK;
        for (const auto& line : juce::StringArray::fromLines (log))
        {
            const auto text = line.trim();
            auto numberAfter = [&] (const char* marker)
            { return text.fromFirstOccurrenceOf (marker, false, false).trimStart().getLargeIntValue(); };
            juce::int64 claimed = -1;
            if (text.contains ("Frame count read from 'COMM' chunk ("))
                claimed = numberAfter ("chunk (");
            else if (text.contains ("value from 'ds64' chunk of"))
                claimed = numberAfter ("chunk of");
            else if (frameBytes > 0 && (text.startsWith ("data :") || text.startsWith ("SSND :")))
            {
                // All ones is how streaming writers say "length unknown"; RF64 keeps the real one in ds64.
                const auto bytes = numberAfter (":");
                if (bytes != 0xFFFFFFFF)
                    claimed = (bytes - (container == SF_FORMAT_W64 ? 24 : container == SF_FORMAT_AIFF ? 8 : 0)) / frameBytes;
            }
            if (claimed > info.frames)
                return claimed;
        }
        return -1;
    }

    // Why audio of this shape is not rendered, or "".
    juce::String shapeRefusal (int channels, int sampleRate)
    {
        if (channels < 1 || channels > 2)
            return juce::String (channels) + " channels; only mono and stereo are supported";
        if (sampleRate < 1 || sampleRate > 1536000)
            return "the sample rate " + juce::String (sampleRate) + " Hz is not one this tool renders at (1 ... 1536000 Hz)";
        return {};
    }

    // A RIFF file's chunks, kept when there is something to carry or to name.
    std::shared_ptr<const ChunkFile> worthCarrying (std::shared_ptr<const ChunkFile> parsed)
    {
        const bool worth = parsed != nullptr && (! parsed->unreadable().isEmpty() ||
                                                 std::any_of (parsed->chunks().begin(), parsed->chunks().end(),
                                                              [] (const auto& c) { return ! isLayoutChunk (c.id); }));
        return worth ? parsed : nullptr;
    }
} // namespace

// The open file, and the samples read raw when they are (SampleTail).
struct AudioReader::SndFile
{
    SNDFILE* handle = nullptr;
    SampleTail tail;

    ~SndFile()
    {
        if (handle != nullptr)
            sf_close (handle);
        if (tail.descriptor >= 0)
            ::close (tail.descriptor);
    }
};

std::unique_ptr<AudioReader> AudioReader::open (const Path& path, juce::String& error)
{
    // Non-blocking, so that opening a FIFO returns at once even when nothing writes to it.
    const bool standardInput = isStandardStream (path);
    const int descriptor = standardInput ? ::fcntl (STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                         : ::open (path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
    {
        error = errno == ENOENT ? juce::String ("no such file") : "cannot open: " + decodeText (std::strerror (errno));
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
    if (standardInput && ::isatty (descriptor))
        return close ("standard input is a terminal; pipe a file into it");
    if (S_ISFIFO (info.st_mode) && ! standardInput && ! waitForWriter (descriptor))
        return close ("nothing wrote to this pipe within " + juce::String (pipeWaitMilliseconds / 1000) + " s");
    if (! S_ISREG (info.st_mode) && ! S_ISFIFO (info.st_mode))
        return close ("is not a regular file or a pipe");
    ::fcntl (descriptor, F_SETFL, ::fcntl (descriptor, F_GETFL) & ~O_NONBLOCK);

    const bool fromPipe = ! S_ISREG (info.st_mode);
    const off_t start = fromPipe ? 0 : ::lseek (descriptor, 0, SEEK_CUR); // standard input may begin inside a file
    const auto head = fromPipe ? headOfPipe (descriptor) : headOfFile (descriptor, start, info.st_size);
    const int expected = containerOf (head);
    if (expected == 0)
        return close (fromPipe ? "cannot be read from a pipe in this format, or is not audio (a pipe gives WAV or AIFF)"
                               : "not an audio file this tool can read (it is not WAV, RF64, W64, AIFF, FLAC, CAF or Ogg)");
    if (fromPipe && ! readsFromPipe (expected))
        return close (containerName (expected) + " cannot be read from a pipe (it needs to seek); give the file itself");

    std::unique_ptr<AudioReader> reader (new AudioReader());
    reader->fromPipe = fromPipe;
    reader->fileIdentity = { info.st_dev, info.st_ino };
    reader->file = std::make_unique<SndFile>();
    auto& tail = reader->file->tail;
    // WAV from a pipe: its chunks are read here as they come, the samples after them raw.
    if (fromPipe && expected == SF_FORMAT_WAV)
    {
        tail.descriptor = descriptor;
        tail.stream = true;
        auto parsed = ChunkFile::readStream (descriptor, error);
        return parsed != nullptr && reader->openParsed (std::move (parsed), SF_FORMAT_WAV, error) ? std::move (reader) : nullptr;
    }
    // libsndfile refuses some RIFF files that other tools read (an RF64 file with a chunk of odd
    // size, say), and can read others for ever; those are read from their chunks as a pipe is, and
    // libsndfile is given none of a chunk it would not finish. A RIFF file's chunks are walked once.
    const auto riffChunks =
        isRiff (expected) && ! fromPipe && start == 0 ? ChunkFile::read (::fcntl (descriptor, F_DUPFD_CLOEXEC, 0)) : nullptr;
    const bool sndfileLoops =
        isRiff (expected) && ! fromPipe && sndfileLoopsOn (descriptor, start, head.compare (0, 4, "RIFX") == 0);
    const int spare = riffChunks != nullptr ? ::fcntl (descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    SF_INFO format{};
    if (sndfileLoops)
        ::close (descriptor);
    else
        reader->file->handle = sf_open_fd (descriptor, SFM_READ, &format, SF_TRUE); // closes the descriptor
    juce::String chunkError;
    if (reader->file->handle == nullptr && spare >= 0)
    {
        tail.descriptor = spare;
        if (reader->openParsed (riffChunks, expected, chunkError))
            return reader;
    }
    else if (spare >= 0)
        ::close (spare);
    if (sndfileLoops)
    {
        error = juce::String (sndfileLoopReason) + (chunkError.isEmpty() ? "" : "; read from its chunks, " + chunkError);
        return nullptr;
    }
    if (reader->file->handle == nullptr)
    {
        const auto reason = decodeText (sf_strerror (nullptr));
        if (reason.contains ("SF_INFO struct incomplete") || reason.contains ("sample rate"))
            error = "the header gives no usable sample rate or channel count";
        else
            error = reader->fromPipe ? "cannot be read from a pipe in this format, or is not audio (" + reason + ")"
                                     : "not an audio file this tool can read (" + reason + ")";
        return nullptr;
    }
    if (reader->fromPipe && ! readsFromPipe (format.format))
    {
        error = containerName (format.format) + " cannot be read from a pipe (it needs to seek); give the file itself";
        return nullptr;
    }
    if (error = shapeRefusal (format.channels, format.samplerate); error.isNotEmpty())
        return nullptr;
    reader->channelCount = format.channels;
    reader->rate = format.samplerate;
    reader->wideIntegers = (format.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_32;
    reader->frameCount = ! reader->fromPipe && format.frames != SF_COUNT_MAX ? format.frames : -1;
    reader->claimedFrames = claimedByHeader (headerLog (reader->file->handle), format);
    const int container = format.format & SF_FORMAT_TYPEMASK;

    // A RIFF header that says it holds no audio while audio follows: the frames that are there are
    // read as raw samples from where the data chunk begins, and only chunks in front of it are carried.
    const int frameBytes = bytesPerFrame (format);
    const bool audioAfterEmptyData = isRiff (container) && format.frames == 0 && frameBytes > 0 && ! reader->fromPipe;
    // A RIFF, W64 or AIFF file's chunks are walked once: for their ids, for where the audio after an
    // empty data chunk begins, and to be carried into an output of their family.
    const auto walked = riffChunks != nullptr ? riffChunks
                        : (container == SF_FORMAT_W64 || container == SF_FORMAT_AIFF) && ! reader->fromPipe && start == 0
                            ? ChunkFile::read (standardInput ? ::fcntl (STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                                             : ::open (path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC))
                            : nullptr;
    std::vector<std::string> ids;
    if (walked != nullptr)
        for (const auto& chunk : walked->chunks())
            ids.push_back (chunk.id);
    OggStream ogg;
    if (! reader->fromPipe && ! standardInput)
    {
        tail.descriptor = ::open (path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (container == SF_FORMAT_OGG)
            ogg = readOggStream (tail.descriptor);
    }
    reader->oggDamage = ogg.damage;
    reader->fileMetadata =
        readMetadata (reader->file->handle, format.format, reader->fromPipe, audioAfterEmptyData ? &ids : nullptr);
    reader->fileMetadata.chunkIds = ids;
    reader->fileMetadata.oggComments = std::move (ogg.comments);
    if (ogg.commentsTooLarge)
        reader->fileMetadata.unread.add ("the Ogg stream's comments (more than " + juce::String (maxOggCommentHeaderBytes >> 20) +
                                         " MiB)");
    if (container == SF_FORMAT_AIFF && std::find (ids.begin(), ids.end(), "MARK") != ids.end() &&
        reader->fileMetadata.cues.empty())
        reader->fileMetadata.unread.add ("cue markers (libsndfile takes an AIFF file's markers for its loops when it has an "
                                         "instrument chunk)");
    if (container == SF_FORMAT_FLAC && tail.descriptor >= 0)
        reader->fileMetadata.flacBlocks = FlacBlocks::read (tail.descriptor);
    reader->fileMetadata.chunkFile = worthCarrying (walked);
    // libsndfile reads a W64 file's audio on to the file's end, through anything after it: such
    // frames are read raw too, as far as the data chunk goes.
    const auto* data = walked != nullptr && frameBytes > 0 ? walked->find ("data") : nullptr;
    const bool chunksAfterW64Audio = container == SF_FORMAT_W64 && data != nullptr && data->body + data->size < info.st_size;
    if (! audioAfterEmptyData && ! chunksAfterW64Audio && tail.descriptor >= 0)
    {
        ::close (tail.descriptor);
        tail.descriptor = -1;
    }
    if (tail.descriptor >= 0)
    {
        tail.start = data == nullptr ? -1 : data->body;
        tail.length =
            tail.start < 0 ? 0 : (audioAfterEmptyData ? info.st_size - tail.start : data->size) / frameBytes * frameBytes;
        SF_INFO raw{};
        raw.samplerate = format.samplerate;
        raw.channels = format.channels;
        raw.format = SF_FORMAT_RAW | (format.format & SF_FORMAT_SUBMASK) | SF_ENDIAN_LITTLE;
        if (tail.length > 0)
            if (auto* handle = sf_open_virtual (&sampleTailIo(), SFM_READ, &raw, &tail); handle != nullptr)
            {
                sf_close (reader->file->handle);
                reader->file->handle = handle;
                reader->claimedFrames = audioAfterEmptyData ? 0 : -1;
                reader->frameCount = raw.frames;
            }
    }
    return reader;
}

// The samples are read raw from the data chunk (a file) or from the rest of the stream (a pipe);
// libsndfile reads the metadata from a copy of the chunks that holds no audio.
bool AudioReader::openParsed (std::shared_ptr<const ChunkFile> parsed, int container, juce::String& error)
{
    const auto* format = parsed->find ("fmt ");
    const auto* data = parsed->find ("data");
    const auto layout = format != nullptr ? sampleLayoutOf (parsed->bytesOf (*format, 64)) : std::nullopt;
    if (! layout || data == nullptr)
    {
        error = "its format chunk gives samples this tool does not read (it reads PCM of 8 to 32 bits and 32- or 64-bit float)";
        return false;
    }
    if (error = shapeRefusal (layout->channels, layout->sampleRate); error.isNotEmpty())
        return false;
    auto& tail = file->tail;
    // A file whose data chunk says it holds nothing while audio follows: the audio runs to the end,
    // as when libsndfile opens the file.
    struct stat fileInfo
    {
    };
    const bool audioAfterEmptyData =
        ! tail.stream && data->size == 0 && ::fstat (tail.descriptor, &fileInfo) == 0 && fileInfo.st_size > data->body;
    const auto declared = tail.stream           ? parsed->streamAudioBytes()
                          : audioAfterEmptyData ? fileInfo.st_size - data->body
                                                : data->size;
    if (audioAfterEmptyData)
        claimedFrames = 0;
    tail.start = data->body;
    tail.length =
        declared < 0 ? std::numeric_limits<sf_count_t>::max() / 2 : declared / layout->bytesPerFrame * layout->bytesPerFrame;
    SF_INFO raw{};
    raw.samplerate = layout->sampleRate;
    raw.channels = layout->channels;
    raw.format = SF_FORMAT_RAW | layout->encoding | SF_ENDIAN_LITTLE;
    file->handle = sf_open_virtual (&sampleTailIo(), SFM_READ, &raw, &tail);
    if (file->handle == nullptr)
    {
        error = "cannot read its samples (" + decodeText (sf_strerror (nullptr)) + ")";
        return false;
    }
    channelCount = layout->channels;
    rate = layout->sampleRate;
    wideIntegers = layout->encoding == SF_FORMAT_PCM_32;
    frameCount = tail.stream ? -1 : raw.frames;

    // The chunks holding a LIST libsndfile would not finish are left out of the copy, but what is
    // left can still lead it into one (a LIST read on into the chunk after it).
    const int copy = parsed->withoutAudio();
    const bool sndfileLoops = copy >= 0 && sndfileLoopsOn (copy, 0, false);
    SF_INFO info{};
    if (sndfileLoops)
        ::close (copy);
    else if (auto* chunks = copy >= 0 ? sf_open_fd (copy, SFM_READ, &info, SF_TRUE) : nullptr; chunks != nullptr)
    {
        fileMetadata = readMetadata (chunks, container, false);
        sf_close (chunks);
    }
    if (sndfileLoops)
        fileMetadata.unread.add (juce::String ("what libsndfile reads from its chunks (") + sndfileLoopReason + ")");
    for (const auto& piece : parsed->unreadable())
        if (piece.contains (sndfileLoopReason))
            fileMetadata.unread.add (piece); // left out of the copy
    fileMetadata.container = container;
    for (const auto& chunk : parsed->chunks())
        fileMetadata.chunkIds.push_back (chunk.id);
    fileMetadata.chunkFile = worthCarrying (std::move (parsed));
    return true;
}

AudioReader::~AudioReader() = default;

int AudioReader::read (juce::AudioBuffer<float>& audio)
{
    const int wanted = audio.getNumSamples();
    interleaved.resize (static_cast<size_t> (wanted * channelCount)); // sized by the block, never by the file
    const auto got = sf_readf_float (file->handle, interleaved.data(), wanted);
    if (got < 0 || sf_error (file->handle) != SF_ERR_NO_ERROR)
    {
        const auto reason = decodeText (sf_strerror (file->handle));
        // A file that breaks off before the length its header gives: what came before is kept.
        if (frameCount > 0 && framesRead < frameCount && breakOff.isEmpty())
        {
            breakOff = reason;
            return 0;
        }
        readError = "reading failed: " + reason;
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
    if (const auto& tail = file->tail; frames == 0 && tail.stream && tail.position == tail.length && ! goesOnAfterAudio)
    {
        char next; // the audio a stream's data chunk gives is all there: does anything follow it?
        goesOnAfterAudio = ::read (tail.descriptor, &next, 1) == 1;
    }
    // libsndfile notes a seek it could not make on a pipe, and then gives wrong audio: refused.
    if (fromPipe && frames == 0 && headerLog (file->handle).contains ("pipe seek"))
    {
        readError = "cannot be read correctly from a pipe in this format; give the file itself";
        return -1;
    }
    return frames;
}

juce::String AudioReader::shortfallWarning() const
{
    const auto there = juce::String (framesRead);
    if (claimedFrames == 0)
        return "the header says it holds no audio, but " + there + " frames follow it; rendered them";
    if (breakOff.isNotEmpty())
        return "the audio breaks off after " + there + " of the " + juce::String (frameCount) + " frames the header gives (" +
               breakOff + "); rendered the " + there + " frames that are there";
    // A damaged page leaves the audio shorter than the header says too; the damage is the news.
    if (oggDamage.isNotEmpty())
        return "the Ogg stream was cut short or damaged (" + oggDamage + "); rendered the " + there + " frames that are there";
    if (claimedFrames > framesRead || (frameCount >= 0 && framesRead < frameCount))
        return "the header claims more audio than the file holds (" + juce::String (juce::jmax (claimedFrames, frameCount)) +
               " frames); rendered the " + there + " frames that are there";
    if (goesOnAfterAudio)
        return "the stream goes on after its audio; what follows it (chunks after the audio) cannot be taken from a pipe and "
               "was not read";
    return {};
}
} // namespace zel::render
