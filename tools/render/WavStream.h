#pragma once

#include <sndfile.h>
#include <string>
#include <vector>

// WAV through pipes and as raw samples: waiting for a pipe's writer and looking at its first bytes
// without taking them, reading the samples that follow a WAV header raw, and the header of a WAV
// stream of unknown length.
namespace zel::render
{
// How long a FIFO may stay without a writer before it is refused.
constexpr int pipeWaitMilliseconds = 3000;

// True once something is there to read from the FIFO, within that time.
bool waitForWriter (int descriptor);

// The first bytes in a pipe, left in it for libsndfile: tee copies them into a pipe of this
// reader's own. Waits for them while a writer is there, as reading them would.
std::string headOfPipe (int descriptor);

// The samples of a file from an offset on, or the rest of a pipe, read through libsndfile's virtual
// I/O (it cannot open a raw stream that starts inside a file).
struct SampleTail
{
    int descriptor = -1;
    sf_count_t start = 0, length = 0, position = 0;
    bool stream = false; // a pipe, read as it comes: `start` is where it is now
};
// The virtual I/O of a SampleTail, which is its user data.
SF_VIRTUAL_IO& sampleTailIo();

// The header of a WAV file of unknown length, as streaming tools write it: both sizes at their
// largest. The samples follow as raw little-endian data.
std::vector<char> streamingWavHeader (int channels, int sampleRate, int bits);
} // namespace zel::render
