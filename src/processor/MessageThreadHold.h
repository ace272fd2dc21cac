#pragma once

// The message thread held at a safe point while a host builds or destroys the processor on a thread
// of its own (JUCE's LV2 wrapper does both on the host's thread while its message thread runs).

#include <juce_events/juce_events.h>

#include <optional>

namespace zephyramp
{
/** While engaged off the message thread, the message thread waits between two of its messages
    (juce::MessageManagerLock): no timer tick and no posted continuation runs until it is released.
    On the message thread, or without a message manager, engaging does nothing. The message thread
    must be running its loop, as every host's is. */
class MessageThreadHold
{
public:
    void engage()
    {
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages != nullptr && ! messages->isThisTheMessageThread() && ! lock.has_value())
            lock.emplace();
    }

    void release() { lock.reset(); }

    bool engaged() const noexcept { return lock.has_value() && lock->lockWasGained(); }

private:
    std::optional<juce::MessageManagerLock> lock;
};
} // namespace zephyramp
