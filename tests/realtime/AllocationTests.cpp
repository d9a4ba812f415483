// The audio thread must never allocate, call into the kernel or wait for a lock: count each on the
// thread that runs processBlock (AudioThreadProbe). malloc is replaced, so operator new is counted too.
#include "../TestSupport.h"
#include "AudioThreadProbe.h"
#include "ParameterTable.h"
#include "ParameterValues.h"
#include "PluginProcessor.h"
#include "PresetTable.h"
#include "ui/LabeledKnob.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace
{
// Storing the pointer in a volatile forces the compiler to keep the operator new call in the first
// case.
void* volatile allocationSink = nullptr; // keeps the compiler from leaving out the allocation below
} // namespace

// Each thing an audio thread must not do, done once under the probe: each must show in its count.
TEST (RealtimeSafety, TheProbeSeesWhatAnAudioThreadMustNotDo)
{
    // Each case pairs a label and an action with a pointer to the AudioThreadCalls counter that
    // the action must raise.
    struct Case
    {
        const char* what;
        std::function<void()> action;
        long AudioThreadCalls::*count;
    };
    std::mutex held;
    // write to descriptor -1 fails, but only after entering the kernel, so it still counts as a
    // system call; the lock case captures the mutex by reference to contend with the holder
    // thread.
    const Case cases[] = {
        { "operator new", [] { ::operator delete (allocationSink = ::operator new (16)); }, &AudioThreadCalls::allocations },
        { "write() to a closed descriptor", [] { [[maybe_unused]] auto ignored = write (-1, "x", 1); },
          &AudioThreadCalls::systemCalls },
        { "a raw system call", [] { syscall (SYS_getpid); }, &AudioThreadCalls::systemCalls },
        { "a yield", [] { std::this_thread::yield(); }, &AudioThreadCalls::systemCalls },
        { "a mutex another thread holds", [&held] { const std::lock_guard wait (held); }, &AudioThreadCalls::lockWaits },
    };
    for (const auto& c : cases)
    {
        // For the lock case another thread holds the mutex a while; the others find it free.
        std::atomic<bool> isHeld{ false };
        std::thread holder;
        // Comparing the member pointer picks out the lock case.
        if (c.count == &AudioThreadCalls::lockWaits)
        {
            holder = std::thread (
                [&]
                {
                    const std::lock_guard hold (held);
                    isHeld.store (true);
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
                });
            // Waits until the holder owns the mutex, so the action really blocks; the holder
            // releases it after 50 ms and the lock_guard then succeeds.
            while (! isHeld.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        AudioThreadCalls calls;
        {
            // The probe is read while it is still alive and destroyed before the join, so joining
            // the holder is not counted.
            const AudioThreadProbe probe;
            c.action();
            calls = probe.calls();
        }
        if (holder.joinable())
            holder.join();
        // At least one, not exactly one, is enough to show the probe notices this kind of call.
        EXPECT_GE (calls.*c.count, 1) << c.what;
    }
}

TEST (RealtimeSafety, ProcessBlockNeitherAllocatesNorCallsTheSystemNorWaits)
{
    // Created the way a host does; the dynamic_cast on a reference throws std::bad_cast if the
    // result is not a TransientProcessor.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    // 1024 is the largest size in blockSizes, so no block exceeds the prepared maximum.
    processor->prepareToPlay (48000.0, 1024);
    auto& parameters = dynamic_cast<TransientProcessor&> (*processor).parameters;
    auto* attack = parameters.getParameter (Parameters::attack.id);
    auto* sustain = parameters.getParameter (Parameters::sustain.id);
    auto* bypass = parameters.getParameter (Parameters::bypass.id);

    juce::AudioBuffer<float> buffer (2, 1024);
    juce::MidiBuffer midi;
    juce::Random random (42);
    // Cycled by block % 6: a single sample, an odd 17, powers of two up to the prepared 1024, and
    // an empty block.
    const int blockSizes[] = { 1, 17, 64, 512, 1024, 0 };

    AudioThreadCalls calls;
    for (int block = 0; block < 3000; ++block)
    {
        // Parameter changes come from "another thread" between blocks; they are not counted.
        attack->setValueNotifyingHost (random.nextFloat());
        sustain->setValueNotifyingHost (random.nextFloat());
        // Every seventh block is bypassed, so both paths run and the switch between them happens
        // often.
        bypass->setValueNotifyingHost (block % 7 == 0 ? 1.0f : 0.0f);

        const int numSamples = blockSizes[block % 6];
        // avoidReallocating keeps the 1024-sample storage, and neither this nor the filling below
        // runs under the probe.
        buffer.setSize (2, numSamples, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < numSamples; ++n)
                buffer.setSample (ch, n, random.nextFloat() * 2.0f - 1.0f);
        // Every eleventh non-empty block puts an infinity in the first left sample to exercise
        // non-finite input.
        if (block % 11 == 0 && numSamples > 0)
            buffer.setSample (0, 0, std::numeric_limits<float>::infinity());
        if (block % 13 == 0)
            buffer.clear(); // flagged silent

        // Only processBlock runs under the probe; its calls are summed over all 3000 blocks.
        const AudioThreadProbe probe;
        processor->processBlock (buffer, midi);
        calls += probe.calls();
    }
    EXPECT_EQ (calls.allocations, 0);
    EXPECT_EQ (calls.systemCalls, 0);
    EXPECT_EQ (calls.lockWaits, 0);
}

TEST (RealtimeSafety, RefusedStateBlocksCostOnlyTheCheck)
{
    TransientProcessor processor;
    const unsigned char hugeChildCount[] = { 'P', 'A', 'R', 'A', 'M', 'E', 'T', 'E', 'R', 'S', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f };
    const unsigned char hugeBinary[] = { 'P', 0, 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 1, 2 };
    std::vector<unsigned char> deep;
    // 100000 copies of the 5-byte group make a 500000-byte input.
    for (int i = 0; i < 100000; ++i)
        deep.insert (deep.end(), { 'N', 0, 0, 1, 1 });

    // Each refused block gets its own probe, so one blob's allocations do not mix with another's.
    for (const auto& [data, size] : { std::pair<const unsigned char*, size_t>{ hugeChildCount, sizeof hugeChildCount },
                                      std::pair<const unsigned char*, size_t>{ hugeBinary, sizeof hugeBinary },
                                      std::pair<const unsigned char*, size_t>{ deep.data(), deep.size() } })
    {
        const AudioThreadProbe probe;
        processor.setStateInformation (data, static_cast<int> (size));
        EXPECT_LE (probe.calls().allocations, 1) << "only the check's own small stack may be allocated";
    }
}

// A host may choose a program on its audio thread (the VST3 client passes the program parameter
// on there). With the editor open, that call neither allocates, calls the system nor waits; the
// next block runs with the program's values, and the editor's knobs show them once the message
// thread has run.
TEST (RealtimeSafety, AProgramChosenOnTheAudioThreadCallsNothingThereAndReachesTheEditorLater)
{
    TransientProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // Finds the LabeledKnob whose slider title matches the parameter name; NaN when none matches
    // never compares equal, so a missing knob fails the wait.
    auto knobValue = [&editor] (const Parameters::Info& info)
    {
        for (auto* child : editor->getChildren())
            if (auto* knob = dynamic_cast<zel::ui::LabeledKnob*> (child);
                knob != nullptr && knob->getSlider().getTitle() == info.name)
                return knob->getSlider().getValue();
        return std::numeric_limits<double>::quiet_NaN();
    };

    for (int program = 0; program < processor.getNumPrograms(); ++program)
    {
        // factorySettings is indexed by program number, so its order must match the program order.
        const auto& preset = Presets::factorySettings[static_cast<size_t> (program)];
        AudioThreadCalls calls;
        // A fresh thread stands in for the host's audio thread; the join orders the write to calls
        // before the checks read it.
        std::thread audio (
            [&]
            {
                const AudioThreadProbe probe;
                processor.setCurrentProgram (program);
                calls = probe.calls();
            });
        audio.join();
        EXPECT_EQ (calls.allocations, 0) << preset.name;
        EXPECT_EQ (calls.systemCalls, 0) << preset.name;
        EXPECT_EQ (calls.lockWaits, 0) << preset.name;
        // Checked right after the join, before any messages run, so the values must already be set
        // by the call itself.
        EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), preset.attack) << preset.name;
        EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::sustain.id), preset.sustain) << preset.name;

        // The knobs follow only once the message thread runs; the EXPECT fails if pumping ends
        // without both knobs matching.
        EXPECT_TRUE (zel::test::pumpMessagesUntil (
            [&]
            {
                return juce::approximatelyEqual (static_cast<float> (knobValue (Parameters::attack)), preset.attack) &&
                       juce::approximatelyEqual (static_cast<float> (knobValue (Parameters::sustain)), preset.sustain);
            }))
            << preset.name << ": the knobs show " << knobValue (Parameters::attack) << " and " << knobValue (Parameters::sustain);
    }
}

namespace
{
// The Standalone's audio device as far as its player asks: stereo in and out, 48 kHz, 256 frames.
struct StereoDevice final : juce::AudioIODevice
{
    StereoDevice()
        : juce::AudioIODevice ("test", "test")
    {
    }
    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }
    // An empty string tells the caller that opening succeeded.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    // Starting does nothing: the test's own thread drives the callback instead.
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    // Bitmask 3 marks channels 0 and 1 active, which is stereo.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};
} // namespace

// The Standalone runs the processor through the framework's player on the device's thread. With the
// editor open and its controls in use on the message thread (knobs turned, bypass toggled, presets
// picked), the device callback neither allocates, calls the system nor waits.
TEST (RealtimeSafety, TheStandalonesDeviceCallbackCallsNothingWhileTheEditorIsUsed)
{
    TransientProcessor processor;
    juce::AudioProcessorPlayer player;
    player.setProcessor (&processor);
    StereoDevice device;
    // The player takes sample rate and block size from the device, 48 kHz and 256 frames.
    player.audioDeviceAboutToStart (&device);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    std::atomic<bool> running{ true };
    std::atomic<long> blocks{ 0 };
    AudioThreadCalls calls;
    std::thread audio (
        [&]
        {
            // Buffers are made once, before any probe, so the loop reuses them.
            juce::AudioBuffer<float> in (2, 256), out (2, 256);
            juce::Random random (5);
            while (running.load())
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int n = 0; n < 256; ++n)
                        in.setSample (channel, n, random.nextFloat() - 0.5f);
                {
                    const AudioThreadProbe probe;
                    // Two input and two output channels of 256 frames with a default context, as a
                    // device would pass.
                    player.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2,
                                                             256, {});
                    calls += probe.calls();
                }
                blocks.fetch_add (1);
                // The pause falls outside the probe and gives the message thread room between
                // blocks.
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    // Collects every knob's slider and the last Button child; exactly two knobs and a bypass
    // button are required.
    std::vector<juce::Slider*> knobs;
    juce::Button* bypass = nullptr;
    for (auto* child : editor->getChildren())
    {
        if (auto* knob = dynamic_cast<zel::ui::LabeledKnob*> (child))
            knobs.push_back (&knob->getSlider());
        if (auto* button = dynamic_cast<juce::Button*> (child))
            bypass = button;
    }
    ASSERT_EQ (knobs.size(), 2u);
    ASSERT_NE (bypass, nullptr);

    juce::Random random (11);
    for (int edit = 0; edit < 400; ++edit)
    {
        auto& knob = *knobs[static_cast<size_t> (edit) % knobs.size()];
        {
            // Wraps the change in a gesture begin and end, as a user drag would.
            const juce::Slider::ScopedDragNotification gesture (knob);
            // Values span -100 to 100; the synchronous notification runs listeners now on this
            // thread while the device thread keeps calling back.
            knob.setValue (random.nextFloat() * 200.0 - 100.0, juce::sendNotificationSync);
        }
        if (edit % 25 == 0)
            bypass->triggerClick();
        // Edits 0, 40, ... 360 pick programs 0 to 4 twice: edit / 40 % 5.
        if (edit % 40 == 0)
            processor.setCurrentProgram (edit / 40 % processor.getNumPrograms());
        // Lets queued editor updates run, as the message loop would.
        zel::test::pumpMessages();
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
    // The device thread stops before the player is told the device stopped, so no callback
    // overlaps the teardown.
    running.store (false);
    audio.join();
    player.audioDeviceStopped();
    player.setProcessor (nullptr);

    // With 400 edits and at least 3 ms each, more than 100 blocks shows the callback really ran
    // alongside the edits.
    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (calls.allocations, 0);
    EXPECT_EQ (calls.systemCalls, 0);
    EXPECT_EQ (calls.lockWaits, 0);
}
