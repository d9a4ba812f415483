#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

// A WAV or RF64 file's chunks, carried into a WAV output byte for byte: every chunk but the audio's
// own layout goes out with its id, its bytes and its place in the order, whatever its size, and is
// read from the input file while it is written, never held in memory whole.
namespace zel::render
{
// What a RIFF or AIFF chunk holds, in the words of a warning.
juce::String pieceName (const std::string& id);

// The chunks the output makes its own: the audio's layout, and filler.
bool isLayoutChunk (const std::string& id);

class RiffChunks
{
public:
    struct Chunk
    {
        std::string id;
        juce::int64 body = 0, size = 0; // where its bytes begin in the file, and how many there are
    };

    // The top-level chunks of the RIFF or RF64 file open on `descriptor` (which this takes), in
    // order; nothing when it is not one. The walk ends at a data chunk whose size says 0 or
    // "unknown", since what follows it is audio.
    static std::shared_ptr<const RiffChunks> read (int descriptor);
    ~RiffChunks();
    RiffChunks (const RiffChunks&) = delete;
    RiffChunks& operator= (const RiffChunks&) = delete;

    const std::vector<Chunk>& chunks() const { return list; }
    // Chunks that cannot be carried because the file does not hold them whole, each with its reason.
    const juce::StringArray& unreadable() const { return damaged; }

    // Writes one chunk, header and bytes and the pad byte after an odd size, at `descriptor`'s offset.
    bool copy (const Chunk& chunk, int descriptor) const;
    // The ids of the chunks here, layout aside, that `other` does not hold in the same order, byte
    // for byte; empty when it holds them all.
    std::vector<std::string> missingFrom (const RiffChunks& other) const;

private:
    RiffChunks() = default;
    int file = -1;
    std::vector<Chunk> list;
    juce::StringArray damaged;
};
} // namespace zel::render
