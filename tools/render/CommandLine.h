#pragma once

#include "OutputFormats.h"
#include "RenderJob.h"

// The command line: the usage text and the options it parses into.
namespace zel::render
{
// Bad usage, said before any file is written; an empty message prints the usage text.
struct UsageError
{
    juce::String message;
};

struct Options
{
    Settings settings;
    std::vector<Path> inputArguments;
    Path output, plot, demoFolder, saveState, stateFile;
    bool outputGiven = false;
    const OutputFormat* format = nullptr;
    bool force = false, recursive = false, bitsGiven = false, carryMetadata = true;
    int jobs = 0;
};

// The help text; the manual page's option list is checked against it.
juce::String usageText();

// Parses the arguments (without the program name); throws UsageError.
Options parse (const std::vector<std::string>& args);

// Text the user typed, quoted and shown safely in a message.
juce::String quoted (const std::string& text);
} // namespace zel::render
