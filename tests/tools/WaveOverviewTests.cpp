// The renderer's plot data: a stream of any length folded into a bounded number of buckets must
// keep every extreme and its place in time.
#include "Plot.h"

#include <gtest/gtest.h>

namespace
{
using zel::render::WaveOverview;

// Feeds `frames` mono frames of input value(n) and output 2 * value(n), in blocks of 100.
template <typename Value> void feed (WaveOverview& overview, int frames, Value value)
{
    // Both buffers are reused for every block. Only the first `length` samples are rewritten, and
    // add is given that count, so the tail left over from a previous full block is never offered
    // as new frames.
    juce::AudioBuffer<float> input (1, 100), output (1, 100);
    for (int start = 0; start < frames; start += 100)
    {
        // For example, with 1'000'003 frames the last block starts at 1'000'000 and holds only 3
        // frames.
        const int length = juce::jmin (100, frames - start);
        for (int n = 0; n < length; ++n)
        {
            input.setSample (0, n, value (start + n));
            output.setSample (0, n, 2.0f * value (start + n));
        }
        overview.add (input, output, length);
    }
}

TEST (WaveOverview, ShortStreamKeepsEachFrameInItsOwnColumn)
{
    WaveOverview overview (64);
    // The values alternate in sign and grow: 0, -0.1, 0.2, -0.3 and so on. Even frames are
    // therefore checked against the column maximum and odd frames against the column minimum.
    feed (overview, 10, [] (int n) { return n % 2 == 0 ? 0.1f * float (n) : -0.1f * float (n); });
    // Ten frames over ten columns gives each column exactly one frame. Each column's extreme must
    // then be that frame's own value.
    const auto columns = overview.columns (10);
    ASSERT_EQ (columns.size(), 10u);
    for (int x = 0; x < 10; ++x)
    {
        const float expected = x % 2 == 0 ? 0.1f * float (x) : -0.1f * float (x);
        EXPECT_FLOAT_EQ (x % 2 == 0 ? columns[size_t (x)].inMax : columns[size_t (x)].inMin, expected) << x;
        EXPECT_FLOAT_EQ (x % 2 == 0 ? columns[size_t (x)].outMax : columns[size_t (x)].outMin, 2.0f * expected) << x;
    }
    EXPECT_EQ (overview.frames(), 10);
}

TEST (WaveOverview, LongStreamKeepsItsExtremesAndTheirOrder)
{
    // Neither the frame count nor the block count divides evenly, so the last block is partial and
    // the columns cannot split the stream evenly.
    constexpr int frames = 1'000'003, width = 50;
    WaveOverview overview (64);
    // The ramp runs from -1 at frame 0 to exactly 1 at the last frame. The output is twice the
    // input, so the last column's outPeak is 2.
    feed (overview, frames, [] (int n) { return -1.0f + 2.0f * float (n) / float (frames - 1); }); // a rising ramp
    EXPECT_EQ (overview.frames(), frames);

    const auto columns = overview.columns (width);
    EXPECT_FLOAT_EQ (columns.front().inMin, -1.0f);
    EXPECT_FLOAT_EQ (columns.back().inMax, 1.0f);
    EXPECT_FLOAT_EQ (columns.back().outPeak, 2.0f);
    for (size_t x = 1; x < columns.size(); ++x)
    {
        EXPECT_LE (columns[x].inMin, columns[x].inMax);
        // On a rising ramp, each column's maximum must not exceed the next column's minimum. The
        // 1e-6 allows for float rounding at the shared boundary.
        EXPECT_LE (columns[x - 1].inMax, columns[x].inMin + 1.0e-6f) << "column " << x << " is out of time order";
    }
}

TEST (WaveOverview, SpikeStaysWhereItHappened)
{
    constexpr int frames = 480'000, spike = 360'000, width = 100;
    WaveOverview overview (256);
    feed (overview, frames, [] (int n) { return n == spike ? 0.9f : 0.01f; });
    const auto columns = overview.columns (width);
    int loudest = 0;
    // The comparison is strict, so when two columns tie, the earlier one is kept.
    for (int x = 0; x < width; ++x)
        if (columns[size_t (x)].inPeak > columns[size_t (loudest)].inPeak)
            loudest = x;
    EXPECT_FLOAT_EQ (columns[size_t (loudest)].inPeak, 0.9f);
    // The spike is 360'000 of 480'000 frames. At width 100 that is column 360'000 * 100 / 480'000
    // = 75, and one column of slack allows for where bucket edges fall.
    EXPECT_NEAR (loudest, spike * width / frames, 1);
}
} // namespace

// From a second to a day, the time axis keeps its labels apart and each one different.
TEST (TimeAxis, LabelsStayLegibleFromASecondToADay)
{
    struct Case
    {
        double seconds;
        const char* secondLabel;
    };
    for (const auto& c :
         { Case{ 1.0, "0.1 s" }, Case{ 90.0, "10 s" }, Case{ 5.0 * 3600.0 + 7.0, "30:00" }, Case{ 24.0 * 3600.0, "2:00:00" } })
    {
        // ticks[1] is the first tick after the origin, so its label shows the interval chosen for
        // that duration on a 1320 pixel axis.
        const auto ticks = zel::render::timeAxisTicks (c.seconds, 1320);
        ASSERT_GE (ticks.size(), 2u) << c.seconds;
        EXPECT_EQ (ticks[1].label, c.secondLabel) << c.seconds;
        for (size_t i = 1; i < ticks.size(); ++i)
        {
            // Adjacent ticks must be at least 80 pixels apart and carry different labels for every
            // duration, from one second up to a whole day.
            EXPECT_GE (ticks[i].x - ticks[i - 1].x, 80) << c.seconds << " s: " << ticks[i].label;
            EXPECT_NE (ticks[i].label, ticks[i - 1].label) << c.seconds;
        }
        EXPECT_LE (ticks.back().x, 1320) << c.seconds;
    }
}
