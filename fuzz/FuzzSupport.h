#pragma once

// What the fuzz targets share: JUCE kept alive for the process, and the check every restore
// must pass.
#include "PluginProcessor.h"

#include <cstdlib>

namespace zel::fuzz
{
// Kept for the life of the process: tearing JUCE down from static destructors at exit would race
// its own shutdown order.
inline void keepJuceInitialised()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}

// Aborts (a finding) unless every parameter holds a legal value.
inline void requireLegalSettings (juce::AudioProcessorValueTreeState& parameters)
{
    for (const char* id : { "attack", "sustain" })
    {
        const float value = parameters.getRawParameterValue (id)->load();
        if (! (value >= -100.0f && value <= 100.0f))
            std::abort();
    }
    const float bypass = parameters.getRawParameterValue ("bypass")->load();
    if (! (juce::exactlyEqual (bypass, 0.0f) || juce::exactlyEqual (bypass, 1.0f)))
        std::abort();
}
} // namespace zel::fuzz
