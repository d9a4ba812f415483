#pragma once

#include <string>
#include <string_view>
#include <vector>

// Vorbis comments, as FLAC and Ogg files hold them: "KEY=value" each, keys in any case, a key as
// often as the file gives it. Their bytes are untrusted: text reaches messages through Text.h.
namespace zel::render
{
// The comments of a comment list as it stands in a file (a vendor string, a count, then each
// comment, every length 32-bit little-endian); as many as the bytes hold when they end early.
std::vector<std::string> commentsInList (std::string_view list);

// The key of a comment: what comes before its '='.
std::string_view commentKey (std::string_view comment);

// True when two comments have the same key (keys match in any case).
bool sameCommentKey (std::string_view a, std::string_view b);

// The comments of `comments` that `written` lacks, each as often as it is there: one key given
// twice and written once is lacked once. Keys match in any case, values byte for byte.
std::vector<std::string> commentsLacking (const std::vector<std::string>& comments, std::vector<std::string> written);
} // namespace zel::render
