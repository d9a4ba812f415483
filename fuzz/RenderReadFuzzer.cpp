// libFuzzer target: opens its input as zel-render opens an input file, once as a regular file and
// once as a pipe, and reads what the renderer reads of it: the first bytes that tell its container,
// the header through libsndfile and libsndfile's log of it, the chunk list, the metadata, the first
// blocks of audio, the pages and comments of an Ogg stream, and what a pipe cannot give; a WAV, RF64,
// W64 or AIFF input's chunks are written into an output of its family (W64: WAV) and read back. The text helpers
// get the raw input as well. Any crash or sanitizer report is a finding, and so is text from the
// file that does not come out as the helpers promise.
#include "AudioReader.h"
#include "AudioWriter.h"
#include "OutputFormats.h"
#include "Text.h"
#include "WriteBackCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __asan_default_options();

// libsndfile takes some sizes from a header as they are (a CAF 'info' chunk of gigabytes) and asks
// malloc for that much; where malloc says no, it refuses the file. Here malloc says no beyond 1 GiB
// (a request the sanitizer or libFuzzer would otherwise stop the run at), so that libsndfile goes on
// as it does in the renderer. Operator new still stops the run, so the renderer's own allocations are
// judged.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=1024"; }

// libsndfile (1.2.0) leaks the Vorbis setup that vorbis_info_init allocates when it refuses an Ogg
// stream whose Vorbis headers are damaged: sf_open_fd returns nothing that could free it. Only that
// allocation is left out of the leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

namespace
{
// The input as a regular file: a file in memory, opened by its path as the renderer opens inputs.
int memoryFile = -1;
// Where the output of a WAV, RF64 or AIFF input is written.
int outputFile = -1;

zel::render::Path pathOf (int descriptor) { return "/proc/self/fd/" + std::to_string (descriptor); }

// Checks a string the renderer made, never bytes from the input: its UTF-8 is JUCE's own encoding of
// code points that decodeText or printable chose, and it is validated here by JUCE's checker, which
// decodeText does not use, so that a code point those helpers should not have let through (a
// surrogate, say) is caught rather than re-decoded away. The checker reads no further than the
// encoding's own length.
void requireWellFormed (const juce::String& text)
{
    if (! juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8())))
        std::abort();
}

// decodeText gives well-formed UTF-8 back as it was and reads anything else as Latin-1, one
// character a byte, up to the first NUL; `bytes` is the fuzzer's own buffer, which has no NUL after
// it, so any read beyond it is reported.
void checkDecoding (std::string_view bytes)
{
    const auto text = bytes.substr (0, bytes.find ('\0'));
    const auto decoded = zel::render::decodeText (bytes);
    requireWellFormed (decoded);
    if (decoded.toStdString() != text)
    {
        if (static_cast<size_t> (decoded.length()) != text.size())
            std::abort();
        for (size_t i = 0; i < text.size(); ++i)
            if (decoded[static_cast<int> (i)] != static_cast<unsigned char> (text[i]))
                std::abort();
    }
    requireWellFormed (zel::render::printable (bytes));
}

void readAsTheRendererDoes (const zel::render::Path& path)
{
    juce::String error;
    auto reader = zel::render::AudioReader::open (path, error);
    requireWellFormed (error);
    if (reader == nullptr)
        return;
    const auto& metadata = reader->metadata();
    for (const auto& [type, text] : metadata.strings)
        checkDecoding (text);
    for (const auto& [id, data] : metadata.chunks)
    {
        requireWellFormed (zel::render::printable (id));
        checkDecoding ({ data.data(), data.size() });
    }
    for (const auto& id : metadata.chunkIds)
        requireWellFormed (zel::render::printable (id));
    for (const auto& reason : metadata.tooLarge)
        requireWellFormed (reason);

    // A WAV, RF64, W64 or AIFF input's chunks go into an output of its family whole: an output that
    // reads back as the frames written must lack none of them. (One that libsndfile does not read back is refused by
    // the renderer with that reason, and is not put in place.)
    std::unique_ptr<zel::render::AudioWriter> writer;
    juce::StringArray notCarried;
    if (metadata.chunkFile != nullptr)
    {
        zel::render::AudioWriter::Setup setup;
        setup.format = zel::render::formatNamed (metadata.chunkFile->isAiff() ? "aiff" : "wav");
        setup.bits = 16;
        setup.channels = reader->channels();
        setup.sampleRate = reader->sampleRate();
        setup.expectedFrames = reader->frames();
        setup.metadata = &metadata;
        juce::String refusal;
        if (::ftruncate (outputFile, 0) != 0 || ::lseek (outputFile, 0, SEEK_SET) != 0)
            std::abort();
        writer = zel::render::AudioWriter::create (outputFile, setup, notCarried, refusal);
        requireWellFormed (refusal);
    }

    juce::AudioBuffer<float> block (reader->channels(), 1024);
    juce::int64 framesRead = 0;
    for (int blocks = 0; blocks < 16; ++blocks)
    {
        const int frames = reader->read (block);
        requireWellFormed (reader->error());
        if (frames <= 0)
            break;
        framesRead += frames;
        if (writer != nullptr && ! writer->write (block, frames))
            std::abort();
    }
    requireWellFormed (reader->shortfallWarning());
    if (writer != nullptr)
    {
        if (! writer->finish())
            std::abort();
        const auto unreadable =
            zel::render::checkWritten (outputFile, framesRead, &metadata, writer->carriesChunks(), notCarried);
        requireWellFormed (unreadable);
        // Only a W64 chunk whose GUID or size a RIFF header cannot give may be left out, and is named.
        const auto& chunks = metadata.chunkFile->chunks();
        const auto uncarried = std::count_if (
            chunks.begin(), chunks.end(),
            [] (const auto& c) { return ! zel::render::isLayoutChunk (c.id) && ! zel::render::ChunkFile::isCarried (c); });
        if (unreadable.isEmpty() && notCarried.size() > static_cast<int> (uncarried))
            std::abort();
    }
}

void readAsFile (const std::uint8_t* data, std::size_t size)
{
    if (::ftruncate (memoryFile, 0) != 0 || ::pwrite (memoryFile, data, size, 0) != static_cast<ssize_t> (size))
        std::abort();
    readAsTheRendererDoes (pathOf (memoryFile));
}

// The writer has written what the pipe holds and gone before the renderer opens it, so the reader
// gets the input and then its end, never a wait.
void readThroughPipe (const std::uint8_t* data, std::size_t size)
{
    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        std::abort();
    for (std::size_t written = 0; written < size;)
    {
        const auto result = ::write (ends[1], data + written, size - written);
        if (result <= 0)
            break; // the pipe is full: the renderer reads as much as a writer got into it
        written += static_cast<std::size_t> (result);
    }
    ::close (ends[1]);
    readAsTheRendererDoes (pathOf (ends[0]));
    ::close (ends[0]);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    memoryFile = ::memfd_create ("render-input", MFD_CLOEXEC);
    outputFile = ::memfd_create ("render-output", MFD_CLOEXEC);
    return memoryFile >= 0 && outputFile >= 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    checkDecoding ({ reinterpret_cast<const char*> (data), size });
    readAsFile (data, size);
    readThroughPipe (data, size);
    return 0;
}
