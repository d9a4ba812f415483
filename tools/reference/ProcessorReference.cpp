// The reference for tests of whole programs (the LV2 host, the renderer): writes the drum loop as
// input, and checks a program's output against the processor run in-process with the same
// settings in 512-frame blocks, sample for sample; lists what each factory program sets, for hosts'
// program lists to be checked against.
//   processor-reference write-input IN.wav [CHANNEL.wav...]   (also each channel alone, for hosts that keep one file per channel)
//   processor-reference compare IN.wav OUT.wav ATTACK SUSTAIN
//   processor-reference compare-program IN.wav OUT.wav INDEX
//   processor-reference state ATTACK SUSTAIN   (the state block in the framework's "size.base64" text, as
//                                               the Standalone's settings file and LV2 states hold it)
//   processor-reference restore STATE_FILE ATTACK SUSTAIN   (attack and sustain that a processor set to
//                                               ATTACK and SUSTAIN holds after restoring the block)
//   processor-reference programs      (one line per program: name, attack, sustain; tab-separated)
//   processor-reference parameters    (one line per parameter: ID, name, minimum, maximum; tab-separated)
#include "OfflineRender.h"
#include "ParameterValues.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
bool readWav (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate)
{
    if (! file.existsAsFile())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    sampleRate = reader->sampleRate;
    return reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, int firstChannel, int numChannels)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), 48000.0, static_cast<unsigned int> (numChannels), 32, {}, 0));
    if (writer == nullptr)
        return false;
    juce::AudioBuffer<float> channels (numChannels, audio.getNumSamples());
    for (int channel = 0; channel < numChannels; ++channel)
        channels.copyFrom (channel, 0, audio, firstChannel + channel, 0, audio.getNumSamples());
    return writer->writeFromAudioSampleBuffer (channels, 0, channels.getNumSamples());
}

// Hosts that keep one file per channel get each channel alone as well, written by the same float
// writer, so that no conversion stands between them and the reference.
int writeInput (const juce::File& file, const juce::StringArray& channelFiles)
{
    const auto loop = zel::offline::synthesiseDrumLoop (48000.0, 3.0);
    bool written = writeWav (file, loop, 0, loop.getNumChannels());
    for (int channel = 0; channel < channelFiles.size() && channel < loop.getNumChannels(); ++channel)
        written = written && writeWav (juce::File (channelFiles[channel]), loop, channel, 1);
    return written ? 0 : 1;
}

// Settings the program under test was given: either attack and sustain, or a factory program.
struct Settings
{
    float attack = 0.0f, sustain = 0.0f;
    int program = -1;
};

std::unique_ptr<juce::AudioProcessor> processorWith (const Settings& settings)
{
    auto processor = std::make_unique<TransientProcessor>();
    if (settings.program >= 0)
    {
        processor->setCurrentProgram (settings.program);
    }
    else
    {
        Parameters::setValue (processor->parameters, Parameters::attack.id, settings.attack);
        Parameters::setValue (processor->parameters, Parameters::sustain.id, settings.sustain);
    }
    return processor;
}

int printState (const Settings& settings)
{
    juce::MemoryBlock block;
    processorWith (settings)->getStateInformation (block);
    std::cout << block.toBase64Encoding() << '\n';
    return 0;
}

int compare (const juce::File& input, const juce::File& hostOutput, const Settings& settings)
{
    juce::AudioBuffer<float> audio, fromHost;
    double rate = 0.0, hostRate = 0.0;
    if (! readWav (input, audio, rate) || ! readWav (hostOutput, fromHost, hostRate))
    {
        std::cerr << "cannot read the WAV files\n";
        return 1;
    }

    const auto processor = processorWith (settings);
    const auto original = audio;
    zel::offline::renderInPlace (*processor, audio, rate, 512);

    if (fromHost.getNumChannels() != audio.getNumChannels() || fromHost.getNumSamples() != audio.getNumSamples())
    {
        std::cerr << "shape differs: program output " << fromHost.getNumChannels() << "x" << fromHost.getNumSamples() << "\n";
        return 1;
    }

    long differing = 0, changed = 0;
    int firstDifferingFrame = audio.getNumSamples();
    float largestDifference = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int n = 0; n < audio.getNumSamples(); ++n)
        {
            const bool same = juce::exactlyEqual (fromHost.getSample (ch, n), audio.getSample (ch, n));
            differing += same ? 0 : 1;
            firstDifferingFrame = same ? firstDifferingFrame : std::min (firstDifferingFrame, n);
            largestDifference = std::max (largestDifference, std::abs (fromHost.getSample (ch, n) - audio.getSample (ch, n)));
            changed += juce::exactlyEqual (audio.getSample (ch, n), original.getSample (ch, n)) ? 0 : 1;
        }

    std::cout << "samples " << audio.getNumSamples() * audio.getNumChannels() << ", differing from in-process " << differing
              << ", changed by the shaper " << changed << "\n";
    if (differing > 0)
        std::cout << "first differing frame " << firstDifferingFrame << ", largest difference " << largestDifference << "\n";
    // Neutral settings must pass the audio through untouched; any other must really shape it.
    const bool neutral =
        settings.program < 0 && juce::exactlyEqual (settings.attack, 0.0f) && juce::exactlyEqual (settings.sustain, 0.0f);
    return differing == 0 && (neutral ? changed == 0 : changed > 0) ? 0 : 1;
}

// What a processor set to `settings` holds after it is given the state block in `file`: the
// plug-in's own restore rule, for hosts that hand it a block unchanged.
int restoreState (const juce::File& file, const Settings& settings)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
    {
        std::cerr << "cannot read " << file.getFullPathName() << "\n";
        return 1;
    }
    auto processor = processorWith (settings);
    processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    const auto& parameters = dynamic_cast<TransientProcessor&> (*processor).parameters;
    std::cout << Parameters::valueOf (parameters, Parameters::attack.id) << ' '
              << Parameters::valueOf (parameters, Parameters::sustain.id) << '\n';
    return 0;
}

int listPrograms()
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    const auto& parameters = dynamic_cast<TransientProcessor&> (*processor).parameters;
    for (int index = 0; index < processor->getNumPrograms(); ++index)
    {
        processor->setCurrentProgram (index);
        std::cout << processor->getProgramName (index) << '\t' << Parameters::valueOf (parameters, Parameters::attack.id) << '\t'
                  << Parameters::valueOf (parameters, Parameters::sustain.id) << '\n';
    }
    return 0;
}

int listParameters()
{
    for (const auto& parameter : Parameters::all)
        std::cout << parameter.id << '\t' << parameter.name << '\t' << parameter.minimum << '\t' << parameter.maximum << '\n';
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray args (argv + 1, argc - 1);
    if (args.size() >= 2 && args[0] == "write-input")
        return writeInput (juce::File (args[1]), juce::StringArray (argv + 3, argc - 3));
    if (args.size() == 5 && args[0] == "compare")
        return compare (juce::File (args[1]), juce::File (args[2]), { args[3].getFloatValue(), args[4].getFloatValue(), -1 });
    if (args.size() == 4 && args[0] == "compare-program")
        return compare (juce::File (args[1]), juce::File (args[2]), { 0.0f, 0.0f, args[3].getIntValue() });
    if (args.size() == 3 && args[0] == "state")
        return printState ({ args[1].getFloatValue(), args[2].getFloatValue(), -1 });
    if (args.size() == 4 && args[0] == "restore")
        return restoreState (juce::File (args[1]), { args[2].getFloatValue(), args[3].getFloatValue(), -1 });
    if (args.size() == 1 && args[0] == "programs")
        return listPrograms();
    if (args.size() == 1 && args[0] == "parameters")
        return listParameters();
    std::cerr << "usage: processor-reference write-input IN.wav [CHANNEL.wav...] | compare IN.wav OUT.wav ATTACK SUSTAIN"
                 " | compare-program IN.wav OUT.wav INDEX | state ATTACK SUSTAIN | restore STATE_FILE ATTACK SUSTAIN"
                 " | programs | parameters\n";
    return 2;
}
