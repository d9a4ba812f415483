/*
 * Writes each output to a newly created hidden file beside its target. The file takes the target's
 * name only after it has been synced and closed and its folder synced. A mutex-guarded list of
 * these temporary files is shared with a signal thread, which unlinks every one still listed and
 * exits on SIGINT or SIGTERM. CheckedStream buffers juce writes onto the OutputFile's descriptor
 * and records the first failure in it; commit then returns that failure instead of renaming. A
 * stream must be flushed or destroyed before commit closes the descriptor, and it must not outlive
 * its OutputFile.
 */
#include "SafeOutput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
// The kernel's value for the flag, used when the C library headers lack it.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace zel::render
{
namespace
{
    // Temporary files being written, so that an interruption can remove them. The lock also keeps a
    // rename from running while the interrupt thread cleans up: the thread exits holding it.
    std::mutex temporariesLock;
    // A function-local static, built on first use; every access shown happens with temporariesLock
    // held.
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

    juce::String describeErrno (int error) { return juce::String::fromUTF8 (std::strerror (error)); }

    // Returns 0, or -1 with errno set; EEXIST means the target already exists.
    int renameWithoutReplacing (const Path& from, const Path& to)
    {
        if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        // Any other error, EEXIST included, goes back to the caller unchanged.
        if (errno != EINVAL && errno != ENOSYS)
            return -1;
        // File systems without the flag: a hard link is just as atomic and fails if the name exists.
        if (::link (from.c_str(), to.c_str()) != 0)
            return -1;
        ::unlink (from.c_str());
        return 0;
    }
} // namespace

// A buffered, seekable stream on the file's descriptor; the first failed write or seek is kept in
// the OutputFile, and every later write fails too, so no half-written file is ever committed.
class CheckedStream final : public juce::OutputStream
{
public:
    explicit CheckedStream (OutputFile& fileToWrite)
        : file (fileToWrite)
    {
        buffer.reserve (bufferSize);
    }
    // Buffered bytes reach the file only through flush, so a failure found here is recorded in the
    // OutputFile before commit reads it.
    ~CheckedStream() override { flush(); }

    void flush() override
    {
        if (buffer.empty())
            return;
        // bufferStart is the file offset of the buffer's first byte, and seeking there before each
        // write is what lets setPosition simply move that number. After a failure the buffer is
        // still dropped and the offset still advanced, so getPosition keeps counting.
        if (file.failure.isEmpty() && ::lseek (file.fd, bufferStart, SEEK_SET) < 0)
            file.fail ("cannot seek in the output: " + describeErrno (errno));
        if (file.failure.isEmpty() && ! writeAll (file.fd, buffer.data(), buffer.size()))
            file.fail ("writing the output failed: " + describeErrno (errno));
        bufferStart += static_cast<juce::int64> (buffer.size());
        buffer.clear();
    }

    bool setPosition (juce::int64 newPosition) override
    {
        flush();
        bufferStart = newPosition;
        return file.failure.isEmpty();
    }

    juce::int64 getPosition() override { return bufferStart + static_cast<juce::int64> (buffer.size()); }

    bool write (const void* data, size_t size) override
    {
        if (file.failure.isNotEmpty())
            return false;
        // A write that would overfill the buffer flushes it first. A write of 64 KiB or more
        // therefore always meets an empty buffer and goes straight to the file at bufferStart.
        if (buffer.size() + size > bufferSize)
            flush();
        if (size >= bufferSize)
        {
            if (file.failure.isEmpty() && ::lseek (file.fd, bufferStart, SEEK_SET) >= 0 && writeAll (file.fd, data, size))
                bufferStart += static_cast<juce::int64> (size);
            else if (file.failure.isEmpty())
                file.fail ("writing the output failed: " + describeErrno (errno));
        }
        else
        {
            const auto* bytes = static_cast<const char*> (data);
            buffer.insert (buffer.end(), bytes, bytes + size);
        }
        return file.failure.isEmpty();
    }

private:
    static constexpr size_t bufferSize = 1 << 16;
    OutputFile& file;
    std::vector<char> buffer;
    juce::int64 bufferStart = 0;
};

// stat follows links, so a link and the file it leads to share one identity.
std::optional<FileIdentity> identityOf (const Path& path)
{
    struct stat info
    {
    };
    if (::stat (path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{ info.st_dev, info.st_ino };
}

// lstat reports a link as a link, not as what it leads to.
EntryKind entryKindOf (const Path& path)
{
    struct stat info
    {
    };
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

juce::String displayName (const Path& path) { return juce::String::fromUTF8 (path.c_str()); }

// "out/a.wav" gives "out"; "a.wav" gives ".".
Path folderOf (const Path& file) { return file.has_parent_path() ? file.parent_path() : Path ("."); }

// Loops over partial writes and retries any write a signal interrupted. A write of 0 bytes is
// reported as ENOSPC, so callers that describe errno still name a reason.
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

// Opens the folder read-only only to fsync it; a failed close also counts as failure.
bool syncFolder (const Path& folder)
{
    const int descriptor = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync (descriptor) == 0;
    return ::close (descriptor) == 0 && synced;
}

// Blocks the signals in the calling thread, and threads started afterwards inherit that mask. The
// signals therefore reach the sigwait below instead of ending the process outright.
void handleInterruptions()
{
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    std::thread (
        [signals]
        {
            int received = 0;
            while (sigwait (&signals, &received) != 0)
            {
            }
            temporariesLock.lock(); // held until exit: no file is renamed into place after this
            for (const auto& temporary : temporaries())
                ::unlink (temporary.c_str());
            std::fprintf (stderr, "\nzel-render: interrupted; unfinished files removed\n");
            std::fflush (stderr);
            // _Exit skips atexit handlers and static destructors; SIGINT (2) exits with 130 and
            // SIGTERM (15) with 143.
            std::_Exit (128 + received);
        })
        .detach();
}

OutputFile::OutputFile (Path targetPath, Path temporaryPath, int descriptor)
    : target (std::move (targetPath)),
      temporary (std::move (temporaryPath)),
      fd (descriptor)
{
}

// Tries up to 100 names of the form .<target>.partial-<8 hex digits>. O_EXCL makes open fail on
// any existing name, and only that failure, EEXIST, leads to another try. The lock covers both the
// open and the registration, so an interrupt can never find the file created but unlisted.
std::unique_ptr<OutputFile> OutputFile::create (const Path& target, juce::String& error)
{
    auto& random = juce::Random::getSystemRandom();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = "." + target.filename().string() + ".partial-" +
                          juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8).toStdString();
        const auto temporary = folderOf (target) / name;
        const std::lock_guard<std::mutex> lock (temporariesLock);
        // The 0666 mode is reduced by the process's umask.
        const int descriptor = ::open (temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0)
        {
            temporaries().push_back (temporary);
            return std::unique_ptr<OutputFile> (new OutputFile (target, temporary, descriptor));
        }
        if (errno != EEXIST)
        {
            error = "cannot create a file in " + displayName (folderOf (target)) + ": " + describeErrno (errno);
            return nullptr;
        }
    }
    error = "cannot find a free temporary name in " + displayName (folderOf (target));
    return nullptr;
}

// The uncommitted temporary is unlinked and dropped from the list under the lock, so the list and
// the disk change together as far as the interrupt thread can see.
OutputFile::~OutputFile()
{
    if (fd >= 0)
        ::close (fd);
    if (! committed)
    {
        const std::lock_guard<std::mutex> lock (temporariesLock);
        ::unlink (temporary.c_str());
        forget (temporary);
    }
}

std::unique_ptr<juce::OutputStream> OutputFile::createStream() { return std::make_unique<CheckedStream> (*this); }

// Only the first reason is kept.
void OutputFile::fail (const juce::String& reason)
{
    if (failure.isEmpty())
        failure = reason;
}

// Each step runs only while no failure is recorded, so the first failure is the one returned. On
// failure nothing is renamed, and the temporary stays until the destructor removes it.
juce::String OutputFile::commit (bool replace, const std::vector<FileIdentity>& protectedFiles)
{
    if (failure.isEmpty() && ::fsync (fd) != 0)
        fail ("syncing the output to disk failed: " + describeErrno (errno));
    const int closed = ::close (fd);
    // Set to -1 so the destructor does not close it again.
    fd = -1;
    if (failure.isEmpty() && closed != 0)
        fail ("closing the output failed: " + describeErrno (errno));
    // The folder is synced before the rename too, so that the finished file's entry is on disk
    // before it takes the target's name.
    if (failure.isEmpty() && ! syncFolder (folderOf (target)))
        fail ("syncing the folder " + displayName (folderOf (target)) + " failed: " + describeErrno (errno));
    if (failure.isNotEmpty())
        return failure;

    {
        // The lock is held from the identity check through the rename, so no interrupt cleanup
        // runs between them.
        const std::lock_guard<std::mutex> lock (temporariesLock);
        // Compared by device and inode after links are followed, so a link pointing at an input is
        // refused as well.
        if (const auto existing = identityOf (target))
            for (const auto& file : protectedFiles)
                if (*existing == file)
                    return displayName (target) + " is one of the inputs; not replaced";

        int renamed = 0;
        // With replace, entryKindOf does not follow links, so a symbolic link, folder or special
        // file at the target is refused; a plain rename then replaces a regular file in one step.
        if (! replace)
            renamed = renameWithoutReplacing (temporary, target);
        else if (const auto kind = entryKindOf (target); kind != EntryKind::missing && kind != EntryKind::regularFile)
            return displayName (target) + " is not a regular file; not replaced";
        else
            renamed = ::rename (temporary.c_str(), target.c_str());

        // errno here still comes from the failed rename or link.
        if (renamed != 0)
            return errno == EEXIST ? displayName (target) + " appeared while rendering; not replaced (use --force to replace it)"
                                   : "cannot rename the finished file to " + displayName (target) + ": " + describeErrno (errno);
        // Marked committed before the temporary is forgotten, so the destructor leaves the newly
        // named file in place.
        committed = true;
        forget (temporary);
    }
    // A second folder sync makes the new name itself durable; its failure is returned even though
    // the file is already in place.
    if (! syncFolder (folderOf (target)))
        return "syncing the folder " + displayName (folderOf (target)) + " failed: " + describeErrno (errno);
    return {};
}

// On any failure `file` stays uncommitted, so its destructor removes the temporary when this
// returns.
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
