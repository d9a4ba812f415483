/*
 * Theme equality compares every listed field in one tuple. The process-wide theme is a
 * function-local static, built from the defaults on the first call and then shared by reference.
 */
#include "Theme.h"

#include <tuple>

namespace zel::ui
{
namespace
{
    // A field left out of this list is ignored by operator==, so any new Theme field must be added
    // here.
    auto fieldsOf (const Theme& t)
    {
        return std::tie (t.background, t.surface, t.surfaceRaised, t.track, t.outline, t.accent, t.accentBright, t.accentDeep,
                         t.ember, t.secondary, t.secondaryBright, t.text, t.textDim, t.textMuted, t.danger, t.positive,
                         t.knobArcRatio, t.titleHeight, t.headingHeight, t.labelHeight, t.bodyHeight, t.smallHeight);
    }
} // namespace

bool Theme::operator== (const Theme& other) const noexcept { return fieldsOf (*this) == fieldsOf (other); }

Theme obsidianTheme() { return {}; }

Theme& mutableTheme()
{
    // The initialisation runs once, on the first call; later edits through the returned reference
    // are seen by every caller.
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
