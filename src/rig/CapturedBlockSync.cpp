// The captured block's side of the processor's chain sync: the tone references, the selectors, the
// smoothing, the gain knob and the measurement knobs handed to the rig player when they changed.

#include "rig/CapturedBlock.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::core
{
GainPosition gainPosition (double t, const std::vector<double>& measured, bool snap, bool boost)
{
    const auto n = static_cast<int> (measured.size());
    if (snap && n > 0)
    {
        double best = measured.front();
        for (const double v : measured)
            if (std::abs (v - t) < std::abs (best - t))
                best = v;
        t = best;
    }
    if (! boost)
        return { t, 0.0f };
    if (n < 2)
        return { n == 1 ? measured.front() : t, 6.0f };

    // Fractional index of t in the ascending list, extrapolated below the second value.
    double f = n - 1;
    if (t < measured[1])
        f = (t - measured[0]) / (measured[1] - measured[0]);
    else
        for (int k = 1; k + 1 < n; ++k)
            if (t < measured[static_cast<size_t> (k + 1)])
            {
                const auto lo = measured[static_cast<size_t> (k)], hi = measured[static_cast<size_t> (k + 1)];
                f = (t - lo) / (hi - lo) + k;
                break;
            }

    // Boost moves the gain two measured steps up; past the top it adds 3 dB a step.
    const double K = f + 2.0;
    if (K >= n - 1)
        return { measured.back(), static_cast<float> ((K - (n - 1)) * 3.0) };
    if (K >= 0.0)
    {
        const auto i = static_cast<size_t> (std::floor (K));
        const double w = K - std::floor (K);
        return { measured[i] + w * (measured[i + 1] - measured[i]), 0.0f };
    }
    return { measured[0] + K * (measured[1] - measured[0]), 0.0f };
}

void CapturedBlock::setToneAtReference (bool atReference)
{
    if (atReference == sync.toneAtReference)
        return;
    sync.toneAtReference = atReference;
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
    rig.chooseOption (selector.name.toStdString(), selector.options[choice].toStdString());
}

void CapturedBlock::setSmoothing (bool on)
{
    if (on == sync.smooth)
        return;
    sync.smooth = on;
    rig.setCrossfade (0.5, on ? 1.0 : 0.0);
    sync.gain = -1.0f;
}

CapturedBlock::AmpInput CapturedBlock::applyGainKnob (float knob, bool boost)
{
    if (! rig.active())
    {
        sync.addedDriveDb = 0.0f;
        return { std::nullopt, 0.0f };
    }
    if (rig.sweepControl().empty())
    {
        // A rig without a gain control takes the knob as the amp's input gain, 4 dB a step around 5.
        const float x = (knob - 5.0f) * 4.0f;
        sync.addedDriveDb = boost ? 6.0f : 0.0f;
        return { x > -100.0f ? std::pow (10.0f, x / 20.0f) : 0.0f, sync.addedDriveDb };
    }

    if (juce::approximatelyEqual (knob, sync.gain) && boost == sync.boost)
        return { 1.0f, std::nullopt };
    sync.gain = knob;
    sync.boost = boost;

    std::vector<double> measured;
    measured.reserve (rig.pick().candidates.size());
    for (const auto& c : rig.pick().candidates)
        measured.push_back (c.position);
    const double t = rig.sweepCount() * std::clamp (static_cast<double> (knob) / 10.0, 0.0, 1.0);
    const auto [position, addedDb] = core::gainPosition (t, measured, ! sync.smooth, boost);
    sync.addedDriveDb = addedDb;
    sync.gainPosition = position;
    rig.setControlValue (rig.sweepControl(), position);
    applyStageTrims();
    return { 1.0f, addedDb };
}

void CapturedBlock::applyToneKnob (int n, float value)
{
    const auto& controls = rig.controls();
    if (n < 0 || n >= 6 || n >= static_cast<int> (controls.size()))
        return;
    if (juce::approximatelyEqual (value, sync.knobs[n]))
        return;
    sync.knobs[n] = value;
    const auto& control = controls[static_cast<size_t> (n)];
    const auto k = static_cast<int> (control.positions.size());
    if (control.sweep > 0)
        rig.setControlValue (control.name, control.sweep * std::clamp (static_cast<double> (value), 0.0, 1.0));
    else if (k > 0)
    {
        const int i = std::clamp (static_cast<int> (std::lrint (value * static_cast<float> (k - 1))), 0, k - 1);
        rig.chooseOption (control.name, control.positions[static_cast<size_t> (i)].value);
    }
}
} // namespace zephyramp::core
