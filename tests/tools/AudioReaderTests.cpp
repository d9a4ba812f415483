// The renderer's reading of WAV files that other tools write, built byte by byte: as a file and as a
// pipe, the frames that come out, the chunks that are kept for a WAV output, and the warning or
// refusal each gives; and of Ogg streams whole, cut short or damaged.
#include "AudioReader.h"
#include "AudioWriter.h"
#include "OutputFormats.h"
#include "SndfileListWalk.h"
#include "VorbisComments.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace
{
using Bytes = std::string;

Bytes little (juce::uint64 value, int size)
{
    Bytes bytes;
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char> (value >> (8 * i));
    return bytes;
}

Bytes big (juce::uint64 value, int size)
{
    auto bytes = little (value, size);
    std::reverse (bytes.begin(), bytes.end());
    return bytes;
}

Bytes chunk (const char* id, const Bytes& body, juce::int64 declared = -1)
{
    return Bytes (id, 4) +
           little (static_cast<juce::uint64> (declared < 0 ? static_cast<juce::int64> (body.size()) : declared), 4) + body +
           (body.size() % 2 != 0 ? Bytes (1, '\0') : Bytes());
}

// 100 stereo frames of 16-bit samples.
const Bytes audio = []
{
    Bytes samples;
    for (int n = 0; n < 100; ++n)
        samples += little (static_cast<juce::uint64> (n * 300), 2) + little (static_cast<juce::uint64> (-n * 300), 2);
    return samples;
}();
const Bytes pcm16 = little (1, 2) + little (2, 2) + little (48000, 4) + little (192000, 4) + little (4, 2) + little (16, 2);

Bytes riff (const Bytes& chunks) { return "RIFF" + little (4 + chunks.size(), 4) + "WAVE" + chunks; }

// RIFX: WAV with every number big-endian, the samples too.
Bytes bigChunk (const char* id, const Bytes& body)
{
    return Bytes (id, 4) + big (body.size(), 4) + body + (body.size() % 2 != 0 ? Bytes (1, '\0') : Bytes());
}
const Bytes pcm16Big = big (1, 2) + big (2, 2) + big (48000, 4) + big (192000, 4) + big (4, 2) + big (16, 2);
Bytes rifx (const Bytes& beforeData)
{
    Bytes samples = audio;
    for (size_t i = 0; i < samples.size(); i += 2)
        std::swap (samples[i], samples[i + 1]);
    const auto chunks = bigChunk ("fmt ", pcm16Big) + beforeData + bigChunk ("data", samples);
    return "RIFX" + big (4 + chunks.size(), 4) + "WAVE" + chunks;
}

// libsndfile adds each LIST entry's size to a 32-bit count of what it has read; this entry's size
// wraps the count and sends it 8 bytes back, onto the same entry, for ever.
Bytes listLoopingBack (Bytes (*number) (juce::uint64, int))
{
    const auto body = "INFO" + Bytes ("INAM", 4) + number (2, 4) + "x" + '\0' + "ABCD" + number (0xFFFFFFF8, 4) + Bytes (8, '\0');
    return "LIST" + number (body.size(), 4) + body;
}

// `sizes`: ds64's form and data sizes as they are given, or (0) the true ones.
Bytes rf64 (const Bytes& beforeData, const Bytes& afterData, juce::uint64 sizes = 0)
{
    const Bytes ds64 = little (sizes, 8) + little (sizes != 0 ? sizes : audio.size(), 8) + little (100, 8) + little (0, 4);
    auto body =
        "WAVE" + chunk ("ds64", ds64) + chunk ("fmt ", pcm16) + beforeData + chunk ("data", audio, 0xFFFFFFFF) + afterData;
    if (sizes == 0)
        body.replace (12, 8, little (body.size(), 8)); // ds64's form size
    return "RF64" + little (0xFFFFFFFF, 4) + body;
}

// W64: a chunk is a GUID, a 64-bit size that counts its 24-byte header, and its bytes padded to 8.
const Bytes w64Suffix ("\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 12);

Bytes w64Chunk (const Bytes& guid, const Bytes& body, juce::int64 declared = -1)
{
    const auto size = static_cast<juce::uint64> (declared < 0 ? static_cast<juce::int64> (24 + body.size()) : declared);
    return guid + little (size, 8) + body + Bytes ((8 - body.size() % 8) % 8, '\0');
}

Bytes w64 (const Bytes& chunks)
{
    return Bytes ("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16) + little (40 + chunks.size(), 8) + "wave" +
           w64Suffix + chunks;
}

struct Case
{
    const char* name;
    Bytes file;
    int frames;          // -1: refused
    const char* kept;    // the ids of the chunks kept for a WAV output, in order
    const char* message; // part of the warning, or of the refusal
    Bytes samples;       // the 16-bit samples that come out, or "" when not checked
};

std::vector<Case> cases()
{
    const auto info = chunk ("LIST", "INFO" + chunk ("INAM", "Caf\xe9"));
    // Frames whose first bytes read as a chunk header, which must be read as frames all the same.
    const auto likeAChunk = "ABCD" + little (16, 4) + audio.substr (8);
    const auto w64Format = w64Chunk ("fmt " + w64Suffix, pcm16), w64Data = w64Chunk ("data" + w64Suffix, audio);
    const Bytes w64List ("list\x2f\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16);
    const Bytes markerGuid ("\x56\x62\xf7\xab\x2d\x39\xd2\x11\x86\xc7\x00\xc0\x4f\x8e\xdb\x8a", 16);
    return {
        { "plain", riff (chunk ("fmt ", pcm16) + chunk ("data", audio)), 100, "", "", audio },
        { "chunks around the audio", riff (chunk ("fmt ", pcm16) + info + chunk ("data", audio) + chunk ("iXML", "<x/>!")), 100,
          "fmt  LIST data iXML", "", audio },
        { "data that says it holds nothing",
          riff (chunk ("fmt ", pcm16) + chunk ("iXML", "<x/>") + chunk ("data", "", 0) + audio), 100, "fmt  iXML data",
          "holds no audio", audio },
        { "data that says it holds nothing, its frames beginning like a chunk",
          riff (chunk ("fmt ", pcm16) + chunk ("iXML", "<x/>") + chunk ("data", "", 0) + likeAChunk), 100, "fmt  iXML data",
          "holds no audio", likeAChunk },
        { "cut inside the audio", riff (chunk ("fmt ", pcm16) + chunk ("data", audio)).substr (0, 44 + 200), 50, "",
          "claims more audio", audio.substr (0, 200) },
        { "data far larger than the file", riff (chunk ("fmt ", pcm16) + chunk ("data", audio, 0xFFFFFFF0)), 100, "",
          "claims more audio", audio },
        { "a chunk cut short after the audio",
          riff (chunk ("fmt ", pcm16) + chunk ("data", audio) + "iXML" + little (1000, 4) + Bytes (10, 'x')), 100, "fmt  data",
          "the input holds 10 of its 1000 bytes", audio },
        { "RF64 as broadcast recorders write it", rf64 ("", ""), 100, "", "", audio },
        { "RF64 with a chunk of odd size", rf64 (chunk ("odd1", "seven!!"), info), 100, "ds64 fmt  odd1 data LIST", "", audio },
        // Sizes beyond the file: the audio runs to its end, the chunk after it read as samples.
        { "RF64 whose sizes are the largest there are", rf64 (chunk ("odd1", "seven!!"), info, 0x7FFFFFFFFFFFFFFF), 106, "", "",
          "" },
        { "W64 with a bext, its own list and a chunk whose GUID has no FourCC",
          w64 (w64Format + w64Chunk ("bext" + w64Suffix, Bytes (602, 'b')) + w64Chunk (w64List, "INFO" + chunk ("INAM", "x")) +
               w64Chunk (markerGuid, "abc") + w64Data),
          100, "fmt  bext LIST abf76256-392d-11d2-86c7-00c04f8edb8a data", "", audio },
        { "W64 with a chunk cut short after the audio",
          w64 (w64Format + w64Data + "iXML" + w64Suffix + little (1024, 8) + Bytes (16, 'x')), 100, "fmt  data",
          "the input holds 16 of its 1000 bytes", audio },
        { "W64 with a chunk whose size is less than its header",
          w64 (w64Format + w64Data + w64Chunk ("iXML" + w64Suffix, "", 8) + w64Chunk ("axml" + w64Suffix, "<x/>")), 100,
          "fmt  data", "less than its own header", audio },
        { "a format chunk of no PCM", riff (chunk ("fmt ", little (2, 2) + pcm16.substr (2)) + info + chunk ("data", audio)), -1,
          "", "", "" },
        // libsndfile is given nothing of a LIST it could read for ever: the audio is read from the chunks.
        { "a LIST entry whose size runs past 4 GiB",
          riff (chunk ("fmt ", pcm16) + listLoopingBack (little) + chunk ("data", audio) + chunk ("iXML", "<x/>")), 100,
          "fmt  data iXML", "the 'LIST' chunk (a LIST entry in it gives a size past 4 GiB", audio },
        { "the same after a data chunk that says it holds nothing, its frames after it",
          riff (chunk ("fmt ", pcm16) + chunk ("data", "", 0) + listLoopingBack (little) + audio), 109, "", "holds no audio",
          "" },
        { "the same after the audio", riff (chunk ("fmt ", pcm16) + chunk ("data", audio) + listLoopingBack (little)), 100,
          "fmt  data", "past 4 GiB", audio },
        { "RF64 with a LIST entry whose size runs past 4 GiB", rf64 (listLoopingBack (little), ""), 100, "ds64 fmt  data",
          "past 4 GiB", audio },
        { "a chunk named INFO, which libsndfile reads as a LIST",
          riff (chunk ("fmt ", pcm16) + "INFO" + listLoopingBack (little).substr (4) + chunk ("data", audio)), 100, "fmt  data",
          "the 'INFO' chunk (a LIST entry in it gives a size past 4 GiB", audio },
        // Where a damaged chunk before them can lead libsndfile: the frames are read all the same.
        { "the same bytes inside the audio",
          riff (chunk ("fmt ", pcm16) + chunk ("data", audio + listLoopingBack (little) + Bytes (2, '\0'))), 110, "", "",
          audio + listLoopingBack (little) + Bytes (2, '\0') },
        { "a LIST entry too large to read, short of 4 GiB",
          riff (chunk ("fmt ", pcm16) + chunk ("LIST", "INFO" + Bytes ("ABCD") + little (0x80000000, 4)) + chunk ("data", audio)),
          100, "fmt  LIST data", "", audio },
        { "RIFX", rifx (bigChunk ("LIST", "INFO" + bigChunk ("INAM", "x"))), 100, "", "", audio },
        // Its chunks hold big-endian numbers that a WAV output has no place for, so it is not read from them.
        { "RIFX with a LIST entry whose size runs past 4 GiB", rifx (listLoopingBack (big)), -1, "", "past 4 GiB", "" },
        // libsndfile reads a cue point's numbers little-endian, and every number after them.
        { "RIFX with a cue chunk, then a LIST entry past 4 GiB in little-endian",
          rifx (bigChunk ("cue ", big (1, 4) + little (1, 4) + little (0, 4) + "data" + Bytes (12, '\0')) +
                listLoopingBack (little)),
          -1, "", "past 4 GiB", "" },
        { "an ID3 tag in front of a LIST entry past 4 GiB",
          Bytes ("ID3\x03\0\0\0\0\0\x0a", 10) + Bytes (10, '\0') +
              riff (chunk ("fmt ", pcm16) + listLoopingBack (little) + chunk ("data", audio)),
          -1, "", "past 4 GiB", "" },
    };
}

juce::String keptIds (const zel::render::Metadata& metadata)
{
    juce::StringArray ids;
    if (metadata.chunkFile != nullptr)
        for (const auto& c : metadata.chunkFile->chunks())
            ids.add (c.id);
    return ids.joinIntoString (" ");
}

struct Read
{
    int frames = -1;
    juce::String kept, message;
    Bytes samples; // as 16-bit integers
};

Read readAll (const zel::render::Path& path)
{
    Read result;
    juce::String error;
    auto reader = zel::render::AudioReader::open (path, error);
    if (reader == nullptr)
    {
        result.message = error;
        return result;
    }
    juce::AudioBuffer<float> block (reader->channels(), 64);
    result.frames = 0;
    for (int got; (got = reader->read (block)) > 0;)
    {
        result.frames += got;
        for (int n = 0; n < got; ++n)
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                result.samples += little (static_cast<juce::uint64> (juce::roundToInt (block.getSample (ch, n) * 32768.0f)), 2);
    }
    result.kept = keptIds (reader->metadata());
    result.message = reader->shortfallWarning();
    if (const auto* chunks = reader->metadata().chunkFile.get(); chunks != nullptr)
        result.message += chunks->unreadable().joinIntoString ("; ");
    return result;
}

TEST (AudioReader, ReadsWavFilesOtherToolsWriteAsFiles)
{
    for (const auto& c : cases())
    {
        const int file = ::memfd_create ("reader-test", MFD_CLOEXEC);
        ASSERT_EQ (::write (file, c.file.data(), c.file.size()), static_cast<ssize_t> (c.file.size()));
        const auto got = readAll ("/proc/self/fd/" + std::to_string (file));
        EXPECT_EQ (got.frames, c.frames) << c.name << ": " << got.message;
        if (c.frames >= 0 && c.kept[0] != '\0')
        {
            EXPECT_EQ (got.kept, c.kept) << c.name;
        }
        EXPECT_TRUE (got.message.contains (c.message)) << c.name << ": " << got.message;
        if (! c.samples.empty())
        {
            EXPECT_EQ (got.samples, c.samples) << c.name;
        }
        ::close (file);
    }
}

// From a pipe the chunks are read as they come, and nothing but WAV that is read to its end gives frames.
TEST (AudioReader, ReadsWavStreamsFrontToBack)
{
    struct StreamCase
    {
        const char* name;
        Bytes stream;
        int frames;
        const char* kept;
    };
    const auto info = chunk ("LIST", "INFO" + chunk ("INAM", "x"));
    const Bytes extensible24 = little (0xFFFE, 2) + little (2, 2) + little (48000, 4) + little (288000, 4) + little (6, 2) +
                               little (24, 2) + little (22, 2) + little (24, 2) + little (3, 4) + little (1, 2) +
                               Bytes ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    const StreamCase streams[] = {
        { "chunks before the audio", riff (chunk ("fmt ", pcm16) + info + chunk ("iXML", "<x/>!") + chunk ("data", audio)), 100,
          "fmt  LIST iXML data" },
        { "length unknown", "RIFF" + little (0xFFFFFFFF, 4) + "WAVE" + chunk ("fmt ", pcm16) + chunk ("data", audio, 0xFFFFFFFF),
          100, "" },
        { "extensible 24-bit", riff (chunk ("fmt ", extensible24) + chunk ("data", Bytes (600, '\x01'))), 100, "" },
        { "ends before its audio", riff (chunk ("fmt ", pcm16) + "LIST" + little (64, 4) + "INFO"), -1, "" },
        { "a LIST entry whose size runs past 4 GiB",
          riff (chunk ("fmt ", pcm16) + listLoopingBack (little) + chunk ("data", audio)), 100, "fmt  data" },
    };
    for (const auto& c : streams)
    {
        int ends[2];
        ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
        std::thread writer (
            [&]
            {
                const auto wrote = ::write (ends[1], c.stream.data(), c.stream.size());
                ::close (ends[1]);
                EXPECT_EQ (wrote, static_cast<ssize_t> (c.stream.size()));
            });
        const auto got = readAll ("/proc/self/fd/" + std::to_string (ends[0]));
        writer.join();
        ::close (ends[0]);
        EXPECT_EQ (got.frames, c.frames) << c.name << ": " << got.message;
        if (c.frames >= 0 && c.kept[0] != '\0')
        {
            EXPECT_EQ (got.kept, c.kept) << c.name;
        }
    }
}

// Which LISTs libsndfile's walk of their entries wraps its 32-bit count on, wherever they are in a file.
TEST (AudioReader, FindsTheListsThatWrapLibsndfilesCount)
{
    const auto list = [] (const Bytes& body) { return "LIST" + little (body.size(), 4) + body; };
    const auto entry = [] (const char* id, juce::uint64 size) { return Bytes (id, 4) + little (size, 4); };
    const auto text = chunk ("INAM", "Title") + chunk ("IART", "Someone");
    const struct
    {
        const char* name;
        Bytes file;
        bool bigEndian;
        juce::int64 found; // where the LIST begins, or -1
    } cases[] = {
        { "text", list ("INFO" + text), false, -1 },
        { "a chunk named INFO, which libsndfile reads as a LIST", "INFO" + listLoopingBack (little).substr (4), false, 0 },
        { "labels and notes", list ("adtl" + chunk ("labl", little (1, 4) + "one") + chunk ("note", little (1, 4) + "n")), false,
          -1 },
        { "an entry 8 bytes short of 4 GiB: back onto itself", listLoopingBack (little), false, 0 },
        { "12 bytes short: back over the entry before it", list ("INFO" + text + entry ("ABCD", 0xFFFFFFF4) + Bytes (8, 'x')),
          false, 0 },
        { "2 bytes short: forward 6 bytes at a time", list ("INFO" + entry ("ABCD", 0xFFFFFFFE) + Bytes (16, 'x')), false, 0 },
        { "too large, short of wrapping", list ("INFO" + entry ("ABCD", 0x80000000) + Bytes (8, 'x')), false, -1 },
        { "text of a size past 4 GiB, which libsndfile leaves", list ("INFO" + entry ("INAM", 0xFFFFFFF8) + Bytes (8, 'x')),
          false, -1 },
        { "a label whose size is less than its id", list ("adtl" + entry ("labl", 2) + little (1, 4) + Bytes (8, 'x')), false,
          -1 },
        { "a LIST of 8 bytes, which libsndfile skips", "LIST" + little (8, 4) + entry ("ABCD", 0xFFFFFFF8), false, -1 },
        { "the size cut off by the file's end", list ("INFO" + entry ("ABCD", 0xFFFFFFF8)).substr (0, 18), false, -1 },
        { "an exif entry libsndfile leaves early, then an entry past 4 GiB",
          list ("INFO" + Bytes ("exif") + entry ("emnt", 5000) + entry ("ABCD", 0xFFFFFFF8) + Bytes (8, 'x')), false, 0 },
        { "RIFX: big-endian sizes", listLoopingBack (big), true, 0 },
        { "the same bytes read little-endian", listLoopingBack (big), false, -1 },
        { "inside another chunk, across two of the blocks searched",
          Bytes (65534, 'x') + listLoopingBack (little) + Bytes (10, 'x'), false, 65534 },
    };
    for (const auto& c : cases)
    {
        const int file = ::memfd_create ("list-walk", MFD_CLOEXEC);
        ASSERT_EQ (::write (file, c.file.data(), c.file.size()), static_cast<ssize_t> (c.file.size()));
        auto budget = zel::render::sndfileSearchBudget;
        EXPECT_EQ (zel::render::findListSndfileLoopsOn (file, 0, static_cast<juce::int64> (c.file.size()), c.bigEndian, budget),
                   c.found)
            << c.name;
        ::close (file);
    }
}

// Each text entry here starts with a LIST whose own walk reads every entry after it as text, so the
// walks from all of them together read the square of the file's size: past a bound, the file is
// taken for one libsndfile could loop on rather than searched for minutes.
TEST (AudioReader, TakesAFileOfTooManyLongListWalksForALoop)
{
    Bytes zeroEntries;
    for (int n = 0; n < 254; ++n)
        zeroEntries += "ABCD" + little (0, 4);
    const auto text = "INAM" + little (2040, 4) + "LIST" + little (0xF00000, 4) + zeroEntries;
    for (const auto& [entryCount, taken] : { std::pair (20, false), std::pair (600, true) })
    {
        Bytes body = "INFO";
        for (int n = 0; n < entryCount; ++n)
            body += text;
        const auto file = "LIST" + little (body.size(), 4) + body;
        const int descriptor = ::memfd_create ("list-walks", MFD_CLOEXEC);
        ASSERT_EQ (::write (descriptor, file.data(), file.size()), static_cast<ssize_t> (file.size()));
        auto budget = zel::render::sndfileSearchBudget;
        const auto found =
            zel::render::findListSndfileLoopsOn (descriptor, 0, static_cast<juce::int64> (file.size()), false, budget);
        EXPECT_EQ (found >= 0, taken) << entryCount << " entries";
        ::close (descriptor);
    }
}

// Four seconds of stereo noise as an Ogg Vorbis stream of many pages, as the renderer writes it.
constexpr int oggFrames = 4 * 48000;

Bytes oggStream()
{
    const int file = ::memfd_create ("ogg-fixture", MFD_CLOEXEC);
    zel::render::AudioWriter::Setup setup;
    setup.format = zel::render::formatNamed ("ogg");
    setup.expectedFrames = oggFrames;
    juce::StringArray notCarried;
    juce::String error;
    auto writer = zel::render::AudioWriter::create (file, setup, notCarried, error);
    juce::AudioBuffer<float> noise (2, oggFrames);
    juce::Random random (1);
    for (int n = 0; n < oggFrames; ++n)
        for (int ch = 0; ch < 2; ++ch)
            noise.setSample (ch, n, 0.25f * (random.nextFloat() - 0.5f));
    EXPECT_TRUE (writer != nullptr && writer->write (noise, oggFrames) && writer->finish()) << error;
    Bytes stream (static_cast<size_t> (::lseek (file, 0, SEEK_END)), '\0');
    EXPECT_EQ (::pread (file, stream.data(), stream.size(), 0), static_cast<ssize_t> (stream.size()));
    ::close (file);
    return stream;
}

// libogg checks each page: the stream must end with its end-of-stream page, whole, and every page
// must pass its checksum.
TEST (AudioReader, TellsAnOggStreamCutShortOrDamaged)
{
    const auto whole = oggStream();
    const auto lastPage = whole.rfind ("OggS");
    const auto middlePage = whole.find ("OggS", whole.size() / 2);
    ASSERT_LT (middlePage, lastPage);
    auto flipped = whole;
    flipped[middlePage + 40] ^= 0x20; // inside a page in the middle
    const struct
    {
        const char* name;
        Bytes file;
        const char* damage; // "": none
    } streams[] = {
        { "whole", whole, "" },
        { "without its last page", whole.substr (0, lastPage), "its last page is missing" },
        { "cut inside its last page", whole.substr (0, whole.size() - 1), "its last page is cut" },
        { "a byte flipped", flipped, "a page fails its checksum" },
    };
    for (const auto& c : streams)
    {
        const int file = ::memfd_create ("reader-test", MFD_CLOEXEC);
        ASSERT_EQ (::write (file, c.file.data(), c.file.size()), static_cast<ssize_t> (c.file.size()));
        const auto got = readAll ("/proc/self/fd/" + std::to_string (file));
        EXPECT_GT (got.frames, 0) << c.name << ": " << got.message;
        if (c.damage[0] == '\0')
        {
            EXPECT_EQ (got.frames, oggFrames) << c.name;
            EXPECT_EQ (got.message, "") << c.name;
        }
        else
        {
            EXPECT_TRUE (got.message.startsWith ("the Ogg stream was cut short or damaged (" + juce::String (c.damage) + ")"))
                << c.name << ": " << got.message;
        }
        ::close (file);
    }
}

// A comment list gives its lengths and count itself: what it holds is read as far as its bytes go.
TEST (AudioReader, ReadsAnOggCommentListAsFarAsItsBytesGo)
{
    const auto comments = little (6, 4) + "vendor" + little (2, 4) + little (7, 4) + "TITLE=a" + little (8, 4) + "ARTIST=b";
    const struct
    {
        const char* name;
        Bytes list;
        const char* read; // the comments, joined by '|'
    } lists[] = {
        { "whole", comments, "TITLE=a|ARTIST=b" },
        { "a count larger than the comments there", comments.substr (0, 10) + little (1000000000, 4) + comments.substr (14),
          "TITLE=a|ARTIST=b" },
        { "the last comment cut", comments.substr (0, comments.size() - 1), "TITLE=a" },
        { "a vendor length beyond the end", little (0xFFFFFFFF, 4) + comments.substr (4), "" },
        { "a comment length beyond the end", comments.substr (0, 14) + little (0xFFFFFFF0, 4) + "TITLE=a", "" },
        { "nothing", "", "" },
    };
    for (const auto& c : lists)
    {
        juce::StringArray read;
        for (const auto& comment : zel::render::commentsInList (c.list))
            read.add (comment);
        EXPECT_EQ (read.joinIntoString ("|"), c.read) << c.name;
    }
}
} // namespace
