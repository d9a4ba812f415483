/*
 * Runs a host's audio and automation threads against one processor so a test can check that they
 * never corrupt each other. The constructor starts both threads at once, and both share only the
 * atomic `running` flag and the three counters. The test thread may read the counters at any time
 * while the threads run. The audio thread holds the processor's callback lock around each
 * processBlock, so anything else taking that lock waits between blocks. The automation thread
 * takes no lock. The processor is held by reference, so it must outlive this object, whose
 * destructor joins both threads.
 */
#pragma once

// The threads a host runs beside its message thread: an audio thread calling processBlock under
// the callback lock on noise with drum-like bursts, and an automation thread moving every
// parameter. Started on construction, stopped by stop() or the destructor.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace zel::test
{
// Loudness follows the sample index within the buffer: samples with n % 4000 below 200 get the
// ±0.9 burst and the rest get ±0.05. With the default 256-sample block, n restarts at 0 in every
// block, so samples 0–199 are loud and 200–255 quiet each time.
inline void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            buffer.setSample (ch, n, (random.nextFloat() - 0.5f) * (n % 4000 < 200 ? 1.8f : 0.1f));
}

class HostThreads
{
public:
    explicit HostThreads (juce::AudioProcessor& processorToDrive, int blockSize = 256)
        : processor (processorToDrive)
    {
        audio = std::thread (
            [this, blockSize]
            {
                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::MidiBuffer midi;
                juce::Random random (1);
                // Checked once per block, so stop() waits for at most one more processBlock before
                // the join returns.
                while (running)
                {
                    fillNoise (buffer, random);
                    {
                        const juce::ScopedLock lock (processor.getCallbackLock());
                        processor.processBlock (buffer, midi);
                    }
                    // Counts each channel whose peak over the whole block is not finite; the test
                    // expects this to stay at zero.
                    for (int ch = 0; ch < 2; ++ch)
                        if (! std::isfinite (buffer.getMagnitude (ch, 0, blockSize)))
                            ++nonFiniteOutputs;
                    ++blocks;
                }
            });
        automation = std::thread (
            [this]
            {
                juce::Random random (2);
                while (running)
                {
                    // Writes a fresh random normalised value to every parameter with no pause and
                    // no lock, so the audio thread sees values change in the middle of blocks.
                    for (auto* parameter : processor.getParameters())
                        parameter->setValueNotifyingHost (random.nextFloat());
                    ++automations;
                }
            });
    }

    ~HostThreads() { stop(); }

    void stop()
    {
        running = false;
        if (audio.joinable())
            audio.join();
        if (automation.joinable())
            automation.join();
    }

    // Public and atomic so the test can poll progress and results from its own thread while both
    // loops run.
    std::atomic<long> blocks{ 0 }, automations{ 0 }, nonFiniteOutputs{ 0 };

private:
    juce::AudioProcessor& processor;
    std::atomic<bool> running{ true };
    std::thread audio, automation;
};
} // namespace zel::test
