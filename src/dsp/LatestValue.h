#pragma once

// A lock-free hand-over of the newest value of a small plain record from one writer to one reader
// (a triple buffer): neither side waits, the reader sees every value whole, and a value written
// twice before the reader looks is seen only in its newer form.

#include <atomic>
#include <type_traits>

namespace zephyramp::dsp
{
template <typename T>
class LatestValue
{
    static_assert (std::is_trivially_copyable_v<T>, "values are copied whole between the slots");

public:
    /** Writer side (one thread at a time; writes from several threads must be serialised). */
    void write (const T& value) noexcept
    {
        slots[back] = value;
        back = middle.exchange (back | fresh, std::memory_order_acq_rel) & indexMask;
    }

    /** Reader side: takes the newest value when one was written since the last take. */
    bool take (T& out) noexcept
    {
        if ((middle.load (std::memory_order_acquire) & fresh) == 0)
            return false;
        front = middle.exchange (front, std::memory_order_acq_rel) & indexMask;
        out = slots[front];
        return true;
    }

    /** Forgets a value not yet taken. Neither side may run meanwhile. */
    void clear() noexcept { middle.store (middle.load() & indexMask); }

private:
    static constexpr int fresh = 4, indexMask = 3;
    T slots[3] {};
    std::atomic<int> middle { 1 };
    int back = 0;  // writer's slot
    int front = 2; // reader's slot
};
} // namespace zephyramp::dsp
