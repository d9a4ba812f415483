/*
 * Renders a drum loop that is synthesised in code, 4 seconds at 48 kHz, through each factory
 * preset and writes every result as a WAV file. It prints a table of each preset's crest-factor
 * change against the loop, then draws all runs onto one PNG sheet. Every output path goes through
 * checkOutput, with one shared Claims, before the first file is written. The rendering threads
 * fill slots of vectors sized in advance. The main thread joins them all before it writes,
 * measures or plots anything.
 */
#include "Demo.h"

#include "AudioWriter.h"
#include "OfflineRender.h"
#include "OutputFile.h"
#include "Plot.h"
#include "RenderPlan.h"
#include "Text.h"

#include <cstdio>
#include <iostream>
#include <thread>

namespace zel::render
{
namespace
{
    // Writes `audio` as a WAV file through an OutputFile.
    juce::String writeWav (const Path& target, const juce::AudioBuffer<float>& audio, double sampleRate, int bits, bool replace)
    {
        juce::String error;
        auto file = OutputFile::create (target, error);
        if (file == nullptr)
            return error;
        AudioWriter::Setup setup;
        setup.format = formatNamed ("wav");
        setup.bits = bits;
        setup.channels = audio.getNumChannels();
        setup.sampleRate = sampleRate;
        setup.expectedFrames = audio.getNumSamples();
        juce::StringArray notCarried;
        auto writer = AudioWriter::create (file->descriptor(), setup, notCarried, error);
        if (writer == nullptr)
            return error;
        writer->write (audio, audio.getNumSamples());
        if (! writer->finish())
            file->fail (writer->error());
        return file->commit (replace, {});
    }
} // namespace

int renderDemo (const Options& options)
{
    const auto& folder = options.demoFolder;
    std::error_code error;
    // The error_code overload does not throw. Failure is judged afterwards by is_directory, which
    // also rejects a non-folder already standing at the path.
    std::filesystem::create_directories (folder, error);
    if (! std::filesystem::is_directory (folder, error))
        throw UsageError{ "cannot create the folder " + displayName (folder) };

    // This instance is never rendered through. It only supplies the preset count, preset names and
    // parameter text.
    std::unique_ptr<juce::AudioProcessor> names (createPluginFilter());
    const int presets = names->getNumPrograms();
    auto fileFor = [&] (int preset)
    {
        // A preset at index 0 named "Soft Hit" becomes "01-soft-hit.wav", and index 9 becomes
        // "10-…". Only spaces are replaced; other characters of the name are kept.
        return folder / (juce::String (preset + 1).paddedLeft ('0', 2) + "-" +
                         names->getProgramName (preset).toLowerCase().replaceCharacter (' ', '-') + ".wav")
                            .toStdString();
    };
    const auto loopFile = folder / "00-drum-loop.wav", sheet = folder / "presets.png";
    Claims claims;
    // All of the outputs are checked before the first one is written, so a rejected path stops the
    // demo while the folder is still untouched.
    checkOutput (loopFile, options, {}, claims);
    for (int p = 0; p < presets; ++p)
        checkOutput (fileFor (p), options, {}, claims);
    checkOutput (sheet, options, {}, claims);

    // A bit depth of zero or less means none was given, and the presets are then written at 32
    // bits. The loop file itself is always written at 32 bits.
    const int bits = options.settings.bits > 0 ? options.settings.bits : 32;
    const double rate = 48000.0;
    const auto loop = zel::offline::synthesiseDrumLoop (rate, 4.0);
    Levels loopLevels;
    // The loop's own levels are the baseline for each preset's crest change.
    loopLevels.add (loop, loop.getNumSamples());
    if (const auto failure = writeWav (loopFile, loop, rate, 32, options.force); failure.isNotEmpty())
    {
        std::cerr << "zel-render: " << failure << "\n";
        return 1;
    }

    // The slots are sized before any thread starts. Each thread writes only its own element, so
    // the vectors are never reallocated while threads run.
    std::vector<juce::AudioBuffer<float>> rendered (static_cast<size_t> (presets));
    std::vector<juce::String> settingsText (static_cast<size_t> (presets));
    auto render = [&] (int p)
    {
        // Each render has its own settings copy and its own processor. The threads share only the
        // loop and the options, and they only read them.
        Settings settings = options.settings;
        settings.presetIndex = p;
        auto processor = createConfiguredProcessor (settings);
        // The loop is copied into the preset's slot and then processed there in place.
        rendered[static_cast<size_t> (p)] = loop;
        zel::offline::renderInPlace (*processor, rendered[static_cast<size_t> (p)], rate, settings.blockSize);
        settingsText[static_cast<size_t> (p)] = zel::offline::describeSettings (*processor);
    };
    // One thread per preset; a preset whose thread cannot be made renders here.
    std::vector<std::thread> threads;
    for (int p = 0; p < presets; ++p)
    {
        // The std::thread constructor throws std::system_error when no thread can start. That
        // preset then renders synchronously here before the loop moves on.
        try
        {
            threads.emplace_back (render, p);
        }
        catch (const std::system_error&)
        {
            render (p);
        }
    }
    // Every thread must finish before `rendered` and `settingsText` are read below.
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
        // Selecting the preset makes the parameters' text show its values. The attack and sustain
        // columns are read from the first two parameters.
        names->setCurrentProgram (p);
        const auto& parameters = names->getParameters();
        Levels levels;
        levels.add (audio, audio.getNumSamples());
        // With a loop crest of 12.0 dB and a preset crest of 9.5 dB, the change is -2.50 dB; %+
        // prints the sign either way.
        const float crestChange = levels.crestDb() - loopLevels.crestDb();
        std::printf ("%-10s %8s %8s %+11.2f dB   %s\n", name.toRawUTF8(), parameters[0]->getCurrentValueAsText().toRawUTF8(),
                     parameters[1]->getCurrentValueAsText().toRawUTF8(), static_cast<double> (crestChange),
                     file.filename().c_str());
        // `overviews` was sized up front, so the pointers stored in `runs` stay valid while it is
        // filled.
        overviews[static_cast<size_t> (p)].add (loop, audio, audio.getNumSamples());
        runs.push_back ({ name + "  (" + settingsText[static_cast<size_t> (p)] + ")", &overviews[static_cast<size_t> (p)] });
    }

    const auto png = pngBytes (drawSheet (runs, rate, 1400, 300));
    // The sheet is written last, once every WAV has been written.
    if (const auto failure = writeWholeFile (sheet, png.getData(), png.getSize(), options.force, {}); failure.isNotEmpty())
    {
        std::cerr << "zel-render: " << failure << "\n";
        return 1;
    }
    std::printf ("\ncomparison sheet: %s\n", displayName (sheet).toRawUTF8());
    return 0;
}
} // namespace zel::render
