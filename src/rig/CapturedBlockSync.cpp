// The captured block's side of the processor's chain sync: the tone references, the selectors, the
// smoothing, the gain knob and the measurement knobs handed to the rig player when they changed.

#include "rig/CapturedBlock.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::core
{
void CapturedBlock::setToneAtReference (bool atReference)
{
    // Passed on at every call, even when the flag below has not changed.
    player().holdTones (atReference);
    if (atReference == sync.toneAtReference)
        return;
    sync.toneAtReference = atReference;
    // Leaving the reference sets the remembered knobs to -1, outside their 0 to 1 travel, so the
    // next applyToneKnob sees a change and sends the real value again.
    if (atReference)
        applyToneReferences();
    else
        for (auto& k : sync.knobs)
            k = -1.0f;
}

void CapturedBlock::applySelector (int index, const Selector& selector, int choice)
{
    if (index < 0 || index > 1 || choice == sync.selectors[index])
        return;
    sync.selectors[index] = choice;
    player().chooseOption (selector.name.toStdString(), selector.options[choice].toStdString());
}

void CapturedBlock::setSmoothing (bool on)
{
    if (on == sync.smooth)
        return;
    sync.smooth = on;
    player().setCrossfade (0.5, on ? 1.0 : 0.0);
    // Smoothing feeds into gainPosition, so the remembered knob is invalidated to make
    // applyGainKnob compute the position again even if the knob stays put.
    sync.gain = -1.0f;
}

CapturedBlock::AmpInput CapturedBlock::applyGainKnob (float knob, bool boost)
{
    const auto handOver = [this] (AmpInput input) {
        // What a player without the control source applies at its input.
        auto& shared = player().sharedForDrivers();
        // An empty field leaves the stored value alone, so a caller can update gain and level
        // independently.
        if (input.gain)
            shared.ampInputGain.store (*input.gain);
        if (input.levelDb)
            shared.ampInputLevelDb.store (*input.levelDb);
        return input;
    };
    if (! player().active())
    {
        sync.addedDriveDb = 0.0f;
        return handOver ({ std::nullopt, 0.0f });
    }
    if (player().sweepControl().empty())
    {
        // A rig without a gain control takes the knob as the amp's input gain, 4 dB a step around 5.
        const float x = (knob - 5.0f) * 4.0f;
        sync.addedDriveDb = boost ? 6.0f : 0.0f;
        // Knob 5 gives 0 dB and gain 1, knob 10 gives 20 dB and gain 10, knob 0 gives -20 dB and
        // gain 0.1. Boost travels separately as 6 dB of level.
        return handOver ({ x > -100.0f ? std::pow (10.0f, x / 20.0f) : 0.0f, sync.addedDriveDb });
    }

    // Nothing moved: the level is left empty so the added drive stored by the last full pass stays
    // in force.
    if (juce::approximatelyEqual (knob, sync.gain) && boost == sync.boost)
        return handOver ({ 1.0f, std::nullopt });
    sync.gain = knob;
    sync.boost = boost;

    std::vector<double> measured;
    measured.reserve (player().pick().candidates.size());
    for (const auto& c : player().pick().candidates)
        measured.push_back (c.position);
    // Maps the knob's 0 to 10 onto the sweep: with a sweep count of 4, knob 2.5 gives t = 1.
    const double t = player().sweepCount() * std::clamp (static_cast<double> (knob) / 10.0, 0.0, 1.0);
    const auto [position, addedDb] = core::gainPosition (t, measured, ! sync.smooth, boost);
    sync.addedDriveDb = addedDb;
    sync.gainPosition = position;
    player().setControlValue (player().sweepControl(), position);
    return handOver ({ 1.0f, addedDb });
}

void CapturedBlock::applyToneKnob (int n, float value)
{
    const auto& controls = player().controls();
    if (n < 0 || n >= 6 || n >= static_cast<int> (controls.size()))
        return;
    if (juce::approximatelyEqual (value, sync.knobs[n]))
        return;
    sync.knobs[n] = value;
    const auto& control = controls[static_cast<size_t> (n)];
    const auto k = static_cast<int> (control.positions.size());
    if (control.sweep > 0)
        player().setControlValue (control.name, control.sweep * std::clamp (static_cast<double> (value), 0.0, 1.0));
    else if (k > 0)
    {
        // Rounds to the nearest position: with 5 positions, 0.6 becomes 2.4 and picks index 2. The
        // clamp keeps values outside 0 to 1 on the end positions.
        const int i = std::clamp (static_cast<int> (std::lrint (value * static_cast<float> (k - 1))), 0, k - 1);
        player().chooseOption (control.name, control.positions[static_cast<size_t> (i)].value);
    }
}
} // namespace zephyramp::core
