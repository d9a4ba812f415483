#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel::ui
{
// The knob's rotary slider. Once it has the keyboard focus, the arrow keys step it by its interval
// (ten intervals with Shift, as do Page Up and Page Down), and Home and End take it to its ends; each
// step is one change gesture for the host. Screen readers see it alone, named after its parameter:
// the caption and the value read-out say the same again.
class KnobSlider : public juce::Slider
{
public:
    KnobSlider();

    bool keyPressed (const juce::KeyPress& key) override;
    void lookAndFeelChanged() override;
};

// A rotary knob bound to one parameter, with an editable value read-out below it and a caption above.
class LabeledKnob : public juce::Component
{
public:
    LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& captionText);
    ~LabeledKnob() override = default;

    void lookAndFeelChanged() override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::Slider& getSlider() noexcept { return slider; }
    juce::Label& getCaption() noexcept { return captionLabel; }

private:
    void applyCaptionStyle();

    KnobSlider slider;
    juce::Label captionLabel;
    // Declared after the slider so it lets go of the parameter before the slider goes.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};
} // namespace zel::ui
