/*
 * Each timer tick, started here and stopped in the destructor, reads the chosen tap's peak, maps
 * it onto a 0 to 1 bar position on a 60 dB scale and eases shownLevel toward it before repainting.
 * paint, shownLevelText and the accessibility value all read that one shownLevel. The taps pointer
 * is read on every tick, so it must outlive the meter.
 */
#include "MeterComponent.h"

#include "Theme.h"

#include <cmath>
#include <cstdlib>

namespace zel::ui
{
MeterComponent::MeterComponent (const LevelTaps* taps, LevelTap shownTap, juce::String captionText)
    : levelTaps (taps),
      tap (shownTap),
      caption (std::move (captionText))
{
    startTimer (refreshIntervalMs);
}

MeterComponent::~MeterComponent() { stopTimer(); }

// For example, a peak of 0.5 is about -6.02 dB, so x is 53.98 / 60, about 0.90. Peaks at or below
// 0.001 clamp to 0, and peaks above 1 clamp to 1.
float MeterComponent::targetLevel (float peak) noexcept
{
    if (! (peak > 0.0f)) // also true for NaN
        return 0.0f;

    const float decibels = juce::jmax (20.0f * std::log10 (peak), -60.0f);
    const float x = (decibels + 60.0f) / 60.0f;
    return x < 1.0f ? x : 1.0f;
}

void MeterComponent::timerCallback()
{
    const float target = targetLevel (levelTaps->at (tap).load (std::memory_order_relaxed));

    // The bar jumps up at once. On the way down it closes a fifth of the gap per tick, so from 1
    // toward 0 it shows 0.8, then 0.64, and so on.
    if (shownLevel < target)
        shownLevel = target;
    else
        shownLevel += (target - shownLevel) * 0.2f;

    repaint();
}

juce::String MeterComponent::shownLevelText() const
{
    if (! (shownLevel > 0.0f))
        return "below -60 dB";

    // The bar is linear in decibels: 0 at -60 dB, 1 at 0 dB. Whole tenths, so no "-0.0".
    const int tenths = juce::roundToInt ((shownLevel * 60.0f - 60.0f) * 10.0f);
    // The sign is kept apart from the digits because -5 tenths divided by 10 would give 0 and lose
    // it. With sign and magnitude split, 0.8 gives -120 tenths and reads "-12.0 dB".
    const int magnitude = std::abs (tenths);
    return juce::String (tenths < 0 ? "-" : "") + juce::String (magnitude / 10) + "." + juce::String (magnitude % 10) + " dB";
}

namespace
{
    class MeterLevelValue final : public juce::AccessibilityValueInterface
    {
    public:
        explicit MeterLevelValue (const MeterComponent& m)
            : meter (m)
        {
        }

        bool isReadOnly() const override { return true; }
        // This uses the same mapping as the text, 0 to 1 onto -60 to 0 dB, reported in 0.1 dB
        // steps.
        double getCurrentValue() const override { return meter.getShownLevel() * 60.0 - 60.0; }
        void setValue (double) override {}
        juce::String getCurrentValueAsString() const override { return meter.shownLevelText(); }
        void setValueAsString (const juce::String&) override {}
        AccessibleValueRange getRange() const override { return { { -60.0, 0.0 }, 0.1 }; }

    private:
        const MeterComponent& meter;
    };
} // namespace

std::unique_ptr<juce::AccessibilityHandler> MeterComponent::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::progressBar, juce::AccessibilityActions{},
        juce::AccessibilityHandler::Interfaces{ std::make_unique<MeterLevelValue> (*this) });
}

void MeterComponent::paint (juce::Graphics& g)
{
    const auto& theme = mutableTheme();
    const int width = getWidth();
    const int height = getHeight();

    g.setColour (theme.textMuted);
    g.setFont (monoFont (theme.smallHeight, true));
    // The caption takes the bottom strip, at most 15 pixels. The bar fills what is left, inset by
    // 2 pixels, and never has a negative size.
    const int strip = juce::jmin (15, height);
    g.drawText (caption, juce::Rectangle<int> (0, height - strip, width, strip), juce::Justification::centred, true);

    const juce::Rectangle<float> bar (2.0f, 2.0f, juce::jmax (0.0f, static_cast<float> (width) - 4.0f),
                                      juce::jmax (0.0f, static_cast<float> (height - strip) - 4.0f));
    g.setColour (theme.track);
    g.fillRoundedRectangle (bar, 3.0f);

    // 0.92 on the bar is -4.8 dB. Above that the fill turns to the danger colour, whatever the
    // tap.
    const auto fill = shownLevel > dangerThreshold ? theme.danger : (tap == LevelTap::input ? theme.secondary : theme.accent);

    const float bottom = 2.0f + bar.getHeight();
    const float top = bottom - shownLevel * bar.getHeight();
    g.setColour (fill);
    g.fillRoundedRectangle (bar.getX(), top, bar.getWidth(), juce::jmax (0.0f, bottom - top), 3.0f);
}
} // namespace zel::ui
