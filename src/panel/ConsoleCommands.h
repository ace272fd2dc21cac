#pragma once

// The console's commands: the tap-tempo run and the BPM drag, the gate key, callouts said for a
// moment, the delay readout, the history display and the state repair it posts, the tuner flags,
// the drive steps, undo, redo and the registers, and the MIDI command poll. The state they keep is
// private to this part; the console owns it by value and forwards the named commands to it.
// Message thread only.

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace zephyramp::face
{
class Console;

/** A one-shot timer: stops itself, then runs its action. */
class After : public juce::Timer
{
public:
    ~After() override;
    std::function<void()> action;
    void timerCallback() override;
};

class ConsoleCommands
{
public:
    /** Reads and writes the console's widgets and parameters; the console must outlive it. */
    explicit ConsoleCommands (Console& console);

    /** Ends a tap-tempo run: closes the pending edit the run opened. Nothing outside a run. */
    void endTapTempo();
    /** One tap: starts a run (one pending edit) or sets the tempo from the last four gaps. */
    void tapTempo();
    /** The tempo mark dragged by pixels (up is positive): 3 pixels a BPM, the rest carried. */
    void onBpmDrag (float pixelsUp);
    void toggleGate();
    void sayForAMoment (juce::Point<float> stagePoint, const juce::String& text);
    void refreshDelay();
    /** The history display, the register keys and the channel; posts a state repair when needed. */
    void refreshHistory();
    /** Whether the state needs a repair: no channel node or a stale user IR. */
    bool stateNeedsRepair() const;
    void repairChannelState();
    void refreshTunerFlags();

    /** The user's choice of how the drive knob turns: "preamp_smooth" off for steps, on for
        smoothly, as one history entry; the choice is also kept in the product's settings
        ("drive_steps"). */
    void setDriveSteps (bool steps);
    /** The drive knob's display mapping: with drive steps on, the nearest capture position. */
    float snapDrive (float position) const;
    /** The drive turns in steps exactly while "preamp_smooth" is off: the face shows the parameter
        as it is and never writes it by itself. */
    bool drivesInSteps() const;

    /** Whether the tempo is the console's own (no host tempo): taps and drags set it. */
    bool ownsTempo() const { return ownTempo; }

    void applyMidiCommands();
    void undo();
    void redo();
    void selectRegister (int index);
    void startGateLearning();

private:
    friend struct ConsoleProbe;

    Console& console;

    // Tap tempo.
    float bpmDragRest = 0.0f;
    bool ownTempo = true;
    After after; // ends the run two seconds after the last tap
    std::vector<double> tapIntervals;
    double lastTap = 0.0;
    bool tapping = false;
    bool tapHoldsEdit = false; // the run opened the workspace's pending edit it will close

    bool repairPending = false;
    int calloutGeneration = 0;
    After calloutHide; // hides a callout said for a moment

    JUCE_DECLARE_NON_COPYABLE (ConsoleCommands)
};
} // namespace zephyramp::face
