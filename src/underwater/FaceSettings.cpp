/*
 * Reads two stored values of unknown type and turns each into one the face can use, so an odd or
 * absent entry becomes a default.
 */
#include "underwater/FaceSettings.h"

#include "appkit/SettingsStore.h"

namespace zephyramp::underwater
{
int landscapeFrom (const juce::var& stored)
{
    if (! stored.isString())
        return 0;
    // The match is exact and case-sensitive, so "Sea" is not recognised and falls back to 0.
    const auto text = stored.toString();
    for (size_t i = 0; i < landscapeIds.size(); ++i)
        if (text == landscapeIds[i])
            return static_cast<int> (i);
    return 0;
}

int landscapeFpsFrom (const juce::var& stored)
{
    if (! (stored.isInt() || stored.isInt64() || stored.isDouble()))
        return 60;
    const double fps = static_cast<double> (stored);
    // So 59.9 gives 30, while 144 gives 60.
    return fps < 60.0 ? 30 : 60;
}

int landscapeSetting (brightloom::appkit::SettingsStore& store) { return landscapeFrom (store.get (landscapeKey, {})); }

int landscapeFpsSetting (brightloom::appkit::SettingsStore& store) { return landscapeFpsFrom (store.get (landscapeFpsKey, {})); }
} // namespace zephyramp::underwater
