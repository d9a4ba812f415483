#include "OggFile.h"

#include "VorbisComments.h"

#include <cerrno>
#include <cstring>
#include <ogg/ogg.h>
#include <string_view>
#include <unistd.h>

namespace zel::render
{
namespace
{
    std::string_view bytesOf (const ogg_packet& packet)
    {
        return { reinterpret_cast<const char*> (packet.packet), static_cast<size_t> (packet.bytes) };
    }

    // The comment list in the second packet of a logical stream, found by the codec its first packet
    // names: Vorbis and Opus give it after their marker, FLAC in a VORBIS_COMMENT metadata block.
    std::vector<std::string> commentsOf (std::string_view first, std::string_view second)
    {
        const std::pair<std::string_view, std::string_view> markers[] = {
            { std::string_view ("\x01vorbis", 7), std::string_view ("\x03vorbis", 7) },
            { "OpusHead", "OpusTags" },
        };
        for (const auto& [identity, comments] : markers)
            if (first.substr (0, identity.size()) == identity && second.substr (0, comments.size()) == comments)
                return commentsInList (second.substr (comments.size()));
        constexpr int vorbisCommentBlock = 4;
        if (first.substr (0, 5) == "\177FLAC" && ! second.empty() && (second[0] & 0x7f) == vorbisCommentBlock)
            return commentsInList (second.substr (4));
        return {};
    }

    // The first logical stream's first two packets, taken from its pages as they come.
    struct CommentReader
    {
        ogg_stream_state stream{};
        bool started = false, done = false, tooLarge = false;
        long taken = 0;
        std::string first; // the first packet's opening bytes: its codec
        std::vector<std::string> comments;

        ~CommentReader()
        {
            if (started)
                ogg_stream_clear (&stream);
        }

        void take (ogg_page& page)
        {
            if (done)
                return;
            if (! started)
            {
                started = ogg_page_bos (&page) != 0 && ogg_stream_init (&stream, ogg_page_serialno (&page)) == 0;
                done = ! started;
            }
            if (done || ogg_page_serialno (&page) != stream.serialno || ogg_stream_pagein (&stream, &page) != 0)
                return;
            taken += page.header_len + page.body_len;
            ogg_packet packet;
            for (int got; ! done && (got = ogg_stream_packetout (&stream, &packet)) != 0;)
            {
                if (got < 0) // a page of the header is missing
                    done = true;
                else if (first.empty())
                    first.assign (bytesOf (packet).substr (0, 8));
                else
                {
                    comments = commentsOf (first, bytesOf (packet));
                    done = true;
                }
            }
            if (! done && taken > maxOggCommentHeaderBytes)
                done = tooLarge = true;
        }
    };
} // namespace

OggStream readOggStream (int descriptor)
{
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    CommentReader header;
    constexpr long readSize = 1 << 16; // libogg's buffer holds this and at most one page being put together
    bool anyPage = false, lastPageEnds = false, damaged = false;
    off_t offset = 0;
    for (;;)
    {
        ogg_page page;
        const int found = ogg_sync_pageout (&sync, &page);
        if (found > 0)
        {
            anyPage = true;
            lastPageEnds = ogg_page_eos (&page) != 0;
            header.take (page);
            continue;
        }
        // Bytes skipped: a page whose checksum fails, or bytes that are no page. Before the first
        // page they are something in front of the stream (an ID3 tag), as libsndfile takes them.
        if (found < 0)
        {
            damaged = damaged || anyPage;
            continue;
        }
        char* buffer = ogg_sync_buffer (&sync, readSize);
        if (buffer == nullptr)
            break;
        const auto got = ::pread (descriptor, buffer, readSize, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        ogg_sync_wrote (&sync, static_cast<long> (got));
        offset += got;
    }
    const bool partPageLeft = sync.fill > sync.returned; // a page whose end is missing
    ogg_sync_clear (&sync);
    OggStream read;
    read.damage = damaged        ? "a page fails its checksum"
                  : partPageLeft ? "its last page is cut"
                  : lastPageEnds ? juce::String()
                                 : "its last page is missing";
    read.comments = std::move (header.comments);
    read.commentsTooLarge = header.tooLarge;
    return read;
}
} // namespace zel::render
