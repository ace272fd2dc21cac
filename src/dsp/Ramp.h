#pragma once

// The kit's linear ramp: a value that moves from a start to a target over a number of samples, in
// one of the arithmetic orders the stages were tuned with, and the slew that moves a value towards a
// target by at most a step. Everything is audio-thread safe and allocates nothing.

#include <algorithm>
#include <cstdint>

namespace zephyramp::dsp
{
/** How a ramp of n samples computes its value at count k. The closed forms round differently in the
    last bits, so they are not interchangeable bit for bit:
      increment:     start + k ((target - start) / n)   the step rounded once
      divide:        start + k (target - start) / n
      scaled:        start + k (1 / n) (target - start)
      fractionFirst: start + (k / n) (target - start)
    accumulate is not closed: each count adds the step (target - value) / n taken when the ramp
    started, and the last count lands on the target exactly. */
enum class RampForm
{
    increment,
    divide,
    scaled,
    fractionFirst,
    accumulate
};

/** A ramp from `start` to `target` over `length` samples; `count` is how far it has come, and from
    count = length on its value is the target. `offset` moves the closed forms one count on, so that
    sample k of a block is weighted as count k + 1 and the block's last sample reaches the target.
    The accumulating form keeps its running value in `start` and its increment in `step`, and a
    length below 1 makes each of its retargets a jump. */
template <RampForm form, int offset = 0>
struct Ramp
{
    static constexpr bool accumulates = form == RampForm::accumulate;
    static_assert (! accumulates || offset == 0, "an accumulating ramp has no offset");

    float start = 0.0f, target = 0.0f;
    std::int32_t count = 0, length = 0;
    float step = 0.0f;

    /** Value at count k of a closed form: the ramp while k < length, the target after it. */
    float at (int k) const noexcept
    {
        static_assert (! accumulates, "an accumulating ramp has only its value now");
        if (k >= length)
            return target;
        const auto i = static_cast<float> (k + offset);
        const auto n = static_cast<float> (length);
        if constexpr (form == RampForm::increment)
            return start + i * ((target - start) / n);
        else if constexpr (form == RampForm::divide)
            return start + i * (target - start) / n;
        else if constexpr (form == RampForm::scaled)
            return start + i * (1.0f / n) * (target - start);
        else
            return start + i / n * (target - start);
    }

    float value() const noexcept
    {
        if constexpr (accumulates)
            return count < length ? start : target;
        else
            return at (count);
    }
    bool running() const noexcept { return count < length; }
    void advance() noexcept
    {
        if (count >= length)
            return;
        ++count;
        if constexpr (accumulates)
            start = count == length ? target : start + step;
    }
    /** Advances one count and returns the value there. */
    float next() noexcept
    {
        advance();
        return value();
    }
    /** Restarts from the value now towards t; the target it has already leaves it as it is. */
    void retarget (float t) noexcept
    {
        if (t == target)
            return;
        if constexpr (accumulates)
        {
            target = t;
            if (length < 1)
            {
                jump();
                return;
            }
            step = (target - start) / static_cast<float> (length);
        }
        else
        {
            start = value();
            target = t;
        }
        count = 0;
    }
    /** Finishes at the target. */
    void jump() noexcept
    {
        start = target;
        count = length;
    }
};

/** Moves value towards target by at most step (step >= 0), landing on the target. */
inline float towards (float value, float target, float step) noexcept
{
    if (value < target)
        return std::min (target, value + step);
    if (value > target)
        return std::max (target, value - step);
    return value;
}
} // namespace zephyramp::dsp
