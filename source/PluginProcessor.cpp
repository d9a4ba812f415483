#include "PluginProcessor.h"

#include "ParameterValues.h"
#include "PluginEditor.h"
#include "PresetTable.h"
#include "StateBlobCheck.h"

#include <memory>

namespace
{
const juce::Identifier stateType{ "PARAMETERS" };
const juce::Identifier idProperty{ "id" };
const juce::Identifier valueProperty{ "value" };

// A stored number that is not finite would reach a parameter as NaN, and trips the framework's
// number-to-text conversion when children are matched to parameters by "id". Without it, a
// parameter takes its default, as it does for a child that has no value at all.
void dropNonFiniteNumbers (juce::ValueTree& tree)
{
    for (auto child : tree)
        for (const auto& name : { idProperty, valueProperty })
            if (child.hasProperty (name) && ! std::isfinite (static_cast<float> (child[name])))
                child.removeProperty (name, nullptr);
}
} // namespace

TransientProcessor::TransientProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout()),
      bypass (Parameters::toggleIn (parameters, Parameters::bypass)),
      attack (Parameters::rangeIn (parameters, Parameters::attack)),
      sustain (Parameters::rangeIn (parameters, Parameters::sustain))
{
}

MessageThreadParameterRelay::MessageThreadParameterRelay (juce::AudioProcessor& processor)
    : owner (processor),
      ticker (new Ticker())
{
    ticker->relay = this;
    ticker->startTimerHz (30);
}

MessageThreadParameterRelay::~MessageThreadParameterRelay()
{
    {
        const juce::ScopedLock detaching (ticker->lock); // a tick running now finishes first
        ticker->relay = nullptr;
    }
    // Deleted on the message thread, where no tick can be on its way; without a message thread
    // (or when it drops the message at shutdown), where the message goes. Off the message thread
    // the message holds the only reference: the message thread may run it, and then a tick, before
    // this destructor returns, so a reference left here could delete the ticker during that tick.
    std::shared_ptr<Ticker> owned (ticker);
    if (! juce::MessageManager::existsAndIsCurrentThread())
        juce::MessageManager::callAsync ([onlyReference = std::move (owned)] {});
}

void MessageThreadParameterRelay::Ticker::timerCallback()
{
    const juce::ScopedLock ticking (lock);
    if (relay != nullptr)
        relay->tick();
}

void MessageThreadParameterRelay::setValueNotifyingHost (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    const auto index = static_cast<size_t> (parameter.getParameterIndex());
    if (juce::MessageManager::existsAndIsCurrentThread() || index >= pending.size())
    {
        parameter.setValueNotifyingHost (normalisedValue);
        return;
    }
    parameter.setValue (normalisedValue);
    pending[index].store (true, std::memory_order_release);
}

void MessageThreadParameterRelay::tick()
{
    const auto& parameters = owner.getParameters();
    for (size_t index = 0; index < pending.size(); ++index)
        if (pending[index].exchange (false, std::memory_order_acquire))
        {
            auto* parameter = parameters[static_cast<int> (index)];
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
        }
}

juce::AudioProcessorValueTreeState::ParameterLayout TransientProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& info : Parameters::all)
    {
        const juce::ParameterID id{ info.id, Parameters::versionHint };
        if (info.isToggle)
            layout.add (std::make_unique<juce::AudioParameterBool> (id, info.name, info.defaultValue >= 0.5f));
        else
        {
            // Linear, with the grid snapped in decimal (Parameters::snapToGrid); the interval is
            // what hosts and the editor's knobs step by.
            juce::NormalisableRange<float> range (
                info.minimum, info.maximum,
                [] (float start, float end, float proportion) { return start + (end - start) * proportion; },
                [] (float start, float end, float value) { return (value - start) / (end - start); },
                [grid = &info] (float, float, float value) { return Parameters::snapToGrid (*grid, value); });
            range.interval = info.step;
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, info.name, range, info.defaultValue));
        }
    }
    return layout;
}

const juce::String TransientProcessor::getName() const { return JucePlugin_Name; }

void TransientProcessor::prepareToPlay (double sampleRate, int)
{
    coefficients = zel::dsp::EnvelopeCoefficients::forSampleRate (sampleRate);
    envelopes = {};
}

void TransientProcessor::releaseResources() {}

// Audio thread: no allocation, no lock, no logging.
void TransientProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    // A host that hands over fewer channels than the layout declares must not make us read past them.
    const int numShapedChannels = juce::jmin (numOutputs, numChannels);

    for (int ch = numInputs; ch < numShapedChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    // Channels beyond the outputs are never shaped, so they weigh the same in both peaks.
    const float* const* readPointers = buffer.getArrayOfReadPointers();
    const float unshapedPeak =
        numChannels > numShapedChannels && ! buffer.hasBeenCleared()
            ? zel::dsp::peakOf (readPointers + numShapedChannels, numChannels - numShapedChannels, numSamples)
            : 0.0f;

    zel::dsp::BlockPeaks peaks;
    if (! bypass.get())
    {
        const zel::dsp::ShapingAmounts amounts{ attack.get() / 100.0f, sustain.get() / 100.0f };

        float* const* channels = buffer.getArrayOfWritePointers(); // the buffer no longer counts as silent
        peaks = zel::dsp::shapeBlock (channels, numShapedChannels, numSamples, coefficients, envelopes, amounts);
    }
    else if (! buffer.hasBeenCleared()) // a buffer flagged as silent has peaks of 0
    {
        peaks.input = peaks.output = zel::dsp::peakOf (readPointers, numShapedChannels, numSamples);
    }

    levels.inputPeak.store (juce::jmax (peaks.input, unshapedPeak), std::memory_order_relaxed);
    levels.outputPeak.store (juce::jmax (peaks.output, unshapedPeak), std::memory_order_relaxed);
}

double TransientProcessor::getTailLengthSeconds() const { return 0.0; }
bool TransientProcessor::acceptsMidi() const { return false; }
bool TransientProcessor::producesMidi() const { return false; }
bool TransientProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* TransientProcessor::createEditor() { return new TransientEditor (*this); }
bool TransientProcessor::hasEditor() const { return true; }

int TransientProcessor::getNumPrograms() { return static_cast<int> (Presets::factorySettings.size()); }

int TransientProcessor::getCurrentProgram() { return currentProgram.load (std::memory_order_relaxed); }

void TransientProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram.store (index, std::memory_order_relaxed);

    // Both values notify the host, also when unchanged; no program-change announcement is sent,
    // so only the host's own preset calls change its idea of the preset. A host may choose a
    // program on its audio thread (the VST3 client passes the program parameter on there): the
    // values then apply at once and the host hears of them from the message thread.
    const auto& preset = Presets::factorySettings[static_cast<size_t> (index)];
    for (const auto& [info, value] :
         { std::pair{ Parameters::attack, preset.attack }, std::pair{ Parameters::sustain, preset.sustain } })
    {
        auto* parameter = parameters.getParameter (info.id);
        programRelay.setValueNotifyingHost (*parameter, parameter->convertTo0to1 (value));
    }
}

const juce::String TransientProcessor::getProgramName (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return {};
    return Presets::factorySettings[static_cast<size_t> (index)].name;
}

void TransientProcessor::changeProgramName (int, const juce::String&) {}

void TransientProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The tree holds what the parameters' listeners heard last; a value a host set off the message
    // thread may not have reached it yet, so each parameter's own value is written.
    auto state = parameters.copyState();
    for (const auto& info : Parameters::all)
        state.getChildWithProperty (idProperty, info.id)
            .setProperty (valueProperty, Parameters::valueOf (parameters, info.id), nullptr);
    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

juce::ValueTree TransientProcessor::restorableTree (const void* data, int sizeInBytes, StateRefusal& refusal)
{
    // The block comes from a project file of any origin: refuse anything the tree reader could
    // be made to over-allocate, spin or recurse on before it sees a byte.
    refusal = sizeInBytes <= 0                                 ? StateRefusal::empty
              : ! zel::state::isSafeToRead (data, sizeInBytes) ? StateRefusal::unsafe
                                                               : StateRefusal::none;
    if (refusal != StateRefusal::none)
        return {};
    // Whatever is thrown while the block is read is the block's fault: it is refused, the settings
    // stay, and the host (or the Standalone, which reads its settings file with no handler) runs on.
    juce::ValueTree tree;
    try
    {
        tree = juce::ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
    }
    catch (const std::exception&)
    {
        tree = {};
    }
    if (! tree.isValid())
    {
        refusal = StateRefusal::noTree;
        return {};
    }
    dropNonFiniteNumbers (tree);
    // Damaged bytes can still read as a tree: one that is neither the plug-in's own nor names any
    // of its parameters would only reset them all.
    const bool namesAParameter = std::any_of (tree.begin(), tree.end(),
                                              [] (const juce::ValueTree& child)
                                              {
                                                  const auto id = child[idProperty].toString();
                                                  return std::any_of (Parameters::all.begin(), Parameters::all.end(),
                                                                      [&] (const auto& parameter) { return id == parameter.id; });
                                              });
    if (! tree.hasType (stateType) && ! namesAParameter)
        refusal = StateRefusal::foreign;
    return tree;
}

void TransientProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    StateRefusal refusal;
    if (auto tree = restorableTree (data, sizeInBytes, refusal); refusal == StateRefusal::none)
        parameters.replaceState (tree);
}

bool TransientProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TransientProcessor(); }
