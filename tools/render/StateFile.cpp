/*
 * Reads a saved-state file into a memory block and checks it with the plug-in's own restore test,
 * returning an empty string when the file is accepted and otherwise a message naming the file and
 * its problem. Non-regular and oversized files are refused before anything is read; what is read
 * is then given to TransientProcessor::restorableTree, whose refusal is put into words.
 */
#include "StateFile.h"

#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "StateBlobCheck.h"
#include "Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::render
{
juce::String readStateFile (const Path& path, juce::MemoryBlock& block)
{
    // Non-blocking, so that a FIFO is refused at once instead of waited on.
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return "cannot open the state file " + displayName (path) + ": " + decodeText (std::strerror (errno));
    struct stat info
    {
    };
    ::fstat (descriptor, &info);
    juce::String problem;
    // A FIFO, directory or device stops here, before any read.
    if (! S_ISREG (info.st_mode))
        problem = "is not a regular file";
    else if (info.st_size > static_cast<off_t> (zel::state::maxBlockSize))
        problem = "is larger than a state block can be (" + juce::String (zel::state::maxBlockSize / 1024) + " KiB)";
    else
    {
        // One byte more than the limit shows a file that grew since fstat.
        block.setSize (zel::state::maxBlockSize + 1);
        size_t filled = 0;
        // Reads until end of file or an error, retrying a read cut short by a signal.
        for (;;)
        {
            const auto got = ::read (descriptor, static_cast<char*> (block.getData()) + filled, block.getSize() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                problem = "cannot be read: " + decodeText (std::strerror (errno));
            // Zero is end of file; a failed read has already set its message.
            if (got <= 0)
                break;
            filled += static_cast<size_t> (got);
            // The buffer is one byte past the limit, so filling it means there is more than a
            // state block can hold.
            if (filled == block.getSize())
            {
                problem = "is larger than a state block can be";
                break;
            }
        }
        // Restore then sees only the bytes actually read.
        block.setSize (filled);
    }
    ::close (descriptor);
    if (problem.isEmpty())
    {
        using Refusal = TransientProcessor::StateRefusal;
        auto refusal = Refusal::none;
        const auto tree = TransientProcessor::restorableTree (block.getData(), static_cast<int> (block.getSize()), refusal);
        juce::StringArray ids;
        for (const auto& parameter : Parameters::all)
            ids.add (parameter.id);
        // Refusals other than these four, and none, leave the problem empty.
        problem = refusal == Refusal::empty     ? "is empty"
                  : refusal == Refusal::unsafe  ? "is not a state block: its counts run past its end or it nests too deep"
                  : refusal == Refusal::noTree  ? "is not a state block: it holds no value tree"
                  : refusal == Refusal::foreign ? "holds a '" + printable (tree.getType().toString().toStdString(), 40) +
                                                      "' tree that names none of the parameters " + ids.joinIntoString (", ")
                                                : juce::String();
    }
    // An empty result means the block in `block` can be restored.
    return problem.isEmpty() ? juce::String() : "the state file " + displayName (path) + " " + problem;
}
} // namespace zel::render
