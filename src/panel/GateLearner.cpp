/*
 * Listens to the input level for a while, sets the gate's threshold above the loudest level heard,
 * and draws the run as it goes. GateLearner owns the run: start notes both gate parameters, ticks
 * record levels, and finish or cancel reports through onDone. LearnGlass fills in the learner's
 * two hooks and reads its public state when painting. The glass has a timer of its own, which
 * repaints during a run and then counts down the outcome. The learner must outlive the glass,
 * whose destructor takes the hooks back.
 */
#include "panel/GateLearner.h"

#include "panel/Typography.h"
#include "params/ParameterRef.h"

#include <cmath>

namespace zephyramp
{
namespace
{
// At 30 ticks a second a run lasts 3 seconds, and ticks 16 to 75 are the middle 2; the half second
// at either end is recorded but not judged.
constexpr int listenFrom = 16, listenTo = 75, runTicks = 90;
constexpr float heardSomething = -75.0f;

// A missing parameter reads as 0 at the start and later, so it never looks changed and cannot
// cancel a run.
float normalisedValue (const juce::RangedAudioParameter* parameter)
{
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}
} // namespace

bool GateLearner::approximatelyEqual (float a, float b) noexcept
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b || (std::isnan (a) && std::isnan (b));
    // The absolute limit serves values next to zero, where the relative one shrinks to nothing.
    // Near 0.5 the relative limit allows about 0.00000006.
    const float difference = std::abs (a - b);
    return difference <= 1.1754944e-38f || difference <= 1.1920929e-7f * std::max (std::abs (a), std::abs (b));
}

GateLearner::GateLearner (juce::AudioProcessorValueTreeState& parameters, const std::atomic<float>& level)
    : inputLevel (level),
      gateOn (params::find (parameters, params::Key::gateOn)),
      gateThreshold (params::find (parameters, params::Key::gateThreshold))
{
    // The attachments are there for writing with a gesture; their callbacks do nothing because
    // changes are found by polling in timerCallback.
    if (gateOn != nullptr)
        onAttachment = std::make_unique<juce::ParameterAttachment> (*gateOn, [] (float) {});
    if (gateThreshold != nullptr)
        thresholdAttachment = std::make_unique<juce::ParameterAttachment> (*gateThreshold, [] (float) {});
    heard.reserve (runTicks);
}

GateLearner::~GateLearner()
{
    stopTimer();
}

float GateLearner::thresholdFor (float loudestDb) const noexcept
{
    // A loudest level of -60 gives -54, while -14 would give -8 and is held at -10.
    return juce::jlimit (floorDb, ceilingDb, loudestDb + margin);
}

void GateLearner::start()
{
    running = true;
    ticks = 0;
    loudest = -120.0f;
    heard.clear();
    heard.reserve (runTicks);
    onAtStart = normalisedValue (gateOn);
    thresholdAtStart = normalisedValue (gateThreshold);
    startTimerHz (30);
    if (onStart)
        onStart();
}

void GateLearner::cancel()
{
    if (! running)
        return;
    // Cleared before onDone, so the hook sees the run as over and a cancel from inside it does
    // nothing.
    running = false;
    stopTimer();
    if (onDone)
        onDone ({ 2, -999.0f });
}

void GateLearner::timerCallback()
{
    if (! running)
    {
        stopTimer();
        return;
    }
    if (! approximatelyEqual (normalisedValue (gateOn), onAtStart)
        || ! approximatelyEqual (normalisedValue (gateThreshold), thresholdAtStart))
    {
        cancel();
        return;
    }

    const float level = inputLevel.load();
    ++ticks;
    heard.push_back (level);
    if (ticks >= listenFrom && ticks <= listenTo)
        loudest = std::max (loudest, level);
    if (ticks >= runTicks)
        finish();
}

void GateLearner::setIfDifferent (juce::RangedAudioParameter* parameter, juce::ParameterAttachment* attachment, float plain)
{
    if (parameter == nullptr || attachment == nullptr)
        return;
    // Compared in the normalised range; a value already in place is not written again and starts
    // no gesture.
    if (approximatelyEqual (parameter->getValue(), parameter->convertTo0to1 (plain)))
        return;
    attachment->setValueAsCompleteGesture (plain);
}

void GateLearner::finish()
{
    // The run ends before the parameters are written, so the learner's own writes cannot be taken
    // for an outside change and cancel it.
    running = false;
    stopTimer();
    Take take;
    if (loudest >= heardSomething)
    {
        const float threshold = thresholdFor (loudest);
        // Threshold first, so the gate comes on with its new value in place.
        setIfDifferent (gateThreshold, thresholdAttachment.get(), threshold);
        setIfDifferent (gateOn, onAttachment.get(), 1.0f);
        take = { 0, threshold };
    }
    if (onDone)
        onDone (take);
}
} // namespace zephyramp

namespace zephyramp::face
{
namespace
{
const juce::Colour textA { 0xffc9b8f5u }, textB { 0xffece9f6u }, graphColour { 0xff9778ffu }, lineColour { 0xffb9a6ffu };
constexpr float titleHeight = 21.2265625f;

// Maps -90 dB to the bottom and -10 dB to the top, holding levels beyond either end: -50 is 40 of
// 80, half way up.
float levelY (float level, juce::Rectangle<float> area)
{
    const float v = level < -90.0f ? 0.0f : std::min (level, -10.0f) + 90.0f;
    return area.getBottom() - area.getHeight() * v / 80.0f;
}
} // namespace

LearnGlass::LearnGlass (GateLearner& l) : learner (l)
{
    learner.onStart = [this] {
        result.clear();
        countdown = 0;
        shown = true;
        if (onShown)
            onShown (true);
        startTimerHz (30);
        repaint();
    };
    learner.onDone = [this] (GateLearner::Take take) {
        learned = take.state == 0;
        result = take.state == 0 ? juce::String (juce::roundToInt (take.db)) + " dB"
                 : take.state == 2 ? juce::String ("CANCELLED")
                                   : juce::String ("NOTHING HEARD");
        countdown = 300;
        repaint();
    };
}

LearnGlass::~LearnGlass()
{
    learner.onStart = nullptr;
    learner.onDone = nullptr;
    stopTimer();
}

juce::String LearnGlass::title() const
{
    return result.isNotEmpty() ? juce::String ("LEARN") : juce::String ("LEARN") + juce::String::fromUTF8 (" \xe2\x80\x94 STAY QUIET");
}

void LearnGlass::hide()
{
    stopTimer();
    result.clear();
    shown = false;
    if (onShown)
        onShown (false);
    repaint();
}

void LearnGlass::timerCallback()
{
    if (result.isNotEmpty())
    {
        // The old value is tested, so a countdown of 300 hides the glass on the 300th tick, after
        // 10 seconds.
        const int before = countdown--;
        if (before <= 1)
        {
            hide();
            return;
        }
    }
    repaint();
}

bool LearnGlass::hitTest (int, int)
{
    return shown;
}

void LearnGlass::mouseDown (const juce::MouseEvent&)
{
    // Cancelling leaves the glass up, since onDone puts CANCELLED in result; a second click then
    // hides it.
    if (learner.running)
        learner.cancel();
    else
        hide();
}

void LearnGlass::paint (juce::Graphics& g)
{
    if (! shown)
        return;

    auto bounds = getLocalBounds().toFloat();
    const float w = std::max (0.0f, bounds.getWidth() - 2.0f * inset.x);
    const float h = std::max (0.0f, bounds.getHeight() - 2.0f * inset.y);
    juce::Rectangle<float> area (bounds.getX() + inset.x, bounds.getY() + inset.y, w, h);

    const auto titleFont = faceFont (titleHeight).withExtraKerningFactor (0.04f);
    const auto strip = area.removeFromTop (std::min (area.getHeight(), 28.655859f));
    area.removeFromTop (std::min (area.getHeight(), 4.0f));
    g.setColour (textA);
    g.setFont (titleFont);
    g.drawText (title(), strip, juce::Justification::centredLeft, false);

    const auto n = static_cast<int> (learner.heard.size());
    // The levels heard are kept after the run, so the graph stays behind the outcome, dimmed.
    const float alpha = result.isEmpty() ? 1.0f : 0.35f;
    if (n >= 2)
    {
        // 90 ticks span 89 gaps, so the last point lands on the right edge.
        const float step = area.getWidth() / 89.0f;
        juce::Path line, fill;
        fill.startNewSubPath (area.getX(), area.getBottom());
        for (int i = 0; i < n; ++i)
        {
            const juce::Point<float> p (area.getX() + static_cast<float> (i) * step, levelY (learner.heard[static_cast<size_t> (i)], area));
            if (i == 0)
                line.startNewSubPath (p);
            else
                line.lineTo (p);
            fill.lineTo (p);
        }
        fill.lineTo (area.getX() + static_cast<float> (n - 1) * step, area.getBottom());
        fill.closeSubPath();
        g.setColour (graphColour.withMultipliedAlpha (0.18f * alpha));
        g.fillPath (fill);
        g.setColour (graphColour.withMultipliedAlpha (alpha));
        g.strokePath (line, juce::PathStrokeType (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // loudest stays at -120 until tick 16, so no threshold line shows in the first half second.
    if (learner.running && result.isEmpty() && learner.loudest > -119.0f)
    {
        const float t = learner.thresholdFor (learner.loudest);
        const float y = levelY (t, area);
        juce::Path dash, dashed;
        dash.startNewSubPath (area.getX(), y);
        dash.lineTo (area.getRight(), y);
        const float pattern[] { 8.0f, 6.0f };
        juce::PathStrokeType (2.0f).createDashedStroke (dashed, dash, pattern, 2);
        g.setColour (lineColour);
        g.fillPath (dashed);

        const float boxHeight = 25.471876f;
        juce::Rectangle<float> box (area.getRight() - 160.0f, y - 2.0f - boxHeight, 160.0f, boxHeight);
        // At the -10 ceiling the line lies on the top edge, so the label goes below it.
        if (box.getY() < area.getY())
            box.setY (y + 2.0f);
        g.setColour (textB);
        g.drawText (juce::String (juce::roundToInt (t)) + " dB", box, juce::Justification::centredRight, false);
    }

    if (result.isNotEmpty())
    {
        float height = 39.1875f;
        auto font = faceFont (height).withExtraKerningFactor (0.06f);
        const float textWidth = textBounds (font, result).getWidth();
        // Shrinks in proportion to fit, but not under 26.125: text twice as wide as the area would
        // need 19.6 and gets 26.125.
        if (textWidth > area.getWidth() && textWidth > 0.0f)
            height = std::max (26.125002f, height * area.getWidth() / textWidth);
        if (height > area.getHeight())
            height = std::max (area.getHeight(), 26.125002f);
        font = faceFont (height).withExtraKerningFactor (0.06f);
        g.setColour (learned ? textB : textA);
        g.setFont (font);
        g.drawText (result, area, juce::Justification::centred, false);
    }
}
} // namespace zephyramp::face
