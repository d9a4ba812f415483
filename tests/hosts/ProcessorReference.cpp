// The reference for tests of whole programs (the LV2 host, the renderer): writes the drum loop as
// input, and checks a program's output against the processor run in-process with the same
// settings in 512-frame blocks, sample for sample.
//   processor-reference write-input IN.wav
//   processor-reference compare IN.wav OUT.wav ATTACK SUSTAIN
//   processor-reference compare-program IN.wav OUT.wav INDEX
#include "OfflineRender.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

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

int writeInput (const juce::File& file)
{
    const auto loop = zel::offline::synthesiseDrumLoop (48000.0, 3.0);
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 32, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples()) ? 0 : 1;
}

// Settings the program under test was given: either attack and sustain, or a factory program.
struct Settings
{
    float attack = 0.0f, sustain = 0.0f;
    int program = -1;
};

int compare (const juce::File& input, const juce::File& hostOutput, const Settings& settings)
{
    juce::AudioBuffer<float> audio, fromHost;
    double rate = 0.0, hostRate = 0.0;
    if (! readWav (input, audio, rate) || ! readWav (hostOutput, fromHost, hostRate))
    {
        std::cerr << "cannot read the WAV files\n";
        return 1;
    }

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& parameters = dynamic_cast<TransientProcessor&> (*processor).parameters;
    if (settings.program >= 0)
        processor->setCurrentProgram (settings.program);
    else
        for (auto [id, value] : { std::pair{ "attack", settings.attack }, std::pair{ "sustain", settings.sustain } })
        {
            auto* parameter = parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
    const auto original = audio;
    zel::offline::renderInPlace (*processor, audio, rate, 512);

    if (fromHost.getNumChannels() != audio.getNumChannels() || fromHost.getNumSamples() != audio.getNumSamples())
    {
        std::cerr << "shape differs: program output " << fromHost.getNumChannels() << "x" << fromHost.getNumSamples() << "\n";
        return 1;
    }

    long differing = 0, changed = 0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int n = 0; n < audio.getNumSamples(); ++n)
        {
            differing += juce::exactlyEqual (fromHost.getSample (ch, n), audio.getSample (ch, n)) ? 0 : 1;
            changed += juce::exactlyEqual (audio.getSample (ch, n), original.getSample (ch, n)) ? 0 : 1;
        }

    std::cout << "samples " << audio.getNumSamples() * audio.getNumChannels() << ", differing from in-process " << differing
              << ", changed by the shaper " << changed << "\n";
    // Neutral settings must pass the audio through untouched; any other must really shape it.
    const bool neutral = settings.program < 0 && juce::exactlyEqual (settings.attack, 0.0f)
                         && juce::exactlyEqual (settings.sustain, 0.0f);
    return differing == 0 && (neutral ? changed == 0 : changed > 0) ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray args (argv + 1, argc - 1);
    if (args.size() == 2 && args[0] == "write-input")
        return writeInput (juce::File (args[1]));
    if (args.size() == 5 && args[0] == "compare")
        return compare (juce::File (args[1]), juce::File (args[2]), { args[3].getFloatValue(), args[4].getFloatValue(), -1 });
    if (args.size() == 4 && args[0] == "compare-program")
        return compare (juce::File (args[1]), juce::File (args[2]), { 0.0f, 0.0f, args[3].getIntValue() });
    std::cerr << "usage: processor-reference write-input IN.wav | compare IN.wav OUT.wav ATTACK SUSTAIN"
                 " | compare-program IN.wav OUT.wav INDEX\n";
    return 2;
}
