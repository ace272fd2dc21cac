/*
 * Animates a lever towards its chosen detent with a damped spring. The wheel changes the detent at
 * once through springTo, while the position follows on timer ticks and is reported through
 * onTravel. The timer stops itself once the spring has settled.
 */
#include "panel/DetentLever.h"

#include "panel/Clock.h"

#include <cmath>

namespace zephyramp::face
{
DetentLever::DetentLever (int count) : detentCount (juce::jmax (1, count)) {}

DetentLever::~DetentLever() { stopTimer(); }

void DetentLever::springTo (int detent)
{
    current = juce::jlimit (0, detentCount - 1, detent);
    target = static_cast<float> (current);
    // A restart sets the clock anew; otherwise the idle time would count as missed steps and make
    // the lever jump.
    if (! isTimerRunning())
        lastStepMs = nowMs();
    startTimerHz (60);
}

void DetentLever::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaY == 0.0f)
        return;
    const float delta = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    const int before = current;
    springTo (current + (delta < 0.0f ? 1 : -1));
    // At either end the clamped detent stays the same, so nothing is reported.
    if (current != before && onDetent)
        onDetent (current);
}

void DetentLever::timerCallback()
{
    constexpr float dt = 1.0f / 60.0f;
    // A late tick catches up with the time that passed, a quarter of a second at most.
    const double now = nowMs();
    // Ticks 50 ms apart give 3 steps; an early tick still gives one.
    const int steps = juce::jlimit (1, 15, static_cast<int> (std::floor ((now - lastStepMs) * 60.0 / 1000.0 + 0.5)));
    lastStepMs = now;
    for (int i = 0; i < steps; ++i)
    {
        // Velocity is updated first and the position uses the new value, which keeps the stepped
        // spring stable.
        velocity += ((target - position) * stiffness - damping * velocity) * dt;
        position += velocity * dt;
        if (std::abs (target - position) < 1.0e-4f && std::abs (velocity) < 0.001f)
        {
            position = target;
            velocity = 0.0f;
            stopTimer();
            break;
        }
    }
    repaint();
    if (onTravel)
        onTravel (position);
}
} // namespace zephyramp::face
