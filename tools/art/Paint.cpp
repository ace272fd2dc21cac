/*
 * Supplies the brushwork for the art: repeatable noise, shaded metal and lettering, and direct
 * pixel access. The noise builds up in layers, from an integer hash to a lattice value, to smooth
 * noise, to a sum of octaves, and depends on nothing but its arguments, so a picture comes out the
 * same on each run. Depth is faked by painting shifted light and dark copies of a shape and then
 * covering them with the shape itself, which makes the order of fills matter throughout.
 */
#include "Paint.h"

#include "panel/Typography.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace zephyramp::art
{
// Each step can be undone in 32 bits (shifts with xor, products with odd numbers), so different
// inputs never share a result. Zero stays zero.
std::uint32_t hash32 (std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Negative coordinates wrap to large unsigned values, which is well defined. Changing the mixing
// changes every texture built on it.
float hash01 (int x, int y, std::uint32_t seed)
{
    const auto h = hash32 (static_cast<std::uint32_t> (x) * 0x9E3779B1u ^ hash32 (static_cast<std::uint32_t> (y) + seed * 0x85EBCA77u));
    // Keeps the top 24 bits, which a float holds exactly, so the result is at least 0 and always
    // below 1.
    return static_cast<float> (h >> 8) / 16777216.0f;
}

float valueNoise (float x, float y, std::uint32_t seed)
{
    // floor rather than a plain cast keeps the cells even across zero: x = -0.25 falls in cell -1
    // at 0.75.
    const float fx = std::floor (x), fy = std::floor (y);
    const int ix = static_cast<int> (fx), iy = static_cast<int> (fy);
    float tx = x - fx, ty = y - fy;
    // Smoothstep flattens the slope at the cell borders, so no creases show along the lattice;
    // 0.25 becomes 0.15625.
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    const float a = hash01 (ix, iy, seed), b = hash01 (ix + 1, iy, seed);
    const float c = hash01 (ix, iy + 1, seed), d = hash01 (ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Dividing by the summed weights keeps the result in 0..1: three octaves weigh 1 + 0.5 + 0.25 =
// 1.75. octaves must be at least 1, or this divides zero by zero.
float fractalNoise (float x, float y, int octaves, std::uint32_t seed)
{
    float sum = 0.0f, weight = 1.0f, total = 0.0f;
    for (int i = 0; i < octaves; ++i)
    {
        sum += weight * valueNoise (x, y, seed + static_cast<std::uint32_t> (i) * 101u);
        total += weight;
        weight *= 0.5f;
        // A factor slightly off 2, plus a shift, keeps the lattices of successive octaves from
        // lining up.
        x = x * 2.03f + 17.1f;
        y = y * 2.03f - 9.7f;
    }
    return sum / total;
}

// Casts the shadow of everything around the shape and clips it to the inside, so the edge seems to
// stand above the floor.
void innerShadow (juce::Graphics& g, const juce::Path& shape, juce::Colour colour, int radius, juce::Point<int> offset)
{
    // The margin keeps the rectangle's own outer edge, and the blur around it, away from the
    // shape; radius 5 gives 14 units.
    const auto bounds = shape.getBounds().expanded (static_cast<float> (radius * 2 + 4));
    juce::Path outside;
    outside.addRectangle (bounds);
    outside.addPath (shape);
    // Even-odd filling turns the shape into a hole in the rectangle.
    outside.setUsingNonZeroWinding (false);
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (shape);
    juce::DropShadow (colour, radius, offset).drawForPath (g, outside);
}

// depth scales the rim light and the inner shadow together. At 2 the blur is 10 and the shift 4,
// while the shadow's alpha, 1.7 by the formula, is capped at 1.
void recess (juce::Graphics& g, const juce::Path& shape, juce::Colour floor, float depth)
{
    // The lit lower rim: the shape's outline one unit down, seen past its upper edge.
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.setColour (juce::Colour (0xffd8ccff).withAlpha (0.10f * depth));
        g.fillPath (shape, juce::AffineTransform::translation (0.0f, 1.2f));
    }
    // A dark copy slightly higher leaves a thin line above the upper edge once the floor covers
    // the rest.
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillPath (shape, juce::AffineTransform::translation (0.0f, -0.8f));
    g.setColour (floor);
    g.fillPath (shape);
    innerShadow (g, shape, juce::Colours::black.withAlpha (juce::jmin (1.0f, 0.85f * depth)), juce::roundToInt (5.0f * depth),
                 { 0, juce::roundToInt (2.0f * depth) });
}

void recess (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour floor, float depth)
{
    juce::Path p;
    p.addRoundedRectangle (r, corner);
    recess (g, p, floor, depth);
}

// A raised plate, lit from above: shadow first, then the body, then a bright lip and a dark foot
// over it.
void plate (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour top, juce::Colour bottom)
{
    juce::Path p;
    p.addRoundedRectangle (r, corner);
    juce::DropShadow (juce::Colours::black.withAlpha (0.7f), 6, { 0, 3 }).drawForPath (g, p);
    g.setGradientFill (juce::ColourGradient (top, 0.0f, r.getY(), bottom, 0.0f, r.getBottom(), false));
    g.fillPath (p);
    juce::Path lip;
    // The inset keeps the one-unit stroke within the plate's edge. Its light fades out over the
    // top 10 units, or over the full height of a lower plate.
    lip.addRoundedRectangle (r.reduced (0.6f), corner);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.16f), 0.0f, r.getY(),
                                             juce::Colours::white.withAlpha (0.0f), 0.0f, r.getY() + juce::jmin (10.0f, r.getHeight()),
                                             false));
    g.strokePath (lip, juce::PathStrokeType (1.0f));
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    juce::Path foot;
    // Starts and ends one corner radius in, so the line stays on the straight part of the bottom
    // edge.
    foot.startNewSubPath (r.getX() + corner, r.getBottom() - 0.5f);
    foot.lineTo (r.getRight() - corner, r.getBottom() - 0.5f);
    g.strokePath (foot, juce::PathStrokeType (1.0f));
}

void screw (juce::Graphics& g, juce::Point<float> c, float r, float angle)
{
    juce::Path head;
    head.addEllipse (c.x - r, c.y - r, 2 * r, 2 * r);
    // The blur radius is at least 1, since a very small head would round it down to 0.
    juce::DropShadow (juce::Colours::black.withAlpha (0.8f), juce::jmax (1, juce::roundToInt (r * 0.8f)), { 0, 1 })
        .drawForPath (g, head);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5a5866), c.x - r * 0.5f, c.y - r * 0.7f, juce::Colour (0xff18171e),
                                             c.x + r * 0.6f, c.y + r, true));
    g.fillPath (head);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawEllipse (c.x - r, c.y - r, 2 * r, 2 * r, 0.6f);
    juce::Path slot;
    // The cross is built around the origin so that the rotation, in radians, turns it about its
    // own centre before it is moved to c.
    slot.addRectangle (-r * 0.78f, -r * 0.14f, r * 1.56f, r * 0.28f);
    slot.addRectangle (-r * 0.14f, -r * 0.78f, r * 0.28f, r * 1.56f);
    slot.applyTransform (juce::AffineTransform::rotation (angle).translated (c.x, c.y));
    g.setColour (juce::Colour (0xff09090c));
    g.fillPath (slot);
    // The light copy sits half a unit lower, and the dark cross painted again over it leaves just
    // its lower edges lit.
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    g.fillPath (slot, juce::AffineTransform::translation (0.0f, 0.5f));
    g.setColour (juce::Colour (0xff09090c));
    g.fillPath (slot);
}

// Both edge copies scale with the colour's alpha, so a dimmed legend loses its relief too: at
// alpha 0.5 they use 0.035 and 0.4.
void engrave (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float height, float tracking,
              juce::Colour colour, juce::Justification justification)
{
    const auto font = face::faceFont (height);
    const int flags = justification.getFlags();
    g.setColour (juce::Colours::white.withAlpha (0.07f * colour.getFloatAlpha()));
    face::drawTrackedText (g, text, font, flags, box.translated (0.0f, 1.0f), tracking);
    g.setColour (juce::Colours::black.withAlpha (0.8f * colour.getFloatAlpha()));
    face::drawTrackedText (g, text, font, flags, box.translated (0.0f, -0.8f), tracking);
    g.setColour (colour);
    face::drawTrackedText (g, text, font, flags, box, tracking);
}

// Hands f straight colour in 0..1 and stores what it leaves there, clamped. f runs on several
// threads at once, so it must not write shared state unguarded or throw. The image must be ARGB,
// as its rows are read as PixelARGB.
void eachPixel (juce::Image& image, int threads,
                const std::function<void (int x, int y, float& r, float& g, float& b, float& a)>& f)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    const int w = data.width, h = data.height;
    auto rows = [&] (int from, int to) {
        for (int y = from; y < to; ++y)
        {
            auto* line = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));
            for (int x = 0; x < w; ++x)
            {
                auto& p = line[x];
                const float a = p.getAlpha() / 255.0f;
                float r = 0, gr = 0, b = 0;
                // Stored colour is premultiplied, so it is divided by alpha; a fully clear pixel
                // has no colour to recover and arrives as black.
                if (a > 0.0f)
                {
                    r = p.getRed() / 255.0f / a;
                    gr = p.getGreen() / 255.0f / a;
                    b = p.getBlue() / 255.0f / a;
                }
                float na = a;
                f (x, y, r, gr, b, na);
                na = std::clamp (na, 0.0f, 1.0f);
                const auto A = static_cast<juce::uint8> (std::lround (na * 255.0f));
                auto ch = [&] (float c) {
                    // Multiplies by the rounded alpha, so no channel can exceed it, as
                    // premultiplied pixels require.
                    return static_cast<juce::uint8> (std::lround (std::clamp (c, 0.0f, 1.0f) * static_cast<float> (A)));
                };
                p.setARGB (A, ch (r), ch (gr), ch (b));
            }
        }
    };
    threads = std::max (1, threads);
    std::vector<std::thread> pool;
    // Rounds up so that no row is left over: 941 rows on 8 threads make bands of 118, the last one
    // 115. With more threads than rows, the empty bands start no thread.
    const int chunk = (h + threads - 1) / threads;
    for (int t = 0; t < threads; ++t)
    {
        const int from = t * chunk, to = std::min (h, from + chunk);
        if (from < to)
            pool.emplace_back (rows, from, to);
    }
    // The workers use data and f by reference, so all must finish before this returns.
    for (auto& t : pool)
        t.join();
}

// The mask starts clear and ends up holding the path's coverage, with soft edges. transform takes
// the path into mask pixels; whatever falls outside is cut off.
juce::Image maskOf (const juce::Path& path, int width, int height, const juce::AffineTransform& transform)
{
    juce::Image mask (juce::Image::SingleChannel, width, height, true);
    juce::Graphics g (mask);
    g.setColour (juce::Colours::white);
    g.fillPath (path, transform);
    return mask;
}
} // namespace zephyramp::art
