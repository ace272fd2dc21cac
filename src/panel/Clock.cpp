/*
 * Reads time from one replaceable function shared by the whole process; ScopedClock swaps it and
 * later restores the earlier one, so nested clocks must end in reverse order.
 */
#include "panel/Clock.h"

#include <juce_core/juce_core.h>

namespace zephyramp::face
{
namespace
{
std::function<double()>& clockOverride()
{
    static std::function<double()> clock;
    return clock;
}
} // namespace

double nowMs()
{
    const auto& clock = clockOverride();
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

ScopedClock::ScopedClock (std::function<double()> clock) : previous (std::move (clockOverride()))
{
    clockOverride() = std::move (clock);
}

ScopedClock::~ScopedClock() { clockOverride() = std::move (previous); }
} // namespace zephyramp::face
