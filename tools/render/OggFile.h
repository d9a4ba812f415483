#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// An Ogg file read page by page through libogg, which finds each page and checks its checksum.
namespace zel::render
{
// The largest comment header read; pictures aside, comments take a few KiB.
constexpr long maxOggCommentHeaderBytes = 16 << 20;

struct OggStream
{
    // Why it does not end as a whole stream does, or "": its last page is missing (no end-of-stream
    // flag) or cut, or a page after the first fails its checksum.
    juce::String damage;
    std::vector<std::string> comments; // its first logical stream's (Vorbis, Opus or FLAC), "KEY=value" each
    bool commentsTooLarge = false;     // their header is larger than any file needs, and was not read
};

// Reads the Ogg file on `descriptor` (not taken) to its end.
OggStream readOggStream (int descriptor);
} // namespace zel::render
