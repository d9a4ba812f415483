// The processor as a host sees it: buses, parameters, capability answers and the signal path glue.
#include "ParameterValues.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
std::unique_ptr<TransientProcessor> makeProcessor()
{
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto* processor = dynamic_cast<TransientProcessor*> (created.get());
    EXPECT_NE (processor, nullptr);
    created.release();
    return std::unique_ptr<TransientProcessor> (processor);
}

juce::AudioBuffer<float> drumBuffer (int channels, int samples, int seed)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    juce::Random random (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < samples; ++n)
            buffer.setSample (ch, n, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-static_cast<float> (n % 6000) / 1500.0f));
    return buffer;
}
} // namespace

TEST (ProcessorBuses, AcceptsOnlyMatchingMonoOrStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* what;
        Set input, output;
        bool accepted;
    };
    const Case cases[] = {
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "disabled input", Set::disabled(), Set::stereo(), false },
        { "disabled output", Set::stereo(), Set::disabled(), false },
        { "both disabled", Set::disabled(), Set::disabled(), false },
        { "two discrete channels", Set::discreteChannels (2), Set::discreteChannels (2), false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
        { "quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
    };

    auto processor = makeProcessor();
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.accepted) << c.what;
    }

    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (processor->checkBusesLayoutSupported (noBuses));
}

TEST (ProcessorBuses, DeclaresStereoInputAndOutput)
{
    auto processor = makeProcessor();
    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor->getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (processor->getBus (false, 0)->isEnabledByDefault());
}

TEST (ProcessorParameters, LayoutIdsRangesAndDefaults)
{
    auto processor = makeProcessor();
    const auto& list = processor->getParameters();
    ASSERT_EQ (list.size(), 3);

    const char* ids[] = { "attack", "sustain", "bypass" };
    const char* names[] = { "Attack", "Sustain", "Bypass" };
    for (int i = 0; i < 3; ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), ids[i]);
        EXPECT_EQ (parameter->getName (100), names[i]);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    for (const char* id : { "attack", "sustain" })
    {
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor->parameters.getParameter (id));
        ASSERT_NE (parameter, nullptr) << id;
        EXPECT_EQ (parameter->range.start, -100.0f);
        EXPECT_EQ (parameter->range.end, 100.0f);
        EXPECT_EQ (parameter->range.interval, 0.1f);
        EXPECT_EQ (parameter->range.skew, 1.0f);
        EXPECT_EQ (parameter->get(), 0.0f);
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (parameter)->getValue(), 0.5f);
        EXPECT_FLOAT_EQ (parameter->convertTo0to1 (40.0f), 0.7f);
    }

    auto* bypass = dynamic_cast<juce::AudioParameterBool*> (processor->parameters.getParameter (Parameters::bypass.id));
    ASSERT_NE (bypass, nullptr);
    EXPECT_FALSE (bypass->get());
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (bypass)->getValue(), 0.0f);
    EXPECT_EQ (processor->getBypassParameter(), nullptr); // "bypass" is an ordinary parameter
}

TEST (ProcessorParameters, HostVisibleTexts)
{
    auto processor = makeProcessor();
    auto* attack = processor->parameters.getParameter (Parameters::attack.id);
    auto* bypass = processor->parameters.getParameter (Parameters::bypass.id);

    EXPECT_EQ (attack->getCurrentValueAsText(), "0.0");
    EXPECT_EQ (attack->getText (attack->convertTo0to1 (-12.34f), 100), "-12.3");
    EXPECT_EQ (attack->getText (1.0f, 100), "100.0");
    EXPECT_FLOAT_EQ (attack->convertFrom0to1 (attack->getValueForText ("-12.5")), -12.5f);
    EXPECT_EQ (bypass->getCurrentValueAsText(), "Off");
    EXPECT_EQ (bypass->getText (1.0f, 100), "On");
}

// Every way a value reaches a parameter lands on the float nearest the decimal grid value, not on
// a sum of float steps: 0.1 reads back as 0.1f, not 0.0999985.
TEST (ProcessorParameters, ValuesLandOnTheFloatNearestTheirGridValue)
{
    auto processor = makeProcessor();
    struct Case
    {
        const char* how;
        double value; // what is asked for
        double legal; // the grid value it must become
    };
    const Case cases[] = {
        { "a tenth", 0.1, 0.1 },
        { "a third, rounded to the grid", 33.3, 33.3 },
        { "just inside the bottom", -99.9, -99.9 },
        { "a negative tenth", -0.1, -0.1 },
        { "between steps, nearer the upper", 12.46, 12.5 },
        { "between steps, nearer the lower", 45.64, 45.6 },
        { "the top", 100.0, 100.0 },
        { "the bottom", -100.0, -100.0 },
        { "beyond the top", 250.0, 100.0 },
    };
    for (const auto* info : { &Parameters::attack, &Parameters::sustain })
    {
        auto& parameter = Parameters::rangeIn (processor->parameters, *info);
        juce::AudioProcessorParameter& asHostSeesIt = parameter;
        for (const auto& c : cases)
        {
            const auto expected = static_cast<float> (c.legal);
            // As a host sets it: a normalised value.
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (static_cast<float> (c.value)));
            EXPECT_EQ (parameter.get(), expected) << info->id << ", " << c.how << ", set normalised";
            // As typed into a host's or the editor's value box.
            parameter.setValueNotifyingHost (asHostSeesIt.getValueForText (juce::String (c.value)));
            EXPECT_EQ (parameter.get(), expected) << info->id << ", " << c.how << ", typed";
            // And the grid value itself round-trips through the host's normalised form unchanged.
            EXPECT_EQ (parameter.convertFrom0to1 (parameter.convertTo0to1 (expected)), expected) << info->id << ", " << c.how;
        }
    }
}

TEST (ProcessorCapabilities, AnswersTheHostsQueries)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getName(), "ZEL DIZARUROR");
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor->getLatencySamples(), 0);
}

TEST (ProcessorSignalPath, StepFromSilenceWithFullAttackLeavesAtFourTimes)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    Parameters::setValue (processor->parameters, Parameters::attack.id, 100.0f);

    juce::AudioBuffer<float> buffer (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 64);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);

    EXPECT_EQ (buffer.getSample (0, 0), 2.0f);
    EXPECT_EQ (buffer.getSample (1, 0), 2.0f);
    EXPECT_EQ (processor->levels.inputPeak.load(), 0.5f);
    EXPECT_EQ (processor->levels.outputPeak.load(), buffer.getMagnitude (0, 64));
}

TEST (ProcessorSignalPath, BypassLeavesAudioAndPublishesEqualPeaks)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    Parameters::setValue (processor->parameters, Parameters::attack.id, 100.0f);
    Parameters::setValue (processor->parameters, Parameters::sustain.id, -100.0f);
    Parameters::setValue (processor->parameters, Parameters::bypass.id, 1.0f);

    auto buffer = drumBuffer (2, 4096, 11);
    const auto input = buffer;
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), 4096 * sizeof (float)), 0);
    EXPECT_GT (processor->levels.inputPeak.load(), 0.0f);
    EXPECT_EQ (processor->levels.inputPeak.load(), processor->levels.outputPeak.load());
}

TEST (ProcessorSignalPath, PeaksAreThoseOfTheBlockAsItArrivesAndAsItLeaves)
{
    // The largest |x| over every channel of the buffer; a NaN never counts.
    auto peakOf = [] (const juce::AudioBuffer<float>& b)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int n = 0; n < b.getNumSamples(); ++n)
                peak = std::abs (b.getSample (ch, n)) > peak ? std::abs (b.getSample (ch, n)) : peak;
        return peak;
    };
    struct Case
    {
        const char* what;
        int bufferChannels, samples;
        bool bypass;
        float loudSpareChannel; // a sample on a channel the layout does not shape (0: none)
        bool nanBurst;
    };
    const Case cases[] = {
        { "shaped stereo, 64 frames", 2, 64, false, 0.0f, false },
        { "shaped stereo, odd length", 2, 1001, false, 0.0f, false },
        { "bypassed", 2, 517, true, 0.0f, false },
        { "a louder spare channel counts in both peaks", 3, 256, false, 10.0f, false },
        { "bypassed with a louder spare channel", 3, 256, true, 10.0f, false },
        { "NaN samples do not count", 2, 300, false, 0.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makeProcessor();
        processor->prepareToPlay (48000.0, 4096);
        Parameters::setValue (processor->parameters, Parameters::attack.id, 100.0f);
        Parameters::setValue (processor->parameters, Parameters::sustain.id, -70.0f);
        Parameters::setValue (processor->parameters, Parameters::bypass.id, c.bypass ? 1.0f : 0.0f);

        auto buffer = drumBuffer (c.bufferChannels, c.samples, 21);
        if (c.bufferChannels > 2)
        {
            buffer.clear (2, 0, c.samples);
            buffer.setSample (2, c.samples / 2, -c.loudSpareChannel);
        }
        if (c.nanBurst)
            for (int n = 10; n < 20; ++n)
                buffer.setSample (n % 2, n, std::numeric_limits<float>::quiet_NaN());
        const float arriving = peakOf (buffer);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);

        EXPECT_EQ (processor->levels.inputPeak.load(), arriving);
        EXPECT_EQ (processor->levels.outputPeak.load(), peakOf (buffer));
        if (c.bypass || c.loudSpareChannel > 0.0f)
            EXPECT_EQ (processor->levels.inputPeak.load(), processor->levels.outputPeak.load());
        else
            EXPECT_NE (processor->levels.inputPeak.load(), processor->levels.outputPeak.load()); // the shaping shows
    }
}

TEST (ProcessorSignalPath, BypassFreezesEnvelopesUntilSwitchedOff)
{
    // Processing A, bypassed B, then C must shape C exactly as if B had never arrived.
    auto bypassed = makeProcessor();
    auto direct = makeProcessor();
    for (auto* p : { bypassed.get(), direct.get() })
    {
        p->prepareToPlay (44100.0, 512);
        Parameters::setValue (p->parameters, Parameters::attack.id, 60.0f);
        Parameters::setValue (p->parameters, Parameters::sustain.id, -40.0f);
    }
    juce::MidiBuffer midi;
    auto a1 = drumBuffer (2, 3000, 1), a2 = a1;
    bypassed->processBlock (a1, midi);
    direct->processBlock (a2, midi);

    Parameters::setValue (bypassed->parameters, Parameters::bypass.id, 1.0f);
    auto b = drumBuffer (2, 3000, 2);
    bypassed->processBlock (b, midi);
    Parameters::setValue (bypassed->parameters, Parameters::bypass.id, 0.0f);

    auto c1 = drumBuffer (2, 3000, 3), c2 = c1;
    bypassed->processBlock (c1, midi);
    direct->processBlock (c2, midi);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (c1.getReadPointer (ch), c2.getReadPointer (ch), 3000 * sizeof (float)), 0);
}

TEST (ProcessorSignalPath, EmptyBlocksPublishZeroPeaksAndKeepState)
{
    auto processor = makeProcessor();
    auto reference = makeProcessor();
    for (auto* p : { processor.get(), reference.get() })
    {
        p->prepareToPlay (48000.0, 512);
        Parameters::setValue (p->parameters, Parameters::attack.id, 50.0f);
    }
    juce::MidiBuffer midi;
    auto warmUp = drumBuffer (2, 1000, 5), warmUpCopy = warmUp;
    processor->processBlock (warmUp, midi);
    reference->processBlock (warmUpCopy, midi);

    juce::AudioBuffer<float> empty (2, 0);
    processor->processBlock (empty, midi);
    EXPECT_EQ (processor->levels.inputPeak.load(), 0.0f);
    EXPECT_EQ (processor->levels.outputPeak.load(), 0.0f);

    juce::AudioBuffer<float> noChannels (0, 256);
    processor->processBlock (noChannels, midi);
    EXPECT_EQ (processor->levels.inputPeak.load(), 0.0f);

    // The empty block left the envelopes alone; the channel-less one advanced them over
    // 256 samples of silence, exactly as 256 silent samples would.
    juce::AudioBuffer<float> silence (2, 256);
    silence.clear();
    reference->processBlock (silence, midi);
    auto next = drumBuffer (2, 2000, 6), nextCopy = next;
    processor->processBlock (next, midi);
    reference->processBlock (nextCopy, midi);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (next.getReadPointer (ch), nextCopy.getReadPointer (ch), 2000 * sizeof (float)), 0);
}

TEST (ProcessorSignalPath, RecoversRightAfterAnInfiniteSample)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    Parameters::setValue (processor->parameters, Parameters::attack.id, 100.0f);
    juce::MidiBuffer midi;

    auto buffer = drumBuffer (2, 512, 9);
    buffer.setSample (0, 511, std::numeric_limits<float>::infinity());
    processor->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 511), std::numeric_limits<float>::infinity());

    // The envelopes restarted from 0, so the next block shapes as on a freshly prepared
    // processor: a step to 0.5 leaves at 2.0 instead of passing unchanged.
    juce::AudioBuffer<float> step (2, 16);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (step.getWritePointer (ch), 0.5f, 16);
    processor->processBlock (step, midi);
    EXPECT_EQ (step.getSample (0, 0), 2.0f);
    EXPECT_EQ (step.getSample (1, 0), 2.0f);
}

TEST (ProcessorSignalPath, ReleaseThenPrepareAgainResetsEnvelopes)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    Parameters::setValue (processor->parameters, Parameters::attack.id, 100.0f);
    juce::MidiBuffer midi;
    auto noise = drumBuffer (2, 2048, 12);
    processor->processBlock (noise, midi);
    processor->releaseResources();
    processor->prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> step (2, 1);
    step.setSample (0, 0, 0.5f);
    step.setSample (1, 0, 0.5f);
    processor->processBlock (step, midi);
    EXPECT_EQ (step.getSample (0, 0), 2.0f);
}
