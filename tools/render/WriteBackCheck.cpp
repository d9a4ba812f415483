#include "WriteBackCheck.h"

#include "AudioFilesInternal.h"
#include "OggFile.h"
#include "Text.h"
#include "VorbisComments.h"

#include <fcntl.h>
#include <unistd.h>

namespace zel::render
{
juce::String checkWritten (int descriptor, juce::int64 frames, const Metadata* input, bool carried, juce::StringArray& notCarried)
{
    const int copy = ::fcntl (descriptor, F_DUPFD_CLOEXEC, 0);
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
    auto add = [&] (const juce::String& name)
    {
        const auto given = std::find_if (told.begin(), told.end(), [&] (const auto& reason) { return reason.startsWith (name); });
        missing.addIfNotAlreadyThere (given != told.end() ? *given : name);
    };
    if (carried)
    {
        // The chunks went out as they stand: each must read back byte for byte, in its place.
        if (const auto output = ChunkFile::read (::fcntl (descriptor, F_DUPFD_CLOEXEC, 0)); output == nullptr)
            return "the output cannot be read back as a file of chunks";
        else
            for (const auto& id : input->chunkFile->missingFrom (*output))
                add (pieceName (id));
        notCarried = missing;
        return {};
    }
    missing.addArray (input->tooLarge);
    for (const auto& [type, text] : input->strings)
        if (std::none_of (written.strings.begin(), written.strings.end(),
                          [type = type] (const auto& s) { return s.first == type; }))
            add (stringName (type));
    if (! input->broadcastInfo.empty() && written.broadcastInfo.empty())
        add ("broadcast description and time reference (bext)");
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
        add ("cue markers");
    else if (namedCues (written) < namedCues (*input))
        add ("marker names");
    if (! input->instrument.empty() && written.instrument.empty())
        add ("loops and root note (instrument)");
    if (! input->cartInfo.empty() && written.cartInfo.empty())
        add ("cart chunk");
    if (input->flacBlocks != nullptr && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
    {
        if (const auto output = FlacBlocks::read (descriptor); output != nullptr)
            for (const auto& name : input->flacBlocks->missingFrom (*output))
                add (name);
    }
    else if (input->flacBlocks != nullptr)
        for (const auto& name : input->flacBlocks->blockNames())
            add (name + " (only a FLAC output holds it)");
    // libsndfile's own writers hold one comment of each key they know; only FLAC into FLAC carries
    // the comments as they stand (FlacBlocks). Each comment that did not come through is named.
    if (const int container = info.format & SF_FORMAT_TYPEMASK;
        container == SF_FORMAT_OGG || (container == SF_FORMAT_FLAC && input->flacBlocks == nullptr))
    {
        const auto comments = input->flacBlocks != nullptr ? input->flacBlocks->comments() : input->oggComments;
        std::vector<std::string> writtenComments;
        if (container == SF_FORMAT_OGG)
            writtenComments = readOggStream (descriptor).comments;
        else if (const auto output = FlacBlocks::read (descriptor); output != nullptr)
            writtenComments = output->comments();
        const juce::String writer = container == SF_FORMAT_OGG ? "libsndfile's Ogg writer" : "libsndfile's FLAC writer";
        for (const auto& comment : commentsLacking (comments, writtenComments))
        {
            auto withKey = [&] (const std::vector<std::string>& list)
            { return std::count_if (list.begin(), list.end(), [&] (const auto& c) { return sameCommentKey (c, comment); }); };
            const auto key = printable (commentKey (comment), 40);
            if (withKey (writtenComments) == 0)
                add ("the comment " + key + " (" + writer + " writes only title, artist, album and the like)");
            else if (withKey (comments) > 1)
                add (key + " more than once (" + writer + " writes each comment once)");
            else
                add ("the comment " + key + " as it was (" + writer + " puts its own in its place)");
        }
    }
    // A container of the same family holds every chunk the input had: any that did not come through
    // is named, whatever libsndfile made of it.
    if (const bool sameFamily = (isRiff (info.format & SF_FORMAT_TYPEMASK) && isRiff (input->container)) ||
                                (info.format & SF_FORMAT_TYPEMASK) == input->container;
        sameFamily && ! input->chunkIds.empty())
    {
        std::vector<std::string> writtenIds;
        if (const auto output = ChunkFile::read (::fcntl (descriptor, F_DUPFD_CLOEXEC, 0)); output != nullptr)
            for (const auto& chunk : output->chunks())
                writtenIds.push_back (chunk.id);
        for (const auto& id : input->chunkIds)
            if (! isStructural (id) && std::find (writtenIds.begin(), writtenIds.end(), id) == writtenIds.end())
                add (pieceName (id));
    }
    for (const auto& [id, data] : input->chunks)
        if (std::none_of (written.chunks.begin(), written.chunks.end(),
                          [&id = id, &data = data] (const auto& c) // whole: a writer may pad a chunk
                          {
                              return c.first == id && c.second.size() >= data.size() &&
                                     std::equal (data.begin(), data.end(), c.second.begin());
                          }))
            add ("the '" + printable (id) + "' chunk");
    notCarried = missing;
    return {};
}
} // namespace zel::render
