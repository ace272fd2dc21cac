#pragma once

#include <atomic>
#include <cstdint>

namespace zephyramp::tuner
{
/** The ring through which the audio thread hands chain channel 0 to the tuner analysis.
    One writer (the audio thread, writeBlock); readers on the message thread compare seq before and
    after their copy (odd while a write is in progress) and use total / pendingTotal to tell which
    samples a concurrent write may have touched. */
struct Ring
{
    static constexpr int size = 32768;

    float data[size] {};
    int writePos = 0;
    std::atomic<int> seq { 0 };
    std::atomic<std::uint32_t> total { 0 };
    std::atomic<std::uint32_t> pendingTotal { 0 };

    /** Audio thread: appends n samples (the counters move even for n = 0). Lock-free, no allocation. */
    void writeBlock (const float* samples, int n) noexcept
    {
        if (n < 0)
            n = 0;
        seq.fetch_add (1, std::memory_order_acq_rel);
        const std::uint32_t before = total.load (std::memory_order_relaxed);
        pendingTotal.store (before + static_cast<std::uint32_t> (n), std::memory_order_release);
        int w = writePos;
        for (int i = 0; i < n; ++i)
        {
            // Relaxed atomic stores: a reader may copy while we write and discards what seq flags.
            std::atomic_ref<float> (data[w]).store (samples != nullptr ? samples[i] : 0.0f, std::memory_order_relaxed);
            if (++w == size)
                w = 0;
        }
        writePos = w;
        total.store (before + static_cast<std::uint32_t> (n), std::memory_order_release);
        seq.fetch_add (1, std::memory_order_acq_rel);
    }

    /** Reader side: copies the newest `count` samples (at most size) into out, oldest first.
        Returns false when a write ran during the copy (try again later). */
    bool readLatest (float* out, int count) const noexcept
    {
        if (count < 0 || count > size)
            return false;
        const int s0 = seq.load (std::memory_order_acquire);
        if ((s0 & 1) != 0)
            return false;
        const std::uint32_t t = total.load (std::memory_order_acquire);
        const int end = static_cast<int> (t % static_cast<std::uint32_t> (size));
        for (int i = 0; i < count; ++i)
        {
            const int idx = (end - count + i + size) % size;
            out[i] = std::atomic_ref<float> (const_cast<float&> (data[idx])).load (std::memory_order_relaxed);
        }
        std::atomic_thread_fence (std::memory_order_acquire);
        return seq.load (std::memory_order_relaxed) == s0;
    }
};
} // namespace zephyramp::tuner
