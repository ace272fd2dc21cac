/*
 * Works out the default device and its resting control positions from plain rig descriptions.
 * chooseDefaultDevice walks the candidates and calls readDeviceDefaults for the fallback device
 * and, if the product asks for it, for the chosen one. readDeviceDefaults turns labels into knob
 * positions and selector indices, with restOptionLabel naming the resting option of each selector.
 * What can't be read keeps the initial value from DeviceDefaults.
 */
#include "processor/DeviceDefaults.h"

#include "processor/Product.h"

#include <cmath>
#include <limits>

namespace zephyramp
{
namespace
{
/** The integer value of a text of 1 to 6 decimal digits, or -1. */
int smallDecimal (const juce::String& text)
{
    // Six digits reach at most 999999, so the sum below can't overflow an int. Signs, spaces and
    // decimal points are rejected: "2.5" gives -1.
    const auto length = text.length();
    if (length < 1 || length > 6)
        return -1;

    int value = 0;
    for (auto c : text)
    {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + static_cast<int> (c - '0');
    }
    return value;
}

juce::String gainRestLabel (const DeviceRig::Control& control)
{
    std::vector<std::pair<int, int>> numeric; // (value index, number)
    for (int i = 0; i < control.values.size(); ++i)
        if (const auto number = smallDecimal (control.values[i].trim()); number >= 0)
            numeric.emplace_back (i, number);

    // Without a single numeric label there is no middle to measure from, so the first label stands
    // in.
    if (numeric.empty())
        return control.values[0];

    double target = 0.0;
    if (control.sweep > 0.0)
    {
        // The travel is taken to start at 0, so a sweep of 10 aims at 5.
        target = control.sweep * 0.5;
    }
    else
    {
        auto lo = numeric.front().second, hi = lo;
        for (const auto& [index, number] : numeric)
        {
            lo = std::min (lo, number);
            hi = std::max (hi, number);
        }
        target = (lo + hi) * 0.5;
    }

    auto best = numeric.front().first;
    auto bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& [index, number] : numeric)
    {
        const auto distance = std::abs (static_cast<double> (number) - target);
        // The strict comparison lets the earlier label win a tie: with a target of 5, the labels
        // 2, 4, 6, 8 give 4.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = index;
        }
    }
    return control.values[best];
}
} // namespace

juce::String restOptionLabel (const DeviceRig::Control& control)
{
    if (control.values.isEmpty())
        return {};

    switch (control.role)
    {
        case ControlRole::boost:
            for (const auto& value : control.values)
            {
                const auto word = value.trim().toLowerCase();
                // Only the comparison uses the trimmed lower-case word; the label is returned as
                // written, so that readDeviceDefaults can find it again by exact equality.
                if (word.isEmpty() || word == "0" || word == "no" || word == "off" || word == "false")
                    return value;
            }
            return control.values[0];

        case ControlRole::gain:
            return gainRestLabel (control);

        case ControlRole::channel:
        case ControlRole::topology:
        case ControlRole::generic:
            break;
    }
    return control.values[0];
}

DeviceDefaults readDeviceDefaults (const DeviceRig& rig)
{
    DeviceDefaults result;

    const DeviceRig::Entry* capture = nullptr;
    for (const auto& entry : rig.chain)
    {
        if (entry.kind == DeviceRig::Entry::captureKind)
        {
            capture = &entry;
            break;
        }
    }
    if (capture == nullptr)
        return result;

    // Knobs beyond the six slots are ignored, and slots beyond the device's knobs keep 0.5.
    const auto toneCount = std::min<size_t> (capture->tone.size(), result.knob.size());
    for (size_t i = 0; i < toneCount; ++i)
    {
        const auto& tone = capture->tone[i];
        const auto& text = tone.defaultText.isNotEmpty() ? tone.defaultText : tone.reference;

        if (tone.sweep > 0)
        {
            // With a sweep of 10, "3" gives 0.3 and "12" is clamped to 1. Text that isn't a small
            // decimal leaves 0.5.
            if (const auto number = smallDecimal (text.trim()); number >= 0)
                result.knob[i] = static_cast<float> (
                    juce::jlimit (0.0, 1.0, static_cast<double> (number) / static_cast<double> (tone.sweep)));
            continue;
        }

        const auto count = tone.positions.size();
        // Named positions are spread evenly over 0..1: the second of three gives 0.5. A lone
        // position gives 0, which avoids dividing by zero. A name that isn't found leaves 0.5.
        for (int j = 0; j < count; ++j)
            if (tone.positions[j] == text)
                result.knob[i] = count == 1 ? 0.0f : static_cast<float> (j) / static_cast<float> (count - 1);
    }

    size_t taken = 0;
    for (const auto& control : capture->controls)
    {
        if (control.role == ControlRole::gain)
            continue;
        // A control with fewer than two values offers no choice and uses up no slot, so the
        // selector slots count only the controls that pass both tests.
        if (control.values.size() < 2 || taken >= result.selector.size())
            continue;

        const auto rest = restOptionLabel (control);
        for (int j = 0; j < control.values.size(); ++j)
            if (control.values[j] == rest)
                result.selector[taken] = j;
        ++taken;
    }
    return result;
}

DefaultDevice chooseDefaultDevice (const std::vector<DeviceCandidate>& library, const ProductDefaults& defaults)
{
    DefaultDevice result;
    const DeviceCandidate* reference = nullptr;
    int preferred = -1;

    for (size_t i = 0; i < library.size(); ++i)
    {
        const auto& device = library[i];
        if (reference == nullptr && device.name() == fallbackDeviceName)
        {
            reference = &device;
            result.index = static_cast<int> (i);
            result.positions = readDeviceDefaults (device.rig);
        }
        // The check for an empty preference matters because single model files have an empty rig
        // id and would otherwise match it.
        if (preferred < 0 && defaults.preferredDevice.isNotEmpty() && device.rigId == defaults.preferredDevice)
            preferred = static_cast<int> (i);
    }

    if (preferred >= 0)
        result.index = preferred;

    // The index is valid for any library that isn't empty: it is either a match or the initial 0.
    // With the fallback at 3 and the preferred device at 7, the knobs come from 7 and the
    // selectors stay those of 3.
    if (defaults.knobsFromDevice && ! library.empty())
        result.positions.knob = readDeviceDefaults (library[static_cast<size_t> (result.index)].rig).knob;

    return result;
}
} // namespace zephyramp
