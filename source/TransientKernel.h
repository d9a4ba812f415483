#pragma once

// The transient shaper's per-sample arithmetic: linked peak detection, a fast and a slow
// envelope follower, and the gain law with its clamps. Plain C++ with no framework types,
// so it can be tested and benchmarked on its own; the processor only feeds it blocks.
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

// Gain for one sample from the already updated envelopes: the envelope ratio raised to the
// attack amount during onsets (ratio >= 1) and to the negated sustain amount during tails,
// held within 0.25 ... 4. A NaN gain becomes 0.25.
float gainFor (EnvelopeState envelopes, ShapingAmounts amounts) noexcept;

// Advances both envelopes by one detector value. Returns false, and leaves both envelopes at 0,
// when the update would give a non-finite envelope (an infinite input sample): shaping then
// resumes with the next sample instead of staying disabled.
bool advanceEnvelopes (EnvelopeState& envelopes, const EnvelopeCoefficients& coefficients, float detector) noexcept;

// Real-time safe: shapes numSamples samples of numChannels channels in place with one gain per
// sample shared by all channels. Allocates nothing, takes no lock.
void shapeBlock (float* const* channels, int numChannels, int numSamples, const EnvelopeCoefficients& coefficients,
                 EnvelopeState& envelopes, ShapingAmounts amounts) noexcept;
} // namespace zel::dsp
