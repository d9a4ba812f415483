// The plug-in window on a display, as a host shows it: its preset list, what screen readers hear,
// and the keyboard. These tests move the display's keyboard focus, so they run one at a time.
#include "EditorFixture.h"

#include <dlfcn.h>

using Parameters::valueOf;
using zel::test::EditorFixture;

namespace
{
// JUCE loads the X libraries at run time and unloads them at exit; what they keep for the display
// then looks leaked to LeakSanitizer. Loaded here first, never to be unloaded, they stay resident.
[[maybe_unused]] const bool xLibrariesStayLoaded = []
{
    for (auto* name :
         { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1", "libXrandr.so.2", "libXrender.so.1" })
        dlopen (name, RTLD_NOW | RTLD_NODELETE);
    return true;
}();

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
        // A real click first makes the plug-in's window the active one; a list opened in an inactive
        // window closes itself at once.
        ASSERT_TRUE (focus (box));
        ASSERT_TRUE (zel::test::pumpMessagesUntil ([] { return juce::Process::isForegroundProcess(); }));

        const auto centre = box.getLocalBounds().getCentre().toFloat();
        box.mouseDown (zel::test::mouseEventOn (box, centre));
        box.mouseUp (zel::test::mouseEventOn (box, centre));

        // The box opens its list from a posted message.
        ASSERT_TRUE (zel::test::pumpMessagesUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }))
            << "the preset list did not open";
        ASSERT_TRUE (box.isPopupActive());
        auto* list = juce::Component::getCurrentlyModalComponent();
        for (int key : keys)
            list->keyPressed (juce::KeyPress (key));
        zel::test::pumpMessagesUntil ([&box] { return ! box.isPopupActive(); });
        EXPECT_FALSE (box.isPopupActive()) << "the list closed after the pick";
    }

    void pressKey (const juce::KeyPress& key) { editor->getPeer()->handleKeyPress (key); }

    // A click or the host gives a control the focus; the window must be up on the display first.
    static bool focus (juce::Component& control)
    {
        return zel::test::pumpMessagesUntil (
            [&control]
            {
                control.grabKeyboardFocus();
                return control.hasKeyboardFocus (false);
            });
    }

    juce::AccessibilityHandler& accessibleWindow()
    {
        auto* handler = editor->getAccessibilityHandler();
        EXPECT_NE (handler, nullptr);
        return *handler;
    }
};

float attackOf (TransientProcessor& p) { return valueOf (p.parameters, Parameters::attack.id); }
} // namespace

TEST_F (OpenEditorFixture, PickingTheShownPresetAppliesIt)
{
    // A fresh instance shows "Punch" with both knobs at 0.0; Return picks the item the list opens on.
    pickFromPresetList ({ juce::KeyPress::returnKey });
    EXPECT_EQ (processor.selections, (std::vector<int>{ 0 }));
    EXPECT_EQ (attackOf (processor), 40.0f);
    EXPECT_EQ (valueOf (processor.parameters, Parameters::sustain.id), -10.0f);
    EXPECT_EQ (presetBox().getSelectedId(), 1);

    // After a tweak, picking it again restores it.
    processor.parameters.getParameter (Parameters::attack.id)->setValueNotifyingHost (0.25f);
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
            EXPECT_EQ (value->isReadOnly(), row.role != Role::slider) << row.title << ": only the knobs take a value";
            if (row.role == Role::button)
            {
                EXPECT_EQ (control->getCurrentState().isChecked(), juce::String (row.valueText) == "On") << when;
            }
            for (auto action : { Action::press, Action::toggle, Action::showMenu })
                EXPECT_EQ (control->getActions().contains (action),
                           std::find (row.actions.begin(), row.actions.end(), action) != row.actions.end())
                    << row.title << ", action " << static_cast<int> (action);
        }
        for (size_t knob : { 2u, 3u })
            EXPECT_TRUE (controls[knob]->getHelp().contains ("Arrow keys step by 0.1")) << controls[knob]->getHelp();
        // The knobs read what the host shows for the parameter.
        EXPECT_EQ (juce::String (rows[2].valueText),
                   processor.parameters.getParameter (Parameters::attack.id)->getCurrentValueAsText());
        EXPECT_EQ (juce::String (rows[3].valueText),
                   processor.parameters.getParameter (Parameters::sustain.id)->getCurrentValueAsText());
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
    processor.parameters.getParameter (Parameters::attack.id)->setValueNotifyingHost (0.9f);
    zel::test::pumpMessages();
    EXPECT_FALSE (editor->hasKeyboardFocus (true)) << "the host keeps its shortcuts";
}

// A plug-in wrapper shows the editor inside a view of its own and, when the host window gains the
// focus, asks that view to take it; the view passes it on to the first control that wants it.
TEST (EditorInAHostView, TakesNoKeyboardFocusWhenTheHostFocusesItsView)
{
    zel::test::CountingProcessor processor;
    juce::Component hostView;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    hostView.addAndMakeVisible (*editor);
    hostView.setSize (editor->getWidth(), editor->getHeight());
    hostView.addToDesktop (0);
    hostView.setVisible (true);
    zel::test::pumpMessages();
    ASSERT_NE (hostView.getPeer(), nullptr) << "needs a display; make test runs under xvfb-run";

    hostView.grabKeyboardFocus();
    zel::test::pumpMessages();
    EXPECT_FALSE (editor->hasKeyboardFocus (true)) << "the host keeps its shortcuts, such as the space bar";
    editor.reset();
}

TEST_F (OpenEditorFixture, TabAndShiftTabGoThroughTheControlsInReadingOrder)
{
    ASSERT_TRUE (focus (presetBox()));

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
    ASSERT_TRUE (focus (slider));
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
        const auto hostText = processor.parameters.getParameter (Parameters::attack.id)->getCurrentValueAsText();
        EXPECT_EQ (hostText, c.expected) << c.key.getTextDescription();
        EXPECT_EQ (reader->getValueInterface()->getCurrentValueAsString(), hostText) << c.key.getTextDescription();
        EXPECT_EQ (gestures.begun, steps) << "each step is one gesture for the host";
        EXPECT_EQ (gestures.ended, steps);
    }
    EXPECT_EQ (valueOf (processor.parameters, Parameters::sustain.id), 0.0f) << "only the focused knob moves";
    processor.removeListener (&gestures);
}
