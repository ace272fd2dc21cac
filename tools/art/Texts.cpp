// The face's texts: the MIDI command reference the MIDI panel lays out, the product's mark and the
// maker's logo. Both drawings use only the three fills the brand mark recolours: white (the main
// colour), #999999 (its second tone) and #444444 (its shadow tone).
#include "Art.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace zephyramp::art
{
// Supplies one fixed text and builds two SVG drawings as strings. A drawing is assembled from
// framework paths, each handed to Svg::fill, which turns it into path data through pathData and
// num and appends it as one element. Elements paint in the order they were added, so the order of
// the fill calls decides what covers what. Lines are first turned into outlines by stroked, which
// leaves every shape a plain fill. Svg::text comes last and wraps the collected elements in a
// document.
std::string midiText()
{
    // Headings are lines of their own, paragraphs end with a full stop, table rows are a command,
    // a tab and what it does (in two columns of short words).
    return "PROGRAM CHANGE\n"
           "Picks the channel, on any MIDI channel and from every input that is switched on.\n"
           "0\tCLEAN\n"
           "1\tDIRT\n"
           "2\tDRIVE\n"
           "\n"
           "CONTROL CHANGE\n"
           "Switches are on from 64. A knob sits in its middle at 64.\n"
           "21\tCAB LOW CUT\n"
           "22\tCAB HIGH CUT\n"
           "23\tDRIVE\n"
           "24\tBASS\n"
           "25\tMIDDLE\n"
           "26\tTREBLE\n"
           "\n"
           "Program numbers count from 0: a controller that counts from 1 sends CLEAN as 1.\n";
}

namespace
{
// Shortest form with at most two decimals: 12.50 becomes 12.5 and 256.00 becomes 256. Zeros go
// before the point, so stripping stops at the point and 100.00 keeps its whole part. A tiny
// negative such as -0.001 ends as -0 and is written as 0.
std::string num (float v)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.2f", static_cast<double> (v));
    std::string s = text;
    while (! s.empty() && s.back() == '0')
        s.pop_back();
    if (! s.empty() && s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

/** SVG path data of a framework path. */
std::string pathData (const juce::Path& path)
{
    // Capital letters mean absolute coordinates. The framework stores control points before the
    // end point, the same order SVG expects, so the values are copied straight across.
    std::ostringstream d;
    for (juce::Path::Iterator it (path); it.next();)
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath: d << "M" << num (it.x1) << " " << num (it.y1); break;
            case juce::Path::Iterator::lineTo: d << "L" << num (it.x1) << " " << num (it.y1); break;
            case juce::Path::Iterator::quadraticTo:
                d << "Q" << num (it.x1) << " " << num (it.y1) << " " << num (it.x2) << " " << num (it.y2);
                break;
            case juce::Path::Iterator::cubicTo:
                d << "C" << num (it.x1) << " " << num (it.y1) << " " << num (it.x2) << " " << num (it.y2) << " " << num (it.x3) << " "
                  << num (it.y3);
                break;
            case juce::Path::Iterator::closePath: d << "Z"; break;
        }
    }
    return d.str();
}

// Collects the elements of one drawing. Colours and the title are inserted without escaping, so
// they must not contain characters that are special in XML.
struct Svg
{
    std::ostringstream body;
    // Pass evenOdd when one path holds a shape inside another that should become a hole.
    void fill (const juce::Path& p, const char* colour, bool evenOdd = false)
    {
        body << "  <path fill=\"" << colour << "\"" << (evenOdd ? " fill-rule=\"evenodd\"" : "") << " d=\"" << pathData (p) << "\"/>\n";
    }
    // Leaves the body untouched; the size serves as both the coordinate range and the default
    // display size, so one unit is one pixel.
    std::string text (const char* title, int w, int h) const
    {
        std::ostringstream s;
        s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << w << " " << h << "\" width=\"" << w << "\" height=\"" << h
          << "\">\n"
          << "  <title>" << title << "</title>\n"
          << body.str() << "</svg>\n";
        return s.str();
    }
};

// Returns the outline of a line of this width, with rounded joints and ends, ready to be filled.
juce::Path stroked (const juce::Path& p, float width)
{
    juce::Path out;
    juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (out, p);
    return out;
}

/** A petal: a pointed oval from the centre outwards at an angle. */
juce::Path petal (float cx, float cy, float inner, float outer, float width, float angle)
{
    juce::Path p;
    // The petal is built pointing straight up from the origin. Its second curve mirrors the first,
    // so both ends are points. The curves do not reach their control points: a width of 46 gives
    // about 33 on each side.
    const float mid = (inner + outer) / 2;
    p.startNewSubPath (0, -inner);
    p.cubicTo (width * 0.9f, -inner - (mid - inner) * 0.3f, width, -mid - (outer - mid) * 0.4f, 0, -outer);
    p.cubicTo (-width, -mid - (outer - mid) * 0.4f, -width * 0.9f, -inner - (mid - inner) * 0.3f, 0, -inner);
    p.closeSubPath();
    // Rotation comes before the move, so the petal turns about the flower's centre and not about
    // the picture's corner.
    p.applyTransform (juce::AffineTransform::rotation (angle).translated (cx, cy));
    return p;
}
} // namespace

std::string productMarkSvg()
{
    // A marigold in bloom, its heart crossed by the four strings of a bass.
    constexpr float c = 256, pi = juce::MathConstants<float>::pi;
    Svg svg;
    juce::Path outer, inner;
    for (int i = 0; i < 14; ++i)
        outer.addPath (petal (c, c, 96, 246, 46, 2 * pi * static_cast<float> (i) / 14));
    // The half step turns this ring by about 12.9 degrees, placing its petals between the outer
    // ones.
    for (int i = 0; i < 14; ++i)
        inner.addPath (petal (c, c, 86, 196, 38, 2 * pi * (static_cast<float> (i) + 0.5f) / 14));
    svg.fill (outer, "#999999");
    svg.fill (inner, "#ffffff");
    juce::Path heart;
    // With a radius of 112 the disc covers the petals' inner ends, at 96 and 86, so it has to be
    // filled after them.
    heart.addEllipse (c - 112, c - 112, 224, 224);
    svg.fill (heart, "#444444");
    juce::Path ring;
    ring.addEllipse (c - 100, c - 100, 200, 200);
    ring.addEllipse (c - 88, c - 88, 176, 176);
    // Even-odd filling leaves the inner circle open, giving a band 12 wide.
    svg.fill (ring, "#999999", true);
    juce::Path strings;
    for (int i = 0; i < 4; ++i)
    {
        const float x = c - 45 + 30 * static_cast<float> (i);
        // Half the chord of the ring's inner circle at this string, less a gap of 10: about 66 for
        // the outer strings and 77 for the inner two.
        const float half = std::sqrt (88.0f * 88.0f - (x - c) * (x - c)) - 10;
        // Widths fall from 10.5 to 7.5. The left edge moves in by half of each reduction, which
        // keeps the string centred on x.
        strings.addRoundedRectangle (x - 4.5f + static_cast<float> (i) * 0.5f - 0.75f, c - half, 9 - static_cast<float> (i) * 1.0f + 1.5f,
                                     2 * half, 4);
    }
    svg.fill (strings, "#ffffff");
    return svg.text ("Marigold Bass", 512, 512);
}

std::string makerLogoSvg()
{
    // A heron wading, the wake of its step spreading round its feet, in a ring.
    constexpr float w = 850, h = 865;
    Svg svg;
    juce::Path ring;
    ring.addEllipse (25, 32, 800, 800);
    ring.addEllipse (63, 70, 724, 724);
    // The circles share the centre (425, 432), so the band is an even 38 wide.
    svg.fill (ring, "#444444", true);

    juce::Path wake;
    for (int i = 0; i < 3; ++i)
    {
        const float rx = 150 + 70 * static_cast<float> (i), ry = 26 + 11 * static_cast<float> (i);
        juce::Path arc;
        // Angles run clockwise from the top, so each arc leaves a gap of about 90 degrees at the
        // bottom.
        arc.addCentredArc (430, 640, rx, ry, 0, -2.35f, 2.35f, true);
        // Each arc is outlined separately because its line is thinner than the one inside it: 16,
        // 13, then 10.
        wake.addPath (stroked (arc, 16 - 3 * static_cast<float> (i)));
    }
    svg.fill (wake, "#999999");

    juce::Path legs;
    legs.startNewSubPath (420, 500);
    legs.lineTo (412, 640);
    legs.startNewSubPath (448, 498);
    legs.quadraticTo (470, 560, 444, 600);
    legs.lineTo (452, 640);
    // Filled before the body, which hides the tops of the legs; the feet end at y = 640, the
    // wake's centre.
    svg.fill (stroked (legs, 12), "#444444");

    juce::Path body;
    body.startNewSubPath (300, 430);
    body.cubicTo (330, 360, 420, 330, 500, 350);
    body.cubicTo (560, 365, 585, 420, 560, 470);
    body.cubicTo (530, 520, 420, 530, 360, 500);
    body.quadraticTo (240, 480, 170, 560);
    body.quadraticTo (220, 455, 300, 430);
    body.closeSubPath();
    svg.fill (body, "#ffffff");

    juce::Path wing;
    wing.startNewSubPath (330, 420);
    wing.cubicTo (380, 372, 470, 362, 530, 392);
    wing.cubicTo (500, 450, 420, 480, 330, 470);
    wing.quadraticTo (260, 470, 200, 520);
    wing.quadraticTo (250, 440, 330, 420);
    wing.closeSubPath();
    // Needs the second tone to stand out, as it lies on the white body.
    svg.fill (wing, "#999999");

    juce::Path neck;
    neck.startNewSubPath (530, 370);
    neck.cubicTo (600, 330, 560, 250, 520, 230);
    neck.cubicTo (490, 212, 505, 160, 560, 160);
    // Starts inside the body and ends inside the head. All three are white, so they join into one
    // silhouette.
    svg.fill (stroked (neck, 36), "#ffffff");
    juce::Path head;
    head.addEllipse (532, 132, 70, 52);
    svg.fill (head, "#ffffff");
    juce::Path beak;
    beak.startNewSubPath (592, 146);
    beak.lineTo (736, 168);
    beak.lineTo (594, 176);
    beak.closeSubPath();
    svg.fill (beak, "#444444");
    juce::Path crest;
    crest.startNewSubPath (544, 146);
    crest.quadraticTo (500, 130, 462, 150);
    svg.fill (stroked (crest, 8), "#999999");
    juce::Path eye;
    eye.addEllipse (567, 148, 10, 10);
    // Comes after the head, which would otherwise cover it.
    svg.fill (eye, "#444444");
    return svg.text ("Heron's Wake", static_cast<int> (w), static_cast<int> (h));
}
} // namespace zephyramp::art
