#pragma once

#include "CommandLine.h"

// Planning a run: which inputs, which outputs, and every refusal said before any file is written.
namespace zel::render
{
struct Input
{
    Path path, relativeFolder; // relativeFolder: where it sits below the folder given on the command line
    std::optional<FileIdentity> identity;
    juce::int64 size = 0;
};

struct Plan
{
    std::vector<Input> inputs;
    std::vector<Job> jobs;
    std::vector<FileIdentity> protectedFiles;
    bool toStandardOutput = false;
};

// Outputs already claimed by a run, so that no two of them are one file.
class Claims
{
public:
    // Throws UsageError when `output` is one already claimed; `folderIsMadeLater`: a subfolder that
    // a --recursive run creates.
    void claim (const Path& output, bool folderIsMadeLater);

private:
    std::vector<std::pair<FileIdentity, juce::String>> claimed;
};

// An output must not be an input, must not be written twice, and replaces only a regular file,
// and that only with --force. Throws UsageError.
void checkOutput (const Path& output, const Options& options, const std::vector<FileIdentity>& inputs, Claims& claims,
                  bool folderIsMadeLater = false);

// Every input and output of a render run, all checked; throws UsageError.
Plan planRender (const Options& options);
} // namespace zel::render
