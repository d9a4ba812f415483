#pragma once

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter values in the parameters' own units (-100 ... 100, or 0 and 1), for the processor's
// programs, the tools and the tests.
namespace Parameters
{
// The value the processor runs with; lock-free, from any thread.
inline float valueOf (const juce::AudioProcessorValueTreeState& state, juce::StringRef id)
{
    return state.getRawParameterValue (id)->load();
}

// Sets a parameter the way host automation does: snapped to its grid, and the host told.
inline void setValue (juce::AudioProcessorValueTreeState& state, juce::StringRef id, float value)
{
    auto* parameter = state.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace Parameters
