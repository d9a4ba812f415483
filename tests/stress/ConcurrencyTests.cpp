// Hosts call the plug-in from several threads at once. These tests run the threads a host would,
// for a few seconds, and are also built under ThreadSanitizer (make tsan).
#include "../HostThreads.h"
#include "../TestSupport.h"
#include "ParameterTable.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
double stressSeconds() { return juce::SystemStats::getEnvironmentVariable ("ZEL_STRESS_SECONDS", "3").getDoubleValue(); }

// Runs `work (thread, running)` on `count` host threads while this thread, the message thread, runs
// every timer and message as soon as it is due, for the stress time (at least a second); then stops
// the threads, joins them and runs what they left for the message thread.
template <typename Work> void runOnHostThreadsWhileMessagesRun (int count, Work&& work)
{
    std::atomic<bool> running{ true };
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back ([&, t] { work (t, running); });

    const auto until = juce::Time::getMillisecondCounterHiRes() + std::max (1.0, stressSeconds()) * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < until)
        zel::test::pumpMessages();
    running = false;
    for (auto& thread : threads)
        thread.join();
    zel::test::pumpMessages();
}

bool hasLegalSettings (TransientProcessor& processor)
{
    for (const char* id : { Parameters::attack.id, Parameters::sustain.id })
    {
        const float value = processor.parameters.getRawParameterValue (id)->load();
        if (! (value >= -100.0f && value <= 100.0f))
            return false;
    }
    const float bypass = processor.parameters.getRawParameterValue (Parameters::bypass.id)->load();
    return juce::exactlyEqual (bypass, 0.0f) || juce::exactlyEqual (bypass, 1.0f);
}

// A host's scanner or a plug-in client builds processors on its own thread while the message thread
// runs timers. This parameter holds its parameter state's construction open, once, for longer than
// that state's first timer tick (100 ms), just after the parameter before it has been added: a tick
// inside the constructor would read the parameter table while it is being filled, and would use up
// the first parameter's pending write, so the finished state would lack that parameter's value.
class ParameterHoldingConstructionOpen final : public juce::AudioParameterFloat
{
public:
    explicit ParameterHoldingConstructionOpen (const char* id)
        : juce::AudioParameterFloat (juce::ParameterID{ id, 1 }, id, -1.0f, 1.0f, 0.0f)
    {
    }

private:
    float getDefaultValue() const override
    {
        if (! held.exchange (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (250));
        return convertTo0to1 (0.0f);
    }

    mutable std::atomic<bool> held{ false };
};

class ProcessorBuiltSlowly final : public juce::AudioProcessor
{
public:
    ProcessorBuiltSlowly()
        : state (*this, nullptr, "STATE",
                 { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ "first", 1 }, "first", -1.0f, 1.0f, 0.5f),
                   std::make_unique<ParameterHoldingConstructionOpen> ("second") })
    {
    }

    juce::AudioProcessorValueTreeState state;

    const juce::String getName() const override { return "built slowly"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

TEST (Concurrency, AudioAutomationProgramsEditorsAndStateAtOnce)
{
    TransientProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    zel::test::HostThreads host (processor);
    std::atomic<bool> running{ true };
    std::atomic<long> restores{ 0 }, illegalRestores{ 0 };

    std::thread stateThread (
        [&]
        {
            while (running)
            {
                juce::MemoryBlock saved;
                processor.getStateInformation (saved);
                TransientProcessor elsewhere;
                elsewhere.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
                if (! hasLegalSettings (elsewhere))
                    ++illegalRestores;
                processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
                ++restores;
            }
        });

    // This thread is the message thread: programs, editors and their meters.
    int editorsOpened = 0;
    const auto until = juce::Time::getMillisecondCounterHiRes() + stressSeconds() * 1000.0;
    for (int i = 0; juce::Time::getMillisecondCounterHiRes() < until; ++i)
    {
        processor.setCurrentProgram (i % 5);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ++editorsOpened;
        for (int tick = 0; tick < 3; ++tick)
        {
            for (auto* child : editor->getChildren())
                if (auto* meter = dynamic_cast<zel::ui::MeterComponent*> (child))
                    meter->timerCallback();
            zel::test::pumpMessages();
        }
        if (i % 8 == 0)
            zel::test::render (*editor);
    }

    running = false;
    host.stop();
    stateThread.join();
    zel::test::pumpMessages();

    std::cout << "      " << host.blocks << " blocks, " << host.automations << " automation rounds, " << restores
              << " save/restore rounds, " << editorsOpened << " editors\n";
    EXPECT_GT (host.blocks.load(), 100);
    EXPECT_GT (restores.load(), 10);
    EXPECT_EQ (illegalRestores.load(), 0);
    EXPECT_EQ (host.nonFiniteOutputs.load(), 0);
    EXPECT_TRUE (hasLegalSettings (processor));
}

TEST (Lifecycle, PrepareProcessReleaseAtOtherRatesSizesAndLayouts)
{
    auto processor = std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
    processor->setCurrentProgram (1);
    juce::Random random (3);
    juce::MidiBuffer midi;

    struct Step
    {
        double rate;
        int block;
        int channels;
    };
    const Step steps[] = { { 44100.0, 512, 2 }, { 96000.0, 64, 2 },  { 22050.0, 4096, 1 },
                           { 192000.0, 1, 2 },  { 48000.0, 333, 1 }, { 88200.0, 2048, 2 } };
    for (const auto& step : steps)
    {
        const auto set = step.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (processor->setBusesLayout (layout)) << step.channels;
        processor->setRateAndBufferSizeDetails (step.rate, step.block);
        processor->prepareToPlay (step.rate, step.block);

        // The step response after each prepare is that of a fresh processor at the new rate.
        juce::AudioBuffer<float> buffer (step.channels, step.block);
        for (int ch = 0; ch < step.channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, step.block);
        processor->processBlock (buffer, midi);
        EXPECT_GT (buffer.getSample (0, 0), 0.5f) << step.rate; // "Snap" raises the onset

        for (int i = 0; i < 20; ++i)
        {
            zel::test::fillNoise (buffer, random);
            processor->processBlock (buffer, midi);
            for (int ch = 0; ch < step.channels; ++ch)
                ASSERT_TRUE (std::isfinite (buffer.getMagnitude (ch, 0, step.block)));
        }
        processor->releaseResources();
    }
}

TEST (Lifecycle, ManyInstancesCreatedAndDestroyedInParallel)
{
    std::atomic<int> failures{ 0 }, instances{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back (
            [&, t]
            {
                juce::Random random (t);
                for (int i = 0; i < 25; ++i)
                {
                    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
                    processor->setCurrentProgram (random.nextInt (5));
                    processor->prepareToPlay (44100.0 + 1000.0 * t, 128);
                    juce::AudioBuffer<float> buffer (2, 128);
                    juce::MidiBuffer midi;
                    zel::test::fillNoise (buffer, random);
                    processor->processBlock (buffer, midi);
                    juce::MemoryBlock state;
                    processor->getStateInformation (state);
                    processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                    if (! hasLegalSettings (dynamic_cast<TransientProcessor&> (*processor)) || state.getSize() != 132)
                        ++failures;
                    ++instances;
                }
            });
    for (auto& thread : threads)
        thread.join();
    zel::test::pumpMessages();
    EXPECT_EQ (instances.load(), 100);
    EXPECT_EQ (failures.load(), 0);
}

// Processors built and destroyed on two host threads in a tight loop, while this thread, the
// message thread, runs every timer as soon as it is due. Every slowly built state must come out
// whole: each parameter's value in the state, no tick having run inside its constructor. Under
// ThreadSanitizer (make tsan) the same overlap is also reported as a race.
TEST (Lifecycle, ProcessorsBuiltOffTheMessageThreadWhileTimersRun)
{
    std::atomic<int> slowBuilds{ 0 }, incompleteStates{ 0 }, quickBuilds{ 0 };
    const auto buildAndDestroy = [&] (int, const std::atomic<bool>& running)
    {
        while (running)
        {
            {
                ProcessorBuiltSlowly slow;
                const auto copy = slow.state.copyState();
                for (const char* id : { "first", "second" })
                    if (! copy.getChildWithProperty ("id", id).hasProperty ("value"))
                        ++incompleteStates;
                ++slowBuilds;
            }
            for (int i = 0; i < 20 && running; ++i)
            {
                TransientProcessor quick;
                ++quickBuilds;
            }
        }
    };
    runOnHostThreadsWhileMessagesRun (2, buildAndDestroy);

    std::cout << "      " << slowBuilds << " slow and " << quickBuilds << " quick builds\n";
    EXPECT_GE (slowBuilds.load(), 4);
    EXPECT_EQ (incompleteStates.load(), 0);
}

// Processors that live about as long as their relay's timer takes to tick, destroyed on eight host
// threads while this thread, the message thread, runs that timer and the messages that delete it.
// The timer must die here, never on a host thread while a tick runs. Under ThreadSanitizer
// (make tsan) a timer deleted on a host thread after a tick here is reported as a race; with two
// cores, about one run in three catches it.
TEST (Lifecycle, ProcessorsThatHaveTickedDestroyedOffTheMessageThread)
{
    std::atomic<int> destroyed{ 0 };
    const auto buildTickAndDestroy = [&] (int thread, const std::atomic<bool>& running)
    {
        juce::Random random (thread);
        while (running)
        {
            auto processor = std::make_unique<TransientProcessor>();
            // One relay tick is 33 ms; a parameter set from here waits for it.
            processor->setCurrentProgram (1);
            std::this_thread::sleep_for (std::chrono::microseconds (32000 + random.nextInt (3000)));
            processor.reset();
            ++destroyed;
        }
    };
    runOnHostThreadsWhileMessagesRun (8, buildTickAndDestroy);

    std::cout << "      " << destroyed << " processors destroyed around their first tick\n";
    EXPECT_GE (destroyed.load(), 8);
}
