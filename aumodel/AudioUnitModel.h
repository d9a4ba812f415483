#pragma once

#include "ClassInfoDictionary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// A working model of what the macOS Audio Unit (v2) client does with the processor: the host sees
// the plug-in only through this, so every promise made to an Audio Unit host is built and tested
// here, on machines where the real client cannot be compiled.
namespace zel::au
{
using Status = int;

// The status codes an Audio Unit host understands.
namespace status
{
    inline constexpr Status noError = 0;
    inline constexpr Status invalidProperty = -10879;
    inline constexpr Status invalidParameter = -10878;
    inline constexpr Status invalidPropertyValue = -10851;
    inline constexpr Status propertyNotInUse = -10850;
    inline constexpr Status uninitialized = -10867;
    inline constexpr Status tooManyFramesToProcess = -10874;
    inline constexpr Status formatNotSupported = -10868;
} // namespace status

inline constexpr std::uint32_t fourCharCode (const char (&code)[5])
{
    return (std::uint32_t (std::uint8_t (code[0])) << 24) | (std::uint32_t (std::uint8_t (code[1])) << 16) |
           (std::uint32_t (std::uint8_t (code[2])) << 8) | std::uint32_t (std::uint8_t (code[3]));
}

// The unit's registered identity; the build's plug-in and manufacturer codes.
struct ComponentIdentity
{
    std::uint32_t type = fourCharCode ("aufx"); // an effect: it needs audio input
    std::uint32_t subtype = 0;
    std::uint32_t manufacturer = 0;

    static ComponentIdentity ofThisBuild();
};

struct ParameterInfo
{
    std::uint32_t id; // the hash of the parameter ID text with bit 31 cleared
    juce::String parameterId;
    juce::String name;
    float minValue = 0.0f, maxValue = 1.0f, defaultValue;
    bool isBoolean; // the unit is reported as Boolean, else generic
    bool canRamp;
    bool isReadable, isWritable; // a meter-category parameter is read-only for the host
    bool isHighResolution;       // automation at full float resolution, not the legacy 16-bit grid
    bool hasValueStrings;        // the host asks the parameter for its text
};

// The name the unit reports for a preset it has no name for.
inline const char* const untitledPresetName = "Untitled";

struct Preset
{
    int number;
    juce::String name;
    bool operator== (const Preset& other) const { return number == other.number && name == other.name; }
};

// A parameter change the unit reports to the host (an Audio Unit parameter event).
struct ParameterEvent
{
    std::uint32_t id;
    float value;
};

class EditorHolder;

// The editor wrapped for the host: a view sized to the editor, scaled by the desktop scale. The unit
// has one editor; a later view of the same unit takes it over (it moves to the new view's holder),
// so whichever view holds it when it closes deletes it, and an earlier view closes empty.
class View
{
public:
    View();
    View (View&&) noexcept;
    View& operator= (View&&) noexcept;
    ~View();

    // The editor this view shows, or null once a later view has taken it over.
    juce::AudioProcessorEditor* editor() const;

    juce::String className;
    int width = 0, height = 0;

private:
    friend class AudioUnitModel;
    std::unique_ptr<EditorHolder> holder;
};

struct ViewFactoryInfo
{
    juce::String classNamePrefix;
    juce::String description;
    int interfaceVersion;
};

class AudioUnitModel : private juce::AudioProcessorListener
{
public:
    AudioUnitModel();
    ~AudioUnitModel() override;

    juce::AudioProcessor& processor() noexcept { return *plugin; }
    const ComponentIdentity& identity() const noexcept { return componentIdentity; }

    // Stream formats and lifecycle.
    std::vector<std::pair<int, int>> channelConfigurations() const;
    Status setChannelCounts (int inputs, int outputs);
    void setSampleRate (double rate) { sampleRate = rate; }
    void setMaximumFramesPerSlice (int frames) { maximumFrames = frames; }
    Status initialise();
    void uninitialise();
    Status reset();
    bool isInitialised() const noexcept { return initialised; }

    // Rendering: under the processor's callback lock; silence while suspended, the framework's
    // bypassed processing while the host's bypass is on.
    Status render (juce::AudioBuffer<float>& buffer);
    void setHostBypass (bool shouldBypass) { hostBypass = shouldBypass; }
    bool isHostBypassed() const noexcept { return hostBypass; }
    Status midiEvent (std::uint32_t status, std::uint32_t data1, std::uint32_t data2, std::uint32_t offsetFrames);
    Status sysEx (const std::uint8_t* data, std::uint32_t length);
    double tailTimeSeconds() const;
    bool supportsTail() const noexcept { return true; }
    double latencySeconds() const;

    // Parameters, in the order the host sees them.
    const std::vector<ParameterInfo>& parameterList() const noexcept { return parameterInfos; }
    const ParameterInfo* findParameter (std::uint32_t id) const;
    Status getParameter (std::uint32_t id, float& value) const;
    Status setParameter (std::uint32_t id, float value);
    Status valueString (std::uint32_t id, float value, juce::String& text) const;
    static std::uint32_t parameterIdFor (const juce::String& parameterId);

    // What the host hears about parameter changes.
    std::function<void (const ParameterEvent&)> onParameterEvent;

    // Presets.
    std::vector<Preset> factoryPresets() const;
    Status setPresentPreset (const Preset& preset);
    Preset presentPreset() const { return currentPreset; }

    // Saved state.
    ClassInfoDictionary saveClassInfo();
    Status restoreClassInfo (const ClassInfoDictionary& stored);
    bool isRestoring() const noexcept { return restoring; }

    // The editor view.
    static ViewFactoryInfo viewFactoryInfo();
    View createView (float desktopScale);

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void prepare();
    ClassInfoDictionary::Data parameterSnapshot() const;
    juce::AudioProcessorParameter* parameterWithId (std::uint32_t id) const;

    std::unique_ptr<juce::AudioProcessor> plugin;
    ComponentIdentity componentIdentity;
    std::vector<ParameterInfo> parameterInfos;
    std::vector<juce::AudioProcessorParameter*> parametersByIndex;

    double sampleRate = 44100.0;
    int maximumFrames = 1156; // the usual host default for frames per slice
    bool initialised = false;
    bool preparedSinceCleanup = false;
    bool hostBypass = false;
    bool restoring = false;
    bool settingParameterFromHost = false;
    Preset currentPreset{ -1, untitledPresetName };
    std::vector<juce::Component::SafePointer<EditorHolder>> viewHolders;
    juce::MidiBuffer noMidi;
};
} // namespace zel::au
