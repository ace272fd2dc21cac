#pragma once

// An immutable object the message thread publishes and the audio thread reads by pointer, with the
// replaced objects freed only once the audio thread can no longer hold them.
//
// Threads:
//   publish, current, collect, retiredCount - the message thread (publish and collect allocate and free).
//   tick, get                               - the audio thread; never wait, never allocate, never free.
//
// The audio side calls tick() once at the start of every call that reads the object and uses a
// pointer from get() only until its next tick(). publish() retires the object it replaces, stamped
// with the audio calls counted so far; collect() frees every retired object whose stamp the count has
// passed: the call that could have read it has ended. Counter and pointer are sequentially consistent,
// so a call that read the old pointer ticked before the stamp was taken. Destroying the publisher frees
// everything; the audio side must have stopped by then.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zephyramp::dsp
{
template <typename T>
class PublishedPointer
{
public:
    PublishedPointer() = default;
    PublishedPointer (const PublishedPointer&) = delete;
    PublishedPointer& operator= (const PublishedPointer&) = delete;

    //==========================================================================
    // Message thread.

    /** Makes next (may be null) the object the audio side reads; the one it replaces is retired. */
    void publish (std::unique_ptr<const T> next)
    {
        // Room first, growing geometrically: nothing can throw once the old object is unpublished.
        if (retired.size() == retired.capacity())
            retired.reserve (std::max<std::size_t> (4, 2 * retired.capacity()));
        pointer.exchange (next.get(), std::memory_order_seq_cst);
        std::unique_ptr<const T> old = std::exchange (owned, std::move (next));
        if (old != nullptr)
            retired.push_back ({ std::move (old), clock.load (std::memory_order_seq_cst) });
    }

    /** The object last published (the message side's own view of it). */
    const T* current() const noexcept { return owned.get(); }

    /** Frees the retired objects no audio call can still be reading. */
    void collect()
    {
        const std::uint64_t now = clock.load (std::memory_order_seq_cst);
        std::erase_if (retired, [now] (const Retired& r) { return now > r.stamp; });
    }

    /** Retired objects not yet freed. */
    std::size_t retiredCount() const noexcept { return retired.size(); }

    //==========================================================================
    // Audio thread.

    /** Once at the start of each call, before get(). */
    void tick() noexcept { clock.fetch_add (1, std::memory_order_seq_cst); }

    /** The published object (null when none), valid until the next tick(). */
    const T* get() const noexcept { return pointer.load (std::memory_order_seq_cst); }

private:
    struct Retired
    {
        std::unique_ptr<const T> object;
        std::uint64_t stamp = 0;
    };

    std::atomic<const T*> pointer { nullptr };
    std::atomic<std::uint64_t> clock { 0 };
    std::unique_ptr<const T> owned;  // what pointer points at
    std::vector<Retired> retired;    // replaced, not yet freed
};
} // namespace zephyramp::dsp
