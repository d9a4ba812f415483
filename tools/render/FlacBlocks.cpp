/*
 * Carries FLAC metadata blocks from one file to another through libFLAC's metadata-chain API,
 * driven by I/O callbacks on a raw descriptor. read clones an input's comment, cue sheet, picture
 * and application blocks, keeping the comment block first. writeInto reads the finished output's
 * chain and replaces the entries of its comment block with the stored comments. It then adds the
 * other blocks after the output's last block and writes the chain back. This happens in place when
 * the chain fits, and otherwise through an unnamed scratch file that is then copied over the
 * output. comments, blockNames and missingFrom describe a stored set and compare it with another.
 */
#include "FlacBlocks.h"

#include "Text.h"
#include "VorbisComments.h"

#include <FLAC/metadata.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::render
{
namespace
{
    // libFLAC reads and writes a file through these, at a position of their own.
    struct Handle
    {
        // The position is kept here because pread and pwrite never move the descriptor's own
        // offset, which stays as the caller left it.
        int descriptor = -1;
        FLAC__int64 position = 0;
    };

    FLAC__IOCallbacks callbacks()
    {
        FLAC__IOCallbacks io{};
        io.read = [] (void* bytes, size_t size, size_t count, FLAC__IOHandle user) -> size_t
        {
            auto& h = *static_cast<Handle*> (user);
            // This reads at the handle's position and returns whole items only. With size 4 and
            // count 3, a read of 10 bytes returns 2 and advances the position by 10.
            const auto got = ::pread (h.descriptor, bytes, size * count, static_cast<off_t> (h.position));
            if (got <= 0 || size == 0)
                return 0;
            h.position += got;
            return static_cast<size_t> (got) / size;
        };
        io.write = [] (const void* bytes, size_t size, size_t count, FLAC__IOHandle user) -> size_t
        {
            auto& h = *static_cast<Handle*> (user);
            const auto* from = static_cast<const char*> (bytes);
            size_t done = 0;
            // This loops over short writes and retries on EINTR. It stops at an error or a
            // zero-byte write and reports the whole items written.
            while (done < size * count)
            {
                const auto wrote = ::pwrite (h.descriptor, from + done, size * count - done, static_cast<off_t> (h.position));
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0)
                    break;
                done += static_cast<size_t> (wrote);
                h.position += wrote;
            }
            return size == 0 ? 0 : done / size;
        };
        io.seek = [] (FLAC__IOHandle user, FLAC__int64 offset, int whence) -> int
        {
            auto& h = *static_cast<Handle*> (user);
            struct stat info
            {
            };
            if (whence == SEEK_END && ::fstat (h.descriptor, &info) != 0)
                return -1;
            // SEEK_SET adds 0, SEEK_CUR adds the position and SEEK_END adds the file size. At a
            // size of 100, SEEK_END with -4 gives 96. Negative targets are refused; a target past
            // the end is accepted.
            const auto target = offset + (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? h.position : info.st_size);
            if (target < 0)
                return -1;
            h.position = target;
            return 0;
        };
        io.tell = [] (FLAC__IOHandle user) -> FLAC__int64 { return static_cast<Handle*> (user)->position; };
        io.eof = [] (FLAC__IOHandle user) -> int
        {
            auto& h = *static_cast<Handle*> (user);
            struct stat info
            {
            };
            // A failed fstat is also reported as end of file.
            return ::fstat (h.descriptor, &info) != 0 || h.position >= info.st_size ? 1 : 0;
        };
        // Closing does nothing. The output descriptor belongs to the caller, and writeInto closes
        // the scratch file itself.
        io.close = [] (FLAC__IOHandle) -> int { return 0; };
        return io;
    }

    struct Chain
    {
        // Both objects are allocated at construction. read checks them for null, so a failed
        // allocation fails the read instead of being used.
        FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
        FLAC__Metadata_Iterator* iterator = FLAC__metadata_iterator_new();
        ~Chain()
        {
            FLAC__metadata_iterator_delete (iterator);
            FLAC__metadata_chain_delete (chain);
        }
        bool read (Handle& handle)
        {
            if (chain == nullptr || iterator == nullptr ||
                ! FLAC__metadata_chain_read_with_callbacks (chain, &handle, callbacks()))
                return false;
            // The iterator can only be initialised on a chain that has been read. It then stands
            // on the first block.
            FLAC__metadata_iterator_init (iterator, chain);
            return true;
        }
    };

    // Every other block type (stream info, padding, seek table) is left out.
    bool isCarried (FLAC__MetadataType type)
    {
        return type == FLAC__METADATA_TYPE_VORBIS_COMMENT || type == FLAC__METADATA_TYPE_CUESHEET ||
               type == FLAC__METADATA_TYPE_PICTURE || type == FLAC__METADATA_TYPE_APPLICATION;
    }

    std::string bytesOf (const FLAC__byte* bytes, size_t size)
    {
        return bytes == nullptr ? std::string() : std::string (reinterpret_cast<const char*> (bytes), size);
    }

    // A block's content in one string, for comparing what was written with what was read.
    std::string contentOf (const FLAC__StreamMetadata& block)
    {
        // The leading type byte keeps blocks of different types from ever comparing equal. The
        // '\0' separators below keep field boundaries apart.
        std::string content (1, static_cast<char> (block.type));
        // An application block's length counts its 4-byte ID, so its data is length minus 4. A
        // shorter length gives empty data.
        if (block.type == FLAC__METADATA_TYPE_APPLICATION)
            content += bytesOf (block.data.application.id, 4) +
                       bytesOf (block.data.application.data, block.length >= 4 ? block.length - 4 : 0);
        else if (block.type == FLAC__METADATA_TYPE_PICTURE)
        {
            const auto& p = block.data.picture;
            const auto* description = reinterpret_cast<const char*> (p.description);
            content += std::to_string (p.type) + '\0' + (p.mime_type != nullptr ? p.mime_type : "") + '\0' +
                       (description != nullptr ? description : "") + '\0' + bytesOf (p.data, p.data_length);
        }
        else if (block.type == FLAC__METADATA_TYPE_CUESHEET)
        {
            const auto& c = block.data.cue_sheet;
            // The catalog number and ISRC are taken at their full fixed array sizes, trailing
            // bytes included.
            content += std::string (c.media_catalog_number, sizeof (c.media_catalog_number)) + std::to_string (c.lead_in) +
                       (c.is_cd ? "cd" : "");
            for (uint32_t t = 0; t < c.num_tracks; ++t)
            {
                const auto& track = c.tracks[t];
                content += '\0' + std::to_string (track.number) + ':' + std::to_string (track.offset) + ':' +
                           std::string (track.isrc, sizeof (track.isrc));
                for (uint32_t i = 0; i < track.num_indices; ++i)
                    content += ',' + std::to_string (track.indices[i].number) + '@' + std::to_string (track.indices[i].offset);
            }
        }
        return content;
    }

    juce::String nameOf (const FLAC__StreamMetadata& block)
    {
        if (block.type == FLAC__METADATA_TYPE_APPLICATION)
            return "the '" + printable (bytesOf (block.data.application.id, 4)) + "' application block";
        return block.type == FLAC__METADATA_TYPE_PICTURE    ? "a picture"
               : block.type == FLAC__METADATA_TYPE_CUESHEET ? "the cue sheet"
                                                            : "a metadata block";
    }

    // The comments as a FLAC file may hold them: well-formed UTF-8 as it is (so byte for byte from a
    // well-formed file), other text as the Latin-1 it is read as.
    std::vector<std::string> commentsOf (const FLAC__StreamMetadata* block)
    {
        std::vector<std::string> comments;
        // A null block gives an empty list, so callers without a comment block need no check of
        // their own.
        if (block != nullptr)
            for (uint32_t i = 0; i < block->data.vorbis_comment.num_comments; ++i)
                comments.push_back (asVorbisComment (
                    bytesOf (block->data.vorbis_comment.comments[i].entry, block->data.vorbis_comment.comments[i].length)));
        return comments;
    }

    // A file that libFLAC can rewrite a FLAC file into, beside nothing: unnamed, in the temporary folder.
    int newScratchFile()
    {
        const char* folder = std::getenv ("TMPDIR");
        // O_TMPFILE makes a file with no name, which vanishes when closed. It goes in TMPDIR when
        // that is set and non-empty, and in /tmp otherwise. If that open fails, memfd_create
        // provides an in-memory file instead.
        const int descriptor =
            ::open (folder != nullptr && *folder != '\0' ? folder : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        return descriptor >= 0 ? descriptor : ::memfd_create ("zel-render-flac", MFD_CLOEXEC);
    }

    // Copies all of `from` over `to`, which ends where `from` does.
    bool copyOver (int from, int to)
    {
        std::array<char, 1 << 16> buffer;
        off_t offset = 0;
        for (;;)
        {
            const auto got = ::pread (from, buffer.data(), buffer.size(), offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            // At the end of `from`, `to` is cut to the copied length, so no bytes of a longer old
            // file remain.
            if (got == 0)
                return ::ftruncate (to, offset) == 0;
            // The inner loop finishes short writes of the chunk before the next read.
            for (ssize_t done = 0; done < got;)
            {
                const auto wrote = ::pwrite (to, buffer.data() + done, static_cast<size_t> (got - done), offset + done);
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0)
                    return false;
                done += wrote;
            }
            offset += got;
        }
    }
} // namespace

std::shared_ptr<const FlacBlocks> FlacBlocks::read (int descriptor)
{
    char marker[4];
    // The marker must sit at offset 0; any bytes in front of it make the file count as not FLAC.
    if (::pread (descriptor, marker, 4, 0) != 4 || std::memcmp (marker, "fLaC", 4) != 0)
        return nullptr;
    Handle handle{ descriptor, 0 };
    Chain chain;
    if (! chain.read (handle))
        return nullptr;
    // Plain new is used because the constructor is private.
    std::shared_ptr<FlacBlocks> found (new FlacBlocks());
    // After a successful read the iterator stands on a block, so do-while visits the first one
    // before calling next.
    do
    {
        const auto* block = FLAC__metadata_iterator_get_block (chain.iterator);
        if (block != nullptr && isCarried (block->type))
            if (auto* copy = FLAC__metadata_object_clone (block); copy != nullptr)
                found->blocks.insert (
                    block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT ? found->blocks.begin() : found->blocks.end(), copy);
    } while (FLAC__metadata_iterator_next (chain.iterator));
    return found;
}

FlacBlocks::~FlacBlocks()
{
    for (auto* block : blocks)
        FLAC__metadata_object_delete (block);
}

juce::String FlacBlocks::writeInto (int descriptor) const
{
    Handle handle{ descriptor, 0 };
    Chain chain;
    if (! chain.read (handle))
        return "the FLAC output's metadata cannot be read";
    const bool hasComments = ! blocks.empty() && blocks.front()->type == FLAC__METADATA_TYPE_VORBIS_COMMENT;
    // With no stored comments, this starts true and the output's comment block is left alone. It
    // stays false when the output has no comment block, and then the stored block is inserted
    // whole below.
    bool commentsPut = ! hasComments;
    FLAC__StreamMetadata* last = nullptr;
    do
    {
        auto* block = FLAC__metadata_iterator_get_block (chain.iterator);
        if (block != nullptr && block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && ! commentsPut)
        {
            // The output's vendor string (its encoder) stays; every comment is the input's.
            commentsPut = FLAC__metadata_object_vorbiscomment_resize_comments (block, 0);
            for (const auto& comment : commentsOf (blocks.front()))
            {
                FLAC__StreamMetadata_VorbisComment_Entry entry{
                    static_cast<FLAC__uint32> (comment.size()), reinterpret_cast<FLAC__byte*> (const_cast<char*> (comment.data()))
                };
                // If any step fails, commentsPut ends false, and the loop below then inserts a
                // clone of the stored comment block as well.
                commentsPut = commentsPut && FLAC__metadata_object_vorbiscomment_append_comment (block, entry, true);
            }
        }
        // The loop leaves the iterator on the output's last block. Each insert_block_after moves
        // the iterator onto the new block, so the added blocks keep their stored order at the end.
        last = block;
    } while (FLAC__metadata_iterator_next (chain.iterator));
    if (last == nullptr)
        return "the FLAC output has no metadata";
    for (auto* block : blocks)
    {
        if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && commentsPut)
            continue;
        auto* copy = FLAC__metadata_object_clone (block);
        if (copy == nullptr || ! FLAC__metadata_iterator_insert_block_after (chain.iterator, copy))
        {
            // The clone is deleted here because the chain never took it.
            FLAC__metadata_object_delete (copy);
            return "cannot add " + nameOf (*block) + " to the FLAC output";
        }
    }
    // With padding allowed, false means the new metadata fits in the file's existing room, so the
    // chain is written straight over the same descriptor.
    if (! FLAC__metadata_chain_check_if_tempfile_needed (chain.chain, true))
        return FLAC__metadata_chain_write_with_callbacks (chain.chain, true, &handle, callbacks())
                   ? juce::String()
                   : "writing the FLAC output's metadata failed";
    // More than the room the file has: libFLAC writes the whole file anew, which then replaces it.
    const int scratch = newScratchFile();
    Handle into{ scratch, 0 };
    // The chain read left the position elsewhere, so it is reset to the file's start before
    // libFLAC reads the file again.
    handle.position = 0;
    // Each step runs only if the one before succeeded. The output is overwritten only after
    // libFLAC has written the whole new file into the scratch file.
    const bool written =
        scratch >= 0 &&
        FLAC__metadata_chain_write_with_callbacks_and_tempfile (chain.chain, true, &handle, callbacks(), &into, callbacks()) &&
        copyOver (scratch, descriptor);
    const auto reason =
        written ? juce::String() : "writing the FLAC output's metadata failed: " + decodeText (std::strerror (errno));
    if (scratch >= 0)
        ::close (scratch);
    return reason;
}

std::vector<std::string> FlacBlocks::comments() const
{
    // With no stored comment block, this is empty.
    return commentsOf (! blocks.empty() && blocks.front()->type == FLAC__METADATA_TYPE_VORBIS_COMMENT ? blocks.front() : nullptr);
}

juce::StringArray FlacBlocks::blockNames() const
{
    juce::StringArray names;
    for (const auto* block : blocks)
        if (block->type != FLAC__METADATA_TYPE_VORBIS_COMMENT)
            names.addIfNotAlreadyThere (nameOf (*block));
    return names;
}

juce::StringArray FlacBlocks::missingFrom (const FlacBlocks& other) const
{
    juce::StringArray missing;
    // Comments are compared by commentsLacking and named by their key, cut to 40 characters. Other
    // blocks count as missing unless `other` has one of identical content. A picture whose MIME
    // type differs therefore reports "a picture".
    for (const auto& comment : commentsLacking (comments(), other.comments()))
        missing.addIfNotAlreadyThere ("the comment " + printable (commentKey (comment), 40));
    for (const auto* block : blocks)
        if (block->type != FLAC__METADATA_TYPE_VORBIS_COMMENT &&
            std::none_of (other.blocks.begin(), other.blocks.end(),
                          [&] (const auto* b) { return contentOf (*b) == contentOf (*block); }))
            missing.addIfNotAlreadyThere (nameOf (*block));
    return missing;
}
} // namespace zel::render
