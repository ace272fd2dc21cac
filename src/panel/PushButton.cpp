/*
 * Runs a button whose look follows two springs. Mouse and state changes set the springs' targets
 * and start a 60 Hz timer; each tick steps both springs and repaints, and the timer stops itself
 * once both have settled. paint reads the spring levels and either hands the state to the painter
 * or draws the default look, scaled to the button's shorter side.
 */
#include "panel/PushButton.h"

#include "panel/Typography.h"

namespace zephyramp::face
{
PushButton::PushButton (juce::String labelIn) : label (std::move (labelIn))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

PushButton::~PushButton() { stopTimer(); }

void PushButton::settleTargets()
{
    // A latched button rests at 0.45, between released (0) and held down (1), so it looks partly
    // pressed.
    press.target = on ? 0.45f : 0.0f;
    light.target = on ? 1.0f : 0.0f;
    startTimerHz (60);
}

void PushButton::setOn (bool shouldBeOn)
{
    if (on == shouldBeOn)
        return;
    on = shouldBeOn;
    // During a press the target stays fully down; mouseUp settles the springs on the new state.
    if (! pressed)
        settleTargets();
}

void PushButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
    if (onHover)
        onHover (true);
}

void PushButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
    if (onHover)
        onHover (false);
}

void PushButton::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;
    // A popup press returns before pressed is set, so its release does nothing. Without an onPopup
    // hook it counts as an ordinary press.
    if (isPopupPress (e) && onPopup)
    {
        onPopup (e);
        return;
    }
    pressed = true;
    press.target = 1.0f;
    light.target = on ? 1.0f : 0.0f;
    startTimerHz (60);
}

void PushButton::mouseUp (const juce::MouseEvent& e)
{
    if (! pressed)
        return;
    // Cleared before the hooks run, so that a setOn called from one of them settles the springs at
    // once.
    pressed = false;
    // A release outside the button cancels the click; the springs still return below.
    if (getLocalBounds().contains (e.getPosition()))
    {
        if (toggles)
        {
            on = ! on;
            settleTargets();
            if (onToggle)
                onToggle (on);
            // The hover is reported again because the state changed under a resting mouse.
            if (hovered && onHover)
                onHover (true);
        }
        else if (onClick)
        {
            onClick();
        }
    }
    // Covers the momentary click, the cancelled press and a state set from outside during the
    // press.
    settleTargets();
}

void PushButton::enablementChanged()
{
    setMouseCursor (isEnabled() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (hovered && onHover)
        onHover (true);
    repaint();
}

void PushButton::timerCallback()
{
    // Both steps run before the test; joined directly by &&, the light would stand still while the
    // press was moving.
    const bool pressSettled = press.step (1.0f / 60.0f);
    const bool lightSettled = light.step (1.0f / 60.0f);
    if (pressSettled && lightSettled)
        stopTimer();
    repaint();
}

void PushButton::paint (juce::Graphics& g)
{
    const bool disabled = ! isEnabled();
    // One layer for the whole button fades the overlapping shapes together instead of letting them
    // show through each other.
    if (disabled)
        g.beginTransparencyLayer (0.3f);

    const auto bounds = getLocalBounds().toFloat();
    if (painter)
    {
        painter (g, bounds, pressed || on, clampUnit (light.level));
    }
    else
    {
        const auto c = bounds.getCentre();
        // A 40 x 40 button gives u = 1 and a 34 pixel rim; 80 x 60 gives u = 1.5 and a 51 pixel
        // rim.
        const float u = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 40.0f;
        const float lit = clampUnit (light.level);
        // The limit lies above the held target of 1, so a spring that swings past it still shows.
        const float p = juce::jlimit (0.0f, 1.2f, press.level);
        auto disc = [] (juce::Point<float> centre, float diameter) {
            return juce::Rectangle<float> (diameter, diameter).withCentre (centre);
        };

        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff8f8c9c), c - juce::Point<float> (6 * u, 9 * u),
                                                 juce::Colour (0xff1e1d25), c + juce::Point<float> (8 * u, 12 * u), true));
        g.fillEllipse (disc (c, 34 * u));
        g.setColour (juce::Colour (0xff07060a));
        g.fillEllipse (disc (c, 28 * u));

        const auto capArea = disc (c, 25 * u);
        if (lit > 0.01f)
        {
            juce::Path cap;
            cap.addEllipse (capArea);
            juce::DropShadow (violet.withAlpha (0.9f * lit), juce::jmax (1, juce::roundToInt (7 * u)), {}).drawForPath (g, cap);
        }
        g.setColour (violet.interpolatedWith (juce::Colour (0xff2a2140), 1.0f - lit));
        g.drawEllipse (capArea, 1.8f * u);

        // Fully pressed at u = 1, the cap shrinks from 20 to 18 pixels and sinks by 0.8.
        const float k = 20 * u * (1.0f - 0.1f * p);
        const auto capCentre = c + juce::Point<float> (0, 0.8f * u * p);
        const auto top = disc (capCentre, k);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffb9b5c6).interpolatedWith (juce::Colour (0xff6c6878), 0.5f * p),
                                                 capCentre - juce::Point<float> (3 * u, 4 * u), juce::Colour (0xff24222c),
                                                 capCentre + juce::Point<float> (5 * u, 6 * u), true));
        g.fillEllipse (top);
        if (lit > 0.01f)
        {
            g.setGradientFill (juce::ColourGradient (lilac.withAlpha (0.75f * lit), capCentre, violet.withAlpha (0.0f),
                                                     capCentre + juce::Point<float> (k / 2, 0), true));
            g.fillEllipse (top);
        }
        g.setColour (juce::Colour (0xff0b0a10));
        g.drawEllipse (top, 1.0f);
    }

    if (disabled)
        g.endTransparencyLayer();
}
} // namespace zephyramp::face
