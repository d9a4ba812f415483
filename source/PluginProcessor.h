#pragma once

#include "LevelTaps.h"
#include "TransientKernel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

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

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;
    LevelTaps levels;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Signal-path state: touched only by prepareToPlay and processBlock, never concurrently.
    zel::dsp::EnvelopeState envelopes;
    zel::dsp::EnvelopeCoefficients coefficients;
    zel::dsp::ShapingAmounts amounts;

    // Written by the editor (message thread) and by the host's preset calls.
    std::atomic<int> currentProgram{ 0 };

    std::atomic<float>& bypassValue;
    std::atomic<float>& attackValue;
    std::atomic<float>& sustainValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransientProcessor)
};
