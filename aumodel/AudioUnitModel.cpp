/*
 * Implements the unit that stands between an Audio Unit host and the JUCE processor made by
 * createPluginFilter. The constructor gives each parameter a hashed ID and sorts the list, and
 * parameterInfos and parametersByIndex stay parallel, so lookups, snapshots and change events all
 * map by position. Lifecycle calls prepare and release the processor: initialise or reset prepares
 * it, render needs initialise, and uninitialise makes the next reset prepare again. Saved state
 * goes out as a ClassInfoDictionary that carries the processor's own state blob, and views parent
 * the single editor in EditorHolder components the unit tracks, so it can delete editors before
 * the processor goes.
 */
#include "AudioUnitModel.h"

#include <algorithm>
#include <cstring>

namespace zel::au
{
namespace
{
    // The dictionary key that holds the processor's getStateInformation blob; saveClassInfo writes
    // it and restoreClassInfo reads it back.
    const char* const stateKey = "jucePluginState";

    // The client reports high-resolution automation unless the build forces the legacy type.
#if defined(JUCE_FORCE_LEGACY_PARAMETER_AUTOMATION_TYPE) && JUCE_FORCE_LEGACY_PARAMETER_AUTOMATION_TYPE
    constexpr bool highResolutionAutomation = false;
#else
    constexpr bool highResolutionAutomation = true;
#endif

    // Meter parameters (category group 2) are read-only for the host.
    bool isMeterParameter (const juce::AudioProcessorParameter& parameter)
    {
        // Takes the upper 16 bits of the category: a category of 0x00020001 shifts down to 2 and
        // counts as a meter, while any value below 0x10000 gives group 0.
        return ((static_cast<unsigned int> (parameter.getCategory()) & 0xffff0000u) >> 16) == 2u;
    }

    // Writes the most significant byte first, so 0x01020304 appends 01, 02, 03, 04.
    void appendBigEndian (ClassInfoDictionary::Data& out, std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back (static_cast<std::uint8_t> (value >> shift));
    }
} // namespace

// The component a view parents the editor in. Adding the editor to a new holder takes it out of the
// old one, so only the newest view's holder still has it.
class EditorHolder : public juce::Component
{
public:
    explicit EditorHolder (juce::AudioProcessor& p)
        : processor (p)
    {
    }
    ~EditorHolder() override { deleteEditor(); }

    // Only child 0 is checked. It is null when the holder is empty, including after a later view's
    // holder has taken the editor.
    juce::AudioProcessorEditor* editor() const { return dynamic_cast<juce::AudioProcessorEditor*> (getChildComponent (0)); }

    // The processor is told before the delete so that it drops its own pointer to the editor.
    void deleteEditor()
    {
        if (auto* held = editor())
        {
            processor.editorBeingDeleted (held);
            delete held;
        }
    }

private:
    juce::AudioProcessor& processor;
};

ComponentIdentity ComponentIdentity::ofThisBuild()
{
    ComponentIdentity identity;
    // type keeps its default; only subtype and manufacturer come from the build's codes.
    identity.subtype = static_cast<std::uint32_t> (JucePlugin_PluginCode);
    identity.manufacturer = static_cast<std::uint32_t> (JucePlugin_ManufacturerCode);
    return identity;
}

std::uint32_t AudioUnitModel::parameterIdFor (const juce::String& parameterId)
{
    // Clearing bit 31 keeps every ID in the range 0 to 0x7fffffff. Two ID texts with the same hash
    // give the same number, and lookups by number then find the earlier one in the sorted list.
    return static_cast<std::uint32_t> (parameterId.hashCode()) & 0x7fffffffu;
}

AudioUnitModel::AudioUnitModel()
    : plugin (createPluginFilter()),
      componentIdentity (ComponentIdentity::ofThisBuild())
{
    // Each parameter is expected to be a RangedAudioParameter, because its text ID is the source
    // of the host ID.
    for (auto* parameter : plugin->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        jassert (ranged != nullptr);
        ParameterInfo info{};
        info.id = parameterIdFor (ranged->getParameterID());
        info.parameterId = ranged->getParameterID();
        info.name = parameter->getName (512);
        info.defaultValue = parameter->getDefaultValue();
        info.isBoolean = parameter->isBoolean();
        // Discrete parameters cannot ramp; continuous ones can.
        info.canRamp = ! parameter->isDiscrete();
        info.isReadable = true;
        info.isWritable = ! isMeterParameter (*parameter);
        info.isHighResolution = highResolutionAutomation;
        info.hasValueStrings = true;
        parameterInfos.push_back (info);
        parametersByIndex.push_back (parameter);
    }

    // Sorts indices rather than the two vectors, so infos and parameters are reordered together
    // and stay parallel. Ordering is by version hint, then by hashed ID; for example, with hints 1
    // and 0, the hint-0 parameter comes first whatever its ID.
    std::vector<size_t> order (parameterInfos.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort (order.begin(), order.end(),
                      [this] (size_t a, size_t b)
                      {
                          const int hintA = parametersByIndex[a]->getVersionHint(),
                                    hintB = parametersByIndex[b]->getVersionHint();
                          return hintA != hintB ? hintA < hintB : parameterInfos[a].id < parameterInfos[b].id;
                      });
    std::vector<ParameterInfo> sortedInfos;
    std::vector<juce::AudioProcessorParameter*> sortedParameters;
    for (auto index : order)
    {
        sortedInfos.push_back (parameterInfos[index]);
        sortedParameters.push_back (parametersByIndex[index]);
    }
    parameterInfos = std::move (sortedInfos);
    parametersByIndex = std::move (sortedParameters);

    // Registered after sorting, so change callbacks only ever see the final parallel vectors.
    plugin->addListener (this);
}

AudioUnitModel::~AudioUnitModel()
{
    // Views may outlive the unit: their editors go now, while the processor they refer to exists.
    for (auto& holder : viewHolders)
        if (holder != nullptr)
            holder->deleteEditor();

    // The listener is removed first, then resources are released only if initialise ran without a
    // later uninitialise.
    plugin->removeListener (this);
    if (initialised)
        uninitialise();
}

// Tries every pairing of 1 to 8 inputs with 1 to 8 outputs (64 layouts of one bus each) and keeps
// those the processor accepts, in input-major order.
std::vector<std::pair<int, int>> AudioUnitModel::channelConfigurations() const
{
    std::vector<std::pair<int, int>> configurations;
    for (int inputs = 1; inputs <= 8; ++inputs)
        for (int outputs = 1; outputs <= 8; ++outputs)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
            layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
            if (plugin->checkBusesLayoutSupported (layout))
                configurations.emplace_back (inputs, outputs);
        }
    return configurations;
}

Status AudioUnitModel::setChannelCounts (int inputs, int outputs)
{
    // The layout can change only while the unit is uninitialised.
    if (initialised)
        return status::formatNotSupported;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
    return plugin->setBusesLayout (layout) ? status::noError : status::formatNotSupported;
}

void AudioUnitModel::prepare()
{
    // getBusCount (false) counts output buses. With none, the processor is prepared at 44100
    // whatever rate the host set.
    const double rate = plugin->getBusCount (false) > 0 ? sampleRate : 44100.0;
    plugin->setRateAndBufferSizeDetails (rate, maximumFrames);
    plugin->prepareToPlay (rate, maximumFrames);
    // Marks the processor as prepared so that reset does not prepare it a second time.
    preparedSinceCleanup = true;
}

Status AudioUnitModel::initialise()
{
    // Always succeeds; calling it again re-prepares with the current rate and frame limit.
    prepare();
    initialised = true;
    return status::noError;
}

void AudioUnitModel::uninitialise()
{
    plugin->releaseResources();
    initialised = false;
    // Clearing this makes the next reset prepare the processor again before resetting it.
    preparedSinceCleanup = false;
}

Status AudioUnitModel::reset()
{
    // Reset works before initialise: it prepares the processor but leaves initialised false, so
    // render still refuses.
    if (! preparedSinceCleanup)
        prepare();
    plugin->reset();
    return status::noError;
}

Status AudioUnitModel::render (juce::AudioBuffer<float>& buffer)
{
    if (! initialised)
        return status::uninitialized;
    // A slice larger than the maximum frames limit is refused. With the default 1156, a 2048-frame
    // render returns tooManyFramesToProcess without touching the buffer.
    if (buffer.getNumSamples() > maximumFrames)
        return status::tooManyFramesToProcess;

    // Held across processing so that rendering is serialised with anything else that takes the
    // processor's callback lock.
    const juce::ScopedLock lock (plugin->getCallbackLock());
    if (plugin->isSuspended())
        buffer.clear();
    else if (hostBypass)
        plugin->processBlockBypassed (buffer, noMidi);
    else
        plugin->processBlock (buffer, noMidi);
    return status::noError;
}

// MIDI is not accepted; both MIDI entry points report propertyNotInUse.
Status AudioUnitModel::midiEvent (std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return status::propertyNotInUse; }

Status AudioUnitModel::sysEx (const std::uint8_t*, std::uint32_t) { return status::propertyNotInUse; }

double AudioUnitModel::tailTimeSeconds() const { return plugin->getTailLengthSeconds(); }

double AudioUnitModel::latencySeconds() const
{
    // Uses the rate the processor was prepared with, or the host's requested rate if the processor
    // has none. For example, 441 latency samples at 44100 Hz give 0.01 seconds.
    const double rate = plugin->getSampleRate() > 0.0 ? plugin->getSampleRate() : sampleRate;
    return plugin->getLatencySamples() / rate;
}

juce::AudioProcessorParameter* AudioUnitModel::parameterWithId (std::uint32_t id) const
{
    // A linear search over the parallel vectors in which the first matching ID wins.
    for (size_t i = 0; i < parameterInfos.size(); ++i)
        if (parameterInfos[i].id == id)
            return parametersByIndex[i];
    return nullptr;
}

const ParameterInfo* AudioUnitModel::findParameter (std::uint32_t id) const
{
    for (const auto& info : parameterInfos)
        if (info.id == id)
            return &info;
    return nullptr;
}

Status AudioUnitModel::getParameter (std::uint32_t id, float& value) const
{
    auto* parameter = parameterWithId (id);
    if (parameter == nullptr)
        return status::invalidParameter;
    value = parameter->getValue();
    return status::noError;
}

Status AudioUnitModel::setParameter (std::uint32_t id, float value)
{
    auto* parameter = parameterWithId (id);
    if (parameter == nullptr)
        return status::invalidParameter;
    // The host set it: tell the processor's other listeners, but do not echo it back.
    const juce::ScopedValueSetter<bool> fromHost (settingParameterFromHost, true);
    // Out-of-range values are clamped to the normalised range, so 1.5 is stored as 1.0.
    parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
    return status::noError;
}

Status AudioUnitModel::valueString (std::uint32_t id, float value, juce::String& text) const
{
    auto* parameter = parameterWithId (id);
    if (parameter == nullptr)
        return status::invalidParameter;
    // Formats the value passed in, not the parameter's current value.
    text = parameter->getText (value, 0);
    return status::noError;
}

void AudioUnitModel::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    // Nothing is reported while state is being restored, while the host itself is setting a value,
    // or when no handler is set.
    if (restoring || settingParameterFromHost || onParameterEvent == nullptr)
        return;

    // index is in the processor's order, not the sorted order, so the parameter is matched by
    // pointer to find its host ID.
    const auto* parameter = plugin->getParameters()[index];
    for (size_t i = 0; i < parametersByIndex.size(); ++i)
        if (parametersByIndex[i] == parameter)
            onParameterEvent ({ parameterInfos[i].id, newValue });
}

std::vector<Preset> AudioUnitModel::factoryPresets() const
{
    std::vector<Preset> presets;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
    {
        const auto name = plugin->getProgramName (i);
        // A program with an empty name is listed as untitledPresetName.
        presets.push_back ({ i, name.isEmpty() ? juce::String (untitledPresetName) : name });
    }
    return presets;
}

Status AudioUnitModel::setPresentPreset (const Preset& preset)
{
    if (preset.number < 0) // a user preset: the unit only records it
    {
        currentPreset = preset;
        return status::noError;
    }
    // Numbers at or past the processor's program count are refused and leave the current preset
    // unchanged.
    if (preset.number >= plugin->getNumPrograms())
        return status::invalidProperty;

    const auto name = plugin->getProgramName (preset.number);
    plugin->setCurrentProgram (preset.number);
    // The recorded name comes from the processor, not from the preset passed in.
    currentPreset = { preset.number, name };
    return status::noError;
}

ClassInfoDictionary::Data AudioUnitModel::parameterSnapshot() const
{
    // The unit's own snapshot: the parameter count, then (ID, value bits) pairs, big-endian.
    ClassInfoDictionary::Data data;
    // The layout is 4 bytes of count, then 8 bytes per parameter, so three parameters give 28
    // bytes.
    appendBigEndian (data, static_cast<std::uint32_t> (parameterInfos.size()));
    for (size_t i = 0; i < parameterInfos.size(); ++i)
    {
        appendBigEndian (data, parameterInfos[i].id);
        const float value = parametersByIndex[i]->getValue();
        std::uint32_t bits = 0;
        // Copies the float's bit pattern so that the value is stored exactly.
        std::memcpy (&bits, &value, sizeof bits);
        appendBigEndian (data, bits);
    }
    return data;
}

ClassInfoDictionary AudioUnitModel::saveClassInfo()
{
    ClassInfoDictionary info;
    // Saved as version 0; restoreClassInfo accepts 0 and treats 1 the same way.
    info.set ("version", std::int64_t{ 0 });
    info.set ("type", std::int64_t{ componentIdentity.type });
    info.set ("subtype", std::int64_t{ componentIdentity.subtype });
    info.set ("manufacturer", std::int64_t{ componentIdentity.manufacturer });
    info.set ("data", parameterSnapshot());
    info.set ("name", currentPreset.name.toStdString());

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    // An empty processor state is left out of the dictionary entirely.
    if (state.getSize() > 0)
    {
        const auto* bytes = static_cast<const std::uint8_t*> (state.getData());
        info.set (stateKey, ClassInfoDictionary::Data (bytes, bytes + state.getSize()));
    }
    return info;
}

Status AudioUnitModel::restoreClassInfo (const ClassInfoDictionary& stored)
{
    // Set for the whole restore so that parameter changes caused by setStateInformation do not
    // reach onParameterEvent. The setter puts the old value back on every return path.
    const juce::ScopedValueSetter<bool> markRestoring (restoring, true);

    // The unit never restores parameters from its own snapshot: the processor's state is the truth.
    auto copy = stored;
    copy.remove ("data");
    // Version 1 is rewritten to 0 before the check, so both versions pass.
    if (copy.number ("version") == 1)
        copy.set ("version", std::int64_t{ 0 });

    // A dictionary with a part key, any other version, or a different subtype or manufacturer is
    // refused before anything changes.
    if (copy.contains ("part") || copy.number ("version") != 0 ||
        copy.number ("subtype") != std::int64_t{ componentIdentity.subtype } ||
        copy.number ("manufacturer") != std::int64_t{ componentIdentity.manufacturer })
        return status::invalidPropertyValue;

    const auto name = copy.string ("name");
    // A restored state becomes a user preset with number -1, named from the dictionary or else
    // untitledPresetName.
    currentPreset = { -1, name.has_value() ? juce::String (*name) : juce::String (untitledPresetName) };

    // Reads from stored, the untouched original. A missing or empty blob, or one too large for an
    // int size, leaves the processor as it is, yet the call still returns noError.
    if (const auto state = stored.data (stateKey);
        state.has_value() && ! state->empty() && state->size() <= static_cast<size_t> (std::numeric_limits<int>::max()))
        plugin->setStateInformation (state->data(), static_cast<int> (state->size()));

    return status::noError;
}

View::View() = default;
View::View (View&&) noexcept = default;
View& View::operator= (View&&) noexcept = default;
View::~View() = default;

// Null for a view made without an editor and for one whose holder no longer has the editor.
juce::AudioProcessorEditor* View::editor() const { return holder != nullptr ? holder->editor() : nullptr; }

ViewFactoryInfo AudioUnitModel::viewFactoryInfo() { return { "JUCE_AUCocoaViewClass_", JucePlugin_Name, 0 }; }

View AudioUnitModel::createView (float desktopScale)
{
    View view;
    // A processor without an editor yields a view with no holder, an empty class name and zero
    // size.
    auto* editor = plugin->createEditorIfNeeded();
    if (editor == nullptr)
        return view;

    view.holder = std::make_unique<EditorHolder> (*plugin);
    view.holder->addAndMakeVisible (editor);
    view.holder->setSize (editor->getWidth(), editor->getHeight());
    // SafePointers to holders that have already been deleted read as null and are dropped before
    // the new one is recorded, so the list does not grow with every view.
    viewHolders.erase (std::remove_if (viewHolders.begin(), viewHolders.end(), [] (const auto& h) { return h == nullptr; }),
                       viewHolders.end());
    viewHolders.emplace_back (view.holder.get());
    // A random 64-bit hex suffix gives each view its own class name.
    view.className = "JUCEAUView_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    // A scale within approximatelyEqual of 1 is taken as exactly 1. For example, a 400 by 300
    // editor at scale 2 reports 800 by 600.
    const float scale = juce::approximatelyEqual (desktopScale, 1.0f) ? 1.0f : desktopScale;
    view.width = juce::roundToInt (static_cast<float> (editor->getWidth()) * scale);
    view.height = juce::roundToInt (static_cast<float> (editor->getHeight()) * scale);
    return view;
}
} // namespace zel::au
