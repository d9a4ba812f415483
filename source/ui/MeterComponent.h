#pragma once

#include "../LevelTaps.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel::ui
{
// A vertical bar meter with a caption under it. Polls one tap of the processor's LevelTaps
// about 30 times a second on the message thread, maps it onto a 60 dB scale and shows it with
// an instant rise and a smooth fall.
class MeterComponent : public juce::Component, private juce::Timer
{
public:
    MeterComponent (const LevelTaps* levelTaps, LevelTap tap, juce::String caption);
    ~MeterComponent() override;

    void paint (juce::Graphics& g) override;

    // Screen readers hear the shown level in decibels, read-only, under the title the owner gives.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The shown level as a reader says it: "-12.0 dB", "0.0 dB" at full scale, "below -60 dB" when empty.
    juce::String shownLevelText() const;

    // One tick of the ballistics followed by a repaint; the timer calls it every 33 ms.
    void timerCallback() override;

    float getShownLevel() const noexcept { return shownLevel; }

    // Where a published peak sits on the bar, 0 ... 1.
    static float targetLevel (float peak) noexcept;

    static constexpr int refreshIntervalMs = 33;
    static constexpr float dangerThreshold = 0.92f;

private:
    const LevelTaps* levelTaps;
    LevelTap tap;
    juce::String caption;
    float shownLevel = 0.0f;
};
} // namespace zel::ui
