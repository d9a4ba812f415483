#pragma once

#include "ChunkFile.h"
#include "FlacBlocks.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::render
{
// What a file holds besides its audio, as libsndfile reads and writes it. Every size is bounded
// before anything is allocated for it.
struct Metadata
{
    std::vector<std::pair<int, std::string>> strings;              // SF_STR_* and its text
    std::vector<char> broadcastInfo;                               // an SF_BROADCAST_INFO of any coding-history length
    std::vector<char> cues;                                        // an SF_CUES of any count
    std::vector<char> instrument;                                  // an SF_INSTRUMENT
    std::vector<char> cartInfo;                                    // an SF_CART_INFO
    std::vector<std::pair<std::string, std::vector<char>>> chunks; // chunks libsndfile does not parse, by id
    int container = 0;                                             // SF_FORMAT_TYPEMASK of the file they came from
    juce::StringArray tooLarge;                                    // what was left out because it is larger than any file needs
    juce::StringArray unread;                                      // what is there but could not be read, each with the reason
    std::vector<std::string> chunkIds;                             // the top-level chunks of a RIFF or AIFF file, in order
    std::vector<std::string> oggComments;                          // an Ogg file's comments, "KEY=value" each, as its bytes
    std::shared_ptr<const FlacBlocks> flacBlocks; // a FLAC file's comments, cue sheet, pictures and application blocks
    std::shared_ptr<const ChunkFile> chunkFile; // a WAV, RF64 or AIFF file's chunks, which an output of its family carries whole

    bool empty() const;
};
} // namespace zel::render
