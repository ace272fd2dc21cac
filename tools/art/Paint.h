#pragma once

// Drawing helpers shared by the art: deterministic noise, bevelled recesses and plates, screws,
// engraved text and per-pixel passes over premultiplied images.

#include "FacePlaces.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>

namespace zephyramp::art
{
inline juce::Rectangle<float> rect (const Box& b) { return { b.x, b.y, b.w, b.h }; }

/** A 32-bit integer hash (fixed, so the art repeats). */
std::uint32_t hash32 (std::uint32_t x);
/** A value in [0, 1) from two integer coordinates and a seed. */
float hash01 (int x, int y, std::uint32_t seed);
/** Smooth value noise in [0, 1] at a point, cell size 1. */
float valueNoise (float x, float y, std::uint32_t seed);
/** Sum of octaves of value noise, in [0, 1]. */
float fractalNoise (float x, float y, int octaves, std::uint32_t seed);

/** Fills the path with a shadow cast inward from its edge, as light from above sees a hollow:
    dark along the top, fading over `radius`. */
void innerShadow (juce::Graphics& g, const juce::Path& shape, juce::Colour colour, int radius, juce::Point<int> offset);

/** A recess cut into the panel: a dark floor, a shadow under its upper rim and a thin lit lower rim. */
void recess (juce::Graphics& g, const juce::Path& shape, juce::Colour floor, float depth = 1.0f);
void recess (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour floor, float depth = 1.0f);

/** A raised plate: a soft shadow below, a body shaded top to bottom and a lit upper edge. */
void plate (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour top, juce::Colour bottom);

/** A screw head of radius r with its slot at the angle. */
void screw (juce::Graphics& g, juce::Point<float> centre, float r, float angle);

/** Text cut into the panel: the glyphs in the colour with a faint lit copy one unit below. Uses the
    face typeface at the height with the tracking (extra spacing x height). */
void engrave (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float height, float tracking,
              juce::Colour colour, juce::Justification justification = juce::Justification::centred);

/** Runs a function over every pixel of an ARGB image as straight colour (r, g, b, a in 0..1),
    writing back what it returns; rows are split over threads (each pixel depends only on itself
    and its coordinates, so the result does not depend on the split). */
void eachPixel (juce::Image& image, int threads,
                const std::function<void (int x, int y, float& r, float& g, float& b, float& a)>& f);

/** The alpha of a path drawn antialiased into a single-channel image of the size. */
juce::Image maskOf (const juce::Path& path, int width, int height, const juce::AffineTransform& transform);
} // namespace zephyramp::art
