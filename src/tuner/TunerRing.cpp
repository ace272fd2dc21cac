/*
 * Copies samples out of the ring while the audio thread may still be writing to it. One reader
 * takes the whole ring and accepts a copy that mixes old and new blocks; the other takes what came
 * after the caller's count and uses the ring's two counters to discard samples a concurrent write
 * could have replaced. Neither waits or retries.
 */
#include "tuner/TunerRing.h"

#include <algorithm>
#include <cstring>

static_assert (std::atomic<int>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
               "the tuner ring's counters must be lock-free");
static_assert (std::atomic_ref<float>::is_always_lock_free && std::atomic_ref<int>::is_always_lock_free,
               "the tuner ring's samples must be lock-free");

namespace zephyramp::tuner
{
bool readSnapshot (const Ring& ring, float* out) noexcept
{
    if (ring.seq.load (std::memory_order_acquire) == 0)
        return false;
    // The slot the next write will fill holds the oldest sample, so one run from here to the end
    // and one from 0 give time order. A ring not yet filled yields its initial zeros first.
    const int start = ring.currentWritePos();
    int k = 0;
    for (int i = start; i < Ring::size; ++i)
        out[k++] = ring.sampleAt (i);
    for (int i = 0; i < start; ++i)
        out[k++] = ring.sampleAt (i);
    return true;
}

IncrementalRead readIncremental (const Ring& ring, std::uint32_t& last, float* out, int limit) noexcept
{
    const auto cap = static_cast<std::uint32_t> (std::clamp (limit, 1, Ring::size));
    const std::uint32_t t = ring.total.load (std::memory_order_acquire);
    // Unsigned subtraction survives the counter's wrap: last = 4294967290 and t = 10 give 16.
    const std::uint32_t available = t - last;
    IncrementalRead result;
    result.skipped = available > cap ? available - cap : 0u;
    const std::uint32_t count = available - result.skipped;
    const std::uint32_t from = last + result.skipped;

    auto index = static_cast<int> (from % static_cast<std::uint32_t> (Ring::size));
    for (std::uint32_t i = 0; i < count; ++i)
    {
        out[i] = ring.sampleAt (index);
        if (++index == Ring::size)
            index = 0;
    }
    result.copied = static_cast<int> (count);

    // Samples the writer may have replaced while we copied: everything the pending write reaches
    // beyond one ring length after the first copied position.
    std::atomic_thread_fence (std::memory_order_acquire);
    const std::uint32_t pending = ring.pendingTotal.load (std::memory_order_acquire);
    // With from = 1000 and pending = 34000, over is 34000 - 1000 - 32768 = 232, so the first 232
    // copies are dropped. The signed cast makes the result negative when the write stays clear of
    // the copied range.
    const auto over = static_cast<std::int32_t> (pending - from - static_cast<std::uint32_t> (Ring::size));
    if (over > 0)
    {
        const int drop = std::min (static_cast<int> (over), result.copied);
        if (drop < result.copied)
            std::memmove (out, out + drop, static_cast<std::size_t> (result.copied - drop) * sizeof (float));
        result.copied -= drop;
        result.skipped += static_cast<std::uint32_t> (drop);
    }
    last = t;
    return result;
}
} // namespace zephyramp::tuner
