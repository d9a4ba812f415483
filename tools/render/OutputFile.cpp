#include "OutputFile.h"

#include "Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace zel::render
{
namespace
{
    // Temporary files being written, so that an interruption can remove them. The lock also keeps a
    // rename from running while the interrupt thread cleans up: the thread exits holding it.
    std::mutex temporariesLock;
    std::vector<Path>& temporaries()
    {
        static std::vector<Path> paths;
        return paths;
    }

    void forget (const Path& temporary)
    {
        auto& paths = temporaries();
        paths.erase (std::remove (paths.begin(), paths.end(), temporary), paths.end());
    }

    juce::String describeErrno (int error) { return decodeText (std::strerror (error)); }

    Path temporaryName (const Path& target, juce::Random& random)
    {
        return "." + target.filename().string() + ".partial-" +
               juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8).toStdString();
    }

    int renameWithoutReplacing (const Path& from, const Path& to)
    {
        if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return -1;
        // File systems without the flag: a hard link is just as atomic and fails if the name exists.
        if (::link (from.c_str(), to.c_str()) != 0)
            return -1;
        ::unlink (from.c_str());
        return 0;
    }
} // namespace

bool writeAll (int descriptor, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = ::write (descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}

bool syncFolder (const Path& folder)
{
    const int descriptor = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync (descriptor) == 0;
    return ::close (descriptor) == 0 && synced;
}

void removeUnfinishedFilesBeforeExit()
{
    temporariesLock.lock(); // held until exit: no file is renamed into place after this
    for (const auto& temporary : temporaries())
        ::unlink (temporary.c_str());
}

OutputFile::OutputFile (Path targetPath, Path temporaryPath, int descriptor)
    : target (std::move (targetPath)),
      temporary (std::move (temporaryPath)),
      fd (descriptor)
{
}

std::unique_ptr<OutputFile> OutputFile::create (const Path& target, juce::String& error)
{
    const auto folder = folderOf (target);
    // An unnamed file vanishes with the process whatever ends it; it is linked in through /proc.
    if (::access ("/proc/self/fd", X_OK) == 0)
    {
        const int descriptor = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (descriptor >= 0)
            return std::unique_ptr<OutputFile> (new OutputFile (target, {}, descriptor));
        if (errno == EMFILE || errno == ENFILE || errno == ENOSPC || errno == EACCES || errno == EROFS)
        {
            error = "cannot create a file in " + displayName (folder) + ": " + describeErrno (errno);
            return nullptr;
        }
    }
    auto& random = juce::Random::getSystemRandom();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto temporary = folder / temporaryName (target, random);
        const std::lock_guard<std::mutex> lock (temporariesLock);
        const int descriptor = ::open (temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0)
        {
            temporaries().push_back (temporary);
            return std::unique_ptr<OutputFile> (new OutputFile (target, temporary, descriptor));
        }
        if (errno != EEXIST)
        {
            error = "cannot create a file in " + displayName (folder) + ": " + describeErrno (errno);
            return nullptr;
        }
    }
    error = "cannot find a free temporary name in " + displayName (folder);
    return nullptr;
}

OutputFile::~OutputFile()
{
    if (fd >= 0)
        ::close (fd);
    if (! committed && ! temporary.empty())
    {
        const std::lock_guard<std::mutex> lock (temporariesLock);
        ::unlink (temporary.c_str());
        forget (temporary);
    }
}

void OutputFile::fail (const juce::String& reason)
{
    if (failure.isEmpty())
        failure = reason;
}

// Gives the finished file the target's name; called with the temporaries lock held. Returns 0 or
// -1 with errno set (EEXIST: the target exists and is not to be replaced).
int OutputFile::giveName (bool replace)
{
    if (temporary.empty())
    {
        const auto self = "/proc/self/fd/" + std::to_string (fd);
        if (! replace)
            return ::linkat (AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
        // Replacing needs a name to rename from; it exists only for this moment, under the lock.
        auto& random = juce::Random::getSystemRandom();
        for (int attempt = 0; attempt < 100 && temporary.empty(); ++attempt)
        {
            const auto name = folderOf (target) / temporaryName (target, random);
            if (::linkat (AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temporary = name;
            else if (errno != EEXIST)
                return -1;
        }
        if (temporary.empty())
            return -1;
        temporaries().push_back (temporary);
    }
    return replace ? ::rename (temporary.c_str(), target.c_str()) : renameWithoutReplacing (temporary, target);
}

juce::String OutputFile::commit (bool replace, const std::vector<FileIdentity>& protectedFiles)
{
    // The folder is opened first, so that running out of descriptors cannot strike once the file
    // has its name.
    const auto folder = folderOf (target);
    const int folderDescriptor = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor < 0)
        fail ("cannot open the folder " + displayName (folder) + ": " + describeErrno (errno));
    const auto closeFolder = [folderDescriptor]
    {
        if (folderDescriptor >= 0)
            ::close (folderDescriptor);
    };
    if (failure.isEmpty() && ::fsync (fd) != 0)
        fail ("syncing the output to disk failed: " + describeErrno (errno));
    if (failure.isEmpty() && ! temporary.empty() && ::fsync (folderDescriptor) != 0)
        fail ("syncing the folder " + displayName (folder) + " failed: " + describeErrno (errno));
    if (failure.isNotEmpty())
    {
        closeFolder();
        return failure;
    }

    {
        const std::lock_guard<std::mutex> lock (temporariesLock);
        juce::String refusal;
        if (const auto existing = identityOf (target);
            existing && std::find (protectedFiles.begin(), protectedFiles.end(), *existing) != protectedFiles.end())
            refusal = displayName (target) + " is one of the inputs; not replaced";
        else if (const auto kind = entryKindOf (target); replace && kind != EntryKind::missing && kind != EntryKind::regularFile)
            refusal = displayName (target) + " is not a regular file; not replaced";
        else if (giveName (replace) != 0)
            refusal = errno == EEXIST
                          ? displayName (target) + " appeared while rendering; not replaced (use --force to replace it)"
                          : "cannot give the finished file the name " + displayName (target) + ": " + describeErrno (errno);
        if (refusal.isNotEmpty())
        {
            closeFolder();
            return refusal;
        }
        committed = true;
        forget (temporary);
    }
    const bool synced = ::fsync (folderDescriptor) == 0;
    const int syncError = errno;
    closeFolder();
    ::close (fd); // its data was synced before it got its name: a late close error cannot lose any
    fd = -1;
    // The file is in place by now, whatever happens to the folder's sync.
    return synced ? juce::String()
                  : displayName (target) + " was written, but syncing its folder failed: " + describeErrno (syncError);
}

juce::String writeWholeFile (const Path& target, const void* data, size_t size, bool replace,
                             const std::vector<FileIdentity>& protectedFiles)
{
    juce::String error;
    auto file = OutputFile::create (target, error);
    if (file == nullptr)
        return error;
    if (! writeAll (file->descriptor(), data, size))
        file->fail ("writing " + displayName (target) + " failed: " + describeErrno (errno));
    return file->commit (replace, protectedFiles);
}
} // namespace zel::render
