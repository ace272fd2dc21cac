#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace zephyramp::face
{
/** The damped spring the animated widgets integrate on their timers:
    velocity += ((target - level) x stiffness - damping x velocity) x dt, level += velocity x dt;
    it settles (snaps to the target, velocity 0) once |target - level| < 1e-4 and |velocity| < 0.001. */
struct Spring
{
    float level = 0.0f, target = 0.0f, velocity = 0.0f;
    float stiffness, damping;

    Spring (float stiffnessIn, float dampingIn) noexcept : stiffness (stiffnessIn), damping (dampingIn) {}

    /** One step of dt seconds; returns true when the spring has settled. */
    bool step (float dt) noexcept
    {
        velocity += ((target - level) * stiffness - damping * velocity) * dt;
        level += velocity * dt;
        if (std::abs (target - level) < 1.0e-4f && std::abs (velocity) < 0.001f)
        {
            level = target;
            velocity = 0.0f;
            return true;
        }
        return false;
    }
};

/** A popup press: the right button, or any press with Control held. */
inline bool isPopupPress (const juce::MouseEvent& e) noexcept
{
    return e.mods.isRightButtonDown() || e.mods.isCtrlDown();
}

/** v clamped to 0..1. */
inline float clampUnit (float v) noexcept { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

/** True when a value handed in from outside can be used at all; NaN and infinities are ignored. */
inline bool usable (float v) noexcept { return std::isfinite (v); }
} // namespace zephyramp::face
