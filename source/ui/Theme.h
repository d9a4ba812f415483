#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel::ui
{
// The kit's colour roles and font heights (heights in logical pixels, ascent to descent).
struct Theme
{
    juce::Colour background;
    juce::Colour surface;
    juce::Colour surfaceRaised;
    juce::Colour track;
    juce::Colour outline;
    juce::Colour accent;
    juce::Colour accentBright;
    juce::Colour accentDeep;
    juce::Colour ember;
    juce::Colour secondary;
    juce::Colour secondaryBright;
    juce::Colour text;
    juce::Colour textDim;
    juce::Colour textMuted;
    juce::Colour danger;
    juce::Colour positive;

    float lengthA;
    float knobArcRatio; // knob arc thickness as a fraction of the knob radius
    float lengthB;
    float titleHeight;
    float headingHeight;
    float labelHeight;
    float bodyHeight;
    float smallHeight;

    bool operator== (const Theme& other) const noexcept;
    bool operator!= (const Theme& other) const noexcept { return ! (*this == other); }
};

// The built-in dark theme; every call returns the same values.
Theme obsidianTheme();

// The one process-wide theme every drawing routine reads; a copy of obsidianTheme() made on first use.
Theme& mutableTheme();

// The platform's monospaced face at font height `size`.
juce::Font monoFont (float size, bool bold);

// The default sans-serif face at font height `size`.
juce::Font sansFont (float size, bool bold);
} // namespace zel::ui
