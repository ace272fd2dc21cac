// The sea still: the view through the windscreen with the scene's camera (eye 1.7 m above the
// floor, pitched down 11 degrees, the wide lens and the shifted centre of the live view) and its
// water: teal fog thickening with distance, light falling from the surface, a sandy floor with
// rocks, caustics and marine snow, and a few jellyfish.
#include "Art.h"
#include "Paint.h"

#include <cmath>

namespace zephyramp::art
{
namespace
{
// Each pixel becomes one ray: drawSea turns its position into a direction, shade follows that ray
// to the floor or leaves it in open water, and the result is darkened towards the edges. The floor
// is a height function, floorAt, sampled during the march and again for the slope, while rocks is
// also read alone to choose the surface colour. Floor and background both fade into water, so they
// meet without a seam. Snow and jellyfish are painted over the finished pixels. Lengths are metres
// with the eye at the origin; screen effects use units of a picture 1672 wide.
struct V3
{
    float x, y, z;
};

V3 operator+ (V3 a, V3 b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
V3 operator* (V3 a, float k) { return { a.x * k, a.y * k, a.z * k }; }
float dot (V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The vector must not be zero, because its length is the divisor.
V3 norm (V3 a) { return a * (1.0f / std::sqrt (dot (a, a))); }
V3 mix (V3 a, V3 b, float t) { return a + (b + a * -1.0f) * t; }

// Eased step from 0 at e0 to 1 at e1, flat outside them; the two must differ. With 0 and 0.9, an x
// of 0.45 gives 0.5.
float smooth (float e0, float e1, float x)
{
    const float t = juce::jlimit (0.0f, 1.0f, (x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

// The scene's water (fog at the level of the eye, towards the deep and towards the surface).
const V3 fogLevel { 0.06f, 0.40f, 0.44f }, fogDeep { 0.02f, 0.07f, 0.16f }, fogUp { 0.46f, 0.84f, 0.80f };
const V3 sunDir = norm ({ 0.45f, 0.8f, -0.35f });
// At 26 m a surface is 1 - 1/e, about 63 percent, fog.
constexpr float fogK = 1.0f / 26.0f, eye = 1.7f;

/** Rocks: one chance per 7 m cell, a squat dome of 0.6 to 2 m. */
float rocks (float x, float z)
{
    // Rounds down rather than towards zero: a cast would put x = -0.5 and x = 0.5 in the same
    // cell.
    const int cx = static_cast<int> (std::floor (x / 7.0f)), cz = static_cast<int> (std::floor (z / 7.0f));
    float h = 0.0f;
    // A centre may lie 1.4 m from its cell's edge while the radius reaches 1.8 m, so a rock can
    // spill into the next cell and the neighbours must be searched too.
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
        {
            const int ix = cx + i, iz = cz + j;
            if (hash01 (ix, iz, 21) > 0.42f)
                continue;
            const float px = (static_cast<float> (ix) + 0.2f + 0.6f * hash01 (ix, iz, 22)) * 7.0f;
            const float pz = (static_cast<float> (iz) + 0.2f + 0.6f * hash01 (ix, iz, 23)) * 7.0f;
            const float rad = 0.6f + 1.2f * hash01 (ix, iz, 24);
            const float dx = x - px, dz = (z - pz) * 1.2f;
            const float d2 = (dx * dx + dz * dz) / (rad * rad);
            if (d2 < 1.0f)
                h = juce::jmax (h, rad * 0.6f * std::sqrt (1.0f - d2) * (0.85f + 0.3f * valueNoise (x * 2.1f, z * 2.1f, 25)));
        }
    // A rock of radius 1.8 could reach 1.24 m. The cap bounds the height above which shade begins
    // its march.
    return juce::jmin (h, 1.0f);
}

float floorAt (float x, float z)
{
    const float dunes = 0.6f * (fractalNoise (x / 14.0f, z / 14.0f, 3, 31) - 0.5f);
    const float ripples = 0.035f * std::sin (x * 2.6f + 1.7f * valueNoise (x * 0.3f, z * 0.3f, 32) * 6.0f);
    return dunes + ripples + rocks (x, z);
}

/** Net of caustic light on the floor. */
float caustic (float x, float z)
{
    // Two noise fields are equal along winding lines. The high power keeps only the places close
    // to them: a difference of 0.1 leaves 0.9 to the tenth, about 0.35.
    const float a = valueNoise (x * 0.9f, z * 0.9f, 41), b = valueNoise (x * 0.9f + 5.2f, z * 0.9f - 1.3f, 42);
    const float c = valueNoise (x * 1.9f - 3.0f, z * 1.9f + 7.0f, 43), d = valueNoise (x * 1.9f + 1.0f, z * 1.9f, 44);
    return std::pow (1.0f - std::abs (a - b), 10.0f) * 0.7f + std::pow (1.0f - std::abs (c - d), 14.0f) * 0.5f;
}

V3 water (V3 dir)
{
    const float up = dir.y;
    // Both branches start from fogLevel at the horizon, so no edge shows there.
    V3 c = up > 0.0f ? mix (fogLevel, fogUp, smooth (0.0f, 0.9f, up)) : mix (fogLevel, fogDeep, smooth (0.0f, 0.5f, -up));
    // Without the clamp the even power below would also light the side facing away from the sun.
    const float toward = juce::jmax (0.0f, dot (dir, sunDir));
    c = c + V3 { 0.65f, 0.55f, 0.35f } * (0.25f * std::pow (toward, 6.0f));
    return c;
}

// Takes a unit direction and the pixel's place in the 1672-wide picture, which is needed only for
// the shafts of light.
V3 shade (V3 dir, int px, int py)
{
    V3 c = water (dir);
    if (dir.y < -0.002f)
    {
        // March to the floor, from where the ray passes the highest the floor can reach.
        float t = juce::jmax (0.3f, (eye - 1.3f) / -dir.y);
        bool hit = false;
        float hx = 0, hz = 0;
        float last = t;
        // Rays that use up the steps or the 150 m keep the plain water colour. At that range fog
        // is above 99 percent, so the cut does not show.
        for (int i = 0; i < 220 && t < 150.0f; ++i)
        {
            // Height of the ray above the floor directly below it, negative once it is
            // underground.
            const float gap = dir.y * t - (-eye + floorAt (dir.x * t, dir.z * t));
            if (gap < 0.0f)
            {
                // Refine between the last two steps.
                float lo = last, hi = t;
                // Ten halvings narrow the bracket to 1/1024 of the last step; hi stays on the
                // underground side.
                for (int k = 0; k < 10; ++k)
                {
                    const float m = 0.5f * (lo + hi);
                    if (dir.y * m < -eye + floorAt (dir.x * m, dir.z * m))
                        hi = m;
                    else
                        lo = m;
                }
                t = hi;
                hx = dir.x * t;
                hz = dir.z * t;
                hit = true;
                break;
            }
            last = t;
            // The gap is measured vertically, not to the nearest surface, so only part of it is
            // stepped to avoid jumping through a rock. The minimum grows with distance: 0.5 m at t
            // = 50.
            t += juce::jmax (0.03f, t * 0.01f, 0.45f * gap);
        }
        if (hit)
        {
            const float e = 0.05f;
            const float hxp = floorAt (hx + e, hz), hxm = floorAt (hx - e, hz);
            const float hzp = floorAt (hx, hz + e), hzm = floorAt (hx, hz - e);
            // The normal leans against the slope: a rise of 0.01 m over the 0.1 m between samples
            // gives x = -0.1 before normalising.
            const V3 n = norm ({ (hxm - hxp) / (2 * e), 1.0f, (hzm - hzp) / (2 * e) });
            const float rock = rocks (hx, hz);
            const float grain = fractalNoise (hx * 3.0f, hz * 3.0f, 3, 51);
            // The low rim of a rock, up to 5 cm, keeps the sand colour.
            V3 albedo = rock > 0.05f ? mix (V3 { 0.28f, 0.30f, 0.30f }, V3 { 0.18f, 0.22f, 0.24f }, grain)
                                     : mix (V3 { 0.62f, 0.58f, 0.46f }, V3 { 0.50f, 0.50f, 0.42f }, grain);
            if (rock > 0.05f)
                albedo = mix (albedo, V3 { 0.16f, 0.34f, 0.22f }, smooth (0.55f, 0.8f, valueNoise (hx * 4.0f, hz * 4.0f, 52)) * 0.6f);
            const float sun = juce::jmax (0.0f, dot (n, sunDir));
            const float lightAmount = 0.28f + 0.55f * sun + 0.55f * caustic (hx, hz) * (0.4f + 0.6f * sun);
            V3 lit = V3 { albedo.x * lightAmount * 0.55f, albedo.y * lightAmount * 0.85f, albedo.z * lightAmount * 0.85f };
            const float dist = t * std::sqrt (dot (dir, dir));
            const float fog = 1.0f - std::exp (-dist * fogK);
            // Fades to the colour a missed ray has in this direction, so the far floor melts into
            // the water.
            c = mix (lit, water (dir), fog);
        }
    }
    // Shafts of light from the surface.
    const float sx = static_cast<float> (px) - 1100.0f, sy = static_cast<float> (py) + 700.0f;
    const float ang = std::atan2 (sx, sy);
    const float rays = std::pow (fractalNoise (ang * 26.0f, 0.5f, 3, 61), 3.0f);
    // Full strength within 700 units of that point and none from 1680; at 1190 it is half.
    const float reach = 1.0f - smooth (0.0f, 980.0f, std::sqrt (sx * sx + sy * sy) - 700.0f);
    c = c + V3 { 0.55f, 0.85f, 0.80f } * (0.22f * rays * reach);
    return c;
}
} // namespace

// Both sizes must be above zero, since they are divisors. Composition follows the width, so
// another size with the same proportions gives the same view.
juce::Image drawSea (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    const float tanX = 18.0f / 13.0f, tanY = tanX * static_cast<float> (height) / static_cast<float> (width);
    // The shear moves the picture's centre without tilting the camera further. At 1672 x 941 the
    // middle ray rises about 10 degrees from the axis, which nearly cancels the pitch and puts the
    // horizon near mid-height.
    const float shear = -0.2339f, pitch = -0.1308997f - 0.0610865f;
    const V3 fwd { 0.0f, std::sin (pitch), -std::cos (pitch) }, up { 0.0f, std::cos (pitch), std::sin (pitch) }, right { 1, 0, 0 };
    const float sx = 1672.0f / static_cast<float> (width);

    eachPixel (image, 8, [&] (int px, int py, float& r, float& g, float& b, float& a) {
        const float nx = (static_cast<float> (px) + 0.5f) / static_cast<float> (width) * 2.0f - 1.0f;
        const float ny = 1.0f - (static_cast<float> (py) + 0.5f) / static_cast<float> (height) * 2.0f;
        const V3 dir = norm (right * (nx * tanX) + up * ((ny - shear) * tanY) + fwd);
        const V3 sum = shade (dir, static_cast<int> (static_cast<float> (px) * sx), static_cast<int> (static_cast<float> (py) * sx));
        // A little vignette, as the live view has.
        const float vx = static_cast<float> (px) / static_cast<float> (width) * 2.0f - 1.0f;
        const float vy = static_cast<float> (py) / static_cast<float> (height) * 2.0f - 1.0f;
        // Leaves 0.78 at the middle of the top edge and about 0.62 in the corners.
        const float vig = 1.0f - 0.22f * (vx * vx * 0.72f + vy * vy);
        auto tone = [] (float v) { return v / (1.0f + 0.10f * v); };
        r = tone (sum.x) * vig;
        g = tone (sum.y) * vig;
        b = tone (sum.z) * vig;
        a = 1.0f;
    });

    // Marine snow and a few jellyfish, drawn over the water.
    juce::Graphics g (image);
    // From here on coordinates are in the 1672-wide picture, whatever the real size.
    g.addTransform (juce::AffineTransform::scale (static_cast<float> (width) / 1672.0f));
    for (int i = 0; i < 420; ++i)
    {
        const float x = hash01 (i, 0, 71) * 1672.0f, y = hash01 (i, 1, 71) * 760.0f;
        const float near = hash01 (i, 2, 71);
        // Squaring favours small flakes: 0.5 gives a radius of 0.9, and 1 gives 2.1.
        const float rad = 0.5f + 1.6f * near * near;
        g.setColour (juce::Colour::fromFloatRGBA (0.85f, 0.97f, 0.95f, 0.12f + 0.35f * near));
        g.fillEllipse (x - rad, y - rad, 2 * rad, 2 * rad);
    }
    struct Jelly
    {
        float x, y, size, fog;
        juce::Colour body, glow;
    };
    // Smaller ones carry more fog, so they read as farther away.
    const Jelly jellies[] { { 1180, 300, 34, 0.15f, juce::Colour (0xfff240a6), juce::Colour (0xff4dffe6) },
                            { 380, 250, 20, 0.45f, juce::Colour (0xff40d8f2), juce::Colour (0xffff9a33) },
                            { 760, 380, 12, 0.65f, juce::Colour (0xffbf73ff), juce::Colour (0xff99ff80) },
                            { 1450, 430, 15, 0.55f, juce::Colour (0xffffa640), juce::Colour (0xff738cff) } };
    const juce::Colour fog = juce::Colour::fromFloatRGBA (fogLevel.x, fogLevel.y, fogLevel.z, 1.0f);
    for (const auto& j : jellies)
    {
        const auto body = j.body.interpolatedWith (fog, j.fog);
        const auto glow = j.glow.interpolatedWith (fog, j.fog);
        // Tendrils.
        for (int k = 0; k < 7; ++k)
        {
            juce::Path t;
            const float x0 = j.x - j.size * 0.8f + j.size * 1.6f * static_cast<float> (k) / 6.0f;
            t.startNewSubPath (x0, j.y + j.size * 0.2f);
            // The two control points are pushed to opposite sides, which bends the tendril into an
            // S.
            const float sway = (hash01 (k, static_cast<int> (j.x), 72) - 0.5f) * j.size;
            t.cubicTo (x0 + sway, j.y + j.size * 1.2f, x0 - sway, j.y + j.size * 2.0f, x0 + sway * 0.5f, j.y + j.size * (2.6f + hash01 (k, 3, 72)));
            g.setColour (glow.withAlpha (0.28f * (1.0f - j.fog)));
            g.strokePath (t, juce::PathStrokeType (juce::jmax (0.8f, j.size * 0.06f)));
        }
        juce::Path bell;
        bell.startNewSubPath (j.x - j.size, j.y + j.size * 0.25f);
        bell.cubicTo (j.x - j.size, j.y - j.size * 0.9f, j.x + j.size, j.y - j.size * 0.9f, j.x + j.size, j.y + j.size * 0.25f);
        bell.quadraticTo (j.x, j.y + j.size * 0.05f, j.x - j.size, j.y + j.size * 0.25f);
        bell.closeSubPath();
        // A shadow with no offset and a bright colour acts as a halo; it is drawn first so that
        // the bell lies over it.
        juce::DropShadow (glow.withAlpha (0.55f * (1.0f - j.fog)), juce::roundToInt (j.size * 0.9f), {}).drawForPath (g, bell);
        juce::ColourGradient fill (body.withAlpha (0.85f), j.x, j.y - j.size * 0.5f, body.withAlpha (0.35f), j.x, j.y + j.size * 0.3f, false);
        g.setGradientFill (fill);
        g.fillPath (bell);
        g.setColour (glow.withAlpha (0.7f * (1.0f - j.fog)));
        g.strokePath (bell, juce::PathStrokeType (juce::jmax (0.8f, j.size * 0.05f)));
    }
    return image;
}
} // namespace zephyramp::art
