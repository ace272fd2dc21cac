#include "panel/DetentLever.h"

#include <cmath>

namespace zephyramp::face
{
DetentLever::DetentLever (int count) : detentCount (juce::jmax (1, count)) {}

DetentLever::~DetentLever() { stopTimer(); }

void DetentLever::springTo (int detent)
{
    current = juce::jlimit (0, detentCount - 1, detent);
    target = static_cast<float> (current);
    startTimerHz (60);
}

void DetentLever::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaY == 0.0f)
        return;
    const float delta = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    const int before = current;
    springTo (current + (delta < 0.0f ? 1 : -1));
    if (current != before && onDetent)
        onDetent (current);
}

void DetentLever::timerCallback()
{
    constexpr float dt = 1.0f / 60.0f;
    velocity += ((target - position) * stiffness - damping * velocity) * dt;
    position += velocity * dt;
    if (std::abs (target - position) < 1.0e-4f && std::abs (velocity) < 0.001f)
    {
        position = target;
        velocity = 0.0f;
        stopTimer();
    }
    repaint();
    if (onTravel)
        onTravel (position);
}
} // namespace zephyramp::face
