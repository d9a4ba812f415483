#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel::ui
{
// The kit's colour roles and font heights (heights in logical pixels, ascent to descent). A
// default-made Theme is the built-in dark theme.
struct Theme
{
    juce::Colour background{ 0xff0c0c0e };
    juce::Colour surface{ 0xff141417 };
    juce::Colour surfaceRaised{ 0xff1a1a1e };
    juce::Colour track{ 0xff26262b };
    juce::Colour outline{ 0xff34343b };
    juce::Colour accent{ 0xffe8b24c };
    juce::Colour accentBright{ 0xfff3d38a };
    juce::Colour accentDeep{ 0xffc9922f };
    juce::Colour ember{ 0xff8a2f1c };
    juce::Colour secondary{ 0xff37b9a8 };
    juce::Colour secondaryBright{ 0xff7fe6d6 };
    juce::Colour text{ 0xffeceae6 };
    juce::Colour textDim{ 0xffa6988a };
    juce::Colour textMuted{ 0xff6f6357 };
    juce::Colour danger{ 0xffff5c4d };
    juce::Colour positive{ 0xff8fcb6e };

    float knobArcRatio = 0.16f; // knob arc thickness as a fraction of the knob radius
    float titleHeight = 22.0f;
    float headingHeight = 15.0f;
    float labelHeight = 12.0f;
    float bodyHeight = 11.0f;
    float smallHeight = 10.0f;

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
