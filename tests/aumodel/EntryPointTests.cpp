// Loads the built component library the way a host's component manager does: dlopen, resolve
// the factory functions by name, then drive units only through the C interface.
#include "AudioUnitEntryPoints.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

namespace
{
// The same integer id that the model tests use for attack.
constexpr uint32_t attackId = 740224584;

struct Library
{
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here and not partway
    // through a test. RTLD_LOCAL keeps the library's symbols out of the global lookup. The handle
    // is null if loading fails, and each test checks it and reports dlerror.
    void* handle = dlopen (ZEL_AU_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // Not closed: a host keeps component libraries loaded for the life of the process.
};

Library& library()
{
    // Loaded on first use and shared by every test in this file.
    static Library loaded;
    return loaded;
}

// Lookup returns an untyped function pointer for a selector, and the caller names its exact
// signature; an unknown selector yields null, as the round-trip test checks at its end.
template <typename Method> Method method (ZelPlugInInterface* unit, int16_t selector)
{
    return reinterpret_cast<Method> (unit->Lookup (selector));
}

// A unit opened from one of the factories, closed when done.
struct Unit
{
    // A failed lookup or Open is recorded as a test failure rather than aborting the test. In that
    // case interface stays null, and each test checks it before use.
    explicit Unit (const char* factoryName)
    {
        auto factory = reinterpret_cast<ZelFactoryFunction> (dlsym (library().handle, factoryName));
        EXPECT_NE (factory, nullptr) << factoryName;
        const ZelComponentDescription description{ 0x61756678, 0x447a7231, 0x5a656c75, 0, 0 };
        interface = factory != nullptr ? factory (&description) : nullptr;
        if (interface != nullptr)
            EXPECT_EQ (interface->Open (interface, nullptr), 0);
    }
    // Closes only a unit the factory actually returned.
    ~Unit()
    {
        if (interface != nullptr)
            interface->Close (interface);
    }

    ZelPlugInInterface* interface = nullptr;
};
} // namespace

TEST (AudioUnitEntryPoints, LibraryExportsBothFactories)
{
    ASSERT_NE (library().handle, nullptr) << dlerror();
    EXPECT_NE (dlsym (library().handle, "JuceAUFactory"), nullptr);
    EXPECT_NE (dlsym (library().handle, "ZUV_AZIZARIDEAUFactory"), nullptr);
    EXPECT_EQ (dlsym (library().handle, "createPluginFilter"), nullptr) << "only the factories are exported";
}

TEST (AudioUnitEntryPoints, OpenInitialiseRenderSaveRestoreClose)
{
    ASSERT_NE (library().handle, nullptr) << dlerror();
    std::vector<float> left (256, 0.5f), right (256, 0.5f);
    float* channels[] = { left.data(), right.data() };
    // The class info pointer is taken from the first unit and outlives that unit: the second unit
    // restores from it, and only then is it released.
    void* classInfo = nullptr;

    {
        Unit first ("JuceAUFactory");
        ASSERT_NE (first.interface, nullptr);
        auto* self = first.interface;
        const double rate = 48000.0;
        const uint32_t frames = 256;
        ASSERT_EQ (
            method<ZelSetPropertyMethod> (self, zelSelectSetProperty) (self, zelPropertySampleRate, 0, 0, &rate, sizeof rate), 0);
        ASSERT_EQ (method<ZelSetPropertyMethod> (self, zelSelectSetProperty) (self, zelPropertyMaximumFrames, 0, 0, &frames,
                                                                              sizeof frames),
                   0);
        // Rendering before Initialize fails with an error code, and the buffers are left for the
        // next render.
        EXPECT_EQ (method<ZelRenderMethod> (self, zelSelectRender) (self, 256, 2, channels), -10867) << "not initialised yet";
        ASSERT_EQ (method<ZelInitializeMethod> (self, zelSelectInitialize) (self), 0);
        // Attack at normalised 1.0 (value 100) makes the 0.5 step's first sample 2.0 on both
        // channels.
        ASSERT_EQ (method<ZelSetParameterMethod> (self, zelSelectSetParameter) (self, attackId, 0, 0, 1.0f, 0), 0);

        ASSERT_EQ (method<ZelRenderMethod> (self, zelSelectRender) (self, 256, 2, channels), 0);
        EXPECT_EQ (left[0], 2.0f);
        EXPECT_EQ (right[0], 2.0f);

        double tail = -1.0;
        uint32_t size = sizeof tail;
        ASSERT_EQ (method<ZelGetPropertyMethod> (self, zelSelectGetProperty) (self, zelPropertyTailTime, 0, 0, &tail, &size), 0);
        EXPECT_EQ (tail, 0.0);

        // The size is in and out: it starts as the size of the pointer that the property writes
        // into.
        size = sizeof classInfo;
        ASSERT_EQ (
            method<ZelGetPropertyMethod> (self, zelSelectGetProperty) (self, zelPropertyClassInfo, 0, 0, &classInfo, &size), 0);
        ASSERT_NE (classInfo, nullptr);
        method<ZelUninitializeMethod> (self, zelSelectUninitialize) (self);
    }

    // A unit from the other exported factory starts at the default attack of 0.5. After the first
    // unit's saved state is restored into it, attack reads 1.0.
    Unit second ("ZUV_AZIZARIDEAUFactory");
    ASSERT_NE (second.interface, nullptr);
    auto* self = second.interface;
    float attack = -1.0f;
    method<ZelGetParameterMethod> (self, zelSelectGetParameter) (self, attackId, 0, 0, &attack);
    EXPECT_EQ (attack, 0.5f);
    ASSERT_EQ (method<ZelSetPropertyMethod> (self, zelSelectSetProperty) (self, zelPropertyClassInfo, 0, 0, &classInfo,
                                                                          sizeof classInfo),
               0);
    method<ZelGetParameterMethod> (self, zelSelectGetParameter) (self, attackId, 0, 0, &attack);
    EXPECT_EQ (attack, 1.0f);
    method<ZelReleaseClassInfoMethod> (self, zelSelectReleaseClassInfo) (classInfo);
    // Asking for a selector the unit does not have gives a null method.
    EXPECT_EQ (self->Lookup (0x1234), nullptr);
}

TEST (AudioUnitEntryPoints, HostBypassPropertyPassesAudioThroughUnshaped)
{
    ASSERT_NE (library().handle, nullptr) << dlerror();
    Unit unit ("JuceAUFactory");
    ASSERT_NE (unit.interface, nullptr);
    auto* self = unit.interface;
    auto setProperty = method<ZelSetPropertyMethod> (self, zelSelectSetProperty);
    auto getProperty = method<ZelGetPropertyMethod> (self, zelSelectGetProperty);
    auto render = method<ZelRenderMethod> (self, zelSelectRender);

    const double rate = 48000.0;
    ASSERT_EQ (setProperty (self, zelPropertySampleRate, 0, 0, &rate, sizeof rate), 0);
    ASSERT_EQ (method<ZelInitializeMethod> (self, zelSelectInitialize) (self), 0);
    ASSERT_EQ (method<ZelSetParameterMethod> (self, zelSelectSetParameter) (self, attackId, 0, 0, 1.0f, 0), 0);

    struct Case
    {
        uint32_t bypass;
        float expectedFirstSample; // attack 100 raises the onset of a 0.5 step to 2.0
    };
    // Bypass on comes first, then off, so the shaped 2.0 cannot be left over from an earlier
    // render.
    for (const auto c : { Case{ 1, 0.5f }, Case{ 0, 2.0f } })
    {
        ASSERT_EQ (setProperty (self, zelPropertyBypassEffect, 0, 0, &c.bypass, sizeof c.bypass), 0);
        // Seeded with 7 so that a property read that writes nothing is caught.
        uint32_t reported = 7, size = sizeof reported;
        ASSERT_EQ (getProperty (self, zelPropertyBypassEffect, 0, 0, &reported, &size), 0);
        EXPECT_EQ (reported, c.bypass);

        ASSERT_EQ (method<ZelResetMethod> (self, zelSelectReset) (self, 0, 0), 0); // envelopes from zero again
        std::vector<float> left (64, 0.5f), right (64, 0.5f);
        float* channels[] = { left.data(), right.data() };
        ASSERT_EQ (render (self, 64, 2, channels), 0);
        EXPECT_EQ (left[0], c.expectedFirstSample) << "bypass " << c.bypass;
        EXPECT_EQ (right[0], c.expectedFirstSample) << "bypass " << c.bypass;
    }
    method<ZelUninitializeMethod> (self, zelSelectUninitialize) (self);
}
