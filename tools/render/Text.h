#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>
#include <string_view>

// Text that comes from outside: a file's metadata and libsndfile's log of its header, a path, an
// argument, a message of the C library or of libsndfile. Its bytes may be anything; JUCE's strings
// need well-formed UTF-8, so none of it reaches JUCE before it is checked here.
namespace zel::render
{
// `bytes` as a string, read no further than the view and up to its first NUL (fixed-size fields are
// padded with them). Well-formed UTF-8 is taken as UTF-8; anything else (an overlong form, a
// surrogate, a code point beyond U+10FFFF, a sequence cut short or a stray byte) makes the whole text
// Latin-1, one character a byte, as RIFF and AIFF text customarily is.
juce::String decodeText (std::string_view bytes);

// Text for a Vorbis comment (FLAC, Ogg), which holds UTF-8 only, and which libFLAC refuses with the
// non-characters U+FFFE and U+FFFF in it: well-formed UTF-8 stays as it is, anything else is taken
// as the Latin-1 it is read as, and those two become U+FFFD.
std::string asVorbisComment (std::string_view bytes);

// "a, b or c".
juce::String joinedWithOr (const juce::StringArray& items);

// The bytes for a terminal: characters of well-formed UTF-8 as they are, the bytes of control
// characters (C0, DEL, C1, and those that reorder text) and of anything that is not UTF-8 as \xNN,
// so that the text can be told exactly; cut short after `maxCharacters`.
juce::String printable (std::string_view bytes, size_t maxCharacters = 200);

// The path as the user typed it, for messages, with control characters shown escaped.
juce::String displayName (const std::filesystem::path& path);
} // namespace zel::render
