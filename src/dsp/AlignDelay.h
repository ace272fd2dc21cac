#pragma once

// A two-channel delay line that keeps a dry path at the latency of a processed path. It is fed on
// every block, also when its output is not wanted, so its history is always the newest input. It can
// grow while audio runs: the message thread prepares larger rings, the audio thread adopts them at its
// next call by exchanging vectors (no allocation on the audio thread).

#include "dsp/DelayLine.h"

#include <atomic>

namespace zephyramp::dsp
{
class AlignDelay
{
public:
    static constexpr int maxCapacity = 262144;

    /** Message thread, audio stopped: capacity = min(capacity, 262144) samples of zeroed history,
        no growth pending, the too-short flag cleared. */
    void prepare (int capacity);

    /** Message thread: when needed exceeds the capacity and no growth is pending, prepares zeroed
        rings of min(needed, 262144) samples for the audio thread to adopt. */
    void grow (int needed);

    /** Audio thread. Feeds numSamples of channels 0 and 1 (further channels are ignored) into the
        history; when out is given, writes the input delayed by delay samples (clamped to the capacity,
        which raises the too-short flag). out may be in. A null input channel feeds zeros. */
    void process (const float* const* in, float* const* out, int channels, int numSamples, int delay) noexcept;

    int capacity() const noexcept { return cap.load (std::memory_order_relaxed); }
    bool tooShort() const noexcept { return shortFlag.load (std::memory_order_relaxed); }
    bool growthPending() const noexcept { return pending.load (std::memory_order_acquire) != 0; }

private:
    std::atomic<int> cap { 0 };
    std::atomic<int> pending { 0 };
    std::atomic<bool> shortFlag { false };
    DelayLine line;  // two channels; the write position is also the oldest sample
    DelayLine spare; // the larger line the message thread prepared, adopted by the audio thread
};
} // namespace zephyramp::dsp
