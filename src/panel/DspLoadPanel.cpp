/*
 * Draws the chain's load figures as a graph, a table and two hand-drawn buttons, and formats the
 * same kind of figures as text for the clipboard. A 15 Hz timer asks for repaints, and a paint
 * takes a fresh snapshot from the processor, so no load data is kept here between frames. The
 * changing state is the countdown behind the COPIED label, set by a click and run down by the
 * timer. Layout goes from top to bottom, taking heights out of what remains, so a short panel
 * loses its lower rows first.
 */
#include "panel/DspLoadPanel.h"

#include "panel/MenuSeams.h"
#include "panel/Typography.h"
#include "processor/Choices.h"

#include <cstdio>

namespace zephyramp
{
namespace
{
const juce::Colour graphBackground (0xff050509);
const juce::Colour rimColour = juce::Colour (0xff9778ff).withAlpha (0.24f);
const juce::Colour graphBar = juce::Colour (0xff9778ff).withAlpha (0.75f);
const juce::Colour stageBarBackground = juce::Colour (0xff9778ff).withAlpha (0.12f);
const juce::Colour totalBar (0xff9778ff);
const juce::Colour stageBar = juce::Colour (0xffff8a3d).withAlpha (0.8f);
const juce::Colour warning (0xffff8a3d);
const juce::Colour buttonFace (0xff111119);

template <typename... Args>
juce::String printed (const char* format, Args... args)
{
    // snprintf cuts the text to 159 characters and a terminator, so a long name shortens the line
    // instead of running past the buffer.
    char line[160];
    std::snprintf (line, sizeof (line), format, args...);
    return juce::String (line);
}

void tracked (juce::Graphics& g, const juce::String& text, juce::Colour colour, int flags, juce::Rectangle<float> area, float tracking)
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;
    g.setColour (colour);
    face::drawTrackedText (g, text, face::faceFont (13.0f), flags, area, tracking);
}
} // namespace

juce::String loadReportText (const LoadSnapshot& s)
{
    // Clamping keeps the index inside the list: a negative mode gives the first name, and one past
    // the end gives the last.
    const int mode = juce::jlimit (0, params::stereoModes.size() - 1, s.stereoMode);
    juce::String text;
    text << s.productName << " DSP report  |  " << juce::String (s.sampleRate / 1000.0, 1) << " kHz  |  block " << s.blockSize
         << "  |  " << params::stereoModes[mode].toUpperCase() << "\n";
    // The columns line up because a figure takes 7 places plus its percent sign, the same 8 as the
    // heading above it.
    text << printed ("%-8s %8s %8s\n", "STAGE", "MEAN", "WORST");
    for (const auto& row : s.rows)
        text << printed ("%-8s %7.1f%% %7.0f%%\n", row.name.toRawUTF8(), static_cast<double> (row.mean), static_cast<double> (row.worst));
    text << "OVERRUNS " << s.overruns << "\n";
    return text;
}

//==============================================================================
LoadBreakdown::LoadBreakdown (FaceView& p) : processor (p)
{
    setSize (360, heightFor (static_cast<int> (shownLoadSlots (p.product()).size())));
    startTimerHz (15);
}

LoadBreakdown::~LoadBreakdown()
{
    stopTimer();
}

void LoadBreakdown::timerCallback()
{
    if (copiedTicks > 0)
        --copiedTicks;
    repaint();
}

void LoadBreakdown::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const int h = getHeight();
    // The button band runs from 32 to 8 pixels above the bottom edge, and the x ranges below are
    // the 78 pixel buttons that paint places at 12 and 98. Move one and the other must follow.
    if (p.y < h - 32 || p.y >= h - 8)
        return;
    if (p.x >= 12 && p.x < 90)
    {
        processor.resetLoadReport();
        repaint();
    }
    else if (p.x >= 98 && p.x < 176)
    {
        if (auto& copy = face::menuDialogs().copyText)
            copy (loadReportText (processor.loadSnapshot()));
        // 24 ticks of the 15 Hz timer keep the COPIED label up for about 1.6 seconds.
        copiedTicks = 24;
        repaint();
    }
}

void LoadBreakdown::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const float W = std::max (w - 24.0f, 0.0f), H = std::max (h - 8.0f, 0.0f);
    const float left = x + 12.0f;
    float remaining = H;

    // Title strip.
    const float L = std::min (H, 24.0f);
    const juce::Rectangle<float> title (left, y + 4.0f, W, L);
    tracked (g, "DSP LOAD", textColour, juce::Justification::left, title, 0.1f);
    tracked (g, "MEAN / WORST", dimColour, juce::Justification::right, title, 0.08f);
    remaining -= L;

    // Graph of the total load: 250 % fills it, so the line at 0.6 marks 100 %.
    const float gy = y + 4.0f + L, G = std::min (remaining, 64.0f);
    remaining -= G;
    // One snapshot serves the whole frame, so graph, rows and overruns come from the same reading.
    const auto snapshot = processor.loadSnapshot();
    if (G > 0.0f && W > 0.0f)
    {
        g.setColour (graphBackground);
        g.fillRoundedRectangle (left, gy, W, G, 3.0f);
        g.setColour (rimColour);
        g.fillRect (left, gy + 0.6f * G, W, 1.0f);
        const auto n = static_cast<float> (snapshot.history.size());
        for (size_t i = 0; i < snapshot.history.size(); ++i)
        {
            const float v = snapshot.history[i];
            // Written as a negated test so that a NaN is skipped along with loads near zero.
            if (! (v > 0.01f))
                continue;
            // With the full 64 pixels, a load of 100 gives a bar of 25.6, which just reaches the
            // line; 250 or more is cut to the full height.
            const float b = std::min (v / 250.0f, 1.0f) * G;
            g.setColour (v > 100.0f ? warning : graphBar);
            g.fillRect (left + static_cast<float> (i) * W / n, gy + G - b, std::max (W / n, 1.0f), b);
        }
    }

    // Rows.
    const float gap = std::min (remaining, 6.0f);
    remaining -= gap;
    float ry = gy + G + gap;
    // Name, worst and mean claim their widths in that order and the bar gets the rest. At the
    // usual width of 360, W is 336 and B is 336 - 96 - 58 - 52 - 12 = 118, the 12 being 6 pixels
    // on either side of the bar.
    const float N = std::min (W, 96.0f), K = std::min (W - N, 58.0f), M = std::min (W - N - K, 52.0f);
    const float B = std::max (W - N - K - M - 12.0f, 0.0f);
    for (const auto& row : snapshot.rows)
    {
        const float R = std::min (remaining, 22.0f);
        if (R <= 0.0f)
            break;
        const juce::Colour colour = row.total ? textColour : row.on ? dimColour : offColour;
        tracked (g, row.name, colour, juce::Justification::left, { left, ry, N, R }, 0.08f);
        const float rightEdge = left + W;
        tracked (g, juce::String (juce::roundToInt (row.worst)) + "%", row.worst > 100.0f ? warning : offColour, juce::Justification::right,
                 { rightEdge - K, ry, K, R }, 0.06f);
        tracked (g, juce::String (row.mean, 1) + "%", row.mean > 50.0f ? warning : colour, juce::Justification::right,
                 { rightEdge - K - M, ry, M, R }, 0.06f);
        const juce::Rectangle<float> bar (left + N + 6.0f, ry + 7.0f, B, std::max (R - 14.0f, 0.0f));
        if (! bar.isEmpty())
        {
            g.setColour (stageBarBackground);
            g.fillRoundedRectangle (bar, 2.0f);
            g.setColour (row.total ? totalBar : stageBar);
            // The bar shows the mean, held to 0..1 so that a mean above 100 % cannot run into the
            // figures.
            g.fillRoundedRectangle (bar.withWidth (juce::jlimit (0.0f, 1.0f, row.mean / 100.0f) * B), 2.0f);
        }
        ry += R;
        remaining -= R;
    }

    // Overruns.
    const float O = std::min (remaining, 26.0f);
    juce::String overruns = "OVERRUNS  " + juce::String (snapshot.overruns);
    if (snapshot.overruns != 0)
        overruns << "  = AUDIBLE DROPS";
    tracked (g, overruns, snapshot.overruns != 0 ? warning : dimColour, juce::Justification::left, { left, ry, W, O }, 0.08f);

    // RESET and COPY.
    auto button = [&] (float bx, const juce::String& label, bool lit) {
        // Placed from the bottom edge rather than from the remaining height, so the click areas
        // hold however many rows were drawn.
        const juce::Rectangle<float> r (bx, h - 32.0f, 78.0f, 24.0f);
        g.setColour (buttonFace);
        g.fillRoundedRectangle (r, 12.0f);
        g.setColour (lit ? warning : rimColour);
        g.drawRoundedRectangle (r.reduced (0.5f), 12.0f, 1.0f);
        tracked (g, label, lit ? warning : dimColour, juce::Justification::horizontallyCentred, r, 0.1f);
    };
    button (12.0f, "RESET", false);
    button (98.0f, copiedTicks > 0 ? "COPIED" : "COPY", copiedTicks > 0);
}
} // namespace zephyramp
