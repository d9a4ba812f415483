#pragma once

#include <filesystem>
#include <optional>
#include <sys/types.h>

// Paths and what they lead to: two paths are "the same file" when the kernel says so (device and
// inode), whatever their text.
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

// The path that stands for standard input or output.
bool isStandardStream (const Path& path);

// True when the descriptor is a regular file (not a pipe, socket or terminal).
bool isRegularFile (int descriptor);

// The folder a file is written into: its parent, or "." for a bare name.
Path folderOf (const Path& file);
} // namespace zel::render
