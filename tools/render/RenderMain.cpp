// zel-render: runs audio files through the plug-in's processor exactly as a host does.
#include "OfflineRender.h"
#include "Plot.h"
#include "RenderJob.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace
{
using namespace zel::render;

const char* const usageText = R"(zel-render - run audio through ZEL DIZARUROR exactly as a host does.

usage: zel-render [options] INPUT [INPUT...]
       zel-render --demo FOLDER

INPUT is a WAV or AIFF file (mono or stereo, any sample rate) or a folder of them.

Settings, applied in this order (later ones win):
  --state FILE        a saved state block, as the plug-in saves it
  --preset NAME       Punch, Snap, Fat, Soften or "Room Kill"
  --attack V          -100 ... 100
  --sustain V         -100 ... 100
  --bypass            pass the audio through untouched

Output:
  -o, --output PATH   the output file for one input, or a folder (needed for several inputs);
                      default for one input: NAME.shaped.wav beside it
  --bits 16|24|32     WAV sample format; 32 is floating point (default)
  --block-size N      frames per processing block, 1 ... 65536 (default 512)
  --plot FILE.png     a picture of input, output and applied gain (one input only)
  --force             overwrite existing output files
  --jobs N            files rendered at once (default: every core)
  --demo FOLDER       render a built-in drum loop through the five factory presets
  -h, --help          this text

Examples:
  zel-render --preset Punch drums.wav -o drums-punch.wav
  zel-render --attack 60 --sustain -40 --plot snare.png snare.wav
  zel-render --preset "Room Kill" --bits 24 stems/ -o stems-dry/

Exit status: 0 when every file was written, 1 when a file could not be processed, 2 on bad usage.
)";

struct UsageError
{
    juce::String message;
};

struct Options
{
    Settings settings;
    juce::Array<juce::File> inputs;
    juce::File output, plot, demoFolder;
    bool force = false;
    int jobs = 0;
};

float parseAmount (const juce::String& name, const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE") || ! std::isfinite (trimmed.getDoubleValue()))
        throw UsageError{ name + " needs a number from -100 to 100, not '" + text + "'" };
    const double value = trimmed.getDoubleValue();
    if (value < -100.0 || value > 100.0)
        throw UsageError{ name + " " + trimmed + " is outside -100 ... 100" };
    return static_cast<float> (value);
}

int parseInteger (const juce::String& name, const juce::String& text, int lowest, int highest)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 9 || trimmed.getIntValue() < lowest ||
        trimmed.getIntValue() > highest)
        throw UsageError{ name + " needs a whole number from " + juce::String (lowest) + " to " + juce::String (highest) +
                          ", not '" + text + "'" };
    return trimmed.getIntValue();
}

int presetIndexFor (const juce::String& name)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    juce::StringArray names;
    for (int i = 0; i < processor->getNumPrograms(); ++i)
    {
        names.add (processor->getProgramName (i));
        if (names[i].equalsIgnoreCase (name.trim()))
            return i;
    }
    throw UsageError{ "unknown preset '" + name + "'; choose one of: " + names.joinIntoString (", ") };
}

bool isAudioFile (const juce::File& file) { return file.hasFileExtension ("wav;aif;aiff"); }

Options parse (const juce::StringArray& args)
{
    Options options;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::optional<juce::String> preset;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw UsageError{ arg + " needs a value" };
            return args[++i];
        };

        if (arg == "-h" || arg == "--help")
            throw UsageError{}; // prints the help
        else if (arg == "--state")
        {
            const auto file = cwd.getChildFile (value());
            if (! file.existsAsFile() || ! file.loadFileAsData (options.settings.stateBlock) ||
                options.settings.stateBlock.getSize() == 0)
                throw UsageError{ "cannot read the state file " + file.getFullPathName() };
        }
        else if (arg == "--preset")
            preset = value();
        else if (arg == "--attack")
            options.settings.attack = parseAmount ("--attack", value());
        else if (arg == "--sustain")
            options.settings.sustain = parseAmount ("--sustain", value());
        else if (arg == "--bypass")
            options.settings.bypass = true;
        else if (arg == "-o" || arg == "--output")
            options.output = cwd.getChildFile (value());
        else if (arg == "--bits")
        {
            options.settings.bitsPerSample = parseInteger ("--bits", value(), 16, 32);
            if (options.settings.bitsPerSample != 16 && options.settings.bitsPerSample != 24 &&
                options.settings.bitsPerSample != 32)
                throw UsageError{ "--bits must be 16, 24 or 32" };
        }
        else if (arg == "--block-size")
            options.settings.blockSize = parseInteger ("--block-size", value(), 1, 65536);
        else if (arg == "--plot")
            options.plot = cwd.getChildFile (value());
        else if (arg == "--force")
            options.force = true;
        else if (arg == "--jobs")
            options.jobs = parseInteger ("--jobs", value(), 1, 256);
        else if (arg == "--demo")
            options.demoFolder = cwd.getChildFile (value());
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw UsageError{ "unknown option " + arg + " (see --help)" };
        else
        {
            const auto input = cwd.getChildFile (arg);
            if (input.isDirectory())
            {
                auto files = input.findChildFiles (juce::File::findFiles, false);
                files.sort();
                for (const auto& file : files)
                    if (isAudioFile (file))
                        options.inputs.add (file);
            }
            else
                options.inputs.add (input); // a missing or unreadable file is reported when it is processed
        }
    }

    if (preset.has_value())
        options.settings.presetIndex = presetIndexFor (*preset);
    if (options.demoFolder != juce::File())
        return options;
    if (options.inputs.isEmpty())
        throw UsageError{ args.isEmpty() ? juce::String() : juce::String ("no input files (WAV or AIFF) given") };
    if (options.plot != juce::File() && options.inputs.size() > 1)
        throw UsageError{ "--plot draws one file; give a single input" };
    if (options.plot != juce::File() && ! options.plot.hasFileExtension ("png"))
        throw UsageError{ "--plot needs a .png file name" };
    return options;
}

// Where each input goes; checked before anything is processed, so nothing is half done.
juce::Array<juce::File> outputsFor (const Options& options)
{
    juce::Array<juce::File> outputs;
    const bool toFolder =
        options.inputs.size() > 1 || options.output.isDirectory() || options.output.getFullPathName().endsWithChar ('/');
    if (options.inputs.size() > 1 && options.output == juce::File())
        throw UsageError{ "several inputs need an output folder (-o FOLDER)" };
    if (toFolder && options.output.existsAsFile())
        throw UsageError{ options.output.getFullPathName() + " is a file; several inputs need an output folder" };

    for (const auto& input : options.inputs)
    {
        juce::File output;
        if (toFolder)
            output = options.output.getChildFile (input.getFileNameWithoutExtension() + ".wav");
        else if (options.output != juce::File())
            output = options.output;
        else
            output = input.getSiblingFile (input.getFileNameWithoutExtension() + ".shaped.wav");

        for (const auto& other : options.inputs)
            if (output == other || (output.exists() && other.exists() && output.getLinkedTarget() == other.getLinkedTarget()))
                throw UsageError{ "the output " + output.getFullPathName() + " would overwrite the input " +
                                  other.getFullPathName() };
        if (outputs.contains (output))
            throw UsageError{ "two inputs would both be written to " + output.getFullPathName() };
        if (output.exists() && ! options.force)
            throw UsageError{ output.getFullPathName() + " already exists; use --force to overwrite it" };
        if (output == options.plot)
            throw UsageError{ "the picture and the audio output are the same file" };
        outputs.add (output);
    }
    if (options.plot.exists() && ! options.force)
        throw UsageError{ options.plot.getFullPathName() + " already exists; use --force to overwrite it" };
    if (toFolder && ! options.output.createDirectory())
        throw UsageError{ "cannot create the output folder " + options.output.getFullPathName() };
    return outputs;
}

juce::String db (float linear) { return linear > 0.0f ? juce::String (20.0f * std::log10 (linear), 1) : juce::String ("-inf"); }

juce::String summaryOf (const Result& r)
{
    const float crestChange = r.out.crestDb() - r.in.crestDb();
    return r.input.getFileName() + " -> " + r.output.getFullPathName() + ": peak " + db (r.in.peak) + " -> " + db (r.out.peak) +
           " dBFS, RMS " + db (r.in.rms) + " -> " + db (r.out.rms) + " dBFS, crest factor " + (crestChange >= 0 ? "+" : "") +
           juce::String (crestChange, 2) + " dB";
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

int renderFiles (const Options& options)
{
    const auto outputs = outputsFor (options);
    const int count = options.inputs.size();
    juce::int64 totalFrames = 0;
    for (const auto& input : options.inputs)
        totalFrames += juce::jmax<juce::int64> (0, lengthOf (input));

    std::vector<Result> results (static_cast<size_t> (count));
    std::atomic<int> next{ 0 }, finished{ 0 };
    std::atomic<juce::int64> progress{ 0 };
    const int workers = juce::jmin (
        count, options.jobs > 0 ? options.jobs : static_cast<int> (juce::jmax (1u, std::thread::hardware_concurrency())));

    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back (
            [&]
            {
                for (int i = next++; i < count; i = next++)
                {
                    results[static_cast<size_t> (i)] =
                        renderFile (options.inputs[i], outputs[i], options.settings, options.plot, progress);
                    ++finished;
                }
            });

    const bool showProgress = isatty (STDERR_FILENO) != 0;
    while (showProgress && finished < count)
    {
        drawProgress (progress, totalFrames, finished, count);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    for (auto& thread : threads)
        thread.join();
    if (showProgress)
    {
        drawProgress (totalFrames, totalFrames, count, count);
        std::fprintf (stderr, "\n");
    }

    int failures = 0;
    for (const auto& result : results)
    {
        if (result.ok)
            std::cout << summaryOf (result) << "\n";
        else
        {
            std::cerr << "zel-render: " << result.input.getFullPathName() << ": " << result.error << "\n";
            ++failures;
        }
    }
    if (options.plot != juce::File() && failures == 0)
        std::cout << "picture: " << options.plot.getFullPathName() << "\n";
    return failures == 0 ? 0 : 1;
}

// The demo: a drum loop made in code, rendered through each factory preset.
int renderDemo (const Options& options)
{
    const auto folder = options.demoFolder;
    if (! folder.createDirectory())
    {
        std::cerr << "zel-render: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    const double rate = 48000.0;
    const auto loop = zel::offline::synthesiseDrumLoop (rate, 4.0);
    const auto loopLevels = measure (loop);
    if (const auto error = writeWavAtomically (folder.getChildFile ("00-drum-loop.wav"), loop, rate, 32); error.isNotEmpty())
    {
        std::cerr << "zel-render: " << error << "\n";
        return 1;
    }

    std::unique_ptr<juce::AudioProcessor> names (createPluginFilter());
    const int presets = names->getNumPrograms();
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

    std::vector<PlotRun> runs;
    std::printf ("\n%-10s %8s %8s %14s   %s\n", "preset", "attack", "sustain", "crest change", "file");
    for (int p = 0; p < presets; ++p)
    {
        const auto& audio = rendered[static_cast<size_t> (p)];
        const auto name = names->getProgramName (p);
        const auto file = folder.getChildFile (juce::String (p + 1).paddedLeft ('0', 2) + "-" +
                                               name.toLowerCase().replaceCharacter (' ', '-') + ".wav");
        if (const auto error = writeWavAtomically (file, audio, rate, options.settings.bitsPerSample); error.isNotEmpty())
        {
            std::cerr << "zel-render: " << error << "\n";
            return 1;
        }
        names->setCurrentProgram (p);
        const auto& parameters = names->getParameters();
        const float crestChange = measure (audio).crestDb() - loopLevels.crestDb();
        std::printf ("%-10s %8s %8s %+11.2f dB   %s\n", name.toRawUTF8(), parameters[0]->getCurrentValueAsText().toRawUTF8(),
                     parameters[1]->getCurrentValueAsText().toRawUTF8(), static_cast<double> (crestChange),
                     file.getFileName().toRawUTF8());
        runs.push_back ({ name + "  (" + settingsText[static_cast<size_t> (p)] + ")", &loop, &audio });
    }

    const auto sheet = folder.getChildFile ("presets.png");
    if (const auto error = writePng (sheet, drawSheet (runs, rate, 1400, 300)); error.isNotEmpty())
    {
        std::cerr << "zel-render: " << error << "\n";
        return 1;
    }
    std::printf ("\ncomparison sheet: %s\n", sheet.getFullPathName().toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce; // fonts for the pictures
    const juce::StringArray args (argv + 1, argc - 1);
    try
    {
        const auto options = parse (args);
        return options.demoFolder != juce::File() ? renderDemo (options) : renderFiles (options);
    }
    catch (const UsageError& error)
    {
        if (error.message.isEmpty())
        {
            const bool askedForHelp = args.contains ("-h") || args.contains ("--help");
            (askedForHelp ? std::cout : std::cerr) << usageText;
            return askedForHelp ? 0 : 2;
        }
        std::cerr << "zel-render: " << error.message << "\n";
        return 2;
    }
}
