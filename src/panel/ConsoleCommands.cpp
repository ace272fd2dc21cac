// The console's commands: the tap-tempo run, the BPM drag, the gate key, callouts said for a
// moment, the delay readout, menu items and sheets, the drive steps and the MIDI command poll.

#include "panel/Console.h"

#include "appkit/SettingsStore.h"
#include "panel/Clock.h"
#include "panel/ConsoleText.h"
#include "processor/ChannelEngine.h"
#include "processor/Choices.h"

#include <cmath>

namespace zephyramp::face
{
void Console::endTapTempo()
{
    if (! tapping)
        return;
    tapping = false;
    after.stopTimer();
    tapIntervals.clear();
    // Only the pending edit this run opened is closed; a run opened while the workspace was busy
    // opened none, and lowering the count then would close another edit's.
    if (tapHoldsEdit && ! processor.workspace().busy)
        processor.workspace().endPendingEdit();
    tapHoldsEdit = false;
}

void Console::tapTempo()
{
    if (! ownTempo)
        return;
    const double now = nowMs();
    if (tapping)
    {
        const double gap = now - lastTap;
        if (gap <= 2000.0)
        {
            tapIntervals.push_back (gap);
            if (tapIntervals.size() > 4)
                tapIntervals.erase (tapIntervals.begin());
            if (delayBpmLink != nullptr)
                delayBpmLink->setValueAsCompleteGesture (static_cast<float> (face::tapTempo (tapIntervals)));
        }
    }
    else
    {
        auto& ws = processor.workspace();
        if (! ws.busy)
        {
            ws.beginPendingEdit ("Tap tempo");
            tapHoldsEdit = true;
        }
        tapping = true;
        tapIntervals.clear();
    }
    lastTap = now;
    delayName.flash();
    after.startTimer (2000);
}

void Console::onBpmDrag (float pixelsUp)
{
    const float a = pixelsUp / 3.0f + bpmDragRest;
    const float whole = std::trunc (a);
    bpmDragRest = a - whole;
    if (whole == 0.0f)
        return;
    const float current = std::round (realValue ("delay_bpm"));
    const float next = juce::jlimit (40.0f, 240.0f, current + whole);
    if (delayBpmLink != nullptr)
        delayBpmLink->setValueAsPartOfGesture (next);
}

void Console::toggleGate()
{
    endTapTempo();
    if (auto* p = parameter ("gate_on"))
        p->setValueNotifyingHost (p->convertTo0to1 (realValue ("gate_on") > 0.5f ? 0.0f : 1.0f));
    const bool on = parameter ("gate_on") != nullptr && realValue ("gate_on") > 0.5f;
    sayForAMoment (above (gateCaption, 22.0f), on ? "GATE ON" : "GATE OFF");
}

void Console::sayForAMoment (juce::Point<float> stagePoint, const juce::String& text)
{
    nameTag.say (text, stagePoint);
    ++calloutGeneration;
    // A newer message restarts the hide, so it stays up for its own 1500 ms.
    calloutHide.startTimer (1500);
}

void Console::refreshDelay()
{
    delayName.setTexts ("DELAY", {});
    const int division = parameter ("delay_div") != nullptr
                             ? juce::jlimit (0, params::delayDivisions.size() - 1, juce::roundToInt (realValue ("delay_div")))
                             : 0;
    delayValue.setTexts ({}, params::delayDivisions[division]);

    if (isStandalone())
        ownTempo = true;
    else
        ownTempo = ! (processor.hostTempoBpm() > 0.0f);
    tempoMark.setVisible (ownTempo && places.hasSliders);
    tempoMark.setTexts ({}, juce::String (juce::roundToInt (realValue ("delay_bpm"))) + " BPM");

    const auto& area = places.delayArea;
    const float w1 = delayName.measure().total, w2 = delayValue.measure().total;
    const float w3 = ownTempo ? tempoMark.measure().total : 0.0f;
    const float total = (w1 + 8.0f) + 6.0f + (w2 + 8.0f) + (ownTempo ? 22.0f + (w3 + 8.0f) : 0.0f);
    const float x0 = area.getX() + area.getWidth() / 2.0f - total / 2.0f;
    auto place = [&area] (Legend& legend, float left, float width) {
        legend.setBounds (juce::roundToInt (left), juce::roundToInt (area.getY()), juce::roundToInt (width), juce::roundToInt (area.getHeight()));
    };
    place (delayName, x0, w1 + 8.0f);
    place (delayValue, x0 + w1 + 14.0f, w2 + 8.0f);
    place (tempoMark, x0 + w1 + 14.0f + w2 + 8.0f + 22.0f, ownTempo ? w3 + 8.0f : 0.0f);
}

void Console::addChoice (juce::PopupMenu& menu, const juce::String& text, bool ticked, std::function<void (Console&)> action, bool enabled)
{
    int count = 0;
    for (juce::PopupMenu::MenuItemIterator items (menu); items.next();)
        if (! items.getItem().isSeparator)
            ++count;
    juce::PopupMenu::Item item (text);
    item.itemID = count + 1;
    item.isTicked = ticked;
    item.isEnabled = enabled;
    item.colour = lilac;
    item.action = [safe = juce::Component::SafePointer<Console> (this), action = std::move (action)] {
        if (safe != nullptr && action)
            action (*safe);
    };
    menu.addItem (std::move (item));
}

void Console::showSheet (std::unique_ptr<juce::Component> panel)
{
    if (panel != nullptr)
        panel->setWantsKeyboardFocus (true);
    sheet = std::make_unique<Sheet> (std::move (panel));
    sheet->setWantsKeyboardFocus (true);
    sheet->onDismiss = [safe = juce::Component::SafePointer<Console> (this)] {
        juce::MessageManager::callAsync ([safe] {
            if (safe != nullptr)
            {
                safe->sheet.reset();
                safe->takeKeysBack();
            }
        });
    };
    addAndMakeVisible (*sheet);
    sheet->setBounds (getLocalBounds());
    sheet->toFront (true);
    sheet->grabKeyboardFocus();
}

void Console::applyDriveSteps()
{
    if (parameter ("preamp_smooth") != nullptr && smoothingOutOfStep())
        setReal ("preamp_smooth", driveSteps ? 0.0f : 1.0f);
}

void Console::applyDriveStepsInGesture()
{
    const ScopedGesture gesture (&processor.workspace());
    applyDriveSteps();
}

void Console::setDriveSteps (bool steps)
{
    driveSteps = steps;
    brightloom::appkit::SettingsStore::forProduct (processor.product().id).set ("drive_steps", steps);
    applyDriveStepsInGesture();
    const float drawn = juce::jlimit (0.0f, 1.0f, driveKnob.mapping ? driveKnob.mapping (driveKnob.getValue()) : driveKnob.getValue());
    if (std::abs (drawn - driveKnob.getDrawnValue()) > 1.0e-6f)
        driveKnob.repaint();
}

float Console::snapDrive (float position) const
{
    if (! driveSteps)
        return position;
    const float b = juce::jlimit (0.0f, 1.0f, position);
    const auto view = processor.captureView();
    if (view.sweptControl.isEmpty() || view.sweep <= 0 || view.positions.empty())
        return b;
    const double t = static_cast<double> (b) * view.sweep;
    double best = view.positions.front();
    for (const double p : view.positions)
        if (std::abs (p - t) < std::abs (best - t))
            best = p;
    return static_cast<float> (best / view.sweep);
}

void Console::applyMidiCommands()
{
    const int program = processor.takeMidiProgram();
    if (program >= 0)
        selectChannel (program);

    int values[7];
    bool any = false;
    for (int i = 0; i < 7; ++i)
    {
        values[i] = processor.takeMidiController (20 + i);
        any = any || values[i] >= 0;
    }
    if (! any)
        return;

    // The controllers' changes are edits like any other: they settle into one step of the
    // history (an absorbing gesture around them would fold them into the step before).
    auto setNormalised = [this] (const juce::String& id, float x) {
        if (auto* p = parameter (id))
            p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, x));
    };
    if (values[0] >= 0)
        midiSwitch (values[0] >= 64);
    if (values[1] >= 0)
        setNormalised ("cab_hpf_on", values[1] >= 64 ? 1.0f : 0.0f);
    if (values[2] >= 0)
        setNormalised ("cab_lpf_on", values[2] >= 64 ? 1.0f : 0.0f);
    if (values[3] >= 0)
        setNormalised ("preamp_gain", std::min (1.0f, static_cast<float> (values[3]) / 127.0f));
    const int active = activeChannel();
    for (int slot = 0; slot < 3 && channels != nullptr; ++slot)
    {
        const int v = values[4 + slot];
        if (v < 0)
            continue;
        const int knob = channels->toneKnobIndex (active, slot);
        if (knob < 0)
            continue;
        const float x = v <= 64 ? static_cast<float> (v) / 128.0f : 0.5f + static_cast<float> (v - 64) * 0.5f / 63.0f;
        setNormalised (channels->knobParameterId (active, knob), std::min (1.0f, x));
    }
}
} // namespace zephyramp::face
