#pragma once

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter values in the parameters' own units (-100 ... 100, or 0 and 1), for the processor's
// programs, the tools and the tests.
namespace Parameters
{
inline juce::AudioParameterFloat& rangeIn (const juce::AudioProcessorValueTreeState& state, const Info& info)
{
    return dynamic_cast<juce::AudioParameterFloat&> (*state.getParameter (info.id));
}

inline juce::AudioParameterBool& toggleIn (const juce::AudioProcessorValueTreeState& state, const Info& info)
{
    return dynamic_cast<juce::AudioParameterBool&> (*state.getParameter (info.id));
}

// The value the processor runs with, the parameter's own (the state's copy follows it on the
// message thread); lock-free, from any thread.
inline float valueOf (const juce::AudioProcessorValueTreeState& state, juce::StringRef id)
{
    auto* parameter = state.getParameter (id);
    if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (parameter))
        return toggle->get() ? 1.0f : 0.0f;
    return dynamic_cast<juce::AudioParameterFloat&> (*parameter).get();
}

// Sets a parameter the way host automation does: snapped to its grid, and the host told.
inline void setValue (juce::AudioProcessorValueTreeState& state, juce::StringRef id, float value)
{
    auto* parameter = state.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace Parameters
