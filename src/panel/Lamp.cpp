/*
 * A 30 Hz timer polls the level callback and derives from it a peak, the time of that peak and a
 * brightness, which painting only reads. Both run on the message thread, so the shared fields need
 * no lock. A repaint is requested only when the brightness changes enough to see.
 */
#include "panel/Lamp.h"

#include "panel/Clock.h"
#include "panel/Spring.h"

namespace zephyramp::face
{
Lamp::Lamp (const juce::Image* pictureIn, std::function<float()> levelIn, double hold, double fade)
    : level (std::move (levelIn)), picture (pictureIn), holdMs (hold), fadeMs (juce::jmax (1.0, fade))
{
    setInterceptsMouseClicks (false, false);
    startTimerHz (30);
}

Lamp::~Lamp() { stopTimer(); }

void Lamp::timerCallback()
{
    const double now = nowMs();
    float v = level ? level() : 0.0f;
    v = usable (v) ? clampUnit (v) : 0.0f;

    // An equal level also restarts the hold, so a steady signal does not begin to fade.
    if (peak <= v)
    {
        peak = v;
        peakTime = now;
    }
    else if (now - peakTime > holdMs + fadeMs)
    {
        peak = v;
        peakTime = now;
    }
    const double elapsed = now - peakTime;
    float b = peak;
    // With a hold of 1000, a fade of 500 and a peak of 0.8, a tick 1250 ms after the peak gives
    // 0.8 * (1 - 250 / 500) = 0.4.
    if (elapsed > holdMs)
        b *= static_cast<float> (juce::jmax (0.0, 1.0 - (elapsed - holdMs) / fadeMs));
    b = juce::jmax (b, v);

    // Steps of 0.01 or less are skipped, except to or from exactly 0; without that exception a
    // lamp at 0.008 would stay faintly lit.
    if (std::abs (b - brightness) > 0.01f || ((b == 0.0f) != (brightness == 0.0f)))
    {
        brightness = b;
        repaint();
    }
}

void Lamp::paint (juce::Graphics& g)
{
    if (picture != nullptr && picture->isValid())
    {
        if (brightness > 0.0f)
        {
            g.setOpacity (brightness);
            g.drawImage (*picture, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, false);
        }
        return;
    }
    if (size <= 0.0f)
        return;

    const auto square = juce::Rectangle<float> (size, size).withCentre (getLocalBounds().toFloat().getCentre());
    g.setColour (juce::Colour (0xff070709));
    g.fillEllipse (square);
    g.setColour (juce::Colours::white.withAlpha (0.16f));
    const float inset = juce::jmax (size - 1.2f, 0.0f);
    g.drawEllipse (juce::Rectangle<float> (inset, inset).withCentre (square.getCentre()), 0.9f);
    if (brightness > 0.0f)
    {
        juce::Path light;
        light.addEllipse (square.reduced (0.12f * size));
        juce::DropShadow (colour.withAlpha (brightness), juce::jmax (1, juce::roundToInt (0.9f * size)), {}).drawForPath (g, light);
        g.setColour (colour.withAlpha (brightness));
        g.fillPath (light);
    }
}
} // namespace zephyramp::face
