#pragma once

// The editor of a processor that records the program selections reaching it, with its children
// found by their place in the window.
#include "../TestSupport.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <vector>

namespace zel::test
{
// Counts the program selections that reach the processor.
struct CountingProcessor : TransientProcessor
{
    std::vector<int> selections;
    void setCurrentProgram (int index) override
    {
        selections.push_back (index);
        TransientProcessor::setCurrentProgram (index);
    }
};

template <typename ComponentType> ComponentType& child (juce::Component& parent, int index)
{
    auto* found = dynamic_cast<ComponentType*> (parent.getChildComponent (index));
    EXPECT_NE (found, nullptr) << "child " << index;
    return *found;
}

inline float valueOf (TransientProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

struct EditorFixture : ::testing::Test
{
    CountingProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor{ processor.createEditor() };

    zel::ui::LabeledKnob& attackKnob() { return child<zel::ui::LabeledKnob> (*editor, 0); }
    zel::ui::LabeledKnob& sustainKnob() { return child<zel::ui::LabeledKnob> (*editor, 1); }
    juce::ComboBox& presetBox() { return child<juce::ComboBox> (*editor, 2); }
    juce::TextButton& bypassButton() { return child<juce::TextButton> (*editor, 3); }
    zel::ui::MeterComponent& meter (int index) { return child<zel::ui::MeterComponent> (*editor, 4 + index); }
};
} // namespace zel::test
