#include "SndfileListWalk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::render
{
namespace
{
    // A file up to `end`, read a window at a time.
    class WindowedFile
    {
    public:
        WindowedFile (int descriptor, juce::int64 fileEnd)
            : file (descriptor),
              end (fileEnd)
        {
        }

        // False when the file holds fewer than `size` bytes there: libsndfile's reads then come up
        // short, and every read after them finds the file's end, so its walk ends.
        bool read (juce::int64 at, void* bytes, size_t size)
        {
            if (at < 0 || at + static_cast<juce::int64> (size) > end)
                return false;
            if (at < windowStart || at + static_cast<juce::int64> (size) > windowStart + windowSize)
            {
                windowStart = at;
                const auto got =
                    ::pread (file, window.data(), static_cast<size_t> (std::min<juce::int64> (end - at, windowBytes)), at);
                windowSize = std::max<juce::int64> (got, 0);
                if (static_cast<juce::int64> (size) > windowSize)
                    return false;
            }
            std::memcpy (bytes, window.data() + (at - windowStart), size);
            return true;
        }

        juce::int64 size() const { return end; }

    private:
        int file;
        juce::int64 end, windowStart = 0, windowSize = 0;
        static constexpr juce::int64 windowBytes = 1 << 16;
        std::array<char, windowBytes> window;
    };

    using Id = std::array<char, 4>;

    bool is (const Id& id, const char* text) { return std::memcmp (id.data(), text, 4) == 0; }

    bool isAnyOf (const Id& id, std::initializer_list<const char*> texts)
    {
        return std::any_of (texts.begin(), texts.end(), [&] (const char* text) { return is (id, text); });
    }

    // libsndfile's header buffer is refused beyond 100 KiB, so it reads no more than that of a file's
    // chunks: a walk that has read this much has gone where libsndfile cannot.
    constexpr juce::int64 maxBytesRead = 1 << 20;

    // One walk of a LIST's entries as libsndfile makes it, `position` the file offset it reads at and
    // `counted` its 32-bit count of what it has read, which jumps can make run ahead of the position.
    class ListWalk
    {
    public:
        ListWalk (WindowedFile& bytes, juce::int64 body, bool sizesBigEndian, juce::int64& searchBudget)
            : file (bytes),
              position (body),
              budget (searchBudget),
              bigEndian (sizesBigEndian)
        {
        }

        // True when the walk of a LIST of `declared` bytes meets an entry whose size wraps the count
        // (where it goes after that depends on libsndfile's header buffer, so any wrap counts), or
        // when the search it is part of has read all it may.
        bool wraps (juce::uint32 declared) { return wrapsCount (declared) || budget < 0; }

    private:
        WindowedFile& file;
        juce::int64 position, bytesRead = 0;
        juce::int64& budget;
        juce::uint32 counted = 0;
        bool bigEndian, stopped = false;

        bool wrapsCount (juce::uint32 declared)
        {
            if (declared <= 8) // libsndfile takes such a LIST as one marker and skips it
                return false;
            // libsndfile reads no further than the file's end.
            const auto length = static_cast<juce::uint32> (std::min<juce::int64> (declared, file.size() - position));
            while (counted < length && ! stopped)
            {
                const auto id = readId();
                if (stopped || isAnyOf (id, { "adtl", "INFO" }))
                    continue;
                if (is (id, "exif"))
                {
                    if (length > counted)
                        walkExif (length - counted);
                    continue;
                }
                if (is (id, "data") || is (id, "\0\0\0\0"))
                    return false;
                auto size = readWord();
                if (stopped)
                    return false;
                // Text and labels: libsndfile reads them whole, when they fit its 2048-byte buffer.
                const bool label = is (id, "labl");
                if (label || isAnyOf (id, { "ISFT", "ICOP", "IARL", "IART", "ICMT", "ICRD", "IENG", "IGNR", "INAM", "IPRD",
                                            "ISBJ", "ISRC", "IAUT", "ITRK" }))
                {
                    if (label)
                    {
                        readWord(); // the cue point's id
                        size -= 4;
                    }
                    size += size & 1;
                    if (stopped || (label && size == 0) || size >= 2048 || counted + size > length)
                        return false;
                    read (size);
                    continue;
                }
                if (isAnyOf (id, { "DISP", "ltxt", "note" }))
                    return false; // libsndfile leaves the LIST at these
                size += size & 1;
                const juce::uint32 reached = counted + size; // as libsndfile adds it, modulo 2^32
                if (reached > length)
                    return false; // "too big": libsndfile leaves the LIST
                if (reached < counted)
                    return true; // the count wrapped: the jump goes back by 2^32 - size
                jump (size);
            }
            return false;
        }

        // Reads `size` bytes into `bytes` (or past them when null) and counts them.
        void read (juce::uint32 size, void* bytes = nullptr)
        {
            std::array<char, 4096> sink;
            stopped = stopped || (bytesRead += size) > maxBytesRead || (budget -= size) < 0 || size > sink.size() ||
                      ! file.read (position, bytes != nullptr ? bytes : sink.data(), size);
            if (! stopped)
            {
                position += size;
                counted += size;
            }
        }

        void jump (juce::uint32 size)
        {
            position += size;
            counted += size;
        }

        Id readId()
        {
            Id id{};
            read (4, id.data());
            return id;
        }

        juce::uint32 readWord()
        {
            unsigned char bytes[4] = {};
            read (4, bytes);
            return bigEndian ? juce::ByteOrder::bigEndianInt (bytes) : juce::ByteOrder::littleEndianInt (bytes);
        }

        // libsndfile's reading of an 'exif' entry: its own entries up to `length` bytes, some of which
        // it counts twice.
        void walkExif (juce::uint32 length)
        {
            const auto before = counted;
            auto countedHere = [&] { return counted - before; };
            while (countedHere() < length && ! stopped)
            {
                const auto id = readId();
                if (stopped)
                    break;
                if (is (id, "ever"))
                {
                    jump (4);
                    readWord();
                }
                else if (is (id, "olym"))
                {
                    auto size = readWord();
                    if (size > length || countedHere() + size > length)
                        continue;
                    size += size & 1;
                    jump (size);
                }
                else if (isAnyOf (id, { "emnt", "emdl", "ecor", "etim", "erel", "eucm" }))
                {
                    auto size = readWord();
                    counted += 4; // libsndfile counts the size twice
                    size += size & 1;
                    if (stopped || size >= 4096)
                        break;
                    std::array<char, 4096> text{};
                    read (size, text.data());
                    if (is (id, "emdl") && size == std::strlen (text.data())) // no room for its terminator
                        jump (2);
                    if (size > length)
                        break;
                }
            }
        }
    };
} // namespace

juce::int64 findListSndfileLoopsOn (int descriptor, juce::int64 from, juce::int64 to, bool bigEndian, juce::int64& budget)
{
    // Any four bytes in a row hold one byte whose offset in the block is 3 more than a multiple of 4,
    // and in "LIST" or "INFO" that byte is one of theirs: only every fourth byte is looked up.
    static const auto ofTheIds = []
    {
        std::array<bool, 256> table{};
        for (const char c : std::string_view ("LISTINFO"))
            table[static_cast<unsigned char> (c)] = true;
        return table;
    }();
    WindowedFile file (descriptor, to);
    std::array<char, 1 << 16> block;
    // Blocks overlap by three bytes, so that ids across two of them are found.
    for (juce::int64 at = from; at + 8 <= to; at += static_cast<juce::int64> (block.size()) - 3)
    {
        const auto got =
            ::pread (descriptor, block.data(), static_cast<size_t> (std::min<juce::int64> (to - at, block.size())), at);
        if (got < 4)
            return -1;
        const auto size = static_cast<size_t> (got);
        for (size_t sampled = 3; sampled < size; sampled += 4)
            if (ofTheIds[static_cast<unsigned char> (block[sampled])])
                for (size_t begins = sampled - 3; begins <= sampled && begins + 4 <= size; ++begins)
                {
                    const char* id = block.data() + begins;
                    if (std::memcmp (id, "LIST", 4) != 0 && std::memcmp (id, "INFO", 4) != 0)
                        continue;
                    const auto list = at + static_cast<juce::int64> (begins);
                    unsigned char declared[4];
                    if (! file.read (list + 4, declared, 4))
                        continue;
                    ListWalk walk (file, list + 8, bigEndian, budget);
                    if (walk.wraps (bigEndian ? juce::ByteOrder::bigEndianInt (declared)
                                              : juce::ByteOrder::littleEndianInt (declared)))
                        return list;
                }
        if (size < block.size())
            break;
    }
    return -1;
}

bool sndfileLoopsOnList (int descriptor, juce::int64 body, juce::int64 declared, juce::int64 end, bool bigEndian,
                         juce::int64& budget)
{
    WindowedFile file (descriptor, end);
    ListWalk walk (file, body, bigEndian, budget);
    return walk.wraps (static_cast<juce::uint32> (std::min<juce::int64> (declared, 0xFFFFFFFF)));
}

bool sndfileLoopsOn (int descriptor, juce::int64 start, bool rifx)
{
    struct stat info
    {
    };
    if (::fstat (descriptor, &info) != 0)
        return false;
    // libsndfile reads a RIFX file's numbers big-endian until a cue or cart chunk switches it to
    // little-endian for the rest of the header: both are tried.
    auto budget = sndfileSearchBudget;
    return findListSndfileLoopsOn (descriptor, start, info.st_size, false, budget) >= 0 ||
           (rifx && findListSndfileLoopsOn (descriptor, start, info.st_size, true, budget) >= 0);
}
} // namespace zel::render
