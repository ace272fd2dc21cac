#pragma once

// Screenshots of the console with a sheet open, kept as build artefacts.

#include "testkit/Artefacts.h"

#include <juce_gui_basics/juce_gui_basics.h>
namespace sheetshots
{
/** Saves a snapshot of the component as a PNG in the artefacts folder; true when written. */
inline bool save (juce::Component& c, const juce::String& fileName)
{
    return mbtest::saveArtefact (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), fileName);
}
} // namespace sheetshots
