#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// The factory presets, shown to the host as programs and listed in the editor's preset box.
namespace Presets
{
struct Preset
{
    juce::String name;
    std::vector<std::pair<juce::String, float>> values; // (parameter ID, value in parameter units)
};

// The immutable table of factory presets, built on first use; safe to read from any thread.
const std::vector<Preset>& getFactoryPresets();
} // namespace Presets
