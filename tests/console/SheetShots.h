#pragma once

// Screenshots of the console with a sheet open, kept as build artefacts.

#include <juce_gui_basics/juce_gui_basics.h>

namespace sheetshots
{
inline juce::File artefacts()
{
    return juce::File (MB_ARTEFACTS);
}

/** Saves a snapshot of the component as a PNG in the artefacts folder; true when written. */
inline bool save (juce::Component& c, const juce::String& fileName)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    const auto file = artefacts().getChildFile (fileName);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}
} // namespace sheetshots
