#pragma once

// The component interface a host's component manager sees: a factory function returns a plug-in
// interface whose Open builds one unit in the interface's own storage, whose Close destroys it,
// and whose Lookup hands out the unit's methods by selector. Plain C, so that a host needs none of
// the plug-in's headers; the selector and property numbers are the ones Audio Unit hosts use.
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct ZelComponentDescription
    {
        uint32_t componentType, componentSubType, componentManufacturer, componentFlags, componentFlagsMask;
    } ZelComponentDescription;

    typedef struct ZelPlugInInterface
    {
        int32_t (*Open) (void* self, void* componentInstance);
        int32_t (*Close) (void* self);
        void* (*Lookup) (int16_t selector);
        void* reserved;
    } ZelPlugInInterface;

    typedef ZelPlugInInterface* (*ZelFactoryFunction) (const ZelComponentDescription* description);

    enum
    {
        zelSelectInitialize = 0x0001,
        zelSelectUninitialize = 0x0002,
        zelSelectGetProperty = 0x0004,
        zelSelectSetProperty = 0x0005,
        zelSelectGetParameter = 0x0006,
        zelSelectSetParameter = 0x0007,
        zelSelectReset = 0x0009,
        zelSelectRender = 0x000E,
        zelSelectReleaseClassInfo = 0x7F01 /* frees a dictionary returned for zelPropertyClassInfo */
    };

    enum
    {
        zelPropertyClassInfo = 0,      /* get: void** (a dictionary handle the caller releases); set: void* const* */
        zelPropertySampleRate = 2,     /* double */
        zelPropertyLatency = 12,       /* double, seconds */
        zelPropertyMaximumFrames = 14, /* uint32_t */
        zelPropertyTailTime = 20,      /* double, seconds */
        zelPropertyBypassEffect = 21   /* uint32_t, 0 or 1 */
    };

    typedef int32_t (*ZelInitializeMethod) (void* self);
    typedef int32_t (*ZelUninitializeMethod) (void* self);
    typedef int32_t (*ZelResetMethod) (void* self, uint32_t scope, uint32_t element);
    typedef int32_t (*ZelGetPropertyMethod) (void* self, uint32_t property, uint32_t scope, uint32_t element, void* outData,
                                             uint32_t* ioSize);
    typedef int32_t (*ZelSetPropertyMethod) (void* self, uint32_t property, uint32_t scope, uint32_t element, const void* inData,
                                             uint32_t size);
    typedef int32_t (*ZelGetParameterMethod) (void* self, uint32_t parameter, uint32_t scope, uint32_t element, float* outValue);
    typedef int32_t (*ZelSetParameterMethod) (void* self, uint32_t parameter, uint32_t scope, uint32_t element, float value,
                                              uint32_t offsetFrames);
    /* Renders numFrames frames of numChannels non-interleaved channels in place. */
    typedef int32_t (*ZelRenderMethod) (void* self, uint32_t numFrames, uint32_t numChannels, float* const* channels);
    typedef void (*ZelReleaseClassInfoMethod) (void* dictionary);

#ifdef __cplusplus
}
#endif
