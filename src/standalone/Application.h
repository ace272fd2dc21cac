#pragma once

#include <juce_events/juce_events.h>

namespace zephyramp::standalone
{
/** The application object of the standalone program (its window, holder, settings and quit). */
juce::JUCEApplicationBase* createStandaloneApp();
} // namespace zephyramp::standalone
