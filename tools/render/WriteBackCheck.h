#pragma once

#include "SndfileMetadata.h"

#include <juce_core/juce_core.h>

// Reading a finished output back, to find what a writer accepted and still left out.
namespace zel::render
{
// Reads the finished file on `descriptor` back: an error when it is not audio of `frames` frames.
// With `input`, `notCarried` (what the writer named) becomes the names of every piece of `input` the
// file lacks, for a warning: writers may accept a piece and still drop it. `carried`: the writer
// carried the input's chunks as they stand (AudioWriter::carriesChunks).
juce::String checkWritten (int descriptor, juce::int64 frames, const Metadata* input, bool carried,
                           juce::StringArray& notCarried);

// An Ogg output that is not read back (standard output): names in `notCarried` what of `input` it
// lacks beyond what its writer named, as checkWritten would: Vorbis comments libsndfile does not map
// and repeats, a FLAC input's other blocks, and each part of a RIFF, W64 or AIFF input's chunks but
// the text libsndfile maps.
void nameLeftOutOfOggStream (const Metadata& input, juce::StringArray& notCarried);
} // namespace zel::render
