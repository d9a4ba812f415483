// The shipped shaping kernel, compiled once per instruction set and chosen at run time.
//
// The envelope recursion is serial: each sample needs the previous envelopes. So the kernel works
// in groups of samples and, in the same loop pass, runs the recursion for one group while it
// computes the vectorised gains of the group before; the CPU overlaps the two, and the gain math
// comes almost for free next to the recursion's latency chain.
//
// The power r^e is taken as 2^(e * log2 r): log2 of the mantissa in single precision (the
// exponent is exact), then the product and the exponential in double precision, which keeps the
// gain within 2 ulp of the single-precision power function.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "TransientKernelSimd.cpp"
#ifndef HWY_TARGETS
#define HWY_TARGETS (HWY_AVX2 | HWY_SSE4 | HWY_STATIC_TARGET)
#endif
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "TransientKernel.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifndef ZEL_TRANSIENT_KERNEL_CONSTANTS
#define ZEL_TRANSIENT_KERNEL_CONSTANTS
namespace zel::dsp::powerSeries
{
// 2^f for f in [-0.5, 0.5]: Taylor series of e^(f ln 2), highest degree first; relative error below 6e-9.
constexpr double exp2Coefficients[] = { 1.5252733804059840e-05, 1.5403530393381609e-04,
                                        1.3333558146428443e-03, 9.6181291076284772e-03,
                                        5.5504108664821580e-02, 2.4022650695910071e-01,
                                        6.9314718055994531e-01, 1.0 };
// log2 m for m in [sqrt(1/2), sqrt(2)): t * sum of 2 / ((2k + 1) ln 2) * t^2k with t = (m - 1) / (m + 1), highest first.
constexpr float log2Coefficients[] = { 0.32059889f, 0.41219858f, 0.57707801f, 0.96179669f, 2.88539008f };
constexpr double roundingMagic = 6755399441055744.0; // 1.5 * 2^52: adding it rounds a double to an integer
constexpr double exponentLimit = 2.5;                // beyond +-2 the gain clamps anyway; the limit keeps the scale exact

} // namespace zel::dsp::powerSeries
#endif

HWY_BEFORE_NAMESPACE();
namespace zel::dsp
{
namespace HWY_NAMESPACE
{
    namespace hn = hwy::HWY_NAMESPACE;

    // Samples per group; the envelopes of a group are kept as interleaved (fast, slow) pairs.
    constexpr int groupSize = 32;
    constexpr int pairsPerGroup = 2 * groupSize;

#if HWY_TARGET == HWY_SCALAR
    static HWY_ATTR void gainsFromPairs (const float* HWY_RESTRICT pairs, int count, ShapingAmounts amounts,
                                         float* HWY_RESTRICT gains)
    {
        // Without vectors the library's power function is the fastest way there is.
        for (int i = 0; i < count; ++i)
            gains[i] = gainFor ({ pairs[2 * i], pairs[2 * i + 1] }, amounts);
    }
#else
    // Gains for `count` samples from interleaved (fast, slow) pairs; a short tail is padded.
    static HWY_ATTR void gainsFromPairs (const float* HWY_RESTRICT pairs, int count, ShapingAmounts amounts,
                                         float* HWY_RESTRICT gains)
    {
        const hn::ScalableTag<float> df;
        const hn::Half<decltype (df)> dfh;
        const hn::Rebind<double, decltype (dfh)> dd;
        const hn::RebindToUnsigned<decltype (dd)> du64;
        const hn::RebindToSigned<decltype (df)> di;
        const int lanes = static_cast<int> (hn::Lanes (df));

        const auto one = hn::Set (df, 1.0f);
        const auto attack = hn::Set (df, amounts.attack);
        const auto negatedSustain = hn::Set (df, -amounts.sustain);

        auto powHalf = [&] (auto e, auto exponent, auto logMantissa)
        {
            using namespace powerSeries;
            auto y = hn::Mul (hn::PromoteTo (dd, e), hn::Add (hn::PromoteTo (dd, exponent), hn::PromoteTo (dd, logMantissa)));
            y = hn::Min (hn::Max (y, hn::Set (dd, -exponentLimit)), hn::Set (dd, exponentLimit));
            const auto magic = hn::Set (dd, roundingMagic);
            const auto shifted = hn::Add (y, magic);
            const auto f = hn::Sub (y, hn::Sub (shifted, magic)); // in [-0.5, 0.5]
            auto p = hn::Set (dd, exp2Coefficients[0]);
            for (int k = 1; k < 8; ++k)
                p = hn::MulAdd (p, f, hn::Set (dd, exp2Coefficients[k]));
            // The integer part sits in the low bits of `shifted`; move it into the exponent field.
            const auto scaleBits =
                hn::Add (hn::ShiftLeft<52> (hn::BitCast (du64, shifted)), hn::Set (du64, std::uint64_t{ 1023 } << 52));
            return hn::DemoteTo (dfh, hn::Mul (p, hn::BitCast (dd, scaleBits)));
        };

        for (int i = 0; i < count; i += lanes)
        {
            const bool partial = count - i < lanes;
            HWY_ALIGN float padded[2 * hn::MaxLanes (df)];
            if (partial)
                for (int k = 0; k < 2 * lanes; ++k)
                    padded[k] = 2 * i + k < 2 * count ? pairs[2 * i + k] : 1.0f;

            hn::Vec<decltype (df)> fast, slow;
            hn::LoadInterleaved2 (df, partial ? padded : pairs + 2 * i, fast, slow);

            const auto active = hn::Gt (slow, hn::Set (df, slowEnvelopeFloor));
            if (! partial && hn::AllFalse (df, active)) // silence: every gain is exactly 1
            {
                hn::StoreU (one, df, gains + i);
                continue;
            }
            const auto ratio = hn::Div (fast, slow);
            const auto e = hn::IfThenElse (hn::Ge (ratio, one), attack, negatedSustain);
            // Zero, subnormal and infinite ratios take the straight formula below.
            const auto normal = hn::And (hn::Ge (ratio, hn::Set (df, FLT_MIN)), hn::Le (ratio, hn::Set (df, FLT_MAX)));
            const auto r = hn::IfThenElse (normal, ratio, one);

            const auto bits = hn::BitCast (di, r);
            auto mantissa = hn::BitCast (df, hn::Or (hn::And (bits, hn::Set (di, 0x007fffff)), hn::Set (di, 0x3f800000)));
            auto exponent = hn::ConvertTo (df, hn::Sub (hn::ShiftRight<23> (bits), hn::Set (di, 127)));
            const auto large = hn::Gt (mantissa, hn::Set (df, 1.41421356f));
            mantissa = hn::IfThenElse (large, hn::Mul (mantissa, hn::Set (df, 0.5f)), mantissa);
            exponent = hn::Add (exponent, hn::IfThenElseZero (large, one));

            const auto t = hn::Div (hn::Sub (mantissa, one), hn::Add (mantissa, one));
            const auto t2 = hn::Mul (t, t);
            auto series = hn::Set (df, powerSeries::log2Coefficients[0]);
            for (int k = 1; k < 5; ++k)
                series = hn::MulAdd (series, t2, hn::Set (df, powerSeries::log2Coefficients[k]));
            const auto logMantissa = hn::Mul (t, series);

            const auto low = powHalf (hn::LowerHalf (dfh, e), hn::LowerHalf (dfh, exponent), hn::LowerHalf (dfh, logMantissa));
            const auto high = powHalf (hn::UpperHalf (dfh, e), hn::UpperHalf (dfh, exponent), hn::UpperHalf (dfh, logMantissa));
            auto gain = hn::Combine (df, high, low);
            gain = hn::Min (hn::Max (gain, hn::Set (df, minimumGain)), hn::Set (df, maximumGain));
            gain = hn::IfThenElse (active, gain, one);

            HWY_ALIGN float gainLanes[hn::MaxLanes (df)];
            hn::Store (gain, df, gainLanes);
            if (! hn::AllFalse (df, hn::AndNot (normal, active))) // rare: at a silence-to-sound edge
                for (int lane = 0; lane < lanes && i + lane < count; ++lane)
                {
                    const EnvelopeState laneEnvelopes{ pairs[2 * (i + lane)], pairs[2 * (i + lane) + 1] };
                    const float laneRatio = laneEnvelopes.fast / laneEnvelopes.slow;
                    if (laneEnvelopes.slow > slowEnvelopeFloor && ! (laneRatio >= FLT_MIN && laneRatio <= FLT_MAX))
                        gainLanes[lane] = gainFor (laneEnvelopes, amounts);
                }
            const int valid = partial ? count - i : lanes;
            for (int lane = 0; lane < valid; ++lane)
                gains[i + lane] = gainLanes[lane];
        }
    }
#endif

    // Multiplies `count` samples of every channel from `start` on by the gains.
    static HWY_ATTR void applyGains (float* const* channels, int numChannels, int start, int count,
                                     const float* HWY_RESTRICT gains)
    {
        const hn::ScalableTag<float> df;
        const int lanes = static_cast<int> (hn::Lanes (df));
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* HWY_RESTRICT samples = channels[ch] + start;
            int i = 0;
            for (; i + lanes <= count; i += lanes)
                hn::StoreU (hn::Mul (hn::LoadU (df, samples + i), hn::LoadU (df, gains + i)), df, samples + i);
            for (; i < count; ++i)
                samples[i] *= gains[i];
        }
    }

    // The serial part: detector and envelopes for `count` samples from `start`, written as
    // (fast, slow) pairs for the gain step. Returns the envelopes after the last sample.
    template <int Channels>
    HWY_ATTR EnvelopeState recurse (const float* const* channels, int numChannels, int start, int count,
                                    const EnvelopeCoefficients& coefficients, EnvelopeState state, float* HWY_RESTRICT pairs)
    {
        const int channelCount = Channels > 0 ? Channels : numChannels; // a constant for mono and stereo
#if HWY_TARGET == HWY_SCALAR
        for (int n = 0; n < count; ++n)
        {
            if (! advanceEnvelopes (state, coefficients, detectorValue (channels, channelCount, start + n)))
                state = {}; // the sample takes gain 1: a slow envelope of 0 gives exactly that
            pairs[2 * n] = state.fast;
            pairs[2 * n + 1] = state.slow;
        }
        return state;
#else
        // Both envelopes in one register, (fast, slow), so each coefficient choice is one compare
        // and one blend: no branch to mispredict on noisy input.
        const hn::CappedTag<float, 2> d2;
        HWY_ALIGN const float attackLanes[2] = { coefficients.fastAttack, coefficients.slowAttack };
        HWY_ALIGN const float releaseLanes[2] = { coefficients.fastRelease, coefficients.slowRelease };
        HWY_ALIGN const float stateLanes[2] = { state.fast, state.slow };
        const auto attack = hn::Load (d2, attackLanes);
        const auto release = hn::Load (d2, releaseLanes);
        auto envelopes = hn::Load (d2, stateLanes);

        for (int n = 0; n < count; ++n)
        {
            const float detectorValueHere = detectorValue (channels, channelCount, start + n);
            // With finite envelopes the update stays finite unless the detector is infinite, so
            // this check, off the envelopes' dependency chain, matches advanceEnvelopes exactly.
            if (! (detectorValueHere <= FLT_MAX))
            {
                envelopes = hn::Zero (d2); // restart; the sample takes gain 1 (slow envelope 0)
                hn::StoreU (envelopes, d2, pairs + 2 * n);
                continue;
            }
            const auto detector = hn::Set (d2, detectorValueHere);
            const auto coefficient = hn::IfThenElse (hn::Gt (detector, envelopes), attack, release);
            envelopes = hn::Add (hn::Mul (coefficient, hn::Sub (envelopes, detector)), detector);
            hn::StoreU (envelopes, d2, pairs + 2 * n);
        }
        return { hn::GetLane (envelopes), hn::ExtractLane (envelopes, 1) };
#endif
    }

    template <int Channels>
    HWY_ATTR void shapeGroups (float* const* channels, int numChannels, int numSamples, const EnvelopeCoefficients& coefficients,
                               EnvelopeState& envelopes, ShapingAmounts amounts)
    {
        HWY_ALIGN float pairs[2][pairsPerGroup];
        HWY_ALIGN float gains[groupSize];
        EnvelopeState state = envelopes;

        // A vector's worth of recursion for this group, then a vector's worth of gains for the
        // group before: both sit in the CPU's window together and run side by side.
        const int lanes = static_cast<int> (hn::Lanes (hn::ScalableTag<float>()));
        const int step = lanes < 8 ? 8 : lanes; // at least 8 samples a round, so narrow vectors amortise the round too
        int current = 0, previousStart = 0, previousCount = 0;
        for (int start = 0;; start += groupSize)
        {
            const int count = numSamples - start < groupSize ? numSamples - start : groupSize;
            const int rounds = count > previousCount ? count : previousCount;
            for (int offset = 0; offset < rounds; offset += step)
            {
                if (offset < count)
                    state =
                        recurse<Channels> (channels, numChannels, start + offset, count - offset < step ? count - offset : step,
                                           coefficients, state, pairs[current] + 2 * offset);
                if (offset < previousCount)
                {
                    const int length = previousCount - offset < step ? previousCount - offset : step;
                    gainsFromPairs (pairs[current ^ 1] + 2 * offset, length, amounts, gains + offset);
                    applyGains (channels, numChannels, previousStart + offset, length, gains + offset);
                }
            }

            if (count <= 0)
                break;
            previousStart = start;
            previousCount = count;
            current ^= 1;
        }
        envelopes = state;
    }

    static HWY_ATTR void shapeBlockImpl (float* const* channels, int numChannels, int numSamples,
                                         const EnvelopeCoefficients& coefficients, EnvelopeState& envelopes,
                                         ShapingAmounts amounts)
    {
        if (numChannels == 2)
            shapeGroups<2> (channels, numChannels, numSamples, coefficients, envelopes, amounts);
        else if (numChannels == 1)
            shapeGroups<1> (channels, numChannels, numSamples, coefficients, envelopes, amounts);
        else
            shapeGroups<0> (channels, numChannels, numSamples, coefficients, envelopes, amounts);
    }

    static HWY_ATTR void gainsImpl (const float* fast, const float* slow, int count, ShapingAmounts amounts, float* gains)
    {
        HWY_ALIGN float pairs[pairsPerGroup];
        for (int start = 0; start < count; start += groupSize)
        {
            const int length = count - start < groupSize ? count - start : groupSize;
            for (int i = 0; i < length; ++i)
            {
                pairs[2 * i] = fast[start + i];
                pairs[2 * i + 1] = slow[start + i];
            }
            gainsFromPairs (pairs, length, amounts, gains + start);
        }
    }

    static HWY_ATTR void envelopesOnlyImpl (const float* const* channels, int numChannels, int numSamples,
                                            const EnvelopeCoefficients& coefficients, EnvelopeState& envelopes)
    {
        HWY_ALIGN float pairs[pairsPerGroup];
        for (int start = 0; start < numSamples; start += groupSize)
        {
            const int count = numSamples - start < groupSize ? numSamples - start : groupSize;
            envelopes = numChannels == 2 ? recurse<2> (channels, 2, start, count, coefficients, envelopes, pairs)
                                         : recurse<0> (channels, numChannels, start, count, coefficients, envelopes, pairs);
        }
    }
} // namespace HWY_NAMESPACE
} // namespace zel::dsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <atomic>
#include <cstring>

namespace zel::dsp
{
namespace
{
    struct Kernel
    {
        const char* name;
        void (*shape) (float* const*, int, int, const EnvelopeCoefficients&, EnvelopeState&, ShapingAmounts);
        void (*gains) (const float*, const float*, int, ShapingAmounts, float*);
        void (*envelopesOnly) (const float* const*, int, int, const EnvelopeCoefficients&, EnvelopeState&);
    };

    struct KernelTable
    {
        Kernel entries[3];
        int count = 0;
    };

    // The kernels this CPU can run, widest first; the last one runs anywhere.
    KernelTable detectKernels()
    {
        KernelTable table;
#if HWY_ARCH_X86
        __builtin_cpu_init(); // this runs from a static initialiser, possibly before the runtime's own
#endif
#if HWY_ARCH_X86 && (HWY_TARGETS & HWY_AVX2)
        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("bmi2"))
            table.entries[table.count++] = { "AVX2", &N_AVX2::shapeBlockImpl, &N_AVX2::gainsImpl, &N_AVX2::envelopesOnlyImpl };
#endif
#if HWY_ARCH_X86 && (HWY_TARGETS & HWY_SSE4)
        if (__builtin_cpu_supports ("sse4.2") && __builtin_cpu_supports ("ssse3") && __builtin_cpu_supports ("popcnt"))
            table.entries[table.count++] = { "SSE4", &N_SSE4::shapeBlockImpl, &N_SSE4::gainsImpl, &N_SSE4::envelopesOnlyImpl };
#endif
        table.entries[table.count++] = { "baseline", &HWY_STATIC_DISPATCH (shapeBlockImpl), &HWY_STATIC_DISPATCH (gainsImpl),
                                         &HWY_STATIC_DISPATCH (envelopesOnlyImpl) };
        return table;
    }

    // Chosen when the library loads, so the audio thread never waits on a first-use guard.
    const KernelTable kernels = detectKernels();
    std::atomic<const Kernel*> chosen{ &kernels.entries[0] };

    const Kernel& kernel() noexcept { return *chosen.load (std::memory_order_relaxed); }
} // namespace

void shapeBlock (float* const* channels, int numChannels, int numSamples, const EnvelopeCoefficients& coefficients,
                 EnvelopeState& envelopes, ShapingAmounts amounts) noexcept
{
    kernel().shape (channels, numChannels, numSamples, coefficients, envelopes, amounts);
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

const char* shippedKernelTarget() noexcept { return kernel().name; }

void limitShippedKernelTo (const char* targetName) noexcept
{
    for (int i = 0; i < kernels.count; ++i)
        if (std::strcmp (kernels.entries[i].name, targetName) == 0)
            chosen.store (&kernels.entries[i], std::memory_order_relaxed);
}
} // namespace zel::dsp
#endif
