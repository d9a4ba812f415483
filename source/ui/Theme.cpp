#include "Theme.h"

#include <tuple>

namespace zel::ui
{
namespace
{
    auto fieldsOf (const Theme& t)
    {
        return std::tie (t.background, t.surface, t.surfaceRaised, t.track, t.outline, t.accent, t.accentBright, t.accentDeep,
                         t.ember, t.secondary, t.secondaryBright, t.text, t.textDim, t.textMuted, t.danger, t.positive, t.lengthA,
                         t.knobArcRatio, t.lengthB, t.titleHeight, t.headingHeight, t.labelHeight, t.bodyHeight, t.smallHeight);
    }
} // namespace

bool Theme::operator== (const Theme& other) const noexcept { return fieldsOf (*this) == fieldsOf (other); }

Theme obsidianTheme()
{
    return {
        juce::Colour (0xff0c0c0e), // background
        juce::Colour (0xff141417), // surface
        juce::Colour (0xff1a1a1e), // surfaceRaised
        juce::Colour (0xff26262b), // track
        juce::Colour (0xff34343b), // outline
        juce::Colour (0xffe8b24c), // accent
        juce::Colour (0xfff3d38a), // accentBright
        juce::Colour (0xffc9922f), // accentDeep
        juce::Colour (0xff8a2f1c), // ember
        juce::Colour (0xff37b9a8), // secondary
        juce::Colour (0xff7fe6d6), // secondaryBright
        juce::Colour (0xffeceae6), // text
        juce::Colour (0xffa6988a), // textDim
        juce::Colour (0xff6f6357), // textMuted
        juce::Colour (0xffff5c4d), // danger
        juce::Colour (0xff8fcb6e), // positive
        12.0f,                     // lengthA
        0.16f,                     // knobArcRatio
        6.0f,                      // lengthB
        22.0f,                     // titleHeight
        15.0f,                     // headingHeight
        12.0f,                     // labelHeight
        11.0f,                     // bodyHeight
        10.0f,                     // smallHeight
    };
}

Theme& mutableTheme()
{
    static Theme theme = obsidianTheme();
    return theme;
}

juce::Font monoFont (float size, bool bold)
{
    return juce::Font (juce::FontOptions{}
                           .withName (juce::Font::getDefaultMonospacedFontName())
                           .withHeight (size)
                           .withStyle (bold ? "Bold" : "Regular"));
}

juce::Font sansFont (float size, bool bold)
{
    return juce::Font (juce::FontOptions (size, bold ? juce::Font::bold : juce::Font::plain));
}
} // namespace zel::ui
