/*
 * Turns the parsed options into a plan of render jobs, checking everything it can before any file
 * is written. planRender first gathers the inputs through collectInputs, expanding folders, and
 * records the identities of the inputs and of the state file as protected files. Only then does it
 * choose between one output file, an output folder and standard output, pick the output format and
 * build one Job per input. Each output path, then the picture and the saved state, goes through
 * checkOutput, which refuses to overwrite a protected file and registers the name in one shared
 * Claims, so that no two outputs land on the same file. Every problem is thrown as a UsageError.
 */
#include "RenderPlan.h"

#include "Text.h"

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::render
{
namespace
{
    // The error_code overload makes a missing or unreadable path count as not a folder instead of
    // throwing.
    bool isFolder (const Path& path)
    {
        std::error_code error;
        return std::filesystem::is_directory (path, error);
    }

    // Device and inode of an open descriptor; planRender adds this identity for standard input to
    // the protected files, so a file redirected into the program cannot be chosen as an output.
    std::optional<FileIdentity> identityOfDescriptor (int descriptor)
    {
        struct stat info
        {
        };
        if (::fstat (descriptor, &info) != 0)
            return std::nullopt;
        return FileIdentity{ info.st_dev, info.st_ino };
    }

    // Size in bytes, or 0 when it cannot be read; only the progress weight uses it, and planRender
    // raises 0 to 1.
    juce::int64 sizeOf (const Path& path)
    {
        std::error_code error;
        const auto size = std::filesystem::file_size (path, error);
        return error ? 0 : static_cast<juce::int64> (size);
    }

    // The inputs named on the command line, folders expanded in name order.
    std::vector<Input> collectInputs (const Options& options, bool& anyFolder)
    {
        std::vector<Input> inputs;
        std::vector<FileIdentity> visitedFolders;
        const auto outputFolder = identityOf (options.output);

        std::function<void (const Path&, const Path&)> scan = [&] (const Path& folder, const Path& relative)
        {
            // Folders are recognised by identity rather than by path, so a link back to a folder
            // already scanned ends the recursion there.
            const auto identity = identityOf (folder);
            if (! identity || std::find (visitedFolders.begin(), visitedFolders.end(), *identity) != visitedFolders.end())
                return; // a link back to a folder already seen
            visitedFolders.push_back (*identity);

            // All entries are read before any is handled, so a read error fails the whole run
            // instead of leaving a partial list; sorting then gives name order.
            std::vector<Path> entries;
            std::error_code error;
            for (std::filesystem::directory_iterator entry (folder, error), end; ! error && entry != end; entry.increment (error))
                entries.push_back (entry->path());
            if (error)
                throw UsageError{ "cannot read the folder " + displayName (folder) + ": " + decodeText (error.message()) };
            std::sort (entries.begin(), entries.end());

            for (const auto& entry : entries)
            {
                if (isFolder (entry))
                {
                    // Skipped so that files written into the output folder are not taken as
                    // inputs.
                    if (outputFolder && identityOf (entry) == outputFolder)
                        continue; // the output folder inside an input folder
                    if (options.recursive)
                        scan (entry, relative / entry.filename());
                    else
                        std::cerr << "zel-render: skipped the subfolder " << displayName (entry)
                                  << " (use --recursive to render it)\n";
                }
                else if (isReadableAudioName (entry) && entryKindOf (entry) != EntryKind::missing &&
                         std::filesystem::is_regular_file (entry, error))
                    inputs.push_back ({ entry, relative, identityOf (entry), sizeOf (entry) });
            }
        };

        for (const auto& argument : options.inputArguments)
        {
            if (isStandardStream (argument))
            {
                // A second "-" argument would find standard input already drained, so it is
                // refused.
                if (std::any_of (inputs.begin(), inputs.end(), [] (const Input& input) { return isStandardStream (input.path); }))
                    throw UsageError{ "standard input (-) can be read only once" };
                // Standard input has no size to read beforehand, so it gets size 0 (weight 1
                // later) and no relative folder.
                inputs.push_back ({ argument, {}, identityOfDescriptor (STDIN_FILENO), 0 });
                continue;
            }
            const auto kind = entryKindOf (argument);
            const auto target = identityOf (argument);
            std::error_code error;
            if (isFolder (argument))
            {
                anyFolder = true;
                scan (argument, {});
            }
            else if (target && ! std::filesystem::is_regular_file (argument, error) &&
                     ! std::filesystem::is_fifo (argument, error))
                throw UsageError{ displayName (argument) + " is not a regular file, a pipe or a folder" };
            else
            {
                // Missing files and pipes get size 0, because a pipe's size says nothing about the
                // data it will deliver.
                const auto size =
                    kind == EntryKind::missing || std::filesystem::is_fifo (argument, error) ? 0 : sizeOf (argument);
                inputs.push_back ({ argument, {}, target, size }); // a missing file is reported when it is rendered
            }
        }
        return inputs;
    }
} // namespace

// Records each planned output under a key and throws as soon as a second output produces the same
// key.
void Claims::claim (const Path& output, bool folderIsMadeLater)
{
    // Names are compared without case: on the file systems of other systems they are one file,
    // and a folder copied there must not lose a file.
    const auto folder = identityOf (folderOf (output));
    // With the folder present, the key is its identity plus the lower-cased file name, so two
    // paths that reach one folder through links still collide. A folder not yet made has no
    // identity, so the key falls back to the whole normalised path, lower-cased. Example: inputs
    // Kick.aif and kick.flac written as wav into one folder both give kick.wav, and the second
    // claim throws.
    const auto key = folderIsMadeLater || ! folder
                         ? std::pair{ FileIdentity{}, decodeText (output.lexically_normal().string()).toLowerCase() }
                         : std::pair{ *folder, decodeText (output.filename().string()).toLowerCase() };
    if (std::find (claimed.begin(), claimed.end(), key) != claimed.end())
        throw UsageError{ "two outputs would both be written to " + displayName (output) +
                          " (names that differ only in case are one file on some systems)" };
    claimed.push_back (key);
}

void checkOutput (const Path& output, const Options& options, const std::vector<FileIdentity>& inputs, Claims& claims,
                  bool folderIsMadeLater)
{
    const auto name = displayName (output);
    // Compared by identity, so a link or a second path to an input is caught as well.
    if (const auto existing = identityOf (output))
        if (std::find (inputs.begin(), inputs.end(), *existing) != inputs.end())
            throw UsageError{ "the output " + name + " would overwrite an input" };

    const auto folder = folderOf (output);
    if (folderIsMadeLater && ! identityOf (folder))
    {
        // A subfolder that a --recursive run creates: nothing in it can be replaced, and only the
        // path tells two of its outputs apart.
        claims.claim (output, true);
        return;
    }
    // Both checks are needed: identityOf alone would also accept a file standing where the folder
    // should be.
    if (! identityOf (folder) || ! isFolder (folder))
        throw UsageError{ "the output folder " + displayName (folder) + " does not exist or cannot be entered" };
    // The folder must allow writing and entering for the real user, or neither the temporary file
    // nor the rename could be made.
    if (::access (folder.c_str(), W_OK | X_OK) != 0)
        throw UsageError{ "cannot write into the output folder " + displayName (folder) };
    // Room for the temporary name, "." NAME ".partial-" and 8 hex digits, within the usual 255 bytes.
    constexpr size_t longestName = 255 - 18;
    // longestName is 237 bytes; a 240-byte name is refused here instead of failing later, when the
    // temporary file is created.
    if (const auto length = output.filename().string().size(); length > longestName)
        throw UsageError{ "the file name " + quoted (output.filename().string()) + " is too long (" + juce::String (length) +
                          " bytes; at most " + juce::String (longestName) + ")" };

    // Claimed before the existence checks, so a clash between two planned outputs is reported even
    // when neither of them exists yet.
    claims.claim (output, false);

    const auto kind = entryKindOf (output);
    // A missing file or a regular file may be written; anything else at that path, such as a
    // folder or a device, is never replaced.
    if (kind != EntryKind::missing && kind != EntryKind::regularFile)
        throw UsageError{ name + " is not a regular file; not replaced" };
    if (kind == EntryKind::regularFile && ! options.force)
        throw UsageError{ name + " already exists; use --force to replace it" };
}

Plan planRender (const Options& options)
{
    Plan plan;
    bool anyFolder = false;
    plan.inputs = collectInputs (options, anyFolder);
    for (const auto& input : plan.inputs)
        if (input.identity)
            plan.protectedFiles.push_back (*input.identity);
    // The state file that is read for the settings is protected too, so no output or saved state
    // can replace it.
    if (const auto state = identityOf (options.stateFile); ! options.stateFile.empty() && state)
        plan.protectedFiles.push_back (*state);

    Claims claims;
    // With no inputs, the run can only be a save-state run. Arguments that produced no audio are
    // named by the first of them. With neither inputs nor a state to save, the empty UsageError
    // makes main print the usage text.
    if (plan.inputs.empty())
    {
        if (! options.inputArguments.empty())
            throw UsageError{ "no audio files in " + displayName (options.inputArguments.front()) };
        if (options.saveState.empty())
            throw UsageError{};
        checkOutput (options.saveState, options, plan.protectedFiles, claims);
        return plan;
    }
    // The picture is written to one path, so only a single input can produce it.
    if (! options.plot.empty() && plan.inputs.size() > 1)
        throw UsageError{ "--plot draws one file; give a single input" };

    plan.toStandardOutput = isStandardStream (options.output);
    // A trailing '/' marks the output as a folder even before it exists, so the check below can
    // report it as missing instead of treating it as a file name.
    const bool outputIsFolder =
        options.outputGiven && ! plan.toStandardOutput && (options.output.string().back() == '/' || isFolder (options.output));
    // Any folder input or more than one input forces folder mode, even when the folder held a
    // single file.
    const bool toFolder = anyFolder || plan.inputs.size() > 1 || outputIsFolder;
    if (plan.toStandardOutput && toFolder)
        throw UsageError{ "standard output (-o -) takes one input" };
    if (toFolder && ! options.outputGiven)
        throw UsageError{ "several inputs need an output folder (-o FOLDER)" };
    if (toFolder && ! isFolder (options.output))
        throw UsageError{ entryKindOf (options.output) == EntryKind::missing
                              ? "the output folder " + displayName (options.output) + " does not exist"
                              : displayName (options.output) + " is not a folder; several inputs need an output folder" };
    if (! options.outputGiven && isStandardStream (plan.inputs.front().path))
        throw UsageError{ "standard input (-) needs an output: -o FILE, or -o - for standard output" };
    if (toFolder && isStandardStream (plan.inputs.front().path))
        throw UsageError{ "standard input (-) needs an output file, not a folder" };

    // The extension decides the format only for a single named output file; folders, standard
    // output and default names use --format, or wav when that is not given.
    const OutputFormat* format = options.format;
    if (format == nullptr && ! toFolder && options.outputGiven && ! plan.toStandardOutput)
    {
        format = formatForExtension (options.output);
        if (format == nullptr)
            throw UsageError{ "cannot tell the output format from " + quoted (options.output.string()) + "; name it " +
                              outputFormatNames (true) + ", or use --format" };
    }
    if (format == nullptr)
        format = formatNamed ("wav");
    if (options.bitsGiven && format->bitDepths.empty())
        throw UsageError{ "--bits does not apply to " + juce::String (format->name) };
    if (options.bitsGiven &&
        std::find (format->bitDepths.begin(), format->bitDepths.end(), options.settings.bits) == format->bitDepths.end())
    {
        juce::StringArray depths;
        for (const auto bits : format->bitDepths)
            depths.add (juce::String (bits));
        throw UsageError{ juce::String (format->name) + " holds " + joinedWithOr (depths) + " bits, not " +
                          juce::String (options.settings.bits) };
    }
    // A format whose header is written last can go to standard output only when that is a regular
    // file rather than a pipe.
    if (plan.toStandardOutput && ! format->streams && ! isRegularFile (STDOUT_FILENO))
        throw UsageError{ juce::String (format->name) + " cannot be written to a pipe (its header is written last); choose " +
                          streamingFormatNames() };
    if (plan.toStandardOutput && ::isatty (STDOUT_FILENO))
        throw UsageError{ "standard output is a terminal; redirect it to a file or a program" };

    for (const auto& input : plan.inputs)
    {
        Job job;
        job.input = input.path;
        job.format = format;
        job.carryMetadata = options.carryMetadata;
        // Progress is weighed by input size, with at least 1, so empty or unsized inputs still
        // move the bar.
        job.progressWeight = juce::jmax<juce::int64> (1, input.size);
        const auto stem = input.path.stem().string();
        // Output naming, for input drums/kick.aif written as wav: in folder mode OUT/kick.wav, or
        // OUT/sub/kick.wav for a file found in a scanned subfolder sub; with -o FILE that file;
        // with no -o, drums/kick.shaped.wav beside the input.
        if (toFolder)
            job.output = options.output / input.relativeFolder / (stem + format->extension);
        else if (options.outputGiven)
            job.output = options.output;
        else
            job.output = folderOf (input.path) / (stem + ".shaped" + format->extension);
        job.plot = options.plot;
        // Standard output has no file to check. A non-empty relative folder means a subfolder that
        // the run may still have to create.
        if (! plan.toStandardOutput)
            checkOutput (job.output, options, plan.protectedFiles, claims, ! input.relativeFolder.empty());
        plan.jobs.push_back (job);
    }
    // The picture and the state are checked after all audio outputs and against the same claims,
    // so neither can share a file with one of them.
    if (! options.plot.empty())
        checkOutput (options.plot, options, plan.protectedFiles, claims);
    if (! options.saveState.empty())
        checkOutput (options.saveState, options, plan.protectedFiles, claims);
    return plan;
}
} // namespace zel::render
