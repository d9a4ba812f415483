// The built VST3 and LV2 bundles loaded through JUCE's own plug-in hosting, the way a DAW loads
// them: nothing of the plug-in's code is linked here, only the bundles on disk are.
#include "HostedPlugin.h"
#include "ParameterTable.h"
#include "PresetTable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace
{
// What the factory programs must hold, in host program order.
constexpr auto& factoryPrograms = Presets::factorySettings;

const Bundle bundles[] = { vst3Bundle, { "LV2", ZEL_LV2_BUNDLE } };

juce::File outputFolder()
{
    auto folder = juce::File (ZEL_TEST_OUTPUT).getChildFile ("juce-host");
    folder.createDirectory();
    return folder;
}

// Runs a helper program of the test build and returns its exit code, with its output on failure.
int runProgram (const juce::StringArray& command, juce::String& output)
{
    juce::ChildProcess child;
    if (! child.start (command))
        return -1;
    output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return static_cast<int> (child.getExitCode());
}

// A host sees "attack" and "sustain" as normalised 0..1 values over -100..100.
float plainValue (juce::AudioPluginInstance& instance, const Parameters::Info& info)
{
    auto* parameter = findParameter (instance, info.name);
    return parameter == nullptr ? std::nanf ("") : info.minimum + parameter->getValue() * (info.maximum - info.minimum);
}

void setPlainValue (juce::AudioPluginInstance& instance, const Parameters::Info& info, float value)
{
    auto* parameter = findParameter (instance, info.name);
    ASSERT_NE (parameter, nullptr) << info.name;
    parameter->setValueNotifyingHost ((value - info.minimum) / (info.maximum - info.minimum));
}

// Host-side parameter changes reach the plug-in with the next processed block.
void processSilence (juce::AudioPluginInstance& instance, int frames = 64)
{
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
}

// VST3 hosts list the programs in the plug-in's order; LV2 hosts in the order their preset library
// finds them. So programs are chosen by name.
int hostProgramIndex (juce::AudioPluginInstance& instance, const char* name)
{
    for (int index = 0; index < instance.getNumPrograms(); ++index)
        if (instance.getProgramName (index) == name)
            return index;
    return -1;
}

void expectSettings (juce::AudioPluginInstance& instance, float attack, float sustain, const juce::String& when)
{
    EXPECT_NEAR (plainValue (instance, Parameters::attack), attack, 0.01f) << when;
    EXPECT_NEAR (plainValue (instance, Parameters::sustain), sustain, 0.01f) << when;
}

juce::AudioBuffer<float> drumLoop()
{
    const auto file = outputFolder().getChildFile ("in.wav");
    if (! file.existsAsFile())
    {
        juce::String output;
        EXPECT_EQ (runProgram ({ ZEL_PROCESSOR_REFERENCE, "write-input", file.getFullPathName() }, output), 0) << output;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
        return audio;
    audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

class JuceHostTest : public ::testing::TestWithParam<Bundle>
{
protected:
    void SetUp() override { ASSERT_EQ (plugin.descriptionsFound, 1) << "bundle " << GetParam().path; }

    HostedPlugin plugin{ GetParam() };
};

TEST_P (JuceHostTest, DescribesItselfAsAStereoEffectWithoutLatencyOrTail)
{
    const auto& description = plugin.description;
    EXPECT_EQ (description.name, "ZEL DIZARUROR");
    EXPECT_FALSE (description.isInstrument);
    const bool isVst3 = juce::String (GetParam().format) == "VST3";
    if (isVst3)
    {
        EXPECT_EQ (description.category, "Fx|Dynamics");
    }

    // Asked before it is prepared, as a host does while it sets up a track.
    auto instance = plugin.create (48000.0, 512, false);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);

    // An LV2 plug-in has a fixed set of ports, so the LV2 build offers stereo only.
    using Set = juce::AudioChannelSet;
    const struct
    {
        Set input, output;
        bool acceptedByVst3, acceptedByLv2;
    } layouts[] = {
        { Set::stereo(), Set::stereo(), true, true },
        { Set::mono(), Set::mono(), true, false },
        { Set::mono(), Set::stereo(), false, false },
        { Set::stereo(), Set::mono(), false, false },
    };
    for (const auto& layout : layouts)
    {
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout.input);
        buses.outputBuses.add (layout.output);
        EXPECT_EQ (instance->checkBusesLayoutSupported (buses), isVst3 ? layout.acceptedByVst3 : layout.acceptedByLv2)
            << layout.input.getDescription() << " -> " << layout.output.getDescription();
    }
}

TEST_P (JuceHostTest, ListsTheFactoryProgramsAndAppliesEachOneChosenByTheHost)
{
    const bool isVst3 = juce::String (GetParam().format) == "VST3";
    auto instance = plugin.create();
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getNumPrograms(), static_cast<int> (std::size (factoryPrograms)));

    // Each factory preset is listed once; a VST3 host keeps the plug-in's order.
    const auto hostIndexOf = [&instance] (const char* name) { return hostProgramIndex (*instance, name); };
    for (size_t index = 0; index < factoryPrograms.size(); ++index)
    {
        ASSERT_NE (hostIndexOf (factoryPrograms[index].name), -1) << factoryPrograms[index].name;
        if (isVst3)
        {
            EXPECT_EQ (instance->getProgramName (static_cast<int> (index)), factoryPrograms[index].name);
        }
    }

    // Every program on a fresh instance, "Punch" included: a fresh instance already reports it as
    // its current program, with the parameters still at their defaults.
    for (const auto& preset : factoryPrograms)
    {
        auto fresh = plugin.create();
        ASSERT_NE (fresh, nullptr);
        // The index comes from this instance's own list: an LV2 host's order can differ between instances.
        fresh->setCurrentProgram (hostProgramIndex (*fresh, preset.name));
        processSilence (*fresh);
        expectSettings (*fresh, preset.attack, preset.sustain, juce::String ("fresh instance, program ") + preset.name);
    }

    // And one after another on the same instance, from the second to the last, then the first again.
    for (size_t step = 1; step <= factoryPrograms.size(); ++step)
    {
        const auto& preset = factoryPrograms[step % factoryPrograms.size()];
        instance->setCurrentProgram (hostIndexOf (preset.name));
        processSilence (*instance);
        expectSettings (*instance, preset.attack, preset.sustain, juce::String ("after switching to ") + preset.name);
    }
}

TEST_P (JuceHostTest, StateSavedByOneInstanceRestoresIntoAFreshOne)
{
    // A program chosen first, then (or only) the knobs set by the host: the restored instance must
    // hold what was saved, never the program's values applied again over it.
    const struct
    {
        const char* how;
        int program; // -1: none chosen
        bool knobsMoved;
        float attack, sustain;
    } cases[] = {
        { "parameters set by the host", -1, true, 55.5f, -72.3f },
        { "program Punch", 0, false, 40.0f, -10.0f },
        { "program Punch, then both knobs moved", 0, true, 12.5f, -33.0f },
        { "program Fat", 2, false, -10.0f, 40.0f },
        { "program Room Kill, then both knobs moved", 4, true, -85.0f, 64.5f },
    };

    for (const auto& c : cases)
    {
        auto source = plugin.create();
        ASSERT_NE (source, nullptr);
        if (c.program >= 0)
        {
            const auto& preset = factoryPrograms[static_cast<size_t> (c.program)];
            source->setCurrentProgram (hostProgramIndex (*source, preset.name));
            processSilence (*source);
            expectSettings (*source, preset.attack, preset.sustain, juce::String ("chosen: ") + c.how);
        }
        if (c.knobsMoved)
        {
            setPlainValue (*source, Parameters::attack, c.attack);
            setPlainValue (*source, Parameters::sustain, c.sustain);
        }
        processSilence (*source);

        juce::MemoryBlock state;
        source->getStateInformation (state);
        ASSERT_GT (state.getSize(), 0u) << c.how;

        auto restored = plugin.create();
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        processSilence (*restored);
        expectSettings (*restored, c.attack, c.sustain, juce::String ("restored from ") + c.how);
    }
}

TEST_P (JuceHostTest, AutomationAtAnyRateAndBlockSizeKeepsTheGainWithinItsClamps)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
    const int blockSizes[] = { 1, 7, 64, 511, 4096 };
    juce::Random random (20261213);

    for (const double rate : rates)
    {
        auto instance = plugin.create (rate, 4096);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (rate, 4096);

        juce::AudioBuffer<float> buffer (2, 4096);
        juce::MidiBuffer midi;
        long checked = 0;
        for (int block = 0; block < 120; ++block)
        {
            setPlainValue (*instance, Parameters::attack, random.nextFloat() * 200.0f - 100.0f);
            setPlainValue (*instance, Parameters::sustain, random.nextFloat() * 200.0f - 100.0f);

            // Sizes vary block by block, as hosts that split blocks at automation points do.
            const int frames = blockSizes[static_cast<size_t> (block) % std::size (blockSizes)];
            buffer.setSize (2, frames, false, false, true);
            for (int n = 0; n < frames; ++n)
            {
                const float burst = (block % 10 < 2) ? 0.9f : 0.05f;
                const float sample = burst * (random.nextFloat() * 2.0f - 1.0f);
                buffer.setSample (0, n, sample);
                buffer.setSample (1, n, -sample);
            }
            const auto input = buffer;
            instance->processBlock (buffer, midi);

            for (int n = 0; n < frames; ++n)
            {
                const float in = input.getSample (0, n), out = buffer.getSample (0, n);
                ASSERT_TRUE (std::isfinite (out)) << rate << " Hz, block " << block;
                ASSERT_EQ (buffer.getSample (1, n), -out) << "both channels take one gain";
                if (std::abs (in) > 1.0e-4f)
                {
                    const float gain = out / in;
                    ASSERT_GE (gain, 0.25f * 0.9999f) << rate << " Hz, block " << block << ", frame " << n;
                    ASSERT_LE (gain, 4.0f * 1.0001f) << rate << " Hz, block " << block << ", frame " << n;
                    ++checked;
                }
            }
        }
        instance->releaseResources();
        EXPECT_GT (checked, 10000) << rate;
    }
}

TEST_P (JuceHostTest, EditorOpensAndClosesWhileAudioRuns)
{
    auto instance = plugin.create();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    instance->prepareToPlay (48000.0, 256);

    std::atomic<bool> running{ true };
    std::atomic<int> blocks{ 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            juce::Random noise (7);
            while (running.load())
            {
                for (int n = 0; n < 256; ++n)
                    buffer.setSample (0, n, noise.nextFloat() - 0.5f), buffer.setSample (1, n, noise.nextFloat() - 0.5f);
                instance->processBlock (buffer, midi);
                blocks.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        editor->addToDesktop (0);
        EXPECT_GT (editor->getWidth(), 0);
        EXPECT_GT (editor->getHeight(), 0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
        editor->removeFromDesktop();
    }

    running.store (false);
    audio.join();
    instance->releaseResources();
    EXPECT_GT (blocks.load(), 10);
}

TEST_P (JuceHostTest, RendersExactlyWhatTheProcessorRendersInProcess)
{
    auto loop = drumLoop();
    ASSERT_EQ (loop.getNumChannels(), 2);

    const struct
    {
        float attack, sustain;
    } settings[] = { { 60.0f, -40.0f }, { -100.0f, 100.0f }, { 0.0f, 0.0f } };

    for (const auto& s : settings)
    {
        auto instance = plugin.create();
        ASSERT_NE (instance, nullptr);
        // JUCE's LV2 host re-creates the plug-in in prepareToPlay from a state saved before any
        // block ran, which drops control-port values set since; so the values come after it.
        instance->prepareToPlay (48000.0, 512);
        setPlainValue (*instance, Parameters::attack, s.attack);
        setPlainValue (*instance, Parameters::sustain, s.sustain);

        auto audio = loop;
        juce::MidiBuffer midi;
        for (int start = 0; start < audio.getNumSamples(); start += 512)
        {
            const int frames = std::min (512, audio.getNumSamples() - start);
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, frames);
            instance->processBlock (block, midi);
        }
        instance->releaseResources();

        const auto name =
            juce::String (GetParam().format) + "_" + juce::String (s.attack) + "_" + juce::String (s.sustain) + ".wav";
        const auto file = outputFolder().getChildFile (name);
        file.deleteFile();
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 32, {}, 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        }

        juce::String output;
        EXPECT_EQ (runProgram ({ ZEL_PROCESSOR_REFERENCE, "compare", outputFolder().getChildFile ("in.wav").getFullPathName(),
                                 file.getFullPathName(), juce::String (s.attack), juce::String (s.sustain) },
                               output),
                   0)
            << output;
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, JuceHostTest, ::testing::ValuesIn (bundles),
                          [] (const auto& testInfo) { return std::string (testInfo.param.format); });

// How much address space the process uses now, from the kernel's own count.
rlim_t addressSpaceInUse()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmSize:", 0) == 0)
            return static_cast<rlim_t> (std::stoull (line.substr (7))) * 1024; // in kB
    return 0;
}

// Lets the process take at most `headroom` more address space while it lives, so that an
// allocation of gigabytes fails here as it does on a host with less memory to spare.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit (rlim_t headroom)
    {
        getrlimit (RLIMIT_AS, &saved);
        rlimit limited = saved;
        limited.rlim_cur = addressSpaceInUse() + headroom;
        applied = addressSpaceInUse() > 0 && setrlimit (RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit() { setrlimit (RLIMIT_AS, &saved); }
    bool applied = false;

private:
    rlimit saved{};
};

// The VST3 component's state in a host's saved project (JUCE's host keeps it as base64 text).
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());
    return component;
}

juce::MemoryBlock hostStateWithComponent (const juce::MemoryBlock& component)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    return state;
}

// The framework ends a VST3 component state with a private section: 8 zero bytes, a value tree,
// its size as 8 bytes, then this marker.
constexpr char privateMarker[] = "JUCEPrivateData";

juce::MemoryBlock withPrivateSection (juce::MemoryBlock block, const juce::MemoryBlock& tree, juce::uint64 declaredSize)
{
    juce::MemoryOutputStream stream (block, true);
    stream.writeInt64 (0);
    stream.write (tree.getData(), tree.getSize());
    stream.writeInt64 (static_cast<juce::int64> (declaredSize));
    stream << privateMarker;
    stream.flush();
    return block;
}

// A project file of any origin can hold a damaged plug-in state. Restoring it must neither crash
// nor throw into the host: the plug-in refuses what it cannot read, keeps its settings and runs.
TEST (JuceHostVst3, DamagedComponentStatesAreRefusedAndThePluginRunsOn)
{
    HostedPlugin plugin (vst3Bundle);
    auto source = plugin.create();
    ASSERT_NE (source, nullptr);
    setPlainValue (*source, Parameters::attack, 55.0f);
    setPlainValue (*source, Parameters::sustain, -70.0f);
    processSilence (*source);
    juce::MemoryBlock saved;
    source->getStateInformation (saved);
    const auto good = componentState (saved);
    const auto markerLength = std::strlen (privateMarker);
    ASSERT_GT (good.getSize(), markerLength + 16);
    ASSERT_EQ (std::memcmp (good.end() - markerLength, privateMarker, markerLength), 0)
        << "the component state ends with the framework's private section";
    const auto treeSize = static_cast<size_t> (juce::ByteOrder::littleEndianInt64 (good.end() - markerLength - 8));
    ASSERT_LE (treeSize + markerLength + 16, good.getSize());
    const juce::MemoryBlock processorBlock (good.getData(), good.getSize() - markerLength - 16 - treeSize);

    // Private trees that announce more than they hold: a 2 GB binary value (read into a block of
    // that size, which throws when it cannot be had), and 2^31 children (whose array is reserved).
    juce::MemoryBlock hugeValueTree, manyChildrenTree;
    {
        juce::MemoryOutputStream tree (hugeValueTree, false);
        tree.writeString ("Private");
        tree.writeCompressedInt (1); // properties
        tree.writeString ("Bypass");
        tree.writeCompressedInt (0x7fffffff); // the value's size in bytes
        tree.writeByte (8);                   // binary
    }
    {
        juce::MemoryOutputStream tree (manyChildrenTree, false);
        tree.writeString ("Private");
        tree.writeCompressedInt (0);          // properties
        tree.writeCompressedInt (0x7fffffff); // children
    }
    juce::Random random (22);
    juce::MemoryBlock junk (300), oversized (3 * 1024 * 1024);
    for (auto* block : { &junk, &oversized })
        for (size_t i = 0; i < block->getSize(); ++i)
            (*block)[i] = static_cast<char> (random.nextInt (256));

    // Refused: the values stay. A cut block is read as far as it goes: each value is the one it had,
    // the one saved, or (for a parameter the part read leaves out) its default.
    enum class Outcome
    {
        kept,
        restored,
        readInPart
    };
    const struct
    {
        const char* what;
        juce::MemoryBlock component;
        Outcome outcome;
    } cases[] = {
        { "cut to 10 bytes", juce::MemoryBlock (good.getData(), 10), Outcome::readInPart },
        { "cut in the middle", juce::MemoryBlock (good.getData(), good.getSize() / 2), Outcome::readInPart },
        { "private section larger than the block", withPrivateSection (processorBlock, {}, ~juce::uint64 (0) - 64),
          Outcome::kept },
        { "private section one byte too large", withPrivateSection (processorBlock, {}, processorBlock.getSize() + 1),
          Outcome::kept },
        { "private tree with a 2 GB value", withPrivateSection (processorBlock, hugeValueTree, hugeValueTree.getSize()),
          Outcome::kept },
        // The framework reserves the children's array without checking that it got it, finds no
        // child, and goes on to restore the plug-in's block.
        { "private tree with 2^31 children", withPrivateSection (processorBlock, manyChildrenTree, manyChildrenTree.getSize()),
          Outcome::restored },
        { "junk", junk, Outcome::kept },
        { "3 MB of junk", oversized, Outcome::kept },
        { "empty", juce::MemoryBlock(), Outcome::kept },
    };

    for (const auto& c : cases)
    {
        auto target = plugin.create();
        ASSERT_NE (target, nullptr);
        setPlainValue (*target, Parameters::attack, 20.0f);
        setPlainValue (*target, Parameters::sustain, 30.0f);
        processSilence (*target);

        {
            // Reserving gigabytes fails on a host without them to spare; here too.
            const AddressSpaceLimit limit (rlim_t (1) << 30);
            EXPECT_TRUE (limit.applied);
            const auto damaged = hostStateWithComponent (c.component);
            target->setStateInformation (damaged.getData(), static_cast<int> (damaged.getSize()));
        }
        processSilence (*target);

        for (const auto& [info, before, inSaved] :
             { std::tuple{ Parameters::attack, 20.0f, 55.0f }, std::tuple{ Parameters::sustain, 30.0f, -70.0f } })
        {
            const float value = plainValue (*target, info);
            const auto is = [value] (float expected) { return std::abs (value - expected) < 0.01f; };
            const bool expected = c.outcome == Outcome::kept       ? is (before)
                                  : c.outcome == Outcome::restored ? is (inSaved)
                                                                   : is (before) || is (inSaved) || is (info.defaultValue);
            EXPECT_TRUE (expected) << c.what << ": " << info.name << " " << value;
        }

        // And it still renders sound.
        juce::AudioBuffer<float> buffer (2, 256);
        for (int n = 0; n < 256; ++n)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, n, 0.5f * std::sin (0.05f * static_cast<float> (n)));
        juce::MidiBuffer midi;
        target->processBlock (buffer, midi);
        EXPECT_GT (buffer.getMagnitude (0, 256), 0.1f) << c.what;
    }
}

// The framework's VST3 client adds a host bypass of its own, because the processor names no bypass
// parameter. Hosts map their bypass button to that one; "Bypass" from the parameter table stays an
// ordinary, automatable parameter. Both are named "Bypass"; the host's is the last.
TEST (JuceHostVst3, TheHostBypassIsTheFrameworksOwnAndOursStaysAutomatable)
{
    HostedPlugin plugin (vst3Bundle);
    auto instance = plugin.create();
    ASSERT_NE (instance, nullptr);

    const auto& parameters = instance->getParameters();
    auto* hostBypass = instance->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    EXPECT_EQ (hostBypass->getName (64), "Bypass");

    auto* ours = findParameter (*instance, Parameters::bypass.name);
    ASSERT_NE (ours, nullptr);
    EXPECT_NE (ours, hostBypass);
    EXPECT_TRUE (ours->isAutomatable());
    EXPECT_EQ (ours->getParameterIndex(), 2);
    EXPECT_GT (hostBypass->getParameterIndex(), ours->getParameterIndex());
    EXPECT_EQ (parameters.size(), 5) << "attack, sustain, bypass, the host's bypass, the program";
}
} // namespace
