#pragma once

#include <cmath>

// The transient shaper's per-sample arithmetic: linked peak detection, a fast and a slow envelope
// follower, and the gain law with its clamps. Plain C++ with no framework types, so it can be
// tested and benchmarked on its own; the processor only feeds it blocks.
namespace zel::dsp
{
// One-pole smoothing coefficients; all 0 until computed for a sample rate, which makes the
// path transparent (each envelope then equals the detector value after every sample).
struct EnvelopeCoefficients
{
    float fastAttack = 0.0f;
    float fastRelease = 0.0f;
    float slowAttack = 0.0f;
    float slowRelease = 0.0f;

    static EnvelopeCoefficients forSampleRate (double sampleRate) noexcept;
};

// Envelope-follower state carried from sample to sample and block to block.
struct EnvelopeState
{
    float fast = 0.0f;
    float slow = 0.0f;
};

// The two shaping exponents: "attack" / 100 and "sustain" / 100.
struct ShapingAmounts
{
    float attack = 0.0f;
    float sustain = 0.0f;
};

inline constexpr float minimumGain = 0.25f;
inline constexpr float maximumGain = 4.0f;
inline constexpr float slowEnvelopeFloor = 1.0e-6f;

// The detector value for one sample: the largest magnitude over the channels. A NaN sample
// never raises it.
inline float detectorValue (const float* const* channels, int numChannels, int n) noexcept
{
    float detector = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float magnitude = std::abs (channels[ch][n]);
        detector = magnitude > detector ? magnitude : detector;
    }
    return detector;
}

// Advances both envelopes by one detector value, in exactly this order of operations:
// envelope = coefficient * (envelope - detector) + detector. Returns false, and leaves both
// envelopes at 0, when the update would give a non-finite envelope (an infinite input sample):
// shaping then resumes with the next sample instead of staying disabled.
inline bool advanceEnvelopes (EnvelopeState& envelopes, const EnvelopeCoefficients& coefficients, float detector) noexcept
{
    // Selects, not branches: on noise the choice flips at random and a branch would mispredict.
    const float fastCoefficient = detector > envelopes.fast ? coefficients.fastAttack : coefficients.fastRelease;
    const float slowCoefficient = detector > envelopes.slow ? coefficients.slowAttack : coefficients.slowRelease;

    const float fast = fastCoefficient * (envelopes.fast - detector) + detector;
    const float slow = slowCoefficient * (envelopes.slow - detector) + detector;

    if (! (std::isfinite (fast) && std::isfinite (slow)))
    {
        envelopes = {};
        return false;
    }

    envelopes.fast = fast;
    envelopes.slow = slow;
    return true;
}

// Gain for one sample from the already updated envelopes, straight from the formulas: the
// envelope ratio raised to the attack amount during onsets (ratio >= 1) and to the negated sustain
// amount during tails, held within 0.25 ... 4. A NaN gain becomes 0.25.
float gainFor (EnvelopeState envelopes, ShapingAmounts amounts) noexcept;

// The largest magnitude a block holds, over all its channels: the level taps' measure. NaN
// samples never raise it, as in the detector.
struct BlockPeaks
{
    float input = 0.0f;
    float output = 0.0f;
};

// The shipped kernel. Real-time safe: shapes numSamples samples of numChannels channels in place
// with one gain per sample shared by all channels; allocates nothing, takes no lock. Returns the
// block's peaks as it arrived and as it leaves, measured in the same pass. It runs on the widest
// vector instructions the CPU offers; its gains are within 2 ulp of gainFor, its envelopes and
// peaks are bit-identical to the reference's.
BlockPeaks shapeBlock (float* const* channels, int numChannels, int numSamples, const EnvelopeCoefficients& coefficients,
                       EnvelopeState& envelopes, ShapingAmounts amounts) noexcept;

// The same shaping written straight from the formulas with std::pow, one sample at a time, and
// the peaks taken in separate passes before and after: the reference the shipped kernel is
// measured and tested against.
BlockPeaks shapeBlockReference (float* const* channels, int numChannels, int numSamples, const EnvelopeCoefficients& coefficients,
                                EnvelopeState& envelopes, ShapingAmounts amounts) noexcept;

// The peak of numSamples samples over numChannels channels in one pass, on the shipped kernel's
// instruction set; what a block that is not shaped (bypass) publishes. Real-time safe.
float peakOf (const float* const* channels, int numChannels, int numSamples) noexcept;

// The peak written straight from its definition, for tests.
float peakOfReference (const float* const* channels, int numChannels, int numSamples) noexcept;

// The shipped kernel's gain computation on its own: gains[i] for envelopes (fast[i], slow[i]).
void gainsFor (const float* fast, const float* slow, int count, ShapingAmounts amounts, float* gains) noexcept;

// The shipped kernel's envelope recursion alone, with no gain and no peaks: the serial floor that
// the whole kernel is measured against.
void advanceEnvelopesOnly (const float* const* channels, int numChannels, int numSamples,
                           const EnvelopeCoefficients& coefficients, EnvelopeState& envelopes) noexcept;

// The instruction sets the kernel was built for and this CPU runs, widest first, by Highway's
// target names ("AVX3", "AVX2", "SSE4", "SCALAR"; "NEON" on arm64). The widest one is chosen when
// the library loads.
int kernelTargetCount() noexcept;
const char* kernelTargetName (int index) noexcept;

// Which of them the shipped kernel runs on, and a way to hold it to a narrower one (or back to
// the widest), so benchmarks and tests can measure every path. An unknown name changes nothing.
const char* shippedKernelTarget() noexcept;
void limitShippedKernelTo (const char* targetName) noexcept;
} // namespace zel::dsp
