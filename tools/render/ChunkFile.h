#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A WAV, RF64, W64 or AIFF file's chunks, carried into an output of the same family byte for byte
// (W64 into WAV): every chunk but the audio's own layout goes out with its id, its bytes and its
// place in the order, whatever its size, and is read from the input file while it is written, never
// held in memory whole.
namespace zel::render
{
// What a RIFF or AIFF chunk holds, in the words of a warning.
juce::String pieceName (const std::string& id);

// The chunks the output makes its own: the audio's layout, and filler.
bool isLayoutChunk (const std::string& id);

// False for a W64 chunk whose GUID has no FourCC form (its id is then the GUID as text): RIFF and AIFF
// have no place for it.
inline bool hasFourCC (const std::string& id) { return id.size() == 4; }

// The samples a WAV format chunk describes: plain, floating point or extensible PCM.
struct SampleLayout
{
    int channels = 0, sampleRate = 0;
    int encoding = 0; // libsndfile's SF_FORMAT_PCM_U8 ... SF_FORMAT_DOUBLE
    int bytesPerFrame = 0;
};
// Nothing when the chunk is not one of those, or does not add up.
std::optional<SampleLayout> sampleLayoutOf (std::string_view formatChunk);

class ChunkFile
{
public:
    struct Chunk
    {
        std::string id;
        juce::int64 body = 0, size = 0; // where its bytes begin in the file, and how many there are
    };

    // What a data chunk that says it holds 0 bytes means: in an input, what streaming writers mean,
    // "length unknown", the audio running on after it; in an output of this tool, no audio.
    enum class EmptyData
    {
        audioFollows,
        empty
    };
    // The top-level chunks of the RIFF, RF64, W64 or AIFF file open on `descriptor` (which this
    // takes), in order, a W64 chunk by the RIFF id of its GUID (its pad to 8 bytes not counted);
    // nothing when it is not one. The walk ends at a data chunk whose size says "unknown", or 0 when
    // that means audio follows, since what follows it is audio.
    static std::shared_ptr<const ChunkFile> read (int descriptor, EmptyData emptyData = EmptyData::audioFollows);
    // The chunks of a WAV stream (a pipe) up to its audio, read in the order they come and kept in
    // a file in memory of their own, which ends with an empty data chunk. The stream is left at its
    // first sample. Nothing, and `error`, when it is not WAV of a kind this tool reads or when more
    // than `streamHeaderLimit` bytes come before the audio.
    static std::shared_ptr<const ChunkFile> readStream (int descriptor, juce::String& error);
    static constexpr juce::int64 streamHeaderLimit = 64 << 20;

    // A new descriptor of a plain WAV file holding these chunks and no audio, which libsndfile can
    // read the metadata of; -1 on failure.
    int withoutAudio() const;
    // Up to `limit` bytes of a chunk.
    std::string bytesOf (const Chunk& chunk, size_t limit) const;
    const Chunk* find (const std::string& id) const;
    // The audio bytes a stream's data chunk gives, or -1 when it says 0 or "unknown" (the audio
    // then goes on to the stream's end).
    juce::int64 streamAudioBytes() const { return declaredAudio; }
    ~ChunkFile();
    ChunkFile (const ChunkFile&) = delete;
    ChunkFile& operator= (const ChunkFile&) = delete;

    const std::vector<Chunk>& chunks() const { return list; }
    // AIFF: sizes are big-endian, and the audio is in 'SSND'.
    bool isAiff() const { return bigEndian; }
    const char* audioId() const { return bigEndian ? "SSND" : "data"; }
    // Chunks that cannot be carried because the file does not hold them whole, or because libsndfile
    // would not finish reading them, each with its reason.
    const juce::StringArray& unreadable() const { return damaged; }

    // True for a chunk an output of the file's family takes as it stands: all but the layout, each
    // with an id and a size a RIFF or AIFF header can give (a W64 chunk may have neither).
    static bool isCarried (const Chunk& chunk)
    {
        return ! isLayoutChunk (chunk.id) && hasFourCC (chunk.id) && chunk.size <= 0xFFFFFFFF;
    }
    // Writes one chunk, header and bytes and the pad byte after an odd size, at `descriptor`'s offset.
    bool copy (const Chunk& chunk, int descriptor) const;
    // The ids of the chunks here, layout aside, that `other` does not hold in the same order, byte
    // for byte; empty when it holds them all.
    std::vector<std::string> missingFrom (const ChunkFile& other) const;

private:
    ChunkFile() = default;
    int file = -1;
    juce::int64 declaredAudio = -1;
    bool bigEndian = false, wave64 = false;
    std::vector<Chunk> list;
    juce::StringArray damaged;
};
} // namespace zel::render
