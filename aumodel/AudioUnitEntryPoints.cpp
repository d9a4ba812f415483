/*
 * Adapts AudioUnitModel to the plain C component interface. createComponent allocates a
 * ComponentInstance and gives the host its interface, Open builds the JUCE initialiser and the
 * unit, Close tears both down and frees the instance, and Lookup returns the free functions below
 * by selector. Each method receives the instance pointer as self and reaches the unit through
 * withUnit, which answers status::uninitialized until Open has run. Class info crosses the
 * boundary as a heap dictionary pointer: getProperty allocates it and the host frees it through
 * the ReleaseClassInfo selector.
 */
#include "AudioUnitEntryPoints.h"

#include "AudioUnitModel.h"

#include <new>

namespace
{
using zel::au::AudioUnitModel;
namespace status = zel::au::status;

// One component instance: the interface first (the host holds a pointer to it), then the unit
// built in place by Open. JUCE stays initialised while any instance is open.
struct ComponentInstance
{
    // Must stay the first member: the host's self pointer is the address of this field, and
    // unitOf, open and close cast it straight back to ComponentInstance.
    ZelPlugInInterface interface;
    // Created before the unit in open and reset after it in close, so JUCE stays initialised for
    // the whole life of the processor.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceLifetime;
    std::unique_ptr<AudioUnitModel> unit;
};

// A null self and an instance not yet opened both give null, which withUnit turns into
// status::uninitialized.
AudioUnitModel* unitOf (void* self)
{
    auto* instance = static_cast<ComponentInstance*> (self);
    return instance != nullptr ? instance->unit.get() : nullptr;
}

// Runs function on the unit and passes its status through. Every method selector except
// ReleaseClassInfo goes through this, so a call before Open or with a null self returns
// status::uninitialized instead of touching a missing unit.
template <typename Function> int32_t withUnit (void* self, Function&& function)
{
    auto* unit = unitOf (self);
    return unit != nullptr ? function (*unit) : status::uninitialized;
}

int32_t initialize (void* self)
{
    return withUnit (self, [] (AudioUnitModel& unit) { return unit.initialise(); });
}

int32_t uninitialize (void* self)
{
    return withUnit (self,
                     [] (AudioUnitModel& unit)
                     {
                         unit.uninitialise();
                         return status::noError;
                     });
}

// Scope and element are ignored, so a reset always resets the whole processor.
int32_t reset (void* self, uint32_t, uint32_t)
{
    return withUnit (self, [] (AudioUnitModel& unit) { return unit.reset(); });
}

// Copies the raw bytes of value and reports the size written. A missing buffer, or one smaller
// than T (for example 4 bytes for a double), fails without writing.
template <typename T> int32_t writeProperty (const T& value, void* outData, uint32_t* ioSize)
{
    if (outData == nullptr || ioSize == nullptr || *ioSize < sizeof (T))
        return status::invalidPropertyValue;
    std::memcpy (outData, &value, sizeof (T));
    *ioSize = sizeof (T);
    return status::noError;
}

int32_t getProperty (void* self, uint32_t property, uint32_t, uint32_t, void* outData, uint32_t* ioSize)
{
    return withUnit (self,
                     [&] (AudioUnitModel& unit) -> int32_t
                     {
                         switch (property)
                         {
                             // The host receives a pointer to a new dictionary, not the dictionary
                             // itself, and owns it after a successful write, freeing it through
                             // releaseClassInfo. If the write fails, the dictionary is deleted
                             // here so it is not lost.
                             case zelPropertyClassInfo:
                             {
                                 void* dictionary = new zel::au::ClassInfoDictionary (unit.saveClassInfo());
                                 const auto result = writeProperty (dictionary, outData, ioSize);
                                 if (result != status::noError)
                                     delete static_cast<zel::au::ClassInfoDictionary*> (dictionary);
                                 return result;
                             }
                             case zelPropertyLatency: return writeProperty (unit.latencySeconds(), outData, ioSize);
                             case zelPropertyTailTime: return writeProperty (unit.tailTimeSeconds(), outData, ioSize);
                             case zelPropertyBypassEffect:
                                 // Sent as a uint32_t holding 0 or 1, matching the size the header
                                 // gives for this property.
                                 return writeProperty (uint32_t{ unit.isHostBypassed() ? 1u : 0u }, outData, ioSize);
                             default: return status::invalidProperty;
                         }
                     });
}

// Reads sizeof (T) bytes from the host's buffer. A larger size is accepted and the extra bytes are
// ignored; a smaller size or null data fails and leaves value untouched.
template <typename T> bool readProperty (const void* inData, uint32_t size, T& value)
{
    if (inData == nullptr || size < sizeof (T))
        return false;
    std::memcpy (&value, inData, sizeof (T));
    return true;
}

int32_t setProperty (void* self, uint32_t property, uint32_t, uint32_t, const void* inData, uint32_t size)
{
    return withUnit (self,
                     [&] (AudioUnitModel& unit) -> int32_t
                     {
                         switch (property)
                         {
                             case zelPropertyClassInfo:
                             {
                                 // The host passes a pointer to a dictionary pointer. The
                                 // dictionary stays the host's and is only read by
                                 // restoreClassInfo.
                                 const void* dictionary = nullptr;
                                 if (! readProperty (inData, size, dictionary) || dictionary == nullptr)
                                     return status::invalidPropertyValue;
                                 return unit.restoreClassInfo (*static_cast<const zel::au::ClassInfoDictionary*> (dictionary));
                             }
                             case zelPropertySampleRate:
                             {
                                 double rate = 0.0;
                                 // Written as ! (rate > 0.0) so that a NaN rate is rejected along
                                 // with zero and negatives.
                                 if (! readProperty (inData, size, rate) || ! (rate > 0.0))
                                     return status::invalidPropertyValue;
                                 unit.setSampleRate (rate);
                                 return status::noError;
                             }
                             case zelPropertyMaximumFrames:
                             {
                                 uint32_t frames = 0;
                                 // Accepts 1 to 1048576 frames (1 << 20). Zero or anything larger
                                 // is refused before the value is narrowed to int.
                                 if (! readProperty (inData, size, frames) || frames == 0 || frames > (1u << 20))
                                     return status::invalidPropertyValue;
                                 unit.setMaximumFramesPerSlice (static_cast<int> (frames));
                                 return status::noError;
                             }
                             case zelPropertyBypassEffect:
                             {
                                 uint32_t bypass = 0;
                                 if (! readProperty (inData, size, bypass))
                                     return status::invalidPropertyValue;
                                 // Any nonzero value turns bypass on, not only 1.
                                 unit.setHostBypass (bypass != 0);
                                 return status::noError;
                             }
                             default: return status::invalidProperty;
                         }
                     });
}

int32_t getParameter (void* self, uint32_t parameter, uint32_t, uint32_t, float* outValue)
{
    // A null outValue fails with invalidPropertyValue before the unit is asked.
    return withUnit (self, [&] (AudioUnitModel& unit)
                     { return outValue != nullptr ? unit.getParameter (parameter, *outValue) : status::invalidPropertyValue; });
}

int32_t setParameter (void* self, uint32_t parameter, uint32_t, uint32_t, float value, uint32_t)
{
    // Scope, element and the frame offset are ignored, so the value applies at once.
    return withUnit (self, [&] (AudioUnitModel& unit) { return unit.setParameter (parameter, value); });
}

int32_t render (void* self, uint32_t numFrames, uint32_t numChannels, float* const* channels)
{
    return withUnit (self,
                     [&] (AudioUnitModel& unit) -> int32_t
                     {
                         // Only zero, one or two channels pass this check, whatever
                         // channelConfigurations reports.
                         if (channels == nullptr || numChannels > 2)
                             return status::formatNotSupported;
                         // The buffer refers to the host's channel arrays without copying them, so
                         // the unit renders in place in the host's memory.
                         juce::AudioBuffer<float> buffer (channels, static_cast<int> (numChannels), static_cast<int> (numFrames));
                         return unit.render (buffer);
                     });
}

// The only selector that does not need an opened instance; it takes the dictionary pointer handed
// out by getProperty.
void releaseClassInfo (void* dictionary) { delete static_cast<zel::au::ClassInfoDictionary*> (dictionary); }

// A second Open on an instance that is already open does nothing and still succeeds.
int32_t open (void* self, void*)
{
    auto* instance = static_cast<ComponentInstance*> (self);
    if (instance->unit != nullptr)
        return status::noError;
    instance->juceLifetime = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    instance->unit = std::make_unique<AudioUnitModel>();
    return status::noError;
}

// Destroys the unit before the JUCE initialiser, then frees the instance itself. The host must not
// use its interface pointer after this returns.
int32_t close (void* self)
{
    auto* instance = static_cast<ComponentInstance*> (self);
    instance->unit.reset();
    instance->juceLifetime.reset();
    delete instance;
    return status::noError;
}

// Unknown selectors return null, which tells the host the method is not provided.
void* lookup (int16_t selector)
{
    switch (selector)
    {
        case zelSelectInitialize: return reinterpret_cast<void*> (&initialize);
        case zelSelectUninitialize: return reinterpret_cast<void*> (&uninitialize);
        case zelSelectGetProperty: return reinterpret_cast<void*> (&getProperty);
        case zelSelectSetProperty: return reinterpret_cast<void*> (&setProperty);
        case zelSelectGetParameter: return reinterpret_cast<void*> (&getParameter);
        case zelSelectSetParameter: return reinterpret_cast<void*> (&setParameter);
        case zelSelectReset: return reinterpret_cast<void*> (&reset);
        case zelSelectRender: return reinterpret_cast<void*> (&render);
        case zelSelectReleaseClassInfo: return reinterpret_cast<void*> (&releaseClassInfo);
        default: return nullptr;
    }
}

// The description is ignored, and every call yields a fresh instance. Value-initialisation leaves
// unit empty until Open, and nothrow new turns an allocation failure into a null return instead of
// an exception.
ZelPlugInInterface* createComponent (const ZelComponentDescription*)
{
    auto* instance = new (std::nothrow) ComponentInstance{};
    if (instance == nullptr)
        return nullptr;
    // The reserved slot stays null.
    instance->interface = { &open, &close, &lookup, nullptr };
    return &instance->interface;
}
} // namespace

// The two-level paste lets JucePlugin_AUExportPrefix expand first, so a prefix of Foo names the
// function FooAUFactory rather than JucePlugin_AUExportPrefixAUFactory.
#define ZEL_PASTE_NAME(prefix, suffix) prefix##suffix
#define ZEL_FACTORY_NAME(prefix) ZEL_PASTE_NAME (prefix, AUFactory)

extern "C"
{
    // Default visibility keeps both factories exported by name even when the build hides symbols
    // by default.
    __attribute__ ((visibility ("default"))) ZelPlugInInterface* JuceAUFactory (const ZelComponentDescription* description);
    __attribute__ ((visibility ("default")))
    ZelPlugInInterface* ZEL_FACTORY_NAME (JucePlugin_AUExportPrefix) (const ZelComponentDescription* description);

    // Both factories call createComponent, so either name yields the same kind of instance.
    ZelPlugInInterface* JuceAUFactory (const ZelComponentDescription* description) { return createComponent (description); }

    // The build's export prefix names the second factory, so it can never drift from the bundle's registration.
    ZelPlugInInterface* ZEL_FACTORY_NAME (JucePlugin_AUExportPrefix) (const ZelComponentDescription* description)
    {
        return createComponent (description);
    }
}
