#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

struct FLAC__StreamMetadata;

// The metadata of a FLAC file that libsndfile does not carry, read and written with libFLAC: every
// Vorbis comment as it stands (repeated keys, custom keys, ReplayGain), the cue sheet, pictures and
// application blocks. A FLAC output gets them after libsndfile has written it.
namespace zel::render
{
class FlacBlocks
{
public:
    // The blocks of the FLAC file open on `descriptor` (not taken); nothing when it is not FLAC.
    static std::shared_ptr<const FlacBlocks> read (int descriptor);
    ~FlacBlocks();
    FlacBlocks (const FlacBlocks&) = delete;
    FlacBlocks& operator= (const FlacBlocks&) = delete;

    // Puts the blocks into the finished FLAC file on `descriptor`: its comments become these (its
    // own vendor string stays), and the other blocks are added. Returns an error or "".
    juce::String writeInto (int descriptor) const;
    // Every comment, "KEY=value" each, in order.
    std::vector<std::string> comments() const;
    // The names of the other blocks (the cue sheet, pictures, application blocks), for a warning.
    juce::StringArray blockNames() const;
    // What of these `other` lacks or holds otherwise, in the words of a warning.
    juce::StringArray missingFrom (const FlacBlocks& other) const;

private:
    FlacBlocks() = default;
    std::vector<FLAC__StreamMetadata*> blocks; // owned clones: the comments first, if any
};
} // namespace zel::render
