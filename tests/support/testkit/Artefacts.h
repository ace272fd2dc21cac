#pragma once

// Pictures a test keeps for a look by eye: PNG files, by default in the build's artefact folder
// (the target defines MB_ARTEFACTS).

#include <juce_gui_basics/juce_gui_basics.h>

namespace mbtest
{
/** Writes the image as a PNG file (its folder made, an older file replaced); true when written. */
inline bool savePng (const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        return false;
    file.getParentDirectory().createDirectory();
    return file.replaceWithData (png.getData(), png.getDataSize());
}

#ifdef MB_ARTEFACTS
/** The file of that name in the artefact folder. */
inline juce::File artefact (const juce::String& name)
{
    return juce::File (MB_ARTEFACTS).getChildFile (name);
}

inline bool saveArtefact (const juce::Image& image, const juce::String& name)
{
    return savePng (image, artefact (name));
}
#endif
} // namespace mbtest
