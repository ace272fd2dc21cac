// The knob bodies and the fader cap. The knobs never turn (the widget turns only its pointer), so
// they are lit once, from above and a little to the left, like the panel.
#include "Art.h"
#include "Paint.h"

#include <cmath>

namespace zephyramp::art
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

struct Vec
{
    float x, y, z;
};

Vec normalise (Vec v)
{
    const float l = std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z);
    return { v.x / l, v.y / l, v.z / l };
}

float dot (Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

float smooth (float e0, float e1, float x)
{
    const float t = juce::jlimit (0.0f, 1.0f, (x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

/** Colour of a knob at a point of its unit disc (x right, y down), with its alpha. */
void knobAt (float x, float y, bool drive, float& r, float& g, float& b, float& a)
{
    const float rr = std::sqrt (x * x + y * y);
    a = 0.0f;
    if (rr > 1.0f)
        return;
    a = 1.0f;
    const float phi = std::atan2 (y, x);
    const Vec light = normalise ({ -0.35f, -0.7f, 0.62f });
    const float faceEdge = drive ? 0.76f : 0.72f;   // the flat top ends here; the knurled skirt runs out to 1
    const int ridges = drive ? 72 : 48;

    Vec n { 0, 0, 1 };
    float base = 0.11f, spec = 0.0f;
    float tint = 0.0f; // violet cast of the chrome collar

    if (rr > faceEdge + 0.05f)
    {
        // Knurled skirt: a cylinder wall falling away, cut by ridges.
        const float t = (rr - faceEdge - 0.05f) / (1.0f - faceEdge - 0.05f);
        const float fall = 0.25f + 0.75f * t;
        const float ridge = std::sin (static_cast<float> (ridges) * phi);
        const float tangent = 0.55f * ridge * (1.0f - 0.3f * t);
        const float cx = std::cos (phi), sy = std::sin (phi);
        n = normalise ({ cx * fall - sy * tangent, sy * fall + cx * tangent, 1.0f - 0.6f * fall });
        base = 0.075f + 0.03f * (0.5f + 0.5f * std::cos (static_cast<float> (ridges) * phi + 1.3f));
        spec = 0.55f;
        // The very rim turns under.
        base *= 1.0f - 0.6f * smooth (0.92f, 1.0f, rr);
    }
    else if (rr > faceEdge)
    {
        // A polished collar between the skirt and the top.
        const float t = (rr - faceEdge) / 0.05f;
        const float tilt = std::sin (t * pi) * 0.9f + 0.3f;
        n = normalise ({ std::cos (phi) * tilt, std::sin (phi) * tilt, 1.0f });
        base = 0.26f;
        spec = 1.2f;
        tint = 1.0f;
    }
    else
    {
        // The top: spun metal, nearly flat, bevelled at its edge, with a shallow dish in the middle.
        const float bevel = smooth (faceEdge - 0.07f, faceEdge, rr);
        const float dish = rr < 0.18f ? -0.25f * (1.0f - rr / 0.18f) : 0.0f;
        const float slope = 0.7f * bevel + dish;
        n = normalise ({ std::cos (phi) * slope, std::sin (phi) * slope, 1.0f });
        // Spun finish: the light catches two wedges pointing at and away from the lamp.
        const float lightAngle = std::atan2 (light.y, light.x);
        const float wedge = std::pow (std::abs (std::cos (phi - lightAngle)), 18.0f);
        const float rings = 0.5f + 0.5f * std::sin (rr * 420.0f + 3.0f * std::sin (rr * 37.0f));
        base = 0.115f + 0.05f * wedge + 0.008f * rings + 0.015f * (1.0f - rr);
        spec = 0.25f;
    }

    const float diffuse = juce::jmax (0.0f, dot (n, light));
    const Vec half = normalise ({ light.x, light.y, light.z + 1.0f });
    const float hl = std::pow (juce::jmax (0.0f, dot (n, half)), 40.0f) * spec;
    const float v = base * (0.45f + 0.8f * diffuse) + 0.55f * hl;
    r = v * (1.0f + 0.10f * tint) + 0.006f;
    g = v * (1.0f - 0.02f * tint);
    b = v * (1.0f + 0.22f * tint) + 0.018f;
}
} // namespace

juce::Image drawKnob (int size, bool drive)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    const float radius = static_cast<float> (size) / 2.0f - 1.5f;
    const float c = static_cast<float> (size) / 2.0f;
    constexpr int ss = 4; // samples a side
    eachPixel (image, 4, [&] (int px, int py, float& r, float& g, float& b, float& a) {
        float sr = 0, sg = 0, sb = 0, sa = 0;
        for (int j = 0; j < ss; ++j)
            for (int i = 0; i < ss; ++i)
            {
                const float x = (static_cast<float> (px) + (static_cast<float> (i) + 0.5f) / ss - c) / radius;
                const float y = (static_cast<float> (py) + (static_cast<float> (j) + 0.5f) / ss - c) / radius;
                float cr = 0, cg = 0, cb = 0, ca = 0;
                knobAt (x, y, drive, cr, cg, cb, ca);
                sr += cr * ca;
                sg += cg * ca;
                sb += cb * ca;
                sa += ca;
            }
        a = sa / (ss * ss);
        r = sa > 0 ? sr / sa : 0;
        g = sa > 0 ? sg / sa : 0;
        b = sa > 0 ? sb / sa : 0;
    });
    return image;
}

juce::Image drawFaderCap (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    const juce::Rectangle<float> body (4.0f, 4.0f, static_cast<float> (width) - 8.0f, static_cast<float> (height) - 8.0f);
    const float corner = body.getWidth() * 0.14f;

    // Body: dark, lit from above; the faces of the grip fall away from the middle line.
    juce::ColourGradient shade (juce::Colour (0xff4a4858), 0, body.getY(), juce::Colour (0xff101016), 0, body.getBottom(), false);
    shade.addColour (0.47, juce::Colour (0xff2a2934));
    shade.addColour (0.53, juce::Colour (0xff1c1b24));
    g.setGradientFill (shade);
    g.fillRoundedRectangle (body, corner);

    // Grip ridges above and below the line.
    for (int i = 0; i < 4; ++i)
        for (int side : { -1, 1 })
        {
            const float y = body.getCentreY() + static_cast<float> (side) * (18.0f + 10.0f * static_cast<float> (i));
            g.setColour (juce::Colours::black.withAlpha (0.55f));
            g.fillRect (body.getX() + 8, y - 1.5f, body.getWidth() - 16, 2.5f);
            g.setColour (juce::Colours::white.withAlpha (0.12f));
            g.fillRect (body.getX() + 8, y + 1.0f, body.getWidth() - 16, 1.5f);
        }

    // Rim: a lit upper edge and a dark outline.
    g.setColour (juce::Colours::white.withAlpha (0.22f));
    g.drawRoundedRectangle (body.reduced (2.0f), corner - 2, 2.0f);
    g.setColour (juce::Colour (0xff060609));
    g.drawRoundedRectangle (body, corner, 2.5f);

    // The position line: a pale lilac bar across the middle, a little glow around it.
    const juce::Rectangle<float> line (body.getX() + 3, body.getCentreY() - 7, body.getWidth() - 6, 14);
    g.setColour (juce::Colour (0xff8b6cff).withAlpha (0.35f));
    g.fillRoundedRectangle (line.expanded (0, 3), 4);
    g.setColour (juce::Colour (0xffece6ff));
    g.fillRoundedRectangle (line, 3);
    g.setColour (juce::Colours::white);
    g.fillRect (line.reduced (4, 5));
    return image;
}
} // namespace zephyramp::art
