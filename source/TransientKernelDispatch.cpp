// The kernel's choice of instruction set at run time: which of the instruction sets it was compiled
// for (TransientKernelSimd.cpp) this CPU runs, the widest of them chosen when the library loads,
// and the public entry points that call the chosen one.
#include "TransientKernelTargets.h" // first: it says which instruction sets Highway compiles

#include <hwy/targets.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if HWY_ARCH_X86
#include <cpuid.h>
#endif

namespace zel::dsp
{
namespace
{
    // Whether this CPU (and its operating system, for the wider registers) runs the code Highway
    // compiles for `target`: each target's instruction-set list, read from CPUID as Highway's own
    // detection reads it. The baseline runs everywhere the build runs.
    bool cpuRuns (std::int64_t target) noexcept
    {
        if (target == HWY_STATIC_TARGET)
            return true;
#if HWY_ARCH_X86
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (! __get_cpuid (1, &a, &b, &c, &d))
            return false;
        const unsigned leaf1c = c, leaf1d = d;
        unsigned leaf7b = 0;
        if (__get_cpuid_count (7, 0, &a, &b, &c, &d))
            leaf7b = b;
        auto all = [] (unsigned bits, std::initializer_list<int> wanted)
        {
            for (const int bit : wanted)
                if (! (bits & (1u << bit)))
                    return false;
            return true;
        };
        auto osSavesRegisters = [&] (unsigned mask)
        {
            if (! all (leaf1c, { 27 })) // OSXSAVE
                return false;
            unsigned low = 0, high = 0;
            __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
            return (low & mask) == mask;
        };
        // SSE2, SSSE3, SSE4.1, SSE4.2, PCLMUL and AES
        const bool sse4 = all (leaf1d, { 26 }) && all (leaf1c, { 9, 19, 20, 1, 25 });
        // AVX, F16C, FMA (CPUID 1) and AVX2, BMI1, BMI2 (CPUID 7), with the AVX registers saved
        const bool avx2 = sse4 && all (leaf1c, { 28, 29, 12 }) && all (leaf7b, { 5, 3, 8 }) && osSavesRegisters (0x6);
        // AVX512F, DQ, BW and VL, with the opmask and 512-bit registers saved
        const bool avx3 = avx2 && all (leaf7b, { 16, 17, 30, 31 }) && osSavesRegisters (0xe6);
        switch (target)
        {
            case HWY_SSE4: return sse4;
            case HWY_AVX2: return avx2;
            case HWY_AVX3: return avx3;
            default: return false;
        }
#else
        return false;
#endif
    }

    struct Kernel
    {
        const char* name;
        detail::KernelEntryPoints entryPoints;
    };

    struct KernelTable
    {
        Kernel entries[detail::maxCompiledKernels];
        int count = 0;
    };

    // The kernels this CPU can run, widest first; the last one, the baseline, runs anywhere.
    KernelTable detectKernels() noexcept
    {
        detail::KernelEntryPoints compiled[detail::maxCompiledKernels];
        const int compiledCount = detail::compiledKernels (compiled, detail::maxCompiledKernels);
        KernelTable table;
        for (int i = 0; i < compiledCount; ++i)
            if (cpuRuns (compiled[i].target))
                table.entries[table.count++] = { hwy::TargetName (compiled[i].target), compiled[i] };
        return table;
    }

    // Chosen when the library loads, so the audio thread never waits on a first-use guard.
    const KernelTable kernels = detectKernels();
    std::atomic<const Kernel*> chosen{ &kernels.entries[0] };

    const detail::KernelEntryPoints& kernel() noexcept { return chosen.load (std::memory_order_relaxed)->entryPoints; }
    const char* chosenName() noexcept { return chosen.load (std::memory_order_relaxed)->name; }
} // namespace

BlockPeaks shapeBlock (float* const* channels, int numChannels, int numSamples, const EnvelopeCoefficients& coefficients,
                       EnvelopeState& envelopes, ShapingAmounts amounts) noexcept
{
    return kernel().shape (channels, numChannels, numSamples, coefficients, envelopes, amounts);
}

float peakOf (const float* const* channels, int numChannels, int numSamples) noexcept
{
    return kernel().peak (channels, numChannels, numSamples);
}

void gainsFor (const float* fast, const float* slow, int count, ShapingAmounts amounts, float* gains) noexcept
{
    kernel().gains (fast, slow, count, amounts, gains);
}

void advanceEnvelopesOnly (const float* const* channels, int numChannels, int numSamples,
                           const EnvelopeCoefficients& coefficients, EnvelopeState& envelopes) noexcept
{
    kernel().envelopesOnly (channels, numChannels, numSamples, coefficients, envelopes);
}

int kernelTargetCount() noexcept { return kernels.count; }

const char* kernelTargetName (int index) noexcept
{
    return index >= 0 && index < kernels.count ? kernels.entries[index].name : nullptr;
}

const char* shippedKernelTarget() noexcept { return chosenName(); }

void limitShippedKernelTo (const char* targetName) noexcept
{
    for (int i = 0; i < kernels.count; ++i)
        if (std::strcmp (kernels.entries[i].name, targetName) == 0)
            chosen.store (&kernels.entries[i], std::memory_order_relaxed);
}
} // namespace zel::dsp
