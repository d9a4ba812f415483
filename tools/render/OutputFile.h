#pragma once

#include "FileEntries.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// Writing files so that nothing is ever lost: every output is written to a temporary file beside
// its target (unnamed where the file system allows, so that not even SIGKILL or a power cut leaves
// it behind), checked, synced and only then given its name.
namespace zel::render
{
// A file being written. Created as a temporary file beside the target; destroying it before a
// successful commit removes the temporary file and leaves the target as it was.
class OutputFile
{
public:
    static std::unique_ptr<OutputFile> create (const Path& target, juce::String& error);
    ~OutputFile();

    int descriptor() const { return fd; }

    // Marks the file as broken: commit() then refuses with `reason`.
    void fail (const juce::String& reason);

    // Syncs and closes the file, then renames it onto the target. Without `replace`, an existing
    // target is never replaced, even one that appeared while writing; with it, only a regular file
    // is. A target that is one of `protectedFiles` is never replaced. Returns an error or "".
    juce::String commit (bool replace, const std::vector<FileIdentity>& protectedFiles);

private:
    OutputFile (Path targetPath, Path temporaryPath, int descriptor);
    int giveName (bool replace);

    Path target, temporary; // temporary empty: the file has no name until commit()
    int fd = -1;
    juce::String failure;
    bool committed = false;
};

// Checked POSIX write of a whole buffer at the current offset; false with errno set on failure.
bool writeAll (int descriptor, const void* data, size_t size);

// Syncs a folder's entry list, so that a rename into it survives a crash.
bool syncFolder (const Path& folder);

// Writes `data` to `target` through an OutputFile; returns an error or "".
juce::String writeWholeFile (const Path& target, const void* data, size_t size, bool replace,
                             const std::vector<FileIdentity>& protectedFiles);

// Removes every temporary file still being written and lets no file be given its name from now on:
// for a process about to exit on a signal (handleInterruptions).
void removeUnfinishedFilesBeforeExit();
} // namespace zel::render
