/*
 * Runs an AudioProcessor offline over a buffer and makes test material for it. renderInPlace calls
 * prepareFor to give the processor matching input and output buses and prepare it, then
 * processInBlocks overwrites the buffer one block at a time, then releaseResources is called. This
 * order is needed because JUCE expects processBlock to run only between prepareToPlay and
 * releaseResources. describeSettings lists each ranged parameter's ID with its current value as
 * text. synthesiseDrumLoop builds a stereo 120 bpm kick, snare and hat pattern from a fixed random
 * seed, so repeated calls give the same audio.
 */
#include "OfflineRender.h"

#include <cmath>

namespace zel::offline
{
void prepareFor (juce::AudioProcessor& processor, int channels, double sampleRate, int blockSize)
{
    // Any channel count other than 1 gets a stereo layout, on both the input and the output bus.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize)
{
    jassert (blockSize > 0);
    // One empty MIDI buffer is reused for every block.
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int length = juce::jmin (blockSize, audio.getNumSamples() - start);
        // The block points into audio's own channel data at offset start, with no copy, so
        // processBlock writes its result straight back. For example, 1000 samples at block size
        // 256 are processed as 256, 256, 256 and 232.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }
}

void renderInPlace (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, double sampleRate, int blockSize)
{
    prepareFor (processor, audio.getNumChannels(), sampleRate, blockSize);
    processInBlocks (processor, audio, blockSize);
    processor.releaseResources();
}

juce::String describeSettings (juce::AudioProcessor& processor)
{
    juce::StringArray parts;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parts.add (ranged->getParameterID() + " " + ranged->getCurrentValueAsText());
    return parts.joinIntoString (", ");
}

juce::AudioBuffer<float> synthesiseDrumLoop (double sampleRate, double seconds)
{
    // The length is truncated to whole samples.
    const int length = static_cast<int> (seconds * sampleRate);
    juce::AudioBuffer<float> loop (2, length);
    loop.clear();

    const double beat = 0.5; // 120 bpm
    const double pi = juce::MathConstants<double>::pi;
    // The fixed seed makes the noise repeatable. Snare and hat draw from the same generator, so
    // the order of the hits shapes the noise each one gets.
    juce::Random random (1234);

    auto addHit = [&] (double startSeconds, auto&& voice, float panLeft, float panRight)
    {
        const int start = static_cast<int> (startSeconds * sampleRate);
        for (int n = start; n < length; ++n)
        {
            const double t = (n - start) / sampleRate;
            const float x = static_cast<float> (voice (t));
            // This check runs after voice(t) is called, so each hit lasts at most about 0.6 s and
            // is also cut off at the end of the loop.
            if (t > 0.6)
                break;
            loop.addSample (0, n, x * panLeft);
            loop.addSample (1, n, x * panRight);
        }
    };

    auto kick = [&] (double t)
    {
        // The phase gives an instantaneous frequency of 45 + 110 * exp(-30t) Hz. The kick
        // therefore starts at 155 Hz and falls toward 45 Hz.
        const double phase = 2.0 * pi * (45.0 * t + (110.0 / 30.0) * (1.0 - std::exp (-30.0 * t)));
        return 0.5 * std::sin (phase) * std::exp (-6.0 * t);
    };
    auto snare = [&] (double t)
    {
        return 0.5 * (random.nextFloat() * 2.0 - 1.0) * std::exp (-18.0 * t) +
               0.3 * std::sin (2.0 * pi * 190.0 * t) * std::exp (-25.0 * t);
    };
    auto hat = [&] (double t) { return 0.12 * (random.nextFloat() * 2.0 - 1.0) * std::exp (-70.0 * t); };

    // Steps are eighth notes, 0.25 s apart. The step number is rounded from the accumulated time
    // so that float drift cannot skip or repeat a step. Kicks land on steps 0, 4, 8 and so on,
    // snares halfway between them, and hats on every step.
    for (double time = 0.0; time < seconds; time += beat * 0.5)
    {
        const int step = static_cast<int> (std::lround (time / (beat * 0.5)));
        if (step % 4 == 0)
            addHit (time, kick, 1.0f, 1.0f);
        if (step % 4 == 2)
            addHit (time, snare, 0.9f, 1.0f);
        addHit (time, hat, 0.6f, 1.0f);
    }
    return loop;
}
} // namespace zel::offline
