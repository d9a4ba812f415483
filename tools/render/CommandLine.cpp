/*
 * Builds the help text and turns the argument list into Options. usageText fills the template's
 * placeholders from the factory presets, the parameter ranges and the output format tables. parse
 * walks the arguments once, left to right: a repeated option overwrites the value before it, and
 * each value is checked as it is read. It then reads the state file and checks the plot name. Each
 * bad argument throws UsageError with a message; -h and --help throw one without a message.
 */
#include "CommandLine.h"

#include "OutputFormats.h"
#include "ParameterTable.h"
#include "PresetTable.h"
#include "StateFile.h"
#include "Text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zel::render
{
namespace
{
    // usageText replaces each {name} placeholder, so the lists of presets, ranges and formats
    // follow their tables.
    const char* const usageTemplate = R"(zel-render - run audio through ZEL DIZARUROR exactly as a host does.

usage: zel-render [options] [--] INPUT [INPUT...]
       zel-render [settings] --save-state FILE
       zel-render --demo FOLDER

INPUT is an audio file (WAV up to 64-bit float, RF64, W64, AIFF, AIFF-C, FLAC, CAF or Ogg; mono or
stereo; any sample rate), a pipe, a folder of audio files, or - for standard input (WAV or AIFF).

Settings, applied in this order (later ones win):
  --state FILE        a saved state block, as the plug-in saves it
  --preset NAME       {presets}
  --attack V          {attack}
  --sustain V         {sustain}
  --bypass            pass the audio through untouched (integer samples of up to 24 bits stay bit
                      for bit; 32-bit integers are rounded to 24 significant bits)
  --save-state FILE   also write the state block these settings make

Output:
  -o, --output PATH   the output file for one input, or an existing folder (needed for several
                      inputs; a PATH ending in / is always a folder), or - for standard output
                      ({streaming}; the summary then goes to standard error);
                      default for one input: NAME.shaped.wav beside it
  --format NAME       {formats} (default: from the output's extension, else wav)
  --bits 16|24|32     sample format; 32 is floating point (default; FLAC: 24, Ogg: none)
  --block-size N      frames per processing block, 1 ... 65536 (default 512)
  --no-metadata       write the audio only; by default markers, loops, broadcast and text
                      chunks are carried over where the output format can hold them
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
  sox take.flac -t wav - | zel-render --preset Fat - -o - | aplay

Exit status: 0 when every file was written, 1 when a file could not be rendered or written,
2 on bad usage or a refused input or output (before any file is written), 130, 143 or 129 when
interrupted by SIGINT, SIGTERM or SIGHUP, 141 when the reader of standard output went away
(unfinished files are removed).
)";

    juce::String rangeOf (const Parameters::Info& parameter)
    {
        // Both ends are written with 0 decimals, so a fractional limit shows rounded.
        return juce::String (parameter.minimum, 0) + " ... " + juce::String (parameter.maximum, 0);
    }
} // namespace

juce::String usageText()
{
    juce::StringArray presets;
    for (const auto& preset : Presets::factorySettings)
        presets.add (juce::String (preset.name).containsChar (' ') ? juce::String (preset.name).quoted()
                                                                   : juce::String (preset.name));
    return juce::String (usageTemplate)
        .replace ("{presets}", joinedWithOr (presets))
        .replace ("{attack}", rangeOf (Parameters::attack))
        .replace ("{sustain}", rangeOf (Parameters::sustain))
        .replace ("{streaming}", streamingFormatNames())
        .replace ("{formats}", outputFormatNames (false));
}

// Puts in single quotes what printable gives for the text, with 80 passed as its limit.
juce::String quoted (const std::string& text) { return "'" + printable (text, 80) + "'"; }

namespace
{
    // The whole argument must be one finite number: "5e", "1-2", "-" and "50x" are refused.
    float parseAmount (const std::string& name, const std::string& text, const Parameters::Info& parameter)
    {
        const auto range = rangeOf (parameter);
        // The character filter comes before strtod, so forms strtod would take, such as "inf",
        // "nan", hex numbers or a leading space, are refused.
        const bool plain = ! text.empty() && text.find_first_not_of ("0123456789.-+eE") == std::string::npos;
        char* end = nullptr;
        errno = 0;
        const double value = plain ? std::strtod (text.c_str(), &end) : 0.0;
        // `end` must reach the end of the text: strtod stops "5e" after the 5. errno catches
        // overflow such as "1e999".
        if (! plain || end != text.c_str() + text.size() || errno != 0 || ! std::isfinite (value))
            throw UsageError{ decodeText (name) + " needs a number from " + range + ", not " + quoted (text) };
        // Both limits are inclusive.
        if (value < parameter.minimum || value > parameter.maximum)
            throw UsageError{ decodeText (name) + " " + quoted (text) + " is outside " + range };
        return static_cast<float> (value);
    }

    int parseInteger (const std::string& name, const std::string& text, int lowest, int highest)
    {
        // At most 9 digits keeps atoi within int. Empty text, a sign or any other character gives
        // `lowest - 1`, which the range check then refuses; "0" for --jobs also fails, since 0 <
        // 1.
        const bool digits = ! text.empty() && text.size() <= 9 && text.find_first_not_of ("0123456789") == std::string::npos;
        const int value = digits ? std::atoi (text.c_str()) : lowest - 1;
        if (value < lowest || value > highest)
            throw UsageError{ decodeText (name) + " needs a whole number from " + juce::String (lowest) + " to " +
                              juce::String (highest) + ", not " + quoted (text) };
        return value;
    }

    int presetIndexFor (const std::string& name)
    {
        // A processor is created only to list its programs; it is destroyed when this returns.
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        juce::StringArray names;
        for (int i = 0; i < processor->getNumPrograms(); ++i)
        {
            names.add (processor->getProgramName (i));
            // Compares without regard to case and with the typed name trimmed, so " punch" matches
            // "Punch". Names are collected as they are checked, so the error below lists them all.
            if (names[i].equalsIgnoreCase (decodeText (name).trim()))
                return i;
        }
        throw UsageError{ "unknown preset " + quoted (name) + "; choose one of: " + names.joinIntoString (", ") };
    }
} // namespace

Options parse (const std::vector<std::string>& args)
{
    Options options;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Consumes the next argument as this option's value by advancing `i`. An option given last
        // throws, since it has no value.
        auto value = [&]() -> std::string
        {
            if (i + 1 >= args.size())
                throw UsageError{ decodeText (arg) + " needs a value" };
            return args[++i];
        };
        // An empty path is an unset variable in a script, never a place to write.
        auto path = [&]() -> Path
        {
            const auto text = value();
            if (text.empty())
                throw UsageError{ decodeText (arg) + " needs a path, not an empty one" };
            return text;
        };

        // After "--", every argument is an input. Before it, "-" (standard input) and anything not
        // starting with "-" are inputs too; the empty argument reaches this branch only to be
        // refused.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-')
        {
            if (arg.empty())
                throw UsageError{ "an input path is empty" };
            options.inputArguments.emplace_back (arg);
        }
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "-h" || arg == "--help")
            throw UsageError{}; // prints the help
        else if (arg == "--state")
            options.stateFile = path();
        else if (arg == "--save-state")
            options.saveState = path();
        else if (arg == "--preset")
            options.settings.presetIndex = presetIndexFor (value());
        else if (arg == "--attack")
            options.settings.attack = parseAmount (arg, value(), Parameters::attack);
        else if (arg == "--sustain")
            options.settings.sustain = parseAmount (arg, value(), Parameters::sustain);
        else if (arg == "--bypass")
            options.settings.bypass = true;
        else if (arg == "-o" || arg == "--output")
        {
            options.output = path();
            // Records that an output was named, apart from the default path.
            options.outputGiven = true;
        }
        else if (arg == "--format")
        {
            const auto name = value();
            // formatNamed gives nullptr for a name it does not know.
            options.format = formatNamed (decodeText (name));
            if (options.format == nullptr)
                throw UsageError{ "unknown format " + quoted (name) + "; choose " + outputFormatNames (false) };
        }
        else if (arg == "--bits")
        {
            const auto text = value();
            // Only these exact strings pass, so "024" and "16.0" are refused.
            if (text != "16" && text != "24" && text != "32")
                throw UsageError{ "--bits must be 16, 24 or 32 (32 is floating point), not " + quoted (text) };
            options.settings.bits = std::atoi (text.c_str());
            // Records an explicit choice, since the help gives each format its own default.
            options.bitsGiven = true;
        }
        else if (arg == "--block-size")
            options.settings.blockSize = parseInteger (arg, value(), 1, 65536);
        else if (arg == "--no-metadata")
            options.carryMetadata = false;
        else if (arg == "--plot")
            options.plot = path();
        else if (arg == "--force")
            options.force = true;
        else if (arg == "--recursive")
            options.recursive = true;
        else if (arg == "--jobs")
            options.jobs = parseInteger (arg, value(), 1, 256);
        else if (arg == "--demo")
            options.demoFolder = path();
        else
            throw UsageError{ "unknown option " + quoted (arg) + " (see --help)" };
    }

    // The state file is read after every option is parsed, so it is read once, wherever --state
    // appears, and only the last path given is used.
    if (! options.stateFile.empty())
        if (const auto problem = readStateFile (options.stateFile, options.settings.stateBlock); problem.isNotEmpty())
            throw UsageError{ problem };
    // The extension check ignores case: "plot.PNG" passes, while a name with no extension fails.
    if (! options.plot.empty() && decodeText (options.plot.extension().string()).toLowerCase() != ".png")
        throw UsageError{ "--plot needs a .png file name" };
    return options;
}
} // namespace zel::render
