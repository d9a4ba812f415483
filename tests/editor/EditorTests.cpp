// The plug-in window: layout, painting, controls bound to parameters, and its life next to audio.
#include "../HostThreads.h"
#include "../TestSupport.h"
#include "PluginEditor.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Counts the program selections that reach the processor.
struct CountingProcessor : TransientProcessor
{
    std::vector<int> selections;
    void setCurrentProgram (int index) override
    {
        selections.push_back (index);
        TransientProcessor::setCurrentProgram (index);
    }
};

template <typename ComponentType> ComponentType& child (juce::Component& parent, int index)
{
    auto* found = dynamic_cast<ComponentType*> (parent.getChildComponent (index));
    EXPECT_NE (found, nullptr) << "child " << index;
    return *found;
}

float valueOf (TransientProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

struct EditorFixture : ::testing::Test
{
    CountingProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor{ processor.createEditor() };

    zel::ui::LabeledKnob& attackKnob() { return child<zel::ui::LabeledKnob> (*editor, 0); }
    zel::ui::LabeledKnob& sustainKnob() { return child<zel::ui::LabeledKnob> (*editor, 1); }
    juce::ComboBox& presetBox() { return child<juce::ComboBox> (*editor, 2); }
    juce::TextButton& bypassButton() { return child<juce::TextButton> (*editor, 3); }
    zel::ui::MeterComponent& meter (int index) { return child<zel::ui::MeterComponent> (*editor, 4 + index); }
};
} // namespace

TEST_F (EditorFixture, FixedSizeAndTheSixChildRectangles)
{
    EXPECT_EQ (editor->getWidth(), 430);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_FALSE (editor->isResizable());
    ASSERT_EQ (editor->getNumChildComponents(), 6);

    const juce::Rectangle<int> expected[] = {
        { 26, 88, 139, 286 }, { 181, 88, 139, 286 }, { 202, 32, 118, 28 },
        { 328, 30, 80, 32 },  { 346, 90, 24, 282 },  { 378, 90, 24, 282 },
    };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (editor->getChildComponent (i)->getBounds(), expected[i]) << "child " << i;

    EXPECT_EQ (attackKnob().getCaption().getBounds(), juce::Rectangle<int> (0, 0, 139, 16));
    EXPECT_EQ (attackKnob().getSlider().getBounds(), juce::Rectangle<int> (0, 16, 139, 270));
    EXPECT_EQ (bypassButton().getButtonText(), "BYPASS");
}

TEST_F (EditorFixture, KnobsShowCaptionsInTheThemeStyle)
{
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
        auto* readOut = dynamic_cast<juce::Label*> (knob->getSlider().getChildComponent (0));
        ASSERT_NE (readOut, nullptr);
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
    EXPECT_EQ (caption.getFont().getHeight(), saved.labelHeight);
    editor->sendLookAndFeelChange();
    EXPECT_EQ (caption.getFont().getHeight(), 20.0f);
    EXPECT_EQ (caption.findColour (juce::Label::textColourId).getARGB(), juce::Colours::red.getARGB());
    theme = saved;
}

TEST_F (EditorFixture, OpeningSelectsTheCurrentProgramWithoutApplyingIt)
{
    EXPECT_EQ (presetBox().getSelectedId(), 1);
    EXPECT_EQ (presetBox().getNumItems(), 5);
    EXPECT_EQ (presetBox().getItemText (4), "Room Kill");
    zel::test::pumpMessages();
    EXPECT_TRUE (processor.selections.empty());
    EXPECT_EQ (valueOf (processor, "attack"), 0.0f);
}

TEST_F (EditorFixture, ChoosingAPresetSelectsItOnceAndMovesTheKnobs)
{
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
    processor.TransientProcessor::setCurrentProgram (3);
    EXPECT_EQ (presetBox().getSelectedId(), 1);
    editor.reset (processor.createEditor());
    EXPECT_EQ (presetBox().getSelectedId(), 4);
}

TEST_F (EditorFixture, BypassButtonAndParameterFollowEachOther)
{
    bypassButton().triggerClick();
    zel::test::pumpMessages();
    EXPECT_TRUE (bypassButton().getToggleState());
    EXPECT_EQ (valueOf (processor, "bypass"), 1.0f);

    bypassButton().triggerClick();
    zel::test::pumpMessages();
    EXPECT_FALSE (bypassButton().getToggleState());
    EXPECT_EQ (valueOf (processor, "bypass"), 0.0f);

    processor.parameters.getParameter ("bypass")->setValueNotifyingHost (1.0f); // host automation
    zel::test::pumpMessages();
    EXPECT_TRUE (bypassButton().getToggleState());
}

TEST_F (EditorFixture, DoubleClickResetsAndTypedValueSetsTheParameter)
{
    auto& slider = attackKnob().getSlider();
    processor.parameters.getParameter ("attack")->setValueNotifyingHost (0.9f);
    EXPECT_DOUBLE_EQ (slider.getValue(), 80.0);

    slider.mouseDoubleClick (zel::test::mouseEventOn (slider, slider.getLocalBounds().getCentre().toFloat(), 2));
    EXPECT_EQ (valueOf (processor, "attack"), 0.0f);

    auto* readOut = dynamic_cast<juce::Label*> (slider.getChildComponent (0));
    ASSERT_NE (readOut, nullptr);
    EXPECT_EQ (readOut->getText(), "0.0");
    readOut->setText ("-25.5", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (valueOf (processor, "attack"), -25.5f);
    EXPECT_EQ (readOut->getText(), "-25.5");
}

TEST_F (EditorFixture, PaintsBackgroundGlowAndFullScaleMeterInDanger)
{
    const auto& theme = zel::ui::mutableTheme();
    processor.levels.outputPeak = 1.0f;
    processor.levels.inputPeak = 0.25f;
    meter (0).timerCallback();
    meter (1).timerCallback();
    const auto image = zel::test::render (*editor);

    EXPECT_EQ (image.getPixelAt (2, 397).getARGB(), theme.background.getARGB());
    // The glow: centred at (215, 150), gone 170 px out (this spot, free of controls, is 172.5 px away).
    const auto atGlowCentre = image.getPixelAt (215, 150), farOut = image.getPixelAt (215 + 122, 150 + 122);
    EXPECT_GT (atGlowCentre.getBrightness(), farOut.getBrightness());
    EXPECT_GT (atGlowCentre.getRed(), theme.background.getRed());
    EXPECT_EQ (farOut.getARGB(), theme.background.getARGB());

    EXPECT_EQ (image.getPixelAt (378 + 12, 90 + 200).getARGB(), theme.danger.getARGB());    // output meter
    EXPECT_EQ (image.getPixelAt (346 + 12, 90 + 250).getARGB(), theme.secondary.getARGB()); // input meter, -12 dB
    EXPECT_EQ (image.getPixelAt (346 + 12, 90 + 20).getARGB(), theme.track.getARGB());      // above its level

    // Some of the title text is drawn in the text colour.
    int titlePixels = 0;
    for (int y = 28; y < 58; ++y)
        for (int x = 20; x < 200; ++x)
            titlePixels += image.getPixelAt (x, y).getARGB() == theme.text.getARGB() ? 1 : 0;
    EXPECT_GT (titlePixels, 50);
}

TEST_F (EditorFixture, BrandSubtitleAndMeterCaptionsInTheirThemeColoursAndPlaces)
{
    const auto& theme = zel::ui::mutableTheme();
    constexpr int scale = 2;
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
    while (juce::Time::getMillisecondCounter() - start < 100 || (! risen() && juce::Time::getMillisecondCounter() - start < 2000))
    {
        zel::test::pumpMessages();
        juce::Thread::sleep (5);
    }
    EXPECT_NEAR (meter (0).getShownLevel(), 0.89965f, 1e-4f);
    EXPECT_NEAR (meter (1).getShownLevel(), 0.89965f, 1e-4f);
}

TEST (EditorLifecycle, OpenAndCloseWhileAudioRunsAndParametersMove)
{
    TransientProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    zel::test::HostThreads host (processor);

    for (int i = 0; i < 150; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        for (auto* meter : { editor->getChildComponent (4), editor->getChildComponent (5) })
            dynamic_cast<zel::ui::MeterComponent&> (*meter).timerCallback();
        if (i % 10 == 0)
            zel::test::render (*editor);
        zel::test::pumpMessages();
    }

    host.stop();
    zel::test::pumpMessages();
    EXPECT_GE (processor.levels.inputPeak.load(), 0.0f);
    EXPECT_TRUE (std::isfinite (processor.levels.outputPeak.load()));
}

namespace
{
// The editor in a window of its own, as a host shows it: keyboard focus, pop-up lists and
// accessibility clients need a native window (the tests run under Xvfb).
struct OpenEditorFixture : EditorFixture
{
    void SetUp() override
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        zel::test::pumpMessages();
        ASSERT_NE (editor->getPeer(), nullptr) << "needs a display; make test runs under xvfb-run";
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        zel::test::pumpMessages();
    }

    // Clicks the preset box, waits for its list to come up and presses `keys` in it, as a user does.
    void pickFromPresetList (std::initializer_list<int> keys)
    {
        auto& box = presetBox();
        const auto centre = box.getLocalBounds().getCentre().toFloat();
        box.mouseDown (zel::test::mouseEventOn (box, centre));
        box.mouseUp (zel::test::mouseEventOn (box, centre));
        zel::test::pumpMessages();

        auto* list = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE (list, nullptr) << "the preset list did not open";
        ASSERT_TRUE (box.isPopupActive());
        for (int key : keys)
            list->keyPressed (juce::KeyPress (key));
        zel::test::pumpMessages();
        EXPECT_FALSE (box.isPopupActive()) << "the list closed after the pick";
    }

    void pressKey (const juce::KeyPress& key) { editor->getPeer()->handleKeyPress (key); }

    juce::AccessibilityHandler& accessibleWindow()
    {
        auto* handler = editor->getAccessibilityHandler();
        EXPECT_NE (handler, nullptr);
        return *handler;
    }
};

float attackOf (TransientProcessor& p) { return valueOf (p, "attack"); }
} // namespace

TEST_F (OpenEditorFixture, PickingTheShownPresetAppliesIt)
{
    // A fresh instance shows "Punch" with both knobs at 0.0; Return picks the item the list opens on.
    pickFromPresetList ({ juce::KeyPress::returnKey });
    EXPECT_EQ (processor.selections, (std::vector<int>{ 0 }));
    EXPECT_EQ (attackOf (processor), 40.0f);
    EXPECT_EQ (valueOf (processor, "sustain"), -10.0f);
    EXPECT_EQ (presetBox().getSelectedId(), 1);

    // After a tweak, picking it again restores it.
    processor.parameters.getParameter ("attack")->setValueNotifyingHost (0.25f);
    ASSERT_EQ (attackOf (processor), -50.0f);
    pickFromPresetList ({ juce::KeyPress::returnKey });
    EXPECT_EQ (processor.selections, (std::vector<int>{ 0, 0 }));
    EXPECT_EQ (attackOf (processor), 40.0f);
    EXPECT_DOUBLE_EQ (attackKnob().getSlider().getValue(), 40.0);

    // Another item is applied once and shown.
    pickFromPresetList ({ juce::KeyPress::downKey, juce::KeyPress::returnKey });
    EXPECT_EQ (processor.selections, (std::vector<int>{ 0, 0, 1 }));
    EXPECT_EQ (attackOf (processor), 70.0f);
    EXPECT_EQ (presetBox().getSelectedId(), 2);
    EXPECT_EQ (presetBox().getText(), "Snap");

    // Closing the list without a pick applies nothing.
    pickFromPresetList ({ juce::KeyPress::escapeKey });
    EXPECT_EQ (processor.selections.size(), 3u);
}

TEST_F (OpenEditorFixture, ControlsSpeakToScreenReaders)
{
    using Role = juce::AccessibilityRole;
    using Action = juce::AccessibilityActionType;
    struct Row
    {
        const char* title;
        Role role;
        const char* valueText;
        std::vector<Action> actions;
    };
    auto expectControls = [&] (const std::vector<Row>& rows, const char* when)
    {
        auto& window = accessibleWindow();
        EXPECT_EQ (window.getTitle(), "ZEL DIZARUROR") << when;
        EXPECT_EQ (window.getDescription(), "Transient shaper") << when;
        const auto controls = window.getChildren();
        ASSERT_EQ (controls.size(), rows.size()) << when;
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const auto& row = rows[i];
            auto* control = controls[i];
            EXPECT_EQ (control->getTitle(), row.title) << when << ", control " << i;
            EXPECT_EQ (control->getRole(), row.role) << row.title;
            EXPECT_TRUE (control->getDescription().isNotEmpty()) << row.title;
            auto* value = control->getValueInterface();
            ASSERT_NE (value, nullptr) << row.title;
            EXPECT_EQ (value->getCurrentValueAsString(), row.valueText) << when << ", " << row.title;
            for (auto action : { Action::press, Action::toggle, Action::showMenu })
                EXPECT_EQ (control->getActions().contains (action),
                           std::find (row.actions.begin(), row.actions.end(), action) != row.actions.end())
                    << row.title << ", action " << static_cast<int> (action);
        }
        for (size_t knob : { 2u, 3u })
            EXPECT_TRUE (controls[knob]->getHelp().contains ("Arrow keys step by 0.1")) << controls[knob]->getHelp();
        // The knobs read what the host shows for the parameter.
        EXPECT_EQ (juce::String (rows[2].valueText), processor.parameters.getParameter ("attack")->getCurrentValueAsText());
        EXPECT_EQ (juce::String (rows[3].valueText), processor.parameters.getParameter ("sustain")->getCurrentValueAsText());
    };

    expectControls ({ { "Preset", Role::comboBox, "Punch", { Action::press, Action::showMenu } },
                      { "Bypass", Role::button, "Off", { Action::press, Action::toggle } },
                      { "Attack", Role::slider, "0.0", {} },
                      { "Sustain", Role::slider, "0.0", {} },
                      { "Input level", Role::progressBar, "below -60 dB", {} },
                      { "Output level", Role::progressBar, "below -60 dB", {} } },
                    "fresh");

    presetBox().setSelectedId (2, juce::sendNotificationSync); // "Snap"
    bypassButton().triggerClick();
    processor.levels.inputPeak = 0.25f;
    processor.levels.outputPeak = 0.5f;
    meter (0).timerCallback();
    meter (1).timerCallback();
    zel::test::pumpMessages();
    expectControls ({ { "Preset", Role::comboBox, "Snap", { Action::press, Action::showMenu } },
                      { "Bypass", Role::button, "On", { Action::press, Action::toggle } },
                      { "Attack", Role::slider, "70.0", {} },
                      { "Sustain", Role::slider, "-30.0", {} },
                      { "Input level", Role::progressBar, "-12.0 dB", {} },
                      { "Output level", Role::progressBar, "-6.0 dB", {} } },
                    "after Snap, bypassed, with signal");
}

TEST_F (OpenEditorFixture, NeverTakesTheKeyboardFocusByItself)
{
    EXPECT_FALSE (editor->getWantsKeyboardFocus());
    EXPECT_FALSE (editor->hasKeyboardFocus (true));
    presetBox().setSelectedId (3, juce::sendNotificationSync);
    processor.parameters.getParameter ("attack")->setValueNotifyingHost (0.9f);
    zel::test::pumpMessages();
    EXPECT_FALSE (editor->hasKeyboardFocus (true)) << "the host keeps its shortcuts";
}

TEST_F (OpenEditorFixture, TabAndShiftTabGoThroughTheControlsInReadingOrder)
{
    presetBox().grabKeyboardFocus();
    ASSERT_TRUE (presetBox().hasKeyboardFocus (false));

    // The meters are read-only: screen readers reach them, the Tab key does not stop there.
    juce::Component* const forwards[] = { &bypassButton(), &attackKnob().getSlider(), &sustainKnob().getSlider(), &presetBox() };
    for (auto* expected : forwards)
    {
        pressKey (juce::KeyPress (juce::KeyPress::tabKey));
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        EXPECT_EQ (focused, expected) << (focused != nullptr ? typeid (*focused).name() : "none") << " "
                                      << (focused != nullptr ? focused->getTitle() : juce::String());
    }

    const juce::KeyPress shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    juce::Component* const backwards[] = { &sustainKnob().getSlider(), &attackKnob().getSlider(), &bypassButton(), &presetBox() };
    for (auto* expected : backwards)
    {
        pressKey (shiftTab);
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), expected);
    }
}

TEST_F (OpenEditorFixture, KeysStepAFocusedKnobAndTheReaderHearsTheNewValue)
{
    struct GestureCounter : juce::AudioProcessorListener
    {
        int begun = 0, ended = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }
    } gestures;
    processor.addListener (&gestures);

    auto& slider = attackKnob().getSlider();
    slider.grabKeyboardFocus();
    ASSERT_TRUE (slider.hasKeyboardFocus (false));
    auto* reader = slider.getAccessibilityHandler();
    ASSERT_NE (reader, nullptr);

    const auto shift = juce::ModifierKeys::shiftModifier;
    struct Case
    {
        juce::KeyPress key;
        const char* expected;
    };
    const Case cases[] = {
        { juce::KeyPress (juce::KeyPress::upKey), "0.1" },
        { juce::KeyPress (juce::KeyPress::upKey, shift, 0), "1.1" },
        { juce::KeyPress (juce::KeyPress::rightKey), "1.2" },
        { juce::KeyPress (juce::KeyPress::downKey), "1.1" },
        { juce::KeyPress (juce::KeyPress::leftKey, shift, 0), "0.1" },
        { juce::KeyPress (juce::KeyPress::pageUpKey), "1.1" },
        { juce::KeyPress (juce::KeyPress::pageDownKey), "0.1" },
        { juce::KeyPress (juce::KeyPress::endKey), "100.0" },
        { juce::KeyPress (juce::KeyPress::upKey), "100.0" }, // held at the end
        { juce::KeyPress (juce::KeyPress::homeKey), "-100.0" },
    };
    int steps = 0;
    for (const auto& c : cases)
    {
        pressKey (c.key);
        ++steps;
        const auto hostText = processor.parameters.getParameter ("attack")->getCurrentValueAsText();
        EXPECT_EQ (hostText, c.expected) << c.key.getTextDescription();
        EXPECT_EQ (reader->getValueInterface()->getCurrentValueAsString(), hostText) << c.key.getTextDescription();
        EXPECT_EQ (gestures.begun, steps) << "each step is one gesture for the host";
        EXPECT_EQ (gestures.ended, steps);
    }
    EXPECT_EQ (valueOf (processor, "sustain"), 0.0f) << "only the focused knob moves";
    processor.removeListener (&gestures);
}
