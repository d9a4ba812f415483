#include "StateFile.h"

#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "StateBlobCheck.h"

#include <cerrno>
#include <cmath>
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
    if (! S_ISREG (info.st_mode))
        problem = "is not a regular file";
    else if (info.st_size > static_cast<off_t> (zel::state::maxBlockSize))
        problem = "is larger than a state block can be (" + juce::String (zel::state::maxBlockSize / 1024) + " KiB)";
    else
    {
        // One byte more than the limit shows a file that grew since fstat.
        block.setSize (zel::state::maxBlockSize + 1);
        size_t filled = 0;
        for (;;)
        {
            const auto got = ::read (descriptor, static_cast<char*> (block.getData()) + filled, block.getSize() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                problem = "cannot be read: " + decodeText (std::strerror (errno));
            if (got <= 0)
                break;
            filled += static_cast<size_t> (got);
            if (filled == block.getSize())
            {
                problem = "is larger than a state block can be";
                break;
            }
        }
        block.setSize (filled);
    }
    ::close (descriptor);
    if (problem.isEmpty())
        problem = whyStateWouldNotRestore (block);
    return problem.isEmpty() ? juce::String() : "the state file " + displayName (path) + " " + problem;
}

juce::String whyStateWouldNotRestore (const juce::MemoryBlock& block)
{
    if (block.getSize() == 0)
        return "is empty";
    // The same pre-check and reading as the plug-in's restore.
    if (! zel::state::isSafeToRead (block.getData(), static_cast<int> (block.getSize())))
        return "is not a state block: its counts run past its end or it nests too deep";
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    if (! tree.isValid())
        return "is not a state block: it holds no value tree";

    TransientProcessor processor;
    const auto expectedType = processor.parameters.state.getType();
    if (tree.getType() != expectedType)
        return "holds a '" + printable (tree.getType().toString().toStdString(), 40) + "' tree, not the plug-in's '" +
               expectedType.toString() + "'";

    juce::StringArray known, found;
    for (const auto& parameter : Parameters::all)
        known.add (parameter.id);
    for (const auto& child : tree)
    {
        const auto id = child["id"].toString();
        if (! known.contains (id))
            continue;
        if (! child.hasProperty ("value") || ! std::isfinite (static_cast<float> (child["value"])))
            return "has no usable value for " + id;
        found.addIfNotAlreadyThere (id);
    }
    if (found.isEmpty())
        return "sets none of the parameters " + known.joinIntoString (", ");
    return {};
}
} // namespace zel::render
