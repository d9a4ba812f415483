/*
 * Finds the top-level chunks of WAV, RF64, W64 and AIFF inputs and copies them into other files.
 * ChunkFile::read walks chunk headers with pread on a descriptor it then owns, keeping each
 * chunk's id, body offset and size in `list` and the reason for each chunk it drops in `damaged`.
 * readStream first copies a pipe's chunks, up to its audio, into a WAV form held in memory, then
 * walks that copy with read. bytesOf, copy and missingFrom read chunk bytes from the owned
 * descriptor only when asked, and the destructor closes it. newFormInMemory starts a form whose
 * size finishFormInMemory fills in once every chunk has been written.
 */
#include "ChunkFile.h"

#include "OutputFile.h"
#include "SndfileListWalk.h"
#include "Text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::render
{
namespace
{
    // More chunks than any audio file has; a walk stops there, naming the rest.
    constexpr int maxChunks = 4096;
    // The 32-bit size that streaming writers and RF64 leave in a header. read takes a data chunk
    // with this size as running on to the end of the input.
    constexpr juce::int64 unknownSize = 0xFFFFFFFF;

    // Reads exactly `size` bytes without moving the file position, so walks and copies that share
    // one descriptor do not disturb each other. A short read, including one cut off by the end of
    // the file, counts as a failure.
    bool readAt (int descriptor, void* bytes, size_t size, juce::int64 offset)
    {
        return ::pread (descriptor, bytes, size, static_cast<off_t> (offset)) == static_cast<ssize_t> (size);
    }

    juce::int64 littleEndian64 (const unsigned char* bytes)
    {
        // The top bit is masked off so that a size read from a file never comes out negative:
        // eight 0xFF bytes give 0x7fffffffffffffff, not -1.
        return static_cast<juce::int64> (juce::ByteOrder::littleEndianInt64 (bytes) & 0x7fffffffffffffffULL);
    }

    // A W64 file begins with this GUID, its form; the chunks' GUIDs are mostly a FourCC and this suffix.
    constexpr unsigned char w64Form[16] = { 'r',  'i',  'f',  'f',  0x2e, 0x91, 0xcf, 0x11,
                                            0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
    constexpr unsigned char w64Suffix[12] = { 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
    constexpr unsigned char w64List[16] = { 'l',  'i',  's',  't',  0x2f, 0x91, 0xcf, 0x11,
                                            0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };

    // The RIFF id of a W64 chunk: the FourCC its GUID begins with when the rest is the W64 suffix, 'LIST'
    // for W64's list, else the GUID itself as text, which no RIFF chunk can have.
    std::string chunkIdOf (const unsigned char* guid)
    {
        // W64's list GUID differs from the form GUID, so it is checked before the suffix test.
        if (std::memcmp (guid, w64List, 16) == 0)
            return "LIST";
        // When bytes 4 to 15 match the suffix, the first four bytes are the chunk's FourCC: a GUID
        // beginning with "fmt " gives "fmt ".
        if (std::memcmp (guid + 4, w64Suffix, 12) == 0)
            return std::string (reinterpret_cast<const char*> (guid), 4);
        // The first three fields of a GUID are stored little-endian.
        static constexpr int order[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
        // The bytes are emitted in `order`, so the text reads in the GUID's usual printed form;
        // the last eight bytes keep their order in the file.
        std::string text;
        for (int i = 0; i < 16; ++i)
        {
            text += juce::String::toHexString (guid[order[i]]).paddedLeft ('0', 2).toStdString();
            // Dashes after output bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters
            // in all.
            if (i == 3 || i == 5 || i == 7 || i == 9)
                text += '-';
        }
        return text;
    }

    // Reads up to `size` bytes from a stream, waiting for them; fewer only at its end or on an error.
    size_t readFromStream (int descriptor, char* bytes, size_t size)
    {
        size_t done = 0;
        while (done < size)
        {
            const auto got = ::read (descriptor, bytes + done, size - done);
            // A read interrupted by a signal is retried rather than taken as the end.
            if (got < 0 && errno == EINTR)
                continue;
            // 0 is the end of the stream, and any other error also stops the loop; the caller sees
            // this only as a count below `size`.
            if (got <= 0)
                break;
            done += static_cast<size_t> (got);
        }
        return done;
    }

    // Writes the low 32 bits of `size` little-endian, as RIFF sizes are stored.
    void putSize (char* bytes, juce::int64 size)
    {
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<char> (static_cast<juce::uint64> (size) >> (8 * i));
    }

    // A file in memory holding a RIFF form, written front to back; `finish` gives the form its size.
    int newFormInMemory()
    {
        // memfd_create gives an anonymous file with a descriptor, so pread, lseek and libsndfile
        // can use it like any file. MFD_CLOEXEC keeps it out of programs started by exec. The
        // form's size stays 0 until finishFormInMemory fills it in.
        const int descriptor = ::memfd_create ("zel-render-chunks", MFD_CLOEXEC);
        if (descriptor >= 0 && ! writeAll (descriptor, "RIFF\0\0\0\0WAVE", 12))
        {
            ::close (descriptor);
            return -1;
        }
        return descriptor;
    }

    // Appends an empty data chunk and patches the RIFF size at offset 4 to the length minus 8. It
    // then rewinds, so the next reader starts at the form's first byte. For example, a form
    // holding only a fmt chunk with a 24-byte body has 12 + 8 + 24 + 8 = 52 bytes, so its RIFF
    // size is 44.
    bool finishFormInMemory (int descriptor)
    {
        char header[8];
        std::memcpy (header, "data", 4);
        putSize (header + 4, 0);
        const auto end = writeAll (descriptor, header, 8) ? ::lseek (descriptor, 0, SEEK_CUR) : -1;
        // The same buffer is reused: its first four bytes now hold the form size, which the pwrite
        // below puts at offset 4.
        putSize (header, end - 8);
        return end > 0 && ::pwrite (descriptor, header, 4, 4) == 4 && ::lseek (descriptor, 0, SEEK_SET) == 0;
    }
} // namespace

// Reads the fixed first 16 bytes of a format chunk, all little-endian: the tag at 0, channels at
// 2, rate at 4, block align at 12 and bits at 14.
std::optional<SampleLayout> sampleLayoutOf (std::string_view formatChunk)
{
    if (formatChunk.size() < 16)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*> (formatChunk.data());
    auto tag = juce::ByteOrder::littleEndianShort (bytes);
    const int channels = juce::ByteOrder::littleEndianShort (bytes + 2), bits = juce::ByteOrder::littleEndianShort (bytes + 14);
    const auto rate = juce::ByteOrder::littleEndianInt (bytes + 4);
    const int blockAlign = juce::ByteOrder::littleEndianShort (bytes + 12);
    if (tag == 0xfffe)
    {
        // Extensible: the real tag begins the subformat, whose other 14 bytes are fixed.
        static constexpr unsigned char rest[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        // An extensible chunk must be at least 40 bytes long. Its subformat tag is at byte 24, and
        // bytes 26 to 39 must match `rest`.
        if (formatChunk.size() < 40 || std::memcmp (bytes + 26, rest, sizeof (rest)) != 0)
            return std::nullopt;
        tag = juce::ByteOrder::littleEndianShort (bytes + 24);
    }
    // Tag 1 is integer PCM and tag 3 is floating point. Only these pairs of tag and bit depth map
    // to a libsndfile encoding, so 24-bit float or 12-bit PCM give nothing.
    const std::pair<std::pair<int, int>, int> encodings[] = {
        { { 1, 8 }, SF_FORMAT_PCM_U8 },  { { 1, 16 }, SF_FORMAT_PCM_16 }, { { 1, 24 }, SF_FORMAT_PCM_24 },
        { { 1, 32 }, SF_FORMAT_PCM_32 }, { { 3, 32 }, SF_FORMAT_FLOAT },  { { 3, 64 }, SF_FORMAT_DOUBLE },
    };
    const auto found = std::find_if (std::begin (encodings), std::end (encodings),
                                     [&] (const auto& e) { return e.first.first == tag && e.first.second == bits; });
    // Block align must equal the whole bytes in one frame: stereo at 24 bits needs 2 * 24 / 8 = 6.
    if (found == std::end (encodings) || channels < 1 || rate < 1 || rate > 0x7fffffff || blockAlign != channels * bits / 8)
        return std::nullopt;
    return SampleLayout{ channels, static_cast<int> (rate), found->second, blockAlign };
}

juce::String pieceName (const std::string& id)
{
    // An id that is not four characters long is the GUID text that chunkIdOf made for a W64 chunk.
    if (! hasFourCC (id))
        return "the W64 chunk " + printable (id);
    if (id == "bext")
        return "broadcast description and time reference (bext)";
    if (id == "smpl" || id == "inst" || id == "INST")
        return "loops and root note (instrument)";
    if (id == "cue " || id == "MARK")
        return "cue markers";
    return "the '" + printable (id) + "' chunk";
}

bool isLayoutChunk (const std::string& id)
{
    // The format, audio, size, peak and filler chunks of WAV, RF64 and AIFF. The output writes its
    // own copies of these, so missingFrom skips them and withoutAudio keeps only "fmt ".
    static const char* const ids[] = { "fmt ", "data", "fact", "PEAK", "ds64", "JUNK", "junk",
                                       "PAD ", "pad ", "FLLR", "free", "COMM", "SSND", "FVER" };
    return std::find (std::begin (ids), std::end (ids), id) != std::end (ids);
}

std::shared_ptr<const ChunkFile> ChunkFile::read (int descriptor, EmptyData emptyData)
{
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<ChunkFile> walked (new ChunkFile());
    // The descriptor is owned from here on: when read returns nothing, `walked` is destroyed and
    // its destructor closes the descriptor.
    walked->file = descriptor;
    struct stat info
    {
    };
    unsigned char header[40];
    if (descriptor < 0 || ::fstat (descriptor, &info) != 0 || ! readAt (descriptor, header, 12, 0))
        return nullptr;
    auto is = [&] (size_t at, const char* text) { return std::memcmp (header + at, text, 4) == 0; };
    const bool isRf64 = is (0, "RF64") && is (8, "WAVE");
    walked->bigEndian = is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC"));
    // W64 needs 40 bytes: the 16-byte form GUID, its 8-byte size at 16, and a GUID at 24 that
    // chunkIdOf names "wave". This second read overwrites the first 12 bytes with the same data.
    walked->wave64 =
        readAt (descriptor, header, 40, 0) && std::memcmp (header, w64Form, 16) == 0 && chunkIdOf (header + 24) == "wave";
    if (! isRf64 && ! walked->bigEndian && ! walked->wave64 && ! (is (0, "RIFF") && is (8, "WAVE")))
        return nullptr;
    // A W64 chunk's header is a GUID and a 64-bit size that counts the header too.
    const juce::int64 headerSize = walked->wave64 ? 24 : 8;
    // W64 sizes are 64-bit little-endian, AIFF sizes 32-bit big-endian, and RIFF and RF64 sizes
    // 32-bit little-endian.
    auto sizeAt = [&] (const unsigned char* bytes) -> juce::int64
    {
        if (walked->wave64)
            return littleEndian64 (bytes);
        return walked->bigEndian ? juce::ByteOrder::bigEndianInt (bytes) : juce::ByteOrder::littleEndianInt (bytes);
    };

    // The chunks end where the form says it ends, when it says so: streaming writers leave its size
    // at 0 or "unknown", and some tools append a tag after it.
    juce::int64 end = info.st_size, rf64DataSize = -1;
    // A form size is believed only when it leaves room inside the file. In a 1000-byte file, a
    // RIFF size of 900 ends the chunks at 908; a size of 0, the unknown size, or 992 and above
    // leaves the end at 1000.
    auto endAt = [&] (juce::int64 formSize)
    {
        if (formSize >= 4 && formSize != unknownSize && formSize < info.st_size - 8) // sizes may be anything
            end = 8 + formSize;
    };
    // A W64 form size counts the whole file, header included, so it is clamped between the 40-byte
    // header and the file's length.
    if (walked->wave64)
        end = juce::jlimit<juce::int64> (40, info.st_size, sizeAt (header + 16));
    else if (! isRf64)
        endAt (sizeAt (header + 4));
    juce::int64 offset = walked->wave64 ? 40 : 12;
    // One budget covers every chunk, so the search for libsndfile loops does not multiply its cost
    // with the number of LIST chunks.
    auto sndfileBudget = sndfileSearchBudget; // for all the chunks together
    for (int count = 0; offset + headerSize <= end; ++count)
    {
        if (count == maxChunks)
        {
            walked->damaged.add ("the chunks after the first " + juce::String (maxChunks) + " (more than an audio file holds)");
            break;
        }
        if (! readAt (descriptor, header, static_cast<size_t> (headerSize), offset))
            break;
        // The size field fills the last bytes of the header: offset 4 in RIFF and AIFF, offset 16
        // in a 24-byte W64 header.
        Chunk chunk{ walked->wave64 ? chunkIdOf (header) : std::string (reinterpret_cast<const char*> (header), 4),
                     offset + headerSize, sizeAt (header + headerSize - (walked->wave64 ? 8 : 4)) };
        // A W64 size counts the 24-byte header, so a smaller size gives no place for the next
        // chunk.
        if (walked->wave64 && chunk.size < headerSize)
        {
            walked->damaged.add (pieceName (chunk.id) + " (its size, " + juce::String (chunk.size) +
                                 ", is less than its own header; what follows cannot be found)");
            break;
        }
        if (walked->wave64)
            chunk.size -= headerSize;
        // The ds64 body starts with the 64-bit form size, then the 64-bit data size. The first
        // sets where the chunks end; the second replaces the data chunk's unknown size below.
        if (isRf64 && chunk.id == "ds64" && chunk.size >= 24 && readAt (descriptor, header, 24, chunk.body))
        {
            endAt (littleEndian64 (header));
            rf64DataSize = littleEndian64 (header + 8);
        }
        const bool isData = chunk.id == walked->audioId();
        if (isData && isRf64 && chunk.size == unknownSize && rf64DataSize >= 0)
            chunk.size = rf64DataSize;
        // Such a data chunk is kept with the size it states, and the walk stops, because the bytes
        // after its header are samples, not chunks.
        if (isData && ((chunk.size == 0 && emptyData == EmptyData::audioFollows) || chunk.size == unknownSize))
        {
            walked->list.push_back (chunk);
            break; // what follows is audio
        }
        // A chunk longer than the space left is cut to fit and the walk ends. A data chunk is kept
        // short; any other chunk is dropped and reported.
        if (chunk.size > end - chunk.body)
        {
            if (! isData)
                walked->damaged.add (pieceName (chunk.id) + " (the input holds " + juce::String (end - chunk.body) + " of its " +
                                     juce::String (chunk.size) + " bytes)");
            chunk.size = end - chunk.body;
            if (isData)
                walked->list.push_back (chunk);
            break;
        }
        // A LIST (or INFO chunk, which libsndfile reads as one) that libsndfile could read for ever
        // stays out of every file it is given: the copies its metadata is read from, and the outputs.
        if (! walked->bigEndian && ! isData &&
            (((chunk.id == "LIST" || chunk.id == "INFO") &&
              sndfileLoopsOnList (descriptor, chunk.body, chunk.size, chunk.body + chunk.size, false, sndfileBudget)) ||
             findListSndfileLoopsOn (descriptor, chunk.body, chunk.body + chunk.size, false, sndfileBudget) >= 0))
            walked->damaged.add (pieceName (chunk.id) + " (" + sndfileLoopReason + ")");
        else
            walked->list.push_back (chunk);
        // RIFF and AIFF pad a chunk to an even size, W64 to a multiple of 8 counting its header.
        offset = walked->wave64 ? offset + (headerSize + chunk.size + 7) / 8 * 8 : chunk.body + chunk.size + (chunk.size & 1);
    }
    // Trailing bytes are reported only when the walk reached the stated end. A 1000-byte file
    // whose chunks end at 908 reports 92 bytes.
    if (const auto after = info.st_size - juce::jmax (end, offset); after > 0 && offset >= end)
        walked->damaged.add (juce::String (after) + " bytes after the end its " +
                             (walked->bigEndian ? "FORM header gives (not part of the AIFF file)"
                              : walked->wave64  ? "riff header gives (not part of the W64 file)"
                                                : "RIFF header gives (not part of the WAV file)"));
    return walked;
}

std::shared_ptr<const ChunkFile> ChunkFile::readStream (int descriptor, juce::String& error)
{
    // Chunks read from the pipe cannot be read again, so they are copied into a file in memory
    // that read can walk like any input.
    const int copy = newFormInMemory();
    char header[12];
    if (copy < 0)
    {
        error = "cannot keep the stream's chunks: " + decodeText (std::strerror (errno));
        return nullptr;
    }
    auto refuse = [&] (const juce::String& reason)
    {
        ::close (copy);
        error = reason;
        return nullptr;
    };
    // Only a RIFF WAVE stream is taken. Once the first 12 bytes are consumed they are gone,
    // whatever the result.
    if (readFromStream (descriptor, header, 12) != 12 || std::memcmp (header, "RIFF", 4) != 0 ||
        std::memcmp (header + 8, "WAVE", 4) != 0)
        return refuse ("not WAV this tool can read from a pipe (a pipe gives WAV or AIFF)");
    std::array<char, 1 << 16> buffer;
    juce::int64 kept = 0, declaredAudio = -1;
    bool hasFormat = false;
    for (;;)
    {
        if (readFromStream (descriptor, header, 8) != 8)
            return refuse ("the stream ends before its audio");
        const std::string id (header, 4);
        // A non-data chunk with the unknown size counts toward `kept` like any other, so the limit
        // check below refuses it.
        const juce::int64 size = juce::ByteOrder::littleEndianInt (header + 4);
        if (id == "data")
        {
            // A data size of 0 or the unknown size becomes -1, meaning the audio runs to the end
            // of the stream.
            declaredAudio = size == 0 || size == unknownSize ? -1 : size;
            // The data chunk's header is consumed, not copied, which leaves the stream at its
            // first sample; finishFormInMemory writes an empty data chunk in its place.
            break;
        }
        // `kept` counts each chunk's 8-byte header and its stated size. The limit bounds the
        // memory file before a chunk's body is read.
        kept += 8 + size;
        if (kept > streamHeaderLimit)
            return refuse ("more than " + juce::String (streamHeaderLimit >> 20) +
                           " MiB of chunks come before the audio; give the file itself");
        if (! writeAll (copy, header, 8))
            return refuse ("cannot keep the stream's chunks: " + decodeText (std::strerror (errno)));
        // The pad byte after an odd size is copied with the body, which keeps the stream lined up
        // on the next header.
        for (juce::int64 left = size + (size & 1); left > 0;)
        {
            const auto part = static_cast<size_t> (juce::jmin<juce::int64> (left, buffer.size()));
            if (readFromStream (descriptor, buffer.data(), part) != part)
                return refuse ("the stream ends inside its " + pieceName (id) + ", before the audio");
            if (! writeAll (copy, buffer.data(), part))
                return refuse ("cannot keep the stream's chunks: " + decodeText (std::strerror (errno)));
            left -= static_cast<juce::int64> (part);
        }
        hasFormat = hasFormat || id == "fmt ";
    }
    if (! hasFormat)
        return refuse ("the stream's audio comes without a format chunk");
    if (! finishFormInMemory (copy))
        return refuse ("cannot keep the stream's chunks: " + decodeText (std::strerror (errno)));
    // read takes ownership of `copy`. Its default, audioFollows, ends the walk at the empty data
    // chunk appended above. The cast lets the stream's data size be stored on the object just
    // made.
    auto walked = std::const_pointer_cast<ChunkFile> (read (copy));
    if (walked == nullptr)
        error = "cannot keep the stream's chunks";
    else
        walked->declaredAudio = declaredAudio;
    return walked;
}

// Copies "fmt " and every non-layout chunk, in order, into a new form, leaving out the audio and
// filler, so libsndfile can read the metadata without the samples.
int ChunkFile::withoutAudio() const
{
    const int copy = newFormInMemory();
    if (copy < 0)
        return -1;
    for (const auto& chunk : list)
        if ((chunk.id == "fmt " || ! isLayoutChunk (chunk.id)) && ! this->copy (chunk, copy))
        {
            ::close (copy);
            return -1;
        }
    if (finishFormInMemory (copy))
        return copy;
    ::close (copy);
    return -1;
}

std::string ChunkFile::bytesOf (const Chunk& chunk, size_t limit) const
{
    // At most `limit` bytes are read from the chunk's body. A failed read gives an empty string,
    // the same result as a chunk of size 0.
    std::string bytes (static_cast<size_t> (juce::jmin<juce::int64> (chunk.size, static_cast<juce::int64> (limit))), '\0');
    return readAt (file, bytes.data(), bytes.size(), chunk.body) ? bytes : std::string();
}

const ChunkFile::Chunk* ChunkFile::find (const std::string& id) const
{
    // Returns the first chunk with that id. The pointer refers into `list` and stays valid while
    // this ChunkFile lives.
    const auto found = std::find_if (list.begin(), list.end(), [&] (const Chunk& c) { return c.id == id; });
    return found == list.end() ? nullptr : &*found;
}

ChunkFile::~ChunkFile()
{
    if (file >= 0)
        ::close (file);
}

bool ChunkFile::copy (const Chunk& chunk, int descriptor) const
{
    unsigned char header[8];
    std::memcpy (header, chunk.id.data(), 4);
    // Only the low 32 bits fit in a header; isCarried keeps out chunks larger than that.
    const auto size = static_cast<juce::uint32> (chunk.size);
    for (int i = 0; i < 4; ++i)
        header[bigEndian ? 7 - i : 4 + i] = static_cast<unsigned char> (size >> (8 * i));
    if (! writeAll (descriptor, header, sizeof (header)))
        return false;
    // The body goes through a 64 KiB buffer, read from this file while it is written, so a large
    // chunk is never held whole.
    std::array<char, 1 << 16> buffer;
    for (juce::int64 done = 0; done < chunk.size;)
    {
        const auto part = static_cast<size_t> (juce::jmin<juce::int64> (chunk.size - done, buffer.size()));
        if (! readAt (file, buffer.data(), part, chunk.body + done) || ! writeAll (descriptor, buffer.data(), part))
            return false;
        done += static_cast<juce::int64> (part);
    }
    const char pad = 0;
    // An odd size is followed by one zero pad byte, so the next chunk starts on an even offset.
    return (chunk.size & 1) == 0 || writeAll (descriptor, &pad, 1);
}

std::vector<std::string> ChunkFile::missingFrom (const ChunkFile& other) const
{
    // Two chunks are the same when their ids and sizes match and their bodies compare equal, read
    // from both files in 32 KiB pieces.
    auto sameBytes = [&] (const Chunk& mine, const Chunk& theirs)
    {
        if (mine.id != theirs.id || mine.size != theirs.size)
            return false;
        std::array<char, 1 << 15> a, b;
        for (juce::int64 done = 0; done < mine.size;)
        {
            const auto part = static_cast<size_t> (juce::jmin<juce::int64> (mine.size - done, a.size()));
            if (! readAt (file, a.data(), part, mine.body + done) || ! readAt (other.file, b.data(), part, theirs.body + done) ||
                std::memcmp (a.data(), b.data(), part) != 0)
                return false;
            done += static_cast<juce::int64> (part);
        }
        return true;
    };
    std::vector<std::string> missing;
    // `next` moves past each match, so chunks must appear in the same order. A chunk that matches
    // only before the previous match counts as missing, and no chunk of `other` matches twice.
    auto next = other.list.begin();
    for (const auto& chunk : list)
    {
        if (isLayoutChunk (chunk.id))
            continue;
        const auto found = std::find_if (next, other.list.end(), [&] (const Chunk& theirs) { return sameBytes (chunk, theirs); });
        if (found == other.list.end())
            missing.push_back (chunk.id);
        else
            next = found + 1;
    }
    return missing;
}
} // namespace zel::render
