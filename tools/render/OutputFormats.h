#pragma once

#include "FileEntries.h"

#include <juce_core/juce_core.h>

#include <vector>

// The formats the renderer writes, chosen by name or by file extension, and the names of the files it reads.
namespace zel::render
{
// An output format chosen by file extension or by name.
struct OutputFormat
{
    const char* name;           // "wav", "flac", ...
    const char* extension;      // with the dot
    int sndfileFormat;          // the libsndfile container (WAV: RF64 beyond 4 GiB)
    std::vector<int> bitDepths; // allowed --bits; 32 means floating point; empty: no choice (lossy)
    int defaultBits;
    bool streams; // can be written to a pipe
};

const std::vector<OutputFormat>& outputFormats();
const OutputFormat* formatNamed (const juce::String& name);
const OutputFormat* formatForExtension (const Path& file);
bool isReadableAudioName (const Path& file);
// "wav or ogg": the formats a pipe can take.
juce::String streamingFormatNames();
// "wav, aiff, ... or ogg", or their extensions.
juce::String outputFormatNames (bool asExtensions);
} // namespace zel::render
