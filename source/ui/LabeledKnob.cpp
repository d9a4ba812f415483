#include "LabeledKnob.h"

#include "Theme.h"

namespace zel::ui
{
LabeledKnob::LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                          const juce::String& captionText)
    : captionLabel ({}, {})
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
    addAndMakeVisible (slider);

    captionLabel.setText (captionText, juce::dontSendNotification);
    captionLabel.setJustificationType (juce::Justification::centred);
    applyCaptionStyle();
    addAndMakeVisible (captionLabel);

    // Last, once the slider is configured: it takes the parameter's range, texts, value and default.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, slider);
}

void LabeledKnob::applyCaptionStyle()
{
    const auto& theme = mutableTheme();
    captionLabel.setFont (monoFont (theme.labelHeight, true));
    captionLabel.setColour (juce::Label::textColourId, theme.textDim);
}

void LabeledKnob::lookAndFeelChanged() { applyCaptionStyle(); }

void LabeledKnob::resized()
{
    auto r = getLocalBounds();
    captionLabel.setBounds (r.removeFromTop (16));
    slider.setBounds (r);
}
} // namespace zel::ui
