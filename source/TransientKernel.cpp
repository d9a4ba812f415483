/*
 * Reference versions of the transient shaper's arithmetic: coefficients per sample rate, the gain
 * law, the block peak and a whole-block shaper. shapeBlockReference takes the input peak in one
 * pass. It then, sample by sample, advances the caller's envelopes (carried across blocks),
 * computes one gain and multiplies every channel by it. A last pass takes the output peak.
 */
#include "TransientKernel.h"

namespace zel::dsp
{
namespace
{
    float coefficientFor (double timeConstantSeconds, double sampleRate) noexcept
    {
        const auto samples = static_cast<float> (timeConstantSeconds * sampleRate);
        // One time constant spans T * sampleRate samples: 0.05 s at 48000 Hz gives 2400, so the
        // coefficient is exp(-1/2400), about 0.99958.
        const float exponent = -1.0f / samples;
        return std::exp (exponent);
    }
} // namespace

EnvelopeCoefficients EnvelopeCoefficients::forSampleRate (double sampleRate) noexcept
{
    EnvelopeCoefficients c;
    c.fastAttack = coefficientFor (0.0005, sampleRate);
    c.fastRelease = coefficientFor (0.05, sampleRate);
    c.slowAttack = coefficientFor (0.02, sampleRate);
    c.slowRelease = coefficientFor (0.08, sampleRate);
    return c;
}

float gainFor (EnvelopeState envelopes, ShapingAmounts amounts) noexcept
{
    float gain = 1.0f;

    // At or below the floor the gain stays 1, so there is no division by a near-zero envelope.
    if (envelopes.slow > slowEnvelopeFloor)
    {
        const float ratio = envelopes.fast / envelopes.slow;
        // With fast 2, slow 1 and attack 0.5, the gain is 2^0.5, about 1.41.
        gain = ratio >= 1.0f ? std::pow (ratio, amounts.attack) : std::pow (ratio, -amounts.sustain);
    }

    gain = gain > minimumGain ? gain : minimumGain; // also turns NaN into the floor
    return gain < maximumGain ? gain : maximumGain;
}

float peakOfReference (const float* const* channels, int numChannels, int numSamples) noexcept
{
    float peak = 0.0f;
    for (int n = 0; n < numSamples; ++n)
    {
        const float magnitude = detectorValue (channels, numChannels, n);
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

BlockPeaks shapeBlockReference (float* const* channels, int numChannels, int numSamples, const EnvelopeCoefficients& coefficients,
                                EnvelopeState& envelopes, ShapingAmounts amounts) noexcept
{
    BlockPeaks peaks;
    peaks.input = peakOfReference (channels, numChannels, numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        const float detector = detectorValue (channels, numChannels, n);
        // An infinite sample resets the envelopes and passes with gain 1.
        const float gain = advanceEnvelopes (envelopes, coefficients, detector) ? gainFor (envelopes, amounts) : 1.0f;

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][n] *= gain;
    }

    peaks.output = peakOfReference (channels, numChannels, numSamples);
    return peaks;
}
} // namespace zel::dsp
