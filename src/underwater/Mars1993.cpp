/*
 * Generates a wrapping 256 by 256 landscape from a seed and draws it in perspective as a frame of
 * palette indices. makeMaps sets the palette, sky, height and shade maps and range profiles;
 * setRows sizes the frame and its column buffers, and neither reads the other's results. render
 * takes the eye's height from the height map, then paints sky, haze, a planet or mountain ranges,
 * and last the ground over them. The drawing steps share remap and the column buffers, which each
 * step refills before use. The palette slots and the index arithmetic in the drawing code must
 * change together.
 */
#include "underwater/Mars1993.h"

#include "underwater/Js.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zephyramp::bramble
{
namespace
{
constexpr std::uint8_t dither[16] = { 0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5 };

// Gives the 16 cells evenly spaced limits from 1/32 to 31/32. A fraction of 0 therefore never
// passes the limit, and a fraction of 1 would pass in every cell.
double threshold (int index) noexcept { return (dither[index & 15] + 0.5) / 16.0; }

int ditherIndex (int row, int column) noexcept { return (row & 3) * 4 + (column & 3); }

/** The one generator of the landscape. */
constexpr std::uint32_t nextRandom (std::uint32_t r) noexcept { return (r * 171u + 11213u) % 53125u; }

// Wraps a linear map index, so k + 257 is one row down and one column right. Stepping past column
// 255 runs into the next row, and negative offsets wrap to the end of the map.
int at (int k) noexcept { return k & 0xffff; }

/** std::lround (halves away from zero) without the library call, for the per-pixel loops. */
inline long roundHalfAway (double v) noexcept
{
    // The fraction v - whole is exact, so the comparison with 0.5 is too: 2.5 gives 3 and -2.5
    // gives -3.
    double whole = std::trunc (v);
    if (std::fabs (v - whole) >= 0.5)
        whole += v < 0.0 ? -1.0 : 1.0;
    return static_cast<long> (whole);
}

// Expects t within 0 to 1, where it rises from 0 to 1 with flat ends; callers clamp first.
double S (double t) noexcept { return t * t * (3.0 - 2.0 * t); }

/** Smoothstep over (e0, e1), also downward when e1 < e0. */
double sm (double e0, double e1, double v) noexcept { return S (std::clamp ((v - e0) / (e1 - e0), 0.0, 1.0)); }

float Sf (float t) noexcept { return t * t * (3.0f - 2.0f * t); }

float smf (float e0, float e1, float v) noexcept { return Sf (std::clamp ((v - e0) / (e1 - e0), 0.0f, 1.0f)); }

struct Rgb
{
    float r, g, b;
};

Rgb lerp (const Rgb& a, const Rgb& b, float f) noexcept
{
    return { a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f };
}

Rgb times (const Rgb& c, float m) noexcept { return { c.r * m, c.g * m, c.b * m }; }

std::uint32_t channelByte (float v) noexcept
{
    // Palette formulas may leave the range 0 to 1, so the clamp is what keeps a channel from
    // spilling into its neighbour. 0.5 becomes 128.
    return static_cast<std::uint32_t> (std::lroundf (std::clamp (v, 0.0f, 1.0f) * 255.0f));
}

std::uint32_t argb (const Rgb& c) noexcept
{
    return 0xff000000u | channelByte (c.r) << 16 | channelByte (c.g) << 8 | channelByte (c.b);
}

std::uint32_t argbBytes (std::uint32_t r, std::uint32_t g, std::uint32_t b) noexcept
{
    return 0xff000000u | r << 16 | g << 8 | b;
}

/** The ground ramp of 64 entries: G0 to G1 over the first `split`, then on to G2. */
Rgb groundColour (int i, int split, const Rgb& g0, const Rgb& g1, const Rgb& g2) noexcept
{
    // Entry `split` is exactly g1 and entry 63 exactly g2. split must stay below 63, or the second
    // part divides by zero.
    if (i < split)
        return lerp (g0, g1, static_cast<float> (i) / static_cast<float> (split));
    return lerp (g1, g2, static_cast<float> (i - split) / static_cast<float> (63 - split));
}

void fillHaze (std::array<std::uint32_t, 256>& palette, const Rgb& h0, const Rgb& h1)
{
    // Entries up to 18 are h0, entries from 40 on are h1, with a smooth change between. drawSky
    // picks higher entries nearer the horizon.
    for (int i = 0; i < 64; ++i)
        palette[static_cast<size_t> (i)] = argb (lerp (h0, h1, Sf (std::clamp ((static_cast<float> (i) - 18.0f) / 22.0f, 0.0f, 1.0f))));
}

void fillRamp (std::array<std::uint32_t, 256>& palette, int first, int count, const Rgb& from, const Rgb& to)
{
    // Both end colours are reached exactly, which needs a count of at least 2.
    for (int i = 0; i < count; ++i)
        palette[static_cast<size_t> (first + i)] = argb (lerp (from, to, static_cast<float> (i) / static_cast<float> (count - 1)));
}

// g0 to g2 form the ground ramp, h1 is the haze at the horizon, k0 to k1 the sky, n0 to n1 the
// nearer range and f0 to f1 the farther one. The initialisers below rely on this member order.
struct TintedScheme
{
    int split;
    Rgb g0, g1, g2, h1, k0, k1, n0, n1, f0, f1;
};

void makeTinted (std::array<std::uint32_t, 256>& palette, const TintedScheme& s)
{
    // Slots of the tinted looks: 0 to 63 haze, 64 to 95 sky, 97 the horizon strip, 98 to 161
    // ground, 162 to 193 and 194 to 225 the two ranges. drawSky, drawRanges and drawGround have
    // these bases written in.
    for (int i = 0; i < 64; ++i)
        palette[static_cast<size_t> (98 + i)] = argb (groundColour (i, s.split, s.g0, s.g1, s.g2));
    // The haze starts from a middle ground tone, entry 38 of the ramp, so the lower end of the
    // haze matches the land.
    fillHaze (palette, groundColour (38, s.split, s.g0, s.g1, s.g2), s.h1);
    fillRamp (palette, 64, 32, s.k0, s.k1);
    palette[97] = argb (s.h1);
    fillRamp (palette, 162, 32, s.n0, s.n1);
    fillRamp (palette, 194, 32, s.f0, s.f1);
}
} // namespace

Mars1993::Mars1993() : heightMap (mapSize, 0), shadeMap (mapSize, 0), skyMap (mapSize, 0)
{
    // An identity table: an index passes through unchanged until a drawing step replaces entries.
    std::iota (remap.begin(), remap.end(), 0);
}

//==================================================================================================
// Palettes

void Mars1993::makeMarsPalette()
{
    makeTinted (palette, { 24, { 0.17f, 0.08f, 0.03f }, { 0.47f, 0.24f, 0.10f }, { 0.77f, 0.53f, 0.35f }, { 0.77f, 0.53f, 0.35f },
                           { 0.68f, 0.48f, 0.35f }, { 0.81f, 0.58f, 0.40f }, { 0.34f, 0.20f, 0.12f }, { 0.80f, 0.52f, 0.32f },
                           { 0.62f, 0.43f, 0.30f }, { 0.80f, 0.60f, 0.44f } });
    // The entry used for the rows between the sky's last row and the horizon.
    fillIndex = 97;
}

void Mars1993::makeWalkerPalette()
{
    makeTinted (palette, { 32, { 0.04f, 0.02f, 0.06f }, { 0.12f, 0.10f, 0.13f }, { 0.16f, 0.62f, 0.52f }, { 0.30f, 0.12f, 0.16f },
                           { 0.10f, 0.05f, 0.20f }, { 0.42f, 0.14f, 0.14f }, { 0.03f, 0.02f, 0.05f }, { 0.14f, 0.08f, 0.16f },
                           { 0.16f, 0.07f, 0.14f }, { 0.26f, 0.11f, 0.16f } });
    fillIndex = 97;
}

void Mars1993::makeUnderwaterPalette()
{
    makeTinted (palette, { 32, { 0.10f, 0.07f, 0.16f }, { 0.42f, 0.34f, 0.52f }, { 0.72f, 0.62f, 0.80f }, { 0.06f, 0.40f, 0.44f },
                           { 0.30f, 0.62f, 0.62f }, { 0.06f, 0.36f, 0.40f }, { 0.03f, 0.08f, 0.10f }, { 0.10f, 0.20f, 0.24f },
                           { 0.05f, 0.26f, 0.30f }, { 0.08f, 0.33f, 0.37f } });
    fillIndex = 97;
}

void Mars1993::makeTitanPalette()
{
    const Rgb g0 { 0.12f, 0.08f, 0.05f }, g1 { 0.42f, 0.28f, 0.14f }, g2 { 0.60f, 0.42f, 0.23f };
    for (int i = 0; i < 64; ++i)
        palette[static_cast<size_t> (98 + i)] = argb (groundColour (i, 32, g0, g1, g2));
    // Runs backwards: 193 is the darkest and 162 the lightest. The light end thus borders on 161,
    // the light end of the ramp for the sea, and drawGround, which interpolates indices between
    // slices, crosses a shore without passing through a dark entry.
    for (int i = 0; i < 32; ++i)
        palette[static_cast<size_t> (193 - i)] = argb (lerp ({ 0.12f, 0.08f, 0.07f }, { 0.50f, 0.35f, 0.20f }, static_cast<float> (i) / 31.0f));
    fillHaze (palette, groundColour (17, 32, g0, g1, g2), { 0.60f, 0.50f, 0.52f });
    fillRamp (palette, 64, 32, { 0.40f, 0.25f, 0.12f }, { 0.81f, 0.54f, 0.25f });
    palette[97] = argbBytes (166, 140, 179);

    const Rgb haze { 0.3310258f, 0.12957273f, 0.024421805f };
    // Both blends together keep 0.8 * 0.42 = 0.336 of the distance from the haze colour. The power
    // then encodes for display, and max keeps its base from going negative.
    const auto hazed = [] (float x, float hz) {
        const float y1 = x + 0.2f * (hz - x);
        const float z = hz + 0.42f * (y1 - hz);
        return std::pow (std::max (z, 0.0f), 0.45454544f);
    };
    for (int b = 0; b < 12; ++b)
    {
        // The centre of band b on a scale from -1 to 1, in the same order as the bands drawSaturn
        // computes from q / 0.9.
        const float yb = ((static_cast<float> (b) + 0.5f) / 12.0f) * 2.0f - 1.0f;
        const float wb = std::clamp (0.5f + 0.17f * std::sin (8.5f * yb + 0.7f) + 0.08f * std::sin (21.0f * yb + 2.0f), 0.0f, 1.0f);
        const float pol = smf (0.75f, 0.95f, std::fabs (yb));
        const auto mix = [pol] (float a, float b2) { return a + (b2 - a) * pol; };
        const Rgb base { mix (0.66f + 0.16f * wb, 0.55f), 0.85f * mix (0.56f + 0.18f * wb, 0.56f),
                         0.65f * mix (0.40f + 0.16f * wb, 0.62f) };
        for (int j = 0; j < 4; ++j)
        {
            // Four brightness steps from 0.044 to 1. drawSaturn undoes this with (brightness -
            // 0.044) / 0.956 * 3, so both places must keep the same figures.
            const float m = 0.044f + static_cast<float> (j) * 0.956f / 3.0f;
            const Rgb shaded = times (base, m);
            palette[static_cast<size_t> (194 + 4 * b + j)] =
                argb ({ hazed (shaded.r, haze.r), hazed (shaded.g, haze.g), hazed (shaded.b, haze.b) });
        }
    }
    // Three ring tones, directly after the 48 planet entries; drawSaturn adds 0 to 2 to 242.
    palette[242] = argbBytes (163, 119, 75);
    palette[243] = argbBytes (166, 122, 79);
    palette[244] = argbBytes (168, 125, 82);
    fillIndex = 97;
}

void Mars1993::makeIcePalette()
{
    // Here the ground ramp sits in entries 0 to 63, where shade values land directly when remap is
    // the identity. The haze rows use the same entries.
    for (int i = 0; i < 64; ++i)
        palette[static_cast<size_t> (i)] = argb (groundColour (i, 32, { 0.15f, 0.23f, 0.40f }, { 0.70f, 0.77f, 0.87f }, { 1.0f, 1.0f, 1.0f }));
    // The sky map holds only values 64 to 95, so an unchanged remap makes the whole sky black.
    for (int i = 64; i < 96; ++i)
        palette[static_cast<size_t> (i)] = 0xff000000u;
    palette[97] = argbBytes (150, 171, 204);

    for (int b = 0; b < 24; ++b)
    {
        // Latitude in radians at the centre of the band; drawJupiter inverts this formula to find
        // its band.
        const float lat = ((static_cast<float> (b) + 0.5f) / 24.0f - 0.5f) * 3.1415927f;
        const float w0 = 0.7f * smf (0.2f, 0.8f, 0.5f + 0.5f * std::sin (14.0f * lat + 0.6f))
                         + 0.3f * (0.5f + 0.5f * std::sin (31.0f * lat + 1.7f));
        // Pulls the bands within 0.08 of the equator toward a light zone: at lat = 0 the weight is
        // 1 and w becomes 0.85.
        const float w = w0 + (0.85f - w0) * smf (0.08f, 0.0f, std::fabs (lat));
        Rgb colour { 0.56f + 0.39f * w, 0.36f + 0.54f * w, 0.24f + 0.56f * w };
        const float belt = 0.5f * smf (0.35f, 0.45f, std::fabs (lat + 0.12f)) * (1.0f - smf (0.45f, 0.60f, std::fabs (lat + 0.12f)));
        colour = lerp (colour, { 0.74f, 0.62f, 0.50f }, belt);
        colour = lerp (colour, { 0.78f, 0.70f, 0.58f }, smf (0.9f, 1.3f, std::fabs (lat)));
        colour = lerp (colour, { 0.62f, 0.60f, 0.68f }, smf (1.15f, 1.45f, std::fabs (lat)));
        // Six levels per band, so 98 + 6 * band + level reaches up to 241. The last factor is
        // 1.295, so bright channels are clipped by the clamp in channelByte.
        for (int j = 0; j < 6; ++j)
            palette[static_cast<size_t> (98 + 6 * b + j)] = argb (times (colour, 0.045f + 0.25f * static_cast<float> (j)));
    }
    // The same six levels for the oval spot, which drawJupiter selects by base 242 instead of a
    // band.
    for (int j = 0; j < 6; ++j)
        palette[static_cast<size_t> (242 + j)] = argb (times ({ 0.80f, 0.48f, 0.36f }, 0.045f + 0.25f * static_cast<float> (j)));
    fillIndex = 97;
}

//==================================================================================================
// Maps

void Mars1993::subdivide (std::vector<std::uint8_t>& map, std::uint32_t& state, int x, int y, int size)
{
    const int half = size / 2;
    const int xm = (x + half) & 255, x2 = (x + size) & 255;
    const int ym = (y + half) & 255, y2 = (y + size) & 255;
    const auto cell = [&map] (int cx, int cy) -> std::uint8_t& { return map[static_cast<size_t> (cy * 256 + cx)]; };
    const auto displacement = [&state, half] {
        state = nextRandom (state);
        // The product is reduced to one signed byte, so the offset grows with the size of the
        // square until it wraps. For half = 1 the shifted values run from 252 to 259, which as
        // signed bytes are -4 to 3.
        return static_cast<int> (static_cast<std::int8_t> (static_cast<std::uint8_t> (((state + 2070590u) * static_cast<std::uint32_t> (half)) >> 13)));
    };
    const auto edge = [&] (int mx, int my, int ax, int ay, int bx, int by) {
        auto& target = cell (mx, my);
        // A side is shared with the neighbouring square, or was preset by makeMaps. Skipping it
        // also skips a random draw.
        if (target != 255)
            return;
        const int n = displacement();
        // The upper limit is 254 so that a finished cell cannot be taken for an unset one.
        target = static_cast<std::uint8_t> (std::clamp (((cell (ax, ay) + cell (bx, by)) >> 1) + n, 0, 254));
    };
    edge (xm, y, x, y, x2, y);
    edge (x2, ym, x2, y, x2, y2);
    edge (xm, y2, x2, y2, x, y2);
    edge (x, ym, x, y2, x, y);
    const int n = displacement();
    // At size 256 all four corners wrap to the same cell, so one preset cell is enough to start
    // from.
    const int corners = cell (x, y) + cell (x2, y) + cell (x2, y2) + cell (x, y2);
    cell (xm, ym) = static_cast<std::uint8_t> (std::clamp ((corners >> 2) + n, 0, 254));
    if (half == 1)
        return;
    subdivide (map, state, x, y, half);
    subdivide (map, state, xm, y, half);
    subdivide (map, state, xm, ym, half);
    subdivide (map, state, x, ym, half);
}

// Order matters: the palette and both maps are built, then heights are smoothed, shades derived,
// and heights smoothed once more. The shades are thus taken from steeper ground than the one that
// is drawn.
void Mars1993::makeMaps (std::uint16_t seed, Look newLook)
{
    look = newLook;
    palette.fill (0xff000000u);
    // No palette function writes entry 96, so it stays white in every look.
    palette[96] = 0xffffffffu;
    switch (look)
    {
        case Ice: makeIcePalette(); break;
        case Titan: makeTitanPalette(); break;
        case Walker: makeWalkerPalette(); break;
        case Underwater: makeUnderwaterPalette(); break;
        default: makeMarsPalette(); break;
    }
    // Leaves no mountains from an earlier look; makeRanges refills the profiles only for tinted
    // looks.
    for (auto& profile : rangeProfiles)
        profile.fill (0.0f);

    // The top bit of the seed is dropped, so seeds 0 and 32768 give the same landscape.
    const std::uint32_t s1 = nextRandom (seed & 0x7fffu);
    std::fill (skyMap.begin(), skyMap.end(), std::uint8_t { 255 });
    skyMap[0] = 0;
    // With a dark corner and two bright side middles fixed, the first level of subdivide draws
    // only its centre at random.
    skyMap[128] = 254;
    skyMap[128 * 256] = 254;
    std::uint32_t state = s1;
    subdivide (skyMap, state, 0, 0, 256);
    // Squeezes 0 to 254 into the 32 sky entries 64 to 95.
    for (auto& v : skyMap)
        v = static_cast<std::uint8_t> ((v >> 3) | 64);

    // The height map starts from s1's successor, not from where the sky left the generator.
    const std::uint32_t s2 = nextRandom (s1);
    std::fill (heightMap.begin(), heightMap.end(), std::uint8_t { 255 });
    heightMap[0] = 128;
    state = s2;
    subdivide (heightMap, state, 0, 0, 256);

    auto& h = heightMap;
    // Works in place on purpose of the result: the cell at k - 257 is usually already averaged,
    // while k + 4 and k + 514 mostly are not. Averaging from a copy would change the terrain.
    for (int k = 0; k < mapSize; ++k)
        h[static_cast<size_t> (k)] = static_cast<std::uint8_t> ((h[static_cast<size_t> (k)] + h[static_cast<size_t> (at (k + 4))]
                                                                 + h[static_cast<size_t> (at (k + 514))] + h[static_cast<size_t> (at (k - 257))])
                                                                >> 2);

    if (look == Titan)
    {
        makeSea();
    }
    else
    {
        // Flattens the relief to a quarter around 128, so heights now run from 96 to 159. This
        // must precede the shading below, which measures these reduced differences.
        for (auto& v : h)
            v = static_cast<std::uint8_t> (128 + (v - 128) / 4);
        for (int k = 0; k < mapSize; ++k)
            shadeMap[static_cast<size_t> (k)] = static_cast<std::uint8_t> (
                std::clamp (2 * (h[static_cast<size_t> (k)] - h[static_cast<size_t> (at (k + 3))]), -32, 31) + 32);
    }
    if (tintedLook())
        makeRanges (s2 ^ 0x5a5au);

    // A final 2 by 2 average. It only reads ahead, so until the wrap at the end of the map it
    // still sees old values.
    for (int k = 0; k < mapSize; ++k)
        h[static_cast<size_t> (k)] = static_cast<std::uint8_t> ((h[static_cast<size_t> (k)] + h[static_cast<size_t> (at (k + 1))]
                                                                 + h[static_cast<size_t> (at (k + 256))] + h[static_cast<size_t> (at (k + 257))])
                                                                >> 2);
}

// Turns the height map into islands in a flat sea and writes the shades for both. Land shades use
// 0 to 31 and sea shades 65 to 127, and drawGround tells the two apart by these ranges.
void Mars1993::makeSea()
{
    std::array<int, 256> counts {};
    for (auto v : heightMap)
        ++counts[v];
    int level = 0, sum = 0;
    for (int height = 254; height >= 1; --height)
    {
        sum += counts[static_cast<size_t> (height)];
        // Counts cells from the top down and stops at the first height that takes the total past
        // 4096. Only cells strictly above that level become land, so land covers at most 4096 of
        // the 65536 cells. If the count never gets there, the level stays 0.
        if (sum > 4096)
        {
            level = height;
            break;
        }
    }

    // The slopes and waves below look at cells further on and must see the original heights, while
    // heightMap is overwritten as the loop runs.
    const std::vector<std::uint8_t> t = heightMap;
    for (int k = 0; k < mapSize; ++k)
    {
        const int h = t[static_cast<size_t> (k)];
        const int r = k >> 8, c = k & 255;
        if (h > level)
        {
            // Land starts at the sea's height of 128 and keeps half of what stood above the water
            // line.
            heightMap[static_cast<size_t> (k)] = static_cast<std::uint8_t> (128 + ((h - level) >> 1));
            const int dh = h - t[static_cast<size_t> (at (k + 3))];
            shadeMap[static_cast<size_t> (k)] = static_cast<std::uint8_t> (dh < -16 ? 0 : std::min (dh, 15) + 16);
        }
        else
        {
            // Waves from two sines across the map, the same on every machine.
            namespace Js = harrow::WalkerWorld::Js;
            // The factors 61, 11, 37 and 3 are whole numbers of waves per 256 cells, so the
            // pattern meets itself at the map's edges. The arguments stay below 400, within the
            // range where Js::sin uses its own arithmetic.
            const int w = static_cast<int> (std::lround (5.0 * Js::sin (6.283185307179586 * (61 * r - 11 * c) / 256.0)
                                                         + 11.0 * Js::sin (6.283185307179586 * (37 * r + 3 * c) / 256.0)));
            const int v = std::clamp (h + w - t[static_cast<size_t> (at (k + 512))], -31, 31);
            shadeMap[static_cast<size_t> (k)] = static_cast<std::uint8_t> (v + 96);
            heightMap[static_cast<size_t> (k)] = 128;
        }
    }
}

// Builds two ridge lines of 1024 samples by midpoint displacement in one dimension. Sample 0
// starts at zero and also serves as sample 1024, so the line closes on itself. Both profiles draw
// from one random stream, so the second depends on the first.
void Mars1993::makeRanges (std::uint32_t seed)
{
    std::uint32_t state = seed;
    const float falloff[2] = { 0.5f, 0.52f };
    for (int p = 0; p < 2; ++p)
    {
        auto& profile = rangeProfiles[static_cast<size_t> (p)];
        profile.fill (0.0f);
        float amplitude = 1.0f;
        for (int half = 512; half >= 1; half /= 2)
        {
            for (int i = half; i < 1024; i += 2 * half)
            {
                state = nextRandom (state);
                const float rnd = static_cast<float> (state) / 53125.0f - 0.5f;
                profile[static_cast<size_t> (i)] =
                    (profile[static_cast<size_t> (i - half)] + profile[static_cast<size_t> ((i + half) & 1023)]) * 0.5f + rnd * amplitude;
            }
            // Each finer level moves its points about half as far; the slightly larger second
            // factor makes profile 1 rougher.
            amplitude *= falloff[p];
        }
        const auto [lo, hi] = std::minmax_element (profile.begin(), profile.end());
        // The values are copied before the loop overwrites the samples the iterators point to. The
        // minimum span avoids dividing by zero on a flat profile.
        const float low = *lo, span = std::max (*hi - *lo, 1e-6f);
        const float start = p == 0 ? 0.36f : 0.32f, width = p == 0 ? 0.64f : 0.68f, height = p == 0 ? 0.4f : 0.12f;
        for (auto& v : profile)
        {
            const float n = (v - low) / span;
            // Everything below `start` sinks to 0 and leaves gaps between the mountains. start and
            // width add up to 1, so the highest peak becomes exactly `height`, a fraction of the
            // frame's rows.
            v = n > start ? height * std::pow ((n - start) / width, 1.3f) : 0.0f;
        }
    }
}

//==================================================================================================
// Frames

void Mars1993::setRows (int rowsIn, double aspectIn)
{
    // Forces an even number of rows, at least 2, so the horizon splits the frame in half.
    rows = std::max (rowsIn & ~1, 2);
    // Halving before rounding and doubling after makes the width even: 200 rows give 534.51,
    // rounded to 535, hence 1070 columns.
    width = 2 * static_cast<int> (std::lround (rows * 5.3451 * 0.5));
    aspect = aspectIn;
    // Horizontal stretch that keeps the planets round when the frame is shown at the given aspect.
    // An aspect of 0 or less means no correction.
    pixelAspect = aspect > 0.0 ? (static_cast<double> (width) / rows) / aspect : 1.0;
    // The drawing formulas are written for 200 rows; scale converts them. At 200 rows the horizon
    // is row 100, the sky ends above row 99 and the haze covers 40 rows.
    scale = rows / 200.0;
    horizon = rows >> 1;
    horizonLine = horizon - std::max (1, static_cast<int> (std::lround (scale)));
    rangeRows = std::min (rows - horizon, static_cast<int> (std::lround (scale * 40.0)));
    // All buffers are sized here, so drawing a frame allocates nothing.
    frame.assign (static_cast<size_t> (width) * static_cast<size_t> (rows), 0);
    columnTop.assign (static_cast<size_t> (width), 0);
    columnColour.assign (static_cast<size_t> (width), 0);
    rangeScratch.assign (static_cast<size_t> (width) * 2, 0.0);
}

// x and y are positions in sixteenths of a map cell: the upper bits choose the cell and the low
// four bits the place within it. The steps paint back to front, so the ground must come last.
void Mars1993::render (std::uint16_t x, std::uint16_t y)
{
    if (width == 0)
        return;
    const auto height = [this] (int column, int row) { return static_cast<int> (heightMap[static_cast<size_t> ((row & 255) * 256 + (column & 255))]); };
    const int column = (x >> 4) & 255, row = (y >> 4) & 255;
    const int a = height (column, row), b = height (column + 1, row);
    const int c = height (column, row + 1), d = height (column + 1, row + 1);
    // Bilinear height with 4 fraction bits from each axis, that is 256 times the map height.
    const int top = a * 16 + (b - a) * (x & 15);
    const int bottom = c * 16 + (d - c) * (x & 15);
    const int f = (top * 16 + (bottom - top) * (y & 15)) & 0xffff;
    // The eye floats 6400 above the ground, and the limit keeps the sum within 16 bits: 59135 +
    // 6400 is 65535. Over level ground of height 128 the altitude is 39168.
    const auto altitude = static_cast<std::uint16_t> (std::min (f, 59135) + 6400);

    drawSky (altitude, x, y);
    if (look == Titan)
        drawSaturn();
    else if (look == Ice)
        drawJupiter();
    else
        drawRanges();
    drawGround (altitude, x, y);
}

void Mars1993::drawSky (std::uint16_t altitude, std::uint16_t x, std::uint16_t y)
{
    std::iota (remap.begin(), remap.end(), 0);
    const long c0 = std::lround (width * 0.5 - 128.0 * scale);
    // The distance to the sky plane. It shrinks as the eye rises, so the clouds come closer; the
    // fixed high bit keeps it from ever reaching zero.
    const double k = static_cast<double> ((((-static_cast<int> (altitude)) & 0xfff8) << 10) | 0x8000000);
    for (int r = 0; r < horizonLine; ++r)
    {
        if (tintedLook())
        {
            // The sky lightens toward the horizon.
            const long shift = std::lround (16.0 * r / (std::max (horizonLine, 2) - 1));
            for (int j = 0; j < 32; ++j)
                remap[static_cast<size_t> (64 + j)] = static_cast<std::uint8_t> (64 | std::clamp<long> (shift + (j >> 1), 0, 31));
        }
        // In 64 bits: near the horizon of a tall frame (from about 1300 rows) u passes 2^31.
        const double dist = (horizon - r) / scale - 1.0;
        const auto u = static_cast<std::int64_t> (std::floor (k / dist));
        const auto step = static_cast<std::int64_t> (std::floor (static_cast<double> (u) / (scale * 128.0)));
        // Packs the map position into one number: the column with 16 fraction bits in the low 24
        // bits, the row in the top 8. The shift by 16 below then gives the map index directly. The
        // factor 512 moves the sky one cell for every eight cells of ground.
        const std::int64_t packed = ((static_cast<std::int64_t> (x) * 512 - u) & 0xffffff)
                                    | (((static_cast<std::int64_t> (y) * 512 + u) & 0xff0000) << 8);
        // Only the low 32 bits matter, since the position wraps with the map; unsigned types make
        // that wrap well defined.
        auto acc = static_cast<std::uint32_t> (static_cast<std::uint64_t> (packed - static_cast<std::int64_t> (c0) * step));
        const auto stride = static_cast<std::uint32_t> (static_cast<std::uint64_t> (step));
        std::uint8_t* out = frame.data() + static_cast<size_t> (r) * static_cast<size_t> (width);
        for (int col = 0; col < width; ++col)
        {
            out[col] = remap[skyMap[acc >> 16]];
            acc += stride;
        }
    }
    for (int r = std::max (horizonLine, 0); r < horizon; ++r)
        std::fill_n (frame.data() + static_cast<size_t> (r) * static_cast<size_t> (width), width, fillIndex);
    for (int i = 0; i < rangeRows; ++i)
    {
        // The divisor grows with each row below the horizon, so the haze index falls. At altitude
        // 39168 the first row gives 19594 / 4 = 4898, shifted by 7 to 38.
        const auto denominator = static_cast<unsigned> (std::floor (i / scale)) + 4u;
        const unsigned haze = std::min (63u, (((static_cast<unsigned> (altitude) >> 1) + 10u) / denominator) >> 7);
        std::fill_n (frame.data() + static_cast<size_t> (horizon + i) * static_cast<size_t> (width), width, static_cast<std::uint8_t> (haze));
    }
}

void Mars1993::drawRanges()
{
    struct Layer
    {
        int profile;
        double factor, offsetU, offsetV;
        int base;
    };
    // The farther range comes first so the nearer one covers it. The first number selects the
    // profile and the last its palette base; the offsets make the two read different parts of the
    // shade map.
    const Layer layers[2] = { { 1, 1.4, 0.0, 0.0, 194 }, { 0, 0.9, 97.0, 61.0, 162 } };
    const int bottom = horizon + rangeRows;
    for (const auto& layer : layers)
    {
        const auto& profile = rangeProfiles[static_cast<size_t> (layer.profile)];
        // Linear interpolation that tolerates positions outside the profile, which the slope below
        // asks for. Well past an end both indices meet on the same sample, so the weights add up
        // to that sample's value: at t = -10.5 they are 1.5 and -0.5, both on sample 0.
        const auto sample = [&profile] (double t) {
            const auto i = static_cast<long> (t); // toward zero
            const double f = t - static_cast<double> (i);
            const auto i0 = static_cast<size_t> (std::clamp<long> (i, 0, 1023));
            const auto i1 = static_cast<size_t> (i < -1 ? 0 : std::min<long> (i, 1022) + 1);
            return profile[i0] * (1.0 - f) + profile[i1] * f;
        };
        // Each column's top row and shade first (in the ground's column buffers, which the
        // ground fills afresh), then the layer row by row: the same pixels, written in memory
        // order.
        int firstRow = bottom;
        for (int c = 0; c < width; ++c)
        {
            auto& columnFirst = columnTop[static_cast<size_t> (c)];
            // Marks the column as empty; the row loop compares tops with r and so never touches
            // it, nor reads its old shade.
            columnFirst = bottom;
            const double t = c * 1023.0 / (std::max (width, 2) - 1);
            const double h = sample (t) * rows;
            if (! (h >= 0.5))
                continue;
            const int top = std::max (0, static_cast<int> (std::lround (horizonLine - h)));
            if (top >= bottom)
                continue;
            // Rise in pixels over 48 samples, divided by the pixels those samples span. It makes
            // the sides of a mountain differ by up to 13 palette steps either way.
            const double slope = ((sample (t + 24.0) - sample (t - 24.0)) * rows) / (width * 48.0 / 1023.0);
            columnColour[static_cast<size_t> (c)] = static_cast<int> (std::lround (std::clamp (slope, -1.0, 1.0) * 13.0));
            columnFirst = top;
            firstRow = std::min (firstRow, top);
        }
        // 0.6 px and 0.8 px of every column, so a pixel costs two sums and two roundings.
        double* across = rangeScratch.data();
        for (int c = 0; c < width; ++c)
        {
            // Two perpendicular directions with 0.6 and 0.8 as components: since their squares add
            // to 1, the rock texture is turned without being stretched.
            const double px = (c / scale) * layer.factor;
            across[2 * c] = 0.6 * px;
            across[2 * c + 1] = 0.8 * px;
        }
        const int* tops = columnTop.data();
        const int* shades = columnColour.data();
        const std::uint8_t* shadeCells = shadeMap.data();
        const int columns = width;
        const auto base = static_cast<std::uint8_t> (layer.base);
        const double offsetU = layer.offsetU, offsetV = layer.offsetV;
        for (int r = firstRow; r < bottom; ++r)
        {
            const double py = ((horizonLine - r) / scale) * layer.factor;
            const double py8 = 0.8 * py, py6 = 0.6 * py;
            std::uint8_t* out = frame.data() + static_cast<size_t> (r) * static_cast<size_t> (columns);
            for (int c = 0; c < columns; ++c)
            {
                if (tops[c] > r)
                    continue;
                const long u = roundHalfAway (across[2 * c] + py8 + offsetU);
                const long v = roundHalfAway (across[2 * c + 1] - py6 + offsetV);
                // A level map cell holds 32, so a flat slope gives 16, the middle of the ramp, and
                // slopes alone move it from 3 to 29. Masking with 255 wraps negative positions
                // too.
                const int value = std::clamp (shadeCells[((v & 255) << 8) | (u & 255)] + shades[c] - 16, 0, 31);
                out[c] = static_cast<std::uint8_t> (base + value);
            }
        }
    }
}

// Draws a lit sphere row by row. u and v are the position on the disc in units of its radius, and
// with s they form the surface normal. The row range stops above horizonLine, and the column range
// is the chord of the disc in that row.
void Mars1993::drawJupiter()
{
    const double cx = 0.7063 * width, cy = horizon - 0.152 * rows;
    const double radius = 0.343 * rows, radiusX = pixelAspect * radius;
    const int firstRow = std::max (0, static_cast<int> (std::floor (cy - radius)));
    const int lastRow = std::min (horizonLine - 1, static_cast<int> (std::ceil (cy + radius)));
    for (int row = firstRow; row <= lastRow; ++row)
    {
        const double v = (cy - row) / radius;
        const double half = std::sqrt (std::max (0.0, 1.0 - v * v)) * radiusX;
        const int first = std::max (0, static_cast<int> (std::ceil (cx - half)));
        const int last = std::min (width - 1, static_cast<int> (std::floor (cx + half)));
        const double lat = std::asin (std::clamp (v, -1.0, 1.0));
        // Inverts the latitude formula of makeIcePalette; both must use 24 bands.
        const int band = std::clamp (static_cast<int> ((lat / 3.14159265358979 + 0.5) * 24.0), 0, 23);
        // Near the poles the cosine goes to zero; the floor keeps the longitude division below
        // finite.
        const double cl = std::max (std::cos (lat), 1e-6);
        for (int column = first; column <= last; ++column)
        {
            const double u = (column - cx) / radiusX;
            const double s = std::sqrt (std::max (0.0, 1.0 - u * u - v * v));
            // The cosine between the surface normal and a fixed light direction of length 1.
            // Negative values are the night side.
            const double lit = 0.7662738790648134 * s + 0.5513570579570657 * u + 0.3298935235858572 * v;
            const double bright = (0.45 * s + 0.55) * (0.1 * std::max (lit, 0.0) + 0.9) * sm (-0.06, 0.34, lit);
            const double q = bright < 0.0 ? 0.0 : 5.0 * std::min (bright, 1.0);
            const double whole = std::trunc (q);
            // Ordered dithering between neighbouring levels. At q = 2.4 a pixel gets level 3 where
            // its threshold is below 0.4, in 6 of 16 cells, and level 2 elsewhere.
            const int level = std::min (5, static_cast<int> (whole) + (q - whole > threshold (ditherIndex (row, column)) ? 1 : 0));
            const double lon = std::asin (std::clamp (u / cl, -1.0, 1.0));
            // An ellipse in longitude and latitude, so the spot narrows toward the limb along with
            // the sphere.
            const bool spot = (lon - 0.35) * (lon - 0.35) / 0.0441 + (lat - 0.36) * (lat - 0.36) / 0.007225 < 0.8;
            frame[static_cast<size_t> (row) * static_cast<size_t> (width) + static_cast<size_t> (column)] =
                static_cast<std::uint8_t> ((spot ? 242 : 98 + 6 * band) + level);
        }
    }
}

// Draws a ringed planet pixel by pixel in three layers: the ring half behind it, the body, then
// the ring half in front. The order alone hides the right parts. Soft edges come from comparing
// coverage with the dither threshold, since indexed pixels cannot be blended.
void Mars1993::drawSaturn()
{
    const double radius = 0.06951 * rows, radiusX = pixelAspect * radius;
    const double cx = 0.39328 * width, cy = horizon - 0.15346 * rows;
    const int firstRow = std::max (0, static_cast<int> (std::floor (cy - 1.1 * radius)));
    const int lastRow = std::min (horizonLine - 1, static_cast<int> (std::ceil (cy + 1.1 * radius)));
    const int first = std::max (0, static_cast<int> (std::floor (cx - 2.35 * radiusX)));
    const int last = std::min (width - 1, static_cast<int> (std::ceil (cx + 2.35 * radiusX)));
    // Widens the dithered edge by about a pixel plus a fixed share of the radius, so small frames
    // do not show steps.
    const double softness = 1.0 / radius + 0.07;
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = first; column <= last; ++column)
        {
            const int index = ditherIndex (row, column);
            const double g = threshold (index);
            const double u = (column - cx) / radiusX, v = (cy - row) / radius;
            // Rotates by the tilt of the ring: p runs along the ring's long axis and q across it.
            // The rotation keeps lengths.
            const double p = 0.9743700647852352 * u - 0.22495105434386478 * v;
            const double q = 0.22495105434386478 * u + 0.9743700647852352 * v;
            auto& pixel = frame[static_cast<size_t> (row) * static_cast<size_t> (width) + static_cast<size_t> (column)];

            // Undoes the flattening of the ring seen at a low angle, so rr is the distance within
            // the ring plane in planet radii.
            const double rr = std::hypot (p, q / 0.075);
            // Covers 1.22 to 2.27 with soft borders and thins to a fifth around 1.96, which shows
            // as the dark division.
            const double density = sm (1.22, 1.30, rr) * (1.0 - sm (2.18, 2.27, rr))
                                   * (1.0 - 0.8 * sm (1.90, 1.93, rr) * (1.0 - sm (1.99, 2.02, rr)));
            const int ring = 242 + std::clamp (static_cast<int> (((std::sin (31.0 * rr) * 0.15 + 0.15) / 0.3) * 3.0), 0, 2);
            if (q > 0.0 && g < density)
                pixel = static_cast<std::uint8_t> (ring); // the half of the ring behind the planet

            const double dd = std::hypot (p, q / 0.9);
            if (g < 1.0 - sm (1.0 - softness, 1.0 + softness, dd))
            {
                const double sd = std::sqrt (std::max (0.0, 1.0 - dd * dd));
                const double light = sm (0.0, 1.0, (sd * 0.7517687372465124 + p * 0.5559281781044377 + (q / 0.9) * 0.3546655135310803 + 0.15) / 0.6);
                // A narrow dark line across the body centred at q = -0.16, the shadow of the ring.
                // Multiplying it by light below keeps it off the night side.
                const double glow = std::exp (-((q + 0.16) / 0.05) * ((q + 0.16) / 0.05));
                const int band = std::clamp (static_cast<int> ((q / 0.9 + 1.0) * 0.5 * 12.0), 0, 11);
                const double value = 3.0 * std::clamp (((1.0 - 0.6 * glow * light) * (0.92 * light + 0.08) * (0.45 * sd + 0.55) - 0.044) / 0.956, 0.0, 1.0);
                const double whole = std::trunc (value);
                // Flipping bits 8 and 2 shifts the dither pattern by two rows and two columns, so
                // the brightness pattern does not coincide with the one used for the edges.
                const int level = std::min (3, static_cast<int> (whole) + (value - whole > threshold (index ^ 10) ? 1 : 0));
                pixel = static_cast<std::uint8_t> (194 + 4 * band + level);
            }
            if (q <= 0.0 && g < density)
                pixel = static_cast<std::uint8_t> (ring); // the front half, over the planet
        }
}

// Draws map rows from far to near. For each column it keeps the screen row and colour of the
// previous slice and fills downward from there to the new one; later, nearer spans overwrite what
// they cover. A slice that ends above the previous one draws nothing by itself.
void Mars1993::drawGround (std::uint16_t altitude, std::uint16_t x, std::uint16_t y)
{
    // Lies below every screen row, so the farthest slice only records its position and colour and
    // draws no span.
    std::fill (columnTop.begin(), columnTop.end(), 32000);
    std::fill (columnColour.begin(), columnColour.end(), 0);
    std::iota (remap.begin(), remap.end(), 0);
    for (int d = 60; d >= 1; --d)
    {
        // Slices lie further apart in the distance: 1 cell up to 40, 2 cells up to 60, then 4 up
        // to 100. Sixty slices thus reach 100 cells.
        const int distance = d <= 40 ? d : (d <= 50 ? 40 + 2 * (d - 40) : 60 + 4 * (d - 50));
        if (tintedLook())
        {
            // Far slices lose contrast and are pulled toward index 161.
            const double g = distance * 0.35 / 100.0;
            for (int j = 0; j < 64; ++j)
                remap[static_cast<size_t> (j)] =
                    static_cast<std::uint8_t> (98 + std::clamp<long> (std::lround ((48.0 * j / 63.0) * (1.0 - g) + 63.0 * g), 0, 63));
        }
        else if (look == Titan)
        {
            // Land shades. The reversal matches the palette, where 193 is the dark end, so a
            // higher shade is lighter.
            for (int j = 0; j < 32; ++j)
                remap[static_cast<size_t> (j)] = static_cast<std::uint8_t> (193 - j);
            const double g = distance / (distance + 20.0);
            // Sea shades start at 64; j - 32 is the wave value from makeSea. With distance the
            // waves flatten and the water darkens.
            for (int j = 0; j < 64; ++j)
                remap[static_cast<size_t> (64 + j)] = static_cast<std::uint8_t> (
                    98 + std::clamp<long> (std::lround ((j - 32) * (1.0 - 0.85 * g) + 34.0 - 20.0 * g), 0, 63));
        }

        // Distance in sixteenths of a cell. As y grows, z shrinks by one each step; when the low
        // bits wrap, the same map row moves to the next nearer slice with z one less again, so the
        // ground glides without a jump.
        const int z = distance * 16 + 15 - (y & 15);
        int top = 32000;
        std::uint32_t hscale = 0;
        // The nearest slice keeps top at 32000, which the limit below turns into the last row. It
        // thus closes the ground down to the bottom edge.
        if (d != 1)
        {
            // Screen row of ground with height 0; hscale converts heights to rows with 16 fraction
            // bits. For altitude 39168, z = 655 and 200 rows, top is 159 and hscale 100, so height
            // 128 rises 50 rows to row 109.
            top = static_cast<int> (std::floor (scale * altitude / z)) + horizon;
            hscale = static_cast<std::uint32_t> (std::floor (scale * 65536.0 / z));
        }
        // Map columns per pixel with 16 fraction bits. It is proportional to z, which gives the
        // perspective.
        const auto step = static_cast<std::int64_t> (std::floor (static_cast<double> (z << 6) / scale));
        const auto stepLo = static_cast<std::uint32_t> (step & 0xffff);
        const auto stepHi = static_cast<std::uint32_t> ((step >> 16) & 0xffff);
        const int mapRow = ((distance + (y >> 4)) * 256) & 0xffff;

        // Position of the left edge: x converted to 16 fraction bits, less half the frame's width
        // in steps. Unsigned wrap is harmless because the map repeats.
        const auto w = static_cast<std::uint32_t> ((static_cast<std::uint64_t> (x) << 12)
                                                   - static_cast<std::uint64_t> (step) * static_cast<std::uint64_t> (width >> 1));
        std::uint32_t frac = (w >> 1) & 0x7fff;
        std::uint32_t cx = w >> 16;
        for (int c = 0; c < width; ++c)
        {
            const std::uint32_t t = stepLo + 2 * frac;
            // The low halves are added first and their carry goes into the column. The fraction
            // keeps 15 bits, enough for the signed product with the height difference to fit an
            // int.
            cx = ((t >> 16) + cx + stepHi) & 255;
            frac = (t >> 1) & 0x7fff;
            const auto i0 = static_cast<size_t> (static_cast<std::uint32_t> (mapRow) | cx);
            const auto i1 = static_cast<size_t> ((static_cast<std::uint32_t> (mapRow) + cx + 1) & 0xffff);

            const int h0 = heightMap[i0], h1 = heightMap[i1];
            // Interpolated height times 256: frac / 32768 * 256 is frac / 128, hence the shift by
            // 7.
            const auto fixedHeight = static_cast<std::uint32_t> ((h0 * 256 + (((h1 - h0) * static_cast<int> (frac)) >> 7)) & 0xffff);
            const int h = static_cast<int> ((fixedHeight * hscale) >> 16);
            const int y0 = top - h;
            // Ground above the frame is recorded as row -1, so the next span starts at row 0 and
            // never writes before the frame.
            const int yc = y0 < 0 ? -1 : std::min (y0, rows - 1);

            const int r0 = remap[shadeMap[i0]], r1 = remap[shadeMap[i1]];
            // Palette index with 8 fraction bits. The mask drops the carry bit of t, leaving a
            // weight of 0 to 254.
            const int colour = (r0 * 256 + static_cast<int> ((t >> 8) & 0xfe) * (r1 - r0)) & 0xffff;

            const int prev = columnTop[static_cast<size_t> (c)];
            columnTop[static_cast<size_t> (c)] = yc;
            // Only a drop on the screen shows a surface facing the eye. The test also ensures that
            // n below is at least 1.
            if (prev < yc)
            {
                const int n = yc - prev;
                const int c0 = columnColour[static_cast<size_t> (c)];
                // Blends palette indices and not colours, which only looks right because
                // neighbouring entries form a continuous ramp. The first pixel gets the farther
                // slice's colour.
                const int stepColour = (c0 - colour) / (-n);
                std::uint8_t* out = frame.data() + static_cast<size_t> (prev + 1) * static_cast<size_t> (width) + static_cast<size_t> (c);
                for (int i = 0; i < n; ++i, out += width)
                    *out = static_cast<std::uint8_t> ((c0 + i * stepColour) >> 8);
            }
            columnColour[static_cast<size_t> (c)] = colour;
        }
    }
}
} // namespace zephyramp::bramble
