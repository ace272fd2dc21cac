#pragma once

#include <functional>

namespace zephyramp::face
{
/** The face's clock in milliseconds: the framework's high-resolution millisecond counter, unless a
    test has set its own. Widgets that hold or fade something over time read it. Message thread. */
double nowMs();

/** Replaces the face's clock for the life of the object (tests drive time by hand with it). */
class ScopedClock
{
public:
    explicit ScopedClock (std::function<double()> clock);
    ~ScopedClock();

    ScopedClock (const ScopedClock&) = delete;
    ScopedClock& operator= (const ScopedClock&) = delete;

private:
    std::function<double()> previous;
};
} // namespace zephyramp::face
