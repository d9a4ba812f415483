// The plug-in window: layout, painting, controls bound to parameters, and its life next to audio.
#include "../HostThreads.h"
#include "EditorFixture.h"
#include "ui/Theme.h"

#include <atomic>
#include <thread>

using Parameters::valueOf;
using zel::test::EditorFixture;

TEST_F (EditorFixture, FixedSizeAndTheSixChildRectangles)
{
    EXPECT_EQ (editor->getWidth(), 430);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_FALSE (editor->isResizable());
    ASSERT_EQ (editor->getNumChildComponents(), 6);

    // Rectangles in the order the editor adds its children. Entries 4 and 5 are the input and
    // output meters at x 346 and 378, which later tests reach by the same indices.
    const juce::Rectangle<int> expected[] = {
        { 26, 88, 139, 286 }, { 181, 88, 139, 286 }, { 202, 32, 118, 28 },
        { 328, 30, 80, 32 },  { 346, 90, 24, 282 },  { 378, 90, 24, 282 },
    };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (editor->getChildComponent (i)->getBounds(), expected[i]) << "child " << i;

    // The 16 px caption sits above the 270 px slider, filling the knob's 286 px height.
    EXPECT_EQ (attackKnob().getCaption().getBounds(), juce::Rectangle<int> (0, 0, 139, 16));
    EXPECT_EQ (attackKnob().getSlider().getBounds(), juce::Rectangle<int> (0, 16, 139, 270));
    EXPECT_EQ (bypassButton().getButtonText(), "BYPASS");
}

TEST_F (EditorFixture, KnobsShowCaptionsInTheThemeStyle)
{
    // The theme is a single shared object, so a change made in one test reaches every later one
    // unless it is restored.
    const auto& theme = zel::ui::mutableTheme();
    for (auto* knob : { &attackKnob(), &sustainKnob() })
    {
        auto& caption = knob->getCaption();
        EXPECT_EQ (caption.getJustificationType(), juce::Justification (juce::Justification::centred));
        EXPECT_EQ (caption.getFont().getHeight(), theme.labelHeight);
        EXPECT_EQ (caption.getFont().getTypefaceStyle(), "Bold");
        EXPECT_EQ (caption.findColour (juce::Label::textColourId).getARGB(), theme.textDim.getARGB());
        EXPECT_EQ (knob->getSlider().getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob->getSlider().getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob->getSlider().isTextBoxEditable());
        // The slider's first child is taken to be its value text box, which is why the test
        // requires a Label there.
        auto* readOut = dynamic_cast<juce::Label*> (knob->getSlider().getChildComponent (0));
        ASSERT_NE (readOut, nullptr);
        // An outline alpha of 0 means no frame is drawn around the value.
        EXPECT_EQ (readOut->findColour (juce::Label::outlineColourId).getAlpha(), 0); // no frame around the value
        EXPECT_EQ (readOut->findColour (juce::Label::textColourId).getARGB(), theme.text.getARGB());
    }
    EXPECT_EQ (attackKnob().getCaption().getText(), "ATTACK");
    EXPECT_EQ (sustainKnob().getCaption().getText(), "SUSTAIN");
}

TEST_F (EditorFixture, CaptionFollowsThemeOnlyAfterALookAndFeelChange)
{
    auto& theme = zel::ui::mutableTheme();
    const auto saved = theme;
    theme.labelHeight = 20.0f;
    theme.textDim = juce::Colours::red;

    auto& caption = attackKnob().getCaption();
    // Changing the theme alone leaves the existing caption untouched until the editor is told its
    // look and feel changed.
    EXPECT_EQ (caption.getFont().getHeight(), saved.labelHeight);
    editor->sendLookAndFeelChange();
    EXPECT_EQ (caption.getFont().getHeight(), 20.0f);
    EXPECT_EQ (caption.findColour (juce::Label::textColourId).getARGB(), juce::Colours::red.getARGB());
    // Only EXPECTs come before this line and they never return early, so the shared theme is
    // always restored for later tests.
    theme = saved;
}

TEST_F (EditorFixture, OpeningSelectsTheCurrentProgramWithoutApplyingIt)
{
    // Combo ids are program index plus one. Id 1 is program 0, and id 0 means no selection.
    EXPECT_EQ (presetBox().getSelectedId(), 1);
    EXPECT_EQ (presetBox().getNumItems(), 5);
    EXPECT_EQ (presetBox().getItemText (4), "Room Kill");
    zel::test::pumpMessages();
    // Pumping runs any queued callbacks. An empty list shows that opening the editor did not push
    // the shown program back into the processor.
    EXPECT_TRUE (processor.selections.empty());
    EXPECT_EQ (valueOf (processor.parameters, Parameters::attack.id), 0.0f);
}

TEST_F (EditorFixture, ChoosingAPresetSelectsItOnceAndMovesTheKnobs)
{
    // Id 2 is program 1. A synchronous notification plus pumped messages must still give exactly
    // one selection.
    presetBox().setSelectedId (2, juce::sendNotificationSync);
    zel::test::pumpMessages();
    EXPECT_EQ (processor.selections, (std::vector<int>{ 1 }));
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_DOUBLE_EQ (attackKnob().getSlider().getValue(), 70.0);
    EXPECT_DOUBLE_EQ (sustainKnob().getSlider().getValue(), -30.0);
}

TEST_F (EditorFixture, PresetHandlerIgnoresItemIdZero)
{
    presetBox().setSelectedId (0, juce::sendNotificationSync); // nothing selected
    zel::test::pumpMessages();
    EXPECT_TRUE (processor.selections.empty());
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST_F (EditorFixture, HostProgramChangeShowsOnlyAfterReopening)
{
    // Calling the base directly skips the counting override. The open editor keeps showing id 1,
    // and only a new editor reads program 3 as id 4.
    processor.TransientProcessor::setCurrentProgram (3);
    EXPECT_EQ (presetBox().getSelectedId(), 1);
    editor.reset (processor.createEditor());
    EXPECT_EQ (presetBox().getSelectedId(), 4);
}

TEST_F (EditorFixture, BypassButtonAndParameterFollowEachOther)
{
    bypassButton().triggerClick();
    // Parameter and button changes can arrive through queued messages, so each step is pumped
    // before it is checked.
    zel::test::pumpMessages();
    EXPECT_TRUE (bypassButton().getToggleState());
    EXPECT_EQ (valueOf (processor.parameters, Parameters::bypass.id), 1.0f);

    bypassButton().triggerClick();
    zel::test::pumpMessages();
    EXPECT_FALSE (bypassButton().getToggleState());
    EXPECT_EQ (valueOf (processor.parameters, Parameters::bypass.id), 0.0f);

    processor.parameters.getParameter (Parameters::bypass.id)->setValueNotifyingHost (1.0f); // host automation
    zel::test::pumpMessages();
    EXPECT_TRUE (bypassButton().getToggleState());
}

TEST_F (EditorFixture, DoubleClickResetsAndTypedValueSetsTheParameter)
{
    auto& slider = attackKnob().getSlider();
    processor.parameters.getParameter (Parameters::attack.id)->setValueNotifyingHost (0.9f);
    // A normalized 0.9 shows as 80, so the slider works in the parameter's own units rather than
    // 0–1.
    EXPECT_DOUBLE_EQ (slider.getValue(), 80.0);

    // The trailing 2 is the click count, which a double-click handler needs to see.
    slider.mouseDoubleClick (zel::test::mouseEventOn (slider, slider.getLocalBounds().getCentre().toFloat(), 2));
    EXPECT_EQ (valueOf (processor.parameters, Parameters::attack.id), 0.0f);

    auto* readOut = dynamic_cast<juce::Label*> (slider.getChildComponent (0));
    ASSERT_NE (readOut, nullptr);
    EXPECT_EQ (readOut->getText(), "0.0");
    // Typed text goes through the slider's parsing into the parameter. The label is then redrawn
    // from the stored value.
    readOut->setText ("-25.5", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (valueOf (processor.parameters, Parameters::attack.id), -25.5f);
    EXPECT_EQ (readOut->getText(), "-25.5");
}

TEST_F (EditorFixture, PaintsBackgroundGlowAndFullScaleMeterInDanger)
{
    const auto& theme = zel::ui::mutableTheme();
    processor.levels.outputPeak = 1.0f;
    processor.levels.inputPeak = 0.25f;
    // One tick each copies the peaks into the meters without waiting for their timers.
    meter (0).timerCallback();
    meter (1).timerCallback();
    const auto image = zel::test::render (*editor);

    EXPECT_EQ (image.getPixelAt (2, 397).getARGB(), theme.background.getARGB());
    // The glow: centred at (215, 150), gone 170 px out (this spot, free of controls, is 172.5 px away).
    const auto atGlowCentre = image.getPixelAt (215, 150), farOut = image.getPixelAt (215 + 122, 150 + 122);
    EXPECT_GT (atGlowCentre.getBrightness(), farOut.getBrightness());
    EXPECT_GT (atGlowCentre.getRed(), theme.background.getRed());
    EXPECT_EQ (farOut.getARGB(), theme.background.getARGB());

    // Each point is 12 px into a 24 px meter. The output peak of 1.0 shows in danger colour. The
    // input peak of 0.25, about −12 dB, lights the meter 250 px down but not 20 px down.
    EXPECT_EQ (image.getPixelAt (378 + 12, 90 + 200).getARGB(), theme.danger.getARGB());    // output meter
    EXPECT_EQ (image.getPixelAt (346 + 12, 90 + 250).getARGB(), theme.secondary.getARGB()); // input meter, -12 dB
    EXPECT_EQ (image.getPixelAt (346 + 12, 90 + 20).getARGB(), theme.track.getARGB());      // above its level

    // Some of the title text is drawn in the text colour.
    int titlePixels = 0;
    // This box holds the title; more than 50 exact-colour pixels shows that text was drawn there.
    for (int y = 28; y < 58; ++y)
        for (int x = 20; x < 200; ++x)
            titlePixels += image.getPixelAt (x, y).getARGB() == theme.text.getARGB() ? 1 : 0;
    EXPECT_GT (titlePixels, 50);
}

TEST_F (EditorFixture, BrandSubtitleAndMeterCaptionsInTheirThemeColoursAndPlaces)
{
    const auto& theme = zel::ui::mutableTheme();
    constexpr int scale = 2;
    // At scale 2 every logical coordinate doubles, so both the places and the search area are
    // scaled before use.
    const auto image = zel::test::render (*editor, static_cast<float> (scale));

    struct Case
    {
        const char* what;
        juce::Colour colour;
        juce::Rectangle<int> place; // where it is drawn, in the window's logical pixels
    };
    const Case cases[] = {
        { "brand ZEL", theme.accent, { 20, 16, 60, 14 } },
        { "subtitle", theme.textMuted, { 20, 58, 360, 16 } },
        { "IN caption", theme.textMuted, { 346, 357, 24, 15 } },
        { "OUT caption", theme.textMuted, { 378, 357, 24, 15 } },
    };
    for (const auto& c : cases)
    {
        // Look a little around the place too: text in that colour just outside it is a fault.
        const auto searched = c.place.expanded (8) * scale;
        int inside = 0, outside = 0;
        for (int y = searched.getY(); y < searched.getBottom(); ++y)
            for (int x = searched.getX(); x < searched.getRight(); ++x)
                if (image.getPixelAt (x, y).getARGB() == c.colour.getARGB())
                    ++((c.place * scale).contains (x, y) ? inside : outside);
        EXPECT_GT (inside, 20) << c.what;
        EXPECT_EQ (outside, 0) << c.what;
    }
}

TEST_F (EditorFixture, MetersMoveByThemselvesOnTheMessageLoop)
{
    processor.levels.inputPeak = 0.5f;
    processor.levels.outputPeak = 0.5f;

    // About 100 ms of the real message loop, with no tick called by hand; a loaded machine gets
    // up to two seconds before this counts as frozen.
    const auto start = juce::Time::getMillisecondCounter();
    auto risen = [&] { return meter (0).getShownLevel() > 0.5f && meter (1).getShownLevel() > 0.5f; };
    // The loop always runs at least 100 ms. After that it keeps going only while a meter is still
    // at or below 0.5, and gives up at 2 s.
    while (juce::Time::getMillisecondCounter() - start < 100 || (! risen() && juce::Time::getMillisecondCounter() - start < 2000))
    {
        zel::test::pumpMessages();
        juce::Thread::sleep (5);
    }
    // Equal peaks must give both meters the same shown level after the run.
    EXPECT_NEAR (meter (0).getShownLevel(), 0.89965f, 1e-4f);
    EXPECT_NEAR (meter (1).getShownLevel(), 0.89965f, 1e-4f);
}

TEST (EditorLifecycle, OpenAndCloseWhileAudioRunsAndParametersMove)
{
    TransientProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    // The host threads run audio and move parameters for the whole loop, so every editor is built
    // and destroyed alongside them.
    zel::test::HostThreads host (processor);

    for (int i = 0; i < 150; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        // Children 4 and 5 are the meters by the order they are added. A reference dynamic_cast
        // throws std::bad_cast if either is something else.
        for (auto* meter : { editor->getChildComponent (4), editor->getChildComponent (5) })
            dynamic_cast<zel::ui::MeterComponent&> (*meter).timerCallback();
        // Every tenth editor is also painted, 15 renders in all.
        if (i % 10 == 0)
            zel::test::render (*editor);
        zel::test::pumpMessages();
    }

    // Stopping the host before the final pump lets messages queued by its threads run while the
    // processor still exists.
    host.stop();
    zel::test::pumpMessages();
    // The peaks must be readable, non-negative and finite after all that concurrent activity.
    EXPECT_GE (processor.levels.inputPeak.load(), 0.0f);
    EXPECT_TRUE (std::isfinite (processor.levels.outputPeak.load()));
}
