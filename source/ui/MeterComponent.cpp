#include "MeterComponent.h"

#include "Theme.h"

#include <cmath>
#include <cstdlib>

namespace zel::ui
{
MeterComponent::MeterComponent (const LevelTaps* taps, int sourceIndex, juce::String captionText)
    : levelTaps (taps),
      source (sourceIndex),
      caption (std::move (captionText))
{
    startTimer (refreshIntervalMs);
}

MeterComponent::~MeterComponent() { stopTimer(); }

float MeterComponent::targetLevel (float value, int sourceIndex) noexcept
{
    float x = 0.0f;

    if (sourceIndex == 2)
    {
        x = value / 18.0f;
    }
    else if (value > 0.0f) // also false for NaN
    {
        const float decibels = juce::jmax (20.0f * std::log10 (value), -60.0f);
        x = (decibels + 60.0f) / 60.0f;
    }

    if (! (x > 0.0f))
        return 0.0f;
    return x < 1.0f ? x : 1.0f;
}

void MeterComponent::timerCallback()
{
    const float value = levelTaps->field (source).load (std::memory_order_relaxed);
    const float target = targetLevel (value, source);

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
    const int strip = juce::jmin (15, height);
    g.drawText (caption, juce::Rectangle<int> (0, height - strip, width, strip), juce::Justification::centred, true);

    const juce::Rectangle<float> bar (2.0f, 2.0f, juce::jmax (0.0f, static_cast<float> (width) - 4.0f),
                                      juce::jmax (0.0f, static_cast<float> (height - strip) - 4.0f));
    g.setColour (theme.track);
    g.fillRoundedRectangle (bar, 3.0f);

    juce::Colour fill = theme.accentDeep;
    if (source != 2)
        fill = shownLevel > dangerThreshold ? theme.danger : (source == 0 ? theme.secondary : theme.accent);

    const float bottom = 2.0f + bar.getHeight();
    const float top = bottom - shownLevel * bar.getHeight();
    g.setColour (fill);
    g.fillRoundedRectangle (bar.getX(), top, bar.getWidth(), juce::jmax (0.0f, bottom - top), 3.0f);
}
} // namespace zel::ui
