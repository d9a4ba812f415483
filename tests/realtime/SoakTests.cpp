// A long offline render with everything a host may throw at the processor: random automation,
// block sizes from 1 to 8192 (also beyond the prepared size), sample rates from 22 050 to
// 192 000 Hz, and bursts of NaN, infinity, denormals and full-scale noise. The default run renders
// ten minutes of audio; ZEL_SOAK_AUDIO_SECONDS=3600 renders the full hour.
#include "AudioThreadProbe.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
enum class Burst
{
    none,
    nan,
    infinity,
    denormal,
    fullScaleNoise
};
} // namespace

TEST (Soak, HoursOfHostileAudioStayFiniteBoundedAndAllocationFree)
{
    // Defaults to 600 seconds of audio when the variable is unset.
    const double audioSeconds = juce::SystemStats::getEnvironmentVariable ("ZEL_SOAK_AUDIO_SECONDS", "600").getDoubleValue();
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    // A reference dynamic_cast throws std::bad_cast if the factory returns any other processor
    // type.
    auto& parameters = dynamic_cast<TransientProcessor&> (*processor).parameters;
    auto& levels = dynamic_cast<TransientProcessor&> (*processor).levels;
    // A fixed seed makes every run render the same sequence of blocks, parameters and bursts.
    juce::Random random (20261212);
    juce::AudioBuffer<float> buffer (2, 8192), input (2, 8192);
    juce::MidiBuffer midi;
    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    double rendered = 0.0;
    long blocks = 0, bursts = 0, recoveries = 0, allocations = 0, gainViolations = 0, nonFinite = 0, badTaps = 0;
    while (rendered < audioSeconds)
    {
        // A new segment: the host prepares at another rate and a nominal block size.
        const double rate = rates[random.nextInt (7)];
        // The prepared size is a power of two from 1 (1 << 0) to 1024 (1 << 10).
        const int preparedBlock = 1 << random.nextInt (11);
        processor->prepareToPlay (rate, preparedBlock);
        // Each segment lasts 20 to 60 seconds of audio before the host releases and prepares
        // again.
        const double segmentEnd = rendered + 20.0 + random.nextDouble() * 40.0;

        Burst previousBurst = Burst::none;
        while (rendered < segmentEnd && rendered < audioSeconds)
        {
            // One block in four draws its size from 1 to 8192, the others from 1 to 1024. A
            // 5000-sample block after a prepare at 64 exceeds the prepared size.
            const int numSamples = 1 + random.nextInt (random.nextInt (4) == 0 ? 8192 : 1024);
            const bool bypassed = random.nextInt (20) == 0;
            parameters.getParameter (Parameters::attack.id)->setValueNotifyingHost (random.nextFloat());
            parameters.getParameter (Parameters::sustain.id)->setValueNotifyingHost (random.nextFloat());
            parameters.getParameter (Parameters::bypass.id)->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);

            // About one block in fifty is a burst; 1 + nextInt(4) picks one of the four non-none
            // enumerators.
            const auto burst = random.nextInt (50) == 0 ? static_cast<Burst> (1 + random.nextInt (4)) : Burst::none;
            buffer.setSize (2, numSamples, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < numSamples; ++n)
                {
                    // Noise of at most ±0.5 under an envelope that decays over 600 samples and
                    // restarts every 3000, giving repeated transients to shape.
                    float x = (random.nextFloat() - 0.5f) * std::exp (-static_cast<float> (n % 3000) / 600.0f);
                    // NaN lands on every 17th sample. Infinity lands on every 23rd, positive on
                    // odd indices and negative on even ones.
                    if (burst == Burst::nan && n % 17 == 0)
                        x = std::numeric_limits<float>::quiet_NaN();
                    else if (burst == Burst::infinity && n % 23 == 0)
                        x = (n & 1) != 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
                    else if (burst == Burst::denormal)
                        x *= 1.0e-39f;
                    else if (burst == Burst::fullScaleNoise)
                        x = random.nextFloat() * 2.0f - 1.0f;
                    buffer.setSample (ch, n, x);
                }
            // processBlock overwrites `buffer` in place, so the input is kept for the gain checks.
            input.makeCopyOf (buffer, true);

            {
                // The probe is scoped to processBlock alone, so the test's own buffer work is
                // never counted.
                const AudioThreadProbe probe;
                processor->processBlock (buffer, midi);
                allocations += probe.calls().allocations;
            }

            bool shaped = false;
            const bool finiteInput = burst != Burst::nan && burst != Burst::infinity;
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < numSamples; ++n)
                {
                    const float x = input.getSample (ch, n), y = buffer.getSample (ch, n);
                    if (finiteInput && ! std::isfinite (y))
                        ++nonFinite;
                    // Flushed denormals aside, every output is the input times a gain in 0.25 ... 4.
                    if (std::isfinite (x) && std::abs (x) > 1.0e-30f)
                    {
                        // For example, x = 0.1 and y = 0.3 give gain 3, which passes.
                        // Denormal-burst inputs, scaled by 1e-39, fall below the 1e-30 guard and
                        // are never checked, so flushing them to zero is allowed.
                        const float gain = y / x;
                        if (! (gain >= 0.2499999f && gain <= 4.0000005f) || (bypassed && ! juce::exactlyEqual (x, y)))
                            ++gainViolations;
                        shaped = shaped || ! juce::exactlyEqual (x, y);
                    }
                }
            // After finite input, both level taps must be finite and non-negative.
            const float inPeak = levels.inputPeak.load(), outPeak = levels.outputPeak.load();
            if (finiteInput && ! (std::isfinite (inPeak) && inPeak >= 0.0f && std::isfinite (outPeak) && outPeak >= 0.0f))
                ++badTaps;

            // Right after a NaN or infinity burst, a block with shaping on must be shaped again.
            if ((previousBurst == Burst::nan || previousBurst == Burst::infinity) && burst == Burst::none && ! bypassed &&
                numSamples > 64)
                recoveries += shaped ? 1 : 0;
            bursts += burst != Burst::none ? 1 : 0;
            // A bypassed block keeps the remembered burst, so the recovery check waits for the
            // first non-bypassed block. A clean, shaped block clears it.
            previousBurst = burst != Burst::none ? burst : (bypassed ? previousBurst : Burst::none);

            // Time advances by samples over rate; for example, 4800 samples at 48 kHz add 0.1 s.
            rendered += numSamples / rate;
            ++blocks;
        }
        processor->releaseResources();
    }

    std::cout << "      " << rendered << " s of audio in " << blocks << " blocks, " << bursts << " bursts, " << recoveries
              << " checked recoveries\n";
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (nonFinite, 0);
    EXPECT_EQ (gainViolations, 0);
    EXPECT_EQ (badTaps, 0);
    // At least one recovery after a NaN or infinity burst must have been checked, or the recovery
    // rule was never exercised.
    EXPECT_GT (recoveries, 0);
}
