#include "PluginEditor.h"

#include "ParameterTable.h"
#include "Presets.h"
#include "ui/Theme.h"

TransientEditor::TransientEditor (TransientProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      inMeter (&p.levels, 0, "IN"),
      outMeter (&p.levels, 1, "OUT")
{
    setLookAndFeel (&editorLookAndFeel);

    knobs[0] = std::make_unique<zel::ui::LabeledKnob> (processorRef.parameters, Parameters::attack.id, "ATTACK");
    addAndMakeVisible (*knobs[0]);
    knobs[1] = std::make_unique<zel::ui::LabeledKnob> (processorRef.parameters, Parameters::sustain.id, "SUSTAIN");
    addAndMakeVisible (*knobs[1]);

    addAndMakeVisible (presetBox);
    presetBox.clear (juce::dontSendNotification);
    const auto& presets = Presets::getFactoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        presetBox.addItem (presets[i].name, static_cast<int> (i) + 1);
    presetBox.setSelectedId (processorRef.getCurrentProgram() + 1, juce::dontSendNotification);
    // Set after the selection above, so opening the editor applies no preset.
    presetBox.onChange = [this]
    {
        if (const int id = presetBox.getSelectedId(); id >= 1)
            processorRef.setCurrentProgram (id - 1);
    };

    bypassButton.setClickingTogglesState (true);
    addAndMakeVisible (bypassButton);
    bypassAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.parameters, Parameters::bypass.id, bypassButton);

    addAndMakeVisible (inMeter);
    addAndMakeVisible (outMeter);

    // Children built before they joined this window copied colours from the default look and feel
    // (the knobs' value boxes would keep a light outline); let them pick up the window's own.
    sendLookAndFeelChange();

    setSize (editorWidth, editorHeight);
}

TransientEditor::~TransientEditor() { setLookAndFeel (nullptr); }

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
    g.drawText ("ZEL", juce::Rectangle<float> (20.0f, 16.0f, 60.0f, 14.0f), juce::Justification::left, true);

    g.setColour (theme.text);
    g.setFont (zel::ui::sansFont (theme.titleHeight, true));
    g.drawText ("DIZARUROR", juce::Rectangle<float> (20.0f, 28.0f, 360.0f, 30.0f), juce::Justification::left, true);

    g.setColour (theme.textMuted);
    g.setFont (zel::ui::sansFont (theme.smallHeight + 1.0f, false));
    g.drawText ("Transient shaper", juce::Rectangle<float> (20.0f, 58.0f, 360.0f, 16.0f), juce::Justification::left, true);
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
