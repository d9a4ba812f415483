// The shipped (vectorised) kernel against the reference written straight from the formulas, on
// every instruction set this CPU offers.
#include "TransientKernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace zel::dsp;

namespace
{
// Distance in representable floats; 0 for equal values (also +0 and -0).
std::int64_t ulpDistance (float a, float b)
{
    // Maps float bit patterns to integers that increase with the float's value, so their
    // difference counts the representable floats between two values. Positive patterns stay as
    // they are, and negative ones become INT_MIN − i. For example, −0 (i = INT_MIN) maps to 0,
    // next to +0, and the smallest negative denormal maps to −1. 64 bits keep the subtraction from
    // overflowing.
    auto ordered = [] (float x)
    {
        std::int32_t i;
        std::memcpy (&i, &x, sizeof i);
        return i < 0 ? std::int64_t{ std::numeric_limits<std::int32_t>::min() } - i : std::int64_t{ i };
    };
    return std::abs (ordered (a) - ordered (b));
}

// Runs a test body once per instruction set the shipped kernel can use here.
template <typename Body> void forEachTarget (Body&& body)
{
    // Kept as a copy and set back after the loop, so later tests run on the widest instruction
    // set.
    const std::string best = shippedKernelTarget();
    for (int i = 0; i < kernelTargetCount(); ++i)
    {
        const char* target = kernelTargetName (i);
        limitShippedKernelTo (target);
        ASSERT_STREQ (shippedKernelTarget(), target);
        // Labels any failure in the body with the instruction set it ran on.
        SCOPED_TRACE (target);
        body();
    }
    limitShippedKernelTo (best.c_str());
}

struct Signal
{
    const char* name;
    std::vector<float> left, right;
};

// The generator is seeded with 7, so every call returns the same 20000-sample signals. Each sample
// function draws left then right from one generator, so the two channels differ.
std::vector<Signal> signals()
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    const size_t length = 20000;
    auto make = [&] (auto&& sample)
    {
        std::vector<float> l (length), r (length);
        for (size_t n = 0; n < length; ++n)
        {
            l[n] = sample (n, 0);
            r[n] = sample (n, 1);
        }
        return std::pair{ l, r };
    };

    std::vector<Signal> out;
    auto add = [&] (const char* name, auto&& sample)
    {
        auto [l, r] = make (sample);
        out.push_back ({ name, std::move (l), std::move (r) });
    };
    // Noise bursts that decay with a 900-sample time constant and restart every 4800 samples.
    add ("drums", [&] (size_t n, int) { return uniform (rng) * std::exp (-static_cast<float> (n % 4800) / 900.0f); });
    add ("noise", [&] (size_t, int) { return uniform (rng); });
    add ("silence", [] (size_t, int) { return 0.0f; });
    // Values up to 1.0e-39 in size lie below the smallest normal float, so nearly every sample is
    // subnormal.
    add ("denormals", [&] (size_t, int) { return uniform (rng) * 1.0e-39f; });
    add ("one channel",
         [&] (size_t n, int ch) { return ch == 0 ? uniform (rng) * std::exp (-static_cast<float> (n % 3000) / 500.0f) : 0.0f; });
    // Ten samples in every 2000 reach up to 3.0e38, close to the float maximum, and the rest sit
    // near 1.0e-30.
    add ("near full range", [&] (size_t n, int) { return uniform (rng) * (n % 2000 < 10 ? 3.0e38f : 1.0e-30f); });
    add ("NaN and infinity bursts",
         [&] (size_t n, int ch)
         {
             // A NaN falls at n % 5000 of 100 on the left and 101 on the right. Infinities fall at
             // n % 7000 == 333, positive on the left and negative on the right.
             if (n % 5000 == 100 + static_cast<size_t> (ch))
                 return std::numeric_limits<float>::quiet_NaN();
             if (n % 7000 == 333)
                 return ch == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
             return uniform (rng) * std::exp (-static_cast<float> (n % 2400) / 400.0f);
         });
    return out;
}

// Only NaN-ness and infinity are compared, not sign or payload; finite values are then checked by
// ULP distance.
bool sameSpecialValue (float a, float b) { return std::isnan (a) == std::isnan (b) && std::isinf (a) == std::isinf (b); }
} // namespace

TEST (KernelEquivalence, GainWithinTwoUlpOverTheWholeRatioAndAmountRange)
{
    forEachTarget (
        []
        {
            // Ratios r = fast / slow with slow = 1, log-spaced over [2^-12, 2^12) plus exact powers of 2.
            std::vector<float> fast, slow;
            // 4096 evenly spaced mantissas in each of 24 octaves. For example, i = 12·4096 + 2048
            // gives 1.5 · 2^0 = 1.5.
            for (int i = 0; i < 24 * 4096; ++i)
                fast.push_back (std::ldexp (1.0f + static_cast<float> (i % 4096) / 4096.0f, i / 4096 - 12));
            for (int e = -12; e < 12; ++e)
                fast.push_back (std::ldexp (1.0f, e));
            slow.assign (fast.size(), 1.0f);
            std::vector<float> gains (fast.size());

            std::int64_t worst = 0;
            // Amounts run from −1 to 1 in steps of 0.05, each tried with sustain equal to attack
            // and with sustain equal to −attack.
            for (int a = -20; a <= 20; ++a)
            {
                const float amount = static_cast<float> (a) / 20.0f;
                for (const ShapingAmounts amounts : { ShapingAmounts{ amount, amount }, ShapingAmounts{ amount, -amount } })
                {
                    gainsFor (fast.data(), slow.data(), static_cast<int> (fast.size()), amounts, gains.data());
                    for (size_t i = 0; i < fast.size(); ++i)
                    {
                        // Each element of the vectorised gainsFor is compared with the scalar
                        // gainFor for the same ratio.
                        const auto distance = ulpDistance (gains[i], gainFor ({ fast[i], slow[i] }, amounts));
                        worst = std::max (worst, distance);
                        ASSERT_LE (distance, 2)
                            << "r = " << fast[i] << ", amounts " << amounts.attack << " / " << amounts.sustain;
                    }
                }
            }
            std::cout << "      worst gain difference: " << worst << " ulp\n";
        });
}

TEST (KernelEquivalence, MatchesTheReferenceOnEverySignal)
{
    forEachTarget (
        []
        {
            const auto coefficients = EnvelopeCoefficients::forSampleRate (48000.0);
            const ShapingAmounts settings[] = {
                { 1.0f, -1.0f }, { -1.0f, 1.0f }, { 0.4f, -0.1f }, { 0.0f, 0.6f }, { 0.0f, 0.0f }
            };
            for (const auto& signal : signals())
                for (const auto amounts : settings)
                    for (int block : { 1, 7, 64, 4096 })
                    {
                        SCOPED_TRACE (std::string (signal.name) + ", block " + std::to_string (block) + ", amounts " +
                                      std::to_string (amounts.attack) + " / " + std::to_string (amounts.sustain));
                        // The shipped and reference paths each get their own copy of the signal
                        // and their own state, which carries from block to block.
                        auto shippedL = signal.left, shippedR = signal.right, referenceL = signal.left, referenceR = signal.right;
                        EnvelopeState shippedState, referenceState;
                        for (size_t start = 0; start < signal.left.size(); start += static_cast<size_t> (block))
                        {
                            // The last block takes whatever is left. With blocks of 7, 20000 = 7 ·
                            // 2857 + 1, so it holds a single sample; with blocks of 4096 it holds
                            // 3616.
                            const int length =
                                static_cast<int> (std::min<size_t> (static_cast<size_t> (block), signal.left.size() - start));
                            float* shipped[] = { shippedL.data() + start, shippedR.data() + start };
                            float* reference[] = { referenceL.data() + start, referenceR.data() + start };
                            const auto shippedPeaks = shapeBlock (shipped, 2, length, coefficients, shippedState, amounts);
                            const auto referencePeaks =
                                shapeBlockReference (reference, 2, length, coefficients, referenceState, amounts);
                            // The envelopes and the input peak are bit-identical after every block;
                            // the output peak is that of the output, gains within their bounds.
                            ASSERT_EQ (std::memcmp (&shippedState, &referenceState, sizeof shippedState), 0) << "at " << start;
                            ASSERT_EQ (shippedPeaks.input, referencePeaks.input) << "at " << start;
                            // Compared with the reference peak of the shipped output, because the
                            // two outputs may differ by a few ULP.
                            ASSERT_EQ (shippedPeaks.output, peakOfReference (shipped, 2, length)) << "at " << start;
                        }
                        for (size_t n = 0; n < shippedL.size(); ++n)
                        {
                            ASSERT_TRUE (sameSpecialValue (shippedL[n], referenceL[n]) &&
                                         sameSpecialValue (shippedR[n], referenceR[n]))
                                << n;
                            // ULP distance applies only where the reference is finite; special
                            // values were matched just above.
                            if (std::isfinite (referenceL[n]))
                            {
                                ASSERT_LE (ulpDistance (shippedL[n], referenceL[n]), 3)
                                    << n << ": " << shippedL[n] << " vs " << referenceL[n];
                            }
                            if (std::isfinite (referenceR[n]))
                            {
                                ASSERT_LE (ulpDistance (shippedR[n], referenceR[n]), 3) << n;
                            }
                        }
                    }
        });
}

TEST (KernelEquivalence, ZeroAmountsAreBitTransparentEvenForDenormalsAndNaN)
{
    forEachTarget (
        []
        {
            const auto coefficients = EnvelopeCoefficients::forSampleRate (44100.0);
            for (const auto& signal : signals())
            {
                auto left = signal.left, right = signal.right;
                EnvelopeState state;
                float* channels[] = { left.data(), right.data() };
                // Empty braces give zero amounts, and the output must then equal the input bit for
                // bit, NaN payloads and denormals included.
                shapeBlock (channels, 2, static_cast<int> (left.size()), coefficients, state, {});
                EXPECT_EQ (std::memcmp (left.data(), signal.left.data(), left.size() * sizeof (float)), 0) << signal.name;
                EXPECT_EQ (std::memcmp (right.data(), signal.right.data(), right.size() * sizeof (float)), 0) << signal.name;
            }
        });
}

TEST (KernelEquivalence, MonoAndOddLengthsAndNoChannels)
{
    forEachTarget (
        []
        {
            const auto coefficients = EnvelopeCoefficients::forSampleRate (96000.0);
            const auto all = signals();
            const auto& drums = all.front().left;
            // Includes lengths of 0 and 1 and lengths on either side of 32 and 64.
            for (int length : { 0, 1, 31, 32, 33, 65, 1001 })
            {
                std::vector<float> shipped (drums.begin(), drums.begin() + length), reference = shipped;
                EnvelopeState a, b;
                float* s[] = { shipped.data() };
                float* r[] = { reference.data() };
                const auto shippedPeaks = shapeBlock (s, 1, length, coefficients, a, { 0.7f, 0.3f });
                const auto referencePeaks = shapeBlockReference (r, 1, length, coefficients, b, { 0.7f, 0.3f });
                ASSERT_EQ (std::memcmp (&a, &b, sizeof a), 0) << length;
                ASSERT_EQ (shippedPeaks.input, referencePeaks.input) << length;
                ASSERT_EQ (shippedPeaks.output, peakOfReference (s, 1, length)) << length;
                for (int n = 0; n < length; ++n)
                    ASSERT_LE (ulpDistance (shipped[static_cast<size_t> (n)], reference[static_cast<size_t> (n)]), 3) << n;
            }
            EnvelopeState a{ 0.5f, 0.25f }, b = a;
            // With no channels, the envelopes must still evolve over the 100 samples exactly as in
            // the reference, from a non-zero start, while both peaks stay 0.
            const auto peaks = shapeBlock (nullptr, 0, 100, coefficients, a, { 1.0f, 1.0f });
            shapeBlockReference (nullptr, 0, 100, coefficients, b, { 1.0f, 1.0f });
            EXPECT_EQ (std::memcmp (&a, &b, sizeof a), 0);
            EXPECT_EQ (peaks.input, 0.0f);
            EXPECT_EQ (peaks.output, 0.0f);
        });
}

TEST (KernelEquivalence, PeakOfMatchesItsDefinitionAndIgnoresNaN)
{
    forEachTarget (
        []
        {
            for (const auto& signal : signals())
                for (int length : { 0, 1, 15, 16, 17, 64, 1001, 20000 })
                    for (int numChannels : { 1, 2 })
                    {
                        // With one channel, only the left pointer is read.
                        const float* channels[] = { signal.left.data(), signal.right.data() };
                        const float shipped = peakOf (channels, numChannels, length);
                        ASSERT_EQ (shipped, peakOfReference (channels, numChannels, length))
                            << signal.name << ", " << numChannels << " channels, " << length << " samples";
                        // NaN samples in the NaN and infinity signal must never make the peak
                        // itself NaN.
                        ASSERT_FALSE (std::isnan (shipped)) << signal.name;
                    }
        });
}
