// What an Audio Unit host sees of the plug-in, through the model of the Audio Unit client.
#include "AudioUnitModel.h"
#include "ParameterValues.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

using namespace zel::au;

namespace
{
// A reference dynamic_cast: if the unit held any other processor type this would throw
// std::bad_cast rather than return null.
juce::AudioProcessorValueTreeState& parametersOf (AudioUnitModel& unit)
{
    return dynamic_cast<TransientProcessor&> (unit.processor()).parameters;
}

// The integer ids the model reports for the three parameters; the first test checks that
// parameterIdFor maps each parameter's string id to the same value.
constexpr std::uint32_t sustainId = 295592483, attackId = 740224584, bypassId = 773352680;

// A constant 0.5 stereo step: rendered right after a reset or on fresh envelopes, its first sample
// shows the full onset gain.
juce::AudioBuffer<float> stepBuffer (int frames)
{
    juce::AudioBuffer<float> buffer (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, frames);
    return buffer;
}
} // namespace

// The host list must keep this order and give each parameter a normalised 0–1 range; of the three,
// only bypass is boolean, and bypass alone cannot ramp.
TEST (AudioUnitParameters, IdsOrderAndPresentation)
{
    AudioUnitModel unit;
    const auto& list = unit.parameterList();
    ASSERT_EQ (list.size(), 3u);

    struct Row
    {
        std::uint32_t id;
        const char* parameterId;
        const char* name;
        float defaultValue;
        bool isBoolean, canRamp, isReadable, isWritable, isHighResolution, hasValueStrings;
    };
    const Row expected[] = {
        { sustainId, "sustain", "Sustain", 0.5f, false, true, true, true, true, true },
        { attackId, "attack", "Attack", 0.5f, false, true, true, true, true, true },
        { bypassId, "bypass", "Bypass", 0.0f, true, false, true, true, true, true },
    };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (list[i].id, expected[i].id);
        EXPECT_EQ (AudioUnitModel::parameterIdFor (expected[i].parameterId), expected[i].id);
        EXPECT_EQ (list[i].parameterId, expected[i].parameterId);
        EXPECT_EQ (list[i].name, expected[i].name);
        EXPECT_EQ (list[i].minValue, 0.0f);
        EXPECT_EQ (list[i].maxValue, 1.0f);
        EXPECT_EQ (list[i].defaultValue, expected[i].defaultValue);
        EXPECT_EQ (list[i].isBoolean, expected[i].isBoolean);
        EXPECT_EQ (list[i].canRamp, expected[i].canRamp);
        EXPECT_EQ (list[i].isReadable, expected[i].isReadable);
        EXPECT_EQ (list[i].isWritable, expected[i].isWritable);
        EXPECT_EQ (list[i].isHighResolution, expected[i].isHighResolution);
        EXPECT_EQ (list[i].hasValueStrings, expected[i].hasValueStrings);
    }
}

TEST (AudioUnitParameters, NormalisedGetSetAndValueStrings)
{
    AudioUnitModel unit;
    // Seeded with -1 so that a getParameter that writes nothing is caught.
    float value = -1.0f;
    ASSERT_EQ (unit.getParameter (attackId, value), status::noError);
    EXPECT_EQ (value, 0.5f);

    ASSERT_EQ (unit.setParameter (attackId, 0.75f), status::noError);
    // The expectations follow value = 200·v − 100 for attack: 0.75 gives 50, and 0.4383 gives
    // −12.34, shown to one decimal as "-12.3".
    EXPECT_FLOAT_EQ (Parameters::valueOf (parametersOf (unit), Parameters::attack.id), 50.0f);
    // An id that matches no parameter fails in both directions instead of being ignored.
    EXPECT_EQ (unit.setParameter (12345, 0.1f), status::invalidParameter);
    EXPECT_EQ (unit.getParameter (12345, value), status::invalidParameter);

    juce::String text;
    ASSERT_EQ (unit.valueString (sustainId, 0.5f, text), status::noError);
    EXPECT_EQ (text, "0.0");
    ASSERT_EQ (unit.valueString (attackId, 0.4383f, text), status::noError);
    EXPECT_EQ (text, "-12.3");
    ASSERT_EQ (unit.valueString (bypassId, 0.0f, text), status::noError);
    EXPECT_EQ (text, "Off");
}

TEST (AudioUnitParameters, ProcessorChangesReachTheHostButHostChangesAreNotEchoed)
{
    AudioUnitModel unit;
    std::vector<std::uint32_t> events;
    // Collects the ids of every change the unit reports to the host.
    unit.onParameterEvent = [&] (const ParameterEvent& e) { events.push_back (e.id); };

    // A change that came from the host is not sent back to it.
    unit.setParameter (attackId, 0.2f);
    EXPECT_TRUE (events.empty());

    // A change made inside the plug-in is reported once, under that parameter's host id.
    Parameters::setValue (parametersOf (unit), Parameters::sustain.id, 10.0f); // the editor or automation inside the plug-in
    EXPECT_EQ (events, (std::vector<std::uint32_t>{ sustainId }));
}

TEST (AudioUnitPresets, FactoryListAndSelection)
{
    AudioUnitModel unit;
    // Number −1 marks a preset that is not one of the factory list.
    EXPECT_EQ (unit.presentPreset(), (Preset{ -1, "Untitled" })) << "a new unit has no present factory preset";
    const auto presets = unit.factoryPresets();
    const std::vector<Preset> expected{ { 0, "Punch" }, { 1, "Snap" }, { 2, "Fat" }, { 3, "Soften" }, { 4, "Room Kill" } };
    EXPECT_EQ (presets, expected);

    std::vector<std::uint32_t> events;
    unit.onParameterEvent = [&] (const ParameterEvent& e) { events.push_back (e.id); };
    // Only the number chooses the preset: the name given is dropped, and presentPreset reports the
    // factory name.
    ASSERT_EQ (unit.setPresentPreset ({ 2, "ignored" }), status::noError);
    EXPECT_FLOAT_EQ (Parameters::valueOf (parametersOf (unit), Parameters::attack.id), -10.0f);
    EXPECT_FLOAT_EQ (Parameters::valueOf (parametersOf (unit), Parameters::sustain.id), 40.0f);
    EXPECT_EQ (unit.presentPreset(), (Preset{ 2, "Fat" }));
    EXPECT_EQ (unit.processor().getCurrentProgram(), 2);
    EXPECT_EQ (events.size(), 2u); // the host hears both parameter changes
}

TEST (AudioUnitPresets, OutOfRangeFailsAndNegativeIsOnlyRecorded)
{
    AudioUnitModel unit;
    // Five factory presets make 0–4 the valid numbers, so 5 fails and leaves preset 3 and its
    // attack of −40 in place.
    unit.setPresentPreset ({ 3, {} });
    EXPECT_EQ (unit.setPresentPreset ({ 5, "x" }), status::invalidProperty);
    EXPECT_EQ (unit.presentPreset(), (Preset{ 3, "Soften" }));
    EXPECT_FLOAT_EQ (Parameters::valueOf (parametersOf (unit), Parameters::attack.id), -40.0f);

    Parameters::setValue (parametersOf (unit), Parameters::attack.id, 1.0f);
    // A negative number records the host's own name only: the program stays 3 and attack keeps the
    // 1.0 set just before.
    ASSERT_EQ (unit.setPresentPreset ({ -7, "My sound" }), status::noError);
    EXPECT_EQ (unit.presentPreset(), (Preset{ -7, "My sound" }));
    EXPECT_EQ (unit.processor().getCurrentProgram(), 3);
    EXPECT_FLOAT_EQ (Parameters::valueOf (parametersOf (unit), Parameters::attack.id), 1.0f);
}

TEST (AudioUnitState, SaveHoldsIdentityAndProcessorState)
{
    AudioUnitModel unit;
    unit.setPresentPreset ({ 1, {} });
    // The dictionary carries the unit's identity codes, the present preset's name and two data
    // blobs.
    const auto info = unit.saveClassInfo();
    EXPECT_EQ (info.number ("version"), 0);
    EXPECT_EQ (info.number ("type"), fourCharCode ("aufx"));
    EXPECT_EQ (info.number ("subtype"), fourCharCode ("Dzr1"));
    EXPECT_EQ (info.number ("manufacturer"), fourCharCode ("Zelu"));
    EXPECT_EQ (info.string ("name"), std::string ("Snap"));
    ASSERT_TRUE (info.data ("data").has_value());
    // The "data" blob grows by eight bytes per parameter: 4 + 3 · 8 = 28 for the three.
    EXPECT_EQ (info.data ("data")->size(), 4u + 3u * 8u);

    juce::MemoryBlock state;
    unit.processor().getStateInformation (state);
    const auto stored = info.data ("jucePluginState");
    ASSERT_TRUE (stored.has_value());
    // "jucePluginState" holds exactly the bytes that getStateInformation gives.
    EXPECT_EQ (juce::MemoryBlock (stored->data(), stored->size()), state);
}

TEST (AudioUnitState, RestoreIntoANewInstance)
{
    AudioUnitModel source;
    // Preset 4 sets sustain to −60. Attack and bypass are then changed on top of it, one inside
    // the plug-in and one from the host, so the saved state differs from the preset.
    source.setPresentPreset ({ 4, {} });
    Parameters::setValue (parametersOf (source), Parameters::attack.id, 12.3f);
    source.setParameter (bypassId, 1.0f);
    const auto info = source.saveClassInfo();

    AudioUnitModel target;
    std::vector<std::uint32_t> events;
    target.onParameterEvent = [&] (const ParameterEvent& e) { events.push_back (e.id); };
    // Restoring sets all three values. It keeps the saved name but reports number −1, and it
    // leaves the current program at 0.
    ASSERT_EQ (target.restoreClassInfo (info), status::noError);

    EXPECT_FLOAT_EQ (Parameters::valueOf (parametersOf (target), Parameters::attack.id), 12.3f);
    EXPECT_FLOAT_EQ (Parameters::valueOf (parametersOf (target), Parameters::sustain.id), -60.0f);
    EXPECT_EQ (Parameters::valueOf (parametersOf (target), Parameters::bypass.id), 1.0f);
    EXPECT_EQ (target.presentPreset(), (Preset{ -1, "Room Kill" }));
    EXPECT_EQ (target.processor().getCurrentProgram(), 0);
    // Restore must not fire onParameterEvent. isRestoring must also be false again once
    // restoreClassInfo returns.
    EXPECT_TRUE (events.empty()) << "restored values must not be echoed to the host as automation";
    EXPECT_FALSE (target.isRestoring());
}

TEST (AudioUnitState, RestoreWithoutPluginStateOrNameTouchesNoParameter)
{
    AudioUnitModel source;
    auto info = source.saveClassInfo();
    // With both keys gone, the dictionary still passes the identity checks, but it gives restore
    // no state to apply and no name.
    info.remove ("jucePluginState");
    info.remove ("name");

    AudioUnitModel target;
    Parameters::setValue (parametersOf (target), Parameters::attack.id, 33.0f);
    ASSERT_EQ (target.restoreClassInfo (info), status::noError);
    EXPECT_FLOAT_EQ (Parameters::valueOf (parametersOf (target), Parameters::attack.id), 33.0f);
    // Without a name, the present preset stays as it was.
    EXPECT_EQ (target.presentPreset(), (Preset{ -1, "Untitled" }));

    info.set ("jucePluginState", ClassInfoDictionary::Data{}); // empty data is ignored too
    ASSERT_EQ (target.restoreClassInfo (info), status::noError);
    EXPECT_FLOAT_EQ (Parameters::valueOf (parametersOf (target), Parameters::attack.id), 33.0f);
}

TEST (AudioUnitState, RefusesForeignOrMalformedDictionaries)
{
    // Attack −50 in the source and the preset-2 attack of −10 in each target show whether any of a
    // rejected dictionary was applied.
    AudioUnitModel source;
    Parameters::setValue (parametersOf (source), Parameters::attack.id, -50.0f);
    const auto good = source.saveClassInfo();

    struct Case
    {
        const char* what;
        std::function<void (ClassInfoDictionary&)> change;
    };
    const Case cases[] = {
        { "a part entry", [] (ClassInfoDictionary& d) { d.set ("part", std::int64_t{ 1 }); } },
        { "no version", [] (ClassInfoDictionary& d) { d.remove ("version"); } },
        { "version 2", [] (ClassInfoDictionary& d) { d.set ("version", std::int64_t{ 2 }); } },
        { "version as text", [] (ClassInfoDictionary& d) { d.set ("version", std::string ("0")); } },
        { "another subtype", [] (ClassInfoDictionary& d) { d.set ("subtype", std::int64_t{ fourCharCode ("Othr") }); } },
        { "another manufacturer",
          [] (ClassInfoDictionary& d) { d.set ("manufacturer", std::int64_t{ fourCharCode ("Acme") }); } },
        { "no subtype", [] (ClassInfoDictionary& d) { d.remove ("subtype"); } },
    };
    for (const auto& c : cases)
    {
        // Each case starts from an unchanged copy of the good dictionary and alters one key.
        auto info = good;
        c.change (info);
        AudioUnitModel target;
        target.setPresentPreset ({ 2, {} });
        EXPECT_EQ (target.restoreClassInfo (info), status::invalidPropertyValue) << c.what;
        EXPECT_FLOAT_EQ (Parameters::valueOf (parametersOf (target), Parameters::attack.id), -10.0f) << c.what;
        EXPECT_EQ (target.presentPreset(), (Preset{ 2, "Fat" })) << c.what;
    }

    // Version 1 is accepted and applied, unlike a missing version, version 2 or a version stored
    // as text.
    auto versionOne = good;
    versionOne.set ("version", std::int64_t{ 1 });
    AudioUnitModel target;
    EXPECT_EQ (target.restoreClassInfo (versionOne), status::noError);
    EXPECT_FLOAT_EQ (Parameters::valueOf (parametersOf (target), Parameters::attack.id), -50.0f);
}

TEST (AudioUnitRendering, LifecycleBypassAndSuspension)
{
    AudioUnitModel unit;
    unit.setSampleRate (48000.0);
    unit.setMaximumFramesPerSlice (256);
    // Set before initialise: the value is kept and takes effect once the unit is prepared.
    unit.setParameter (attackId, 1.0f); // attack 100

    auto notYet = stepBuffer (64);
    // Rendering before initialise fails instead of processing with an unprepared processor.
    EXPECT_EQ (unit.render (notYet), status::uninitialized);

    ASSERT_EQ (unit.initialise(), status::noError);
    // initialise prepares the processor at the sample rate set earlier.
    EXPECT_EQ (unit.processor().getSampleRate(), 48000.0);
    auto shaped = stepBuffer (64);
    ASSERT_EQ (unit.render (shaped), status::noError);
    EXPECT_EQ (shaped.getSample (0, 0), 2.0f); // prepared at 48 kHz: the onset is raised by 12 dB

    // One frame more than the 256 set as the maximum slice.
    auto tooLong = stepBuffer (257);
    EXPECT_EQ (unit.render (tooLong), status::tooManyFramesToProcess);

    auto& levels = dynamic_cast<TransientProcessor&> (unit.processor()).levels;
    // Cleared so that any later processBlock call would show up as a non-zero input peak.
    levels.inputPeak = 0.0f;
    unit.setHostBypass (true);
    auto bypassed = stepBuffer (64);
    ASSERT_EQ (unit.render (bypassed), status::noError);
    // With host bypass on, the 0.5 step comes out unchanged.
    EXPECT_EQ (bypassed.getSample (1, 10), 0.5f);
    EXPECT_EQ (levels.inputPeak.load(), 0.0f) << "the framework's bypassed path never calls processBlock";
    unit.setHostBypass (false);

    unit.processor().suspendProcessing (true);
    auto suspended = stepBuffer (64);
    ASSERT_EQ (unit.render (suspended), status::noError);
    // While processing is suspended, the render succeeds but outputs silence.
    EXPECT_EQ (suspended.getMagnitude (0, 64), 0.0f);
    unit.processor().suspendProcessing (false);

    // Clean-up then reset prepares again: the envelopes start from zero.
    unit.uninitialise();
    EXPECT_EQ (unit.reset(), status::noError);
    unit.initialise();
    auto again = stepBuffer (8);
    unit.render (again);
    EXPECT_EQ (again.getSample (0, 0), 2.0f);
}

// The processor reports rate 0 until it has been prepared; reset alone then prepares it with the
// rate and slice size set beforehand.
TEST (AudioUnitRendering, ResetOfAnUnpreparedUnitPreparesIt)
{
    AudioUnitModel unit;
    unit.setSampleRate (88200.0);
    unit.setMaximumFramesPerSlice (512);
    ASSERT_EQ (unit.processor().getSampleRate(), 0.0) << "never prepared yet";

    EXPECT_EQ (unit.reset(), status::noError);
    EXPECT_EQ (unit.processor().getSampleRate(), 88200.0);
    EXPECT_EQ (unit.processor().getBlockSize(), 512);
}

TEST (AudioUnitCapabilities, MidiTailLatencyAndChannels)
{
    AudioUnitModel unit;
    // MIDI notes and system-exclusive messages are both refused as unsupported.
    EXPECT_EQ (unit.midiEvent (0x90, 60, 100, 0), status::propertyNotInUse);
    const std::uint8_t sysex[] = { 0xf0, 0x7e, 0xf7 };
    EXPECT_EQ (unit.sysEx (sysex, 3), status::propertyNotInUse);
    EXPECT_EQ (unit.tailTimeSeconds(), 0.0);
    // The tail time is 0 seconds, yet the unit still reports that it supports a tail.
    EXPECT_TRUE (unit.supportsTail());
    unit.initialise();
    EXPECT_EQ (unit.latencySeconds(), 0.0);
    unit.uninitialise();
    // Only matching mono or stereo pairs are offered, so 1 in and 2 out is rejected, while 1 in
    // and 1 out reaches the processor.
    EXPECT_EQ (unit.channelConfigurations(), (std::vector<std::pair<int, int>>{ { 1, 1 }, { 2, 2 } }));
    EXPECT_EQ (unit.setChannelCounts (1, 2), status::formatNotSupported);
    EXPECT_EQ (unit.setChannelCounts (1, 1), status::noError);
    EXPECT_EQ (unit.processor().getTotalNumOutputChannels(), 1);
}

TEST (AudioUnitView, EditorViewSizedAndScaled)
{
    const auto info = AudioUnitModel::viewFactoryInfo();
    EXPECT_EQ (info.classNamePrefix, "JUCE_AUCocoaViewClass_");
    EXPECT_EQ (info.description, "ZEL DIZARUROR");
    EXPECT_EQ (info.interfaceVersion, 0);

    AudioUnitModel unit;
    {
        // At scale 1 the view is 430 × 400, and at scale 2 both sides double to 860 × 800. The
        // view's editor is also the processor's active editor.
        auto view = unit.createView (1.0f);
        ASSERT_NE (view.editor(), nullptr);
        EXPECT_TRUE (view.className.startsWith ("JUCEAUView_"));
        EXPECT_EQ (view.width, 430);
        EXPECT_EQ (view.height, 400);
        EXPECT_EQ (unit.processor().getActiveEditor(), view.editor());
    }
    // When the view goes out of scope, its editor is deleted and the processor has no active
    // editor left.
    EXPECT_EQ (unit.processor().getActiveEditor(), nullptr);
    const auto scaled = unit.createView (2.0f);
    EXPECT_EQ (scaled.width, 860);
    EXPECT_EQ (scaled.height, 800);
}

// A host may ask for a second view while the first is still open; the editor moves to the newer
// view, and it must be deleted exactly once, whichever order the views close in.
TEST (AudioUnitView, SecondViewTakesTheEditorOverAndEachEditorIsDeletedOnce)
{
    AudioUnitModel unit;
    auto& processor = unit.processor();

    { // open, open, close the newer, close the older
        auto first = std::make_unique<View> (unit.createView (1.0f));
        auto* editor = first->editor();
        ASSERT_NE (editor, nullptr);
        // A SafePointer turns null when its component is deleted, which shows when the editor is
        // destroyed.
        juce::Component::SafePointer<juce::Component> watch (editor);

        auto second = std::make_unique<View> (unit.createView (1.0f));
        EXPECT_EQ (second->editor(), editor) << "the unit has one editor";
        EXPECT_EQ (first->editor(), nullptr) << "the newer view took it over";
        EXPECT_EQ (second->width, 430);

        // Closing the view that holds the editor deletes it and clears the processor's active
        // editor.
        second.reset();
        EXPECT_EQ (watch, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        // The older view gave up its editor, so closing it deletes nothing.
        first.reset(); // closes empty
    }
    { // open, open, close the older, close the newer
        auto first = std::make_unique<View> (unit.createView (1.0f));
        auto second = std::make_unique<View> (unit.createView (1.0f));
        juce::Component::SafePointer<juce::Component> watch (second->editor());
        first.reset();
        EXPECT_NE (watch, nullptr) << "closing the older view leaves the shown editor alone";
        EXPECT_EQ (processor.getActiveEditor(), second->editor());
        second.reset();
        EXPECT_EQ (watch, nullptr);
    }
    { // open, close, open: a fresh editor
        auto first = std::make_unique<View> (unit.createView (1.0f));
        first.reset();
        const auto again = unit.createView (1.0f);
        ASSERT_NE (again.editor(), nullptr);
        EXPECT_EQ (processor.getActiveEditor(), again.editor());
    }
}

TEST (AudioUnitView, AViewOutlivingItsUnitClosesEmpty)
{
    // Default-constructed so that it can outlive the unit created in the inner scope.
    View view;
    {
        AudioUnitModel unit;
        view = unit.createView (1.0f);
        ASSERT_NE (view.editor(), nullptr);
    }
    // The editor was deleted when the unit was destroyed; the view is left holding nothing.
    EXPECT_EQ (view.editor(), nullptr) << "the unit deleted its editor while its processor still existed";
}
