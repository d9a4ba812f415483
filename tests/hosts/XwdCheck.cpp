// Checks a window screenshot in X's XWD format (as written by xwd): its size, and that the
// plug-in window's colours are in it.
//   xwdcheck SHOT.xwd MIN_WIDTH MIN_HEIGHT
// Exits 0 when the image is at least MIN_WIDTH x MIN_HEIGHT, at least a quarter of it in the editor's background
// colour, and shows the accent colour of the knobs' value arcs.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::uint32_t bigEndian (const std::vector<unsigned char>& bytes, size_t offset)
{
    return (std::uint32_t (bytes[offset]) << 24) | (std::uint32_t (bytes[offset + 1]) << 16) |
           (std::uint32_t (bytes[offset + 2]) << 8) | std::uint32_t (bytes[offset + 3]);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: xwdcheck SHOT.xwd MIN_WIDTH MIN_HEIGHT\n";
        return 2;
    }
    std::ifstream file (argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 100)
    {
        std::cerr << "not an XWD file: " << argv[1] << "\n";
        return 1;
    }

    const auto headerSize = bigEndian (bytes, 0), width = bigEndian (bytes, 16), height = bigEndian (bytes, 20);
    const auto byteOrder = bigEndian (bytes, 28), bitsPerPixel = bigEndian (bytes, 44), bytesPerLine = bigEndian (bytes, 48);
    const auto colourCount = bigEndian (bytes, 76);
    const size_t pixels = headerSize + size_t (colourCount) * 12;
    if (bitsPerPixel != 32 || pixels + size_t (bytesPerLine) * height > bytes.size())
    {
        std::cerr << "unsupported XWD layout (" << bitsPerPixel << " bits per pixel)\n";
        return 1;
    }

    auto pixelAt = [&] (std::uint32_t x, std::uint32_t y)
    {
        const size_t at = pixels + size_t (y) * bytesPerLine + size_t (x) * 4;
        const std::uint32_t value =
            byteOrder == 0
                ? (std::uint32_t (bytes[at]) | (std::uint32_t (bytes[at + 1]) << 8) | (std::uint32_t (bytes[at + 2]) << 16))
                : (bigEndian (bytes, at) & 0xffffffu);
        return value & 0xffffffu;
    };

    long background = 0, accent = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
        {
            const auto rgb = pixelAt (x, y);
            background += rgb == 0x0c0c0e ? 1 : 0;
            accent += rgb == 0xe8b24c ? 1 : 0;
        }

    const double backgroundShare = double (background) / double (width * height);
    std::printf ("window %ux%u, background %.0f%%, accent pixels %ld\n", width, height, backgroundShare * 100.0, accent);
    const bool ok = width >= std::stoul (argv[2]) && height >= std::stoul (argv[3]) && backgroundShare > 0.25 && accent > 100;
    return ok ? 0 : 1;
}
