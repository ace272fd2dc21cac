// The visiting vehicle: a small marigold research submersible with a glass bow dome, a sail, a
// ducted stern propeller, skids and two headlamps, rendered by sphere tracing a distance field,
// once per heading. Cell i shows it turned by i x 360 / n degrees from facing the viewer, nose to
// the right at a quarter turn; its lamps are listed per cell in the sprite description.
#include "Art.h"
#include "Paint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

namespace zephyramp::art
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

struct V
{
    float x, y, z;
};
V operator+ (V a, V b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
V operator- (V a, V b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
V operator* (V a, float k) { return { a.x * k, a.y * k, a.z * k }; }
float dot (V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float len (V a) { return std::sqrt (dot (a, a)); }
V norm (V a) { return a * (1.0f / len (a)); }


float clamp01 (float v) { return juce::jlimit (0.0f, 1.0f, v); }

float capsule (V p, V a, V b, float r)
{
    const V pa = p - a, ba = b - a;
    const float h = clamp01 (dot (pa, ba) / dot (ba, ba));
    return len (pa - ba * h) - r;
}

float sphere (V p, V c, float r) { return len (p - c) - r; }

/** A cone with rounded ends along -x from x0 (radius r1) for a length h (radius r2 at its end). */
float sternCone (V p, float x0, float r1, float r2, float h)
{
    const float b = (r1 - r2) / h, a = std::sqrt (1.0f - b * b);
    const float qx = std::sqrt (p.y * p.y + p.z * p.z), qy = x0 - p.x;
    const float k = -b * qx + a * qy;
    if (k < 0.0f)
        return std::sqrt (qx * qx + qy * qy) - r1;
    if (k > a * h)
        return std::sqrt (qx * qx + (qy - h) * (qy - h)) - r2;
    return a * qx + b * qy - r1;
}

float roundBox (V p, V c, V half, float r)
{
    const V q { std::abs (p.x - c.x) - half.x + r, std::abs (p.y - c.y) - half.y + r, std::abs (p.z - c.z) - half.z + r };
    const V m { std::max (q.x, 0.0f), std::max (q.y, 0.0f), std::max (q.z, 0.0f) };
    return len (m) + std::min (std::max (q.x, std::max (q.y, q.z)), 0.0f) - r;
}

/** A ring around the x axis at x0, of radius big and tube radius small. */
float ringX (V p, float x0, float big, float small)
{
    const float q = std::sqrt (p.y * p.y + p.z * p.z) - big;
    return std::sqrt (q * q + (p.x - x0) * (p.x - x0)) - small;
}

/** A cylinder along x from x0 to x1 about (y, z) = c. */
float cylinderX (V p, float x0, float x1, float cy, float cz, float r)
{
    const float d = std::sqrt ((p.y - cy) * (p.y - cy) + (p.z - cz) * (p.z - cz)) - r;
    const float e = std::max (x0 - p.x, p.x - x1);
    return std::min (std::max (d, e), 0.0f) + len (V { std::max (d, 0.0f), std::max (e, 0.0f), 0.0f });
}

enum Material
{
    hull,
    trim,
    glass,
    lamp,
    beacon,
    stripe
};

struct Hit
{
    float d;
    Material m;
};

void take (Hit& h, float d, Material m)
{
    if (d < h.d)
        h = { d, m };
}

// Object space: x to the bow, y up, z to starboard; metres. The lamps sit at these points.
const V lampPorts[] { { 2.02f, -0.52f, 0.42f }, { 2.02f, -0.52f, -0.42f } };
const V beaconPoint { 0.05f, 1.62f, 0.0f };

Hit scene (V p)
{
    Hit h { 1e9f, hull };
    // Hull: a long capsule, its bow cut back where the dome sits.
    const float body = std::min (capsule (p, { -1.0f, 0, 0 }, { 1.25f, 0, 0 }, 0.86f), sternCone (p, -1.0f, 0.86f, 0.26f, 1.25f));
    take (h, std::max (body, p.x - 1.5f), hull);
    take (h, std::max (sphere (p, { 1.55f, 0.02f, 0 }, 0.74f), 1.42f - p.x), glass);
    take (h, ringX (p, 1.46f, 0.8f, 0.07f), trim);
    // A darker band round the waist.
    take (h, ringX (p, -0.35f, 0.86f, 0.03f), stripe);
    take (h, ringX (p, 0.6f, 0.86f, 0.03f), stripe);
    // Sail with its mast and beacon.
    take (h, roundBox (p, { 0.05f, 0.92f, 0 }, { 0.62f, 0.3f, 0.27f }, 0.16f), hull);
    take (h, capsule (p, { 0.05f, 1.18f, 0 }, { 0.05f, 1.52f, 0 }, 0.025f), trim);
    take (h, sphere (p, beaconPoint, 0.065f), beacon);
    take (h, roundBox (p, { 0.35f, 0.95f, 0 }, { 0.08f, 0.08f, 0.28f }, 0.03f), glass);
    // Stern: a duct round the propeller, its hub, and fins.
    take (h, std::max (std::abs (std::sqrt (p.y * p.y + p.z * p.z) - 0.58f) - 0.05f, std::abs (p.x + 2.42f) - 0.18f), trim);
    take (h, capsule (p, { -2.0f, 0, 0 }, { -2.5f, 0, 0 }, 0.16f), trim);
    take (h, roundBox (p, { -2.0f, 0, 0 }, { 0.26f, 0.03f, 0.9f }, 0.02f), trim);
    take (h, roundBox (p, { -2.0f, 0, 0 }, { 0.26f, 0.8f, 0.03f }, 0.02f), trim);
    // Side thrusters.
    for (float z : { 0.98f, -0.98f })
    {
        take (h, cylinderX (p, -0.85f, -0.25f, -0.1f, z, 0.21f) - 0.02f, hull);
        take (h, ringX (V { p.x, p.y + 0.1f, p.z - z }, -0.86f, 0.19f, 0.03f), trim);
    }
    // Skids and their struts.
    for (float z : { 0.55f, -0.55f })
    {
        take (h, capsule (p, { -1.35f, -1.08f, z }, { 1.25f, -1.08f, z }, 0.065f), trim);
        take (h, capsule (p, { 1.25f, -1.08f, z }, { 1.5f, -0.95f, z }, 0.065f), trim);
        for (float x : { -0.9f, 0.75f })
            take (h, capsule (p, { x, -1.08f, z }, { x, -0.62f, z * 0.8f }, 0.05f), trim);
    }
    // Headlamps under the dome.
    for (const auto& l : lampPorts)
    {
        take (h, cylinderX (p, l.x - 0.28f, l.x - 0.02f, l.y, l.z, 0.12f), trim);
        take (h, sphere (p, { l.x - 0.05f, l.y, l.z }, 0.085f), lamp);
    }
    return h;
}

V normalAt (V p)
{
    const float e = 0.004f;
    const float dx = scene ({ p.x + e, p.y, p.z }).d - scene ({ p.x - e, p.y, p.z }).d;
    const float dy = scene ({ p.x, p.y + e, p.z }).d - scene ({ p.x, p.y - e, p.z }).d;
    const float dz = scene ({ p.x, p.y, p.z + e }).d - scene ({ p.x, p.y, p.z - e }).d;
    return norm ({ dx, dy, dz });
}

/** The view of heading a: camera axes in object space (x right, y up, z towards the viewer). */
struct View
{
    V right, up, toward;
};

View viewFor (float a)
{
    // The bow points right by sin a and towards the viewer by cos a.
    const V bowInCamera { std::sin (a), 0.0f, std::cos (a) };
    // Object x = bow; object z = starboard = bow x up (in camera space) = (-cos a, 0, sin a).
    const V starboardInCamera { -std::cos (a), 0.0f, std::sin (a) };
    // Rows of the inverse rotation: camera axes expressed in object coordinates.
    return { { bowInCamera.x, 0.0f, starboardInCamera.x }, { 0, 1, 0 }, { bowInCamera.z, 0.0f, starboardInCamera.z } };
}

V toObject (const View& v, V cam) { return v.right * cam.x + v.up * cam.y + v.toward * cam.z; }
V toCamera (const View& v, V obj) { return { dot (obj, v.right), dot (obj, v.up), dot (obj, v.toward) }; }

constexpr float centreY = 0.25f; // object height at the cell's centre

/** Traces one ray from the viewer; returns straight colour and coverage. */
void trace (const View& view, float cx, float cy, float& r, float& g, float& b, float& a)
{
    a = 0;
    V p = toObject (view, { cx, cy + centreY, 4.0f });
    const V dir = toObject (view, { 0, 0, -1 });
    float t = 0;
    for (int i = 0; i < 140 && t < 8.0f; ++i)
    {
        const Hit h = scene (p + dir * t);
        if (h.d < 0.0008f)
        {
            const V q = p + dir * t;
            const V n = normalAt (q);
            const V nCam = toCamera (view, n);
            const V light = norm ({ 0.25f, 0.9f, 0.45f });
            const float diffuse = std::max (0.0f, dot (nCam, light));
            const float facing = std::max (0.0f, nCam.z);
            const V halfway = norm (light + V { 0, 0, 1 });
            const float spec = std::pow (std::max (0.0f, dot (nCam, halfway)), 36.0f);
            // Light from the water above and a darker belly.
            const float sky = 0.5f + 0.5f * nCam.y;
            float occlusion = 1.0f;
            for (int k = 1; k <= 3; ++k)
            {
                const float step = 0.08f * static_cast<float> (k);
                occlusion -= (step - scene (q + n * step).d) * (0.9f / static_cast<float> (k));
            }
            occlusion = clamp01 (occlusion);
            V base { 0, 0, 0 };
            float shine = 0.15f;
            switch (h.m)
            {
                case hull: base = { 0.92f, 0.55f, 0.10f }; shine = 0.22f; break;
                case stripe: base = { 0.16f, 0.14f, 0.16f }; break;
                case trim: base = { 0.20f, 0.21f, 0.24f }; shine = 0.3f; break;
                case glass: base = { 0.05f, 0.13f, 0.19f }; shine = 0.9f; break;
                case lamp:
                    r = 1.0f; g = 0.97f; b = 0.88f; a = 1.0f;
                    return;
                case beacon:
                    r = 1.0f; g = 0.72f; b = 0.32f; a = 1.0f;
                    return;
            }
            const V ambient = V { 0.30f, 0.37f, 0.38f } * (0.35f + 0.35f * sky);
            V c { base.x * (ambient.x + 0.75f * diffuse), base.y * (ambient.y + 0.75f * diffuse), base.z * (ambient.z + 0.75f * diffuse) };
            c = c * occlusion + V { 0.45f, 0.55f, 0.55f } * (spec * shine);
            if (h.m == glass)
                c = c + V { 0.10f, 0.22f, 0.26f } * std::pow (1.0f - facing, 3.0f);
            // Keep the body below the lamps' brightness, so the scene can tell lamps by their light.
            const float top = std::max (c.x, std::max (c.y, c.z));
            if (top > 0.7f)
                c = c * (0.7f / top);
            r = c.x;
            g = c.y;
            b = c.z;
            a = 1.0f;
            return;
        }
        t += std::max (h.d * 0.9f, 0.0005f);
    }
}

/** True when the point (object space) is the first thing the viewer's ray meets. */
bool seen (const View& view, V point, float radius)
{
    const V cam = toCamera (view, point);
    V p = toObject (view, { cam.x, cam.y, 4.0f });
    const V dir = toObject (view, { 0, 0, -1 });
    float t = 0;
    for (int i = 0; i < 140 && t < 8.0f; ++i)
    {
        const float d = scene (p + dir * t).d;
        if (d < 0.0008f)
            return len ((p + dir * t) - point) < radius * 1.6f;
        t += std::max (d * 0.9f, 0.0005f);
    }
    return false;
}

void renderCell (juce::Image& atlas, int cell, int cells)
{
    const float a = 2.0f * pi * static_cast<float> (cell) / static_cast<float> (cells);
    const View view = viewFor (a);
    const int cw = sizes::cellWidth, ch = sizes::cellHeight;
    const int ox = (cell % sizes::atlasColumns) * cw, oy = (cell / sizes::atlasColumns) * ch;
    const float ppm = static_cast<float> (sizes::pxPerMetre);
    juce::Image::BitmapData data (atlas, ox, oy, cw, ch, juce::Image::BitmapData::readWrite);
    constexpr int ss = 3;
    for (int py = 0; py < ch; ++py)
    {
        const float yTop = (static_cast<float> (ch) / 2.0f - static_cast<float> (py)) / ppm;
        if (yTop < -1.45f + centreY - 0.2f || yTop > 1.95f)
            continue;
        for (int px = 0; px < cw; ++px)
        {
            const float xLeft = (static_cast<float> (px) - static_cast<float> (cw) / 2.0f) / ppm;
            if (std::abs (xLeft) > 2.9f)
                continue;
            float sr = 0, sg = 0, sb = 0, sa = 0;
            for (int j = 0; j < ss; ++j)
                for (int i = 0; i < ss; ++i)
                {
                    const float x = xLeft + (static_cast<float> (i) + 0.5f) / (ss * ppm);
                    const float y = yTop - (static_cast<float> (j) + 0.5f) / (ss * ppm);
                    float r = 0, g = 0, b = 0, al = 0;
                    trace (view, x, y, r, g, b, al);
                    sr += r * al;
                    sg += g * al;
                    sb += b * al;
                    sa += al;
                }
            const float alpha = sa / (ss * ss);
            if (alpha <= 0)
                continue;
            auto* p = reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (px, py));
            auto c = [] (float v) { return static_cast<juce::uint8> (std::lround (clamp01 (v) * 255.0f)); };
            // The image is premultiplied: the sums are colour times coverage already.
            p->setARGB (c (alpha), c (sr / (ss * ss)), c (sg / (ss * ss)), c (sb / (ss * ss)));
        }
    }
}

std::string number (double v)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.2f", v);
    std::string s = text;
    return s == "-0.00" ? "0.00" : s;
}
} // namespace

Atlas drawAtlas (int threads)
{
    const int cells = sizes::atlasColumns * sizes::atlasRows;
    Atlas out;
    out.image = juce::Image (juce::Image::ARGB, sizes::cellWidth * sizes::atlasColumns, sizes::cellHeight * sizes::atlasRows, true);
    {
        std::vector<std::thread> pool;
        threads = std::max (1, std::min (threads, cells));
        for (int t = 0; t < threads; ++t)
            pool.emplace_back ([&, t] {
                for (int c = t; c < cells; c += threads)
                    renderCell (out.image, c, cells);
            });
        for (auto& t : pool)
            t.join();
    }

    std::ostringstream s;
    s << "# The visiting vehicle, one cell per heading: cells " << sizes::cellWidth << " x " << sizes::cellHeight << " px, "
      << number (sizes::pxPerMetre) << " px per metre; atlas " << sizes::atlasColumns << " x " << sizes::atlasRows << "\n";
    s << "# Cell i is turned i x " << number (360.0 / cells) << " degrees from facing the viewer (bow to the right at a quarter turn).\n";
    s << "# lamp <name> <x px> <y px> <beam x> <beam y, down> <strength>\n";
    const float ppm = static_cast<float> (sizes::pxPerMetre);
    for (int c = 0; c < cells; ++c)
    {
        const float a = 2.0f * pi * static_cast<float> (c) / static_cast<float> (cells);
        const View view = viewFor (a);
        s << "cell " << c << "\n";
        auto place = [&] (V obj, float& x, float& y) {
            const V cam = toCamera (view, obj);
            x = static_cast<float> (sizes::cellWidth) / 2.0f + cam.x * ppm;
            y = static_cast<float> (sizes::cellHeight) / 2.0f - (cam.y - centreY) * ppm;
        };
        int n = 0;
        for (const auto& port : lampPorts)
        {
            if (! seen (view, port + V { 0.035f, 0, 0 }, 0.085f))
                continue;
            const V beam = toCamera (view, norm ({ 1.0f, -0.18f, 0.0f }));
            float x, y;
            place (port - V { 0.05f, 0, 0 }, x, y); // the lamp's middle, on the vehicle in every view
            const float strength = 0.25f + 0.75f * std::max (0.0f, beam.z);
            s << "lamp head" << ++n << " " << number (x) << " " << number (y) << " " << number (beam.x) << " " << number (-beam.y) << " "
              << number (strength) << "\n";
        }
        if (seen (view, beaconPoint, 0.065f))
        {
            float x, y;
            place (beaconPoint, x, y);
            s << "lamp beacon " << number (x) << " " << number (y) << " 0.00 0.00 0.10\n";
        }
    }
    out.description = s.str();
    return out;
}
} // namespace zephyramp::art
