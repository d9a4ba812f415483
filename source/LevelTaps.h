#pragma once

#include <atomic>

// Per-block peaks the audio thread publishes for the meters. Written once per block by the
// audio thread only and read lock-free by the message thread; relaxed ordering is enough
// because no reader relies on an order between the fields.
struct LevelTaps
{
    std::atomic<float> inputPeak{ 0.0f };
    std::atomic<float> outputPeak{ 0.0f };
    std::atomic<float> auxLevel{ 0.0f };

    // The meters address a field by index: 0 = inputPeak, 1 = outputPeak, 2 = auxLevel.
    const std::atomic<float>& field (int index) const noexcept
    {
        switch (index)
        {
            case 0: return inputPeak;
            case 2: return auxLevel;
            default: return outputPeak;
        }
    }
};

static_assert (std::atomic<float>::is_always_lock_free, "level taps must be lock-free");
static_assert (sizeof (LevelTaps) == 3 * sizeof (float), "level taps must stay three contiguous floats");
