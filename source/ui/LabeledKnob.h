#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zel::ui
{
// A rotary knob bound to one parameter, with an editable value read-out below it and a caption above.
class LabeledKnob : public juce::Component
{
public:
    LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& captionText);
    ~LabeledKnob() override = default;

    void lookAndFeelChanged() override;
    void resized() override;

    juce::Slider& getSlider() noexcept { return slider; }
    juce::Label& getCaption() noexcept { return captionLabel; }

private:
    void applyCaptionStyle();

    juce::Slider slider;
    juce::Label captionLabel;
    // Declared after the slider so it lets go of the parameter before the slider goes.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};
} // namespace zel::ui
