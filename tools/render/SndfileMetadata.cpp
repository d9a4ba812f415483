#include "AudioFilesInternal.h"
#include "Text.h"

#include <cstring>

namespace zel::render
{
namespace
{
    // libsndfile writes everything but the audio into one header buffer that it lets grow to about
    // 50 KiB; past that it keeps each chunk's size and drops its bytes, and the file cannot be read.
    // What is carried is kept within this budget; a piece that does not fit is left out whole.
    constexpr size_t headerBudget = 48 << 10;
    // Limits for what is read besides the audio: each alone fits the budget.
    constexpr size_t maxChunkBytes = headerBudget - 8, maxCues = 1000, maxCodingHistory = 16000;
    constexpr const char* tooLargeForHeader = " bytes: more than the header of the output can hold)";

    // Chunks libsndfile writes itself from what it parsed, or that describe one file's layout.
    bool isParsedOrStructural (const std::string& id)
    {
        static const char* const ids[] = { "bext", "cue ", "smpl", "LIST", "inst", "cart", "MARK", "INST", "NAME", "AUTH",
                                           "ANNO", "COMT", "(c) ", "CHAN", "info", "strg", "basc", "ID3 ", "id3 " };
        return isStructural (id) || std::find (std::begin (ids), std::end (ids), id) != std::end (ids);
    }

    // Cue names go into a RIFF file as "labl" entries of a "LIST" "adtl" chunk, which libsndfile
    // reads but does not write. Each entry is padded so that the chunk stays a multiple of 4 bytes.
    std::vector<char> labelList (const SF_CUES& cues)
    {
        juce::MemoryOutputStream list;
        list.write ("adtl", 4);
        bool any = false;
        for (uint32_t i = 0; i < cues.cue_count; ++i)
        {
            const auto& point = cues.cue_points[i];
            const auto length = ::strnlen (point.name, sizeof (point.name));
            if (length == 0)
                continue;
            any = true;
            const auto size = static_cast<int> ((4 + length + 1 + 3) / 4 * 4);
            list.write ("labl", 4);
            list.writeInt (size);
            list.writeInt (point.indx);
            list.write (point.name, length);
            for (auto pad = 4 + length; pad < static_cast<size_t> (size); ++pad)
                list.writeByte (0);
        }
        return any ? bytesOf (list.getData(), list.getDataSize()) : std::vector<char>{};
    }

    // A RIFF 'smpl' chunk tunes upward only, in a fraction of a semitone above its root note: an
    // instrument tuned down (AIFF's INST holds -50 ... +50 cents) is the root note below, tuned up.
    std::vector<char> tunedForRiff (std::vector<char> instrument, int container)
    {
        if (instrument.size() == sizeof (SF_INSTRUMENT) && isRiff (container))
        {
            SF_INSTRUMENT tuned;
            std::memcpy (&tuned, instrument.data(), sizeof (tuned));
            if (tuned.detune < 0 && tuned.basenote > 0)
            {
                tuned.basenote = static_cast<char> (tuned.basenote - 1);
                tuned.detune = static_cast<char> (tuned.detune + 100);
            }
            std::memcpy (instrument.data(), &tuned, sizeof (tuned));
        }
        return instrument;
    }

    // A RIFF cue point gives its place twice, in the play order and in the data chunk; markers of
    // another family have only the second, which, without a playlist, is the first too.
    std::vector<char> positionedForRiff (std::vector<char> cues, int from, int container)
    {
        if (! cues.empty() && isRiff (container) && ! isRiff (from))
        {
            auto& points = *reinterpret_cast<SF_CUES*> (cues.data());
            for (uint32_t i = 0; i < points.cue_count; ++i)
                points.cue_points[i].position = points.cue_points[i].sample_offset;
        }
        return cues;
    }
} // namespace

bool isStructural (const std::string& id)
{
    static const char* const otherIds[] = { "RIFF", "RF64", "FORM", "desc", "pakt", "kuki" };
    return isLayoutChunk (id) || std::find (std::begin (otherIds), std::end (otherIds), id) != std::end (otherIds);
}

const char* stringName (int type)
{
    switch (type)
    {
        case SF_STR_TITLE: return "title";
        case SF_STR_COPYRIGHT: return "copyright";
        case SF_STR_SOFTWARE: return "software";
        case SF_STR_ARTIST: return "artist";
        case SF_STR_COMMENT: return "comment";
        case SF_STR_DATE: return "date";
        case SF_STR_ALBUM: return "album";
        case SF_STR_LICENSE: return "license";
        case SF_STR_TRACKNUMBER: return "track number";
        case SF_STR_GENRE: return "genre";
        default: return "text";
    }
}

const SndfileWriter& writerOf (int container)
{
    static constexpr const char* theLike = "title, artist, album and the like";
    static const std::pair<int, SndfileWriter> writers[] = {
        { SF_FORMAT_WAV, { "libsndfile's WAV writer", "LIST INFO text, bext, cue points, loops, cart and WAV chunks", "text" } },
        { SF_FORMAT_AIFF,
          { "libsndfile's AIFF writer", "name, author, annotation, copyright and software text, markers and AIFF chunks",
            "text" } },
        { SF_FORMAT_FLAC, { "libsndfile's FLAC writer", theLike, "comment" } },
        { SF_FORMAT_OGG, { "libsndfile's Ogg writer", theLike, "comment" } },
        { SF_FORMAT_CAF, { "libsndfile's CAF writer", theLike, "text" } },
        { SF_FORMAT_W64, { "libsndfile's W64 writer", "the audio", "text" } },
    };
    const int family = isRiff (container) ? SF_FORMAT_WAV : container;
    const auto found = std::find_if (std::begin (writers), std::end (writers), [&] (const auto& w) { return w.first == family; });
    static const SndfileWriter other{ "this format's writer", "the audio", "text" };
    return found != std::end (writers) ? found->second : other;
}

// `fromPipe`: chunks libsndfile does not parse would have to be read back, which a pipe cannot do.
// `onlyIds`, when given, are the chunks that may be carried: libsndfile takes what follows a data
// chunk for more chunks even when that is audio.
Metadata readMetadata (SNDFILE* file, int format, bool fromPipe, const std::vector<std::string>* onlyIds)
{
    Metadata metadata;
    metadata.container = format & SF_FORMAT_TYPEMASK;
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
        if (const char* text = sf_get_string (file, type); text != nullptr && *text != '\0')
            metadata.strings.emplace_back (type, text);

    // The coding history is as long as the file says, up to a bound.
    std::vector<char> broadcast (offsetof (SF_BROADCAST_INFO, coding_history) + maxCodingHistory, '\0');
    if (sf_command (file, SFC_GET_BROADCAST_INFO, broadcast.data(), static_cast<int> (broadcast.size())) == SF_TRUE)
    {
        // Kept as long as its history, which is what libsndfile accepts back.
        const auto history = ::strnlen (broadcast.data() + offsetof (SF_BROADCAST_INFO, coding_history), maxCodingHistory);
        broadcast.resize (offsetof (SF_BROADCAST_INFO, coding_history) + juce::jmax<size_t> (history + 1, 256));
        metadata.broadcastInfo = std::move (broadcast);
    }

    uint32_t cueCount = 0;
    if (sf_command (file, SFC_GET_CUE_COUNT, &cueCount, sizeof (cueCount)) == SF_TRUE && cueCount > 0)
    {
        if (cueCount > maxCues)
            metadata.tooLarge.add ("cue markers (" + juce::String (cueCount) +
                                   " of them: more than the header of the output can hold)");
        else
        {
            std::vector<char> cues (offsetof (SF_CUES, cue_points) + cueCount * sizeof (SF_CUE_POINT), '\0');
            if (sf_command (file, SFC_GET_CUE, cues.data(), static_cast<int> (cues.size())) == SF_TRUE)
                metadata.cues = std::move (cues);
        }
    }
    SF_INSTRUMENT instrument{};
    if (sf_command (file, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
        metadata.instrument = bytesOf (&instrument, sizeof (instrument));
    SF_CART_INFO cart{};
    if (sf_command (file, SFC_GET_CART_INFO, &cart, sizeof (cart)) == SF_TRUE)
        metadata.cartInfo = bytesOf (&cart, sizeof (cart));

    for (auto* chunk = fromPipe ? nullptr : sf_get_chunk_iterator (file, nullptr); chunk != nullptr;
         chunk = sf_next_chunk_iterator (chunk))
    {
        // A first read of a few bytes gives the id, so that the size is judged knowing what it is.
        SF_CHUNK_INFO info{};
        char probe[8];
        if (sf_get_chunk_size (chunk, &info) != SF_ERR_NO_ERROR)
            continue;
        const auto size = info.datalen;
        info.data = probe;
        info.datalen = sizeof (probe);
        if (sf_get_chunk_data (chunk, &info) != SF_ERR_NO_ERROR)
            continue;
        const std::string id (info.id, juce::jmin<size_t> (info.id_size, sizeof (info.id)));
        if (isParsedOrStructural (id) ||
            (onlyIds != nullptr && std::find (onlyIds->begin(), onlyIds->end(), id) == onlyIds->end()))
            continue;
        if (size > maxChunkBytes)
        {
            metadata.tooLarge.add ("the '" + printable (id) + "' chunk (" + juce::String (size) + tooLargeForHeader);
            continue;
        }
        std::vector<char> data (size);
        info.data = data.data();
        info.datalen = size;
        if (sf_get_chunk_data (chunk, &info) == SF_ERR_NO_ERROR)
            metadata.chunks.emplace_back (id, std::move (data));
    }
    return metadata;
}

bool Metadata::empty() const
{
    return strings.empty() && broadcastInfo.empty() && cues.empty() && instrument.empty() && cartInfo.empty() && chunks.empty() &&
           oggComments.empty() && std::all_of (chunkIds.begin(), chunkIds.end(), isStructural);
}

// Writes what `metadata` holds into a file that has not had audio yet; names what it cannot hold.
void writeMetadata (SNDFILE* file, int container, const Metadata& metadata, juce::StringArray& notCarried)
{
    notCarried.addArray (metadata.tooLarge);
    const auto writesOnly = writerOf (container).writesOnly();
    // Each piece takes its bytes and a chunk header of the budget, or is named and left out.
    size_t headerLeft = headerBudget;
    auto fits = [&] (size_t bytes, const juce::String& name)
    {
        if (bytes + 8 <= headerLeft)
        {
            headerLeft -= bytes + 8;
            return true;
        }
        notCarried.add (name + " (" + juce::String (bytes) + tooLargeForHeader);
        return false;
    };
    // libsndfile's FLAC writer crashes on text that libFLAC refuses; other containers get the bytes
    // as they were.
    const bool vorbisComments = container == SF_FORMAT_FLAC || container == SF_FORMAT_OGG;
    for (const auto& [type, text] : metadata.strings)
    {
        const auto written = vorbisComments ? asVorbisComment (text) : text;
        if (fits (written.size() + 1, stringName (type)) && sf_set_string (file, type, written.c_str()) != SF_ERR_NO_ERROR)
            notCarried.addIfNotAlreadyThere (juce::String (stringName (type)) + " (" + writesOnly + ")");
    }
    // `refusal`: why the format cannot hold it, when it cannot.
    auto set = [&] (int command, const std::vector<char>& data, const char* name, const char* refusal = nullptr)
    {
        if (data.empty())
            return;
        auto copy = data; // libsndfile takes a non-const pointer
        if (refusal != nullptr)
            notCarried.add (juce::String (name) + " (" + refusal + ")");
        else if (fits (data.size(), name) && sf_command (file, command, copy.data(), static_cast<int> (copy.size())) != SF_TRUE)
            notCarried.add (juce::String (name) + " (" + writesOnly + ")");
    };
    set (SFC_SET_BROADCAST_INFO, metadata.broadcastInfo, "broadcast description and time reference (bext)");
    // Whatever else a writer accepts and drops is found by reading the file back (checkWritten).
    constexpr auto rf64Drops = "libsndfile's RF64 writer accepts them and does not write them";
    const bool isRf64 = container == SF_FORMAT_RF64;
    set (SFC_SET_CUE, positionedForRiff (metadata.cues, metadata.container, container), "cue markers",
         isRf64 ? rf64Drops : nullptr);
    set (SFC_SET_INSTRUMENT, tunedForRiff (metadata.instrument, container), "loops and root note (instrument)",
         isRf64                        ? rf64Drops
         : container == SF_FORMAT_AIFF ? "libsndfile's AIFF writer writes no INST, and drops the markers once it is given one"
                                       : nullptr);
    set (SFC_SET_CART_INFO, metadata.cartInfo, "cart chunk");

    auto setChunk = [&] (const std::string& id, std::vector<char> data)
    {
        const auto name = "the '" + printable (id) + "' chunk";
        if (! fits (data.size(), name))
            return;
        SF_CHUNK_INFO chunk{};
        std::memcpy (chunk.id, id.data(), juce::jmin (id.size(), sizeof (chunk.id) - 1));
        chunk.id_size = static_cast<unsigned> (id.size());
        chunk.datalen = static_cast<unsigned> (data.size());
        chunk.data = data.data();
        if (sf_set_chunk (file, &chunk) != SF_ERR_NO_ERROR)
            notCarried.add (name);
    };
    if (! metadata.cues.empty())
    {
        const auto& cues = *reinterpret_cast<const SF_CUES*> (metadata.cues.data());
        if (auto labels = labelList (cues); ! labels.empty())
        {
            if (isRiff (container))
                setChunk ("LIST", std::move (labels));
            else if (container != SF_FORMAT_AIFF)
                notCarried.add ("marker names (" + writesOnly + ")");
        }
    }
    // Chunks libsndfile does not parse belong to one family of containers.
    for (const auto& [id, data] : metadata.chunks)
    {
        if (sameFamily (container, metadata.container))
            setChunk (id, data);
        else
            notCarried.add (pieceName (id) + " (" + writesOnly + ")");
    }
}
} // namespace zel::render
