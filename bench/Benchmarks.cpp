// The benchmark suite behind `make bench`: the shaping kernel against the serial recursion floor
// and the reference, the whole processBlock, state save and restore, and one editor paint. Prints
// Google Benchmark's own lines, then a table of ns per stereo frame, real-time factors and ratios.
#include "OfflineRender.h"
#include "PluginEditor.h"
#include "TransientKernel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>

using namespace zel::dsp;

namespace
{
constexpr double sampleRate = 48000.0;
const int blockSizes[] = { 64, 512, 4096 };
const char* const signalNames[] = { "drums", "noise", "silence", "denormal" };
const char* const kernelNames[] = { "floor", "reference", "shipped", "SSE4", "baseline" };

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

// Runs one kernel over the signal in blocks, copying each block in fresh (the copy is included
// in every variant alike) so the audio never drifts from the test signal.
void kernelBenchmark (benchmark::State& state, const std::string& kernel, const std::string& signalName, int block)
{
    const auto& signal = testSignal (signalName);
    const auto coefficients = EnvelopeCoefficients::forSampleRate (sampleRate);
    EnvelopeState envelopes;
    std::vector<float> left (static_cast<size_t> (block)), right (static_cast<size_t> (block));
    float* channels[] = { left.data(), right.data() };
    const ShapingAmounts amounts{ 0.6f, -0.4f };
    const int length = signal.getNumSamples() - signal.getNumSamples() % block;

    if (kernel == "SSE4" || kernel == "baseline")
    {
        limitShippedKernelTo (kernel.c_str());
        if (shippedKernelTarget() != kernel)
        {
            state.SkipWithError ("not available on this CPU");
            return;
        }
    }

    // Every variant runs as the processor runs it: with denormals flushed to zero.
    const juce::ScopedNoDenormals noDenormals;
    int position = 0;
    for (auto _ : state)
    {
        std::memcpy (left.data(), signal.getReadPointer (0, position), sizeof (float) * static_cast<size_t> (block));
        std::memcpy (right.data(), signal.getReadPointer (1, position), sizeof (float) * static_cast<size_t> (block));
        if (kernel == "floor")
        {
            advanceEnvelopesOnly (channels, 2, block, coefficients, envelopes);
            benchmark::DoNotOptimize (envelopes);
        }
        else if (kernel == "reference")
            shapeBlockReference (channels, 2, block, coefficients, envelopes, amounts);
        else
            shapeBlock (channels, 2, block, coefficients, envelopes, amounts);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
        position = (position + block) % length;
    }
    state.SetItemsProcessed (state.iterations() * block);
    limitShippedKernelTo ("AVX2");
}

void processBlockBenchmark (benchmark::State& state, const std::string& signalName, int block)
{
    const auto& signal = testSignal (signalName);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setCurrentProgram (1);
    zel::offline::prepareFor (*processor, 2, sampleRate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const int length = signal.getNumSamples() - signal.getNumSamples() % block;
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
            double perCall = run.GetAdjustedRealTime() * toNanoseconds.at (run.time_unit);
            // Kernel and processBlock runs handle one block per iteration: report per frame.
            if (name.rfind ("kernel/", 0) == 0 || name.rfind ("processBlock/", 0) == 0)
                perCall /= std::stod (name.substr (name.rfind ('/') + 1));
            // Shared machines are noisy: keep the best of the repetitions.
            const auto known = nanoseconds.find (name);
            nanoseconds[name] = known == nanoseconds.end() ? perCall : std::min (known->second, perCall);
        }
    }

    void printTable()
    {
        auto ns = [this] (const std::string& name) { return nanoseconds.count (name) ? nanoseconds[name] : 0.0; };
        std::printf ("\nShaping kernel, ns per stereo frame (real-time factor at 48 kHz for the shipped kernel)\n");
        std::printf ("%-9s %6s %7s %9s %9s %9s %9s %12s %12s %14s %10s\n", "signal", "block", "floor", "reference", "shipped",
                     "SSE4", "baseline", "shipped/flr", "shipped/ref", "SSE4/ref", "RT factor");
        for (const char* signal : signalNames)
            for (int block : blockSizes)
            {
                auto key = [&] (const char* kernel)
                { return std::string ("kernel/") + kernel + "/" + signal + "/" + std::to_string (block); };
                const double floor = ns (key ("floor")), reference = ns (key ("reference")), shipped = ns (key ("shipped")),
                             sse4 = ns (key ("SSE4")), baseline = ns (key ("baseline"));
                std::printf ("%-9s %6d %7.2f %9.2f %9.2f %9.2f %9.2f %11.2fx %11.2fx %13.2fx %9.0fx\n", signal, block, floor,
                             reference, shipped, sse4, baseline, shipped / floor, shipped / reference, sse4 / reference,
                             1.0e9 / (sampleRate * shipped));
            }

        std::printf ("\nWhole processBlock (\"Snap\"), ns per stereo frame\n%-9s %6s %9s %10s\n", "signal", "block", "ns/frame",
                     "RT factor");
        for (const char* signal : { "drums", "noise" })
            for (int block : blockSizes)
            {
                const double t = ns (std::string ("processBlock/") + signal + "/" + std::to_string (block));
                std::printf ("%-9s %6d %9.2f %9.0fx\n", signal, block, t, 1.0e9 / (sampleRate * t));
            }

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
    const std::string best = shippedKernelTarget();

    for (const char* kernel : kernelNames)
        for (const char* signal : signalNames)
            for (int block : blockSizes)
                benchmark::RegisterBenchmark (
                    (std::string ("kernel/") + kernel + "/" + signal + "/" + std::to_string (block)).c_str(),
                    [=] (benchmark::State& s)
                    {
                        kernelBenchmark (s, kernel, signal, block);
                        limitShippedKernelTo (best.c_str());
                    })
                    ->MinTime (0.05)
                    ->Repetitions (5)
                    ->ReportAggregatesOnly (false);
    for (const char* signal : { "drums", "noise" })
        for (int block : blockSizes)
            benchmark::RegisterBenchmark ((std::string ("processBlock/") + signal + "/" + std::to_string (block)).c_str(),
                                          [=] (benchmark::State& s) { processBlockBenchmark (s, signal, block); })
                ->MinTime (0.05)
                ->Repetitions (5);
    benchmark::RegisterBenchmark ("state/save", stateSave)->Unit (benchmark::kNanosecond);
    benchmark::RegisterBenchmark ("state/restore", [] (benchmark::State& s) { stateRestore (s, false); })
        ->Unit (benchmark::kNanosecond);
    benchmark::RegisterBenchmark ("state/restore-hostile", [] (benchmark::State& s) { stateRestore (s, true); })
        ->Unit (benchmark::kNanosecond);
    benchmark::RegisterBenchmark ("editor/paint", editorPaint)->Unit (benchmark::kNanosecond);

    benchmark::Initialize (&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printTable();
    benchmark::Shutdown();
    return 0;
}
