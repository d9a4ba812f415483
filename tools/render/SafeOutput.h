#pragma once

#include "Text.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Writing files so that nothing is ever lost: every output is written to a temporary file beside
// its target (unnamed where the file system allows, so that not even SIGKILL or a power cut leaves
// it behind), checked, synced and only then given its name, and two paths are "the same file"
// when the kernel says so (device and inode), whatever their text.
namespace zel::render
{
using Path = std::filesystem::path;

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator== (const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator!= (const FileIdentity& other) const { return ! operator== (other); }
};

// What `path` leads to after every link is followed; nothing when it does not exist.
std::optional<FileIdentity> identityOf (const Path& path);

// What is at `path` itself (a link is not followed).
enum class EntryKind
{
    missing,
    regularFile,
    folder,
    symbolicLink,
    special // device, FIFO or socket
};
EntryKind entryKindOf (const Path& path);

// The path as the user typed it, for messages, with control characters shown escaped.
juce::String displayName (const Path& path);

// True when the descriptor is a regular file (not a pipe, socket or terminal).
bool isRegularFile (int descriptor);

// The folder a file is written into: its parent, or "." for a bare name.
Path folderOf (const Path& file);

// Blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE in every thread and starts one thread that waits for
// them; on any it removes every temporary file still being written and exits with 128 + the
// signal's number (130, 143, 129, 141). Call first in main.
void handleInterruptions();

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
} // namespace zel::render
