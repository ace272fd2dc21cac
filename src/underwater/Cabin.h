#pragma once

// The product face's art: the five pictures every editor of the process shares, and the cabin,
// the face's background picture drawn over the dashboard art.

#include "panel/Picture.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>

namespace zephyramp::underwater
{
/** The product id that names the art folder and the settings. */
inline constexpr const char* productId = "MarigoldBass";

/** The face art: 0 "dashboard.webp", 1 "knob-drive.webp", 2 "knob-tone.webp", 3 "fader-cap.webp",
    4 an empty image. Each file is decoded once per process (on first use, under a one-time guard);
    a missing or undecodable file leaves a null image. Message thread. */
using FaceArt = std::array<juce::Image, 5>;
const FaceArt& faceArt();
/** Drops the pictures (at process exit; a later faceArt() does not load them again). */
void releaseFaceArt();
/** How many times the art files were decoded in this process (for tests). */
int faceArtLoads();

/** The largest font height, at most 21.2265625, at which the text (tracking 0.08) fits the width. */
float fitPlateHeight (const juce::String& text, float limit);

/** The face's background: the dashboard picture, the embossed maker logo, the two name plates,
    the control labels and the tone knobs' captions. */
class Cabin : public face::Picture
{
public:
    Cabin();
    ~Cabin() override;

    /** Whether the scene now draws the dashboard itself (then the cached art leaves it out). */
    std::function<bool()> coversDashboard;
    /** Whether the channel holds the blend fixed (the BLEND label is dimmed). */
    std::function<bool()> blendDimmed;

    juce::Colour accent() const override;
    void drawArt (juce::Graphics& g, float scale) override;
    void drawOverArt (juce::Graphics& g, float scale) override;
    juce::Rectangle<int> historyArea() const override;
    int artKey() const override;
};
} // namespace zephyramp::underwater
