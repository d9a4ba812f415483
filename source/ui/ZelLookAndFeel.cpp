/*
 * The constructor copies theme colours into JUCE's colour ids once, so later theme edits reach
 * them only through a new instance. drawRotarySlider reads the theme on each paint and layers, in
 * order, the track arc, a wide faint halo, the value arc, the body disc and a pointer, all sized
 * from knobGeometry.
 */
#include "ZelLookAndFeel.h"

#include "Theme.h"

namespace zel::ui
{
ZelLookAndFeel::ZelLookAndFeel()
{
    const auto& theme = mutableTheme();

    setColour (juce::ResizableWindow::backgroundColourId, theme.background);
    setColour (juce::Slider::textBoxTextColourId, theme.text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, theme.text);
    setColour (juce::ComboBox::backgroundColourId, theme.background);
    setColour (juce::ComboBox::textColourId, theme.text);
    setColour (juce::ComboBox::outlineColourId, theme.outline);
    setColour (juce::ComboBox::arrowColourId, theme.accent);
    setColour (juce::PopupMenu::backgroundColourId, theme.surface);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme.accent.withAlpha (static_cast<juce::uint8> (0x40)));
    setColour (juce::TextButton::buttonColourId, theme.surface);
    setColour (juce::TextButton::buttonOnColourId, theme.accent);
    setColour (juce::TextButton::textColourOffId, theme.textDim);
    setColour (juce::TextButton::textColourOnId, theme.background);
}

// For a 100 by 100 box with ratio 0.16: the area is 88 pixels across, the radius is 44, the
// thickness is 7.04 and the arc radius is 40.48, so the stroke's outer edge meets the radius. The
// body radius is about 32.03, just inside the halo's inner edge at 33.44.
ZelLookAndFeel::KnobGeometry ZelLookAndFeel::knobGeometry (juce::Rectangle<int> bounds, float arcRatio) noexcept
{
    const auto area = bounds.toFloat().reduced (6.0f);
    const float radius = juce::jmin (area.getWidth(), area.getHeight()) * 0.5f;
    const float thickness = radius * arcRatio;
    return { area.getCentre(), radius, thickness, radius - thickness * 0.5f, radius - 1.7f * thickness };
}

void ZelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                       float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    const auto& theme = mutableTheme();
    const auto knob = knobGeometry ({ x, y, width, height }, theme.knobArcRatio);
    const float cx = knob.centre.x;
    const float cy = knob.centre.y;
    const float thickness = knob.thickness;

    auto strokeArc = [&] (float toAngle, juce::Colour colour, float strokeThickness)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, knob.arcRadius, knob.arcRadius, 0.0f, rotaryStartAngle, toAngle, true);
        g.setColour (colour);
        g.strokePath (arc, juce::PathStrokeType (strokeThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };

    strokeArc (rotaryEndAngle, theme.track, thickness);

    // Proportion 0 lands on the start angle and 1 on the end angle. Both arcs are drawn from the
    // start angle, so the filled part grows from there.
    const float valueAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    strokeArc (valueAngle, theme.accent.withAlpha (static_cast<juce::uint8> (0x40)), 2.0f * thickness); // halo
    strokeArc (valueAngle, theme.accent, thickness);

    const float body = knob.bodyRadius;
    const juce::Rectangle<float> bodySquare (cx - body, cy - body, 2.0f * body, 2.0f * body);
    g.setColour (theme.surfaceRaised.brighter (0.1f));
    g.fillEllipse (bodySquare);
    g.setColour (theme.outline);
    g.drawEllipse (bodySquare, 1.0f);

    juce::Path pointer;
    const float corner = 0.32f * thickness;
    // The pointer is built at the origin pointing up, from 0.88 to about 0.40 of the body radius.
    // The rotation by the value angle and the move to the centre then aim it along the value arc's
    // end.
    pointer.addRoundedRectangle (-0.32f * thickness, -0.88f * body, 0.64f * thickness, (0.88f * body) * 0.55f, corner, corner,
                                 true, true, true, true);
    pointer.applyTransform (juce::AffineTransform::rotation (valueAngle).translated (cx, cy));
    g.setColour (theme.accentBright);
    g.fillPath (pointer);
}
} // namespace zel::ui
