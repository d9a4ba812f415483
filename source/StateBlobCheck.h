#pragma once

#include <cstddef>

// A bounded, non-recursive pre-check of a saved-state block in the value-tree binary format.
// The framework's reader trusts the counts inside a block, so a few hostile bytes could make it
// reserve gigabytes, loop for billions of steps or recurse until the stack overflows. This walks
// the block exactly as that reader would and refuses it unless:
//   - the pointer is not null and the size is in 1 ... maxBlockSize;
//   - every child, property and array-element count, and every binary length, fits in the bytes
//     that remain when it is read (each element takes at least one byte);
//   - nodes and arrays nest at most maxNesting levels deep.
// A truncated block can pass: the reader then restores what it finds.
namespace zel::state
{
inline constexpr std::size_t maxBlockSize = ZEL_MAX_STATE_SIZE; // 1 MiB, set in cmake/ZelCore.cmake
inline constexpr int maxNesting = 64;

bool isSafeToRead (const void* data, int sizeInBytes) noexcept;
} // namespace zel::state
