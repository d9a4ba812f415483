// zel-render: runs audio files through the plug-in's processor exactly as a host does.
#include "AudioFiles.h"
#include "OfflineRender.h"
#include "ParameterTable.h"
#include "Plot.h"
#include "RenderJob.h"
#include "SafeOutput.h"
#include "StateFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>
#include <unistd.h>

namespace
{
using namespace zel::render;

// The one source of the option list: the manual page (zel-render.1) is checked against it by a test.
const char* const usageText = R"(zel-render - run audio through ZEL DIZARUROR exactly as a host does.

usage: zel-render [options] [--] INPUT [INPUT...]
       zel-render [settings] --save-state FILE
       zel-render --demo FOLDER

INPUT is an audio file (WAV up to 64-bit float, RF64, W64, AIFF, AIFF-C, FLAC, CAF or Ogg; mono or
stereo; any sample rate), a pipe, or a folder of audio files.

Settings, applied in this order (later ones win):
  --state FILE        a saved state block, as the plug-in saves it
  --preset NAME       Punch, Snap, Fat, Soften or "Room Kill"
  --attack V          -100 ... 100
  --sustain V         -100 ... 100
  --bypass            pass the audio through untouched
  --save-state FILE   also write the state block these settings make

Output:
  -o, --output PATH   the output file for one input, or an existing folder (needed for several
                      inputs; a PATH ending in / is always a folder);
                      default for one input: NAME.shaped.wav beside it
  --format NAME       wav, aiff, flac, w64, caf or ogg (default: from the output's extension, else wav)
  --bits 16|24|32     sample format; 32 is floating point (default; FLAC: 24, Ogg: none)
  --block-size N      frames per processing block, 1 ... 65536 (default 512)
  --plot FILE.png     a picture of input, output and applied gain (one input only)
  --force             replace existing output files (regular files only)
  --recursive         also render the subfolders of an input folder
  --jobs N            files rendered at once, 1 ... 256 (default: every core)
  --demo FOLDER       render a built-in drum loop through the five factory presets
  -h, --help          this text
  --                  end of options: every later argument is an input

Examples:
  zel-render --preset Punch drums.wav -o drums-punch.wav
  zel-render --attack 60 --sustain -40 --plot snare.png snare.wav
  zel-render --preset "Room Kill" --bits 24 stems/ -o stems-dry/

Exit status: 0 when every file was written, 1 when a file could not be rendered or written,
2 on bad usage or a refused input or output (before any file is written), 130 or 143 when
interrupted by SIGINT or SIGTERM (unfinished files are removed).
)";

struct UsageError
{
    juce::String message;
};

struct Input
{
    Path path, relativeFolder; // relativeFolder: where it sits below the folder given on the command line
    std::optional<FileIdentity> identity;
    juce::int64 size = 0;
};

struct Options
{
    Settings settings;
    std::vector<Path> inputArguments;
    Path output, plot, demoFolder, saveState, stateFile;
    std::string outputText;
    const OutputFormat* format = nullptr;
    bool force = false, recursive = false, bitsGiven = false;
    int jobs = 0;
};

juce::String quoted (const std::string& text) { return "'" + juce::String::fromUTF8 (text.c_str()) + "'"; }

// The whole argument must be one finite number: "5e", "1-2", "-" and "50x" are refused.
float parseAmount (const std::string& name, const std::string& text, const Parameters::Info& parameter)
{
    const auto range = juce::String (parameter.minimum, 0) + " ... " + juce::String (parameter.maximum, 0);
    const bool plain = ! text.empty() && text.find_first_not_of ("0123456789.-+eE") == std::string::npos;
    char* end = nullptr;
    errno = 0;
    const double value = plain ? std::strtod (text.c_str(), &end) : 0.0;
    if (! plain || end != text.c_str() + text.size() || errno != 0 || ! std::isfinite (value))
        throw UsageError{ juce::String (name) + " needs a number from " + range + ", not " + quoted (text) };
    if (value < parameter.minimum || value > parameter.maximum)
        throw UsageError{ juce::String (name) + " " + juce::String::fromUTF8 (text.c_str()) + " is outside " + range };
    return static_cast<float> (value);
}

int parseInteger (const std::string& name, const std::string& text, int lowest, int highest)
{
    const bool digits = ! text.empty() && text.size() <= 9 && text.find_first_not_of ("0123456789") == std::string::npos;
    const int value = digits ? std::atoi (text.c_str()) : lowest - 1;
    if (value < lowest || value > highest)
        throw UsageError{ juce::String (name) + " needs a whole number from " + juce::String (lowest) + " to " +
                          juce::String (highest) + ", not " + quoted (text) };
    return value;
}

int presetIndexFor (const std::string& name)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    juce::StringArray names;
    for (int i = 0; i < processor->getNumPrograms(); ++i)
    {
        names.add (processor->getProgramName (i));
        if (names[i].equalsIgnoreCase (juce::String::fromUTF8 (name.c_str()).trim()))
            return i;
    }
    throw UsageError{ "unknown preset " + quoted (name) + "; choose one of: " + names.joinIntoString (", ") };
}

Options parse (const std::vector<std::string>& args)
{
    Options options;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto value = [&]() -> std::string
        {
            if (i + 1 >= args.size())
                throw UsageError{ juce::String (arg) + " needs a value" };
            return args[++i];
        };

        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-')
            options.inputArguments.emplace_back (arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "-h" || arg == "--help")
            throw UsageError{}; // prints the help
        else if (arg == "--state")
            options.stateFile = value();
        else if (arg == "--save-state")
            options.saveState = value();
        else if (arg == "--preset")
            options.settings.presetIndex = presetIndexFor (value());
        else if (arg == "--attack")
            options.settings.attack = parseAmount (arg, value(), Parameters::attack);
        else if (arg == "--sustain")
            options.settings.sustain = parseAmount (arg, value(), Parameters::sustain);
        else if (arg == "--bypass")
            options.settings.bypass = true;
        else if (arg == "-o" || arg == "--output")
            options.outputText = value();
        else if (arg == "--format")
        {
            const auto name = value();
            options.format = formatNamed (juce::String::fromUTF8 (name.c_str()));
            if (options.format == nullptr)
                throw UsageError{ "unknown format " + quoted (name) + "; choose one of: wav, aiff, flac, w64, caf, ogg" };
        }
        else if (arg == "--bits")
        {
            options.settings.bits = parseInteger (arg, value(), 16, 32);
            options.bitsGiven = true;
            if (options.settings.bits != 16 && options.settings.bits != 24 && options.settings.bits != 32)
                throw UsageError{ "--bits must be 16, 24 or 32" };
        }
        else if (arg == "--block-size")
            options.settings.blockSize = parseInteger (arg, value(), 1, 65536);
        else if (arg == "--plot")
            options.plot = value();
        else if (arg == "--force")
            options.force = true;
        else if (arg == "--recursive")
            options.recursive = true;
        else if (arg == "--jobs")
            options.jobs = parseInteger (arg, value(), 1, 256);
        else if (arg == "--demo")
            options.demoFolder = value();
        else
            throw UsageError{ "unknown option " + quoted (arg) + " (see --help)" };
    }
    options.output = options.outputText;

    if (! options.stateFile.empty())
        if (const auto problem = readStateFile (options.stateFile, options.settings.stateBlock); problem.isNotEmpty())
            throw UsageError{ problem };
    if (! options.plot.empty() && juce::String::fromUTF8 (options.plot.extension().c_str()).toLowerCase() != ".png")
        throw UsageError{ "--plot needs a .png file name" };
    return options;
}

// The inputs named on the command line, folders expanded in name order.
std::vector<Input> collectInputs (const Options& options, bool& anyFolder)
{
    std::vector<Input> inputs;
    std::vector<FileIdentity> visitedFolders;
    const auto outputFolder = identityOf (options.output);

    std::function<void (const Path&, const Path&)> scan = [&] (const Path& folder, const Path& relative)
    {
        const auto identity = identityOf (folder);
        if (! identity || std::find (visitedFolders.begin(), visitedFolders.end(), *identity) != visitedFolders.end())
            return; // a link back to a folder already seen
        visitedFolders.push_back (*identity);

        std::vector<Path> entries;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator (folder, error))
            entries.push_back (entry.path());
        if (error)
            throw UsageError{ "cannot read the folder " + displayName (folder) + ": " + juce::String (error.message()) };
        std::sort (entries.begin(), entries.end());

        for (const auto& entry : entries)
        {
            if (std::filesystem::is_directory (entry, error))
            {
                if (outputFolder && identityOf (entry) == outputFolder)
                    continue; // the output folder inside an input folder
                if (options.recursive)
                    scan (entry, relative / entry.filename());
                else
                    std::cerr << "zel-render: skipped the subfolder " << entry.string() << " (use --recursive to render it)\n";
            }
            else if (isReadableAudioName (entry) && std::filesystem::is_regular_file (entry, error))
                inputs.push_back ({ entry, relative, identityOf (entry),
                                    static_cast<juce::int64> (std::filesystem::file_size (entry, error)) });
        }
    };

    for (const auto& argument : options.inputArguments)
    {
        const auto kind = entryKindOf (argument);
        const auto target = identityOf (argument);
        std::error_code error;
        if (std::filesystem::is_directory (argument, error))
        {
            anyFolder = true;
            scan (argument, {});
        }
        else if (target && ! std::filesystem::is_regular_file (argument, error) && ! std::filesystem::is_fifo (argument, error))
            throw UsageError{ displayName (argument) + " is not a regular file, a pipe or a folder" };
        else
        {
            const auto size = kind == EntryKind::missing || std::filesystem::is_fifo (argument, error)
                                  ? juce::int64 (0)
                                  : static_cast<juce::int64> (std::filesystem::file_size (argument, error));
            inputs.push_back ({ argument, {}, target, size }); // a missing file is reported when it is rendered
        }
    }
    return inputs;
}

// An output must not be an input, must not be written twice, and replaces only a regular file,
// and that only with --force. Checked for every output before anything is written.
void checkOutput (const Path& output, const Options& options, const std::vector<FileIdentity>& inputs,
                  std::vector<std::pair<FileIdentity, std::string>>& claimed, bool folderIsMadeLater = false)
{
    const auto name = displayName (output);
    if (const auto existing = identityOf (output))
        if (std::find (inputs.begin(), inputs.end(), *existing) != inputs.end())
            throw UsageError{ "the output " + name + " would overwrite an input" };

    const auto folder = folderOf (output);
    const auto folderIdentity = identityOf (folder);
    if (folderIsMadeLater && ! folderIdentity)
    {
        // A subfolder that a --recursive run creates: nothing in it can be replaced, and only the
        // path tells two of its outputs apart.
        const std::pair<FileIdentity, std::string> key{ FileIdentity{}, output.lexically_normal().string() };
        if (std::find (claimed.begin(), claimed.end(), key) != claimed.end())
            throw UsageError{ "two outputs would both be written to " + name };
        claimed.push_back (key);
        return;
    }
    if (! folderIdentity || ! std::filesystem::is_directory (folder))
        throw UsageError{ "the output folder " + displayName (folder) + " does not exist" };
    if (::access (folder.c_str(), W_OK | X_OK) != 0)
        throw UsageError{ "cannot write into the output folder " + displayName (folder) };

    const std::pair<FileIdentity, std::string> key{ *folderIdentity, output.filename().string() };
    if (std::find (claimed.begin(), claimed.end(), key) != claimed.end())
        throw UsageError{ "two outputs would both be written to " + name };
    claimed.push_back (key);

    const auto kind = entryKindOf (output);
    if (kind != EntryKind::missing && kind != EntryKind::regularFile)
        throw UsageError{ name + " is not a regular file; not replaced" };
    if (kind == EntryKind::regularFile && ! options.force)
        throw UsageError{ name + " already exists; use --force to replace it" };
}

struct Plan
{
    std::vector<Input> inputs;
    std::vector<Job> jobs;
    std::vector<FileIdentity> protectedFiles;
};

Plan planRender (const Options& options)
{
    Plan plan;
    bool anyFolder = false;
    plan.inputs = collectInputs (options, anyFolder);
    for (const auto& input : plan.inputs)
        if (input.identity)
            plan.protectedFiles.push_back (*input.identity);
    if (const auto state = identityOf (options.stateFile); ! options.stateFile.empty() && state)
        plan.protectedFiles.push_back (*state);

    if (plan.inputs.empty())
    {
        if (! options.inputArguments.empty())
            throw UsageError{ "no audio files in " + displayName (options.inputArguments.front()) };
        if (options.saveState.empty())
            throw UsageError{};
        return plan;
    }
    if (! options.plot.empty() && plan.inputs.size() > 1)
        throw UsageError{ "--plot draws one file; give a single input" };

    const bool outputIsFolder =
        ! options.outputText.empty() && (options.outputText.back() == '/' || std::filesystem::is_directory (options.output));
    const bool toFolder = anyFolder || plan.inputs.size() > 1 || outputIsFolder;
    if (toFolder && options.outputText.empty())
        throw UsageError{ "several inputs need an output folder (-o FOLDER)" };
    if (toFolder && ! std::filesystem::is_directory (options.output))
        throw UsageError{ entryKindOf (options.output) == EntryKind::missing
                              ? "the output folder " + displayName (options.output) + " does not exist"
                              : displayName (options.output) + " is not a folder; several inputs need an output folder" };

    const OutputFormat* format = options.format;
    if (format == nullptr && ! toFolder && ! options.outputText.empty())
    {
        format = formatForExtension (options.output);
        if (format == nullptr)
            throw UsageError{ "cannot tell the output format from " + quoted (options.outputText) +
                              "; name it .wav, .aiff, .flac, .w64, .caf or .ogg, or use --format" };
    }
    if (format == nullptr)
        format = formatNamed ("wav");
    if (options.bitsGiven && format->bitDepths.empty())
        throw UsageError{ "--bits does not apply to " + juce::String (format->name) };
    if (options.bitsGiven &&
        std::find (format->bitDepths.begin(), format->bitDepths.end(), options.settings.bits) == format->bitDepths.end())
        throw UsageError{ juce::String (format->name) + " holds 16 or 24 bits, not " + juce::String (options.settings.bits) };

    std::vector<std::pair<FileIdentity, std::string>> claimed;
    for (const auto& input : plan.inputs)
    {
        Job job;
        job.input = input.path;
        job.format = format;
        job.progressWeight = juce::jmax<juce::int64> (1, input.size);
        const auto stem = input.path.stem().string();
        if (toFolder)
            job.output = options.output / input.relativeFolder / (stem + format->extension);
        else if (! options.outputText.empty())
            job.output = options.output;
        else
            job.output = folderOf (input.path) / (stem + ".shaped" + format->extension);
        job.plot = options.plot;
        checkOutput (job.output, options, plan.protectedFiles, claimed, ! input.relativeFolder.empty());
        plan.jobs.push_back (job);
    }
    if (! options.plot.empty())
        checkOutput (options.plot, options, plan.protectedFiles, claimed);
    return plan;
}

juce::String db (float linear) { return linear > 0.0f ? juce::String (20.0f * std::log10 (linear), 1) : juce::String ("-inf"); }

std::string summaryOf (const Job& job, const Result& r)
{
    const float crestChange = r.out.crestDb() - r.in.crestDb();
    return job.input.filename().string() + " -> " + job.output.string() + ": peak " + db (r.in.peak).toStdString() + " -> " +
           db (r.out.peak).toStdString() + " dBFS, RMS " + db (r.in.rms()).toStdString() + " -> " +
           db (r.out.rms()).toStdString() + " dBFS, crest factor " + (crestChange >= 0 ? "+" : "") +
           juce::String (crestChange, 2).toStdString() + " dB";
}

// What the output does not show by itself: samples that were not audio, clipping, a short file.
std::vector<juce::String> warningsOf (const Job& job, const Result& r)
{
    std::vector<juce::String> warnings;
    if (r.truncationWarning.isNotEmpty())
        warnings.push_back (r.truncationWarning);
    if (r.nonFiniteSamples > 0)
        warnings.push_back (juce::String (r.nonFiniteSamples) +
                            " input samples were NaN or infinite; they were shaped as silence, and the output holds 0.0 there");
    if (r.clippedSamples > 0)
    {
        const bool hasFloat =
            std::find (job.format->bitDepths.begin(), job.format->bitDepths.end(), 32) != job.format->bitDepths.end();
        warnings.push_back (juce::String (r.clippedSamples) + " samples clipped at full scale in the " + juce::String (r.bits) +
                            "-bit output (the peak before clipping is +" + db (r.out.peak) + " dBFS); write floating point (" +
                            (hasFloat ? "--bits 32" : "--format wav --bits 32") + ") to keep them");
    }
    return warnings;
}

void drawProgress (juce::int64 done, juce::int64 total, int filesDone, int files)
{
    const double share = total > 0 ? juce::jlimit (0.0, 1.0, double (done) / double (total)) : 1.0;
    const int width = 30, filled = static_cast<int> (share * width);
    std::fprintf (stderr, "\r[%s%s] %3d%%  %d/%d files", std::string (static_cast<size_t> (filled), '#').c_str(),
                  std::string (static_cast<size_t> (width - filled), '-').c_str(), static_cast<int> (share * 100.0), filesDone,
                  files);
    std::fflush (stderr);
}

juce::String saveState (const Options& options, const std::vector<FileIdentity>& protectedFiles)
{
    auto processor = createConfiguredProcessor (options.settings);
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    return writeWholeFile (options.saveState, block.getData(), block.getSize(), options.force, protectedFiles);
}

int renderFiles (const Options& options)
{
    auto plan = planRender (options);
    std::vector<std::pair<FileIdentity, std::string>> claimed;
    if (! options.saveState.empty())
    {
        for (const auto& job : plan.jobs)
            if (const auto folder = identityOf (folderOf (job.output)))
                claimed.push_back ({ *folder, job.output.filename().string() });
        checkOutput (options.saveState, options, plan.protectedFiles, claimed);
        if (const auto error = saveState (options, plan.protectedFiles); error.isNotEmpty())
        {
            std::cerr << "zel-render: " << error << "\n";
            return 1;
        }
        std::cout << "state: " << options.saveState.string() << "\n";
    }

    const int count = static_cast<int> (plan.jobs.size());
    juce::int64 totalWeight = 0;
    for (const auto& job : plan.jobs)
        totalWeight += job.progressWeight;

    std::vector<Result> results (static_cast<size_t> (count));
    std::atomic<int> next{ 0 }, finished{ 0 };
    Progress progress;
    const int workers = juce::jmin (
        count, options.jobs > 0 ? options.jobs : static_cast<int> (juce::jmax (1u, std::thread::hardware_concurrency())));

    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back (
            [&]
            {
                for (int i = next++; i < count; i = next++)
                {
                    const auto index = static_cast<size_t> (i);
                    results[index] =
                        renderFile (plan.jobs[index], options.settings, options.force, plan.protectedFiles, progress);
                    ++finished;
                }
            });

    const bool showProgress = count > 0 && isatty (STDERR_FILENO) != 0;
    while (showProgress && finished < count)
    {
        drawProgress (progress.done, totalWeight, finished, count);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    for (auto& thread : threads)
        thread.join();
    if (showProgress)
    {
        drawProgress (totalWeight, totalWeight, count, count);
        std::fprintf (stderr, "\n");
    }

    int failures = 0;
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& job = plan.jobs[i];
        const auto& result = results[i];
        if (! result.ok)
        {
            std::cerr << "zel-render: " << job.input.string() << ": " << result.error << "\n";
            ++failures;
            continue;
        }
        std::cout << summaryOf (job, result) << "\n";
        for (const auto& warning : warningsOf (job, result))
            std::cerr << "zel-render: warning: " << job.input.string() << ": " << warning << "\n";
    }
    if (! options.plot.empty() && failures == 0)
        std::cout << "picture: " << options.plot.string() << "\n";
    return failures == 0 ? 0 : 1;
}

// Writes `audio` as a WAV file through an OutputFile.
juce::String writeWav (const Path& target, const juce::AudioBuffer<float>& audio, double sampleRate, int bits, bool replace)
{
    juce::String error;
    auto file = OutputFile::create (target, error);
    if (file == nullptr)
        return error;
    auto writer = AudioWriter::create (*file, *formatNamed ("wav"), bits, audio.getNumChannels(), sampleRate, error);
    if (writer == nullptr)
        return error;
    writer->write (audio, audio.getNumSamples());
    writer->finish();
    writer.reset();
    return file->commit (replace, {});
}

// The demo: a drum loop made in code, rendered through each factory preset.
int renderDemo (const Options& options)
{
    const auto& folder = options.demoFolder;
    std::error_code error;
    std::filesystem::create_directories (folder, error);
    if (! std::filesystem::is_directory (folder))
        throw UsageError{ "cannot create the folder " + displayName (folder) };

    std::unique_ptr<juce::AudioProcessor> names (createPluginFilter());
    const int presets = names->getNumPrograms();
    auto fileFor = [&] (int preset)
    {
        return folder / (juce::String (preset + 1).paddedLeft ('0', 2) + "-" +
                         names->getProgramName (preset).toLowerCase().replaceCharacter (' ', '-') + ".wav")
                            .toStdString();
    };
    const auto loopFile = folder / "00-drum-loop.wav", sheet = folder / "presets.png";
    std::vector<std::pair<FileIdentity, std::string>> claimed;
    checkOutput (loopFile, options, {}, claimed);
    for (int p = 0; p < presets; ++p)
        checkOutput (fileFor (p), options, {}, claimed);
    checkOutput (sheet, options, {}, claimed);

    const int bits = options.settings.bits > 0 ? options.settings.bits : 32;
    const double rate = 48000.0;
    const auto loop = zel::offline::synthesiseDrumLoop (rate, 4.0);
    Levels loopLevels;
    loopLevels.add (loop, loop.getNumSamples());
    if (const auto failure = writeWav (loopFile, loop, rate, 32, options.force); failure.isNotEmpty())
    {
        std::cerr << "zel-render: " << failure << "\n";
        return 1;
    }

    std::vector<juce::AudioBuffer<float>> rendered (static_cast<size_t> (presets));
    std::vector<juce::String> settingsText (static_cast<size_t> (presets));
    std::vector<std::thread> threads;
    for (int p = 0; p < presets; ++p)
        threads.emplace_back (
            [&, p]
            {
                Settings settings = options.settings;
                settings.presetIndex = p;
                auto processor = createConfiguredProcessor (settings);
                rendered[static_cast<size_t> (p)] = loop;
                zel::offline::renderInPlace (*processor, rendered[static_cast<size_t> (p)], rate, settings.blockSize);
                settingsText[static_cast<size_t> (p)] = zel::offline::describeSettings (*processor);
            });
    for (auto& thread : threads)
        thread.join();

    std::vector<WaveOverview> overviews (static_cast<size_t> (presets));
    std::vector<PlotRun> runs;
    std::printf ("\n%-10s %8s %8s %14s   %s\n", "preset", "attack", "sustain", "crest change", "file");
    for (int p = 0; p < presets; ++p)
    {
        const auto& audio = rendered[static_cast<size_t> (p)];
        const auto name = names->getProgramName (p);
        const auto file = fileFor (p);
        if (const auto failure = writeWav (file, audio, rate, bits, options.force); failure.isNotEmpty())
        {
            std::cerr << "zel-render: " << failure << "\n";
            return 1;
        }
        names->setCurrentProgram (p);
        const auto& parameters = names->getParameters();
        Levels levels;
        levels.add (audio, audio.getNumSamples());
        const float crestChange = levels.crestDb() - loopLevels.crestDb();
        std::printf ("%-10s %8s %8s %+11.2f dB   %s\n", name.toRawUTF8(), parameters[0]->getCurrentValueAsText().toRawUTF8(),
                     parameters[1]->getCurrentValueAsText().toRawUTF8(), static_cast<double> (crestChange),
                     file.filename().c_str());
        overviews[static_cast<size_t> (p)].add (loop, audio, audio.getNumSamples());
        runs.push_back ({ name + "  (" + settingsText[static_cast<size_t> (p)] + ")", &overviews[static_cast<size_t> (p)] });
    }

    const auto png = pngBytes (drawSheet (runs, rate, 1400, 300));
    if (const auto failure = writeWholeFile (sheet, png.getData(), png.getSize(), options.force, {}); failure.isNotEmpty())
    {
        std::cerr << "zel-render: " << failure << "\n";
        return 1;
    }
    std::printf ("\ncomparison sheet: %s\n", sheet.c_str());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    handleInterruptions();                      // before any other thread starts, so that all of them inherit the mask
    const juce::ScopedJuceInitialiser_GUI juce; // fonts for the pictures
    const std::vector<std::string> args (argv + 1, argv + argc);
    try
    {
        const auto options = parse (args);
        return ! options.demoFolder.empty() ? renderDemo (options) : renderFiles (options);
    }
    catch (const UsageError& error)
    {
        if (error.message.isEmpty())
        {
            const bool askedForHelp = std::find (args.begin(), args.end(), "-h") != args.end() ||
                                      std::find (args.begin(), args.end(), "--help") != args.end();
            (askedForHelp ? std::cout : std::cerr) << usageText;
            return askedForHelp ? 0 : 2;
        }
        std::cerr << "zel-render: " << error.message << "\n";
        return 2;
    }
}
