// A picture of the face as a user meets it before the scene runs: the sea still behind the
// dashboard, the knob and cap pictures where the console puts them, and the widgets drawn roughly
// the way their code draws them (pointers, rings, fader slots and ticks, lever, switches, keys,
// readouts and the cabin's labels), with sample values. It is for looking at, not for testing.
#include "Art.h"
#include "Paint.h"

#include "panel/Art.h"
#include "panel/Typography.h"

#include <cmath>

namespace zephyramp::art
{
namespace
{
using namespace places;

constexpr float pi = juce::MathConstants<float>::pi;
const juce::Colour inkLabel { 0xffb9a6ff }, inkValue { 0xffa9b6cc }, amber { 0xffff8a3d }, ringViolet { 0xff8b6cff };
const juce::Colour handleBody { 0xff22222e }, secondaryValue { 0xff8592a8 };

// The one set of inks handed to drawPressedText for every text in the picture. The edge is black
// at about two thirds alpha (0xaa of 255), while the shade is fully transparent and the weight
// zero. A change here alters all the labels, readouts and key legends at once.
zephyramp::face::Ink productInk()
{
    zephyramp::face::Ink ink;
    ink.words = inkLabel;
    ink.values = inkValue;
    ink.state = amber;
    ink.edge = juce::Colour (0xaa000000);
    ink.leastAlpha = 0.0f;
    ink.shade = juce::Colour (0x00000000);
    ink.weight = 0.0f;
    return ink;
}

// A file that cannot be read gives a null image, not an error. The callers rely on this: the sea,
// dashboard and atlas are tested with isValid, and the knob and cap pictures are left out when
// their opaque bounds come back empty, so a preview can be made from an incomplete folder.
juce::Image load (const juce::File& folder, const char* name)
{
    juce::MemoryBlock bytes;
    if (! folder.getChildFile (name).loadFileAsData (bytes))
        return {};
    return zephyramp::face::decodeWebp (bytes.getData(), bytes.getSize());
}

// All text passes through here, so labels, readouts and keys share one ink. The caller's colour
// carries its own alpha, which is how unlit and disabled texts are dimmed.
void shadowText (juce::Graphics& g, const juce::String& text, juce::Colour colour, juce::Rectangle<float> box, float height,
                 float tracking)
{
    zephyramp::face::drawPressedText (productInk(), g, text, colour, box, height, tracking);
}

/** Draws a picture so that its opaque part fills the square, as the knobs do. */
void drawFitted (juce::Graphics& g, const juce::Image& picture, juce::Rectangle<float> square, float opacity = 1.0f)
{
    // Measuring the opaque part lets a picture have any transparent border without changing the
    // drawn size. An empty result must leave here, since the scale below divides by both sides.
    const auto bounds = zephyramp::face::opaqueBounds (picture);
    if (bounds.isEmpty())
        return;
    // The smaller ratio keeps the proportions and fits both sides. An opaque part of 200 x 100 in
    // a 66 square gets s = min (0.33, 0.66) = 0.33, so it is 66 wide and 33 high and is set 16.5
    // down to centre it.
    const float s = juce::jmin (square.getWidth() / bounds.getWidth(), square.getHeight() / bounds.getHeight());
    g.setOpacity (opacity);
    // The order matters: the opaque corner goes to the origin first, so that scaling leaves it
    // there and the last shift can place it in the square's own units.
    g.drawImageTransformed (picture, juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                                         .scaled (s)
                                         .translated (square.getX() + (square.getWidth() - bounds.getWidth() * s) / 2,
                                                      square.getY() + (square.getHeight() - bounds.getHeight() * s) / 2));
    // Opacity is part of the context's state, so it is put back to keep a faded picture from
    // fading the images drawn after it.
    g.setOpacity (1.0f);
}

// The value runs from 0 to 1. The pointer's from, to and width are fractions of the knob's radius,
// but the ring's radius and thickness are in stage units. For a 66 square the radius is 33, so
// 0.3, 0.64 and 0.07 give a pointer from 9.9 to 21.12 out from the centre and 2.31 thick.
void knob (juce::Graphics& g, const juce::Image& picture, juce::Rectangle<float> square, float value, float from, float to,
           float width, float ringRadius, float ringThickness, float opacity = 1.0f)
{
    const auto c = square.getCentre();
    // Ring: a dark track and a lit arc from the start to the value.
    juce::Path track;
    // JUCE measures arc angles clockwise from twelve o'clock, so this track covers 270 degrees and
    // leaves a quarter turn open at the bottom.
    track.addCentredArc (c.x, c.y, ringRadius, ringRadius, 0, -0.75f * pi, 0.75f * pi, true);
    g.setColour (juce::Colours::black.withAlpha (0.6f * opacity));
    g.strokePath (track, juce::PathStrokeType (ringThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    juce::Path lit;
    // The lit arc begins where the track does and covers the value's share of its 1.5 pi. At 0.5
    // it ends at angle 0, straight up.
    lit.addCentredArc (c.x, c.y, ringRadius, ringRadius, 0, -0.75f * pi, -0.75f * pi + 1.5f * pi * value, true);
    juce::DropShadow (ringViolet.withAlpha (0.7f * opacity), 5, {}).drawForPath (g, lit);
    g.setColour (ringViolet.withAlpha (opacity));
    g.strokePath (lit, juce::PathStrokeType (ringThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The picture goes over the ring and the pointer over the picture; drawn earlier, the pointer
    // would be hidden by the knob body.
    drawFitted (g, picture, square, opacity);
    const float r = square.getWidth() / 2, t = width * r;
    juce::Path pointer;
    // The pointer is built at the origin pointing up, where y is negative: its tip is at -to * r
    // and it reaches down to -from * r. It can then be turned about the knob's centre before it is
    // moved there.
    pointer.addRoundedRectangle (-t / 2, -to * r, t, (to - from) * r, t / 2);
    // This is the ring's sweep in degrees, so pointer and lit arc end at the same angle. A value
    // of 0.62 gives 0.62 * 270 - 135 = 32.4 degrees to the right of upright. Change the sweep in
    // both places together.
    pointer.applyTransform (juce::AffineTransform::rotation ((value * 270.0f - 135.0f) * pi / 180.0f).translated (c.x, c.y));
    // The blur follows the knob's size, but JUCE expects a shadow radius above zero, so a very
    // small knob still gets 1.
    juce::DropShadow (juce::Colour (0xff9778ff).withAlpha (0.85f * opacity), juce::jmax (1, juce::roundToInt (0.1f * r)), {})
        .drawForPath (g, pointer);
    g.setColour (juce::Colour (0xffd9c8ff).withAlpha (opacity));
    g.fillPath (pointer);
}

// The value runs from 0 at the bottom to 1 at the top, or from left to right when sideways. There
// are ticks + 1 marks, and ticks must be at least 1 because the spacing divides by it. The mark
// with index major is longer and brighter; the default of -1 matches none.
void fader (juce::Graphics& g, const juce::Image& cap, const Box& b, float value, int ticks, bool sideways = false, int major = -1)
{
    // Both transforms below last only until this leaves scope, so the next widget starts again in
    // stage coordinates.
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::translation (b.x, b.y));
    float along = b.h, cross = b.w;
    if (sideways)
    {
        // The quarter turn sends a local point (x, y) to (b.w - y, x). The local bottom end thus
        // becomes the left end, and the rest of the function can draw an upright fader in either
        // case, once the two lengths are swapped.
        g.addTransform (juce::AffineTransform::rotation (pi / 2).translated (b.w, 0));
        along = b.w;
        cross = b.h;
    }
    const auto bounds = zephyramp::face::opaqueBounds (cap);
    const float capW = faderCapLength;
    // The margin is half the cap's drawn height plus 3, so a cap at either end of its travel stays
    // inside the box. The height uses the same two scales as the drawing below; if one is changed
    // alone, the ends no longer fit. Without a cap picture a fixed 26 is used.
    const float margin = bounds.isEmpty() ? 26.0f : (bounds.getHeight() / 2) * capW / bounds.getWidth() * faderCapScale + 3.0f;
    // In a box shorter than two margins the bottom is held at the margin, so the travel becomes
    // zero rather than negative.
    const float bottom = juce::jmax (along - margin, margin), travel = bottom - margin;
    g.setColour (juce::Colour (0xff020205));
    g.fillRoundedRectangle (cross / 2 - 3, margin - 8, 6, travel + 16, 3);
    for (int i = 0; i <= ticks; ++i)
    {
        const float length = i == major ? 12.0f : 7.0f;
        g.setColour (amber.withAlpha (i == major ? 0.95f : 0.6f));
        // Mark i sits where the cap's centre is at value i / ticks; the 0.8 is half the mark's
        // thickness. With ten ticks, mark 5 is at half travel, under the middle of a cap at 0.5.
        // Longer marks grow inward, as all end 6 from the edge.
        g.fillRect (cross - 6 - length, bottom - static_cast<float> (i) * travel / static_cast<float> (ticks) - 0.8f, length, 1.6f);
    }
    const float pos = bottom - value * travel;
    if (! bounds.isEmpty())
    {
        const float s = capW / bounds.getWidth();
        // The cap is moved by its centre, so that pos is the middle of its opaque part. Its length
        // across the slot is fixed by s, while faderCapScale stretches or squeezes it only along
        // the travel.
        g.drawImageTransformed (cap, juce::AffineTransform::translation (-bounds.getCentreX(), -bounds.getCentreY())
                                         .scaled (s, s * faderCapScale)
                                         .translated (cross / 2, pos));
    }
}

// The index current must be 0 to 3: it selects both the bright name and the stop at which the
// handle is drawn.
void drawLever (juce::Graphics& g, int current)
{
    const char* names[] { "PARK", "CLEAN", "DIRT", "DRIVE" };
    const auto font = zephyramp::face::faceFont (labelHeight).withExtraKerningFactor (0.04f);
    for (int i = 0; i < 4; ++i)
    {
        const float w = zephyramp::face::textBounds (font, names[i]).getWidth() + 2;
        // The anchor is the middle of the name as it will appear, after any narrowing, so short
        // and long names share the left edge at leverLabelLeft.
        const float ax = leverLabelLeft + juce::jmin (w, leverLabelWidth) / 2, ay = leverStops[static_cast<size_t> (i)];
        juce::Graphics::ScopedSaveState saved (g);
        // A name that is too wide is squeezed sideways about its own anchor, which keeps its
        // height and place. One 1.25 times the allowed width is scaled by 0.8.
        if (w > leverLabelWidth)
            g.addTransform (juce::AffineTransform::scale (leverLabelWidth / w, 1.0f, ax, ay));
        const float W = juce::jmax (w, leverLabelWidth);
        shadowText (g, names[i], i == current ? inkLabel : inkLabel.withAlpha (0.45f), { ax - W / 2, ay - 15, W, 30 }, labelHeight, 0.04f);
    }
    // The handle is 44 x 28, so these offsets of 22 and 14 centre it on the stop. The amber bar is
    // centred in turn: 9 + 26 + 9 = 44 across, and 12.7 + 1.3 = 14 down.
    const float hx = leverHandleX - 22, hy = leverStops[static_cast<size_t> (current)] - 14;
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRoundedRectangle (hx, hy + 2.5f, 44, 28, 6);
    g.setColour (handleBody);
    g.fillRoundedRectangle (hx, hy, 44, 28, 6);
    g.setColour (ringViolet);
    g.drawRoundedRectangle (hx + 0.9f, hy + 0.9f, 42.2f, 26.2f, 6, 1.8f);
    g.setColour (amber);
    g.fillRoundedRectangle (hx + 9, hy + 12.7f, 26, 2.6f, 1.3f);
}

// Here ax and ay are the centre of the label and m is the greatest width its text may take.
void fittedLabel (juce::Graphics& g, const juce::String& text, juce::Colour colour, float ax, float ay, float m, float height)
{
    const float tw = zephyramp::face::textBounds (zephyramp::face::faceFont (height).withExtraKerningFactor (0.04f), text).getWidth();
    juce::Graphics::ScopedSaveState saved (g);
    float W = m;
    if (tw > m)
    {
        // The box passed on is measured before the squeeze, so W must become the full text width.
        // With m = 82 and a text 100 wide, the scale is 0.82 and the box of 108 appears about 88.6
        // wide.
        g.addTransform (juce::AffineTransform::scale (m / tw, 1.0f, ax, ay));
        W = tw;
    }
    shadowText (g, text, colour, { ax - (W + 8) / 2, ay - 15, W + 8, 30 }, height, 0.04f);
}

// Shown is 0 for the left choice and 1 for the right; it brightens that label and sets the
// handle's end. Only labels and handle are drawn here, not the track.
void slideSwitch (juce::Graphics& g, const Box& t, const char* left, const char* right, int shown)
{
    const float cy = t.cy();
    const auto unlit = inkLabel.withAlpha (0.5f);
    fittedLabel (g, left, shown == 0 ? inkValue : unlit, t.x - 3 - switchLabelWidth / 2, cy, switchLabelWidth, labelHeight);
    fittedLabel (g, right, shown == 1 ? inkValue : unlit, t.right() + 3 + switchLabelWidth / 2, cy, switchLabelWidth, labelHeight);
    // The handle keeps 3 clear of the track all round. For a track 50 x 26 the diameter is 20, and
    // the centre is 13 from the left edge at 0 and 13 from the right edge at 1.
    const float d = t.h - 6, cx = t.x + 3 + d / 2 + (t.w - 6 - d) * static_cast<float> (shown);
    g.setColour (handleBody);
    g.fillEllipse (cx - d / 2, cy - d / 2, d, d);
    g.setColour (ringViolet);
    g.drawEllipse (cx - d / 2 + 0.9f, cy - d / 2 + 0.9f, d - 1.8f, d - 1.8f, 1.8f);
    g.setColour (amber);
    g.fillRoundedRectangle (cx - 1.3f, cy - 0.23f * d, 2.6f, 0.46f * d, 1.3f);
}

// The texts are sample strings written by hand at each call and are not worked out from the knob
// and fader values. A changed sample value needs its readout changed too.
void readout (juce::Graphics& g, const Box& b, const juce::String& text, bool secondary = true)
{
    shadowText (g, text, secondary ? secondaryValue : inkValue, rect (b), secondary ? 17.9609375f : labelHeight, 0.04f);
}

void key (juce::Graphics& g, const Box& b, const juce::String& text, bool enabled, bool lit, float height)
{
    const auto inner = rect (b).reduced (1.5f);
    g.setColour (handleBody);
    g.fillRoundedRectangle (inner, 6);
    // Lit wins over enabled: a lit key is fully amber, and only an unlit one is dimmed when
    // disabled.
    g.setColour (lit ? amber : ringViolet.withAlpha (enabled ? 1.0f : 0.45f));
    g.drawRoundedRectangle (inner, 6, 1.4f);
    shadowText (g, text, lit ? amber : inkValue.withAlpha (enabled ? 0.92f : 0.35f), inner, height, 0.04f);
}

void meter (juce::Graphics& g, const Box& m, float level)
{
    const int dots = 12;
    for (int i = 0; i < dots; ++i)
    {
        // Each dot stands for the middle of its twelfth, and it lights when the level reaches that
        // middle. A level of 0.62 lights seven dots: the seventh is at 0.542 and the eighth at
        // 0.625.
        const float p = (static_cast<float> (i) + 0.5f) / dots;
        const float cy = m.bottom() - p * m.h;
        // Only the top two dots, at 0.875 and 0.958, pass 0.85 and turn amber; the others blend
        // towards the label colour as they rise.
        const auto colour = p > 0.85f ? amber : juce::Colour (0xff9778ff).interpolatedWith (inkLabel, p);
        juce::Path dot;
        dot.addEllipse (m.cx() - 3, cy - 3, 6, 6);
        if (p <= level)
        {
            juce::DropShadow (colour, 4, {}).drawForPath (g, dot);
            g.setColour (colour);
        }
        else
            g.setColour (colour.withAlpha (0.08f));
        g.fillPath (dot);
    }
}

void lamp (juce::Graphics& g, const Box& b, float brightness, juce::Colour colour)
{
    const auto c = rect (b).getCentre();
    g.setColour (juce::Colour (0xff070709));
    g.fillEllipse (c.x - 4, c.y - 4, 8, 8);
    g.setColour (juce::Colours::white.withAlpha (0.16f));
    g.drawEllipse (c.x - 3.4f, c.y - 3.4f, 6.8f, 6.8f, 0.9f);
    // Brightness is used directly as alpha, so it should stay within 0 to 1. At 0 the dark lens
    // and its faint rim remain, as for a lamp that is off.
    if (brightness > 0)
    {
        juce::Path light;
        light.addEllipse (c.x - 3, c.y - 3, 6, 6);
        juce::DropShadow (colour.withAlpha (brightness), 7, {}).drawForPath (g, light);
        g.setColour (colour.withAlpha (brightness));
        g.fillPath (light);
    }
}

// A logo that is absent or cannot be parsed leaves the emblem out, and the rest of the picture is
// still drawn.
void emblem (juce::Graphics& g, const juce::File& folder)
{
    auto xml = juce::parseXML (folder.getChildFile ("maker-logo.svg"));
    if (xml == nullptr)
        return;
    auto drawable = juce::Drawable::createFromSVG (*xml);
    if (drawable == nullptr)
        return;
    const auto area = rect (emblemMark);
    // The mask is rendered at twice the 74 units it is drawn at, so its edges hold up when it is
    // shifted by fractions of a unit.
    juce::Image mask (juce::Image::ARGB, 74 * 2, 74 * 2, true);
    {
        juce::Graphics m (mask);
        drawable->drawWithin (m, { 0, 0, 148, 148 }, juce::RectanglePlacement::centred, 1.0f);
    }
    auto fillAlpha = [&] (juce::Colour colour, float dx, float dy, bool gradient) {
        juce::Graphics::ScopedSaveState saved (g);
        // The gradient is given in stage coordinates and spans 74 units down, the height of the
        // emblem. It does not follow the area, so moving emblemMark means moving these points as
        // well.
        if (gradient)
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff8a8698), 836, 661.5f, juce::Colour (0xff4b4858), 836, 735.5f, false));
        else
            g.setColour (colour);
        // The final true makes JUCE use only the image's alpha, filled with the current colour or
        // gradient. The logo's own colours therefore do not show.
        g.drawImage (mask, { area.getX() + dx, area.getY() + dy, 74, 74 }, juce::RectanglePlacement::stretchToFit, true);
    };
    const float d = 1.6f;
    // A dark copy up and to the left and a light copy down and to the right are laid first. The
    // body then covers all but their thin edges, which makes the mark look pressed in, so it has
    // to come last.
    fillAlpha (juce::Colours::black.withAlpha (0.8f), -d / 2, -d, false);
    fillAlpha (juce::Colour (0xffd8d2ee).withAlpha (0.28f), 0.4f * d, d, false);
    fillAlpha ({}, 0, 0, true);
}
} // namespace

// Everything is painted from back to front into one image of the stage's size, in stage
// coordinates, so the order of the calls decides what covers what. The folder must hold the art
// already made, as nothing is rendered afresh here.
juce::Image composePreview (const juce::File& folder)
{
    const auto dashboard = load (folder, "dashboard.webp");
    const auto sea = load (folder, "sea.webp");
    const auto driveArt = load (folder, "knob-drive.webp");
    const auto toneArt = load (folder, "knob-tone.webp");
    const auto cap = load (folder, "fader-cap.webp");

    juce::Image image (juce::Image::ARGB, static_cast<int> (stage.w), static_cast<int> (stage.h), true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.fillAll (juce::Colours::black);
    if (sea.isValid())
        g.drawImage (sea, rect (stage), juce::RectanglePlacement::stretchToFit);
    // The dashboard covers the whole stage, so the sea can be seen only where the dashboard's
    // picture is transparent.
    if (dashboard.isValid())
        g.drawImage (dashboard, rect (stage), juce::RectanglePlacement::stretchToFit);

    // What the cabin draws into its cached art.
    emblem (g, folder);
    for (auto p : { std::pair<const Box*, const char*> { &makerPlate, "HERON'S WAKE" }, { &productPlate, "MARIGOLD BASS" } })
        shadowText (g, p.second, juce::Colour (0xff9eabc0), juce::Rectangle<float> (360, 32).withCentre (rect (*p.first).getCentre()),
                    17.5f, 0.08f);
    struct Label
    {
        const char* text;
        float x, h;
    };
    for (auto l : { Label { "DRIVE", driveLabelX, driveLabelHeight }, Label { "BLEND", blendLabelX, labelHeight },
                    Label { "COMP", compLabelX, labelHeight }, Label { "OCT", octLabelX, labelHeight }, Label { "CHR", chrLabelX, labelHeight },
                    Label { "REV", revLabelX, labelHeight } })
        shadowText (g, l.text, inkValue, juce::Rectangle<float> (360, 32).withCentre ({ l.x, labelLine }), l.h, 0.08f);
    // The channel's knob names (placed by the console's key layout).
    const char* toneNames[] { "BASS", "MIDDLE", "TREBLE" };
    // The three tone knobs are matched by index: the names, centres, sample values and
    // knobReadouts must stay in the same order.
    for (size_t i = 0; i < 3; ++i)
        fittedLabel (g, toneNames[i], inkLabel, toneCentres[i].x, labelLine, 82, labelHeight);

    // Knobs with their rings.
    knob (g, driveArt, rect (driveKnob), 0.5f, 0.3f, 0.66f, 0.06f, driveRingRadius, driveRingThickness);
    const float toneValues[] { 0.62f, 0.45f, 0.55f };
    for (size_t i = 0; i < 3; ++i)
        knob (g, toneArt, juce::Rectangle<float> (66, 66).withCentre ({ toneCentres[i].x, toneCentres[i].y }), toneValues[i], 0.3f, 0.64f,
              0.07f, toneRingRadius, toneRingThickness);

    // Faders.
    fader (g, cap, compFader, 0.4f, 6);
    fader (g, cap, blendFader, 0.8f, 4);
    fader (g, cap, octaveFader, 0.2f, 6);
    fader (g, cap, chorusFader, 0.35f, 6);
    fader (g, cap, reverbFader, 0.25f, 6);
    fader (g, cap, inFader, 0.5f, 10, false, 5);
    fader (g, cap, outFader, 0.45f, 10, false, 5);
    {
        // Gain reduction hanging from the top of its column.
        const float l = squeeze.h * 0.3f;
        g.setColour (ringViolet);
        // The bar grows downward from the top to three tenths of the column. The amber line is 2
        // high and straddles its lower end, standing out 1 on either side.
        g.fillRoundedRectangle (squeeze.x, squeeze.y, squeeze.w, l, 2);
        g.setColour (amber);
        g.fillRect (squeeze.x - 1, squeeze.y + l - 1, squeeze.w + 2, 2.0f);
    }
    meter (g, inMeter, 0.62f);
    meter (g, outMeter, 0.55f);
    lamp (g, inClipLamp, 0.0f, amber);
    lamp (g, outClipLamp, 0.0f, amber);
    lamp (g, gateLamp, 0.9f, amber);
    lamp (g, limiterLamp, 0.0f, amber);

    drawLever (g, 2);
    slideSwitch (g, stringsTrack, "4 STR", "5 STR", 0);
    slideSwitch (g, touchTrack, "FING", "SLAP", 0);

    // Cabinet screen: the slot slider and the name above it.
    fader (g, cap, cabinetSlider, 0.4f, 5, true);
    readout (g, cabinetTitle, "CAB: 4x10 CLOSED", false);

    // Readouts.
    readout (g, driveReadout, "5.0");
    readout (g, blendReadout, "80%");
    readout (g, compReadout, "-19 dB");
    readout (g, inTrimReadout, "0.0 dB");
    readout (g, outTrimReadout, "-1.5 dB");
    readout (g, octaveReadout, "20%");
    readout (g, chorusReadout, "35%");
    readout (g, reverbReadout, "25%");
    readout (g, knobReadouts[0], "+2.1 dB");
    readout (g, knobReadouts[1], "-0.8 dB");
    readout (g, knobReadouts[2], "+0.9 dB");

    // Legends of the upper tier (title and value), the doors and the keys.
    auto legendAt = [&] (const Box& b, const juce::String& title, const juce::String& value) {
        const auto r = rect (b);
        // A legend without a value gives its title the full width; otherwise title and value have
        // half the box each.
        shadowText (g, title, inkLabel.withAlpha (0.85f), r.withWidth (r.getWidth() * (value.isEmpty() ? 1.0f : 0.5f)), 13.0f, 0.06f);
        if (value.isNotEmpty())
            shadowText (g, value, juce::Colour (0xffece9f6), r.withTrimmedLeft (r.getWidth() * 0.5f), 13.0f, 0.04f);
    };
    legendAt (gateLegend, "GATE", "-56");
    legendAt (versionLegend, "v1.0.0", "");
    legendAt (presetLegend, "PRESET", "A");
    legendAt (loadLegend, "CPU", "4%");
    shadowText (g, "GATE", inkLabel.withAlpha (0.85f), rect (inLegend), 13.0f, 0.06f);
    shadowText (g, "LIMIT", inkLabel.withAlpha (0.85f), rect (outLegend), 13.0f, 0.06f);
    const char* keyNames[] { "UNDO", "REDO", "A", "B", "C", "D" };
    // The names pair with the keys by index, so keys must not hold more entries than there are
    // names. REDO is shown disabled and A lit, in step with the preset legend above, and the two
    // word keys use a different text height from the letters.
    for (size_t i = 0; i < keys.size(); ++i)
        key (g, keys[i], keyNames[i], i != 1, i == 2, i < 2 ? labelHeight : 21.2265625f);

    // The tuner strip, idle: a scale and the note it last heard.
    {
        const auto strip = rect (tunerStrip);
        for (int i = -10; i <= 10; ++i)
        {
            const float x = strip.getCentreX() + static_cast<float> (i) * 17.0f;
            g.setColour ((i == 0 ? amber : inkLabel).withAlpha (i % 5 == 0 ? 0.6f : 0.25f));
            g.fillRect (x - 0.6f, strip.getY() + (i % 5 == 0 ? 6.0f : 10.0f), 1.2f, i % 5 == 0 ? 20.0f : 12.0f);
        }
        shadowText (g, "E", inkValue.withAlpha (0.7f), strip.withWidth (40).withX (strip.getX() + 6), 17.0f, 0.0f);
    }
    return image;
}

juce::Image composeAtlasPreview (const juce::File& folder)
{
    // The atlas at half size over the scene's water, with each listed lamp ringed in amber.
    const auto atlas = load (folder, "atlas.webp");
    juce::Image image (juce::Image::ARGB, sizes::cellWidth * sizes::atlasColumns / 2, sizes::cellHeight * sizes::atlasRows / 2, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2f8a86), 0, 0, juce::Colour (0xff0a3a44), 0, static_cast<float> (image.getHeight()), false));
    g.fillAll();
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (atlas.isValid())
        g.drawImage (atlas, image.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    const auto lines = juce::StringArray::fromLines (folder.getChildFile ("sprites.txt").loadFileAsString());
    // Starting at -1 makes the first cell line number 0, and lamp lines that come before any cell
    // are ignored.
    int cell = -1;
    for (const auto& line : lines)
    {
        auto words = juce::StringArray::fromTokens (line, " ", "");
        // Repeated spaces would give empty words and shift the fields read by index below, so they
        // are dropped first.
        words.removeEmptyStrings();
        if (words.size() > 0 && words[0] == "cell")
            ++cell;
        else if (cell >= 0 && words.size() >= 7 && words[0] == "lamp")
        {
            // Cells are numbered along the rows. In an atlas of four columns, for example, cell 6
            // would be at column 2 of row 1.
            const float ox = static_cast<float> ((cell % sizes::atlasColumns) * sizes::cellWidth);
            const float oy = static_cast<float> ((cell / sizes::atlasColumns) * sizes::cellHeight);
            // Lamp positions are in full-size pixels from their cell's corner, so the corner is
            // added first and the sum is halved to match the picture.
            const float x = (ox + words[2].getFloatValue()) / 2, y = (oy + words[3].getFloatValue()) / 2;
            const float bx = words[4].getFloatValue(), by = words[5].getFloatValue();
            g.setColour (juce::Colour (0xffff8a3d));
            g.drawEllipse (x - 6, y - 6, 12, 12, 1.5f);
            // The stroke shows the direction stored with the lamp; it is 40 long when that
            // direction has unit length.
            g.drawLine (x, y, x + bx * 40, y + by * 40, 1.5f);
        }
    }
    for (int c = 1; c < sizes::atlasColumns; ++c)
        g.fillRect (static_cast<float> (c * sizes::cellWidth / 2), 0.0f, 1.0f, static_cast<float> (image.getHeight()));
    for (int r = 1; r < sizes::atlasRows; ++r)
        g.fillRect (0.0f, static_cast<float> (r * sizes::cellHeight / 2), static_cast<float> (image.getWidth()), 1.0f);
    return image;
}

juce::Image composeMarksPreview (const juce::File& folder)
{
    // The product's mark and the maker's logo as drawn, and recoloured the way the brand mark
    // recolours its logo (white to the tint, #999999 to 0.8 of it, #444444 to 0.45 of it).
    juce::Image image (juce::Image::ARGB, 1040, 540, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff0b0a12));
    const juce::Colour tint (0xffb9a6ff);
    int column = 0;
    for (const char* name : { "mark.svg", "maker-logo.svg" })
    {
        auto xml = juce::parseXML (folder.getChildFile (name));
        if (xml == nullptr)
            continue;
        auto drawable = juce::Drawable::createFromSVG (*xml);
        if (drawable == nullptr)
            continue;
        // The column advances only once a logo has been read, so a missing file leaves no gap. The
        // columns start at 20 and 540, and the second one's tinted copy ends at 540 + 250 + 240 =
        // 1030, inside the 1040 width.
        const float x = 20.0f + 520.0f * static_cast<float> (column++);
        drawable->drawWithin (g, { x, 20, 240, 240 }, juce::RectanglePlacement::centred, 1.0f);
        // The recolouring is done on a copy, because the original is drawn again below in its own
        // colours. The tint is neither of the two greys, so a part changed from white is not
        // changed a second time.
        auto tinted = drawable->createCopy();
        tinted->replaceColour (juce::Colours::white, tint);
        tinted->replaceColour (juce::Colour (0xff999999), tint.withMultipliedBrightness (0.8f));
        tinted->replaceColour (juce::Colour (0xff444444), tint.withMultipliedBrightness (0.45f));
        tinted->drawWithin (g, { x + 250, 20, 240, 240 }, juce::RectanglePlacement::centred, 1.0f);
        // The small sizes show how the mark holds up when reduced; 74 is the size of the emblem on
        // the face.
        drawable->drawWithin (g, { x, 300, 74, 74 }, juce::RectanglePlacement::centred, 1.0f);
        drawable->drawWithin (g, { x + 100, 300, 32, 32 }, juce::RectanglePlacement::centred, 1.0f);
    }
    return image;
}
} // namespace zephyramp::art
