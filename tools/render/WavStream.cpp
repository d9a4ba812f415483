/*
 * Reads WAV through FIFOs and libsndfile's virtual I/O, and writes a WAV header for a stream of
 * unknown length. waitForWriter and headOfPipe prepare a pipe: the first waits for data, and the
 * second peeks at up to 12 bytes by teeing them into a private pipe, leaving the original's data
 * unread. sampleTailIo serves libsndfile from a SampleTail, using pread over a file region or read
 * from a pipe. streamingWavHeader gives the header bytes the raw samples follow.
 */
#include "WavStream.h"

#include "AudioFilesInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <juce_core/juce_core.h>
#include <poll.h>
#include <unistd.h>

namespace zel::render
{
bool waitForWriter (int descriptor)
{
    pollfd waiting{ descriptor, POLLIN, 0 };
    const int ready = ::poll (&waiting, 1, pipeWaitMilliseconds);
    // A timeout (0), a poll error (-1) or a hangup with nothing to read all give false.
    return ready > 0 && (waiting.revents & POLLIN) != 0;
}

std::string headOfPipe (int descriptor)
{
    std::string head;
    int copy[2];
    if (::pipe2 (copy, O_CLOEXEC) != 0)
        return head;
    for (;;)
    {
        // tee copies from the front of the pipe each time without consuming, so every round sees
        // all the bytes so far, up to 12, and `head` is resized to hold them afresh.
        const auto got = ::tee (descriptor, copy[1], 12, 0); // blocks until there is something; 0 at the end
        if (got <= 0)
            break;
        head.resize (static_cast<size_t> (got));
        // A short read from the private pipe leaves no partial head: it comes back empty.
        if (::read (copy[0], head.data(), head.size()) != got)
        {
            head.clear();
            break;
        }
        pollfd ended{ descriptor, POLLIN, 0 };
        // Fewer than 12 bytes are accepted only once the writer has hung up.
        if (head.size() >= 12 || (::poll (&ended, 1, 0) == 1 && (ended.revents & POLLHUP) != 0))
            break;
        ::usleep (5000); // the rest of a header is on its way
    }
    ::close (copy[0]);
    ::close (copy[1]);
    return head;
}

SF_VIRTUAL_IO& sampleTailIo()
{
    static SF_VIRTUAL_IO io{
        [] (void* user) { return static_cast<SampleTail*> (user)->length; },
        [] (sf_count_t offset, int whence, void* user)
        {
            auto& t = *static_cast<SampleTail*> (user);
            // Clamped into [0, length]: with position 10, SEEK_CUR and offset -20 the target is 0.
            const auto target = juce::jlimit<sf_count_t> (0, t.length,
                                                          (whence == SEEK_SET   ? 0
                                                           : whence == SEEK_CUR ? t.position
                                                                                : t.length) +
                                                              offset);
            // A seek that stays put, such as libsndfile asking where it is with offset 0 from
            // SEEK_CUR, still succeeds on a pipe.
            if (t.stream && target != t.position)
                return sf_count_t (-1); // a pipe goes one way
            t.position = target;
            return t.position;
        },
        [] (void* buffer, sf_count_t count, void* user)
        {
            auto& t = *static_cast<SampleTail*> (user);
            // Never past `length`: with length 100, position 90 and count 64, only 10 bytes are
            // read.
            const auto wanted = static_cast<size_t> (juce::jmin (count, t.length - t.position));
            size_t done = 0;
            while (done < wanted)
            {
                auto* into = static_cast<char*> (buffer) + done;
                const auto got =
                    t.stream ? ::read (t.descriptor, into, wanted - done)
                             : ::pread (t.descriptor, into, wanted - done, t.start + t.position + static_cast<sf_count_t> (done));
                if (got < 0 && errno == EINTR)
                    continue;
                // End of data or an error ends the read early; libsndfile gets the short count.
                if (got <= 0)
                    break;
                done += static_cast<size_t> (got);
            }
            t.position += static_cast<sf_count_t> (done);
            return static_cast<sf_count_t> (done);
        },
        [] (const void*, sf_count_t, void*) { return sf_count_t (0); },
        [] (void* user) { return static_cast<SampleTail*> (user)->position; },
    };
    return io;
}

std::vector<char> streamingWavHeader (int channels, int sampleRate, int bits)
{
    const int bytes = bits / 8;
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt (-1);
    header.write ("WAVEfmt ", 8);
    // The format chunk is 18 bytes for float, with the 2-byte extension size written below.
    header.writeInt (bits == 32 ? 18 : 16); // floating point is not PCM: its format chunk has the extension size
    header.writeShort (bits == 32 ? 3 : 1);
    header.writeShort (static_cast<short> (channels));
    header.writeInt (sampleRate);
    // Byte rate and block align: 2 channels at 48000 Hz, 24 bits give 288000 bytes a second and 6
    // per frame.
    header.writeInt (sampleRate * channels * bytes);
    header.writeShort (static_cast<short> (channels * bytes));
    header.writeShort (static_cast<short> (bits));
    if (bits == 32)
        header.writeShort (0);
    header.write ("data", 4);
    header.writeInt (-1);
    return bytesOf (header.getData(), header.getDataSize());
}
} // namespace zel::render
