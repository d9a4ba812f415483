/*
 * Keeps one fixed table of output formats and answers lookups against it: by name, ignoring case,
 * or by a file's lowercased extension, with .aif taken as .aiff. Name lists are joined by
 * joinedWithOr. isReadableAudioName checks a wider set of input extensions than the table writes,
 * such as .wave, .rf64 and .oga.
 */
#include "OutputFormats.h"

#include "Text.h"

#include <sndfile.h>

namespace zel::render
{
const std::vector<OutputFormat>& outputFormats()
{
    // Fields in order: name, extension, libsndfile format, allowed bits, default bits and whether
    // it streams. Only wav and ogg may go to a pipe.
    static const std::vector<OutputFormat> formats{
        { "wav", ".wav", SF_FORMAT_WAV, { 16, 24, 32 }, 32, true },
        { "aiff", ".aiff", SF_FORMAT_AIFF, { 16, 24, 32 }, 32, false },
        { "flac", ".flac", SF_FORMAT_FLAC, { 16, 24 }, 24, false }, // libsndfile appends a stray header to a pipe
        { "w64", ".w64", SF_FORMAT_W64, { 16, 24, 32 }, 32, false },
        { "caf", ".caf", SF_FORMAT_CAF, { 16, 24, 32 }, 32, false },
        { "ogg", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}, 32, true },
    };
    return formats;
}

juce::String streamingFormatNames()
{
    juce::StringArray names;
    for (const auto& format : outputFormats())
        if (format.streams)
            names.add (format.name);
    return joinedWithOr (names);
}

juce::String outputFormatNames (bool asExtensions)
{
    juce::StringArray names;
    for (const auto& format : outputFormats())
        names.add (asExtensions ? format.extension : format.name);
    return joinedWithOr (names);
}

const OutputFormat* formatNamed (const juce::String& name)
{
    for (const auto& format : outputFormats())
        if (name.equalsIgnoreCase (format.name))
            return &format;
    return nullptr;
}

const OutputFormat* formatForExtension (const Path& file)
{
    auto extension = decodeText (file.extension().string()).toLowerCase();
    // Both spellings of AIFF map to the one table entry.
    if (extension == ".aif")
        extension = ".aiff";
    for (const auto& format : outputFormats())
        if (extension == format.extension)
            return &format;
    return nullptr;
}

bool isReadableAudioName (const Path& file)
{
    const auto extension = decodeText (file.extension().string()).toLowerCase();
    // Comparison is on the lowercased extension, so .WAV matches too.
    return juce::StringArray{ ".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".w64", ".rf64", ".caf", ".ogg", ".oga" }
        .contains (extension);
}
} // namespace zel::render
