#pragma once

#include <atomic>

// The peaks the processor publishes, one per tap.
enum class LevelTap
{
    input,  // the block as it came in
    output, // the block as it leaves, shaped or bypassed
};

// Per-block peaks the audio thread publishes for the meters. Written once per block by the
// audio thread only and read lock-free by the message thread; relaxed ordering is enough
// because no reader relies on an order between the fields.
struct LevelTaps
{
    std::atomic<float> inputPeak{ 0.0f };
    std::atomic<float> outputPeak{ 0.0f };

    const std::atomic<float>& at (LevelTap tap) const noexcept { return tap == LevelTap::input ? inputPeak : outputPeak; }
};

static_assert (std::atomic<float>::is_always_lock_free, "level taps must be lock-free");
