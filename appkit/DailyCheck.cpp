/*
 * Decides whether an automatic update check may run now, and starts it. startDailyCheck() passes
 * two gates: the last check time stored in the settings, read by isDailyCheckDue(), and a table in
 * memory of the starts made by this process.
 */
#include "appkit/DailyCheck.h"

#include <map>

namespace brightloom::appkit
{
bool automaticChecksChosen (const juce::PropertiesFile& settings, const UpdateChecker::Config& config)
{
    // A fresh install asks nobody: only the user's own tick turns the daily check on.
    return settings.getBoolValue (config.keyAutoCheck, false);
}

bool isDailyCheckDue (const juce::PropertiesFile& settings, const UpdateChecker::Config& config, juce::int64 nowMs)
{
    if (! automaticChecksChosen (settings, config))
        return false;

    const auto stored = settings.getValue (config.keyLastCheck).trim();
    if (stored.isEmpty() || ! stored.containsOnly ("0123456789"))
        return true;
    const auto last = stored.getLargeIntValue();
    // A stored time in the future counts as due; otherwise a clock once set ahead would block
    // checks until that time came.
    return last > nowMs || nowMs - last >= config.intervalMs;
}

bool startDailyCheck (UpdateChecker& checker, UpdateChecker::Callback onResult, juce::int64 nowMs)
{
    const auto& config = checker.configuration();
    auto* settings = config.settingsFile ? config.settingsFile() : nullptr;
    if (settings == nullptr || checker.isChecking() || ! isDailyCheckDue (*settings, config, nowMs))
        return false;

    // Automatic starts of this process, by settings file.
    static std::map<juce::String, juce::int64> started;
    const auto key = settings->getFile().getFullPathName();
    if (const auto earlier = started.find (key);
        earlier != started.end() && nowMs >= earlier->second && nowMs - earlier->second < config.intervalMs)
        return false;

    // Noted before the check runs, so an attempt that fails also holds off the next one.
    started[key] = nowMs;
    checker.checkNow (std::move (onResult));
    return true;
}
} // namespace brightloom::appkit
