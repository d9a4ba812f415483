#include "WriteBackCheck.h"

#include "AudioFilesInternal.h"
#include "OggFile.h"
#include "SndfileListWalk.h"
#include "Text.h"
#include "VorbisComments.h"

#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace zel::render
{
namespace
{
    // A part of a RIFF, W64 or AIFF chunk that libsndfile maps, or not, onto what other families hold.
    struct Piece
    {
        juce::String name;
        int text = 0;        // the SF_STR_* libsndfile reads it as, or 0
        bool mapped = false; // a piece libsndfile maps onto its metadata (bext, cues, loops, cart)
        bool read = false;   // ... and read from the input: what became of it is checked by its kind
    };

    // True when an entry of a warning is `name`, with or without its reason.
    bool names (const juce::String& entry, const juce::String& name) { return entry == name || entry.startsWith (name + " ("); }

    // The pieces of one chunk: a LIST's entries each (up to a bound; a larger LIST is one piece),
    // any other chunk whole.
    std::vector<Piece> piecesOf (const ChunkFile& file, const ChunkFile::Chunk& chunk, const Metadata& input)
    {
        static const std::pair<const char*, int> texts[] = {
            { "INAM", SF_STR_TITLE },       { "IART", SF_STR_ARTIST }, { "ICMT", SF_STR_COMMENT }, { "ICOP", SF_STR_COPYRIGHT },
            { "ISFT", SF_STR_SOFTWARE },    { "ICRD", SF_STR_DATE },   { "IPRD", SF_STR_ALBUM },   { "IGNR", SF_STR_GENRE },
            { "ITRK", SF_STR_TRACKNUMBER }, { "NAME", SF_STR_TITLE },  { "AUTH", SF_STR_ARTIST },  { "ANNO", SF_STR_COMMENT },
            { "(c) ", SF_STR_COPYRIGHT },
        };
        auto textOf = [&] (const std::string& id)
        {
            const auto found = std::find_if (std::begin (texts), std::end (texts), [&] (const auto& t) { return id == t.first; });
            return found != std::end (texts) ? found->second : 0;
        };
        const bool cues = ! input.cues.empty();
        const std::pair<const char*, bool> mapped[] = {
            { "bext", ! input.broadcastInfo.empty() },
            { "cart", ! input.cartInfo.empty() },
            { "cue ", cues },
            { "MARK", cues },
            { "smpl", ! input.instrument.empty() },
            { "inst", ! input.instrument.empty() },
            { "INST", ! input.instrument.empty() },
        };
        constexpr size_t maxListBytes = 1 << 20;
        if (chunk.id != "LIST" || chunk.size > static_cast<juce::int64> (maxListBytes))
        {
            const auto found =
                std::find_if (std::begin (mapped), std::end (mapped), [&] (const auto& m) { return chunk.id == m.first; });
            std::vector<Piece> pieces{ { pieceName (chunk.id), textOf (chunk.id), found != std::end (mapped),
                                         found != std::end (mapped) && found->second } };
            // Of a 'smpl' chunk, libsndfile maps the root note, the tuning and the loops; the rest of
            // its header (maker, product, SMPTE offset, the size of the sampler's own data) goes nowhere.
            if (const auto head = chunk.id == "smpl" ? file.bytesOf (chunk, 36) : std::string(); head.size() == 36)
            {
                auto given = [&] (size_t from, size_t to) { return head.find_first_not_of ('\0', from) < to; };
                if (given (0, 8) || given (20, 28) || given (32, 36))
                    pieces.push_back ({ "the 'smpl' chunk's maker, product, SMPTE offset and sampler data" });
            }
            return pieces;
        }
        const auto list = file.bytesOf (chunk, maxListBytes);
        const auto kind = list.substr (0, 4);
        if (kind != "INFO" && kind != "adtl")
            return { { "the LIST '" + printable (kind) + "' chunk" } };
        std::vector<Piece> pieces;
        for (size_t at = 4; at + 8 <= list.size();)
        {
            const auto id = list.substr (at, 4);
            const auto size = static_cast<size_t> (juce::ByteOrder::littleEndianInt (list.data() + at + 4));
            if (kind == "INFO")
                pieces.push_back ({ "the LIST INFO '" + printable (id) + "' text", textOf (id) });
            else if (id == "labl")
                pieces.push_back ({ "marker names", 0, true, cues });
            else
                pieces.push_back ({ "the LIST adtl '" + printable (id) + "' entries" });
            if (size > list.size() - at - 8)
                break;
            at += 8 + size + (size & 1);
        }
        return pieces;
    }
    // The text libsndfile read, as the Vorbis comments it writes it as.
    std::vector<std::string> stringsAsComments (const Metadata& input)
    {
        std::vector<std::string> comments;
        for (const auto& [type, text] : input.strings)
            comments.push_back (juce::String (stringName (type)).removeCharacters (" ").toStdString() + "=" + text);
        return comments;
    }

    using Namer = std::function<void (const juce::String& name, const juce::String& reason)>;

    // Names what of `input` an output of `container` holding `writtenComments` lacks beyond what
    // libsndfile maps: a FLAC input's other blocks, Vorbis comments it does not map and repeats, and
    // the parts of a RIFF, W64 or AIFF input's chunks that go into another family. `mappedChecked`:
    // the pieces libsndfile maps onto its metadata (bext, cues, loops, cart) are checked by their
    // kind; without it, the output holds none of them.
    void nameUnmapped (const Metadata& input, int container, const std::vector<std::string>& writtenComments, bool mappedChecked,
                       const Namer& add)
    {
        const auto& writer = writerOf (container);
        const auto writesOnly = writer.writesOnly();
        if (input.flacBlocks != nullptr && container != SF_FORMAT_FLAC)
            for (const auto& name : input.flacBlocks->blockNames())
                add (name, "only a FLAC output holds it");

        // libsndfile's own writers hold one comment of each key they know (only FLAC into FLAC carries
        // them as they stand: FlacBlocks); into another family, what they could hold is the text it
        // read, one of each kind, under its own names.
        if (const auto comments = input.flacBlocks != nullptr ? input.flacBlocks->comments() : input.oggComments;
            ! (container == SF_FORMAT_FLAC && input.flacBlocks != nullptr))
            for (const auto& comment : commentsLacking (comments, writtenComments))
            {
                auto withKey = [&] (const std::vector<std::string>& list)
                { return std::count_if (list.begin(), list.end(), [&] (const auto& c) { return sameCommentKey (c, comment); }); };
                const auto key = printable (commentKey (comment), 40);
                if (withKey (writtenComments) == 0)
                    add ("the comment " + key, writesOnly);
                else if (withKey (comments) > 1)
                    add (key + " more than once", juce::String (writer.name) + " writes each " + writer.textName + " once");
                else
                    add ("the comment " + key + " as it was", juce::String (writer.name) + " puts its own in its place");
            }

        if (input.chunkFile == nullptr || sameFamily (container, input.container))
            return;
        std::vector<int> textsSeen;
        for (const auto& chunk : input.chunkFile->chunks())
            for (const auto& piece : isStructural (chunk.id) ? std::vector<Piece>() : piecesOf (*input.chunkFile, chunk, input))
            {
                const bool wasRead = piece.read || std::any_of (input.strings.begin(), input.strings.end(),
                                                                [&] (const auto& s) { return s.first == piece.text; });
                if (std::any_of (input.unread.begin(), input.unread.end(),
                                 [&] (const auto& entry) { return names (entry, piece.name); }))
                    continue; // named as not read from the input
                if (piece.mapped && piece.read && mappedChecked)
                    continue; // what became of it is checked by its kind
                if ((piece.mapped && piece.read) || (! piece.mapped && piece.text == 0))
                    add (piece.name, writesOnly);
                else if (! wasRead)
                    add (piece.name, "libsndfile did not read it from the input");
                else if (std::find (textsSeen.begin(), textsSeen.end(), piece.text) != textsSeen.end())
                    add (piece.name + " more than once", juce::String (writer.name) + " writes each text once");
                else
                    textsSeen.push_back (piece.text);
            }
    }
} // namespace

juce::String checkWritten (int descriptor, juce::int64 frames, const Metadata* input, bool carried, juce::StringArray& notCarried)
{
    // Chunks carried as they stand can hold what libsndfile would read for ever; what libsndfile
    // wrote itself cannot.
    const auto writtenChunks =
        carried ? ChunkFile::read (::fcntl (descriptor, F_DUPFD_CLOEXEC, 0), ChunkFile::EmptyData::empty) : nullptr;
    if (carried && writtenChunks == nullptr)
        return "the output cannot be read back as a file of chunks";
    const int copy = ::fcntl (descriptor, F_DUPFD_CLOEXEC, 0);
    if (carried && ! writtenChunks->isAiff() && copy >= 0 && sndfileLoopsOn (copy, 0, false))
    {
        ::close (copy);
        return juce::String ("the output cannot be read back: ") + sndfileLoopReason;
    }
    SF_INFO info{};
    SNDFILE* file = copy >= 0 && ::lseek (copy, 0, SEEK_SET) == 0 ? sf_open_fd (copy, SFM_READ, &info, SF_TRUE) : nullptr;
    if (file == nullptr)
    {
        if (copy >= 0)
            ::close (copy);
        return "the output cannot be read back as audio (" + decodeText (sf_strerror (nullptr)) + ")";
    }
    const auto written = input != nullptr ? readMetadata (file, info.format, false) : Metadata{};
    sf_close (file);
    if (info.frames != frames)
        return "the output reads back as " + juce::String (info.frames) + " frames instead of the " + juce::String (frames) +
               " written";
    if (input == nullptr)
        return {};
    // The names the writer gave, with their reasons, stand for what reading back finds missing.
    const auto told = notCarried;
    juce::StringArray missing;
    // A piece goes in once, with the reason the writer gave, or else with `reason`.
    auto add = [&] (const juce::String& name, const juce::String& reason = {})
    {
        auto isThisPiece = [&] (const juce::String& entry) { return names (entry, name); };
        if (std::any_of (missing.begin(), missing.end(), isThisPiece))
            return;
        const auto given = std::find_if (told.begin(), told.end(), isThisPiece);
        missing.add (given != told.end() ? *given : reason.isEmpty() ? name : name + " (" + reason + ")");
    };
    if (carried)
    {
        // The chunks went out as they stand: each must read back byte for byte, in its place.
        for (const auto& id : input->chunkFile->missingFrom (*writtenChunks))
            add (pieceName (id));
        notCarried = missing;
        return {};
    }
    missing.addArray (input->tooLarge);
    const int container = info.format & SF_FORMAT_TYPEMASK;
    const auto writesOnly = writerOf (container).writesOnly();
    for (const auto& [type, text] : input->strings)
        if (std::none_of (written.strings.begin(), written.strings.end(),
                          [type = type] (const auto& s) { return s.first == type; }))
            add (stringName (type), writesOnly);
    if (! input->broadcastInfo.empty() && written.broadcastInfo.empty())
        add ("broadcast description and time reference (bext)", writesOnly);
    auto cueCount = [] (const Metadata& m)
    { return m.cues.empty() ? 0u : reinterpret_cast<const SF_CUES*> (m.cues.data())->cue_count; };
    auto namedCues = [] (const Metadata& m)
    {
        int named = 0;
        if (! m.cues.empty())
            for (uint32_t i = 0; i < reinterpret_cast<const SF_CUES*> (m.cues.data())->cue_count; ++i)
                named += reinterpret_cast<const SF_CUES*> (m.cues.data())->cue_points[i].name[0] != '\0' ? 1 : 0;
        return named;
    };
    if (cueCount (written) < cueCount (*input))
        add ("cue markers", writesOnly);
    else if (namedCues (written) < namedCues (*input))
        add ("marker names", writesOnly);
    if (! input->instrument.empty() && written.instrument.empty())
        add ("loops and root note (instrument)", writesOnly);
    if (! input->cartInfo.empty() && written.cartInfo.empty())
        add ("cart chunk", writesOnly);
    if (input->flacBlocks != nullptr && container == SF_FORMAT_FLAC)
    {
        if (const auto output = FlacBlocks::read (descriptor); output != nullptr)
            for (const auto& name : input->flacBlocks->missingFrom (*output))
                add (name);
    }

    std::vector<std::string> writtenComments;
    if (container == SF_FORMAT_OGG)
        writtenComments = readOggStream (descriptor).comments;
    else if (const auto output = container == SF_FORMAT_FLAC ? FlacBlocks::read (descriptor) : nullptr; output != nullptr)
        writtenComments = output->comments();
    else if (container != SF_FORMAT_FLAC)
        writtenComments = stringsAsComments (*input); // whether each arrived is checked above
    nameUnmapped (*input, container, writtenComments, true, add);

    // A container of the input's own family holds every chunk it had: any that did not come through
    // is named, whatever libsndfile made of it.
    if (input->chunkFile != nullptr && sameFamily (container, input->container))
    {
        std::vector<std::string> writtenIds;
        if (const auto output = ChunkFile::read (::fcntl (descriptor, F_DUPFD_CLOEXEC, 0), ChunkFile::EmptyData::empty);
            output != nullptr)
            for (const auto& chunk : output->chunks())
                writtenIds.push_back (chunk.id);
        for (const auto& chunk : input->chunkFile->chunks())
            if (const auto found = std::find (writtenIds.begin(), writtenIds.end(), chunk.id); found != writtenIds.end())
                writtenIds.erase (found);
            else if (! isStructural (chunk.id))
                add (pieceName (chunk.id), writesOnly);
    }
    // Chunks of another input (CAF) that libsndfile read and wrote again.
    for (const auto& [id, data] : input->chunks)
        if (std::none_of (written.chunks.begin(), written.chunks.end(),
                          [&id = id, &data = data] (const auto& c) // whole: a writer may pad a chunk
                          {
                              return c.first == id && c.second.size() >= data.size() &&
                                     std::equal (data.begin(), data.end(), c.second.begin());
                          }))
            add (pieceName (id), writesOnly);
    notCarried = missing;
    return {};
}

void nameLeftOutOfOggStream (const Metadata& input, juce::StringArray& notCarried)
{
    nameUnmapped (
        input, SF_FORMAT_OGG, stringsAsComments (input), false,
        [&] (const juce::String& name, const juce::String& reason)
        {
            if (std::none_of (notCarried.begin(), notCarried.end(), [&] (const auto& entry) { return names (entry, name); }))
                notCarried.add (name + " (" + reason + ")");
        });
}
} // namespace zel::render
