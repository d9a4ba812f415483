/*
 * Walks the top-level chunks of a RIFF or RF64 WAVE file into a list of ids, body offsets and
 * sizes. Chunks the file cuts short, and bytes past the form's end, become warnings rather than
 * failures. The object keeps the descriptor it was given open until it is destroyed, because copy
 * and missingFrom read chunk bodies from it on demand, a piece at a time. missingFrom compares
 * this file's non-layout chunks, in order, with another file's.
 */
#include "RiffChunks.h"

#include "SafeOutput.h"
#include "Text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::render
{
namespace
{
    // More chunks than any audio file has; a walk stops there, naming the rest.
    constexpr int maxChunks = 4096;
    // The all-ones 32-bit size field, which stands where the real size is unknown or is kept in
    // ds64.
    constexpr juce::int64 unknownSize = 0xFFFFFFFF;

    bool readAt (int descriptor, void* bytes, size_t size, juce::int64 offset)
    {
        // Reads at an absolute offset without moving the descriptor's own offset; a short read
        // fails just as an error does.
        return ::pread (descriptor, bytes, size, static_cast<off_t> (offset)) == static_cast<ssize_t> (size);
    }

    juce::int64 littleEndian64 (const unsigned char* bytes)
    {
        // Clears the top bit so a 64-bit field never reads back negative: all-ones becomes
        // 0x7FFFFFFFFFFFFFFF, which endAt then clamps to the file's size.
        return static_cast<juce::int64> (juce::ByteOrder::littleEndianInt64 (bytes) & 0x7fffffffffffffffULL);
    }
} // namespace

juce::String pieceName (const std::string& id)
{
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
    static const char* const ids[] = { "fmt ", "data", "fact", "PEAK", "ds64", "JUNK", "junk", "PAD ", "pad ", "FLLR", "free" };
    return std::find (std::begin (ids), std::end (ids), id) != std::end (ids);
}

std::shared_ptr<const RiffChunks> RiffChunks::read (int descriptor)
{
    std::shared_ptr<RiffChunks> riff (new RiffChunks());
    // Set before any check, so that on every nullptr return the destructor of riff still closes
    // the descriptor it was handed.
    riff->file = descriptor;
    struct stat info
    {
    };
    unsigned char header[36];
    if (descriptor < 0 || ::fstat (descriptor, &info) != 0 || ! readAt (descriptor, header, 12, 0) ||
        std::memcmp (header + 8, "WAVE", 4) != 0)
        return nullptr;
    const bool isRf64 = std::memcmp (header, "RF64", 4) == 0;
    if (! isRf64 && std::memcmp (header, "RIFF", 4) != 0)
        return nullptr;

    // The chunks end where the RIFF form says it ends, when it says so: streaming writers leave its
    // size at 0 or "unknown", and some tools append a tag after it.
    juce::int64 end = info.st_size, rf64DataSize = -1;
    // The form size counts from after its own 8-byte header, so a size of 1000 in a 5000-byte file
    // puts the end at 1008. A size below 4, or an unknown one, leaves end at the file's size.
    auto endAt = [&] (juce::int64 formSize)
    {
        if (formSize >= 4 && formSize != unknownSize)
            end = juce::jmin<juce::int64> (info.st_size, 8 + formSize);
    };
    if (! isRf64)
        endAt (juce::ByteOrder::littleEndianInt (header + 4));
    juce::int64 offset = 12;
    for (int count = 0; offset + 8 <= end; ++count)
    {
        if (count == maxChunks)
        {
            riff->damaged.add ("the chunks after the first " + juce::String (maxChunks) + " (more than an audio file holds)");
            break;
        }
        if (! readAt (descriptor, header, 8, offset))
            break;
        Chunk chunk{ std::string (reinterpret_cast<const char*> (header), 4), offset + 8,
                     juce::ByteOrder::littleEndianInt (header + 4) };
        // ds64 holds the form size at offset 0 and the data size at offset 8, both 64-bit; the
        // header buffer is reused to read them.
        if (isRf64 && chunk.id == "ds64" && chunk.size >= 24 && readAt (descriptor, header, 24, chunk.body))
        {
            endAt (littleEndian64 (header));
            rf64DataSize = littleEndian64 (header + 8);
        }
        const bool isData = chunk.id == "data";
        // Only a ds64 met before the data chunk can supply its size.
        if (isData && isRf64 && chunk.size == unknownSize && rf64DataSize >= 0)
            chunk.size = rf64DataSize;
        if (isData && (chunk.size == 0 || chunk.size == unknownSize))
        {
            riff->list.push_back (chunk);
            break; // what follows is audio
        }
        // A chunk with its body at 100, a size of 500 and end at 400 warns that 300 of its 500
        // bytes are held. A data chunk is kept, cut to what exists, with no warning; any other
        // chunk is dropped.
        if (chunk.body + chunk.size > end)
        {
            if (! isData)
                riff->damaged.add (pieceName (chunk.id) + " (the input holds " + juce::String (end - chunk.body) + " of its " +
                                   juce::String (chunk.size) + " bytes)");
            chunk.size = end - chunk.body;
            if (isData)
                riff->list.push_back (chunk);
            break;
        }
        riff->list.push_back (chunk);
        // An odd-sized body is followed by a pad byte, so a 7-byte body at 20 puts the next header
        // at 28.
        offset = chunk.body + chunk.size + (chunk.size & 1);
    }
    // Trailing bytes are reported only when the walk reached the form's end, not when it broke off
    // early.
    if (const auto after = info.st_size - juce::jmax (end, offset); after > 0 && offset >= end)
        riff->damaged.add (juce::String (after) + " bytes after the end its RIFF header gives (not part of the WAV file)");
    return riff;
}

RiffChunks::~RiffChunks()
{
    if (file >= 0)
        ::close (file);
}

// The size goes out as a 32-bit little-endian field, and the bytes are read from this object's own
// file, never from `descriptor`.
bool RiffChunks::copy (const Chunk& chunk, int descriptor) const
{
    unsigned char header[8];
    std::memcpy (header, chunk.id.data(), 4);
    const auto size = static_cast<juce::uint32> (chunk.size);
    for (int i = 0; i < 4; ++i)
        header[4 + i] = static_cast<unsigned char> (size >> (8 * i));
    if (! writeAll (descriptor, header, sizeof (header)))
        return false;
    std::array<char, 1 << 16> buffer;
    for (juce::int64 done = 0; done < chunk.size;)
    {
        const auto part = static_cast<size_t> (juce::jmin<juce::int64> (chunk.size - done, buffer.size()));
        if (! readAt (file, buffer.data(), part, chunk.body + done) || ! writeAll (descriptor, buffer.data(), part))
            return false;
        done += static_cast<juce::int64> (part);
    }
    const char pad = 0;
    return (chunk.size & 1) == 0 || writeAll (descriptor, &pad, 1);
}

std::vector<std::string> RiffChunks::missingFrom (const RiffChunks& other) const
{
    // Two chunks match only when their ids, sizes and bodies are all equal; the bodies are read 32
    // KiB at a time from each file.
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
    // The search resumes after the last match, so order counts. With [LIST, bext] here and [bext,
    // LIST] in other, LIST matches the second entry, and bext, searched for past it, is reported
    // missing.
    auto next = other.list.begin();
    for (const auto& chunk : list)
    {
        // The output writes its own layout and filler chunks, so these are not expected to
        // survive.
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
