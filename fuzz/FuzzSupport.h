#pragma once

// What the fuzz targets share: JUCE kept alive for the process, and the check every restore
// must pass.
#include "ParameterTable.h"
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
    for (const auto& info : Parameters::all)
    {
        const float value = parameters.getRawParameterValue (info.id)->load();
        const bool legal = info.isToggle ? (juce::exactlyEqual (value, 0.0f) || juce::exactlyEqual (value, 1.0f))
                                         : (value >= info.minimum && value <= info.maximum);
        if (! legal)
            std::abort();
    }
}
} // namespace zel::fuzz
