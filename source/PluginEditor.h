#pragma once

#include "PluginProcessor.h"
#include "ui/LabeledKnob.h"
#include "ui/MeterComponent.h"
#include "ui/PickReportingComboBox.h"
#include "ui/ZelLookAndFeel.h"

#include <array>

// The plug-in window: title block, two knobs, the preset box, the bypass toggle and two meters,
// at a fixed 430 x 400.
class TransientEditor : public juce::AudioProcessorEditor
{
public:
    explicit TransientEditor (TransientProcessor& p);
    ~TransientEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int editorWidth = 430;
    static constexpr int editorHeight = 400;

private:
    void applyPickedPreset (int itemId);

    // Declaration order matters: the look and feel outlives every child, and each attachment
    // is destroyed before the control it binds.
    TransientProcessor& processorRef;
    zel::ui::ZelLookAndFeel editorLookAndFeel;
    std::array<std::unique_ptr<zel::ui::LabeledKnob>, 2> knobs;
    zel::ui::PickReportingComboBox presetBox{ juce::String() };
    juce::TextButton bypassButton{ "BYPASS" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    zel::ui::MeterComponent inMeter;
    zel::ui::MeterComponent outMeter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransientEditor)
};
