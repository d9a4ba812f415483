#include "LabeledKnob.h"

#include "Theme.h"

namespace zel::ui
{
KnobSlider::KnobSlider()
{
    setWantsKeyboardFocus (true); // JUCE's sliders do not take it; a click or Tab gives it here
    // One Tab stop for the whole knob: the value read-out inside is reached by clicking it.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
}

bool KnobSlider::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown() || ! isEnabled())
        return juce::Slider::keyPressed (key);

    const double fineStep = getInterval() > 0.0 ? getInterval() : (getMaximum() - getMinimum()) * 0.01;
    const double step = mods.isShiftDown() ? fineStep * 10.0 : fineStep;
    const int code = key.getKeyCode();

    double target = getValue();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        target += step;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        target -= step;
    else if (code == juce::KeyPress::pageUpKey)
        target += fineStep * 10.0;
    else if (code == juce::KeyPress::pageDownKey)
        target -= fineStep * 10.0;
    else if (code == juce::KeyPress::homeKey)
        target = getMinimum();
    else if (code == juce::KeyPress::endKey)
        target = getMaximum();
    else
        return juce::Slider::keyPressed (key);

    const ScopedDragNotification gesture (*this);
    setValue (juce::jlimit (getMinimum(), getMaximum(), target), juce::sendNotificationSync);
    return true;
}

void KnobSlider::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged(); // builds a new value read-out
    for (auto* child : getChildren())
        if (auto* readOut = dynamic_cast<juce::Label*> (child))
            readOut->setAccessible (false);
}

LabeledKnob::LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                          const juce::String& captionText)
    : captionLabel ({}, {})
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
    addAndMakeVisible (slider);

    captionLabel.setText (captionText, juce::dontSendNotification);
    captionLabel.setJustificationType (juce::Justification::centred);
    captionLabel.setAccessible (false);
    applyCaptionStyle();
    addAndMakeVisible (captionLabel);

    if (auto* parameter = state.getParameter (parameterId))
        slider.setTitle (parameter->getName (64));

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

// The knob itself is no stop for a screen reader; its slider is.
std::unique_ptr<juce::AccessibilityHandler> LabeledKnob::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

void LabeledKnob::resized()
{
    auto r = getLocalBounds();
    captionLabel.setBounds (r.removeFromTop (16));
    slider.setBounds (r);
}
} // namespace zel::ui
