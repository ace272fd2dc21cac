#pragma once

#include <atomic>
#include <cstdint>

namespace zephyramp::tuner
{
/** The ring through which the audio thread hands chain channel 0 to the tuner analysis.
    One writer (the audio thread, writeBlock); readers on the message thread, without a lock.
    Every sample and writePos are accessed atomically, so a copy taken during a write is well
    defined (it may hold part of the new block). The writer stores pendingTotal before it copies
    and total after; readers load total before they copy and pendingTotal after, which tells them
    which of the copied samples a concurrent write may have replaced. */
struct Ring
{
    static constexpr int size = 32768;

    float data[size] {};
    int writePos = 0; // accessed through std::atomic_ref while both sides run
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
        // A reader that sees any of the samples below then also sees the new pendingTotal.
        std::atomic_thread_fence (std::memory_order_release);
        int w = std::atomic_ref<int> (writePos).load (std::memory_order_relaxed);
        for (int i = 0; i < n; ++i)
        {
            std::atomic_ref<float> (data[w]).store (samples != nullptr ? samples[i] : 0.0f, std::memory_order_relaxed);
            if (++w == size)
                w = 0;
        }
        std::atomic_ref<int> (writePos).store (w, std::memory_order_release);
        total.store (before + static_cast<std::uint32_t> (n), std::memory_order_release);
        seq.fetch_add (1, std::memory_order_acq_rel);
    }

    /** One sample, read atomically (any thread). */
    float sampleAt (int index) const noexcept
    {
        return std::atomic_ref<float> (const_cast<float&> (data[index])).load (std::memory_order_relaxed);
    }

    /** The index the next sample goes to, read atomically (any thread). */
    int currentWritePos() const noexcept
    {
        return std::atomic_ref<int> (const_cast<int&> (writePos)).load (std::memory_order_acquire);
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
            out[i] = sampleAt ((end - count + i + size) % size);
        std::atomic_thread_fence (std::memory_order_acquire);
        return seq.load (std::memory_order_relaxed) == s0;
    }
};

/** Snapshot reader: when anything was ever written (seq non-zero), copies all Ring::size samples
    into out, oldest first (starting at writePos), without waiting for a write in progress; returns
    false, leaving out alone, when the ring was never written. Message thread. */
bool readSnapshot (const Ring& ring, float* out) noexcept;

/** What one incremental read did: samples passed over (too old, or overwritten during the copy)
    and samples copied to the front of the buffer, in that order in time. */
struct IncrementalRead
{
    std::uint32_t skipped = 0;
    int copied = 0;
};

/** Incremental reader: copies the samples written since `last` (a count of samples, wrapping
    modulo 2^32) into out, at most `limit` of them (clamped to 1..Ring::size), the newest kept;
    then drops from the front of the copy whatever a concurrent write may have overwritten, and
    sets `last` to the total it started from. Message thread. */
IncrementalRead readIncremental (const Ring& ring, std::uint32_t& last, float* out, int limit) noexcept;
} // namespace zephyramp::tuner
