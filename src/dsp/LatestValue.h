#pragma once

// A lock-free hand-over of the newest value of a small plain record from one writer to one reader
// (a triple buffer): neither side waits, the reader sees every value whole, and a value written
// twice before the reader looks is seen only in its newer form. The writer may also withdraw a value
// the reader has not taken yet.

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
        const int taken = middle.exchange (front, std::memory_order_acq_rel);
        front = taken & indexMask;
        if ((taken & fresh) == 0)
            return false; // withdrawn between the look and the take
        out = slots[front];
        return true;
    }

    /** Writer side: forgets a value not yet taken; a take racing with it returns false. */
    void clear() noexcept { middle.fetch_and (indexMask, std::memory_order_acq_rel); }

private:
    static constexpr int fresh = 4, indexMask = 3;
    T slots[3] {};
    std::atomic<int> middle { 1 };
    int back = 0;  // writer's slot
    int front = 2; // reader's slot
};
} // namespace zephyramp::dsp
