// The benchmark suite behind `make bench`: on every instruction set this CPU runs, the shaping
// kernel against the serial recursion floor and the whole processBlock against the kernel; the
// reference; a large session of many instances; state save and restore, and one editor paint.
// Prints Google Benchmark's own lines, then tables of ns per stereo frame and ratios.
#include "OfflineRender.h"
#include "PluginEditor.h"
#include "TransientKernel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zel::dsp;

namespace
{
constexpr double sampleRate = 48000.0;
const int blockSizes[] = { 64, 512, 4096 };
const char* const signalNames[] = { "drums", "noise", "silence", "denormal" };
constexpr int sessionInstances = 256;
constexpr int sessionBlock = 64;
// The processBlock bound's two figures (processBlock and the floor, on the shipped kernel) are
// measured in rounds in which they take turns, so that a slow spell of a shared machine weighs
// on both alike; each keeps its fastest round.
const char* const boundSignals[] = { "drums", "noise" };
constexpr int boundBlock = 512;
constexpr int boundRounds = 7;

// One second of stereo test signal.
const juce::AudioBuffer<float>& testSignal (const std::string& name)
{
    static std::map<std::string, juce::AudioBuffer<float>> signals = []
    {
        std::map<std::string, juce::AudioBuffer<float>> made;
        made["drums"] = zel::offline::synthesiseDrumLoop (sampleRate, 1.0);
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        juce::AudioBuffer<float> noise (2, static_cast<int> (sampleRate)), denormal (2, static_cast<int> (sampleRate)),
            silence (2, static_cast<int> (sampleRate));
        silence.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < noise.getNumSamples(); ++n)
            {
                noise.setSample (ch, n, uniform (rng));
                denormal.setSample (ch, n, uniform (rng) * 1.0e-39f);
            }
        made["noise"] = noise;
        made["denormal"] = denormal;
        made["silence"] = silence;
        return made;
    }();
    return signals.at (name);
}

// Holds the shipped kernel to one instruction set for as long as it lives, then puts back the widest.
struct HeldToTarget
{
    explicit HeldToTarget (const std::string& target) { limitShippedKernelTo (target.c_str()); }
    ~HeldToTarget() { limitShippedKernelTo (kernelTargetName (0)); }
    HeldToTarget (const HeldToTarget&) = delete;
    HeldToTarget& operator= (const HeldToTarget&) = delete;
};

// Runs one variant ("floor", "shipped" or "reference") over the signal in blocks, copying each
// block in fresh (the copy is included in every variant alike) so the audio never drifts from
// the test signal.
void kernelBenchmark (benchmark::State& state, const std::string& variant, const std::string& target,
                      const std::string& signalName, int block)
{
    const auto& signal = testSignal (signalName);
    const auto coefficients = EnvelopeCoefficients::forSampleRate (sampleRate);
    EnvelopeState envelopes;
    std::vector<float> left (static_cast<size_t> (block)), right (static_cast<size_t> (block));
    float* channels[] = { left.data(), right.data() };
    const ShapingAmounts amounts{ 0.6f, -0.4f };
    const int length = signal.getNumSamples() - signal.getNumSamples() % block;
    const HeldToTarget held (target);

    // Every variant runs as the processor runs it: with denormals flushed to zero.
    const juce::ScopedNoDenormals noDenormals;
    int position = 0;
    for (auto _ : state)
    {
        std::memcpy (left.data(), signal.getReadPointer (0, position), sizeof (float) * static_cast<size_t> (block));
        std::memcpy (right.data(), signal.getReadPointer (1, position), sizeof (float) * static_cast<size_t> (block));
        if (variant == "floor")
        {
            advanceEnvelopesOnly (channels, 2, block, coefficients, envelopes);
            benchmark::DoNotOptimize (envelopes);
        }
        else
        {
            const auto peaks = variant == "reference" ? shapeBlockReference (channels, 2, block, coefficients, envelopes, amounts)
                                                      : shapeBlock (channels, 2, block, coefficients, envelopes, amounts);
            benchmark::DoNotOptimize (peaks);
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
        position = (position + block) % length;
    }
    state.SetItemsProcessed (state.iterations() * block);
}

std::unique_ptr<juce::AudioProcessor> preparedProcessor (int block)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setCurrentProgram (1); // "Snap"
    zel::offline::prepareFor (*processor, 2, sampleRate, block);
    return processor;
}

void processBlockBenchmark (benchmark::State& state, const std::string& target, const std::string& signalName, int block)
{
    const auto& signal = testSignal (signalName);
    const auto processor = preparedProcessor (block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const int length = signal.getNumSamples() - signal.getNumSamples() % block;
    const HeldToTarget held (target);
    int position = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal, ch, position, block);
        processor->processBlock (buffer, midi);
        benchmark::ClobberMemory();
        position = (position + block) % length;
    }
    state.SetItemsProcessed (state.iterations() * block);
}

// A large session: many instances, each with its own processor and buffer, processed one block
// each in turn as a host's audio thread does, so every instance comes back to a cold cache.
void sessionBenchmark (benchmark::State& state)
{
    const auto& signal = testSignal ("drums");
    std::vector<std::unique_ptr<juce::AudioProcessor>> processors;
    std::vector<juce::AudioBuffer<float>> buffers;
    for (int i = 0; i < sessionInstances; ++i)
    {
        processors.push_back (preparedProcessor (sessionBlock));
        buffers.emplace_back (2, sessionBlock);
    }
    juce::MidiBuffer midi;
    const int length = signal.getNumSamples() - signal.getNumSamples() % sessionBlock;
    int position = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < sessionInstances; ++i)
        {
            auto& buffer = buffers[static_cast<size_t> (i)];
            // Each instance gets a different stretch of the loop, as different tracks would.
            const int start = (position + i * 7 * sessionBlock) % length;
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, signal, ch, start, sessionBlock);
            processors[static_cast<size_t> (i)]->processBlock (buffer, midi);
        }
        benchmark::ClobberMemory();
        position = (position + sessionBlock) % length;
    }
    state.SetItemsProcessed (state.iterations() * sessionInstances * sessionBlock);
}

void stateSave (benchmark::State& state)
{
    TransientProcessor processor;
    processor.setCurrentProgram (2);
    juce::MemoryBlock block;
    for (auto _ : state)
    {
        processor.getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }
}

void stateRestore (benchmark::State& state, bool hostile)
{
    TransientProcessor source;
    source.setCurrentProgram (3);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    if (hostile) // a block claiming 2^31 - 1 children, which the pre-check refuses
    {
        const unsigned char bytes[] = { 'P', 'A', 'R', 'A', 'M', 'E', 'T', 'E', 'R', 'S', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f };
        block = juce::MemoryBlock (bytes, sizeof bytes);
    }
    TransientProcessor target;
    for (auto _ : state)
        target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

void editorPaint (benchmark::State& state)
{
    TransientProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }
}

// Collects the runs (the fastest of each benchmark's repetitions) and prints the summary table.
class TableReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            if (run.error_occurred || run.run_type == Run::RT_Aggregate)
                continue;
            static const std::map<benchmark::TimeUnit, double> toNanoseconds{ { benchmark::kNanosecond, 1.0 },
                                                                              { benchmark::kMicrosecond, 1.0e3 },
                                                                              { benchmark::kMillisecond, 1.0e6 },
                                                                              { benchmark::kSecond, 1.0e9 } };
            const auto name = run.run_name.function_name; // as registered, without "/min_time:..."
            // CPU time: on a shared machine it leaves out the time this thread waited for a core.
            double perCall = run.GetAdjustedCPUTime() * toNanoseconds.at (run.time_unit);
            // Kernel and processBlock runs handle one block per iteration: report per frame.
            if (name.rfind ("kernel/", 0) == 0 || name.rfind ("processBlock/", 0) == 0 || name.rfind ("bound/", 0) == 0)
                perCall /= std::stod (name.substr (name.rfind ('/') + 1));
            if (name == "session")
                perCall /= sessionInstances * sessionBlock;
            // Shared machines are noisy: keep the best of the repetitions.
            const auto known = nanoseconds.find (name);
            nanoseconds[name] = known == nanoseconds.end() ? perCall : std::min (known->second, perCall);
        }
    }

    void printTable (const std::vector<std::string>& targets)
    {
        auto ns = [this] (const std::string& name) { return nanoseconds.count (name) ? nanoseconds[name] : 0.0; };
        auto key = [] (const std::string& what, const std::string& signal, int block)
        { return what + "/" + signal + "/" + std::to_string (block); };

        std::printf ("\nShaping kernel, ns per stereo frame, per instruction set (widest first)\n");
        std::printf ("%-8s %-9s %6s %7s %9s %12s %9s %12s\n", "target", "signal", "block", "floor", "shipped", "shipped/flr",
                     "reference", "shipped/ref");
        for (const auto& target : targets)
            for (const char* signal : signalNames)
                for (int block : blockSizes)
                {
                    const double floor = ns (key ("kernel/floor/" + target, signal, block));
                    const double shipped = ns (key ("kernel/shipped/" + target, signal, block));
                    const double reference = ns (key ("kernel/reference", signal, block));
                    std::printf ("%-8s %-9s %6d %7.2f %9.2f %11.2fx %9.2f %11.2fx\n", target.c_str(), signal, block, floor,
                                 shipped, shipped / floor, reference, shipped / reference);
                }

        std::printf ("\nWhole processBlock (\"Snap\"), ns per stereo frame, against the shipped kernel and the floor\n");
        std::printf ("%-8s %-9s %6s %9s %9s %12s %11s %10s\n", "target", "signal", "block", "kernel", "process", "process/krn",
                     "process/flr", "RT factor");
        for (const auto& target : targets)
            for (const char* signal : { "drums", "noise" })
                for (int block : blockSizes)
                {
                    const double kernel = ns (key ("kernel/shipped/" + target, signal, block));
                    const double floor = ns (key ("kernel/floor/" + target, signal, block));
                    const double process = ns (key ("processBlock/" + target, signal, block));
                    std::printf ("%-8s %-9s %6d %9.2f %9.2f %11.2fx %10.2fx %9.0fx\n", target.c_str(), signal, block, kernel,
                                 process, process / kernel, process / floor, 1.0e9 / (sampleRate * process));
                }

        // The whole processBlock at 512 frames on the kernel this CPU ships, against the recursion
        // floor, from the rounds in which the two took turns; it should cost at most 1.15x.
        for (const char* signal : boundSignals)
            if (const double process = ns (key ("bound/processBlock", signal, boundBlock)); process > 0.0)
                std::printf ("%sprocessBlock at %d frames on %s, %s: %.2fx the floor (bound 1.15x; %d rounds in turn)\n",
                             signal == std::string (boundSignals[0]) ? "\n" : "", boundBlock, shippedKernelTarget(), signal,
                             process / ns (key ("bound/floor", signal, boundBlock)), boundRounds);

        const double session = ns ("session");
        std::printf ("\nSession of %d instances, %d-frame blocks round-robin at 48 kHz (drums, \"Snap\"):\n"
                     "%.2f ns per frame per instance; one core holds %.0f instances in real time\n",
                     sessionInstances, sessionBlock, session, 1.0e9 / (sampleRate * session));

        std::printf ("\nOther work, ns per call\n");
        for (const char* name : { "state/save", "state/restore", "state/restore-hostile", "editor/paint" })
            std::printf ("%-24s %12.0f\n", name, ns (name));
        std::printf ("\nShipped kernel on this CPU: %s\n", shippedKernelTarget());
    }

private:
    std::map<std::string, double> nanoseconds;
};
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<std::string> targets;
    for (int i = 0; i < kernelTargetCount(); ++i)
        targets.emplace_back (kernelTargetName (i));

    auto perFrame = [] (benchmark::internal::Benchmark* b) { b->MinTime (0.05)->Repetitions (5); };
    for (const char* signal : signalNames)
        for (int block : blockSizes)
        {
            for (const auto& target : targets)
                for (const char* variant : { "floor", "shipped" })
                    perFrame (benchmark::RegisterBenchmark (
                        (std::string ("kernel/") + variant + "/" + target + "/" + signal + "/" + std::to_string (block)).c_str(),
                        [=] (benchmark::State& s) { kernelBenchmark (s, variant, target, signal, block); }));
            perFrame (benchmark::RegisterBenchmark (
                (std::string ("kernel/reference/") + signal + "/" + std::to_string (block)).c_str(),
                [=] (benchmark::State& s) { kernelBenchmark (s, "reference", targets.front(), signal, block); }));
        }
    for (const auto& target : targets)
        for (const char* signal : { "drums", "noise" })
            for (int block : blockSizes)
                perFrame (benchmark::RegisterBenchmark (
                    (std::string ("processBlock/") + target + "/" + signal + "/" + std::to_string (block)).c_str(),
                    [=] (benchmark::State& s) { processBlockBenchmark (s, target, signal, block); }));
    const std::string shipped = shippedKernelTarget();
    for (int round = 0; round < boundRounds; ++round)
        for (const char* signal : boundSignals)
        {
            const auto suffix = std::string ("/") + signal + "/" + std::to_string (boundBlock);
            benchmark::RegisterBenchmark (("bound/floor" + suffix).c_str(), [=] (benchmark::State& s)
                                          { kernelBenchmark (s, "floor", shipped, signal, boundBlock); })
                ->MinTime (0.1);
            benchmark::RegisterBenchmark (("bound/processBlock" + suffix).c_str(),
                                          [=] (benchmark::State& s) { processBlockBenchmark (s, shipped, signal, boundBlock); })
                ->MinTime (0.1);
        }
    benchmark::RegisterBenchmark ("session", sessionBenchmark)->MinTime (0.2)->Repetitions (5)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("state/save", stateSave)->Unit (benchmark::kNanosecond);
    benchmark::RegisterBenchmark ("state/restore", [] (benchmark::State& s) { stateRestore (s, false); })
        ->Unit (benchmark::kNanosecond);
    benchmark::RegisterBenchmark ("state/restore-hostile", [] (benchmark::State& s) { stateRestore (s, true); })
        ->Unit (benchmark::kNanosecond);
    benchmark::RegisterBenchmark ("editor/paint", editorPaint)->Unit (benchmark::kNanosecond);

    benchmark::Initialize (&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printTable (targets);
    benchmark::Shutdown();
    return 0;
}
