// The world's terrain half: the height, detail and caustic maps, the floor height, and the object
// field with its sliding windows.
#include "underwater/Js.h"
#include "underwater/UnderwaterWorld.h"
#include "underwater/WorldHash.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::underwater
{
namespace Js = harrow::WalkerWorld::Js;

// The row order is a contract: fieldCell's switch and densities and fieldReach's cases use the
// same index, and rows 3 to 7 stand for flora meshes 0 to 4. The fourth column is repeated as
// floats in fieldCell, so a density must change in both places.
const std::array<UnderwaterWorld::FieldKind, UnderwaterWorld::fieldKindCount> UnderwaterWorld::fieldKinds { {
    { "boulders", 3.0, 36, 0.16, 0.25, 1.3, 11, 12, 13, -1 },
    { "spires", 14.0, 16, 0.22, 2.5, 7.0, 11, 12, 13, -1 },
    { "worms", 1.1, 56, 0.35, 0.4, 2.8, 33, 31, 32, 37 },
    { "fans", 2.2, 36, 0.5, 0.4, 1.1, 43, 41, 42, 47 },
    { "bushes", 2.6, 30, 0.4, 0.5, 1.3, 43, 41, 42, 47 },
    { "anemones", 1.6, 40, 0.55, 0.35, 0.9, 43, 41, 42, 47 },
    { "kelp", 1.0, 56, 0.4, 1.2, 3.0, 43, 41, 42, 47 },
    { "polyps", 0.7, 64, 0.5, 0.15, 0.4, 43, 41, 42, 47 },
} };

namespace
{
// Tied to literals elsewhere: texelX's 0.00390625 is 1/256, Sample and filaments use 256.0, the &
// 255 masks assume this size, and makeCaustic's 0x1p-16 is one over the texel count.
constexpr int mapSide = 256;
constexpr int texels = mapSide * mapSide;

/** wrap without the division for the indices next to the lattice, the only ones the maps meet. */
int wrapFast (int i, int m) noexcept
{
    if (i >= 0 && i < m)
        return i;
    if (i == m)
        return 0;
    if (i == -1)
        return m - 1;
    return wrap (i, m);
}

/** Value noise over the unit square that tiles with period 1: every lattice index wraps at the
    octave's period. The lattice values of every octave are hashed once, up front; evaluating a
    point then reads them. */
class TileNoise
{
public:
    // The loop doubles the parameter, so firstPeriod keeps the starting value for evaluation.
    // Period 2 with 4 octaves hashes lattices of side 2, 4, 8 and 16, each with its own seed.
    TileNoise (int period, int octaves, std::uint32_t seed, double gain) : firstPeriod (period), gain (gain)
    {
        for (int o = 0; o < octaves; ++o, period *= 2, seed += 7919)
        {
            std::vector<double> lattice (static_cast<size_t> (period) * static_cast<size_t> (period));
            for (int r = 0; r < period; ++r)
                for (int c = 0; c < period; ++c)
                    lattice[static_cast<size_t> (r * period + c)] = hcell (c, r, seed);
            lattices.push_back (std::move (lattice));
        }
    }

    // Blends the four lattice values around the point in each octave. With period 2 and x = 0.75,
    // fx is 1.5, so the columns are 1 and 2, and 2 wraps to 0. The period must double as in the
    // constructor, because it is also the row stride into the lattice.
    double operator() (double x, double y) const noexcept
    {
        double amplitude = 1.0, total = 0.0, amplitudeSum = 0.0;
        int period = firstPeriod;
        for (const auto& lattice : lattices)
        {
            const double fx = x * period, fy = period * y;
            const double ix = std::floor (fx), iy = std::floor (fy);
            const double tx = fx - ix, ty = fy - iy;
            const int cx = static_cast<int> (ix), cy = static_cast<int> (iy);
            const int x0 = wrapFast (cx, period), x1 = wrapFast (cx + 1, period);
            const int y0 = wrapFast (cy, period), y1 = wrapFast (cy + 1, period);
            const auto v = [&] (int c, int r) { return lattice[static_cast<size_t> (r * period + c)]; };
            const double v00 = v (x0, y0), v10 = v (x1, y0), v01 = v (x0, y1), v11 = v (x1, y1);
            const double sx = (3.0 - (tx + tx)) * (tx * tx);
            const double sy = (3.0 - (ty + ty)) * (ty * ty);
            const double r0 = sx * (v10 - v00) + v00;
            const double r1 = sx * (v11 - v01) + v01;
            total += ((r1 - r0) * sy + r0) * amplitude;
            amplitudeSum += amplitude;
            amplitude *= gain;
            period *= 2;
        }
        // Dividing by the summed amplitudes makes this a weighted mean of the octaves; gain 0.5
        // over 4 octaves divides by 1.875.
        return total / amplitudeSum;
    }

private:
    int firstPeriod;
    double gain;
    std::vector<std::vector<double>> lattices;
};

double texelX (int j) noexcept { return j * 0.00390625; }

/** Scales a layer onto [0, 1] by its own minimum and maximum. */
void normalise (std::vector<float>& layer) noexcept
{
    // The layer must hold at least two different values, since the scale divides by their range. A
    // layer spanning 0.2 to 0.7 is stretched by 2, so 0.45 becomes 0.5.
    double lo = layer[0], hi = layer[0];
    for (float v : layer)
    {
        lo = std::min (lo, static_cast<double> (v));
        hi = std::max (hi, static_cast<double> (v));
    }
    const double scale = 1.0 / (hi - lo);
    for (float& v : layer)
        v = static_cast<float> ((v - lo) * scale);
}

template <typename Fn>
std::vector<float> layerOf (Fn&& valueAt)
{
    std::vector<float> layer (texels);
    for (int i = 0; i < mapSide; ++i)
        for (int j = 0; j < mapSide; ++j)
            layer[static_cast<size_t> (i * mapSide + j)] = static_cast<float> (valueAt (texelX (j), texelX (i)));
    return layer;
}

/** Voronoi filaments: bright along the borders between cells of a period x period lattice. */
std::vector<float> filaments (int period, std::uint32_t seed)
{
    // The feature point of every lattice cell, hashed once.
    std::vector<std::array<double, 2>> jitter (static_cast<size_t> (period) * static_cast<size_t> (period));
    for (int r = 0; r < period; ++r)
        for (int q = 0; q < period; ++q)
            jitter[static_cast<size_t> (r * period + q)] = { hcell (q, r, seed), hcell (q, r, seed + 1) };

    std::vector<float> layer (texels);
    for (int i = 0; i < mapSide; ++i)
        for (int j = 0; j < mapSide; ++j)
        {
            const double d = j / 256.0 * period, c = i / 256.0 * period;
            const int fd = static_cast<int> (std::floor (d)), fc = static_cast<int> (std::floor (c));
            // Start values above any distance met below: with each point inside its own cell, the
            // 3 x 3 neighbourhood reaches about 2.83 at most.
            double f1 = 9.0, f2 = 9.0;
            for (int k = -1; k <= 1; ++k)
                for (int e = -1; e <= 1; ++e)
                {
                    const int cx = fd + e, cy = fc + k;
                    // The jitter is looked up at the wrapped cell while the distance below uses
                    // the unwrapped one, so a cell beyond the edge lies beside this texel but
                    // carries the opposite side's point. That makes the map tile.
                    const auto& [jx, jy] = jitter[static_cast<size_t> (wrapFast (cy, period) * period + wrapFast (cx, period))];
                    const double distance = Js::hypot (d - (cx + jx), c - (jy + cy));
                    if (f1 > distance)
                    {
                        f2 = f1;
                        f1 = distance;
                    }
                    else if (f2 > distance)
                    {
                        f2 = distance;
                    }
                }
            // The gap is 0 on a border and grows inwards. At 0.11 or more the texel is dark; 0.055
            // gives q = 0.5 and a brightness of about 0.41.
            const double o = std::clamp ((f2 - f1) / 0.11, 0.0, 1.0);
            const double q = (3.0 - (o + o)) * (o * o);
            layer[static_cast<size_t> (i * mapSide + j)] = static_cast<float> (std::pow (1.0 - q, 1.3));
        }
    return layer;
}

/** Bilinear sampling of the height map at one scale: the weights once, four channels read. */
struct Sample
{
    int r0, r1, c0, c1;
    double fx, fy;

    // The scale is the world length one tile covers. Subtracting 0.5 allows for texel centres, so
    // at x = 0 the floor is -1 and fx is 0.5: columns 255 and 0 mix equally across the seam.
    Sample (double x, double y, double scale) noexcept
    {
        const double u = (x / scale) * 256.0 - 0.5, v = (y / scale) * 256.0 - 0.5;
        const double fu = std::floor (u), fv = std::floor (v);
        fx = u - fu;
        fy = v - fv;
        c0 = index (fu);
        r0 = index (fv);
        c1 = (c0 + 1) & 255;
        r1 = (r0 + 1) & 255;
    }

    /** An integral texel coordinate modulo 256, as two's complement would wrap it. */
    static int index (double f) noexcept
    {
        // The cast needs a value that fits a long long, and NaN fails this comparison too, so the
        // rest take the slower paths. Masking wraps negatives upward: -1 becomes 255.
        if (std::fabs (f) < 2147483647.0)
            return static_cast<int> (static_cast<long long> (f) & 255);
        if (! std::isfinite (f))
            return 0;
        const double m = std::fmod (f, 256.0);
        return static_cast<int> (m < 0 ? m + 256.0 : m) & 255;
    }

    double channel (const std::vector<float>& map, int ch) const noexcept
    {
        const auto t = [&] (int r, int c) { return static_cast<double> (map[static_cast<size_t> ((r * mapSide + c) * 4 + ch)]); };
        return (1.0 - fy) * ((1.0 - fx) * t (r0, c0) + fx * t (r0, c1)) + fy * ((1.0 - fx) * t (r1, c0) + fx * t (r1, c1));
    }
};

/** Minimum and maximum of each channel over the 4 x 4 texels bilinear sampling anywhere in the
    texel cell around a point can touch. */
struct TexelRange
{
    double minR = 1e30, minG = 1e30, minB = 1e30, minA = 1e30;
    double maxR = -1e30, maxG = -1e30, maxB = -1e30, maxA = -1e30;

    TexelRange (const std::vector<float>& map, double x, double y, double scale) noexcept
    {
        const double u = (x / scale) * 256.0 - 0.5, v = (y / scale) * 256.0 - 0.5;
        const int c = Sample::index (std::floor (u)), r = Sample::index (std::floor (v));
        // Bilinear sampling at the point reads offsets 0 and 1; one more on each side covers
        // nearby positions. The masks wrap as in Sample: c = 255 reads columns 254, 255, 0 and 1.
        for (int dr = -1; dr <= 2; ++dr)
            for (int dc = -1; dc <= 2; ++dc)
            {
                const float* texel = &map[static_cast<size_t> ((((r + dr) & 255) * mapSide + ((c + dc) & 255)) * 4)];
                minR = std::min (minR, static_cast<double> (texel[0]));
                minG = std::min (minG, static_cast<double> (texel[1]));
                minB = std::min (minB, static_cast<double> (texel[2]));
                minA = std::min (minA, static_cast<double> (texel[3]));
                maxR = std::max (maxR, static_cast<double> (texel[0]));
                maxG = std::max (maxG, static_cast<double> (texel[1]));
                maxB = std::max (maxB, static_cast<double> (texel[2]));
                maxA = std::max (maxA, static_cast<double> (texel[3]));
            }
    }
};

double sanitised (double v) noexcept { return std::isfinite (v) ? v : 0.0; }

/** The reach factors of the plants, measured once from their meshes: (radius, down, up). */
struct FloraExtents
{
    std::array<std::array<double, 3>, 5> kinds {};

    FloraExtents()
    {
        const auto meshes = UnderwaterWorld::floraMeshes();
        for (int k = 0; k < 5; ++k)
        {
            const auto& v = meshes[k].vertices;
            auto& e = kinds[static_cast<size_t> (k)];
            // Twelve floats make a vertex, the first three its position; the bound skips an
            // incomplete last one. The radius lies in the x-z plane, and down is stored as a
            // positive depth.
            for (size_t i = 0; i + 11 < v.size(); i += 12)
            {
                const double px = v[i], py = v[i + 1], pz = v[i + 2];
                e[0] = std::max (e[0], std::sqrt (pz * pz + px * px));
                e[1] = std::max (e[1], -py);
                e[2] = std::max (e[2], py);
            }
        }
    }
};
} // namespace

std::int32_t UnderwaterWorld::fieldRepeat (int kind) noexcept
{
    // Rounded to a whole number of cells so the field can repeat without a cut cell; fieldCell
    // wraps its hash coordinates by this. A kind out of range is clamped, not refused.
    return static_cast<std::int32_t> (Js::round (worldSize / fieldKinds[static_cast<size_t> (std::clamp (kind, 0, 7))].spacing));
}

// Four noise layers, each stretched to [0, 1] on its own, then interleaved. floorHeight,
// floorRange and fieldCell read them by channel number, so the order matters. The fourth is folded
// into ridges: noise 0.5 gives 1, while 0.1 and 0.9 both give 0.2.
std::vector<float> UnderwaterWorld::makeHeight()
{
    const TileNoise h0 (2, 4, 101, 0.5), h1 (3, 3, 202, 0.55), h2 (3, 3, 303, 0.5), h3 (2, 2, 404, 0.5);
    std::array<std::vector<float>, 4> layers {
        layerOf ([&] (double x, double y) { return h0 (x, y); }),
        layerOf ([&] (double x, double y) { return h1 (x, y); }),
        layerOf ([&] (double x, double y) { return h2 (x, y); }),
        layerOf ([&] (double x, double y) { return 1.0 - std::fabs (h3 (x, y) * 2.0 - 1.0); }),
    };
    std::vector<float> map (static_cast<size_t> (texels) * 4);
    for (size_t ch = 0; ch < 4; ++ch)
    {
        normalise (layers[ch]);
        for (size_t t = 0; t < static_cast<size_t> (texels); ++t)
            map[t * 4 + ch] = layers[ch][t];
    }
    return map;
}

std::vector<std::uint8_t> UnderwaterWorld::makeDetail()
{
    const TileNoise warp (3, 3, 505, 0.5), grain (16, 3, 606, 0.5);
    auto layer = layerOf ([&] (double x, double y) {
        const double w = warp (x, y);
        // x * 7 + y changes by a whole number across the tile and the warp itself tiles, so the
        // sine stripes meet at the edges.
        const double s = Js::sin ((w * 0.9 + (x * 7.0 + y)) * 6.283185307179586) * 0.5 + 0.5;
        return grain (x, y) * 0.35 + (s * 0.65) * s;
    });
    normalise (layer);

    const auto at = [&] (int i, int j) { return static_cast<double> (layer[static_cast<size_t> ((i & 255) * mapSide + (j & 255))]); };
    // Maps a signed slope to a byte around 128: 0 gives 128, -127 gives 1, and anything above 127
    // gives 255.
    const auto slopeByte = [] (double slope) {
        slope = std::max (slope, -127.0);
        return slope > 127.0 ? std::uint8_t { 255 } : static_cast<std::uint8_t> (static_cast<int> (slope + 128.0));
    };
    std::vector<std::uint8_t> map (static_cast<size_t> (texels) * 4);
    for (int i = 0; i < mapSide; ++i)
        for (int j = 0; j < mapSide; ++j)
        {
            auto* texel = &map[static_cast<size_t> ((i * mapSide + j) * 4)];
            texel[0] = slopeByte ((at (i, j + 1) - at (i, j - 1)) * 3.0 * 127.0);
            texel[1] = slopeByte ((at (i + 1, j) - at (i - 1, j)) * 3.0 * 127.0);
            texel[2] = static_cast<std::uint8_t> (static_cast<int> (at (i, j) * 255.0));
            texel[3] = 255;
        }
    return map;
}

UnderwaterWorld::CausticMaps UnderwaterWorld::makeCaustic()
{
    const auto red = filaments (9, 707);
    const auto green = filaments (7, 808);
    const TileNoise n1 (3, 3, 909, 0.5), n2 (3, 4, 1010, 0.55);
    auto blue = layerOf ([&] (double x, double y) { return n1 (x, y); });
    auto alpha = layerOf ([&] (double x, double y) { return n2 (x, y); });
    normalise (blue);
    normalise (alpha);
    // A smoothstep from 0.3 to 0.8; 0.55 gives 0.5. It follows normalise because the thresholds
    // are relative to the layer's own range.
    for (float& v : alpha)
    {
        const double t = std::clamp ((v - 0.3) * 2.0, 0.0, 1.0);
        v = static_cast<float> ((3.0 - (t + t)) * (t * t));
    }
    normalise (alpha);

    CausticMaps maps;
    maps.pixels.resize (static_cast<size_t> (texels) * 4);
    double sumRed = 0.0, sumGreen = 0.0;
    for (size_t t = 0; t < static_cast<size_t> (texels); ++t)
    {
        maps.pixels[t * 4 + 0] = static_cast<std::uint8_t> (static_cast<int> (red[t] * 255.0));
        maps.pixels[t * 4 + 1] = static_cast<std::uint8_t> (static_cast<int> (green[t] * 255.0));
        maps.pixels[t * 4 + 2] = static_cast<std::uint8_t> (static_cast<int> (blue[t] * 255.0));
        maps.pixels[t * 4 + 3] = static_cast<std::uint8_t> (static_cast<int> (alpha[t] * 255.0));
        sumRed += red[t];
        sumGreen += green[t];
    }
    // One over the product of the two mean brightnesses, 0x1p-16 being 1/65536. Means of 0.2 and
    // 0.25 give a gain of 20.
    maps.gain = 1.0 / ((sumGreen * 0x1p-16) * (sumRed * 0x1p-16));
    return maps;
}

// Gives 0 until the world is built. With channels in [0, 1] the swell spans -5 to 5, the dunes
// -1.3 to 1.3 and the fine part -0.125 to 0.125. floorRange and fieldCell bound this same sum, so
// a change to a scale, channel or factor has to be repeated there.
double UnderwaterWorld::floorHeight (double px, double py) const noexcept
{
    if (! built || heightMap.size() < static_cast<size_t> (texels) * 4)
        return 0.0;
    px = sanitised (px);
    py = sanitised (py);
    const Sample a (px, py, 420.0), b (px, py, 96.0), c (px, py, 27.0);
    const double swell = 10.0 * (a.channel (heightMap, 0) + -0.5);
    const double dunes = 2.6 * (b.channel (heightMap, 2) + -0.5);
    const double mounds = smooth (0.55, 0.95, c.channel (heightMap, 3)) * 1.8 * smooth (0.45, 0.75, a.channel (heightMap, 1));
    const double fine = 0.25 * (c.channel (heightMap, 0) + -0.5);
    return (mounds + (dunes + swell)) + fine;
}

UnderwaterWorld::FloorRange UnderwaterWorld::floorRange() const noexcept
{
    if (heightMap.empty())
        return {};
    std::array<double, 4> lo { 1e30, 1e30, 1e30, 1e30 }, hi { -1e30, -1e30, -1e30, -1e30 };
    for (size_t t = 0; t + 3 < heightMap.size(); t += 4)
        for (size_t ch = 0; ch < 4; ++ch)
        {
            lo[ch] = std::min (lo[ch], static_cast<double> (heightMap[t + ch]));
            hi[ch] = std::max (hi[ch], static_cast<double> (heightMap[t + ch]));
        }
    FloorRange range;
    // Pairs each term with its channel's extreme over the whole map, even if those texels never
    // meet at one place, so the range encloses the real floor. The lowest leaves out the mounds,
    // which add height.
    range.lowest = (2.6 * (lo[2] - 0.5) + 10.0 * (lo[0] - 0.5)) + 0.25 * (lo[0] - 0.5) - 0.01;
    range.highest = (smooth (0.45, 0.75, hi[1]) * smooth (0.55, 0.95, hi[3]) * 1.8 + (10.0 * (hi[0] - 0.5) + 2.6 * (hi[2] - 0.5)))
                    + 0.25 * (hi[0] - 0.5) + 0.01;
    return range;
}

// Decides whether a cell is occupied and bounds the floor under it. Presence and jitter are hashed
// from wrapped coordinates, so they repeat every fieldRepeat cells, while the position uses the
// unwrapped ones. On false, out is left as it was.
bool UnderwaterWorld::fieldCell (std::int32_t kind, std::int32_t cx, std::int32_t cy, Cell& out) const noexcept
{
    if (kind < 0 || kind >= fieldKindCount || ! built || heightMap.size() < static_cast<size_t> (texels) * 4)
        return false;
    const auto& k = fieldKinds[static_cast<size_t> (kind)];
    const std::int32_t m = fieldRepeat (kind);
    const std::int32_t col = wrap (cx, m), row = wrap (cy, m);

    // The density in single precision, read as a float (see unit for why not a cast).
    static constexpr float densities[fieldKindCount] = { 0.16f, 0.22f, 0.35f, 0.5f, 0.4f, 0.55f, 0.4f, 0.5f };
    const double r = hcell (col, row, k.presenceSalt);
    const double density = densities[kind];
    // Testing the bare density first spares the 48 texel reads of the three ranges. It loses no
    // cell as long as the factor f below stays at or under 1. The 1e-5 keeps borderline cells.
    if (r > density + 1e-5)
        return false;

    const double jx = hcell (col, row, k.jitterXSalt), jy = hcell (col, row, k.jitterYSalt);
    const double px = k.spacing * (jx + cx), py = k.spacing * (jy + cy);
    const TexelRange a420 (heightMap, px, py, 420.0), a96 (heightMap, px, py, 96.0), a27 (heightMap, px, py, 27.0);

    double f = 1.0;
    // Each factor takes the end of the range that favours growth: maxima where it rises with the
    // channel, minima inside 1 - smooth. So f is an upper estimate, and a kept cell may still be
    // unsuitable at the point itself. Boulders keep f = 1.
    switch (kind)
    {
        case 1: f = smooth (0.55, 0.7, a96.maxR); break;
        case 2: f = smooth (0.58, 0.72, a420.maxB) * smooth (0.42, 0.7, a27.maxG); break;
        case 3: f = smooth (0.5, 0.6, a96.maxG) * (1.0 - smooth (0.62, 0.72, a96.minG)); break;
        case 4: f = smooth (0.6, 0.75, a420.maxR) * smooth (0.45, 0.65, a27.maxB); break;
        case 5: f = smooth (0.28, 0.4, a96.maxG) * (1.0 - smooth (0.42, 0.5, a96.minG)); break;
        case 6: f = smooth (0.62, 0.72, a96.maxR) * smooth (0.52, 0.75, a27.maxG); break;
        case 7: f = smooth (0.5, 0.65, a27.maxR) * smooth (0.4, 0.6, a96.maxB); break;
        default: break;
    }
    if (r > f * density + 1e-5)
        return false;

    out.cx = cx;
    out.cy = cy;
    out.px = px;
    out.py = py;
    // The mounds are never negative, so the low bound leaves them out.
    out.floorLow = (10.0 * (a420.minR - 0.5) + 2.6 * (a96.minB - 0.5)) + 0.25 * (a27.minR - 0.5) - 0.01;
    out.floorHigh = ((2.6 * (a96.maxB - 0.5) + 10.0 * (a420.maxR - 0.5))
                     + smooth (0.45, 0.75, a420.maxG) * smooth (0.55, 0.95, a27.maxA) * 1.8)
                    + 0.25 * (a27.maxR - 0.5) + 0.01;
    out.thins = k.thinSalt >= 0 && hcell (col, row, static_cast<std::uint32_t> (k.thinSalt)) < 0.5;
    return true;
}

// Sideways, downward and upward reach at a kind's largest size, enlarged by a quarter plus 0.1.
// For worms, 2.8 * 0.482 * 1.25 + 0.1 gives about 1.79 sideways, with 0.1625 below and 3.6 above.
UnderwaterWorld::Reach UnderwaterWorld::fieldReach (std::int32_t kind)
{
    if (kind < 0 || kind >= fieldKindCount)
        return {};
    const double a = fieldKinds[static_cast<size_t> (kind)].maxSize;
    double d = 0.0, below = 0.0, above = 0.0;
    switch (kind)
    {
        case 0: d = 1.586; below = 1.52 * a; above = 1.22 * a; break;
        case 1: d = 0.4148; below = 3.363 * a; above = 2.318 * a; break;
        case 2: d = 0.482; below = 0.05; above = a; break;
        default:
        {
            // Built once, on the first call for a plant kind, since it walks the meshes' vertices.
            static const FloraExtents extents;
            const auto& [r, down, up] = extents.kinds[static_cast<size_t> (kind - 3)];
            d = (r + 0.071) + 0.392;
            below = down * a + 0.03;
            above = std::max (0.05, up) * a;
            break;
        }
    }
    return { a * d * 1.25 + 0.1, below * 1.25 + 0.1, above * 1.25 + 0.1 };
}

// Slides a square window over the field and reuses known cells. Moving a 36 x 36 window one column
// computes 36 cells out of 1296. Slots are matched by kind and coordinates; the world is not part
// of the key.
void UnderwaterWorld::FieldWindow::update (const UnderwaterWorld& world, std::int32_t newKind, std::int32_t newX0, std::int32_t newY0)
{
    const std::int32_t n = fieldKinds[static_cast<size_t> (std::clamp (newKind, 0, 7))].window;
    computed = 0;
    // Another kind has its own window size and hashes, so no slot can be reused.
    if (newKind != kind)
        slots.assign (static_cast<size_t> (n) * static_cast<size_t> (n), Slot {});
    else if (newX0 == x0 && newY0 == y0 && ! slots.empty())
        return;

    kind = newKind;
    x0 = newX0;
    y0 = newY0;
    cells.clear();
    for (std::int32_t i = 0; i < n; ++i)
    {
        const std::int32_t gy = y0 + i;
        for (std::int32_t j = 0; j < n; ++j)
        {
            const std::int32_t gx = x0 + j;
            // Consecutive coordinates fall on different slots, so cells of one window do not
            // collide; with n = 36, x = 36 takes over the slot of x = 0.
            auto& slot = slots[static_cast<size_t> (wrap (gy, n) * n + wrap (gx, n))];
            if (! slot.valid || slot.x != gx || slot.y != gy)
            {
                slot.x = gx;
                slot.y = gy;
                slot.valid = true;
                // A refused cell leaves old contents in slot.cell; occupied guards them.
                slot.occupied = world.fieldCell (kind, gx, gy, slot.cell);
                ++computed;
            }
            if (slot.occupied)
                cells.push_back (slot.cell);
        }
    }
}
} // namespace zephyramp::underwater
