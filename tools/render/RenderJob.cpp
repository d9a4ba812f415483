/*
 * Renders one input file through a TransientProcessor into one output. It opens the reader,
 * creates the output file (unless writing to standard output) and the writer, and builds and
 * prepares the processor under a lock. It then loops: read a block, silence non-finite input,
 * process, limit overflow, measure, write. After the loop the writer is finished, the output is
 * read back and checked, and the file is committed under its name. A plot image, if one is asked
 * for, is written only after the audio succeeded.
 */
#include "RenderJob.h"

#include "AudioReader.h"
#include "AudioWriter.h"
#include "OfflineRender.h"
#include "OutputFile.h"
#include "ParameterValues.h"
#include "Plot.h"
#include "PluginProcessor.h"
#include "Text.h"
#include "WriteBackCheck.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <unistd.h>

namespace zel::render
{
namespace
{
    // Serialises processor setup across concurrent jobs; it is held from the memory probe until
    // the buffers exist, not during processing.
    std::mutex setupMutex;
    // More than building and preparing a processor and its buffers takes, with room to spare.
    constexpr size_t setupHeadroomBytes = 1 << 20;

    // NaN and infinity would reach the output and poison every level figure; they become silence.
    juce::int64 silenceNonFinite (juce::AudioBuffer<float>& audio, int frames)
    {
        juce::int64 count = 0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            float* samples = audio.getWritePointer (ch);
            for (int n = 0; n < frames; ++n)
                if (! std::isfinite (samples[n]))
                {
                    // Both NaN and ±infinity become 0 on the way in, unlike limitOverflow after
                    // processing, which keeps an infinity's sign.
                    samples[n] = 0.0f;
                    ++count;
                }
        }
        return count;
    }

    // Shaping a signal near the largest float can overflow: infinity becomes the largest float of
    // its sign, so that the output stays a number, and is counted.
    juce::int64 limitOverflow (juce::AudioBuffer<float>& audio, int frames)
    {
        juce::int64 count = 0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            float* samples = audio.getWritePointer (ch);
            for (int n = 0; n < frames; ++n)
                if (! std::isfinite (samples[n]))
                {
                    // +inf becomes about 3.4e38 and -inf about -3.4e38; NaN has no sign to keep
                    // and becomes 0.
                    samples[n] = std::isnan (samples[n]) ? 0.0f : std::copysign (std::numeric_limits<float>::max(), samples[n]);
                    ++count;
                }
        }
        return count;
    }

    // Counts single samples, not frames: one stereo frame over full scale on both channels counts
    // 2.
    juce::int64 countBeyondFullScale (const juce::AudioBuffer<float>& audio, int frames)
    {
        juce::int64 count = 0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const float* samples = audio.getReadPointer (ch);
            for (int n = 0; n < frames; ++n)
                count += std::abs (samples[n]) > 1.0f ? 1 : 0;
        }
        return count;
    }
} // namespace

std::unique_ptr<juce::AudioProcessor> createConfiguredProcessor (const Settings& settings)
{
    // Settings apply in order: a stored state block, then a preset, then explicit attack, sustain
    // and bypass, so each later setting overrides what an earlier one set.
    auto processor = std::make_unique<TransientProcessor>();
    if (settings.stateBlock.getSize() > 0)
        processor->setStateInformation (settings.stateBlock.getData(), static_cast<int> (settings.stateBlock.getSize()));
    if (settings.presetIndex >= 0)
        processor->setCurrentProgram (settings.presetIndex);
    if (settings.attack.has_value())
        Parameters::setValue (processor->parameters, Parameters::attack.id, *settings.attack);
    if (settings.sustain.has_value())
        Parameters::setValue (processor->parameters, Parameters::sustain.id, *settings.sustain);
    if (settings.bypass)
        Parameters::setValue (processor->parameters, Parameters::bypass.id, 1.0f);
    return processor;
}

void Levels::add (const juce::AudioBuffer<float>& audio, int frames)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* values = audio.getReadPointer (ch);
        for (int n = 0; n < frames; ++n)
        {
            peak = juce::jmax (peak, std::abs (values[n]));
            // Squares are summed in double for long files. `samples` counts every channel's
            // values, so rms is the mean over all channels together.
            sumOfSquares += double (values[n]) * values[n];
        }
    }
    samples += juce::int64 (audio.getNumChannels()) * frames;
}

float Levels::rms() const { return samples > 0 ? static_cast<float> (std::sqrt (sumOfSquares / double (samples))) : 0.0f; }

// The crest factor in dB: a full-scale sine has peak 1 and rms about 0.707, giving about 3 dB.
// Silence gives 0 instead of a division by zero.
float Levels::crestDb() const { return rms() > 0.0f ? 20.0f * std::log10 (peak / rms()) : 0.0f; }

const juce::String& outOfMemoryMessage()
{
    static const juce::String message ("not enough memory to render it (fewer --jobs, or a higher memory limit, may help)");
    return message;
}

Result renderFile (const Job& job, const Settings& settings, bool replace, const std::vector<FileIdentity>& protectedFiles,
                   Progress& progress)
{
    Result result;
    auto reader = AudioReader::open (job.input, result.error);
    if (reader == nullptr)
        return result;

    // Standard output gets no OutputFile, since nothing can be renamed into place there; the
    // writer goes straight to descriptor 1.
    const bool toStandardOutput = isStandardStream (job.output);
    std::unique_ptr<OutputFile> output;
    if (! toStandardOutput)
    {
        // Errors from testing or creating the folder stay in `error` and are not reported; a
        // folder that could not be made shows up as OutputFile::create failing.
        if (std::error_code error;
            job.output.has_parent_path() && ! std::filesystem::is_directory (job.output.parent_path(), error))
            std::filesystem::create_directory (job.output.parent_path(), error); // a subfolder of a --recursive run
        output = OutputFile::create (job.output, result.error);
        if (output == nullptr)
            return result;
    }
    // A bits setting of 0 or less means the format's default, for example 24 for flac.
    result.bits = settings.bits > 0 ? settings.bits : job.format->defaultBits;
    AudioWriter::Setup setup;
    setup.format = job.format;
    setup.bits = result.bits;
    setup.channels = reader->channels();
    setup.sampleRate = reader->sampleRate();
    setup.expectedFrames = reader->frames();
    // Standard output redirected to a regular file is not treated as a pipe, so formats that
    // cannot stream are still allowed there.
    setup.toPipe = toStandardOutput && ! isRegularFile (STDOUT_FILENO);
    setup.metadata = job.carryMetadata ? &reader->metadata() : nullptr;
    auto writer =
        AudioWriter::create (toStandardOutput ? STDOUT_FILENO : output->descriptor(), setup, result.notCarried, result.error);
    if (writer == nullptr)
        return result;

    // The framework does not check every allocation it makes while a processor is built and prepared:
    // out of memory there is a crash. So one job at a time sets up, and only while the memory a
    // setup needs can be had; otherwise this file fails with a message.
    std::unique_lock setupLock (setupMutex);
    // The 1 MiB probe is allocated and freed at once, under the lock. If even that fails, the job
    // stops before the setup's unchecked allocations.
    if (void* headroom = std::malloc (setupHeadroomBytes); headroom != nullptr)
        std::free (headroom);
    else
    {
        result.error = outOfMemoryMessage();
        return result;
    }
    auto processor = createConfiguredProcessor (settings);
    const int channels = reader->channels(), blockSize = settings.blockSize;
    zel::offline::prepareFor (*processor, channels, reader->sampleRate(), blockSize);

    // The dry copy gets channels only when a plot is wanted; otherwise it is an empty buffer.
    juce::AudioBuffer<float> block (channels, blockSize), dry (job.plot.empty() ? 0 : channels, blockSize);
    setupLock.unlock();
    juce::MidiBuffer midi;
    WaveOverview overview;
    juce::int64 framesDone = 0, progressAdded = 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (;;)
    {
        // read returns the number of frames filled, 0 at the end, or a negative value on a read
        // error. An error ends the job with the reader's message, and the OutputFile's destructor
        // removes the uncommitted temporary.
        const int frames = reader->read (block);
        if (frames < 0)
        {
            result.error = reader->error();
            return result;
        }
        if (frames == 0)
            break;
        result.nonFiniteSamples += silenceNonFinite (block, frames);
        result.in.add (block, frames);
        // The input is copied before processBlock overwrites `block` in place, so the plot can
        // compare the dry signal against the shaped one.
        if (! job.plot.empty())
            for (int ch = 0; ch < channels; ++ch)
                dry.copyFrom (ch, 0, block, ch, 0, frames);

        // `part` refers to block's channel memory without copying it, so processing writes into
        // `block` itself.
        juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), channels, frames); // the last block may be shorter
        processor->processBlock (part, midi);
        result.overflowedSamples += limitOverflow (part, frames);

        result.out.add (part, frames);
        if (writer->clips())
            result.clippedSamples += countBeyondFullScale (part, frames);
        // A failed write ends the loop; the error surfaces after finish() through writer->error().
        if (! writer->write (part, frames))
            break;
        if (! job.plot.empty())
            overview.add (dry, part, frames);

        framesDone += frames;
        if (reader->frames() > 0)
        {
            // Progress grows by this job's weight times its share of the frames read, and only the
            // difference from last time is added. jmin keeps a file longer than announced from
            // passing its weight. Weight 1000 with 250 of 1000 frames gives a share of 250.
            const auto share = job.progressWeight * juce::jmin (framesDone, reader->frames()) / reader->frames();
            progress.done += share - progressAdded;
            progressAdded = share;
        }
    }
    processor->releaseResources();
    result.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    result.shortfallWarning = reader->shortfallWarning();
    result.roundedIntegers = settings.bypass && reader->hasWideIntegers();
    // After the loop, the rest of this job's weight is added, so a file shorter than announced
    // still fills its part.
    progress.done += job.progressWeight - progressAdded;

    writer->finish();
    if (writer->pipeClosed())
        ::kill (::getpid(), SIGPIPE); // the reader went away: handled like an interruption
    if (toStandardOutput)
    {
        result.error = writer->error();
        if (job.carryMetadata && juce::String (job.format->name) == "ogg") // no reading back what went out
            nameLeftOutOfOggStream (reader->metadata(), result.notCarried);
        // A format that cannot stream went out only because standard output is a file (a pipe
        // refuses it): that file is read back like any other, through a descriptor of its own.
        if (result.error.isEmpty() && ! job.format->streams)
            if (const int readBack = ::open ("/proc/self/fd/1", O_RDONLY | O_CLOEXEC); readBack >= 0)
            {
                result.error = checkWritten (readBack, framesDone, job.carryMetadata ? &reader->metadata() : nullptr,
                                             writer->carriesChunks(), result.notCarried);
                ::close (readBack);
            }
    }
    else
    {
        // A writer error or a failed read-back marks the output as failed, so commit refuses and
        // the existing target is left as it was.
        if (writer->error().isNotEmpty())
            output->fail (writer->error());
        else if (const auto unreadable =
                     checkWritten (output->descriptor(), framesDone, job.carryMetadata ? &reader->metadata() : nullptr,
                                   writer->carriesChunks(), result.notCarried);
                 unreadable.isNotEmpty())
            output->fail (unreadable);
        result.error = output->commit (replace, protectedFiles);
    }
    // notReadFromInput reports input metadata the reader could not take in: from the chunk file
    // when raw chunks are carried, otherwise from the reader's own list.
    if (writer->carriesChunks())
        result.notReadFromInput = reader->metadata().chunkFile->unreadable();
    else if (job.carryMetadata)
        result.notReadFromInput = reader->metadata().unread;
    writer.reset();
    // The plot is written only when the audio succeeded; if the plot then fails, that failure
    // becomes the job's error even though the audio file is in place.
    if (result.error.isEmpty() && ! job.plot.empty())
    {
        const auto title = displayName (job.input.filename()) + "  (" + zel::offline::describeSettings (*processor) + ")";
        const auto png = pngBytes (drawPlot (overview, reader->sampleRate(), title));
        if (const auto failure = writeWholeFile (job.plot, png.getData(), png.getSize(), replace, protectedFiles);
            failure.isNotEmpty())
            result.error = "the audio was written to " + displayName (job.output) + ", but the picture was not: " + failure;
    }
    // `ok` depends only on the error string, so warnings and counts alone never fail a job.
    result.ok = result.error.isEmpty();
    return result;
}
} // namespace zel::render
