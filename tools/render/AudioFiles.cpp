#include "AudioFiles.h"

#include "Text.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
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

    // libsndfile writes everything but the audio into one header buffer that it lets grow to about
    // 50 KiB; past that it keeps each chunk's size and drops its bytes, and the file cannot be read.
    // What is carried is kept within this budget; a piece that does not fit is left out whole.
    constexpr size_t headerBudget = 48 << 10;
    // Limits for what is read besides the audio: each alone fits the budget.
    constexpr size_t maxChunkBytes = headerBudget - 8, maxCues = 1000, maxCodingHistory = 16000;
    constexpr const char* tooLargeForHeader = " bytes: more than the header of the output can hold)";

    bool waitForWriter (int descriptor)
    {
        pollfd waiting{ descriptor, POLLIN, 0 };
        const int ready = ::poll (&waiting, 1, pipeWaitMilliseconds);
        return ready > 0 && (waiting.revents & POLLIN) != 0;
    }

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

    // The first bytes in a pipe, left in it for libsndfile: tee copies them into a pipe of this
    // reader's own. Waits for them while a writer is there, as reading them would.
    std::string headOfPipe (int descriptor)
    {
        std::string head;
        int copy[2];
        if (::pipe2 (copy, O_CLOEXEC) != 0)
            return head;
        for (;;)
        {
            const auto got = ::tee (descriptor, copy[1], 12, 0); // blocks until there is something; 0 at the end
            if (got <= 0)
                break;
            head.resize (static_cast<size_t> (got));
            if (::read (copy[0], head.data(), head.size()) != got)
            {
                head.clear();
                break;
            }
            pollfd ended{ descriptor, POLLIN, 0 };
            if (head.size() >= 12 || (::poll (&ended, 1, 0) == 1 && (ended.revents & POLLHUP) != 0))
                break;
            ::usleep (5000); // the rest of a header is on its way
        }
        ::close (copy[0]);
        ::close (copy[1]);
        return head;
    }

    bool isRiff (int container)
    {
        return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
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

    // An Ogg stream's last page carries the end-of-stream flag; a file cut short lacks it, or ends
    // inside that page (its header is there, not all of the body its segment table announces).
    bool oggEndsEarly (int descriptor)
    {
        struct stat info
        {
        };
        if (::fstat (descriptor, &info) != 0)
            return false;
        std::vector<char> tail (static_cast<size_t> (juce::jmin<off_t> (info.st_size, 65536)));
        const auto got = ::pread (descriptor, tail.data(), tail.size(), info.st_size - static_cast<off_t> (tail.size()));
        if (got < 0)
            return false;
        const auto* bytes = tail.data();
        const auto size = static_cast<juce::int64> (got);
        constexpr juce::int64 pageHeaderSize = 27; // up to the segment count, then one byte per segment
        for (auto i = size - 6; i >= 0; --i)
            if (std::memcmp (bytes + i, "OggS", 4) == 0)
            {
                if (i + pageHeaderSize > size)
                    return true;
                const auto segments = static_cast<unsigned char> (bytes[i + pageHeaderSize - 1]);
                auto pageEnd = i + pageHeaderSize + segments;
                for (juce::int64 segment = 0; segment < segments && pageEnd <= size; ++segment)
                    pageEnd += static_cast<unsigned char> (bytes[i + pageHeaderSize + segment]);
                return pageEnd > size || (bytes[i + 5] & 0x04) == 0;
            }
        return true;
    }

    std::vector<char> bytesOf (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const char*> (data);
        return { bytes, bytes + size };
    }

    // Chunks that describe one file's layout, which each writer makes its own: those of RIFF and
    // AIFF, the forms themselves (libsndfile's chunk list names them), and CAF's.
    bool isStructural (const std::string& id)
    {
        static const char* const otherIds[] = { "RIFF", "RF64", "FORM", "desc", "pakt", "kuki" };
        return isLayoutChunk (id) || std::find (std::begin (otherIds), std::end (otherIds), id) != std::end (otherIds);
    }

    // Chunks libsndfile writes itself from what it parsed, or that describe one file's layout.
    bool isParsedOrStructural (const std::string& id)
    {
        static const char* const ids[] = { "bext", "cue ", "smpl", "LIST", "inst", "cart", "MARK", "INST", "NAME", "AUTH",
                                           "ANNO", "COMT", "(c) ", "CHAN", "info", "strg", "basc", "ID3 ", "id3 " };
        return isStructural (id) || std::find (std::begin (ids), std::end (ids), id) != std::end (ids);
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

    // `fromPipe`: chunks libsndfile does not parse would have to be read back, which a pipe cannot do.
    // `onlyIds`, when given, are the chunks that may be carried: libsndfile takes what follows a data
    // chunk for more chunks even when that is audio.
    Metadata readMetadata (SNDFILE* file, int format, bool fromPipe, const std::vector<std::string>* onlyIds = nullptr)
    {
        Metadata metadata;
        metadata.container = format & SF_FORMAT_TYPEMASK;
        for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
            if (const char* text = sf_get_string (file, type); text != nullptr && *text != '\0')
                metadata.strings.emplace_back (type, text);

        // The coding history is as long as the file says, up to a bound.
        std::vector<char> broadcast (offsetof (SF_BROADCAST_INFO, coding_history) + maxCodingHistory, '\0');
        if (sf_command (file, SFC_GET_BROADCAST_INFO, broadcast.data(), static_cast<int> (broadcast.size())) == SF_TRUE)
        {
            // Kept as long as its history, which is what libsndfile accepts back.
            const auto history = ::strnlen (broadcast.data() + offsetof (SF_BROADCAST_INFO, coding_history), maxCodingHistory);
            broadcast.resize (offsetof (SF_BROADCAST_INFO, coding_history) + juce::jmax<size_t> (history + 1, 256));
            metadata.broadcastInfo = std::move (broadcast);
        }

        uint32_t cueCount = 0;
        if (sf_command (file, SFC_GET_CUE_COUNT, &cueCount, sizeof (cueCount)) == SF_TRUE && cueCount > 0)
        {
            if (cueCount > maxCues)
                metadata.tooLarge.add ("cue markers (" + juce::String (cueCount) +
                                       " of them: more than the header of the output can hold)");
            else
            {
                std::vector<char> cues (offsetof (SF_CUES, cue_points) + cueCount * sizeof (SF_CUE_POINT), '\0');
                if (sf_command (file, SFC_GET_CUE, cues.data(), static_cast<int> (cues.size())) == SF_TRUE)
                    metadata.cues = std::move (cues);
            }
        }
        SF_INSTRUMENT instrument{};
        if (sf_command (file, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
            metadata.instrument = bytesOf (&instrument, sizeof (instrument));
        SF_CART_INFO cart{};
        if (sf_command (file, SFC_GET_CART_INFO, &cart, sizeof (cart)) == SF_TRUE)
            metadata.cartInfo = bytesOf (&cart, sizeof (cart));

        for (auto* chunk = fromPipe ? nullptr : sf_get_chunk_iterator (file, nullptr); chunk != nullptr;
             chunk = sf_next_chunk_iterator (chunk))
        {
            // A first read of a few bytes gives the id, so that the size is judged knowing what it is.
            SF_CHUNK_INFO info{};
            char probe[8];
            if (sf_get_chunk_size (chunk, &info) != SF_ERR_NO_ERROR)
                continue;
            const auto size = info.datalen;
            info.data = probe;
            info.datalen = sizeof (probe);
            if (sf_get_chunk_data (chunk, &info) != SF_ERR_NO_ERROR)
                continue;
            const std::string id (info.id, juce::jmin<size_t> (info.id_size, sizeof (info.id)));
            if (isParsedOrStructural (id) ||
                (onlyIds != nullptr && std::find (onlyIds->begin(), onlyIds->end(), id) == onlyIds->end()))
                continue;
            if (size > maxChunkBytes)
            {
                metadata.tooLarge.add ("the '" + printable (id) + "' chunk (" + juce::String (size) + tooLargeForHeader);
                continue;
            }
            std::vector<char> data (size);
            info.data = data.data();
            info.datalen = size;
            if (sf_get_chunk_data (chunk, &info) == SF_ERR_NO_ERROR)
                metadata.chunks.emplace_back (id, std::move (data));
        }
        return metadata;
    }
} // namespace

bool isStandardStream (const Path& path) { return path == "-"; }

bool Metadata::empty() const
{
    return strings.empty() && broadcastInfo.empty() && cues.empty() && instrument.empty() && cartInfo.empty() && chunks.empty() &&
           std::all_of (chunkIds.begin(), chunkIds.end(), isStructural);
}

// The open file; `tail`, when used, is the part of a file from an offset on, read through
// libsndfile's virtual I/O (it cannot open a raw stream that starts inside a file).
struct AudioReader::SndFile
{
    SNDFILE* handle = nullptr;

    struct Tail
    {
        int descriptor = -1;
        sf_count_t start = 0, length = 0, position = 0;
        bool stream = false; // a pipe, read as it comes: `start` is where it is now
    } tail;

    ~SndFile()
    {
        if (handle != nullptr)
            sf_close (handle);
        if (tail.descriptor >= 0)
            ::close (tail.descriptor);
    }

    static SF_VIRTUAL_IO& tailIo()
    {
        static SF_VIRTUAL_IO io{
            [] (void* user) { return static_cast<Tail*> (user)->length; },
            [] (sf_count_t offset, int whence, void* user)
            {
                auto& t = *static_cast<Tail*> (user);
                const auto target = juce::jlimit<sf_count_t> (0, t.length,
                                                              (whence == SEEK_SET   ? 0
                                                               : whence == SEEK_CUR ? t.position
                                                                                    : t.length) +
                                                                  offset);
                if (t.stream && target != t.position)
                    return sf_count_t (-1); // a pipe goes one way
                t.position = target;
                return t.position;
            },
            [] (void* buffer, sf_count_t count, void* user)
            {
                auto& t = *static_cast<Tail*> (user);
                const auto wanted = static_cast<size_t> (juce::jmin (count, t.length - t.position));
                size_t done = 0;
                while (done < wanted)
                {
                    auto* into = static_cast<char*> (buffer) + done;
                    const auto got = t.stream ? ::read (t.descriptor, into, wanted - done)
                                              : ::pread (t.descriptor, into, wanted - done,
                                                         t.start + t.position + static_cast<sf_count_t> (done));
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got <= 0)
                        break;
                    done += static_cast<size_t> (got);
                }
                t.position += static_cast<sf_count_t> (done);
                return static_cast<sf_count_t> (done);
            },
            [] (const void*, sf_count_t, void*) { return sf_count_t (0); },
            [] (void* user) { return static_cast<Tail*> (user)->position; },
        };
        return io;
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
    const int expected = containerOf (fromPipe ? headOfPipe (descriptor) : headOfFile (descriptor, start, info.st_size));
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
    // size, say); those are read from their chunks as a pipe is.
    const int spare = isRiff (expected) && ! fromPipe && start == 0 ? ::fcntl (descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    SF_INFO format{};
    reader->file->handle = sf_open_fd (descriptor, SFM_READ, &format, SF_TRUE); // closes the descriptor
    if (reader->file->handle == nullptr && spare >= 0)
    {
        tail.descriptor = ::fcntl (spare, F_DUPFD_CLOEXEC, 0);
        juce::String unused;
        if (auto parsed = ChunkFile::read (spare); parsed != nullptr && reader->openParsed (std::move (parsed), expected, unused))
            return reader;
    }
    else if (spare >= 0)
        ::close (spare);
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
    // A RIFF or AIFF file's chunks are walked once: for their ids, for where the audio after an
    // empty data chunk begins, and to be carried into an output of their family.
    const auto walked = (isRiff (container) || container == SF_FORMAT_AIFF) && ! reader->fromPipe && start == 0
                            ? ChunkFile::read (standardInput ? ::fcntl (STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                                             : ::open (path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC))
                            : nullptr;
    std::vector<std::string> ids;
    if (walked != nullptr)
        for (const auto& chunk : walked->chunks())
            ids.push_back (chunk.id);
    if (! reader->fromPipe && ! standardInput)
    {
        tail.descriptor = ::open (path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (container == SF_FORMAT_OGG)
            reader->endsEarly = oggEndsEarly (tail.descriptor);
    }
    reader->fileMetadata =
        readMetadata (reader->file->handle, format.format, reader->fromPipe, audioAfterEmptyData ? &ids : nullptr);
    reader->fileMetadata.chunkIds = ids;
    if (container == SF_FORMAT_AIFF && std::find (ids.begin(), ids.end(), "MARK") != ids.end() &&
        reader->fileMetadata.cues.empty())
        reader->fileMetadata.unread.add ("cue markers (libsndfile takes an AIFF file's markers for its loops when it has an "
                                         "instrument chunk)");
    if (container == SF_FORMAT_FLAC && tail.descriptor >= 0)
        reader->fileMetadata.flacBlocks = FlacBlocks::read (tail.descriptor);
    reader->fileMetadata.chunkFile = worthCarrying (walked);
    if (! audioAfterEmptyData && tail.descriptor >= 0)
    {
        ::close (tail.descriptor);
        tail.descriptor = -1;
    }
    if (tail.descriptor >= 0)
    {
        const auto* data = walked != nullptr ? walked->find ("data") : nullptr;
        tail.start = data == nullptr ? -1 : data->body;
        tail.length = tail.start < 0 ? 0 : (info.st_size - tail.start) / frameBytes * frameBytes;
        SF_INFO raw{};
        raw.samplerate = format.samplerate;
        raw.channels = format.channels;
        raw.format = SF_FORMAT_RAW | (format.format & SF_FORMAT_SUBMASK) | SF_ENDIAN_LITTLE;
        if (tail.length > 0)
            if (auto* handle = sf_open_virtual (&SndFile::tailIo(), SFM_READ, &raw, &tail); handle != nullptr)
            {
                sf_close (reader->file->handle);
                reader->file->handle = handle;
                reader->claimedFrames = 0;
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
    const auto declared = tail.stream ? parsed->streamAudioBytes() : data->size;
    tail.start = data->body;
    tail.length =
        declared < 0 ? std::numeric_limits<sf_count_t>::max() / 2 : declared / layout->bytesPerFrame * layout->bytesPerFrame;
    SF_INFO raw{};
    raw.samplerate = layout->sampleRate;
    raw.channels = layout->channels;
    raw.format = SF_FORMAT_RAW | layout->encoding | SF_ENDIAN_LITTLE;
    file->handle = sf_open_virtual (&SndFile::tailIo(), SFM_READ, &raw, &tail);
    if (file->handle == nullptr)
    {
        error = "cannot read its samples (" + decodeText (sf_strerror (nullptr)) + ")";
        return false;
    }
    channelCount = layout->channels;
    rate = layout->sampleRate;
    wideIntegers = layout->encoding == SF_FORMAT_PCM_32;
    frameCount = tail.stream ? -1 : raw.frames;

    const int copy = parsed->withoutAudio();
    SF_INFO info{};
    if (auto* chunks = copy >= 0 ? sf_open_fd (copy, SFM_READ, &info, SF_TRUE) : nullptr; chunks != nullptr)
    {
        fileMetadata = readMetadata (chunks, container, false);
        sf_close (chunks);
    }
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
    if (claimedFrames > framesRead || (frameCount >= 0 && framesRead < frameCount))
        return "the header claims more audio than the file holds (" + juce::String (juce::jmax (claimedFrames, frameCount)) +
               " frames); rendered the " + there + " frames that are there";
    if (goesOnAfterAudio)
        return "the stream goes on after its audio; what follows it (chunks after the audio) cannot be taken from a pipe and "
               "was not read";
    if (endsEarly)
        return "the Ogg stream ends without its last page, so it was cut short; rendered the " + there + " frames that are there";
    return {};
}

const std::vector<OutputFormat>& outputFormats()
{
    static const std::vector<OutputFormat> formats{
        { "wav", ".wav", SF_FORMAT_WAV, { 16, 24, 32 }, 32, true },
        { "aiff", ".aiff", SF_FORMAT_AIFF, { 16, 24, 32 }, 32, false },
        { "flac", ".flac", SF_FORMAT_FLAC, { 16, 24 }, 24, false }, // libsndfile appends a stray header to a pipe
        { "w64", ".w64", SF_FORMAT_W64, { 16, 24, 32 }, 32, false },
        { "caf", ".caf", SF_FORMAT_CAF, { 16, 24, 32 }, 32, false },
        { "ogg", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}, 32, true },
    };
    return formats;
}

juce::String streamingFormatNames()
{
    juce::StringArray names;
    for (const auto& format : outputFormats())
        if (format.streams)
            names.add (format.name);
    return joinedWithOr (names);
}

juce::String outputFormatNames (bool asExtensions)
{
    juce::StringArray names;
    for (const auto& format : outputFormats())
        names.add (asExtensions ? format.extension : format.name);
    return joinedWithOr (names);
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
    auto extension = decodeText (file.extension().string()).toLowerCase();
    if (extension == ".aif")
        extension = ".aiff";
    for (const auto& format : outputFormats())
        if (extension == format.extension)
            return &format;
    return nullptr;
}

bool isReadableAudioName (const Path& file)
{
    const auto extension = decodeText (file.extension().string()).toLowerCase();
    return juce::StringArray{ ".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".w64", ".rf64", ".caf", ".ogg", ".oga" }
        .contains (extension);
}

namespace
{
    // The header of a WAV file of unknown length, as streaming tools write it: both sizes at their
    // largest. The samples follow as raw little-endian data.
    std::vector<char> streamingWavHeader (int channels, int sampleRate, int bits)
    {
        const int bytes = bits / 8;
        juce::MemoryOutputStream header;
        header.write ("RIFF", 4);
        header.writeInt (-1);
        header.write ("WAVEfmt ", 8);
        header.writeInt (bits == 32 ? 18 : 16); // floating point is not PCM: its format chunk has the extension size
        header.writeShort (bits == 32 ? 3 : 1);
        header.writeShort (static_cast<short> (channels));
        header.writeInt (sampleRate);
        header.writeInt (sampleRate * channels * bytes);
        header.writeShort (static_cast<short> (channels * bytes));
        header.writeShort (static_cast<short> (bits));
        if (bits == 32)
            header.writeShort (0);
        header.write ("data", 4);
        header.writeInt (-1);
        return bytesOf (header.getData(), header.getDataSize());
    }

    // Cue names go into a RIFF file as "labl" entries of a "LIST" "adtl" chunk, which libsndfile
    // reads but does not write. Each entry is padded so that the chunk stays a multiple of 4 bytes.
    std::vector<char> labelList (const SF_CUES& cues)
    {
        juce::MemoryOutputStream list;
        list.write ("adtl", 4);
        bool any = false;
        for (uint32_t i = 0; i < cues.cue_count; ++i)
        {
            const auto& point = cues.cue_points[i];
            const auto length = ::strnlen (point.name, sizeof (point.name));
            if (length == 0)
                continue;
            any = true;
            const auto size = static_cast<int> ((4 + length + 1 + 3) / 4 * 4);
            list.write ("labl", 4);
            list.writeInt (size);
            list.writeInt (point.indx);
            list.write (point.name, length);
            for (auto pad = 4 + length; pad < static_cast<size_t> (size); ++pad)
                list.writeByte (0);
        }
        return any ? bytesOf (list.getData(), list.getDataSize()) : std::vector<char>{};
    }

    const char* stringName (int type)
    {
        switch (type)
        {
            case SF_STR_TITLE: return "title";
            case SF_STR_COPYRIGHT: return "copyright";
            case SF_STR_SOFTWARE: return "software";
            case SF_STR_ARTIST: return "artist";
            case SF_STR_COMMENT: return "comment";
            case SF_STR_DATE: return "date";
            case SF_STR_ALBUM: return "album";
            case SF_STR_LICENSE: return "license";
            case SF_STR_TRACKNUMBER: return "track number";
            case SF_STR_GENRE: return "genre";
            default: return "text";
        }
    }

    // A RIFF 'smpl' chunk tunes upward only, in a fraction of a semitone above its root note: an
    // instrument tuned down (AIFF's INST holds -50 ... +50 cents) is the root note below, tuned up.
    std::vector<char> tunedForRiff (std::vector<char> instrument, int container)
    {
        if (instrument.size() == sizeof (SF_INSTRUMENT) && isRiff (container))
        {
            SF_INSTRUMENT tuned;
            std::memcpy (&tuned, instrument.data(), sizeof (tuned));
            if (tuned.detune < 0 && tuned.basenote > 0)
            {
                tuned.basenote = static_cast<char> (tuned.basenote - 1);
                tuned.detune = static_cast<char> (tuned.detune + 100);
            }
            std::memcpy (instrument.data(), &tuned, sizeof (tuned));
        }
        return instrument;
    }

    // A RIFF cue point gives its place twice, in the play order and in the data chunk; markers of
    // another family have only the second, which, without a playlist, is the first too.
    std::vector<char> positionedForRiff (std::vector<char> cues, int from, int container)
    {
        if (! cues.empty() && isRiff (container) && ! isRiff (from))
        {
            auto& points = *reinterpret_cast<SF_CUES*> (cues.data());
            for (uint32_t i = 0; i < points.cue_count; ++i)
                points.cue_points[i].position = points.cue_points[i].sample_offset;
        }
        return cues;
    }

    // Writes what `metadata` holds into a file that has not had audio yet; names what it cannot hold.
    void writeMetadata (SNDFILE* file, int container, const Metadata& metadata, juce::StringArray& notCarried)
    {
        notCarried.addArray (metadata.tooLarge);
        // Each piece takes its bytes and a chunk header of the budget, or is named and left out.
        size_t headerLeft = headerBudget;
        auto fits = [&] (size_t bytes, const juce::String& name)
        {
            if (bytes + 8 <= headerLeft)
            {
                headerLeft -= bytes + 8;
                return true;
            }
            notCarried.add (name + " (" + juce::String (bytes) + tooLargeForHeader);
            return false;
        };
        // libsndfile's FLAC writer crashes on text that libFLAC refuses; other containers get the bytes
        // as they were.
        const bool vorbisComments = container == SF_FORMAT_FLAC || container == SF_FORMAT_OGG;
        for (const auto& [type, text] : metadata.strings)
        {
            const auto written = vorbisComments ? asVorbisComment (text) : text;
            if (fits (written.size() + 1, stringName (type)) && sf_set_string (file, type, written.c_str()) != SF_ERR_NO_ERROR)
                notCarried.addIfNotAlreadyThere (stringName (type));
        }
        // `command` < 0: the format cannot hold it.
        auto set = [&] (int command, const std::vector<char>& data, const char* name)
        {
            if (data.empty())
                return;
            auto copy = data; // libsndfile takes a non-const pointer
            if (command < 0 ||
                (fits (data.size(), name) && sf_command (file, command, copy.data(), static_cast<int> (copy.size())) != SF_TRUE))
                notCarried.add (name);
        };
        set (SFC_SET_BROADCAST_INFO, metadata.broadcastInfo, "broadcast description and time reference (bext)");
        // libsndfile's RF64 writer accepts cue points and instrument data, but does not write them.
        // Whatever else a writer accepts and drops is found by reading the file back (checkWritten).
        const bool isRf64 = container == SF_FORMAT_RF64;
        set (isRf64 ? -1 : SFC_SET_CUE, positionedForRiff (metadata.cues, metadata.container, container), "cue markers");
        // Its AIFF writer drops the cue points once an instrument is set, and writes no INST.
        set (isRf64 || container == SF_FORMAT_AIFF ? -1 : SFC_SET_INSTRUMENT, tunedForRiff (metadata.instrument, container),
             "loops and root note (instrument)");
        set (SFC_SET_CART_INFO, metadata.cartInfo, "cart chunk");

        auto setChunk = [&] (const std::string& id, std::vector<char> data)
        {
            const auto name = "the '" + printable (id) + "' chunk";
            if (! fits (data.size(), name))
                return;
            SF_CHUNK_INFO chunk{};
            std::memcpy (chunk.id, id.data(), juce::jmin (id.size(), sizeof (chunk.id) - 1));
            chunk.id_size = static_cast<unsigned> (id.size());
            chunk.datalen = static_cast<unsigned> (data.size());
            chunk.data = data.data();
            if (sf_set_chunk (file, &chunk) != SF_ERR_NO_ERROR)
                notCarried.add (name);
        };
        if (! metadata.cues.empty())
        {
            const auto& cues = *reinterpret_cast<const SF_CUES*> (metadata.cues.data());
            if (auto labels = labelList (cues); ! labels.empty())
            {
                if (isRiff (container))
                    setChunk ("LIST", std::move (labels));
                else if (container != SF_FORMAT_AIFF)
                    notCarried.add ("marker names");
            }
        }
        // Chunks libsndfile does not parse belong to one family of containers.
        const bool sameFamily = (isRiff (container) && isRiff (metadata.container)) || container == metadata.container;
        for (const auto& [id, data] : metadata.chunks)
        {
            if (sameFamily)
                setChunk (id, data);
            else
                notCarried.add ("the '" + printable (id) + "' chunk");
        }
    }
} // namespace

juce::String checkWritten (int descriptor, juce::int64 frames, const Metadata* input, bool carried, juce::StringArray& notCarried)
{
    const int copy = ::fcntl (descriptor, F_DUPFD_CLOEXEC, 0);
    SF_INFO info{};
    SNDFILE* file = copy >= 0 && ::lseek (copy, 0, SEEK_SET) == 0 ? sf_open_fd (copy, SFM_READ, &info, SF_TRUE) : nullptr;
    if (file == nullptr)
    {
        if (copy >= 0)
            ::close (copy);
        return "the output cannot be read back as audio (" + decodeText (sf_strerror (nullptr)) + ")";
    }
    const auto written = input != nullptr ? readMetadata (file, info.format, false) : Metadata{};
    sf_close (file);
    if (info.frames != frames)
        return "the output reads back as " + juce::String (info.frames) + " frames instead of the " + juce::String (frames) +
               " written";
    if (input == nullptr)
        return {};
    if (carried)
    {
        // The chunks went out as they stand: each must read back byte for byte, in its place.
        notCarried.clear();
        if (const auto output = ChunkFile::read (::fcntl (descriptor, F_DUPFD_CLOEXEC, 0)); output == nullptr)
            return "the output cannot be read back as a file of chunks";
        else
            for (const auto& id : input->chunkFile->missingFrom (*output))
                notCarried.addIfNotAlreadyThere (pieceName (id));
        return {};
    }

    // The names the writer gave, with their reasons, stand for what reading back finds missing.
    const auto told = notCarried;
    juce::StringArray missing (input->tooLarge);
    auto add = [&] (const juce::String& name)
    {
        const auto given = std::find_if (told.begin(), told.end(), [&] (const auto& reason) { return reason.startsWith (name); });
        missing.addIfNotAlreadyThere (given != told.end() ? *given : name);
    };
    for (const auto& [type, text] : input->strings)
        if (std::none_of (written.strings.begin(), written.strings.end(),
                          [type = type] (const auto& s) { return s.first == type; }))
            add (stringName (type));
    if (! input->broadcastInfo.empty() && written.broadcastInfo.empty())
        add ("broadcast description and time reference (bext)");
    auto cueCount = [] (const Metadata& m)
    { return m.cues.empty() ? 0u : reinterpret_cast<const SF_CUES*> (m.cues.data())->cue_count; };
    auto namedCues = [] (const Metadata& m)
    {
        int named = 0;
        if (! m.cues.empty())
            for (uint32_t i = 0; i < reinterpret_cast<const SF_CUES*> (m.cues.data())->cue_count; ++i)
                named += reinterpret_cast<const SF_CUES*> (m.cues.data())->cue_points[i].name[0] != '\0' ? 1 : 0;
        return named;
    };
    if (cueCount (written) < cueCount (*input))
        add ("cue markers");
    else if (namedCues (written) < namedCues (*input))
        add ("marker names");
    if (! input->instrument.empty() && written.instrument.empty())
        add ("loops and root note (instrument)");
    if (! input->cartInfo.empty() && written.cartInfo.empty())
        add ("cart chunk");
    if (input->flacBlocks != nullptr && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        if (const auto output = FlacBlocks::read (descriptor); output != nullptr)
            for (const auto& name : input->flacBlocks->missingFrom (*output))
                add (name);
    // A container of the same family holds every chunk the input had: any that did not come through
    // is named, whatever libsndfile made of it.
    if (const bool sameFamily = (isRiff (info.format & SF_FORMAT_TYPEMASK) && isRiff (input->container)) ||
                                (info.format & SF_FORMAT_TYPEMASK) == input->container;
        sameFamily && ! input->chunkIds.empty())
    {
        std::vector<std::string> writtenIds;
        if (const auto output = ChunkFile::read (::fcntl (descriptor, F_DUPFD_CLOEXEC, 0)); output != nullptr)
            for (const auto& chunk : output->chunks())
                writtenIds.push_back (chunk.id);
        for (const auto& id : input->chunkIds)
            if (! isStructural (id) && std::find (writtenIds.begin(), writtenIds.end(), id) == writtenIds.end())
                add (pieceName (id));
    }
    for (const auto& [id, data] : input->chunks)
        if (std::none_of (written.chunks.begin(), written.chunks.end(),
                          [&id = id, &data = data] (const auto& c) // whole: a writer may pad a chunk
                          {
                              return c.first == id && c.second.size() >= data.size() &&
                                     std::equal (data.begin(), data.end(), c.second.begin());
                          }))
            add ("the '" + printable (id) + "' chunk");
    notCarried = missing;
    return {};
}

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
    else if (setup.metadata != nullptr && ! setup.metadata->empty())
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

// The header is written here, the input's chunks in their order with this file's own format chunk
// in place of the input's; the samples follow through libsndfile's raw writer; finish() adds the
// chunks that came after the audio and the sizes. A WAV file that could pass 4 GiB keeps room (a
// 'JUNK' chunk) for the RF64 header it then becomes. A stream (a pipe) gives its sizes as unknown,
// as streaming tools do, and ends with its audio. AIFF holds floating point as AIFF-C.
bool AudioWriter::startCarrying (int descriptor, const Setup& setup, int encoding, juce::StringArray& notCarried)
{
    carried = setup.metadata->chunkFile;
    const bool streaming = setup.toPipe, aiff = carried->isAiff(), isFloat = setup.bits == 32;
    blockAlign = setup.channels * setup.bits / 8;
    juce::int64 carriedBytes = 0;
    for (const auto& chunk : carried->chunks())
        carriedBytes += isLayoutChunk (chunk.id) ? 0 : 8 + chunk.size + (chunk.size & 1);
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
        else if (! isLayoutChunk (chunk->id) && ! carried->copy (*chunk, descriptor))
            return fail();
    }
    if (streaming)
        for (auto chunk = audio == chunks.end() ? audio : audio + 1; chunk != chunks.end(); ++chunk)
            if (! isLayoutChunk (chunk->id))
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
        if (! isLayoutChunk (chunk->id) && ! carried->copy (*chunk, descriptor))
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
