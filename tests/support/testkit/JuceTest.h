#pragma once

#include <juce_events/juce_events.h>

namespace mbtest
{
/** Runs the message loop of the test thread (which is the message thread in JUCE_MAIN tests)
    for about the given time, delivering timers and asynchronous calls. */
inline void drainMessages (int milliseconds = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until the predicate holds or the time is up; returns the predicate. */
template <typename Predicate>
bool drainUntil (Predicate&& done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace mbtest
