// The console's commands: the tap-tempo run, the BPM drag, the gate key, callouts said for a
// moment, the delay readout, the history and the state repair, the tuner flags, the drive steps,
// undo, redo and the registers, and the MIDI command poll.

#include "panel/ConsoleCommands.h"

#include "panel/Console.h"

#include "appkit/SettingsStore.h"
#include "panel/Clock.h"
#include "panel/ConsoleText.h"
#include "processor/ChannelEngine.h"
#include "processor/Choices.h"

#include <cmath>

namespace zephyramp::face
{
using params::Key;

After::~After()
{
    // Stopping here comes before the members are destroyed, so a tick cannot reach an action that
    // is already gone.
    stopTimer();
}

void After::timerCallback()
{
    // A juce timer repeats until it is stopped. Stopping before the action, not after it, lets the
    // action start the timer again.
    stopTimer();
    if (action)
        action();
}

//==============================================================================
ConsoleCommands::ConsoleCommands (Console& c) : console (c)
{
    after.action = [this] { endTapTempo(); };
    calloutHide.action = [this] { console.nameTag.say ({}, {}); };
}

// Reached from the timer after two quiet seconds, and called before the gate, undo, redo and
// register commands and before the menus open, so that the run does not go on across them. A
// second call finds tapping false and does nothing.
void ConsoleCommands::endTapTempo()
{
    if (! tapping)
        return;
    tapping = false;
    after.stopTimer();
    tapIntervals.clear();
    // Only the pending edit this run opened is closed; a run opened while the workspace was busy
    // opened none, and lowering the count then would close another edit's.
    if (tapHoldsEdit && ! console.processor.workspace().busy)
        console.processor.workspace().endPendingEdit();
    tapHoldsEdit = false;
}

void ConsoleCommands::tapTempo()
{
    // With a host tempo the taps are ignored. refreshDelay() decides this, so a change of host
    // tempo counts here from its next call.
    if (! ownTempo)
        return;
    const double now = nowMs();
    if (tapping)
    {
        const double gap = now - lastTap;
        // The timer normally ends the run before a gap passes 2000 ms. Should it fire late, the
        // long gap is left out, yet this tap still becomes the one the next gap is measured from.
        if (gap <= 2000.0)
        {
            tapIntervals.push_back (gap);
            // The oldest gap goes first, so the tempo follows the last five taps and an uneven
            // start drops out as the tapping goes on.
            if (tapIntervals.size() > 4)
                tapIntervals.erase (tapIntervals.begin());
            // Inside the class the bare name would mean this method; face:: reaches the free
            // function that turns the gaps into a tempo.
            if (auto* bpm = console.bindings.delayBpm())
                bpm->setValueAsCompleteGesture (static_cast<float> (face::tapTempo (tapIntervals)));
        }
    }
    else
    {
        // The first tap sets no tempo, as there is no gap yet. While the workspace is busy the run
        // starts all the same, but without a pending edit, and tapHoldsEdit stays false.
        auto& ws = console.processor.workspace();
        if (! ws.busy)
        {
            ws.beginPendingEdit ("Tap tempo");
            tapHoldsEdit = true;
        }
        tapping = true;
        tapIntervals.clear();
    }
    lastTap = now;
    console.delayName.flash();
    // Starting a running timer sets its countdown back, so the two seconds count from the latest
    // tap.
    after.startTimer (2000);
}

// Drags arrive in pieces smaller than a BPM, so the part that makes no whole step is kept. Two
// moves of 4 pixels: 1.33 gives one BPM and leaves 0.33, then 1.67 gives one more and leaves 0.67.
void ConsoleCommands::onBpmDrag (float pixelsUp)
{
    const float a = pixelsUp / 3.0f + bpmDragRest;
    // Truncating towards zero treats both directions alike: -4 pixels give -1 and leave -0.33,
    // where rounding down would already take two steps.
    const float whole = std::trunc (a);
    bpmDragRest = a - whole;
    if (whole == 0.0f)
        return;
    // Rounding first puts the result on a whole BPM: 120.4 and one step give 121. Steps beyond 40
    // or 240 are dropped, not saved up for the way back.
    const float current = std::round (console.realValue (Key::delayBpm));
    const float next = juce::jlimit (40.0f, 240.0f, current + whole);
    // The value is sent as part of a gesture that this method neither begins nor ends.
    if (auto* bpm = console.bindings.delayBpm())
        bpm->setValueAsPartOfGesture (next);
}

void ConsoleCommands::toggleGate()
{
    endTapTempo();
    if (auto* p = console.parameter (Key::gateOn))
        p->setValueNotifyingHost (p->convertTo0to1 (console.realValue (Key::gateOn) > 0.5f ? 0.0f : 1.0f));
    // Read back after the write, so the callout tells what the parameter holds now. Without the
    // parameter it says GATE OFF.
    const bool on = console.parameter (Key::gateOn) != nullptr && console.realValue (Key::gateOn) > 0.5f;
    sayForAMoment (console.above (console.gateCaption, 22.0f), on ? "GATE ON" : "GATE OFF");
}

void ConsoleCommands::sayForAMoment (juce::Point<float> stagePoint, const juce::String& text)
{
    console.nameTag.say (text, stagePoint);
    ++calloutGeneration;
    // A newer message restarts the hide, so it stays up for its own 1500 ms.
    calloutHide.startTimer (1500);
}

void ConsoleCommands::refreshDelay()
{
    console.delayName.setTexts ("DELAY", {});
    // A value outside the list is held to its first or last entry, and a missing parameter shows
    // the first.
    const int division = console.parameter (Key::delayDiv) != nullptr
                             ? juce::jlimit (0, params::delayDivisions.size() - 1, juce::roundToInt (console.realValue (Key::delayDiv)))
                             : 0;
    console.delayValue.setTexts ({}, params::delayDivisions[division]);

    // Standalone there is no host to follow. In a plug-in the tempo is the console's own for as
    // long as the host reports none above zero.
    if (console.isStandalone())
        ownTempo = true;
    else
        ownTempo = ! (console.processor.hostTempoBpm() > 0.0f);
    console.tempoMark.setVisible (ownTempo && console.places.hasSliders);
    console.tempoMark.setTexts ({}, juce::String (juce::roundToInt (console.realValue (Key::delayBpm))) + " BPM");

    const auto& area = console.places.delayArea;
    // The texts are measured after they are set, then centred as one row: each box is 8 wider than
    // its text, with 6 after the name and 22 before the tempo. For an area at 100, 300 wide, and
    // texts of 40, 30 and 50, the total is 172, so the boxes start at 164, 218 and 278 and end at
    // 336.
    const float w1 = console.delayName.measure().total, w2 = console.delayValue.measure().total;
    const float w3 = ownTempo ? console.tempoMark.measure().total : 0.0f;
    const float total = (w1 + 8.0f) + 6.0f + (w2 + 8.0f) + (ownTempo ? 22.0f + (w3 + 8.0f) : 0.0f);
    const float x0 = area.getX() + area.getWidth() / 2.0f - total / 2.0f;
    auto place = [&area] (Legend& legend, float left, float width) {
        legend.setBounds (juce::roundToInt (left), juce::roundToInt (area.getY()), juce::roundToInt (width), juce::roundToInt (area.getHeight()));
    };
    place (console.delayName, x0, w1 + 8.0f);
    place (console.delayValue, x0 + w1 + 14.0f, w2 + 8.0f);
    place (console.tempoMark, x0 + w1 + 14.0f + w2 + 8.0f + 22.0f, ownTempo ? w3 + 8.0f : 0.0f);
}

bool ConsoleCommands::drivesInSteps() const
{
    return console.parameter (Key::preampSmooth) != nullptr && ! (console.realValue (Key::preampSmooth) > 0.5f);
}

void ConsoleCommands::setDriveSteps (bool steps)
{
    // The choice is stored even when the parameter is missing or already agrees; the parameter is
    // written only on a real change, so picking the ticked item again edits nothing.
    brightloom::appkit::SettingsStore::forProduct (console.processor.product().id).set ("drive_steps", steps);
    if (console.parameter (Key::preampSmooth) != nullptr && drivesInSteps() != steps)
    {
        const ScopedGesture gesture (&console.processor.workspace());
        console.setReal (Key::preampSmooth, steps ? 0.0f : 1.0f);
    }
    console.strip.redrawDrive();
}

// Scales the 0 to 1 position to the sweep, picks the nearest capture and scales back. With a sweep
// of 10 and captures at 0, 5 and 10, 0.6 becomes 6, lands on 5 and returns 0.5.
float ConsoleCommands::snapDrive (float position) const
{
    if (! drivesInSteps())
        return position;
    const float b = juce::jlimit (0.0f, 1.0f, position);
    const auto view = console.processor.captureView();
    // Without captures there is nothing to snap to, and a sweep of zero would be divided by below.
    if (view.sweptControl.isEmpty() || view.sweep <= 0 || view.positions.empty())
        return b;
    const double t = static_cast<double> (b) * view.sweep;
    double best = view.positions.front();
    // The strict comparison keeps the earlier capture when two are equally near.
    for (const double p : view.positions)
        if (std::abs (p - t) < std::abs (best - t))
            best = p;
    return static_cast<float> (best / view.sweep);
}

void ConsoleCommands::applyMidiCommands()
{
    // The program goes first, so controllers taken in the same poll act on the channel it selects.
    const int program = console.processor.takeMidiProgram();
    if (program >= 0)
        console.selectChannel (program);

    int values[7];
    bool any = false;
    for (int i = 0; i < 7; ++i)
    {
        // All seven, controllers 20 to 26, are taken before any is applied. A negative value means
        // there is nothing to apply for that one.
        values[i] = console.processor.takeMidiController (20 + i);
        any = any || values[i] >= 0;
    }
    if (! any)
        return;

    // The controllers' changes are edits like any other: they settle into one step of the
    // history (an absorbing gesture around them would fold them into the step before).
    auto setNormalised = [] (juce::RangedAudioParameter* p, float x) {
        if (p != nullptr)
            p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, x));
    };
    if (values[0] >= 0)
        console.midiSwitch (values[0] >= 64);
    if (values[1] >= 0)
        setNormalised (console.parameter (Key::cabHpfOn), values[1] >= 64 ? 1.0f : 0.0f);
    if (values[2] >= 0)
        setNormalised (console.parameter (Key::cabLpfOn), values[2] >= 64 ? 1.0f : 0.0f);
    if (values[3] >= 0)
        setNormalised (console.parameter (Key::preampGain), std::min (1.0f, static_cast<float> (values[3]) / 127.0f));
    const int active = console.activeChannel();
    for (int slot = 0; slot < 3 && console.channels != nullptr; ++slot)
    {
        const int v = values[4 + slot];
        if (v < 0)
            continue;
        const int knob = console.channels->toneKnobIndex (active, slot);
        if (knob < 0)
            continue;
        // Two slopes meet at 64 so that the middle of the controller is exactly half: 32 gives
        // 0.25, 64 gives 0.5 and 127 gives 1. A plain division by 127 would put 64 slightly above
        // half.
        const float x = v <= 64 ? static_cast<float> (v) / 128.0f : 0.5f + static_cast<float> (v - 64) * 0.5f / 63.0f;
        setNormalised (console.parameter (console.channels->knobParameterId (active, knob)), std::min (1.0f, x));
    }
}

void ConsoleCommands::refreshTunerFlags()
{
    auto& tuner = console.tunerFace;
    const bool on = console.parameter (Key::tunerOn) != nullptr && console.realValue (Key::tunerOn) > 0.5f;
    // Mute counts only while the tuner is on, so a mute left set does not show on a tuner that is
    // off.
    const bool mute = on && console.parameter (Key::tunerMute) != nullptr && console.realValue (Key::tunerMute) > 0.5f;
    if (on != tuner.on || mute != tuner.mute)
    {
        tuner.on = on;
        tuner.mute = mute;
        tuner.repaint();
    }
}

bool ConsoleCommands::stateNeedsRepair() const
{
    if (console.engine == nullptr)
        return false;
    return ! console.engine->followsChannel() || console.channels->userIrIsStale();
}

void ConsoleCommands::refreshHistory()
{
    auto& ws = console.processor.workspace();
    const bool canUndo = ws.canUndo(), canRedo = ws.canRedo();
    if (console.picture != nullptr)
        console.picture->setHistory (canUndo, canRedo, ws.active);
    for (int i = 0; i < 4; ++i)
        if (auto& key = console.registerKeys[static_cast<size_t> (i)])
            console.setKeyLit (*key, i == ws.active);

    console.refreshChannel();

    // The repair edits the state, so it is posted to run after this refresh has returned. The flag
    // keeps further refreshes from posting a second one, and the SafePointer covers a console
    // deleted in between.
    if (! repairPending && stateNeedsRepair())
    {
        repairPending = true;
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Console> (&console)] {
            if (safe != nullptr)
                safe->commands.repairChannelState();
        });
    }
}

void ConsoleCommands::repairChannelState()
{
    // Cleared before the work, so a refresh during the repair can post another if one is still
    // needed. The need is tested again because the state may have changed since the post.
    repairPending = false;
    if (! stateNeedsRepair())
        return;
    {
        const ScopedGesture gesture (&console.processor.workspace());
        // Defaults are restored only when the engine follows no channel; a stale user IR alone
        // keeps the channel's values. Applying comes last because it needs the node made here.
        if (! console.engine->followsChannel())
            console.engine->restoreDefaults (console.channels->ensureChannelNode());
        console.channels->applyActiveChannel();
    }
    console.refreshChannel();
}

void ConsoleCommands::startGateLearning()
{
    console.gateLearner.start();
}

void ConsoleCommands::undo()
{
    // The run's pending edit is closed first, so undo meets a finished history step and not one
    // still open.
    endTapTempo();
    console.processor.workspace().undo();
}

void ConsoleCommands::redo()
{
    endTapTempo();
    console.processor.workspace().redo();
}

void ConsoleCommands::selectRegister (int index)
{
    endTapTempo();
    console.processor.workspace().selectSnap (index);
}
} // namespace zephyramp::face
