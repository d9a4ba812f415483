#include "PluginEditor.h"

#include "ParameterTable.h"
#include "PresetTable.h"
#include "ui/Theme.h"

namespace
{
const char* const subtitle = "Transient shaper";

// The plug-in's name without the maker's, which the brand mark above it shows.
juce::String productTitle()
{
    return juce::String (JucePlugin_Name).fromFirstOccurrenceOf (JucePlugin_Manufacturer " ", false, false);
}

juce::String rangeText (const Parameters::Info& parameter)
{
    return "from " + juce::String (juce::roundToInt (parameter.minimum)) + " to " +
           juce::String (juce::roundToInt (parameter.maximum));
}

// The keys a focused knob answers (zel::ui::KnobSlider): its step, ten steps with Shift or the page keys.
juce::String knobKeysHelp (const Parameters::Info& parameter)
{
    return "Arrow keys step by " + juce::String (parameter.step, 1) + ", with Shift or Page Up and Down by " +
           juce::String (parameter.step * 10.0f, 1) + "; Home and End go to the ends.";
}

// What a screen reader says about a control. JUCE's sliders, boxes and buttons read their help from
// the tooltip; the plug-in has no tooltip window, so nothing appears on hover.
void describeForScreenReaders (juce::Component& control, const juce::String& title, const juce::String& description,
                               const juce::String& help)
{
    control.setTitle (title);
    control.setDescription (description);
    control.setHelpText (help);
    if (auto* tooltipClient = dynamic_cast<juce::SettableTooltipClient*> (&control))
        tooltipClient->setTooltip (help);
}
} // namespace

TransientEditor::TransientEditor (TransientProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      inMeter (&p.levels, LevelTap::input, "IN"),
      outMeter (&p.levels, LevelTap::output, "OUT")
{
    setLookAndFeel (&editorLookAndFeel);

    knobs[0] = std::make_unique<zel::ui::LabeledKnob> (processorRef.parameters, Parameters::attack.id, "ATTACK");
    addAndMakeVisible (*knobs[0]);
    knobs[1] = std::make_unique<zel::ui::LabeledKnob> (processorRef.parameters, Parameters::sustain.id, "SUSTAIN");
    addAndMakeVisible (*knobs[1]);

    addAndMakeVisible (presetBox);
    presetBox.clear (juce::dontSendNotification);
    int presetItemId = 0;
    for (const auto& preset : Presets::factorySettings)
        presetBox.addItem (preset.name, ++presetItemId);
    presetBox.setSelectedId (processorRef.getCurrentProgram() + 1, juce::dontSendNotification);
    // Set after the selection above, so opening the editor applies no preset. Every pick applies its
    // preset, also a pick of the one shown: it restores that preset's settings.
    presetBox.onPick = [this] (int itemId) { applyPickedPreset (itemId); };

    bypassButton.setClickingTogglesState (true);
    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processorRef.parameters, Parameters::bypass.id, bypassButton);

    addAndMakeVisible (inMeter);
    addAndMakeVisible (outMeter);

    // Screen readers go through the window as it reads: the brand (this window's own title), preset,
    // bypass, attack, sustain, then the two read-only meters; the Tab key stops at the four controls.
    // As a focus container of its own, the window hands no control the keyboard focus when the host
    // focuses the view around it: the host keeps its shortcuts until the user clicks a control.
    setTitle (processorRef.getName());
    setDescription (subtitle);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    describeForScreenReaders (presetBox, "Preset", "The factory preset; picking one sets Attack and Sustain.",
                              "Picking the preset shown again restores its settings.");
    describeForScreenReaders (bypassButton, Parameters::bypass.name, "Passes the audio through unshaped while on.", {});
    // The knobs are named after their parameters already.
    describeForScreenReaders (knobs[0]->getSlider(), knobs[0]->getSlider().getTitle(),
                              "Raises or softens the start of each sound, " + rangeText (Parameters::attack) + ".",
                              knobKeysHelp (Parameters::attack));
    describeForScreenReaders (knobs[1]->getSlider(), knobs[1]->getSlider().getTitle(),
                              "Raises or lowers the decay of each sound, " + rangeText (Parameters::sustain) + ".",
                              knobKeysHelp (Parameters::sustain));
    describeForScreenReaders (inMeter, "Input level", "Peak level of the incoming audio.", {});
    describeForScreenReaders (outMeter, "Output level", "Peak level of the shaped audio.", {});
    int focusOrder = 0;
    for (auto* control : std::initializer_list<juce::Component*>{ &presetBox, &bypassButton, knobs[0].get(), knobs[1].get(),
                                                                  &inMeter, &outMeter })
        control->setExplicitFocusOrder (++focusOrder);

    // Children built before they joined this window copied colours from the default look and feel
    // (the knobs' value boxes would keep a light outline); let them pick up the window's own.
    sendLookAndFeelChange();

    setSize (editorWidth, editorHeight);
}

TransientEditor::~TransientEditor() { setLookAndFeel (nullptr); }

void TransientEditor::applyPickedPreset (int itemId)
{
    if (itemId >= 1) // 0: nothing selected
        processorRef.setCurrentProgram (itemId - 1);
}

void TransientEditor::paint (juce::Graphics& g)
{
    const auto& theme = zel::ui::mutableTheme();
    g.fillAll (theme.background);

    const float centreX = static_cast<float> (getWidth()) * 0.5f;
    juce::ColourGradient glow (theme.accent.withAlpha (static_cast<juce::uint8> (0x1f)), centreX, 150.0f,
                               theme.background.withAlpha (static_cast<juce::uint8> (0)), centreX, 320.0f, true);
    g.setGradientFill (glow);
    g.fillRect (getLocalBounds());

    g.setColour (theme.accent);
    g.setFont (zel::ui::monoFont (theme.smallHeight + 1.0f, true));
    g.drawText (JucePlugin_Manufacturer, juce::Rectangle<float> (20.0f, 16.0f, 60.0f, 14.0f), juce::Justification::left, true);

    g.setColour (theme.text);
    g.setFont (zel::ui::sansFont (theme.titleHeight, true));
    g.drawText (productTitle(), juce::Rectangle<float> (20.0f, 28.0f, 360.0f, 30.0f), juce::Justification::left, true);

    g.setColour (theme.textMuted);
    g.setFont (zel::ui::sansFont (theme.smallHeight + 1.0f, false));
    g.drawText (subtitle, juce::Rectangle<float> (20.0f, 58.0f, 360.0f, 16.0f), juce::Justification::left, true);
}

void TransientEditor::resized()
{
    auto area = getLocalBounds().reduced (18);

    auto header = area.removeFromTop (56);
    header.removeFromLeft (180); // room for the painted title
    bypassButton.setBounds (header.removeFromRight (88).reduced (4, 12));
    presetBox.setBounds (header.removeFromRight (130).reduced (4, 14));

    area.removeFromTop (6);
    auto meters = area.removeFromRight (76).reduced (6, 10);
    inMeter.setBounds (meters.removeFromLeft (meters.getWidth() / 2).reduced (4, 0));
    outMeter.setBounds (meters.reduced (4, 0));

    area.removeFromRight (8);
    const int knobWidth = area.getWidth() / 2;
    knobs[0]->setBounds (area.removeFromLeft (knobWidth).reduced (8));
    knobs[1]->setBounds (area.removeFromLeft (knobWidth).reduced (8));
}
