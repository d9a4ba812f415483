#pragma once

#include <juce_core/juce_core.h>

// An Ogg file read page by page through libogg, which finds each page and checks its checksum.
namespace zel::render
{
// Why the Ogg file on `descriptor` (not taken) does not end as a whole stream does, or "": its last
// page is missing (no end-of-stream flag) or cut, or a page after the first fails its checksum.
juce::String oggStreamDamage (int descriptor);
} // namespace zel::render
