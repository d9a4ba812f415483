// The kernel's choice of instruction set against Highway's own detection library: the kernel
// reads the CPU itself (the plug-in ships no Highway library), so the two must agree.
#include "TransientKernelTargets.h" // first, as in the kernel: its instruction sets and baseline

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace zel::dsp;

TEST (KernelDispatch, OffersEveryBuiltTargetThatHighwayFindsOnThisCpuWidestFirst)
{
    // The x86 targets the kernel's CPU check knows, as far as they are compiled besides the
    // baseline: Highway's target list and baseline here are the kernel's, taken from its header.
    // Other architectures have the baseline only.
    constexpr std::int64_t builtTargets = (HWY_AVX3 | HWY_AVX2 | HWY_SSE4) & HWY_TARGETS & ~std::int64_t{ HWY_STATIC_TARGET };

    std::vector<std::string> expected;
    for (std::int64_t targets = hwy::SupportedTargets() & builtTargets; targets != 0; targets &= targets - 1)
        expected.emplace_back (hwy::TargetName (targets & -targets)); // lower bits are wider targets
    expected.emplace_back (hwy::TargetName (HWY_STATIC_TARGET));

    std::vector<std::string> offered;
    for (int i = 0; i < kernelTargetCount(); ++i)
        offered.emplace_back (kernelTargetName (i));

    EXPECT_EQ (offered, expected);
    EXPECT_EQ (std::string (shippedKernelTarget()), expected.front());
    EXPECT_EQ (kernelTargetName (kernelTargetCount()), nullptr);
}

TEST (KernelDispatch, HoldingToATargetAndBackAndIgnoringUnknownNames)
{
    const std::string widest = kernelTargetName (0);
    const std::string narrowest = kernelTargetName (kernelTargetCount() - 1);

    limitShippedKernelTo (narrowest.c_str());
    EXPECT_EQ (std::string (shippedKernelTarget()), narrowest);
    limitShippedKernelTo ("no such target");
    EXPECT_EQ (std::string (shippedKernelTarget()), narrowest);
    limitShippedKernelTo (widest.c_str());
    EXPECT_EQ (std::string (shippedKernelTarget()), widest);
}
