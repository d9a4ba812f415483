// The built VST3 bundle in JUCE's own plug-in hosting, with its editor open on the display and the
// host automating every parameter from the audio thread while the message thread runs: inside the
// audio callback nothing may allocate, call into the kernel or wait for a lock (AudioThreadProbe).
// The probe covers the host's processBlock, which hands the block and the changes to process().
#include "../realtime/AudioThreadProbe.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
TEST (RealtimeHostVst3, ProcessWithTheEditorOpenAndEveryParameterAutomatedNeverAllocatesCallsOrWaits)
{
    HostedPlugin plugin (vst3Bundle);
    ASSERT_EQ (plugin.descriptionsFound, 1);
    constexpr int blockSize = 256;
    auto instance = plugin.create (48000.0, blockSize);
    ASSERT_NE (instance, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
    ASSERT_NE (editor, nullptr);
    editor->setVisible (true);
    editor->addToDesktop (0);

    std::atomic<bool> running{ true };
    std::atomic<long> blocks{ 0 };
    AudioThreadCalls calls;
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            juce::Random random (20261213);
            const auto& parameters = instance->getParameters();
            while (running.load())
            {
                // Every parameter moves, the host's bypass and program included, each in about
                // three blocks of four (an unmoved one must cost nothing either).
                for (auto* parameter : parameters)
                    if (random.nextInt (4) != 0)
                        parameter->setValue (random.nextFloat());
                for (int channel = 0; channel < 2; ++channel)
                    for (int n = 0; n < blockSize; ++n)
                        buffer.setSample (channel, n, random.nextFloat() - 0.5f);

                {
                    const AudioThreadProbe probe;
                    instance->processBlock (buffer, midi);
                    calls += probe.calls();
                }
                blocks.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (3)); // about a 5 ms device period
            }
        });

    // The message thread meanwhile paints the editor, runs its timers and delivers the host's values
    // to the plug-in's edit controller.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (3000);
    running.store (false);
    audio.join();
    editor->removeFromDesktop();
    editor.reset();
    instance->releaseResources();

    EXPECT_GT (blocks.load(), 300);
    EXPECT_EQ (calls.allocations, 0);
    EXPECT_EQ (calls.systemCalls, 0);
    EXPECT_EQ (calls.lockWaits, 0);
}
} // namespace
