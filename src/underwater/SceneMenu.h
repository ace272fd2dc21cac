#pragma once

#include "underwater/Windscreen.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace brightloom::appkit
{
class SettingsStore;
}

namespace zephyramp::underwater
{
/** The scene's share of the product face's window menu: the "LANDSCAPE" section, the frame rates
    and the lighting, as items the editor's menu shows, and the operations its choices call. The
    "WINDOW" section (full screen) belongs to the console. Message thread. */
enum class SceneChoice
{
    sea,
    landscape1993,
    still,
    fps60,
    fps30,
    lighting,
};

struct SceneMenuItem
{
    SceneChoice choice;
    juce::String header; ///< the section header shown before this item, or empty
    juce::String text;
    bool ticked = false;
    bool enabled = true;
};

/** The items in menu order, ticked and enabled from the view's state and the lighting flag:
    "The sea" is disabled once the view's OpenGL has failed, the frame rates in the still
    landscape. */
std::vector<SceneMenuItem> sceneMenuItems (const bramble::Windscreen& view, bool lit);

// Each choice takes effect whether or not the store could keep it; each returns false when the
// settings file could not be written, so that the face can say so.

/** Stores the landscape's id under `landscape` and shows it, the governor starting over. */
bool chooseLandscape (brightloom::appkit::SettingsStore& store, bramble::Windscreen& view, int index);

/** Stores `landscape_fps` and sets the view's frame rate (30 below 60, else 60). */
bool chooseFrameRate (brightloom::appkit::SettingsStore& store, bramble::Windscreen& view, int framesPerSecond);

/** The product's process-wide lighting flag first, then `view_lit_by_guitar`. The scene's lit
    source reads the processor's atomic copy of the flag (refreshed by its timer), never the
    flag itself, which the GL thread must not read. */
bool turnLighting (brightloom::appkit::SettingsStore& store, bool& flag, bool on);
} // namespace zephyramp::underwater
