#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel::ui
{
// The plug-in window's look and feel: the theme's colours on JUCE's standard controls, and the
// kit's knob (track arc, glowing value arc, raised body, pointer) for rotary sliders.
class ZelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ZelLookAndFeel();
    ~ZelLookAndFeel() override = default;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    // Where the knob's parts go inside a slider's bounds, for a given arc ratio.
    struct KnobGeometry
    {
        juce::Point<float> centre;
        float radius;     // outer radius R
        float thickness;  // arc thickness T
        float arcRadius;  // R - T / 2
        float bodyRadius; // R - 1.7 T
    };

    static KnobGeometry knobGeometry (juce::Rectangle<int> bounds, float arcRatio) noexcept;
};
} // namespace zel::ui
