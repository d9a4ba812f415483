#pragma once

#include <juce_core/juce_core.h>

// libsndfile (1.2) reads a WAV or RF64 file's LIST chunk (and a chunk named INFO, which it takes for
// one) entry by entry, adding each entry's size to a 32-bit count of the bytes it has read. An entry
// whose size runs past 4 GiB wraps that count, and the walk then jumps back by what the size lacks of
// 4 GiB: by 8 bytes or more, it reads the same entries again, for ever, and sf_open never returns.
// Before libsndfile opens a WAV-family file, its bytes are searched for a LIST whose walk wraps the
// count at all.
namespace zel::render
{
// Why such a LIST is left out, in the words of a warning.
inline constexpr const char* sndfileLoopReason =
    "a LIST entry in it gives a size past 4 GiB, which can keep libsndfile reading for ever";

// All the walks of one search read no more than this many bytes between them: a file that makes
// them read more (a great many LISTs whose walks run long) is taken for one libsndfile could loop
// on, rather than searched for minutes. Every walk reads at most 1 MiB, since libsndfile's header
// buffer stops at 100 KiB.
inline constexpr juce::int64 sndfileSearchBudget = 64 << 20;

// The offset of the first "LIST" or "INFO" in [from, to) of the file open on `descriptor` whose
// entries libsndfile would walk into that loop, or -1; also the offset of the one being walked when
// `budget` runs out. The walk is the one libsndfile makes: the sizes as the file gives them
// (big-endian in a RIFX file), the entries it knows, and what it does with each. Every one in the
// range is tried, not only those where a chunk begins, since a damaged file can lead libsndfile's own
// walk of its chunks anywhere, into the audio too.
juce::int64 findListSndfileLoopsOn (int descriptor, juce::int64 from, juce::int64 to, bool bigEndian, juce::int64& budget);

// True when libsndfile would walk into that loop in a LIST of `declared` bytes whose entries begin at
// `body`, in a file that ends at `end`, or when `budget` runs out.
bool sndfileLoopsOnList (int descriptor, juce::int64 body, juce::int64 declared, juce::int64 end, bool bigEndian,
                         juce::int64& budget);

// True when libsndfile could loop on a LIST anywhere in the file open on `descriptor` from `start`
// on, read as a WAV or RF64 file, or (`rifx`) as a RIFX file. It reads the whole file, at about
// 3 GB/s when the file is in memory.
bool sndfileLoopsOn (int descriptor, juce::int64 start, bool rifx);
} // namespace zel::render
