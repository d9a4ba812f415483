/*
 * Thin wrappers over stat, lstat and fstat, plus two small path rules used when choosing where
 * output goes.
 */
#include "FileEntries.h"

#include <sys/stat.h>

namespace zel::render
{
std::optional<FileIdentity> identityOf (const Path& path)
{
    struct stat info
    {
    };
    // stat follows links, so the identity is the target's. Any failure, whether a missing file or
    // denied access, gives nothing.
    if (::stat (path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{ info.st_dev, info.st_ino };
}

EntryKind entryKindOf (const Path& path)
{
    struct stat info
    {
    };
    // lstat does not follow a link, so a link reports symbolicLink rather than what it points at.
    if (::lstat (path.c_str(), &info) != 0)
        return EntryKind::missing;
    if (S_ISREG (info.st_mode))
        return EntryKind::regularFile;
    if (S_ISDIR (info.st_mode))
        return EntryKind::folder;
    if (S_ISLNK (info.st_mode))
        return EntryKind::symbolicLink;
    return EntryKind::special;
}

bool isRegularFile (int descriptor)
{
    struct stat info
    {
    };
    return ::fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode);
}

// "out.wav" gives ".", "a/out.wav" gives "a", and "/out.wav" gives "/".
Path folderOf (const Path& file) { return file.has_parent_path() ? file.parent_path() : Path ("."); }

bool isStandardStream (const Path& path) { return path == "-"; }
} // namespace zel::render
