#pragma once

// The editor of a processor that records the program selections reaching it, with its children
// found by what they are.
#include "../TestSupport.h"
#include "ParameterValues.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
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

// The index-th child of the given type (in the order the editor added them) that also matches
// `matches`; children are found by what they are, so a new child elsewhere in the window moves none.
template <typename ComponentType, typename Predicate>
ComponentType& findChild (juce::Component& parent, Predicate&& matches, int index = 0)
{
    for (auto* component : parent.getChildren())
        if (auto* found = dynamic_cast<ComponentType*> (component); found != nullptr && matches (*found) && index-- == 0)
            return *found;
    throw std::runtime_error (std::string ("the editor has no such ") + typeid (ComponentType).name());
}

template <typename ComponentType> ComponentType& findChild (juce::Component& parent, int index = 0)
{
    return findChild<ComponentType> (
        parent, [] (ComponentType&) { return true; }, index);
}

// The knob bound to a parameter: its slider is named after the parameter.
inline zel::ui::LabeledKnob& knobFor (juce::Component& editor, const Parameters::Info& parameter)
{
    return findChild<zel::ui::LabeledKnob> (editor, [&] (zel::ui::LabeledKnob& knob)
                                            { return knob.getSlider().getTitle() == parameter.name; });
}

struct EditorFixture : ::testing::Test
{
    CountingProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor{ processor.createEditor() };

    zel::ui::LabeledKnob& attackKnob() { return knobFor (*editor, Parameters::attack); }
    zel::ui::LabeledKnob& sustainKnob() { return knobFor (*editor, Parameters::sustain); }
    juce::ComboBox& presetBox() { return findChild<juce::ComboBox> (*editor); }
    juce::TextButton& bypassButton() { return findChild<juce::TextButton> (*editor); }
    // 0: the input meter, 1: the output meter, in the order the window shows them.
    zel::ui::MeterComponent& meter (int index) { return findChild<zel::ui::MeterComponent> (*editor, index); }
};
} // namespace zel::test
