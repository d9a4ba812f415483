#include "OggFile.h"

#include <cerrno>
#include <ogg/ogg.h>
#include <unistd.h>

namespace zel::render
{
juce::String oggStreamDamage (int descriptor)
{
    ogg_sync_state sync;
    ogg_sync_init (&sync);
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
    return damaged        ? "a page fails its checksum"
           : partPageLeft ? "its last page is cut"
           : lastPageEnds ? juce::String()
                          : "its last page is missing";
}
} // namespace zel::render
