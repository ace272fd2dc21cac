/*
 * Paints a tuner readout as a dial, a thin strip, a wide panel or a grid of strings, repainting on
 * timer ticks. Each paint fetches one TunerView through the owner's callback; reading() derives
 * texts, colours and flags from it, and layoutFor picks the painter from the same copy, so a frame
 * never mixes two sets of records. The painters test the hum before the note and the note before
 * the empty dash. The strobe replaces the needle or the cents scale.
 */
#include "panel/TunerFace.h"

#include "panel/Typography.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::face
{
namespace
{
const juce::Colour green { 0xff5fc97au };
const juce::Colour offWhite { 0xffece9f6u };
const juce::Colour hubTop { 0xff4a4a52u }, hubBottom { 0xff101013u };
constexpr float textHeight = 21.2265625f;
// Harmonic numbers of the three partials, by index. The stripe period is divided by them, so each
// partial has twice as many stripes as the one before.
constexpr int harmonicOf[3] { 1, 2, 4 };

// The sign is ignored: 0 cents is green, 12.5 either way is halfway, and 25 or more is full
// saffron.
juce::Colour blendToSaffron (float cents)
{
    return green.interpolatedWith (saffron, std::min (1.0f, std::abs (cents) / 25.0f));
}

/** Steadiness, presence, glow and stripe strength of one strobe partial at harmonic h. */
struct Band
{
    float glow = 0.0f;
    float stripe = 0.0f;
    double phase = 0.0;
};

// Trades stripes for an even glow as a partial drifts faster, since quick stripes could not be
// followed. At full level, drift 5.5 gives harmonic 1 a full stripe of 0.5 and no glow, harmonic 2
// a stripe and a glow of 0.25 each, and harmonic 4 only a glow of 0.5.
Band bandOf (const TunerView::Partial& partial, int h)
{
    // Steadiness is 1 while harmonic times drift is at most 8 and falls to 0 at 14.
    const float F = std::clamp (1.0f - (static_cast<float> (h) * static_cast<float> (std::abs (partial.drift)) - 8.0f) / 6.0f, 0.0f, 1.0f);
    // Presence is 0 up to level 0.05 and reaches 1 at level 0.5.
    const float E = std::clamp ((partial.level - 0.05f) / 0.45f, 0.0f, 1.0f);
    Band b;
    b.glow = (1.0f - F) * E * 0.5f;
    // The stripe is a share of the period, at most one half. The 0.3 keeps a faint but present
    // partial visible, and the test on E removes it completely at no presence.
    b.stripe = E > 0.0f ? (0.7f * E + 0.3f) * 0.5f * F : 0.0f;
    b.phase = partial.displayPhase;
    return b;
}

void dash (juce::Graphics& g, juce::Rectangle<float> box, float w, float h, float corner)
{
    g.setColour (lilac.withAlpha (0.35f));
    g.fillRoundedRectangle (juce::Rectangle<float> (w, h).withCentre (box.getCentre()), corner);
}

void glowFill (juce::Graphics& g, const juce::Path& path, juce::Colour colour, int radius)
{
    // The shadow goes first so that the solid shape covers its middle and only the halo shows
    // around it.
    juce::DropShadow (colour, radius, {}).drawForPath (g, path);
    g.setColour (colour);
    g.fillPath (path);
}

float widthOf (const juce::Font& font, const juce::String& text)
{
    return textBounds (font, text).getWidth();
}
} // namespace

TunerFace::TunerFace (std::function<TunerView()> recordsIn) : records (std::move (recordsIn))
{
    // Presses pass through to whatever lies behind the face.
    setInterceptsMouseClicks (false, false);
}

TunerFace::~TunerFace()
{
    // Stopped here, while the whole object still exists, because a tick calls into it.
    stopTimer();
}

void TunerFace::timerCallback()
{
    repaint();
}

juce::String TunerFace::pitchClass (int note)
{
    static const char* names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // The second remainder handles negative notes: -1 % 12 is -1, which becomes 11 and gives B.
    return names[((note % 12) + 12) % 12];
}

juce::String TunerFace::noteName (int note)
{
    // Rounds down for negative notes too, where plain division would round towards zero. Note 69
    // gives 5 - 1 = 4, hence A4; note -1 gives -1 - 1 = -2, hence B-2.
    const int octave = (note >= 0 ? note / 12 : (note - 11) / 12) - 1;
    return pitchClass (note) + juce::String (octave);
}

TunerFace::Reading TunerFace::reading() const
{
    Reading r;
    if (records)
        r.records = records();
    const auto& v = r.records;
    const float frequency = v.frequency;
    // Also keeps the logarithm below from dividing by zero; with 440 as the fallback, no reference
    // label appears either.
    const float referenceHz = v.referenceHz > 0.0f ? v.referenceHz : 440.0f;
    r.cents = v.cents;
    r.strobeActive = v.strobeActive;
    // A note needs a detected frequency, even when the strobe supplies the note number.
    r.showNote = on && frequency > 0.0f;
    // The strobe's own note takes precedence over the nearest semitone. For the latter, 330 Hz
    // against 440 gives 12 x log2(0.75) + 69, about 64.02, so note 64, E4.
    if (r.strobeActive && v.strobeNote >= 0)
        r.note = v.strobeNote;
    else if (frequency > 0.0f)
        r.note = static_cast<int> (std::lroundf (12.0f * std::log2 (frequency / referenceHz) + 69.0f));
    r.humShown = on && frequency > 0.0f && v.humHz != 0;
    // Mute shows only while the tuner is on.
    r.state = on && mute ? "MUTE" : on ? "ON" : "OFF";
    r.stateColour = on ? saffron : violet;
    const int reference = juce::roundToInt (referenceHz);
    // The rounded value is compared, so 440.3 shows no label and 441.6 shows "A 442".
    if (reference != 440)
        r.reference = "A " + juce::String (reference);
    if (r.showNote)
        r.noteText = noteName (r.note);
    if (r.humShown)
        r.humText = "HUM " + juce::String (v.humHz);

    // Exactly 2.5 cents still counts as in tune. The frequency test stops a silent reading of 0
    // cents from turning green.
    const bool inTune = frequency > 0.0f && std::abs (r.cents) <= 2.5f;
    r.noteColour = inTune ? green : offWhite;
    const auto plain = inTune ? green : blendToSaffron (r.cents);
    // During a hum the needle or marker fades to 40 percent and the strobe turns lilac, so neither
    // looks like a normal reading.
    r.indicator = r.humShown ? blendToSaffron (r.cents).withMultipliedAlpha (0.4f) : plain;
    r.strobeColour = r.humShown ? lilac.withAlpha (0.4f) : plain;
    return r;
}

TunerFace::Layout TunerFace::layout() const
{
    // Calls the records callback itself, so its answer can differ from the layout of a paint made
    // at another moment.
    return layoutFor (records ? records() : TunerView {});
}

TunerFace::Layout TunerFace::layoutFor (const TunerView& v) const
{
    // The strings view wins over every shape; paintStrings then tests reach and strip in this same
    // order to place its cells, so the two must be changed together.
    if (v.polyShown)
        return Layout::strings;
    if (reach > 0.0f)
        return Layout::dial;
    return strip ? Layout::strip : Layout::wide;
}

void TunerFace::paint (juce::Graphics& g)
{
    const auto r = reading();
    switch (layoutFor (r.records))
    {
        case Layout::strings: paintStrings (g, r); break;
        case Layout::dial: paintDial (g, r); break;
        case Layout::strip: paintStrip (g, r); break;
        case Layout::wide: paintWide (g, r); break;
    }
}

void TunerFace::paintDial (juce::Graphics& g, const Reading& r)
{
    // pivot and window are in the parent's coordinates; subtracting this component's position
    // makes them local.
    const auto offset = getPosition().toFloat();
    const auto P = pivot - offset;
    const auto win = window - offset;
    const auto font = faceFont (textHeight);
    g.setFont (font);

    if (r.strobeActive)
    {
        const float inner = 0.28f * reach, outer = 0.86f * reach;
        // Three rings with 2-pixel gaps: a reach of 100 gives rings 18 wide, at 28 to 46, 48 to 66
        // and 68 to 86.
        const float w = (outer - inner - 4.0f) / 3.0f;
        for (int i = 0; i < 3; ++i)
        {
            const float r0 = inner + static_cast<float> (i) * (w + 2.0f), r1 = r0 + w;
            // A very small reach leaves no width after the gaps, and r1 is a divisor below.
            if (r1 <= 0.0f || w <= 0.0f)
                continue;
            juce::Path ring;
            ring.addPieSegment (P.x - r1, P.y - r1, 2.0f * r1, 2.0f * r1, -sweep, sweep, r0 / r1);
            g.setColour (violet.withAlpha (0.16f));
            g.fillPath (ring);
            if (! r.showNote)
                continue;
            const int h = harmonicOf[i];
            const auto band = bandOf (r.records.partials[i], h);
            if (band.glow > 0.0f)
            {
                g.setColour (lilac.withAlpha (0.5f * band.glow));
                g.fillPath (ring);
            }
            if (band.stripe <= 0.0f)
                continue;
            const double twoPi = juce::MathConstants<double>::twoPi;
            // The angle between stripes: 30 degrees for harmonic 1, 15 for harmonic 2 and 7.5 for
            // harmonic 4.
            const float T = static_cast<float> (twoPi / (12.0 * h));
            // One unit of phase is 30 degrees on every ring, wrapped to the ring's own period.
            // Phase 0.75 on harmonic 2 gives 22.5 degrees, which wraps to 7.5.
            const float phaseOffset = static_cast<float> (std::fmod (band.phase * twoPi / 12.0, static_cast<double> (T)));
            // 4 / (r0 + r1) is the angle that spans two pixels at the ring's middle radius.
            const float stripe = std::clamp (band.stripe * T, 4.0f / (r0 + r1), T / 2.0f);
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (ring);
            g.setColour (r.strobeColour);
            // Starting one period early lets stripes slide in at the edge without a gap; the clip
            // to the ring cuts off what overhangs.
            for (float start = -sweep - T + phaseOffset; start < sweep; start += T)
            {
                const float centre = start + T / 4.0f;
                juce::Path piece;
                piece.addPieSegment (P.x - r1, P.y - r1, 2.0f * r1, 2.0f * r1, centre - stripe / 2.0f, centre + stripe / 2.0f, r0 / r1);
                g.fillPath (piece);
            }
        }
    }

    // The window: the hum, the note or a dash.
    if (r.humShown)
    {
        auto box = win;
        // The window widens about its centre when the hum text needs more room, so the text is not
        // cut off.
        const float tw = widthOf (font, r.humText) + 4.0f;
        if (box.getWidth() < tw)
            box = box.withSizeKeepingCentre (tw, box.getHeight());
        g.setColour (offWhite);
        g.drawText (r.humText, box, juce::Justification::centred, false);
    }
    else if (r.showNote)
    {
        g.setColour (r.noteColour);
        g.drawText (r.noteText, win, juce::Justification::centred, false);
    }
    else
    {
        dash (g, win, 18.0f, 3.0f, 1.5f);
    }

    g.setColour (r.stateColour);
    // The state text fills the space from the hub's lower edge down to the top of the window.
    const float stateTop = P.y + 0.07f * reach;
    g.drawText (r.state, juce::Rectangle<float> (P.x - win.getWidth(), stateTop, 2.0f * win.getWidth(), std::max (0.0f, win.getY() - stateTop)),
                juce::Justification::centred, false);

    if (r.reference.isNotEmpty())
    {
        g.setColour (lilac.withAlpha (0.8f));
        g.drawText (r.reference,
                    juce::Rectangle<float> (2.0f * win.getWidth(), win.getHeight()).withCentre ({ P.x, P.y - 0.45f * reach }),
                    juce::Justification::centred, false);
    }

    if (r.showNote && ! r.strobeActive)
    {
        juce::Path needle;
        needle.startNewSubPath (-1.6f, 0.14f * reach);
        needle.lineTo (-0.6f, -reach);
        needle.lineTo (0.6f, -reach);
        needle.lineTo (1.6f, 0.14f * reach);
        needle.closeSubPath();
        // The needle is built pointing up around the origin, then turned and moved to the pivot.
        // The sweep stands for 50 cents, so 25 cents turns it by half the sweep, and larger
        // readings stop at the end.
        needle.applyTransform (juce::AffineTransform::rotation (std::clamp (r.cents, -50.0f, 50.0f) * sweep / 50.0f).translated (P));
        glowFill (g, needle, r.indicator, 6);
    }

    // Drawn last so that the hub covers the needle where it crosses the pivot.
    const float hub = 0.07f * reach;
    if (hub > 0.0f)
    {
        const auto disc = juce::Rectangle<float> (2.0f * hub, 2.0f * hub).withCentre (P);
        g.setGradientFill (juce::ColourGradient (hubTop, P.x, P.y - hub, hubBottom, P.x, P.y + hub, false));
        g.fillEllipse (disc);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawEllipse (disc, 0.8f);
    }
}

// The straight counterpart of the dial's rings. basePeriod is the stripe spacing of harmonic 1 in
// pixels, and also the distance one unit of phase moves the stripes.
void TunerFace::paintBars (juce::Graphics& g, const Reading& r, juce::Rectangle<float> area, float basePeriod, float gap)
{
    const float h = (area.getHeight() - 2.0f * gap) / 3.0f;
    if (h <= 0.0f || area.getWidth() <= 0.0f)
        return;
    for (int i = 0; i < 3; ++i)
    {
        // Bars stack upwards, with harmonic 1 at the bottom. An area 33 high with gaps of 1.5
        // gives bars 10 high.
        const juce::Rectangle<float> bar (area.getX(), area.getBottom() - static_cast<float> (i + 1) * h - static_cast<float> (i) * gap,
                                          area.getWidth(), h);
        g.setColour (violet.withAlpha (0.16f));
        g.fillRect (bar);
        if (! r.showNote)
            continue;
        const int harmonic = harmonicOf[i];
        const auto band = bandOf (r.records.partials[i], harmonic);
        if (band.glow > 0.0f)
        {
            g.setColour (lilac.withAlpha (0.5f * band.glow));
            g.fillRect (bar);
        }
        if (band.stripe <= 0.0f)
            continue;
        const float T = basePeriod / static_cast<float> (harmonic);
        // With a base period of 32, harmonic 4 has a period of 8, so phase 0.3 gives 9.6 and wraps
        // to 1.6.
        const float phaseOffset = static_cast<float> (std::fmod (band.phase * basePeriod, static_cast<double> (T)));
        // The upper limit must stay above 2 pixels; the shortest period in use, 32 / 4 = 8, leaves
        // it at 4.
        const float stripe = std::clamp (band.stripe * T, 2.0f, T / 2.0f);
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (bar.getSmallestIntegerContainer());
        g.setColour (r.strobeColour);
        for (float start = bar.getX() - T + phaseOffset; start < bar.getRight(); start += T)
        {
            const float centre = start + T / 4.0f;
            // The clip covers whole pixels and can be larger than the bar, so each stripe is also
            // cut to the exact bar.
            g.fillRect (juce::Rectangle<float> (centre - stripe / 2.0f, bar.getY(), stripe, bar.getHeight()).getIntersection (bar));
        }
    }
}

void TunerFace::paintStrip (juce::Graphics& g, const Reading& r)
{
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    const float tw = std::max (0.0f, W - 20.0f), th = std::max (0.0f, H - 2.0f);
    const auto font = faceFont (textHeight);
    g.setFont (font);

    // The width is handed out from the left: state, note or hum, gap, then scale. At width 300
    // these take 64, 54, 6 and 156, and the scale runs from 134 to 290. The min and max calls let
    // later parts shrink to zero on a narrow face.
    const float a = std::min (tw, 64.0f);
    g.setColour (r.stateColour);
    g.drawText (r.state, juce::Rectangle<float> (10.0f, 1.0f, a, th), juce::Justification::centredLeft, false);

    float left = 10.0f + a;
    float rest = std::max (0.0f, tw - a);
    // A hum text may take more than the usual 54, at the expense of the scale.
    const float b = r.humShown ? std::min (rest, std::max (54.0f, widthOf (font, r.humText) + 4.0f)) : std::min (rest, 54.0f);
    const juce::Rectangle<float> box (left, 1.0f, b, th);
    if (r.humShown)
    {
        g.setColour (offWhite);
        g.drawText (r.humText, box, juce::Justification::centredLeft, false);
    }
    else if (r.showNote)
    {
        g.setColour (r.noteColour);
        g.drawText (r.noteText, box, juce::Justification::centredLeft, false);
    }
    else
    {
        g.setColour (lilac.withAlpha (0.35f));
        g.fillRoundedRectangle (box.getX() + 3.0f, box.getCentreY() - 1.5f, 18.0f, 3.0f, 1.5f);
    }
    left += b;
    rest = std::max (0.0f, rest - b);
    const float gap = std::min (6.0f, rest);
    left += gap;
    const float s = std::max (0.0f, rest - gap);

    if (r.strobeActive)
    {
        paintBars (g, r, { left, 3.0f, s, std::max (0.0f, th - 4.0f) }, 32.0f, 1.5f);
        return;
    }
    const float mid = 1.0f + th / 2.0f;
    for (int c = -50; c <= 50; c += 5)
    {
        // Ticks come every 5 cents; those at multiples of 25 are taller and stronger.
        const bool major = c % 25 == 0;
        const float height = (major ? 0.8f : 0.4f) * th;
        g.setColour ((c == 0 ? saffron : violet).withAlpha (major ? 0.9f : 0.4f));
        g.fillRect (left + static_cast<float> (c + 50) * s / 100.0f - 0.75f, mid - height / 2.0f, 1.5f, height);
    }
    if (r.showNote)
    {
        juce::Path marker;
        // Cents map from -50..50 onto the scale's width, so 0 lands in the middle; readings beyond
        // the ends stay at the ends.
        marker.addRoundedRectangle (left + (std::clamp (r.cents, -50.0f, 50.0f) + 50.0f) * s / 100.0f - 1.5f, 1.0f, 3.0f, th, 1.5f);
        glowFill (g, marker, r.indicator, 5);
    }
}

void TunerFace::paintWide (juce::Graphics& g, const Reading& r)
{
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    const float tw = std::max (0.0f, W - 36.0f), hh = std::max (0.0f, H - 20.0f);
    const float a = std::min (tw, 96.0f);
    const auto font = faceFont (textHeight);
    g.setFont (font);

    if (r.reference.isNotEmpty())
    {
        g.setColour (lilac.withAlpha (0.8f));
        g.drawText (r.reference, juce::Rectangle<float> (18.0f, 10.0f, a, 20.0f), juce::Justification::centredLeft, false);
    }
    g.setColour (r.stateColour);
    g.drawText (r.state, juce::Rectangle<float> (18.0f, hh - 14.0f, a, 24.0f), juce::Justification::centredLeft, false);

    const juce::Rectangle<float> block (18.0f, 10.0f, a, hh);
    if (r.humShown)
    {
        const auto humFont = faceFont (24.0f);
        const float width = widthOf (humFont, r.humText) + 2.0f;
        g.setFont (humFont);
        g.setColour (offWhite);
        g.drawText (r.humText, juce::Rectangle<float> (block.getRight() - 4.0f - width, 10.0f, width, hh), juce::Justification::centredRight, false);
    }
    else if (r.showNote)
    {
        g.setFont (faceFont (52.0f));
        g.setColour (r.noteColour);
        // The letter ends 26 pixels before the column's right edge, leaving room for the smaller
        // octave number beside it.
        g.drawText (pitchClass (r.note), juce::Rectangle<float> (18.0f, 10.0f, std::max (0.0f, a - 26.0f), hh), juce::Justification::centredRight, false);
        g.setFont (font);
        g.setColour (lilac.withAlpha (0.8f));
        const float octaveWidth = std::min (a, 24.0f);
        const float top = 10.0f + 0.42f * hh;
        // This is the octave rule of noteName written out again, so a change must be made in both
        // places.
        g.drawText (juce::String ((r.note >= 0 ? r.note / 12 : (r.note - 11) / 12) - 1),
                    juce::Rectangle<float> (block.getRight() - octaveWidth, top, octaveWidth, std::max (0.0f, block.getBottom() - top)),
                    juce::Justification::centredLeft, false);
    }
    else
    {
        dash (g, block, 30.0f, 5.0f, 2.5f);
    }

    float left = 18.0f + a;
    float rest = std::max (0.0f, tw - a);
    const float gap = std::min (8.0f, rest);
    left += gap;
    rest -= gap;
    // Holding back 18 pixels on top of the right margin leaves room for the half of the 60-wide
    // "+50" label that overhangs the scale. At width 400 the scale ends at 364 and the label at
    // 394.
    const float s = rest - std::min (18.0f, rest);

    if (r.strobeActive)
    {
        paintBars (g, r, { left, 14.0f, s, std::max (0.0f, hh - 8.0f) }, 48.0f, 3.0f);
        return;
    }
    // Labels take up to 24 pixels from the bottom, and ticks and marker share the rest.
    const float lh = std::min (hh, 24.0f), sh = hh - lh;
    const float mid = 10.0f + sh / 2.0f;
    for (int c = -50; c <= 50; c += 5)
    {
        const bool major = c % 25 == 0;
        const float height = (major ? 0.8f : 0.45f) * sh;
        g.setColour ((c == 0 ? saffron : violet).withAlpha (major ? 0.9f : 0.4f));
        g.fillRect (left + static_cast<float> (c + 50) * s / 100.0f - 1.0f, mid - height / 2.0f, 2.0f, height);
    }
    g.setColour (lilac.withAlpha (0.6f));
    for (const char* label : { "-50", "-25", "0", "+25", "+50" })
    {
        // The position comes from the label's own text, so the two cannot disagree.
        const float c = juce::String (label).getFloatValue();
        g.drawText (label, juce::Rectangle<float> (60.0f, lh).withCentre ({ left + (c + 50.0f) * s / 100.0f, 10.0f + sh + lh / 2.0f }),
                    juce::Justification::centred, false);
    }
    if (r.showNote)
    {
        juce::Path marker;
        marker.addRoundedRectangle (left + (std::clamp (r.cents, -50.0f, 50.0f) + 50.0f) * s / 100.0f - 2.0f, 10.0f, 4.0f, sh, 2.0f);
        glowFill (g, marker, r.indicator, 8);
    }
}

void TunerFace::paintStrings (juce::Graphics& g, const Reading& r)
{
    const auto font = faceFont (textHeight);
    g.setFont (font);
    const auto& v = r.records;
    // Bounds every index into notes and slots below.
    const int count = std::clamp (v.stringCount, 0, 6);
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    bool anyShared = false;

    // One cell per string: the name, then what its slot holds.
    auto drawCell = [&] (int i, juce::Rectangle<float> cell, float nameWidth, bool wideCell) {
        const auto& slot = v.slots[i];
        const auto name = pitchClass (v.notes[i]);
        const bool inTune = slot.state == 2 && std::abs (slot.cents) <= 2.5f;
        // When the tuner is off, or the slot's state is 0, the name is dim; otherwise it is green
        // in tune and off-white if not.
        const auto nameColour = ! on || slot.state == 0 ? lilac.withAlpha (0.35f) : inTune ? green : offWhite;
        auto nameBox = cell.removeFromLeft (nameWidth);
        const bool far = on && slot.state == 3;
        // A narrow cell has room only for a sign, so the name itself turns saffron as well; a wide
        // cell keeps the normal colour.
        g.setColour (far && ! wideCell ? saffron : nameColour);
        g.drawText (name, nameBox, juce::Justification::centredLeft, false);
        if (! on)
            return;
        // The name's strip is already cut off the cell, so this is the middle 40 percent of the
        // height beside it.
        const auto bar = cell.reduced (2.0f, cell.getHeight() * 0.3f);
        switch (slot.state)
        {
            case 2:
            {
                g.setColour (violet.withAlpha (0.25f));
                g.fillRect (bar);
                const float c = std::clamp (slot.cents, -50.0f, 50.0f);
                const auto colour = inTune ? green : blendToSaffron (slot.cents);
                g.setColour (colour);
                g.fillRect (bar.getX() + (c + 50.0f) / 100.0f * bar.getWidth() - 1.5f, bar.getY() - 2.0f, 3.0f, bar.getHeight() + 4.0f);
                break;
            }
            case 3:
            {
                g.setColour (saffron);
                const bool sharp = slot.cents > 0.0f;
                // The side shows the direction: right for sharp, left for flat. The width is
                // measured in the small font while wide cells draw in one about 1.23 times larger,
                // which the factor of 1.6 allows for.
                if (wideCell && bar.getWidth() > 1.6f * widthOf (font, "FAR"))
                    g.drawText ("FAR", bar, sharp ? juce::Justification::centredRight : juce::Justification::centredLeft, false);
                else
                    g.drawText (sharp ? "+" : "-", cell, juce::Justification::centredLeft, false);
                break;
            }
            case 1:
            {
                // Remembered for the hint below the wide layout, which is why the hint is drawn
                // after the cells.
                anyShared = true;
                g.setColour (saffron.withAlpha (0.8f));
                g.drawEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (bar.getCentre()), 1.2f);
                break;
            }
            default:
                dash (g, bar, 18.0f, 3.0f, 1.5f);
                break;
        }
    };

    // The widest name sets one width for every cell, so the slots line up.
    float nameWidth = 0.0f;
    for (int i = 0; i < count; ++i)
        nameWidth = std::max (nameWidth, widthOf (font, pitchClass (v.notes[i])));
    nameWidth += textHeight / 4.0f;
    const int reference = juce::roundToInt (v.tuningReferenceHz);

    if (reach > 0.0f)
    {
        const auto P = pivot - getPosition().toFloat();
        const float boxWidth = 1.16f * reach, rowHeight = textHeight, gap = 1.4858594f;
        // Strings fill the left column first: six make three rows, with index 3 at the top right,
        // and five put three on the left and two on the right.
        const int rows = std::min (3, (count + 1) / 2);
        const float boxHeight = static_cast<float> (rows) * rowHeight + static_cast<float> (std::max (0, rows - 1)) * gap;
        // The grid's lower edge sits 4 pixels above the hub, so fewer rows leave the space at the
        // top.
        const juce::Rectangle<float> box (P.x - boxWidth / 2.0f, P.y - 0.07f * reach - 4.0f - boxHeight, boxWidth, boxHeight);
        for (int i = 0; i < count; ++i)
        {
            const int column = i < rows ? 0 : 1, row = i < rows ? i : i - rows;
            drawCell (i, { box.getX() + static_cast<float> (column) * boxWidth / 2.0f, box.getY() + static_cast<float> (row) * (rowHeight + gap),
                           boxWidth / 2.0f - 4.0f, rowHeight },
                      nameWidth, false);
        }
        const float hub = 0.07f * reach;
        const auto disc = juce::Rectangle<float> (2.0f * hub, 2.0f * hub).withCentre (P);
        g.setGradientFill (juce::ColourGradient (hubTop, P.x, P.y - hub, hubBottom, P.x, P.y + hub, false));
        g.fillEllipse (disc);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawEllipse (disc, 0.8f);
        g.setColour (r.stateColour);
        g.drawText (r.state, juce::Rectangle<float> (boxWidth, rowHeight).withCentre ({ P.x, P.y + 0.07f * reach + rowHeight }),
                    juce::Justification::centred, false);
        return;
    }

    if (strip)
    {
        const float th = std::max (0.0f, H - 2.0f);
        const float a = std::min (std::max (0.0f, W - 20.0f), 64.0f);
        g.setColour (r.stateColour);
        g.drawText (r.state, juce::Rectangle<float> (10.0f, 1.0f, a, th), juce::Justification::centredLeft, false);
        const float left = 10.0f + a + 8.0f;
        // At width 400 with four strings, left is 82 and each cell is (390 - 82 - 24) / 4 = 71
        // wide. The count test avoids dividing by zero.
        const float cellWidth = count > 0 ? std::max (0.0f, (W - 10.0f - left - 8.0f * static_cast<float> (count - 1)) / static_cast<float> (count)) : 0.0f;
        for (int i = 0; i < count; ++i)
            drawCell (i, { left + static_cast<float> (i) * (cellWidth + 8.0f), 1.0f, cellWidth, th }, nameWidth, false);
        return;
    }

    // Wide: state and reference on the left, a column per string.
    const float hh = std::max (0.0f, H - 20.0f);
    const float a = std::min (std::max (0.0f, W - 36.0f), 96.0f);
    if (reference != 440)
    {
        g.setColour (lilac.withAlpha (0.8f));
        g.drawText ("A " + juce::String (reference), juce::Rectangle<float> (18.0f, 10.0f, a, 20.0f), juce::Justification::centredLeft, false);
    }
    g.setColour (r.stateColour);
    g.drawText (r.state, juce::Rectangle<float> (18.0f, hh - 14.0f, a, 24.0f), juce::Justification::centredLeft, false);
    const float left = 18.0f + a + 16.0f;
    const float columnWidth = count > 0 ? std::max (0.0f, (W - 18.0f - left - 16.0f * static_cast<float> (count - 1)) / static_cast<float> (count)) : 0.0f;
    // The names use a larger font here, so the width measured in the small one is scaled by the
    // same ratio when passed on.
    g.setFont (faceFont (26.125f));
    for (int i = 0; i < count; ++i)
        drawCell (i, { left + static_cast<float> (i) * (columnWidth + 16.0f), 10.0f, columnWidth, hh }, nameWidth * 26.125f / textHeight, true);
    if (anyShared && on)
    {
        g.setFont (font);
        g.setColour (saffron);
        g.drawText (juce::String::fromUTF8 ("DAMP \xc2\xb7 PLUCK ALONE"), getLocalBounds().toFloat().removeFromBottom (24.0f),
                    juce::Justification::centred, false);
    }
}
} // namespace zephyramp::face
