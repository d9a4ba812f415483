#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Writing files so that nothing is ever lost: every output is written to a temporary file beside
// its target, checked, synced and only then renamed into place, and two paths are "the same
// file" when the kernel says so (device and inode), whatever their text.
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

// The path as the user typed it, for messages.
juce::String displayName (const Path& path);

// The folder a file is written into: its parent, or "." for a bare name.
Path folderOf (const Path& file);

// Blocks SIGINT and SIGTERM in every thread and starts one thread that waits for them; on either it
// removes every temporary file still being written and exits with 130 or 143. Call first in main.
void handleInterruptions();

// A file being written. Created as a temporary file beside the target; destroying it before a
// successful commit removes the temporary file and leaves the target as it was.
class OutputFile
{
public:
    static std::unique_ptr<OutputFile> create (const Path& target, juce::String& error);
    ~OutputFile();

    int descriptor() const { return fd; }

    // A seekable stream over the file that records, rather than hides, every failed write.
    // The caller owns it; it must be destroyed before commit().
    std::unique_ptr<juce::OutputStream> createStream();

    // Marks the file as broken: commit() then refuses with `reason`.
    void fail (const juce::String& reason);

    // Syncs and closes the file, then renames it onto the target. Without `replace`, an existing
    // target is never replaced, even one that appeared while writing; with it, only a regular file
    // is. A target that is one of `protectedFiles` is never replaced. Returns an error or "".
    juce::String commit (bool replace, const std::vector<FileIdentity>& protectedFiles);

private:
    OutputFile (Path targetPath, Path temporaryPath, int descriptor);
    friend class CheckedStream;

    Path target, temporary;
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
