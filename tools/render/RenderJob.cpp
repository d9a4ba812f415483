#include "RenderJob.h"

#include "OfflineRender.h"
#include "ParameterTable.h"
#include "Plot.h"

#include <cmath>

namespace zel::render
{
namespace
{
    juce::AudioFormatManager& formats()
    {
        thread_local juce::AudioFormatManager manager;
        if (manager.getNumKnownFormats() == 0)
        {
            manager.registerFormat (new juce::WavAudioFormat(), true);
            manager.registerFormat (new juce::AiffAudioFormat(), false);
        }
        return manager;
    }

    void setParameter (juce::AudioProcessor& processor, const juce::String& id, float value)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
                ranged != nullptr && ranged->getParameterID() == id)
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
    }
} // namespace

float Levels::crestDb() const { return rms > 0.0f ? 20.0f * std::log10 (peak / rms) : 0.0f; }

std::unique_ptr<juce::AudioProcessor> createConfiguredProcessor (const Settings& settings)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    if (settings.stateBlock.getSize() > 0)
        processor->setStateInformation (settings.stateBlock.getData(), static_cast<int> (settings.stateBlock.getSize()));
    if (settings.presetIndex >= 0)
        processor->setCurrentProgram (settings.presetIndex);
    if (settings.attack.has_value())
        setParameter (*processor, Parameters::attack.id, *settings.attack);
    if (settings.sustain.has_value())
        setParameter (*processor, Parameters::sustain.id, *settings.sustain);
    if (settings.bypass)
        setParameter (*processor, Parameters::bypass.id, 1.0f);
    return processor;
}

Levels measure (const juce::AudioBuffer<float>& audio)
{
    Levels levels;
    double sumOfSquares = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* samples = audio.getReadPointer (ch);
        for (int n = 0; n < audio.getNumSamples(); ++n)
        {
            levels.peak = juce::jmax (levels.peak, std::abs (samples[n]));
            sumOfSquares += double (samples[n]) * samples[n];
        }
    }
    const auto count = double (audio.getNumChannels()) * audio.getNumSamples();
    levels.rms = count > 0.0 ? static_cast<float> (std::sqrt (sumOfSquares / count)) : 0.0f;
    return levels;
}

juce::int64 lengthOf (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (file));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

juce::String readAudio (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate)
{
    if (! file.existsAsFile())
        return "no such file";
    if (! file.hasReadAccess())
        return "cannot read the file";
    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (file));
    if (reader == nullptr)
        return "not a WAV or AIFF file this tool can read";
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return juce::String (reader->numChannels) + " channels; only mono and stereo are supported";
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        return "the file is too long";

    audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    sampleRate = reader->sampleRate;
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return "the file is damaged or truncated";
    return {};
}

juce::String writeWavAtomically (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate,
                                 int bitsPerSample)
{
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + ".partial-" +
                                                  juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    {
        auto stream = temporary.createOutputStream();
        if (stream == nullptr || ! stream->openedOk())
            return "cannot write to " + target.getParentDirectory().getFullPathName();

        juce::WavAudioFormat wav; // 32 bits per sample are written as floating point
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            stream.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), bitsPerSample, {}, 0));
        if (writer != nullptr)
            stream.release(); // the writer owns it now
        const bool written =
            writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) && writer->flush();
        writer.reset();
        if (! written)
        {
            temporary.deleteFile();
            return "writing the output failed (disk full?)";
        }
    }
    if (! temporary.moveFileTo (target))
    {
        temporary.deleteFile();
        return "cannot move the finished file to " + target.getFullPathName();
    }
    return {};
}

Result renderFile (const juce::File& input, const juce::File& output, const Settings& settings, const juce::File& plotFile,
                   std::atomic<juce::int64>& progress)
{
    Result result;
    result.input = input;
    result.output = output;

    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    result.error = readAudio (input, audio, sampleRate);
    if (result.error.isNotEmpty())
        return result;

    const auto original = plotFile != juce::File() ? audio : juce::AudioBuffer<float>();
    result.in = measure (audio);

    auto processor = createConfiguredProcessor (settings);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Render in slices so the progress bar moves; the processor stays prepared throughout.
    const int slice = settings.blockSize * 64;
    zel::offline::prepareFor (*processor, audio.getNumChannels(), sampleRate, settings.blockSize);
    for (int start = 0; start < audio.getNumSamples(); start += slice)
    {
        const int length = juce::jmin (slice, audio.getNumSamples() - start);
        juce::AudioBuffer<float> part (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        zel::offline::processInBlocks (*processor, part, settings.blockSize);
        progress += length;
    }
    processor->releaseResources();
    result.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    result.out = measure (audio);

    result.error = writeWavAtomically (output, audio, sampleRate, settings.bitsPerSample);
    if (result.error.isEmpty() && plotFile != juce::File())
        result.error = writePlot (plotFile, original, audio, sampleRate,
                                  input.getFileName() + "  (" + zel::offline::describeSettings (*processor) + ")");
    result.ok = result.error.isEmpty();
    return result;
}
} // namespace zel::render
