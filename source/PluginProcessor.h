#pragma once

#include "LevelTaps.h"
#include "ParameterTable.h"
#include "TransientKernel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Sets parameters from any thread without calling out on a thread that is not the message thread.
// There the parameter only takes the value, lock-free, and raises a flag; its listeners (the host's
// wrapper, the parameter state, the editor's controls) hear of it on the message thread.
class MessageThreadParameterRelay
{
public:
    explicit MessageThreadParameterRelay (juce::AudioProcessor& processor);
    ~MessageThreadParameterRelay();
    MessageThreadParameterRelay (const MessageThreadParameterRelay&) = delete;
    MessageThreadParameterRelay& operator= (const MessageThreadParameterRelay&) = delete;

    // Like setValueNotifyingHost: at once on the message thread, by the next tick from elsewhere.
    void setValueNotifyingHost (juce::AudioProcessorParameter& parameter, float normalisedValue);

private:
    // The message thread's ticks. A processor may go on any thread while a tick is already on its
    // way to the timer, which nothing can stop: so the ticker outlives the relay until the message
    // thread deletes it, and a tick that comes late finds the relay gone.
    struct Ticker final : juce::Timer
    {
        juce::CriticalSection lock;                   // the tick against the relay going, never the audio thread
        MessageThreadParameterRelay* relay = nullptr; // under `lock`
        void timerCallback() override;
    };
    void tick();

    juce::AudioProcessor& owner;
    std::array<std::atomic<bool>, Parameters::all.size()> pending{};
    Ticker* ticker; // owned; deleted on the message thread
};

// The plug-in's audio processor: three parameters, one stereo (or mono) bus each way, and the
// transient-shaping signal path.
class TransientProcessor : public juce::AudioProcessor
{
public:
    TransientProcessor();
    ~TransientProcessor() override = default;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The rule a saved state block is restored by. Refused, changing nothing: an empty block, one
    // the tree reader could be made to over-allocate, spin or recurse on, one that holds no value
    // tree, and a tree that is neither the plug-in's own type nor names any parameter (damaged
    // bytes). Otherwise its tree is restored: numbers that are not finite are dropped, and what it
    // lacks takes the default, as older and foreign-typed states rely on. The renderer checks state
    // files by the same rule. The tree is given back whenever one was read.
    enum class StateRefusal
    {
        none,
        empty,
        unsafe,
        noTree,
        foreign
    };
    static juce::ValueTree restorableTree (const void* data, int sizeInBytes, StateRefusal& refusal);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;
    LevelTaps levels;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Signal-path state: touched only by prepareToPlay and processBlock, never concurrently.
    zel::dsp::EnvelopeState envelopes;
    zel::dsp::EnvelopeCoefficients coefficients;

    // Written by the editor (message thread) and by the host's preset calls.
    std::atomic<int> currentProgram{ 0 };

    // The signal path reads the parameters' own values, which a host's change sets at once on
    // whichever thread it makes it; the parameter state's copies follow on the message thread.
    juce::AudioParameterBool& bypass;
    juce::AudioParameterFloat& attack;
    juce::AudioParameterFloat& sustain;

    MessageThreadParameterRelay programRelay{ *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransientProcessor)
};
