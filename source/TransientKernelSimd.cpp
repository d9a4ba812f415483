// The shipped shaping kernel, compiled once per instruction set and chosen at run time.
//
// The envelope recursion is serial: each sample needs the previous envelopes. So the kernel works
// in steps of one vector of samples and, in the same loop pass, runs the recursion for one step
// while it computes the vectorised gains of the step before; the CPU overlaps the two, and the
// gain math comes almost for free next to the recursion's latency chain. Everything else that
// touches the samples (the detector values, both peaks, the gain multiply) is vectorised and rides
// in the same pass, so that as few instructions as possible compete with the chain.
//
// The power r^e is taken as 2^(e * log2 r), all in single precision: log2 of the mantissa by a
// series (the exponent is exact), the product split into an integer n and a fraction f with the
// large part e * exponent carried exactly, then 2^f by a series and 2^n into the exponent field.
// That keeps the gain within 2 ulp of the single-precision power function.

#include "TransientKernelTargets.h" // first: it says which instruction sets Highway compiles

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "TransientKernelSimd.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include <cfloat>
#include <cmath>
#include <cstdint>

#ifndef ZEL_TRANSIENT_KERNEL_CONSTANTS
#define ZEL_TRANSIENT_KERNEL_CONSTANTS
namespace zel::dsp::powerSeries
{
// 2^f = 1 + f * q(f) for f in [-0.5, 0.5]: q from the degree-6 polynomial through 2^f at the 7
// Chebyshev nodes, highest degree first; relative error below 3e-9 before rounding.
constexpr float exp2Coefficients[] = { 1.5461444695632573e-04f, 1.3400428177416093e-03f, 9.6180566785323600e-03f,
                                       5.5503272266708460e-02f, 2.4022650922288730e-01f, 6.9314720670283240e-01f };
// log2 m for m in [sqrt(1/2), sqrt(2)): t * sum of 2 / ((2k + 1) ln 2) * t^2k with t = (m - 1) / (m + 1), highest first.
constexpr float log2Coefficients[] = { 0.32059889f, 0.41219858f, 0.57707801f, 0.96179669f, 2.88539008f };
constexpr std::int32_t sqrtHalfBits = 0x3f3504f3; // the float nearest sqrt(1/2)
constexpr float integerLimit = 3.0f;              // 2^n beyond +-2 takes the gain past its clamps anyway
constexpr float roundingMagic = 12582912.0f;      // 1.5 * 2^23: adding it rounds a float to an integer
// From the bits of roundingMagic + n to the exponent field's n + 127.
constexpr std::int32_t magicToExponentBias = 127 - 0x4b400000;
// Keeps the sign, the exponent and the top 12 significant bits of a float: times an exponent of
// at most 8 bits the product is exact.
constexpr std::int32_t highBitsMask = static_cast<std::int32_t> (0xfffff000u);

} // namespace zel::dsp::powerSeries
#endif

HWY_BEFORE_NAMESPACE();
namespace zel::dsp
{
namespace HWY_NAMESPACE
{
    namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
    // Without vectors the library's power function is the fastest way there is.
    template <class D> static HWY_ATTR HWY_INLINE hn::Vec<D> gainsOfVector (D df, const float* pairs, ShapingAmounts amounts)
    {
        return hn::Set (df, gainFor ({ pairs[0], pairs[1] }, amounts));
    }
#else
    // The gains of one vector of samples from its interleaved (fast, slow) pairs. Inlined into the
    // round loop, which then keeps the constants in registers from step to step.
    template <class D>
    static HWY_ATTR HWY_INLINE hn::Vec<D> gainsOfVector (D df, const float* HWY_RESTRICT pairs, ShapingAmounts amounts)
    {
        const hn::RebindToSigned<D> di;
        const auto one = hn::Set (df, 1.0f);
        const auto attack = hn::Set (df, amounts.attack);
        const auto negatedSustain = hn::Set (df, -amounts.sustain);

        hn::Vec<D> fast, slow;
        hn::LoadInterleaved2 (df, pairs, fast, slow);
        const auto active = hn::Gt (slow, hn::Set (df, slowEnvelopeFloor));
        if (hn::AllFalse (df, active)) // silence: every gain is exactly 1
            return one;

        const auto ratio = hn::Div (fast, slow);
        const auto e = hn::IfThenElse (hn::Ge (ratio, one), attack, negatedSustain);
        // Zero, subnormal and infinite ratios take the straight formula below; the arithmetic
        // gives them finite nonsense that is never used.
        const auto normal = hn::And (hn::Ge (ratio, hn::Set (df, FLT_MIN)), hn::Le (ratio, hn::Set (df, FLT_MAX)));

        // ratio = 2^exponent * mantissa with the mantissa in [sqrt(1/2), sqrt(2)): counted from
        // the bits of sqrt(1/2), the exponent is one arithmetic shift away.
        const auto offset = hn::Sub (hn::BitCast (di, ratio), hn::Set (di, powerSeries::sqrtHalfBits));
        const auto exponent = hn::ConvertTo (df, hn::ShiftRight<23> (offset));
        const auto mantissa =
            hn::BitCast (df, hn::Add (hn::And (offset, hn::Set (di, 0x007fffff)), hn::Set (di, powerSeries::sqrtHalfBits)));

        const auto t = hn::Div (hn::Sub (mantissa, one), hn::Add (mantissa, one));
        const auto t2 = hn::Mul (t, t);
        auto series = hn::Set (df, powerSeries::log2Coefficients[0]);
        for (int k = 1; k < 5; ++k)
            series = hn::MulAdd (series, t2, hn::Set (df, powerSeries::log2Coefficients[k]));
        const auto logMantissa = hn::Mul (t, series);

        // e * (exponent + logMantissa) = n + f, n an integer and |f| <= 1/2. The exponent part
        // is carried exactly, as the sum of two exact products (e split into its high and low
        // bits), so f is rounded only where it is formed.
        const auto eHigh = hn::BitCast (df, hn::And (hn::BitCast (di, e), hn::Set (di, powerSeries::highBitsMask)));
        const auto exponentHigh = hn::Mul (eHigh, exponent);
        const auto exponentLow = hn::Mul (hn::Sub (e, eHigh), exponent);
        const auto logPart = hn::Mul (e, logMantissa);
        // Adding 1.5 * 2^23 rounds to an integer, which then sits in the low bits of the sum.
        const auto magic = hn::Set (df, powerSeries::roundingMagic);
        const auto shifted = hn::Add (hn::Add (hn::Add (exponentHigh, exponentLow), logPart), magic);
        const auto n = hn::Sub (shifted, magic);
        const auto f = hn::Add (hn::Add (hn::Sub (exponentHigh, n), exponentLow), logPart);

        // 2^f, its last step fused so that only the result is rounded, times 2^n (held within
        // +-3: the clamps below take anything further out to the same gain).
        auto exp2Series = hn::Set (df, powerSeries::exp2Coefficients[0]);
        for (int k = 1; k < 6; ++k)
            exp2Series = hn::MulAdd (exp2Series, f, hn::Set (df, powerSeries::exp2Coefficients[k]));
        const auto limited = hn::Min (hn::Max (shifted, hn::Set (df, powerSeries::roundingMagic - powerSeries::integerLimit)),
                                      hn::Set (df, powerSeries::roundingMagic + powerSeries::integerLimit));
        const auto scale = hn::BitCast (
            df, hn::ShiftLeft<23> (hn::Add (hn::BitCast (di, limited), hn::Set (di, powerSeries::magicToExponentBias))));
        auto gain = hn::Mul (hn::MulAdd (f, exp2Series, one), scale);
        gain = hn::Min (hn::Max (gain, hn::Set (df, minimumGain)), hn::Set (df, maximumGain));
        gain = hn::IfThenElse (active, gain, one);

        if (HWY_LIKELY (hn::AllFalse (df, hn::AndNot (normal, active))))
            return gain;

        // Rare: at a silence-to-sound edge.
        const int lanes = static_cast<int> (hn::Lanes (df));
        HWY_ALIGN float laneGains[hn::MaxLanes (df)];
        hn::Store (gain, df, laneGains);
        for (int lane = 0; lane < lanes; ++lane)
        {
            const EnvelopeState laneEnvelopes{ pairs[2 * lane], pairs[2 * lane + 1] };
            const float laneRatio = laneEnvelopes.fast / laneEnvelopes.slow;
            if (laneEnvelopes.slow > slowEnvelopeFloor && ! (laneRatio >= FLT_MIN && laneRatio <= FLT_MAX))
                laneGains[lane] = gainFor (laneEnvelopes, amounts);
        }
        return hn::Load (df, laneGains);
    }
#endif

    // Gains for `count` samples from interleaved (fast, slow) pairs; a short tail is padded.
    template <class D>
    static HWY_ATTR HWY_INLINE void gainsFromPairs (D df, const float* HWY_RESTRICT pairs, int count, ShapingAmounts amounts,
                                                    float* HWY_RESTRICT gains)
    {
        const int lanes = static_cast<int> (hn::Lanes (df));
        int i = 0;
        for (; i + lanes <= count; i += lanes)
            hn::StoreU (gainsOfVector (df, pairs + 2 * i, amounts), df, gains + i);
        if (i < count)
        {
            HWY_ALIGN float padded[2 * hn::MaxLanes (df)];
            for (int k = 0; k < 2 * lanes; ++k)
                padded[k] = 2 * i + k < 2 * count ? pairs[2 * i + k] : 1.0f;
            HWY_ALIGN float tailLanes[hn::MaxLanes (df)];
            hn::Store (gainsOfVector (df, padded, amounts), df, tailLanes);
            for (int lane = 0; lane < count - i; ++lane)
                gains[i + lane] = tailLanes[lane];
        }
    }

    // Samples per round: one vector, and at least 8 so that narrow vectors amortise a round too.
    constexpr int stepFor (int lanes) { return lanes < 8 ? 8 : lanes; }
    constexpr int maxStep = stepFor (static_cast<int> (hn::MaxLanes (hn::ScalableTag<float>())));

    // Raises `peak` to |x| where that is larger; a NaN sample never raises it.
    template <class D> static HWY_ATTR HWY_INLINE hn::Vec<D> raisePeak (D, hn::Vec<D> peak, hn::Vec<D> samples)
    {
        const auto magnitude = hn::Abs (samples);
#if HWY_ARCH_X86
        return hn::Max (magnitude, peak); // x86's max returns its second operand when either is NaN
#else
        return hn::IfThenElse (hn::Gt (magnitude, peak), magnitude, peak);
#endif
    }

    // Multiplies one vector of samples of every channel from `start` on by the gains, and raises
    // the output peak to what leaves.
    template <class D>
    static HWY_ATTR HWY_INLINE void applyGainVector (D df, float* const* channels, int numChannels, int start, hn::Vec<D> gain,
                                                     hn::Vec<D>& peak)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* HWY_RESTRICT samples = channels[ch] + start;
            const auto shaped = hn::Mul (hn::LoadU (df, samples), gain);
            hn::StoreU (shaped, df, samples);
            peak = raisePeak (df, peak, shaped);
        }
    }

    // Multiplies a tail shorter than a vector, `count` samples of every channel from `start` on,
    // by the gains one sample at a time, and raises `tailPeak` to what leaves.
    static HWY_ATTR HWY_INLINE void applyTailGains (float* const* channels, int numChannels, int start, int count,
                                                    const float* HWY_RESTRICT gains, float& tailPeak)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* HWY_RESTRICT samples = channels[ch] + start;
            for (int i = 0; i < count; ++i)
            {
                samples[i] *= gains[i];
                const float magnitude = std::abs (samples[i]);
                tailPeak = magnitude > tailPeak ? magnitude : tailPeak;
            }
        }
    }

    template <class D> static HWY_ATTR HWY_INLINE float largestLane (D df, hn::Vec<D> peak, float tailPeak)
    {
        const float vectorPeak = hn::GetLane (hn::MaxOfLanes (df, peak));
        return vectorPeak > tailPeak ? vectorPeak : tailPeak;
    }

    // The serial part: detector and envelopes for `count` samples from `start`, written as
    // (fast, slow) pairs for the gain step, with the input peak (the largest detector value)
    // raised on the way. Returns the envelopes after the last sample.
    template <int Channels>
    HWY_ATTR HWY_INLINE EnvelopeState recurse (const float* const* channels, int numChannels, int start, int count,
                                               const EnvelopeCoefficients& coefficients, EnvelopeState state,
                                               float* HWY_RESTRICT pairs, float& inputPeak)
    {
        const int channelCount = Channels > 0 ? Channels : numChannels; // a constant for mono and stereo
#if HWY_TARGET == HWY_SCALAR
        for (int n = 0; n < count; ++n)
        {
            const float detector = detectorValue (channels, channelCount, start + n);
            inputPeak = detector > inputPeak ? detector : inputPeak;
            if (! advanceEnvelopes (state, coefficients, detector))
                state = {}; // the sample takes gain 1: a slow envelope of 0 gives exactly that
            pairs[2 * n] = state.fast;
            pairs[2 * n + 1] = state.slow;
        }
        return state;
#else
        // The detector values first, a vector at a time and off the envelopes' dependency chain,
        // which then only loads them: fewer instructions compete with the chain for the CPU.
        const hn::ScalableTag<float> df;
        const int lanes = static_cast<int> (hn::Lanes (df));
        HWY_ALIGN float detectors[maxStep];
        auto peak = hn::Zero (df);
        int i = 0;
        for (; i + lanes <= count; i += lanes)
        {
            auto detector = hn::Zero (df);
            for (int ch = 0; ch < channelCount; ++ch)
                detector = raisePeak (df, detector, hn::LoadU (df, channels[ch] + start + i));
            hn::Store (detector, df, detectors + i);
            peak = hn::Max (peak, detector); // never NaN here
        }
        float chunkPeak = hn::GetLane (hn::MaxOfLanes (df, peak));
        for (; i < count; ++i)
        {
            detectors[i] = detectorValue (channels, channelCount, start + i);
            chunkPeak = detectors[i] > chunkPeak ? detectors[i] : chunkPeak;
        }
        inputPeak = chunkPeak > inputPeak ? chunkPeak : inputPeak;

        // Both envelopes in one register, (fast, slow), so each coefficient choice is one compare
        // and one blend: no branch to mispredict on noisy input.
        const hn::CappedTag<float, 2> d2;
        HWY_ALIGN const float attackLanes[2] = { coefficients.fastAttack, coefficients.slowAttack };
        HWY_ALIGN const float releaseLanes[2] = { coefficients.fastRelease, coefficients.slowRelease };
        HWY_ALIGN const float stateLanes[2] = { state.fast, state.slow };
        const auto attack = hn::Load (d2, attackLanes);
        const auto release = hn::Load (d2, releaseLanes);
        auto envelopes = hn::Load (d2, stateLanes);

        // With finite envelopes the update stays finite unless the detector is infinite, so an
        // infinite detector value is the one case that needs advanceEnvelopes' restart.
        if (HWY_LIKELY (chunkPeak <= FLT_MAX))
        {
            for (int n = 0; n < count; ++n)
            {
                const auto detector = hn::Set (d2, detectors[n]);
                const auto coefficient = hn::IfThenElse (hn::Gt (detector, envelopes), attack, release);
                envelopes = hn::Add (hn::Mul (coefficient, hn::Sub (envelopes, detector)), detector);
                hn::StoreU (envelopes, d2, pairs + 2 * n);
            }
        }
        else
            for (int n = 0; n < count; ++n)
            {
                if (! (detectors[n] <= FLT_MAX))
                    envelopes = hn::Zero (d2); // restart; the sample takes gain 1 (slow envelope 0)
                else
                {
                    const auto detector = hn::Set (d2, detectors[n]);
                    const auto coefficient = hn::IfThenElse (hn::Gt (detector, envelopes), attack, release);
                    envelopes = hn::Add (hn::Mul (coefficient, hn::Sub (envelopes, detector)), detector);
                }
                hn::StoreU (envelopes, d2, pairs + 2 * n);
            }
        return { hn::GetLane (envelopes), hn::ExtractLane (envelopes, 1) };
#endif
    }

    template <int Channels>
    HWY_ATTR BlockPeaks shapeRounds (float* const* channels, int numChannels, int numSamples,
                                     const EnvelopeCoefficients& coefficients, EnvelopeState& envelopes, ShapingAmounts amounts)
    {
        const hn::ScalableTag<float> df;
        HWY_ALIGN float pairs[2][2 * maxStep];
        HWY_ALIGN float gains[maxStep];
        EnvelopeState state = envelopes;
        float inputPeak = 0.0f, outputTailPeak = 0.0f;
        auto outputPeak = hn::Zero (df);

        // Each round runs the recursion of one step and then the vectorised gains of the step
        // before: both sit in the CPU's window together and run side by side, and only the first
        // step's recursion and the last step's gains of a block have nothing to overlap with.
        const int lanes = static_cast<int> (hn::Lanes (df));
        const int step = stepFor (lanes);
        int current = 0, previousCount = 0;
        for (int start = 0;; start += step)
        {
            const int count = numSamples - start < step ? numSamples - start : step;
            if (count > 0)
                state = recurse<Channels> (channels, numChannels, start, count, coefficients, state, pairs[current], inputPeak);
            if (previousCount > 0)
            {
                // Whole vectors go from the registers onto the samples; a short tail through `gains`.
                const float* HWY_RESTRICT previousPairs = pairs[current ^ 1];
                const int previousStart = start - step;
                int done = 0;
                for (; done + lanes <= previousCount; done += lanes)
                    applyGainVector (df, channels, numChannels, previousStart + done,
                                     gainsOfVector (df, previousPairs + 2 * done, amounts), outputPeak);
                if (done < previousCount)
                {
                    gainsFromPairs (df, previousPairs + 2 * done, previousCount - done, amounts, gains);
                    applyTailGains (channels, numChannels, previousStart + done, previousCount - done, gains, outputTailPeak);
                }
            }
            if (count <= 0)
                break;
            previousCount = count;
            current ^= 1;
        }
        envelopes = state;
        return { inputPeak, largestLane (df, outputPeak, outputTailPeak) };
    }

    static HWY_ATTR BlockPeaks shapeBlockImpl (float* const* channels, int numChannels, int numSamples,
                                               const EnvelopeCoefficients& coefficients, EnvelopeState& envelopes,
                                               ShapingAmounts amounts)
    {
        if (numChannels == 2)
            return shapeRounds<2> (channels, numChannels, numSamples, coefficients, envelopes, amounts);
        if (numChannels == 1)
            return shapeRounds<1> (channels, numChannels, numSamples, coefficients, envelopes, amounts);
        return shapeRounds<0> (channels, numChannels, numSamples, coefficients, envelopes, amounts);
    }

    static HWY_ATTR float peakImpl (const float* const* channels, int numChannels, int numSamples)
    {
        const hn::ScalableTag<float> df;
        const int lanes = static_cast<int> (hn::Lanes (df));
        auto peak = hn::Zero (df);
        float tailPeak = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* HWY_RESTRICT samples = channels[ch];
            int i = 0;
            for (; i + lanes <= numSamples; i += lanes)
                peak = raisePeak (df, peak, hn::LoadU (df, samples + i));
            for (; i < numSamples; ++i)
            {
                const float magnitude = std::abs (samples[i]);
                tailPeak = magnitude > tailPeak ? magnitude : tailPeak;
            }
        }
        return largestLane (df, peak, tailPeak);
    }

    static HWY_ATTR void gainsImpl (const float* fast, const float* slow, int count, ShapingAmounts amounts, float* gains)
    {
        HWY_ALIGN float pairs[2 * maxStep];
        for (int start = 0; start < count; start += maxStep)
        {
            const int length = count - start < maxStep ? count - start : maxStep;
            for (int i = 0; i < length; ++i)
            {
                pairs[2 * i] = fast[start + i];
                pairs[2 * i + 1] = slow[start + i];
            }
            gainsFromPairs (hn::ScalableTag<float>(), pairs, length, amounts, gains + start);
        }
    }

    static HWY_ATTR void envelopesOnlyImpl (const float* const* channels, int numChannels, int numSamples,
                                            const EnvelopeCoefficients& coefficients, EnvelopeState& envelopes)
    {
        HWY_ALIGN float pairs[2 * maxStep];
        float unusedPeak = 0.0f;
        for (int start = 0; start < numSamples; start += maxStep)
        {
            const int count = numSamples - start < maxStep ? numSamples - start : maxStep;
            envelopes = numChannels == 2
                            ? recurse<2> (channels, 2, start, count, coefficients, envelopes, pairs, unusedPeak)
                            : recurse<0> (channels, numChannels, start, count, coefficients, envelopes, pairs, unusedPeak);
        }
    }
} // namespace HWY_NAMESPACE
} // namespace zel::dsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zel::dsp::detail
{
namespace
{
    // Highway's lists of the targets this file was compiled for, in its dispatch-table order
    // (widest first; a target not compiled is a null entry), and the baseline after them.
    constexpr decltype (KernelEntryPoints::shape) shapeByTarget[] = { HWY_CHOOSE_TARGET_LIST (shapeBlockImpl) };
    constexpr decltype (KernelEntryPoints::peak) peakByTarget[] = { HWY_CHOOSE_TARGET_LIST (peakImpl) };
    constexpr decltype (KernelEntryPoints::gains) gainsByTarget[] = { HWY_CHOOSE_TARGET_LIST (gainsImpl) };
    constexpr decltype (KernelEntryPoints::envelopesOnly) envelopesOnlyByTarget[] = { HWY_CHOOSE_TARGET_LIST (
        envelopesOnlyImpl) };
    constexpr int listLength = static_cast<int> (sizeof shapeByTarget / sizeof shapeByTarget[0]);

    constexpr std::int64_t targetAt (int listIndex)
    {
        return std::int64_t{ 1 } << (listIndex + HWY_HIGHEST_TARGET_BIT + 1 - HWY_MAX_DYNAMIC_TARGETS);
    }
} // namespace

int compiledKernels (KernelEntryPoints* entries, int capacity) noexcept
{
    int count = 0;
    for (int i = 0; i < listLength && count < capacity - 1; ++i)
        if (shapeByTarget[i] != nullptr && targetAt (i) != HWY_STATIC_TARGET)
            entries[count++] = { targetAt (i), shapeByTarget[i], peakByTarget[i], gainsByTarget[i], envelopesOnlyByTarget[i] };
    if (count < capacity)
        entries[count++] = { HWY_STATIC_TARGET, &HWY_STATIC_DISPATCH (shapeBlockImpl), &HWY_STATIC_DISPATCH (peakImpl),
                             &HWY_STATIC_DISPATCH (gainsImpl), &HWY_STATIC_DISPATCH (envelopesOnlyImpl) };
    return count;
}
} // namespace zel::dsp::detail
#endif
