// The zel::ui kit: theme and fonts, the look and feel's colours and knob, the level meter.
#include "../TestSupport.h"
#include "LevelTaps.h"
#include "ui/MeterComponent.h"
#include "ui/Theme.h"
#include "ui/ZelLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zel::ui;

// mutableTheme must hand back the same object on every call, and it must start equal to the
// obsidian values. obsidianTheme returns a value that later edits to the shared theme do not
// change.
TEST (Theme, MutableThemeStartsAsObsidianAndIsShared)
{
    auto& first = mutableTheme();
    EXPECT_TRUE (first == obsidianTheme());
    EXPECT_EQ (&first, &mutableTheme());

    const float saved = first.labelHeight;
    first.labelHeight = 99.0f;
    EXPECT_EQ (mutableTheme().labelHeight, 99.0f);
    EXPECT_EQ (obsidianTheme().labelHeight, 12.0f);
    EXPECT_FALSE (mutableTheme() == obsidianTheme());
    // The original height is restored because the theme is shared by the whole test process, and
    // later tests must see it unchanged.
    first.labelHeight = saved;
}

TEST (Theme, ObsidianValues)
{
    const auto t = obsidianTheme();
    const juce::uint32 colours[] = { t.background.getARGB(),   t.surface.getARGB(),         t.surfaceRaised.getARGB(),
                                     t.track.getARGB(),        t.outline.getARGB(),         t.accent.getARGB(),
                                     t.accentBright.getARGB(), t.accentDeep.getARGB(),      t.ember.getARGB(),
                                     t.secondary.getARGB(),    t.secondaryBright.getARGB(), t.text.getARGB(),
                                     t.textDim.getARGB(),      t.textMuted.getARGB(),       t.danger.getARGB(),
                                     t.positive.getARGB() };
    // The entries follow the order of the colours array above: background first, positive last,
    // sixteen in all.
    const juce::uint32 expected[] = { 0xff0c0c0e, 0xff141417, 0xff1a1a1e, 0xff26262b, 0xff34343b, 0xffe8b24c,
                                      0xfff3d38a, 0xffc9922f, 0xff8a2f1c, 0xff37b9a8, 0xff7fe6d6, 0xffeceae6,
                                      0xffa6988a, 0xff6f6357, 0xffff5c4d, 0xff8fcb6e };
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ (colours[i], expected[i]) << "colour " << i;

    // knobArcRatio 0.16 is the ratio that knobGeometry receives in the tests below.
    const float numbers[] = { t.knobArcRatio, t.titleHeight, t.headingHeight, t.labelHeight, t.bodyHeight, t.smallHeight };
    const float expectedNumbers[] = { 0.16f, 22.0f, 15.0f, 12.0f, 11.0f, 10.0f };
    for (size_t i = 0; i < std::size (numbers); ++i)
        EXPECT_EQ (numbers[i], expectedNumbers[i]) << "number " << i;
}

TEST (Fonts, HeightsAreFontHeightsAndStylesFollowTheFlag)
{
    // The height passed in must come back as the font height. The bool picks the Bold style over
    // Regular.
    const auto mono = monoFont (10.0f, true);
    EXPECT_EQ (mono.getHeight(), 10.0f);
    EXPECT_EQ (mono.getTypefaceStyle(), "Bold");
    EXPECT_EQ (mono.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());

    const auto title = sansFont (22.0f, true);
    EXPECT_EQ (title.getHeight(), 22.0f);
    EXPECT_EQ (title.getTypefaceStyle(), "Bold");
    EXPECT_EQ (title.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    const auto body = sansFont (11.0f, false);
    EXPECT_EQ (body.getHeight(), 11.0f);
    EXPECT_EQ (body.getTypefaceStyle(), "Regular");
    EXPECT_FALSE (body.isUnderlined());
}

TEST (LookAndFeel, InstallsTheFourteenThemeColours)
{
    const ZelLookAndFeel lookAndFeel;
    const auto t = obsidianTheme();
    struct Row
    {
        int id;
        juce::Colour expected;
    };
    // There are fourteen rows. The highlighted popup background is the accent colour 0xe8b24c at
    // alpha 0x40. The slider text box outline is fully transparent.
    const Row rows[] = {
        { juce::ResizableWindow::backgroundColourId, t.background },
        { juce::Slider::textBoxTextColourId, t.text },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
        { juce::Label::textColourId, t.text },
        { juce::ComboBox::backgroundColourId, t.background },
        { juce::ComboBox::textColourId, t.text },
        { juce::ComboBox::outlineColourId, t.outline },
        { juce::ComboBox::arrowColourId, t.accent },
        { juce::PopupMenu::backgroundColourId, t.surface },
        { juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x40e8b24c) },
        { juce::TextButton::buttonColourId, t.surface },
        { juce::TextButton::buttonOnColourId, t.accent },
        { juce::TextButton::textColourOffId, t.textDim },
        { juce::TextButton::textColourOnId, t.background },
    };
    for (const auto& row : rows)
        EXPECT_EQ (lookAndFeel.findColour (row.id).getARGB(), row.expected.getARGB()) << std::hex << row.id;
}

TEST (LookAndFeel, KnobGeometry)
{
    // The expected numbers fit radius = half the shorter side minus 6 (50 - 6 = 44), thickness =
    // 0.16 * 44 = 7.04 and arcRadius = 44 - 7.04 / 2 = 40.48. The centre is the middle of the
    // bounds, (60, 70).
    const auto square = ZelLookAndFeel::knobGeometry ({ 10, 20, 100, 100 }, 0.16f);
    EXPECT_FLOAT_EQ (square.radius, 44.0f);
    EXPECT_FLOAT_EQ (square.thickness, 7.04f);
    EXPECT_FLOAT_EQ (square.arcRadius, 40.48f);
    EXPECT_FLOAT_EQ (square.bodyRadius, 32.032f);
    EXPECT_EQ (square.centre, juce::Point<float> (60.0f, 70.0f));

    // A 300 x 100 box uses its height, so the radius stays 44 while the centre moves to the middle
    // at (150, 50).
    const auto wide = ZelLookAndFeel::knobGeometry ({ 0, 0, 300, 100 }, 0.16f);
    EXPECT_FLOAT_EQ (wide.radius, 44.0f);
    EXPECT_EQ (wide.centre, juce::Point<float> (150.0f, 50.0f));

    // A 60 x 200 box uses its width: 60 / 2 - 6 = 24.
    const auto tall = ZelLookAndFeel::knobGeometry ({ 0, 0, 60, 200 }, 0.16f);
    EXPECT_FLOAT_EQ (tall.radius, 24.0f);
    EXPECT_EQ (tall.centre, juce::Point<float> (30.0f, 100.0f));

    // A 12 pixel width gives exactly 0 (6 - 6). A 5 x 5 box would give a negative radius, and it
    // is held at 0 as well.
    EXPECT_EQ (ZelLookAndFeel::knobGeometry ({ 0, 0, 12, 80 }, 0.16f).radius, 0.0f);
    EXPECT_EQ (ZelLookAndFeel::knobGeometry ({ 0, 0, 5, 5 }, 0.16f).radius, 0.0f);
}

// In JUCE's rotary angles, measured clockwise from twelve o'clock, 1.2 pi lies near seven o'clock
// and 2.8 pi lies near five o'clock. That makes a sweep of 1.6 pi.
constexpr float knobStartAngle = juce::MathConstants<float>::pi * 1.2f;
constexpr float knobEndAngle = juce::MathConstants<float>::pi * 2.8f;

// The kit's knob drawn into a 100 x 100 image at a slider position in 0..1.
static juce::Image paintKnobAt (float position)
{
    ZelLookAndFeel lookAndFeel;
    juce::Slider slider;
    // The image starts cleared to transparent, so any pixel the knob does not touch keeps alpha 0.
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    lookAndFeel.drawRotarySlider (g, 0, 0, 100, 100, position, knobStartAngle, knobEndAngle, slider);
    return image;
}

TEST (LookAndFeel, KnobPaintsTrackValueArcBodyAndPointer)
{
    const auto t = obsidianTheme();

    // Centre (50, 50), arc radius 40.48: the arc's left end at 7 o'clock, the body in the middle.
    const auto atZero = paintKnobAt (0.0f);
    const auto atFull = paintKnobAt (1.0f);
    // (50, 10) is 40 pixels above the centre. That is inside the arc band, which runs from 36.96
    // to 44.
    const juce::Point<int> topOfArc (50, 50 - 40); // twelve o'clock, on the arc
    const juce::Point<int> bodySpot (50 + 20, 50); // inside the body, away from the pointer
    // At position 0 only the track shows there. At full scale the value arc covers the same pixel
    // in the accent colour.
    EXPECT_EQ (atZero.getPixelAt (topOfArc.x, topOfArc.y).getARGB(), t.track.getARGB());
    EXPECT_EQ (atFull.getPixelAt (topOfArc.x, topOfArc.y).getARGB(), t.accent.getARGB());
    // The body fill is none of the sixteen theme colours, so it is checked as a literal ARGB
    // value.
    EXPECT_EQ (atZero.getPixelAt (bodySpot.x, bodySpot.y).getARGB(), 0xff2e2e32u);
    // The pointer at full scale points to about five o'clock: below and right of the centre.
    const auto pointerSpot =
        juce::Point<float> (0.0f, -0.5f * 32.032f).rotatedAboutOrigin (knobEndAngle) + juce::Point<float> (50.0f, 50.0f);
    EXPECT_EQ (atFull.getPixelAt (juce::roundToInt (pointerSpot.x), juce::roundToInt (pointerSpot.y)).getARGB(),
               t.accentBright.getARGB());
    // Nothing is painted in the corners.
    EXPECT_EQ (atFull.getPixelAt (1, 1).getAlpha(), 0);
}

TEST (LookAndFeel, KnobHaloAndBodyOutline)
{
    const auto t = obsidianTheme();
    auto near = [] (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
               std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    };

    // Centre (50, 50), R 44, T 7.04: the value arc covers 36.96 ... 44 from the centre, its halo
    // 33.44 ... 47.52. At twelve o'clock, 45.5 out, only the halo is painted: accent at a quarter alpha.
    for (auto [position, painted] : { std::pair{ 1.0f, true }, std::pair{ 0.0f, false } })
    {
        const auto halo = paintKnobAt (position).getPixelAt (50, 4);
        if (painted)
        {
            // 0x40 is a quarter of full alpha. Both tolerances allow for antialiasing and
            // blending.
            EXPECT_NEAR (halo.getAlpha(), 0x40, 4);
            EXPECT_TRUE (near (halo, t.accent, 6)) << halo.toDisplayString (true);
        }
        else
        {
            EXPECT_EQ (halo.getAlpha(), 0) << "no value arc at position 0, so no halo at twelve o'clock";
        }
    }

    // The body (radius 32.032) has a one-pixel ring in the outline colour, distinct from its fill.
    const auto atZero = paintKnobAt (0.0f);
    int ringPixels = 0;
    // This scans 28 to 36 pixels right of the centre, which brackets the body radius of 32.032
    // with room for antialiasing.
    for (int x = 50 + 28; x <= 50 + 36; ++x)
    {
        const auto pixel = atZero.getPixelAt (x, 50);
        // The 0x60 alpha floor keeps faint edge pixels from counting as part of the ring.
        ringPixels += pixel.getAlpha() >= 0x60 && near (pixel, t.outline, 2) ? 1 : 0;
    }
    EXPECT_GE (ringPixels, 1);
    EXPECT_EQ (atZero.getPixelAt (50 + 20, 50).getARGB(), 0xff2e2e32u) << "the fill inside the ring";
}

TEST (Meter, MapsPeaksOntoA60DbScale)
{
    struct Case
    {
        float peak;
        float expected;
    };
    // The expected values fit level = (20 * log10(peak) + 60) / 60, held to 0..1. For 0.5 that
    // gives -6.02 dB, and 53.98 / 60 = 0.89965. A peak of 0.001 is -60 dB and maps to 0. Zero,
    // negative and NaN peaks map to 0, and infinity maps to 1.
    const Case cases[] = {
        { 1.0f, 1.0f },
        { 2.0f, 1.0f },
        { 0.5f, 0.89965f },
        { 0.001f, 0.0f },
        { 0.0005f, 0.0f },
        { 0.0f, 0.0f },
        { -0.5f, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { std::numeric_limits<float>::infinity(), 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (MeterComponent::targetLevel (c.peak), c.expected, 1e-4f) << c.peak;
}

TEST (Meter, RisesAtOnceAndFallsByAFifthPerTick)
{
    LevelTaps taps;
    MeterComponent meter (&taps, LevelTap::output, "OUT");
    // A higher target is shown in full on the very next tick.
    taps.outputPeak = 1.0f;
    meter.timerCallback();
    EXPECT_EQ (meter.getShownLevel(), 1.0f);

    taps.outputPeak = 0.0f;
    // When the target is lower, each tick multiplies the shown level by 0.8: 0.8, then 0.64, then
    // 0.512.
    const float expected[] = { 0.8f, 0.64f, 0.512f };
    for (float e : expected)
    {
        meter.timerCallback();
        EXPECT_NEAR (meter.getShownLevel(), e, 1e-6f);
    }
    for (int i = 3; i < 10; ++i)
        meter.timerCallback();
    // After ten falling ticks the shown level is 0.8^10, about 0.107.
    EXPECT_NEAR (meter.getShownLevel(), 0.107f, 0.001f);

    // The new target of 0.89965 is above 0.107, so it is shown at once, with no smoothing upward.
    taps.outputPeak = 0.5f; // a jump up is taken in one tick
    meter.timerCallback();
    EXPECT_NEAR (meter.getShownLevel(), 0.89965f, 1e-4f);
}

namespace
{
// A peak that the meter maps exactly onto `level`: the floats next to the analytic value are walked
// until one lands on it. NaN if none does.
float peakShowingExactly (float level)
{
    // This inverts the meter mapping. For level 0.92 it gives 0.92 * 60 - 60 = -4.8 dB, so a peak
    // of 10^(-4.8 / 20), about 0.575.
    float peak = std::pow (10.0f, (level * 60.0f - 60.0f) / 20.0f);
    for (int i = 0; i < 4096; ++i)
    {
        const float shown = MeterComponent::targetLevel (peak);
        if (juce::exactlyEqual (shown, level))
            return peak;
        // Each step moves one float toward the level: upward while the shown value is too low,
        // downward when it is too high.
        peak = std::nextafter (peak, shown < level ? 2.0f : 0.0f);
    }
    return std::numeric_limits<float>::quiet_NaN();
}

// The smallest peak above `peak` that the meter shows higher than `peak` itself.
float nextPeakShownHigher (float peak)
{
    const float shown = MeterComponent::targetLevel (peak);
    float next = peak;
    // Several neighbouring floats can map to the same level, so the walk keeps going until the
    // mapped value strictly rises. It stops after 4096 steps, and the ASSERT_GT in the caller
    // checks that it did rise.
    for (int i = 0; i < 4096 && ! (MeterComponent::targetLevel (next) > shown); ++i)
        next = std::nextafter (next, 2.0f);
    return next;
}
} // namespace

TEST (Meter, BarColourFollowsTheTapAndDangerThreshold)
{
    const auto t = obsidianTheme();
    // At exactly dangerThreshold the bar must still use its normal colour. Only a level strictly
    // above it turns to the danger colour.
    const float atThreshold = peakShowingExactly (MeterComponent::dangerThreshold);
    ASSERT_FALSE (std::isnan (atThreshold)) << "no peak maps exactly onto the threshold";
    const float justAbove = nextPeakShownHigher (atThreshold);
    ASSERT_GT (MeterComponent::targetLevel (justAbove), MeterComponent::dangerThreshold);

    struct Case
    {
        LevelTap tap;
        float peak;
        juce::Colour expected;
    };
    const Case cases[] = {
        { LevelTap::input, 1.0f, t.danger },
        { LevelTap::output, 1.0f, t.danger },
        { LevelTap::input, 0.5f, t.secondary },
        { LevelTap::output, 0.5f, t.accent },
        { LevelTap::output, 0.0f, t.track }, // empty: only the trough
        // The rule's edge: exactly 0.92 keeps the normal colour, the next float above it turns red.
        { LevelTap::input, atThreshold, t.secondary },
        { LevelTap::output, atThreshold, t.accent },
        { LevelTap::input, justAbove, t.danger },
        { LevelTap::output, justAbove, t.danger },
    };
    for (const auto& c : cases)
    {
        // Both taps hold the case's peak: the meter shows the one it is given, in that tap's colour.
        LevelTaps taps;
        taps.inputPeak = c.peak;
        taps.outputPeak = c.peak;
        MeterComponent meter (&taps, c.tap, "M");
        meter.setBounds (0, 0, 24, 200);
        meter.timerCallback();
        // (12, 175) is the middle column of the 24 x 200 meter, low enough that even a half-scale
        // bar covers it.
        const auto colour = zel::test::render (meter).getPixelAt (12, 175); // low in the bar, above the caption strip
        EXPECT_EQ (colour.getARGB(), c.expected.getARGB()) << "tap " << static_cast<int> (c.tap) << ", peak " << c.peak;
    }
}

TEST (Meter, ShownLevelTextInDecibels)
{
    struct Case
    {
        float peak;
        const char* expected;
    };
    // The text is 20 * log10 of the peak to one decimal place. Peaks above 1 read 0.0 dB because
    // the shown level is held at 1. Anything at or below -60 dB reads "below -60 dB".
    const Case cases[] = {
        { 1.0f, "0.0 dB" },    { 2.0f, "0.0 dB" },       { 0.5f, "-6.0 dB" },
        { 0.25f, "-12.0 dB" }, { 0.0f, "below -60 dB" }, { 0.0005f, "below -60 dB" },
    };
    for (const auto& c : cases)
    {
        LevelTaps taps;
        taps.outputPeak = c.peak;
        MeterComponent meter (&taps, LevelTap::output, "OUT");
        meter.timerCallback();
        EXPECT_EQ (meter.shownLevelText(), c.expected) << c.peak;
    }
}

TEST (Meter, TooSmallForABarShowsNoBar)
{
    const auto danger = obsidianTheme().danger;
    LevelTaps taps;
    taps.outputPeak = 1.0f;
    // The cases are too narrow (4 wide) or too short (19 and 15 high). The 24 x 40 meter checked
    // after the loop does draw a bar.
    for (auto size : { juce::Point<int> (4, 100), juce::Point<int> (24, 19), juce::Point<int> (24, 15) })
    {
        MeterComponent meter (&taps, LevelTap::output, "OUT");
        meter.setBounds (0, 0, size.x, size.y);
        meter.timerCallback();
        const auto image = zel::test::render (meter);
        int barPixels = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                barPixels += image.getPixelAt (x, y).getARGB() == danger.getARGB() ? 1 : 0;
        EXPECT_EQ (barPixels, 0) << size.x << " x " << size.y;
    }

    MeterComponent roomy (&taps, LevelTap::output, "OUT");
    roomy.setBounds (0, 0, 24, 40);
    roomy.timerCallback();
    EXPECT_EQ (zel::test::render (roomy).getPixelAt (12, 12).getARGB(), danger.getARGB());
}
