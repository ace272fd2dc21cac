#pragma once

// The automatic update check: at most once a day, when the console opens, and only for a user who
// turned "Automatically, once a day" on. Until then nothing asks the network by itself.

#include "appkit/UpdateChecker.h"

#include <juce_data_structures/juce_data_structures.h>

namespace brightloom::appkit
{
/** Whether the user turned automatic checks on: the Config's automatic-check key, off when unset. */
bool automaticChecksChosen (const juce::PropertiesFile& settings, const UpdateChecker::Config& config);

/** True when the user chose automatic checks (automaticChecksChosen) and the last answered check
    (the Config's last-check key, milliseconds since 1970) lies at least the Config's interval
    before now, or is missing, unreadable or later than now. */
bool isDailyCheckDue (const juce::PropertiesFile& settings, const UpdateChecker::Config& config, juce::int64 nowMs);

/** Starts a check of the checker with the callback when one is due by its settings file, none is
    open, and no check was started this way for the same settings file in this process within the
    interval (so a computer that cannot reach the service does not ask at every console). True
    when a check was started. Message thread. */
bool startDailyCheck (UpdateChecker& checker, UpdateChecker::Callback onResult, juce::int64 nowMs);
} // namespace brightloom::appkit
