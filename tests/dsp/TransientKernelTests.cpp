// The shaping kernel on its own: coefficients, envelopes, gain law and its edge cases.
#include "TransientKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace zel::dsp;

namespace
{
// How many floats lie between two positive floats: 0 for equal ones, 1 for neighbours.
std::uint32_t ulpsApart (float a, float b)
{
    // Positive floats sort the same way as their bit patterns read as unsigned integers, so the
    // integer difference counts the floats between them. memcpy copies the bits out without
    // breaking aliasing rules. With a negative argument the count means nothing.
    std::uint32_t bitsA = 0, bitsB = 0;
    std::memcpy (&bitsA, &a, sizeof a);
    std::memcpy (&bitsB, &b, sizeof b);
    return bitsA > bitsB ? bitsA - bitsB : bitsB - bitsA;
}

// One row of expected values: the sample rate and the four per-sample smoothing coefficients the
// kernel should derive for it, kept as doubles so each can be rounded to float only at the
// comparison.
struct CoefficientCase
{
    double sampleRate;
    double fastAttack, fastRelease, slowAttack, slowRelease;
};

// A fixed seed gives the same signal on every run of one build, so the exact-equality checks below
// compare like with like. Values lie in [-amplitude, amplitude).
std::vector<float> randomSignal (size_t length, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out (length);
    for (auto& x : out)
        x = dist (rng);
    return out;
}

// A drum-ish test signal: decaying noise bursts every `period` samples.
std::vector<float> burstSignal (size_t length, size_t period, unsigned seed)
{
    // Each sample is scaled by exp(-(n mod period) / 2000). Each burst starts at full level and
    // falls by a factor e every 2000 samples. With period 9000, sample 9000 restarts at gain 1 and
    // sample 11000 sits near 0.37.
    auto noise = randomSignal (length, seed);
    for (size_t n = 0; n < length; ++n)
        noise[n] *= std::exp (-static_cast<float> (n % period) / 2000.0f);
    return noise;
}

// The single vector becomes a one-channel pointer array, and its length is narrowed to the int the
// kernel takes.
void shapeMono (std::vector<float>& signal, const EnvelopeCoefficients& c, EnvelopeState& state, ShapingAmounts amounts)
{
    float* channels[] = { signal.data() };
    shapeBlock (channels, 1, static_cast<int> (signal.size()), c, state, amounts);
}
} // namespace

// The coefficients come from the C library's exp, whose error differs between systems by up to an
// ulp or so: exp(-1/3840) at 48 kHz lies 0.498 ulp from one float and 0.502 from the next. So each
// must be within one float of the time constant's exact value (given to 9 digits).
TEST (TransientKernel, CoefficientsMatchTimeConstantsWithinOneUlp)
{
    const CoefficientCase cases[] = {
        { 48000.0, 0.959189475, 0.999583423, 0.998958886, 0.999739647 },
        { 44100.0, 0.955661535, 0.999546587, 0.998866856, 0.99971658 },
    };
    // SCOPED_TRACE puts the sample rate into every failure message. Each printed value shows the
    // coefficient that missed.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        const auto k = EnvelopeCoefficients::forSampleRate (c.sampleRate);
        EXPECT_LE (ulpsApart (k.fastAttack, static_cast<float> (c.fastAttack)), 1u) << k.fastAttack;
        EXPECT_LE (ulpsApart (k.fastRelease, static_cast<float> (c.fastRelease)), 1u) << k.fastRelease;
        EXPECT_LE (ulpsApart (k.slowAttack, static_cast<float> (c.slowAttack)), 1u) << k.slowAttack;
        EXPECT_LE (ulpsApart (k.slowRelease, static_cast<float> (c.slowRelease)), 1u) << k.slowRelease;
    }
}

TEST (TransientKernel, StepFromSilenceIsShapedByAttackAmount)
{
    struct Case
    {
        float attack;
        float expectedFirstSample;
    };
    // With a constant 0.5 input, the first sample's ratio is far above the clamp, so gain is 4 for
    // full attack and 0.25 for full negative attack. That gives 0.5 · 4 = 2 and 0.5 · 0.25 =
    // 0.125. Zero attack leaves 0.5. All three are exact in float, so EXPECT_EQ is used.
    for (const auto& c : { Case{ 1.0f, 2.0f }, Case{ -1.0f, 0.125f }, Case{ 0.0f, 0.5f } })
    {
        SCOPED_TRACE (c.attack);
        const auto k = EnvelopeCoefficients::forSampleRate (48000.0);
        EnvelopeState state;
        // 4800 samples is 100 ms at 48 kHz, long enough for the fast and slow envelopes to meet
        // again.
        std::vector<float> step (4800, 0.5f);
        shapeMono (step, k, state, { c.attack, 0.0f });

        EXPECT_EQ (step[0], c.expectedFirstSample);
        // As both envelopes settle on 0.5 the ratio, and with it the gain, falls back toward 1.
        EXPECT_NEAR (step.back(), 0.5f, 0.01f);
    }

    const auto k = EnvelopeCoefficients::forSampleRate (48000.0);
    EnvelopeState state;
    // One step from zero toward 0.5 moves each envelope by (1 − attack coefficient). That gives
    // 0.5 · (1 − 0.959189475) ≈ 0.0204053 and 0.5 · (1 − 0.998958886) ≈ 0.000520557, with the 48
    // kHz values of the first test. Their ratio of about 39.2 is what drives the clamp above. The
    // call must report success for this finite input.
    ASSERT_TRUE (advanceEnvelopes (state, k, 0.5f));
    EXPECT_NEAR (state.fast, 0.0204053f, 1e-7f);
    EXPECT_NEAR (state.slow, 0.000520557f, 1e-9f);
    EXPECT_NEAR (state.fast / state.slow, 39.2f, 0.05f);
}

TEST (TransientKernel, GainLawEdgesAndClamps)
{
    struct Case
    {
        const char* what;
        EnvelopeState envelopes;
        ShapingAmounts amounts;
        float expected;
    };
    // Worked cases, each a ratio of fast to slow. (0.4, 0.2) gives ratio 2, and 2^1 = 2 through
    // attack. (0.1, 0.2) gives 0.5, and 0.5^(−1) = 2 through sustain 1, or 0.5^1 = 0.5 through
    // sustain −1. (1, 0.01) gives 100, clamped to 4 or 0.25. A fast value of 0 in a tail gives
    // 0^(−0.5), which is unbounded and clamps to 4.
    const Case cases[] = {
        { "slow envelope exactly at the floor gives unity", { 0.5f, 1.0e-6f }, { 1.0f, 1.0f }, 1.0f },
        { "slow envelope NaN gives unity", { 0.5f, std::numeric_limits<float>::quiet_NaN() }, { 1.0f, 1.0f }, 1.0f },
        { "ratio exactly 1 takes the attack branch", { 0.25f, 0.25f }, { 1.0f, -1.0f }, 1.0f },
        { "onset raised to the attack amount", { 0.4f, 0.2f }, { 1.0f, 0.0f }, 2.0f },
        { "onset ignores sustain", { 0.4f, 0.2f }, { 0.0f, 1.0f }, 1.0f },
        { "tail raised to the negated sustain amount", { 0.1f, 0.2f }, { 0.0f, 1.0f }, 2.0f },
        { "negative sustain lowers tails", { 0.1f, 0.2f }, { 0.0f, -1.0f }, 0.5f },
        { "clamped at +12 dB", { 1.0f, 0.01f }, { 1.0f, 0.0f }, 4.0f },
        { "clamped at -12 dB", { 1.0f, 0.01f }, { -1.0f, 0.0f }, 0.25f },
        { "fast envelope 0 in a tail with positive sustain clamps high", { 0.0f, 0.5f }, { 0.0f, 0.5f }, 4.0f },
    };
    // EXPECT_FLOAT_EQ accepts a few ulps, so pow's rounding does not matter. The clamp and unity
    // results are still checked for the exact values.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (gainFor (c.envelopes, c.amounts), c.expected) << c.what;
}

TEST (TransientKernel, ZeroAmountsLeaveAudioBitIdentical)
{
    const auto k = EnvelopeCoefficients::forSampleRate (48000.0);
    auto left = burstSignal (1 << 18, 9000, 1);
    auto right = randomSignal (1 << 18, 2, 0.3f);
    const auto leftIn = left, rightIn = right;

    EnvelopeState state;
    // 2^18 samples split into exactly 512 blocks of 512, all carried by one shared state. Block
    // boundaries must not disturb the result either. The empty braces are the zero shaping
    // amounts.
    for (size_t offset = 0; offset < left.size(); offset += 512)
    {
        float* channels[] = { left.data() + offset, right.data() + offset };
        shapeBlock (channels, 2, 512, k, state, {});
    }
    // memcmp compares bits, so any multiply by a gain other than exactly 1 would show, including
    // one that only flips the sign of a zero.
    EXPECT_EQ (std::memcmp (left.data(), leftIn.data(), left.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (right.data(), rightIn.data(), right.size() * sizeof (float)), 0);
}

TEST (TransientKernel, DetectionIsLinkedAcrossChannels)
{
    const auto k = EnvelopeCoefficients::forSampleRate (48000.0);
    const auto drums = burstSignal (48000, 12000, 3);

    auto left = drums;
    std::vector<float> right (drums.size(), 0.0f);
    EnvelopeState stereoState;
    float* channels[] = { left.data(), right.data() };
    // The right channel is silent, so linked detection sees only the left channel. The left result
    // must then match a mono run sample for sample.
    shapeBlock (channels, 2, static_cast<int> (left.size()), k, stereoState, { 0.8f, -0.5f });

    auto mono = drums;
    EnvelopeState monoState;
    shapeMono (mono, k, monoState, { 0.8f, -0.5f });

    EXPECT_EQ (left, mono);                                     // the gain comes from the loud channel alone
    EXPECT_EQ (right, std::vector<float> (drums.size(), 0.0f)); // and silence stays silent
    EXPECT_NE (left, drums);                                    // the shaping really did something
}

TEST (TransientKernel, DetectorUsesTheLouderChannelPerSample)
{
    const auto k = EnvelopeCoefficients::forSampleRate (48000.0);
    auto a = burstSignal (20000, 5000, 4);
    auto b = randomSignal (20000, 5, 0.7f);

    std::vector<float> louder (a.size());
    // The reference detector input is the larger magnitude of the two channels at each sample.
    for (size_t n = 0; n < a.size(); ++n)
        louder[n] = std::max (std::abs (a[n]), std::abs (b[n]));

    // The gain applied to both channels is the one derived from max(|a|, |b|) sample by sample.
    EnvelopeState reference;
    std::vector<float> expectedGain (a.size());
    for (size_t n = 0; n < a.size(); ++n)
    {
        advanceEnvelopes (reference, k, louder[n]);
        // Envelope and gain are computed one sample at a time with the public building blocks,
        // independently of the block routine under test.
        expectedGain[n] = gainFor (reference, { 0.6f, 0.4f });
    }

    auto outA = a, outB = b;
    EnvelopeState state;
    float* channels[] = { outA.data(), outB.data() };
    // The reference block routine is checked here, not shapeBlock.
    shapeBlockReference (channels, 2, static_cast<int> (a.size()), k, state, { 0.6f, 0.4f });
    for (size_t n = 0; n < a.size(); ++n)
    {
        // Exact equality holds only if the routine applies the same float gain by a single
        // multiply. ASSERT stops at the first mismatch instead of reporting thousands.
        ASSERT_EQ (outA[n], a[n] * expectedGain[n]) << n;
        ASSERT_EQ (outB[n], b[n] * expectedGain[n]) << n;
    }
}

TEST (TransientKernel, InfiniteSampleRestartsEnvelopesAndShapingResumes)
{
    const auto k = EnvelopeCoefficients::forSampleRate (48000.0);
    const auto drums = burstSignal (24000, 6000, 6);
    const size_t hit = 7000;

    for (float bad : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        auto signal = drums;
        // An infinite sample in the middle of a burst, after the envelopes have already built up.
        signal[hit] = bad;
        EnvelopeState state;
        shapeMono (signal, k, state, { 1.0f, -1.0f });

        // Multiplying an infinity by any gain other than 1 would give a different result, and a
        // gain of 0 would give NaN.
        EXPECT_EQ (signal[hit], bad) << "the bad sample takes gain 1";

        // From the next sample on the path behaves exactly like a freshly prepared one.
        std::vector<float> rest (drums.begin() + hit + 1, drums.end());
        // Comparing against a fresh state proves the envelopes are reset at the bad sample rather
        // than carrying an infinity or the old history forward.
        EnvelopeState fresh;
        shapeMono (rest, k, fresh, { 1.0f, -1.0f });
        EXPECT_TRUE (std::equal (rest.begin(), rest.end(), signal.begin() + hit + 1));
        EXPECT_TRUE (std::isfinite (state.fast) && std::isfinite (state.slow));
    }
}

TEST (TransientKernel, NaNSampleIsIgnoredByDetectorButStillScaled)
{
    const auto k = EnvelopeCoefficients::forSampleRate (48000.0);
    const auto drums = burstSignal (12000, 3000, 7);
    const size_t hit = 4000;

    auto withNaN = drums;
    withNaN[hit] = std::numeric_limits<float>::quiet_NaN();
    auto withZero = drums;
    withZero[hit] = 0.0f;

    EnvelopeState a, b;
    shapeMono (withNaN, k, a, { 0.7f, 0.3f });
    shapeMono (withZero, k, b, { 0.7f, 0.3f });

    // The NaN still passes through the gain multiply and stays NaN in the output.
    EXPECT_TRUE (std::isnan (withNaN[hit]));
    // Once that one sample is zeroed, the two vectors match everywhere. So the detector reacted to
    // the NaN exactly as to a 0.
    withNaN[hit] = 0.0f;
    EXPECT_EQ (withNaN, withZero);
}

TEST (TransientKernel, NoChannelsStillAdvancesEnvelopesTowardZero)
{
    const auto k = EnvelopeCoefficients::forSampleRate (48000.0);
    EnvelopeState state{ 0.5f, 0.25f };
    // With no channels, the envelopes still see 100 samples of silence, so each decays by its
    // release coefficient once per sample. At 48 kHz the fast envelope ends near 0.5 · 0.9592 ≈
    // 0.4796.
    shapeBlock (nullptr, 0, 100, k, state, { 1.0f, 1.0f });
    EXPECT_FLOAT_EQ (state.fast, 0.5f * std::pow (k.fastRelease, 100.0f));
    EXPECT_FLOAT_EQ (state.slow, 0.25f * std::pow (k.slowRelease, 100.0f));
}

TEST (TransientKernel, UnpreparedPathIsTransparent)
{
    // Default-constructed coefficients stand for a path that was never given a sample rate. Even
    // full shaping amounts must then leave every sample exactly as it was.
    const EnvelopeCoefficients unprepared;
    auto signal = burstSignal (5000, 1000, 8);
    const auto input = signal;
    EnvelopeState state;
    shapeMono (signal, unprepared, state, { 1.0f, 1.0f });
    EXPECT_EQ (signal, input);
}
