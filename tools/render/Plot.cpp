/*
 * Turns a render into pictures. WaveOverview gathers dry input and shaped output into min, max and
 * peak buckets as blocks arrive. columns() spreads those buckets over pixel columns, and drawRun
 * paints them as an amber output fill, an input outline and a gain curve taken from the ratio of
 * peaks. drawSheet stacks runs into one image with the time axis under the last one, and pngBytes
 * encodes the image. A PlotRun only points at its overview, which must outlive the drawing.
 */
#include "Plot.h"

#include "ui/Theme.h"

#include <cmath>

namespace zel::render
{
namespace
{
    // Half the gain lane's span: the lane shows -12 to +12 dB, and yOfDb pins anything beyond that
    // to the lane's edge.
    constexpr float gainRangeDb = 12.0f;
    // The left margin holds the lane and dB labels; the title and the time ticks start at the same
    // edge.
    constexpr int leftMargin = 64, rightMargin = 16;

    // Steps a reader counts in: parts of a second, seconds, minutes, hours.
    double niceStep (double seconds, int pixels)
    {
        // Example: 60 s over 900 px wants a step of at least 6 s, so the loop picks 10 s and the
        // ticks fall 150 px apart.
        const double wanted = seconds * 90.0 / juce::jmax (1, pixels); // a label about every 90 px
        for (double step : { 0.01, 0.02, 0.05,  0.1,   0.2,   0.25,  0.5,    1.0,    2.0,    5.0,     10.0,    15.0,
                             30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0, 7200.0, 10800.0, 21600.0, 43200.0 })
            if (step >= wanted)
                return step;
        // Beyond the half-day step, the step becomes whole days; for example, a wanted step of
        // 100000 s gives 172800 s.
        return 86400.0 * std::ceil (wanted / 86400.0);
    }

    // "0.25 s" and "12 s" below a minute, then "m:ss", then "h:mm:ss".
    juce::String timeLabel (double t, double step)
    {
        // The decimal places follow the step: 2 below 0.1 s, 1 below 1 s, else 0. So 0.05 s steps
        // show as "0.05 s" and 5 s steps as "5 s".
        if (step < 60.0)
            return juce::String (t, step < 0.1 ? 2 : (step < 1.0 ? 1 : 0)) + " s";
        // From a one-minute step on, t is rounded to whole seconds: 125 s gives 2:05 and 3725 s
        // gives 1:02:05.
        const auto whole = static_cast<juce::int64> (std::llround (t));
        const auto seconds = juce::String (whole % 60).paddedLeft ('0', 2);
        if (whole < 3600)
            return juce::String (whole / 60) + ":" + seconds;
        return juce::String (whole / 3600) + ":" + juce::String ((whole / 60) % 60).paddedLeft ('0', 2) + ":" + seconds;
    }

    juce::Font labelFont (float height) { return juce::Font (juce::FontOptions (height)); }
} // namespace

std::vector<TimeTick> timeAxisTicks (double seconds, int width)
{
    std::vector<TimeTick> ticks;
    const double step = niceStep (seconds, width);
    // Ticks run from 0 to the last whole step not past the end; the small tolerance keeps a tick
    // that lands exactly on `seconds` despite rounding. x is the tick's share of the duration
    // times the width, so the end maps to the width itself. `seconds` must be above zero, as
    // drawRun ensures by counting at least one frame.
    for (int i = 0; i * step <= seconds + 1e-9; ++i)
        ticks.push_back ({ static_cast<int> (std::lround (i * step / seconds * width)), timeLabel (i * step, step) });
    return ticks;
}

// Widens this column to cover both stretches: the extremes take min and max, and the peaks take
// the larger value.
void PlotColumn::merge (const PlotColumn& other)
{
    inMin = juce::jmin (inMin, other.inMin);
    inMax = juce::jmax (inMax, other.inMax);
    outMin = juce::jmin (outMin, other.outMin);
    outMax = juce::jmax (outMax, other.outMax);
    inPeak = juce::jmax (inPeak, other.inPeak);
    outPeak = juce::jmax (outPeak, other.outPeak);
}

// Capacity is rounded down to an even number of at least 2, so that halve() pairs every bucket;
// 8191 becomes 8190 and 1 becomes 2.
WaveOverview::WaveOverview (int maxBuckets)
    : capacity (static_cast<size_t> (juce::jmax (2, maxBuckets & ~1)))
{
    buckets.reserve (capacity);
}

void WaveOverview::halve()
{
    // Neighbours merge pairwise into the front half. Writing buckets[i] cannot overwrite a pair
    // not yet read, since i is never above 2i. Capacity is even and halving runs only when the
    // buckets are full, so no bucket is left unpaired.
    for (size_t i = 0; i < buckets.size() / 2; ++i)
    {
        auto merged = buckets[2 * i];
        merged.merge (buckets[2 * i + 1]);
        buckets[i] = merged;
    }
    buckets.resize (buckets.size() / 2);
    // Every remaining bucket now spans twice the frames, and new buckets close at the doubled
    // count too.
    framesPerBucket *= 2;
}

void WaveOverview::add (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int frames)
{
    for (int n = 0; n < frames; ++n)
    {
        // A bucket closes once it holds framesPerBucket frames. At capacity, halving first frees
        // half the slots: after 8192 one-frame buckets, the next frame opens bucket 4097, which
        // holds 2 frames.
        if (buckets.empty() || framesInLast == framesPerBucket)
        {
            if (buckets.size() == capacity)
                halve();
            // A new bucket starts at its first frame, so that it holds true extremes rather than 0.
            const float a = input.getSample (0, n), b = output.getSample (0, n);
            // Only channel 0 seeds the bucket; the channel loop below then folds in every channel,
            // channel 0 included.
            buckets.push_back ({ a, a, b, b, std::abs (a), std::abs (b) });
            framesInLast = 0;
        }
        auto& c = buckets.back();
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
        {
            const float a = input.getSample (ch, n), b = output.getSample (ch, n);
            c.inMin = juce::jmin (c.inMin, a);
            c.inMax = juce::jmax (c.inMax, a);
            c.outMin = juce::jmin (c.outMin, b);
            c.outMax = juce::jmax (c.outMax, b);
            c.inPeak = juce::jmax (c.inPeak, std::abs (a));
            c.outPeak = juce::jmax (c.outPeak, std::abs (b));
        }
        ++framesInLast;
        ++totalFrames;
    }
}

std::vector<PlotColumn> WaveOverview::columns (int width) const
{
    std::vector<PlotColumn> result (static_cast<size_t> (juce::jmax (0, width)));
    const auto count = static_cast<juce::int64> (buckets.size());
    for (int x = 0; x < width && count > 0; ++x)
    {
        // Column x takes buckets from count·x/width up to count·(x+1)/width, at least one. Ten
        // buckets over 4 columns give 0–1, 2–4, 5–6 and 7–9. With fewer buckets than columns,
        // neighbouring columns repeat a bucket. With no buckets, every column stays zero.
        const auto start = count * x / width;
        const auto end = juce::jmax (start + 1, count * (x + 1) / width);
        auto& column = result[static_cast<size_t> (x)];
        column = buckets[static_cast<size_t> (start)];
        for (auto i = start + 1; i < end; ++i)
            column.merge (buckets[static_cast<size_t> (i)]);
    }
    return result;
}

void drawRun (juce::Graphics& g, juce::Rectangle<int> area, const PlotRun& run, double sampleRate, bool timeAxis)
{
    const auto& theme = zel::ui::obsidianTheme();
    auto bounds = area.reduced (0, 6);

    g.setColour (theme.text);
    g.setFont (labelFont (15.0f).boldened());
    g.drawText (run.title, bounds.removeFromTop (22).withTrimmedLeft (leftMargin), juce::Justification::centredLeft, true);

    auto axis = timeAxis ? bounds.removeFromBottom (22) : juce::Rectangle<int>();
    auto plot = bounds.withTrimmedLeft (leftMargin).withTrimmedRight (rightMargin);
    // The wave lane takes three fifths of the space below the title, an 8 px gap follows, and the
    // gain lane takes the rest.
    auto waveLane = plot.removeFromTop (plot.getHeight() * 3 / 5);
    plot.removeFromTop (8);
    auto gainLane = plot;

    g.setColour (theme.surface);
    g.fillRect (waveLane);
    g.fillRect (gainLane);

    const auto columns = run.overview->columns (waveLane.getWidth());
    // `half` leaves 2 px clear at the top and bottom; yOfSample pins samples outside ±1 to the
    // lane's edge.
    const float mid = static_cast<float> (waveLane.getCentreY()), half = static_cast<float> (waveLane.getHeight()) * 0.5f - 2.0f;
    auto yOfSample = [&] (float v) { return mid - juce::jlimit (-1.0f, 1.0f, v) * half; };

    // The output filled in amber, the input as a light outline over it: where the shaper boosted,
    // amber stands out beyond the line; where it cut, the line stands out beyond the amber.
    g.setColour (theme.accent.withAlpha (0.8f));
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const auto& c = columns[i];
        // Each pixel column is one vertical line from outMax down to outMin; the extra pixel keeps
        // a flat or silent column visible.
        g.drawVerticalLine (waveLane.getX() + static_cast<int> (i), yOfSample (c.outMax), yOfSample (c.outMin) + 1.0f);
    }
    // The input's maxima and minima form two separate polylines through the column centres, so the
    // outline traces the envelope without filling it.
    juce::Path upper, lower;
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const float x = static_cast<float> (waveLane.getX() + static_cast<int> (i)) + 0.5f;
        const auto& c = columns[i];
        if (i == 0)
        {
            upper.startNewSubPath (x, yOfSample (c.inMax));
            lower.startNewSubPath (x, yOfSample (c.inMin));
        }
        else
        {
            upper.lineTo (x, yOfSample (c.inMax));
            lower.lineTo (x, yOfSample (c.inMin));
        }
    }
    g.setColour (theme.text.withAlpha (0.85f));
    g.strokePath (upper, juce::PathStrokeType (1.0f));
    g.strokePath (lower, juce::PathStrokeType (1.0f));

    // Gain lane: -12 ... +12 dB with grid lines every 6 dB.
    auto yOfDb = [&] (float db)
    {
        // +12 dB maps to t = 0 at the top and -12 dB to t = 1; +6 dB gives t = 0.25. The 2 px
        // inset keeps the outer grid lines inside the lane.
        const float t = (gainRangeDb - juce::jlimit (-gainRangeDb, gainRangeDb, db)) / (2.0f * gainRangeDb);
        return static_cast<float> (gainLane.getY()) + 2.0f + t * (static_cast<float> (gainLane.getHeight()) - 4.0f);
    };
    g.setFont (labelFont (12.0f));
    for (float db : { 12.0f, 6.0f, 0.0f, -6.0f, -12.0f })
    {
        // The 0 dB line, where the output peak equals the input peak, is drawn brighter than the
        // other grid lines.
        g.setColour (juce::approximatelyEqual (db, 0.0f) ? theme.outline.brighter (0.4f) : theme.track);
        g.drawHorizontalLine (juce::roundToInt (yOfDb (db)), static_cast<float> (gainLane.getX()),
                              static_cast<float> (gainLane.getRight()));
        g.setColour (theme.textDim);
        g.drawText ((db > 0 ? "+" : "") + juce::String (static_cast<int> (db)) + " dB",
                    juce::Rectangle<float> (static_cast<float> (area.getX()), yOfDb (db) - 7.0f, leftMargin - 8.0f, 14.0f),
                    juce::Justification::centredRight);
    }

    juce::Path gain;
    bool drawing = false;
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const auto& c = columns[i];
        if (c.inPeak < 1.0e-4f) // too quiet to tell a gain from the signal
        {
            drawing = false;
            continue;
        }
        // Gain is the ratio of the column peaks in dB, so an output peak of 0.5 against an input
        // peak of 1.0 plots at about -6 dB. The floor keeps log10 finite for a silent output,
        // which is then pinned to -12 dB.
        const float db = 20.0f * std::log10 (juce::jmax (c.outPeak, 1.0e-9f) / c.inPeak);
        const float x = static_cast<float> (gainLane.getX() + static_cast<int> (i)), y = yOfDb (db);
        // After a skipped quiet column a new subpath starts, which leaves a gap instead of a line
        // bridging the silence.
        if (drawing)
            gain.lineTo (x, y);
        else
            gain.startNewSubPath (x, y);
        drawing = true;
    }
    g.setColour (theme.secondary);
    g.strokePath (gain, juce::PathStrokeType (1.6f));

    g.setColour (theme.textDim);
    g.drawText ("wave", juce::Rectangle<int> (area.getX(), waveLane.getY(), leftMargin - 8, waveLane.getHeight()),
                juce::Justification::centredRight);
    g.setColour (theme.text);
    g.drawText ("input (line)", waveLane.withTrimmedLeft (6).removeFromTop (16), juce::Justification::centredLeft);
    g.setColour (theme.accent);
    g.drawText ("output (filled)", waveLane.withTrimmedLeft (86).removeFromTop (16), juce::Justification::centredLeft);
    g.setColour (theme.secondary);
    g.drawText ("applied gain", gainLane.withTrimmedLeft (6).removeFromTop (16), juce::Justification::centredLeft);

    if (timeAxis)
    {
        // At least one frame is counted, so that timeAxisTicks never divides by a zero duration.
        const double seconds = static_cast<double> (juce::jmax<juce::int64> (1, run.overview->frames())) / sampleRate;
        g.setColour (theme.textDim);
        for (const auto& tick : timeAxisTicks (seconds, gainLane.getWidth()))
        {
            const int x = gainLane.getX() + tick.x;
            g.drawVerticalLine (x, static_cast<float> (axis.getY()), static_cast<float> (axis.getY()) + 5.0f);
            g.drawText (tick.label, juce::Rectangle<int> (x - 40, axis.getY() + 5, 80, 16), juce::Justification::centred);
        }
    }
}

juce::Image drawSheet (const std::vector<PlotRun>& runs, double sampleRate, int width, int heightPerRun)
{
    // The 24 px for the time axis are added once, because only the last run draws it.
    const int height = static_cast<int> (runs.size()) * heightPerRun + 24;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (zel::ui::obsidianTheme().background);
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const bool last = i + 1 == runs.size();
        // The last run's area is stretched by the axis height, so its lanes keep the same size as
        // those above it.
        drawRun (g, { 0, static_cast<int> (i) * heightPerRun, width, heightPerRun + (last ? 24 : 0) }, runs[i], sampleRate, last);
    }
    return image;
}

juce::MemoryBlock pngBytes (const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return stream.getMemoryBlock();
}

juce::Image drawPlot (const WaveOverview& overview, double sampleRate, const juce::String& title)
{
    return drawSheet ({ { title, &overview } }, sampleRate, 1400, 396); // 1400 x 420 with the time axis
}
} // namespace zel::render
