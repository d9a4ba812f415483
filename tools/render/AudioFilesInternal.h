#pragma once

#include "SndfileMetadata.h"

#include <cstddef>
#include <juce_core/juce_core.h>
#include <sndfile.h>
#include <string>
#include <vector>

// What the files that read, write and check audio through libsndfile share; not for use outside them.
namespace zel::render
{
inline bool isRiff (int container)
{
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
}

// True when two containers are of one family, whose chunks the one holds as the other has them.
inline bool sameFamily (int a, int b) { return a == b || (isRiff (a) && isRiff (b)); }

inline std::vector<char> bytesOf (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    return { bytes, bytes + size };
}

// Chunks that describe one file's layout, which each writer makes its own: those of RIFF and
// AIFF, the forms themselves (libsndfile's chunk list names them), and CAF's.
bool isStructural (const std::string& id);

// The name of a libsndfile text (SF_STR_*), for messages; without its spaces, the key of the Vorbis
// comment libsndfile reads it from and writes it as.
const char* stringName (int type);

// libsndfile's writer of a container and what it holds besides the audio, for the reasons a warning
// gives: "libsndfile's FLAC writer writes only title, artist, album and the like".
struct SndfileWriter
{
    const char* name;
    const char* holds;
    const char* textName; // what it holds one of each kind of: "comment" or "text"
    juce::String writesOnly() const { return juce::String (name) + " writes only " + holds; }
};
const SndfileWriter& writerOf (int container);

// `fromPipe`: chunks libsndfile does not parse would have to be read back, which a pipe cannot do.
// `onlyIds`, when given, are the chunks that may be carried: libsndfile takes what follows a data
// chunk for more chunks even when that is audio.
Metadata readMetadata (SNDFILE* file, int format, bool fromPipe, const std::vector<std::string>* onlyIds = nullptr);

// Writes what `metadata` holds into a file that has not had audio yet; names what it cannot hold.
void writeMetadata (SNDFILE* file, int container, const Metadata& metadata, juce::StringArray& notCarried);
} // namespace zel::render
