#pragma once

#include <juce_core/juce_core.h>

namespace mbtest
{
/** Collects the lines written to juce::Logger while it lives (it is the current logger then).
    Message thread; no other logger may be set meanwhile. */
struct LogLines final : juce::Logger
{
    LogLines() { juce::Logger::setCurrentLogger (this); }
    ~LogLines() override { juce::Logger::setCurrentLogger (nullptr); }
    LogLines (const LogLines&) = delete;
    LogLines& operator= (const LogLines&) = delete;

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock lock (mutex);
        lines.add (message);
    }

    juce::StringArray copy() const
    {
        const juce::ScopedLock lock (mutex);
        return lines;
    }

private:
    juce::CriticalSection mutex;
    juce::StringArray lines;
};
} // namespace mbtest
