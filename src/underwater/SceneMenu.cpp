/*
 * Turns the view's state into menu rows and carries a choice back to the settings store and the
 * running scene. The rows are a snapshot taken at the call, so the menu has to be built again to
 * show a later change. The choosing functions return only the store's result, and a failed write
 * does not stop the change from being applied.
 */
#include "underwater/SceneMenu.h"

#include "appkit/SettingsStore.h"
#include "processor/Choices.h"
#include "underwater/FaceSettings.h"

namespace zephyramp::underwater
{
std::vector<SceneMenuItem> sceneMenuItems (const bramble::Windscreen& view, bool lit)
{
    const auto stats = view.stats();
    const bool still = stats.landscape == bramble::Windscreen::stillLandscape;
    return {
        { SceneChoice::sea, "LANDSCAPE", landscapeNames[0], stats.landscape == bramble::Windscreen::glLandscape, ! stats.glFailed },
        { SceneChoice::landscape1993, {}, landscapeNames[1], stats.landscape == bramble::Windscreen::softwareLandscape, true },
        { SceneChoice::still, {}, landscapeNames[2], still, true },
        { SceneChoice::fps60, {}, juce::String (60) + " frames a second", view.frameRate() == 60, ! still },
        { SceneChoice::fps30, {}, juce::String (30) + " frames a second", view.frameRate() == 30, ! still },
        { SceneChoice::lighting, {}, "Lit by the bass", lit, true },
    };
}

bool chooseLandscape (brightloom::appkit::SettingsStore& store, bramble::Windscreen& view, int index)
{
    // An index outside the list moves to its nearest end, so -1 stores and shows the first
    // landscape; unclamped, it would read outside landscapeIds.
    index = juce::jlimit (0, static_cast<int> (landscapeIds.size()) - 1, index);
    const bool stored = store.set (landscapeKey, juce::String (landscapeIds[static_cast<size_t> (index)]));
    view.setLandscape (index);
    return stored;
}

bool chooseFrameRate (brightloom::appkit::SettingsStore& store, bramble::Windscreen& view, int framesPerSecond)
{
    const bool stored = store.set (landscapeFpsKey, framesPerSecond);
    view.setFps (framesPerSecond);
    return stored;
}

bool turnLighting (brightloom::appkit::SettingsStore& store, bool& flag, bool on)
{
    flag = on;
    return store.set (settingsKeys::viewLitByGuitar, on);
}
} // namespace zephyramp::underwater
