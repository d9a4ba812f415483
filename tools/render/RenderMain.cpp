// zel-render: runs audio files through the plug-in's processor exactly as a host does.
// The command line is read in CommandLine.cpp, inputs and outputs are planned and checked in
// RenderPlan.cpp, the built-in demo is in Demo.cpp; this file runs the plan and reports.
#include "CommandLine.h"
#include "Demo.h"
#include "Interruptions.h"
#include "OutputFile.h"
#include "RenderPlan.h"
#include "Text.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace zel::render;

// Converts a linear amplitude to decibels with one decimal: 0.5 gives -6.0 and 1.0 gives 0.0. Zero
// or below prints "-inf", and any non-finite value, NaN included, prints "+inf".
juce::String db (double linear)
{
    if (! std::isfinite (linear))
        return "+inf";
    return linear > 0.0 ? juce::String (20.0 * std::log10 (linear), 1) : juce::String ("-inf");
}

juce::String summaryOf (const Job& job, const Result& r)
{
    const float crestChange = r.out.crestDb() - r.in.crestDb();
    // When the crest factor of either side is not finite, the difference is not finite either, and
    // the text says "not measurable" rather than printing a number.
    const auto crest = std::isfinite (crestChange) ? (crestChange >= 0 ? "+" : "") + juce::String (crestChange, 2) + " dB"
                                                   : juce::String ("not measurable");
    // The summary goes to the report stream, which is standard error when the audio itself goes to
    // standard output.
    return displayName (job.input.filename()) + " -> " +
           (isStandardStream (job.output) ? "standard output" : displayName (job.output)) + ": peak " + db (r.in.peak) + " -> " +
           db (r.out.peak) + " dBFS, RMS " + db (r.in.rms()) + " -> " + db (r.out.rms()) + " dBFS, crest factor " + crest;
}

// What the output does not show by itself: samples that were not audio, clipping, a short file,
// metadata the format cannot hold.
std::vector<juce::String> warningsOf (const Job& job, const Result& r)
{
    // Each condition adds at most one line, in a fixed order, so a file's warnings always read in
    // the same sequence.
    std::vector<juce::String> warnings;
    if (r.shortfallWarning.isNotEmpty())
        warnings.push_back (r.shortfallWarning);
    if (r.roundedIntegers)
        warnings.push_back ("its 32-bit integer samples were rounded to 24 significant bits (the renderer works in 32-bit "
                            "floating point); the output is not bit for bit");
    if (r.nonFiniteSamples > 0)
        warnings.push_back (juce::String (r.nonFiniteSamples) +
                            " input samples were NaN or infinite; they were shaped as silence, and the output holds 0.0 there");
    if (r.overflowedSamples > 0)
        warnings.push_back (juce::String (r.overflowedSamples) +
                            " output samples overflowed to infinity; the output holds the largest float of their sign there");
    if (r.clippedSamples > 0)
    {
        // Whether the chosen format offers 32 bits decides the advice: if it does, only --bits 32
        // is suggested; if not, the hint also switches the format to wav.
        const bool hasFloat =
            std::find (job.format->bitDepths.begin(), job.format->bitDepths.end(), 32) != job.format->bitDepths.end();
        warnings.push_back (juce::String (r.clippedSamples) + " samples clipped at full scale in the " + juce::String (r.bits) +
                            "-bit output (the peak before clipping is +" + db (r.out.peak) + " dBFS); write floating point (" +
                            (hasFloat ? "--bits 32" : "--format wav --bits 32") + ") to keep them");
    }
    if (! r.notReadFromInput.isEmpty())
        warnings.push_back ("these could not be read from the input, so the output lacks: " +
                            r.notReadFromInput.joinIntoString (", "));
    if (! r.notCarried.isEmpty())
        warnings.push_back (juce::String (job.format->name) +
                            " cannot hold, so the output lacks: " + r.notCarried.joinIntoString (", "));
    return warnings;
}

void drawProgress (juce::int64 done, juce::int64 total, int filesDone, int files)
{
    // The share is the weight done, limited to 0..1; with no weight at all the bar shows full.
    // Example: 50 of 200 gives 0.25, which fills 7 of 30 cells (7.5, cut down) and prints 25%.
    const double share = total > 0 ? juce::jlimit (0.0, 1.0, double (done) / double (total)) : 1.0;
    const int width = 30, filled = static_cast<int> (share * width);
    std::fprintf (stderr, "\r[%s%s] %3d%%  %d/%d files", std::string (static_cast<size_t> (filled), '#').c_str(),
                  std::string (static_cast<size_t> (width - filled), '-').c_str(), static_cast<int> (share * 100.0), filesDone,
                  files);
    std::fflush (stderr);
}

// Files rendered at once: as asked (or one per core), and no more than the open-file limit allows;
// a job holds its input, its output, the output's folder and its picture open at most, and needs
// a thread's stack and its buffers of address space.
int workersFor (const Options& options, int jobs)
{
    // Address space set aside per worker: 24 MiB for a thread's stack and a job's buffers.
    constexpr rlim_t workerBytes = 24 << 20;
    // hardware_concurrency may report 0, so the count is raised to at least one.
    int workers = options.jobs > 0 ? options.jobs : static_cast<int> (juce::jmax (1u, std::thread::hardware_concurrency()));
    rlimit files{};
    // Keeps 24 descriptors aside and allows four per job, with the limit first capped at 1 << 20
    // so it fits an int. With a limit of 1024: (1024 - 24) / 4 = 250 workers at most.
    if (::getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        workers =
            juce::jmin (workers, juce::jmax (1, (static_cast<int> (juce::jmin<rlim_t> (files.rlim_cur, 1 << 20)) - 24) / 4));
    // Under a limit of address space, each thread takes its stack and a job's buffers from what is left.
    rlimit space{};
    long pages = 0;
    if (::getrlimit (RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        if (std::FILE* statm = std::fopen ("/proc/self/statm", "r"))
        {
            // The first field of /proc/self/statm is the program's total size in pages; multiplied
            // by the page size it gives the address space already in use. If the file cannot be
            // read, the address-space limit caps nothing.
            if (std::fscanf (statm, "%ld", &pages) == 1)
            {
                const auto used = static_cast<rlim_t> (pages) * static_cast<rlim_t> (::sysconf (_SC_PAGESIZE));
                const auto left = space.rlim_cur > used ? space.rlim_cur - used : 0;
                // Example: 240 MiB left allows 10 workers; the count never drops below one.
                workers = juce::jmin (workers, juce::jmax (1, static_cast<int> (left / workerBytes)));
            }
            std::fclose (statm);
        }
    // There are never more threads than jobs.
    return juce::jmin (jobs, workers);
}

int renderFiles (const Options& options)
{
    // planRender throws UsageError for any problem with the command line, which main reports
    // before any file is written.
    const auto plan = planRender (options);
    // With the audio on standard output, everything else goes to standard error.
    auto& report = plan.toStandardOutput ? std::cerr : std::cout;
    // The state is written through writeWholeFile under the same --force and protected-file rules
    // as the audio outputs, before any job runs; a failure ends the run with status 1.
    if (! options.saveState.empty())
    {
        auto processor = createConfiguredProcessor (options.settings);
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        if (const auto error =
                writeWholeFile (options.saveState, block.getData(), block.getSize(), options.force, plan.protectedFiles);
            error.isNotEmpty())
        {
            std::cerr << "zel-render: " << error << "\n";
            return 1;
        }
        report << "state: " << displayName (options.saveState) << "\n";
    }

    const int count = static_cast<int> (plan.jobs.size());
    juce::int64 totalWeight = 0;
    for (const auto& job : plan.jobs)
        totalWeight += job.progressWeight;

    // One slot per job, written only by the thread that claimed that index, so the results need no
    // lock.
    std::vector<Result> results (static_cast<size_t> (count));
    std::atomic<int> next{ 0 }, finished{ 0 };
    Progress progress;
    auto work = [&]
    {
        // Each pass takes the next unclaimed index from the shared atomic counter, so jobs are
        // handed out in plan order and none is rendered twice.
        for (int i = next++; i < count; i = next++)
        {
            const auto index = static_cast<size_t> (i);
            try
            {
                results[index] = renderFile (plan.jobs[index], options.settings, options.force, plan.protectedFiles, progress);
            }
            catch (const std::bad_alloc&)
            {
                // The prepared message is used because building a new string could itself fail for
                // lack of memory.
                results[index].error = outOfMemoryMessage();
            }
            catch (const std::exception& error)
            {
                // Composing this message allocates, so a bad_alloc while doing it falls back to
                // the prepared message.
                try
                {
                    results[index].error = "unexpected failure: " + printable (error.what());
                }
                catch (const std::bad_alloc&)
                {
                    results[index].error = outOfMemoryMessage();
                }
            }
            // Failed jobs are counted too, otherwise the progress loop below would never end.
            ++finished;
        }
    };

    // As many threads as can be made; when none can, this thread renders.
    outOfMemoryMessage();
    std::vector<std::thread> threads;
    const int workers = workersFor (options, count);
    threads.reserve (static_cast<size_t> (workers));
    for (int w = workers; w > 0; --w)
    {
        try
        {
            // A failed thread start stops the loop; the threads already running share all the jobs
            // between them.
            threads.emplace_back (work);
        }
        catch (const std::exception&) // no thread or no memory for one
        {
            break;
        }
    }
    // With no thread started, this call renders every job before returning, so finished already
    // equals count and the loop below draws nothing.
    if (threads.empty())
        work();

    // The bar is drawn only when standard error is a terminal, so redirected logs get no
    // carriage-return lines.
    const bool showProgress = count > 0 && isatty (STDERR_FILENO) != 0;
    while (showProgress && finished < count)
    {
        drawProgress (progress.done, totalWeight, finished, count);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    for (auto& thread : threads)
        thread.join();
    if (showProgress)
    {
        // A final full bar, then a newline, so the report starts on its own line.
        drawProgress (totalWeight, totalWeight, count, count);
        std::fprintf (stderr, "\n");
    }

    int failures = 0;
    // Results are reported in plan order after every thread has joined, so the lines of jobs run
    // in parallel never interleave.
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& job = plan.jobs[i];
        const auto& result = results[i];
        if (! result.ok)
        {
            std::cerr << "zel-render: " << displayName (job.input) << ": " << result.error << "\n";
            ++failures;
            continue;
        }
        report << summaryOf (job, result) << "\n";
        for (const auto& warning : warningsOf (job, result))
            std::cerr << "zel-render: warning: " << displayName (job.input) << ": " << warning << "\n";
    }
    // The picture is reported only when every job succeeded.
    if (! options.plot.empty() && failures == 0)
        report << "picture: " << displayName (options.plot) << "\n";
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    handleInterruptions(); // before any other thread starts, so that all of them inherit the mask
    const std::vector<std::string> args (argv + 1, argv + argc);
    try
    {
        const juce::ScopedJuceInitialiser_GUI juce; // fonts for the pictures
        try
        {
            const auto options = parse (args);
            return ! options.demoFolder.empty() ? renderDemo (options) : renderFiles (options);
        }
        catch (const UsageError& error)
        {
            // An empty message means: show the usage text, on standard output with status 0 when
            // -h or --help was given, otherwise on standard error with status 2.
            if (error.message.isEmpty())
            {
                const bool askedForHelp = std::find (args.begin(), args.end(), "-h") != args.end() ||
                                          std::find (args.begin(), args.end(), "--help") != args.end();
                (askedForHelp ? std::cout : std::cerr) << usageText();
                return askedForHelp ? 0 : 2;
            }
            std::cerr << "zel-render: " << error.message << "\n";
            return 2;
        }
    }
    catch (const std::exception& error)
    {
        // Anything other than a usage error ends with status 1.
        std::cerr << "zel-render: unexpected failure: " << printable (error.what()) << "\n";
    }
    catch (...)
    {
        std::cerr << "zel-render: unexpected failure\n";
    }
    return 1;
}
