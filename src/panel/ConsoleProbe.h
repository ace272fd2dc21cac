#pragma once

// What the tests read of a console: its widgets by component id, and its private parts. Not for
// product code.

#include "panel/Console.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zephyramp::face
{
struct ConsoleProbe
{
    /** The component with the id at or below root (depth first), as a T; null when there is none
        or it is no T. */
    template <typename T = juce::Component>
    static T* find (juce::Component& root, juce::StringRef id)
    {
        if (root.getComponentID() == id)
            return dynamic_cast<T*> (&root);
        for (auto* child : root.getChildren())
            if (auto* found = find<juce::Component> (*child, id))
                return dynamic_cast<T*> (found);
        return nullptr;
    }

    /** The pictures of the Look the web export writes as sprites. */
    static const auto& webPictures (const Console& console) { return console.webPictures; }
    /** The console's latest web export; null before its first. */
    static WebExportRun* webRun (Console& console) { return console.webRun.get(); }
};
} // namespace zephyramp::face
