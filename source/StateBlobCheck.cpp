#include "StateBlobCheck.h"

#include <cstdint>
#include <vector>

namespace zel::state
{
namespace
{
    // Byte reader with the framework stream's rules: reads past the end yield zeros and consume nothing.
    class ByteReader
    {
    public:
        ByteReader (const unsigned char* bytes, std::size_t numBytes) noexcept
            : data (bytes),
              size (numBytes)
        {
        }

        std::size_t remaining() const noexcept { return size - position; }

        unsigned char readByte() noexcept { return position < size ? data[position++] : 0; }

        void skip (std::int64_t count) noexcept
        {
            if (count > 0)
                position += static_cast<std::size_t> (count) < remaining() ? static_cast<std::size_t> (count) : remaining();
        }

        // Length byte (low 7 bits: 0 ... 4 magnitude bytes, bit 7: negative), then the magnitude,
        // least significant byte first. A bad length or a short magnitude reads as 0.
        std::int64_t readCompressedInt() noexcept
        {
            const unsigned char sizeByte = readByte();
            if (sizeByte == 0)
                return 0;

            const int numBytes = sizeByte & 0x7f;
            if (numBytes > 4)
                return 0;

            if (remaining() < static_cast<std::size_t> (numBytes))
            {
                position = size;
                return 0;
            }

            std::uint32_t magnitude = 0;
            for (int i = 0; i < numBytes; ++i)
                magnitude |= static_cast<std::uint32_t> (readByte()) << (8 * i);

            const auto value = static_cast<std::int64_t> (static_cast<std::int32_t> (magnitude));
            return (sizeByte & 0x80) != 0 ? -value : value;
        }

        // Reads a zero-terminated string (or up to the end) and says whether it was non-empty.
        bool readNonEmptyString() noexcept
        {
            const bool nonEmpty = position < size && data[position] != 0;
            while (readByte() != 0)
            {
            }
            return nonEmpty;
        }

    private:
        const unsigned char* data;
        std::size_t size;
        std::size_t position = 0;
    };

    enum VariantMarker : unsigned char
    {
        intMarker = 1,
        boolTrueMarker = 2,
        boolFalseMarker = 3,
        doubleMarker = 4,
        stringMarker = 5,
        int64Marker = 6,
        arrayMarker = 7,
        binaryMarker = 8
    };

    struct Frame
    {
        enum class Kind
        {
            nodeProperties,
            nodeChildren,
            arrayElements
        };

        Kind kind;
        std::int64_t itemsLeft;
    };

    class Scanner
    {
    public:
        Scanner (const unsigned char* bytes, std::size_t size)
            : reader (bytes, size)
        {
            stack.reserve (maxNesting);
        }

        bool run() noexcept
        {
            // The root: an empty type means the reader finds no tree at all, which is harmless.
            if (! reader.readNonEmptyString())
                return true;
            if (! openNode())
                return false;

            while (! stack.empty())
                if (! step())
                    return false;

            return true;
        }

    private:
        bool countFits (std::int64_t count) const noexcept { return count <= static_cast<std::int64_t> (reader.remaining()); }

        bool push (Frame::Kind kind, std::int64_t items) noexcept
        {
            if (static_cast<int> (stack.size()) >= maxNesting)
                return false;
            stack.push_back ({ kind, items });
            return true;
        }

        // Called after a node's non-empty type has been read.
        bool openNode() noexcept
        {
            const auto numProperties = reader.readCompressedInt();
            if (numProperties < 0)
                return static_cast<int> (stack.size()) < maxNesting; // the reader returns the node at once
            if (! countFits (numProperties))
                return false;
            return push (Frame::Kind::nodeProperties, numProperties);
        }

        bool readVariant() noexcept
        {
            const auto numBytes = reader.readCompressedInt();
            if (numBytes <= 0)
                return true;

            switch (reader.readByte())
            {
                case boolTrueMarker:
                case boolFalseMarker: return true;
                case intMarker: reader.skip (4); return true;
                case int64Marker:
                case doubleMarker: reader.skip (8); return true;
                case binaryMarker:
                    if (! countFits (numBytes - 1)) // the reader allocates the whole length up front
                        return false;
                    reader.skip (numBytes - 1);
                    return true;
                case arrayMarker:
                {
                    const auto numElements = reader.readCompressedInt();
                    if (! countFits (numElements))
                        return false;
                    return push (Frame::Kind::arrayElements, numElements < 0 ? 0 : numElements);
                }
                case stringMarker:
                default: reader.skip (numBytes - 1); return true;
            }
        }

        bool step() noexcept
        {
            auto& frame = stack.back();

            switch (frame.kind)
            {
                case Frame::Kind::nodeProperties:
                    if (frame.itemsLeft > 0 && reader.remaining() > 0)
                    {
                        --frame.itemsLeft;
                        return reader.readNonEmptyString() ? readVariant() : true;
                    }
                    {
                        // Past the end every further property reads as empty and is skipped.
                        const auto numChildren = reader.readCompressedInt();
                        if (! countFits (numChildren))
                            return false;
                        frame = { Frame::Kind::nodeChildren, numChildren < 0 ? 0 : numChildren };
                    }
                    return true;

                case Frame::Kind::nodeChildren:
                    if (frame.itemsLeft > 0)
                    {
                        --frame.itemsLeft;
                        if (reader.readNonEmptyString())
                            return openNode();
                    }
                    stack.pop_back(); // list done, or a child without a type ends the parent's list
                    return true;

                case Frame::Kind::arrayElements:
                    if (frame.itemsLeft > 0 && reader.remaining() > 0)
                    {
                        --frame.itemsLeft;
                        return readVariant();
                    }
                    stack.pop_back();
                    return true;
            }
            return false;
        }

        ByteReader reader;
        std::vector<Frame> stack;
    };
} // namespace

bool isSafeToRead (const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= 0 || static_cast<std::size_t> (sizeInBytes) > maxBlockSize)
        return false;

    try
    {
        return Scanner (static_cast<const unsigned char*> (data), static_cast<std::size_t> (sizeInBytes)).run();
    }
    catch (...) // the stack reservation is the only allocation; without memory, refuse the block
    {
        return false;
    }
}
} // namespace zel::state
