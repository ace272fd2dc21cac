#pragma once

// The picture files of the developer web export: WebP encoding of face pictures (lossy, method 6,
// alpha kept only when some pixel needs it), the three-size picture sets and the sprites.
// Message thread; every write replaces its file as a whole.

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace zephyramp::face
{
/** Pictures of 16384 pixels or more on a side are refused (libwebp's limit is 16383). */
inline constexpr int webpMaxSide = 16384;

/** Encodes the picture (quality clamped to 0..100) and replaces the file with it; true only when
    the file was written. Creates the file's folder. */
bool saveWebp (const juce::File& file, const juce::Image& image, float quality);

/** The sizes downscale rescales through from w x h to tw x th: halvings (never below the target)
    while a side is more than twice its target, then the target itself unless already there. */
std::vector<juce::Point<int>> downscaleSteps (int width, int height, int targetWidth, int targetHeight);

/** The picture shrunk to tw x th (each at least 1) by halving steps, then one last rescale. */
juce::Image downscale (const juce::Image& image, int targetWidth, int targetHeight);

/** { key: stem.webp, key1x: stem@1x.webp, keyHalf: stem@half.webp }. */
juce::var webpNames (const juce::String& stem, const juce::String& key);

/** Writes stem.webp (full size, quality 70), stem@1x.webp (half, 70) and stem@half.webp (a quarter,
    at smallQuality); returns webpNames, or null for an invalid picture (nothing written). Each
    file that could not be written adds one to failures when given. */
juce::var writeWebpSet (const juce::File& folder, const juce::String& stem, const juce::Image& image,
                        const juce::String& key, float smallQuality, int* failures = nullptr);

/** "sprites/<name>.webp" at quality 70; that path when written, null otherwise. A valid picture
    that could not be written adds one to failures when given. */
juce::var writeSprite (const juce::File& folder, const juce::String& name, const juce::Image& image, int* failures = nullptr);

/** A name that stays one plain file name inside the export folder: anything outside
    [A-Za-z0-9._-] becomes '-', and a name of dots only becomes "-". */
juce::String safeFileName (const juce::String& name);
} // namespace zephyramp::face
