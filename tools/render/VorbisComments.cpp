/*
 * Parses a Vorbis comment list, then compares comments by key and value. commentsInList skips the
 * vendor string, reads the count, then takes each length-prefixed comment until the count or the
 * bytes run out, so a truncated list yields the comments that fit. commentKey and sameCommentKey
 * match keys with ASCII letters folded to upper case. commentsLacking uses both to take a multiset
 * difference, so each written comment answers for at most one input comment.
 */
#include "VorbisComments.h"

#include <algorithm>
#include <cstdint>

namespace zel::render
{
std::vector<std::string> commentsInList (std::string_view list)
{
    size_t at = 0;
    auto length = [&] (uint32_t& value)
    {
        // Checks keep `at` no larger than the size, so this subtraction cannot wrap.
        if (list.size() - at < 4)
            return false;
        value = 0;
        // Little-endian, highest byte first into the shift: bytes 05 01 00 00 give 0x0105 = 261.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char> (list[at + static_cast<size_t> (i)]);
        at += 4;
        return true;
    };
    std::vector<std::string> comments; // grows with the bytes there are, never with the count the list gives
    uint32_t vendor = 0, count = 0, size = 0;
    if (! length (vendor) || vendor > list.size() - at)
        return comments;
    at += vendor;
    if (! length (count))
        return comments;
    // Comparing `size` with the bytes left, not `at + size` with the size, keeps the sum from
    // overflowing; the first comment that runs past the end stops the loop.
    for (uint32_t i = 0; i < count && length (size) && size <= list.size() - at; ++i, at += size)
        comments.emplace_back (list.substr (at, size));
    return comments;
}

// With no '=', find gives npos and the whole comment is its key.
std::string_view commentKey (std::string_view comment) { return comment.substr (0, comment.find ('=')); }

bool sameCommentKey (std::string_view a, std::string_view b)
{
    auto upper = [] (char c) { return c >= 'a' && c <= 'z' ? static_cast<char> (c - 'a' + 'A') : c; };
    const auto keyA = commentKey (a), keyB = commentKey (b);
    return keyA.size() == keyB.size() &&
           std::equal (keyA.begin(), keyA.end(), keyB.begin(), [&] (char x, char y) { return upper (x) == upper (y); });
}

std::vector<std::string> commentsLacking (const std::vector<std::string>& comments, std::vector<std::string> written)
{
    auto sameComment = [] (std::string_view a, std::string_view b)
    { return sameCommentKey (a, b) && a.substr (commentKey (a).size()) == b.substr (commentKey (b).size()); };
    std::vector<std::string> lacking;
    // `written` is a copy, so erasing each match lets one written comment stand for one input
    // comment only: comments {A=1, A=1} against written {a=1} lack one A=1.
    for (const auto& comment : comments)
        if (const auto found =
                std::find_if (written.begin(), written.end(), [&] (const auto& w) { return sameComment (comment, w); });
            found != written.end())
            written.erase (found);
        else
            lacking.push_back (comment);
    return lacking;
}
} // namespace zel::render
