#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephyramp::face
{
/** The base of a lever with numbered detents and a spring-animated travel. Positions are measured
    in detents (2.5 is halfway between detents 2 and 3). The wheel moves one detent at a time;
    the spring (stiffness 260, damping 22) runs on a 60 Hz timer until it settles, in steps of a
    60th of a second: one a tick, and as many as the face clock says have passed when the ticks
    come late (a busy message thread), so the travel keeps its time. A subclass
    supplies the mapping between positions and pixels, the mouse handling and the painting, and
    reads and writes the fields below. Message thread. */
class DetentLever : public juce::Component,
                    public juce::Timer
{
public:
    explicit DetentLever (int detentCount);
    ~DetentLever() override;

    std::function<void (int)> onDetent;   // a new detent was chosen
    std::function<void()> onRelease;      // a subclass's drag ended
    std::function<void (float)> onTravel; // the animated position, every spring tick

    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void timerCallback() override;

    /** The pixel coordinate along the lever of a position, and its inverse. */
    virtual float positionToCoordinate (float position) const = 0;
    virtual float coordinateToPosition (float coordinate) const = 0;

    int getDetentCount() const noexcept { return detentCount; }
    int getDetent() const noexcept { return current; }
    float getPosition() const noexcept { return position; }

protected:
    /** Springs from the current position towards a detent (clamped) and starts the timer. */
    void springTo (int detent);

    const int detentCount;
    int current = 0;
    bool dragging = false;
    float grabOffset = 0.0f;
    float position = 0.0f, target = 0.0f, velocity = 0.0f;
    float stiffness = 260.0f, damping = 22.0f;
    double lastStepMs = 0.0; // face clock at the last spring step

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DetentLever)
};
} // namespace zephyramp::face
