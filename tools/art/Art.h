#pragma once

// The art of the product face, drawn from code: every picture is a pure function of its size, so
// a run makes the same bytes every time.

#include "FacePlaces.h"

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace zephyramp::art
{
/** The dashboard: the cabin around the windscreen and the instrument panel, premultiplied ARGB at
    `scale` pixels per design unit. Open glass has alpha 0 (reflections stay far below 128); the
    frame and the whole panel are opaque. */
juce::Image drawDashboard (float scale);

/** The body of a knob seen from above, square, transparent outside its skirt. */
juce::Image drawKnob (int size, bool drive);

/** The cap of the column faders and the cabinet slider, upright (the face squashes it). */
juce::Image drawFaderCap (int width, int height);

/** The sea as the windscreen sees it, the size of the dashboard and opaque. */
juce::Image drawSea (int width, int height);

/** The atlas of the visiting vehicle: one cell per heading, in rows; and its sprite description. */
struct Atlas
{
    juce::Image image;
    std::string description;
};
Atlas drawAtlas (int threads);

/** The texts of the face: the MIDI command text, the product's mark and the maker's logo. */
std::string midiText();
std::string productMarkSvg();
std::string makerLogoSvg();

/** Writes a WebP file (lossy colour, lossless alpha, method 6); false on any failure. */
bool writeWebp (const juce::Image& image, const juce::File& file, float quality);

/** The face as a user sees it before the scene runs: the dashboard over the sea still, the knob
    and cap pictures at their places and the widgets roughly as the code draws them. Pictures are
    read back from the written files. */
juce::Image composePreview (const juce::File& artFolder);

/** The atlas at half size over water, with the lamps of its description marked. */
juce::Image composeAtlasPreview (const juce::File& artFolder);

/** The two drawings, as drawn and recoloured as the brand mark does, large and small. */
juce::Image composeMarksPreview (const juce::File& artFolder);
} // namespace zephyramp::art
