// Factory presets as host programs.
#include "ParameterValues.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{

// Records what the processor tells its listeners (the host's client is one of them).
struct HostListener : juce::AudioProcessorListener
{
    // Each reported parameter index is appended in order with duplicates kept, so tests can check
    // both which parameters were announced and how many times.
    std::vector<int> changedParameters;
    // Counts only the audioProcessorChanged calls whose details have programChanged set; other
    // change notifications are ignored.
    int programChangeAnnouncements = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        changedParameters.push_back (index);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++programChangeAnnouncements;
    }
};
} // namespace

TEST (FactoryPresets, TableInIndexOrder)
{
    struct Row
    {
        const char* name;
        float attack, sustain;
    };
    const Row expected[] = {
        { "Punch", 40.0f, -10.0f },  { "Snap", 70.0f, -30.0f },      { "Fat", -10.0f, 40.0f },
        { "Soften", -40.0f, 20.0f }, { "Room Kill", 20.0f, -60.0f },
    };
    TransientProcessor processor;
    // ASSERT rather than EXPECT stops the test here, so the loop never walks a program count that
    // disagrees with the five expected rows.
    ASSERT_EQ (processor.getNumPrograms(), 5);
    for (int i = 0; i < 5; ++i)
    {
        const auto& row = expected[static_cast<size_t> (i)];
        processor.setCurrentProgram (i);
        EXPECT_EQ (processor.getProgramName (i), row.name);
        // Exact equality, not a float tolerance, so each preset must store these plain values
        // exactly; the row name labels any failure.
        EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), row.attack) << row.name;
        EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::sustain.id), row.sustain) << row.name;
    }
}

TEST (Programs, NamesAndBounds)
{
    TransientProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 5);
    const char* names[] = { "Punch", "Snap", "Fat", "Soften", "Room Kill" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (processor.getProgramName (i), names[i]);
    // Indices outside 0..4 are expected to give an empty name rather than fail.
    EXPECT_EQ (processor.getProgramName (-1), "");
    EXPECT_EQ (processor.getProgramName (5), "");

    // Renaming is expected to be ignored, so the factory names stay fixed.
    processor.changeProgramName (0, "Mine");
    EXPECT_EQ (processor.getProgramName (0), "Punch");
}

TEST (Programs, NewInstanceReportsProgramZeroWithDefaults)
{
    TransientProcessor processor;
    // A fresh instance reports program 0 yet holds the 0 defaults, not Punch's 40 and -10, so
    // construction must not apply program 0.
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), 0.0f);
    EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::sustain.id), 0.0f);
}

TEST (Programs, SelectingAppliesValuesAndKeepsBypass)
{
    TransientProcessor processor;
    auto* bypass = processor.parameters.getParameter (Parameters::bypass.id);
    // Bypass is switched on first so the test can show that choosing a program leaves it
    // untouched.
    bypass->setValueNotifyingHost (1.0f);

    processor.setCurrentProgram (2);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), -10.0f);
    EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::sustain.id), 40.0f);
    EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::bypass.id), 1.0f);

    processor.setCurrentProgram (4);
    // getValue is the normalized 0..1 form; Room Kill's 20 and -60 give (20 + 100) / 200 = 0.6 and
    // (-60 + 100) / 200 = 0.2 on a linear -100 to 100 range.
    EXPECT_FLOAT_EQ (processor.parameters.getParameter (Parameters::attack.id)->getValue(), 0.6f);
    EXPECT_FLOAT_EQ (processor.parameters.getParameter (Parameters::sustain.id)->getValue(), 0.2f);
}

TEST (Programs, OutOfRangeIndexChangesNothing)
{
    TransientProcessor processor;
    // Program 3 is Soften, attack -40, which must still hold after the bad indices.
    processor.setCurrentProgram (3);
    HostListener host;
    // The listener is attached after the valid selection, so only notifications from the
    // out-of-range calls are recorded.
    processor.addListener (&host);
    // Covers one past the end, negative, far past and the lowest int, which overflows if negated
    // or offset before the range check.
    for (int index : { 5, -1, 1000, std::numeric_limits<int>::min() })
    {
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 3) << index;
    }
    processor.removeListener (&host);
    EXPECT_TRUE (host.changedParameters.empty());
    EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), -40.0f);
}

TEST (Programs, ReselectingNotifiesEveryPairAndNeverAnnouncesAProgramChange)
{
    TransientProcessor processor;
    processor.setCurrentProgram (1);
    // Attack is moved off Snap's value, so reselecting program 1 must restore 70.
    processor.parameters.getParameter (Parameters::attack.id)->setValueNotifyingHost (0.1f);

    HostListener host;
    processor.addListener (&host);
    processor.setCurrentProgram (1);
    processor.removeListener (&host);

    EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), 70.0f);
    // Selecting a program is expected to notify attack (0) and sustain (1) in that order whether
    // or not the value changed.
    EXPECT_EQ (host.changedParameters, (std::vector<int>{ 0, 1 })); // "sustain" too, though unchanged
    // Applying a program changes parameters but is never announced to listeners as a program
    // change.
    EXPECT_EQ (host.programChangeAnnouncements, 0);
}
