#pragma once

// Between the kernel's per-instruction-set code (TransientKernelSimd.cpp) and the choice among
// them at run time (TransientKernelDispatch.cpp); nothing else uses it. Both include it before
// Highway.

// The instruction sets the kernel is compiled for, through Highway's own switch (Highway defines
// its target list itself): every one Highway would compile but those the CPU check never offers.
// That leaves, on x86, SSE4, AVX2 and AVX3 (AVX-512; AVX3_DL, whose additions the kernel has no use
// for, Highway leaves out by default) and the baseline; on arm64 the baseline, which has NEON
// (Highway would add SVE for GCC on Linux). One definition for every architecture, as a universal
// macOS build compiles both with the same flags.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif

#include "TransientKernel.h"

#include <cstdint>

namespace zel::dsp::detail
{
// One compiled instruction set: its Highway target bit and the kernel's entry points built for it.
struct KernelEntryPoints
{
    std::int64_t target;
    BlockPeaks (*shape) (float* const*, int, int, const EnvelopeCoefficients&, EnvelopeState&, ShapingAmounts);
    float (*peak) (const float* const*, int, int);
    void (*gains) (const float*, const float*, int, ShapingAmounts, float*);
    void (*envelopesOnly) (const float* const*, int, int, const EnvelopeCoefficients&, EnvelopeState&);
};

// Writes at most `capacity` entries: every instruction set the kernel was compiled for, widest
// first, and the baseline, which runs anywhere, last. Returns how many were written.
int compiledKernels (KernelEntryPoints* entries, int capacity) noexcept;

// Highway keeps one bit per target; no build compiles more than this many.
inline constexpr int maxCompiledKernels = 64;
} // namespace zel::dsp::detail
