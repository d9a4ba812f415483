#include "Text.h"

#include <vector>

namespace zel::render
{
namespace
{
    // The code point of the well-formed UTF-8 sequence at `i` and its length, or a length of 0:
    // no overlong forms, no surrogates, nothing beyond U+10FFFF, nothing cut short by the end.
    std::pair<juce::juce_wchar, size_t> utf8SequenceAt (std::string_view bytes, size_t i)
    {
        const auto byte = static_cast<unsigned char> (bytes[i]);
        const size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
        if (length == 0 || length > bytes.size() - i)
            return { 0, 0 };
        auto code = static_cast<juce::juce_wchar> (length == 1 ? byte : byte & (0x7f >> length));
        for (size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char> (bytes[i + k]);
            if ((next & 0xc0) != 0x80)
                return { 0, 0 };
            code = (code << 6) | (next & 0x3f);
        }
        static constexpr juce::juce_wchar smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return { 0, 0 };
        return { code, length };
    }

    // Control characters (C0, DEL, C1) and the invisible ones that reorder or break a line.
    bool isControl (juce::juce_wchar code)
    {
        return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x200e || code == 0x200f ||
               (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
    }
} // namespace

juce::String decodeText (std::string_view bytes)
{
    bytes = bytes.substr (0, bytes.find ('\0'));
    // Code points go to JUCE as UTF-32, every one of them checked: JUCE never sees the bytes.
    std::vector<juce::juce_wchar> characters;
    characters.reserve (bytes.size() + 1);
    for (size_t i = 0; i < bytes.size();)
    {
        const auto [code, length] = utf8SequenceAt (bytes, i);
        if (length == 0)
        {
            characters.clear();
            for (const auto byte : bytes)
                characters.push_back (static_cast<unsigned char> (byte));
            break;
        }
        characters.push_back (code);
        i += length;
    }
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}

juce::String joinedWithOr (const juce::StringArray& items)
{
    if (items.size() < 2)
        return items.joinIntoString ("");
    return items.joinIntoString (", ", 0, items.size() - 1) + " or " + items[items.size() - 1];
}

std::string asVorbisComment (std::string_view bytes)
{
    return decodeText (bytes).replaceCharacter (0xfffe, 0xfffd).replaceCharacter (0xffff, 0xfffd).toStdString();
}

juce::String printable (std::string_view bytes, size_t maxCharacters)
{
    juce::String shown;
    size_t characters = 0;
    for (size_t i = 0; i < bytes.size() && characters < maxCharacters; ++characters)
    {
        const auto [code, length] = utf8SequenceAt (bytes, i);
        if (length == 0 || isControl (code))
        {
            // Every byte of it, so that the text can be told exactly.
            for (const auto end = i + juce::jmax<size_t> (length, 1); i < end; ++i)
                shown << "\\x" << juce::String::toHexString (static_cast<unsigned char> (bytes[i])).paddedLeft ('0', 2);
        }
        else
        {
            shown += juce::String::charToString (code);
            i += length;
        }
        if (characters + 1 == maxCharacters && i < bytes.size())
            shown << "...";
    }
    return shown;
}

juce::String displayName (const std::filesystem::path& path) { return printable (path.string(), 4096); }
} // namespace zel::render
