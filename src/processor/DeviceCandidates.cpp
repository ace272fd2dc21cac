/*
 * Scans the product's device library and reduces each pack to a DeviceCandidate, copying from its
 * rig only what the default positions are read from. Library order is kept, since
 * chooseDefaultDevice returns an index into this list.
 */
#include "processor/DeviceDefaults.h"

#include "stage/DeviceLibrary.h"

namespace zephyramp
{
namespace
{
juce::String text (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
}

juce::StringArray texts (const std::vector<std::string>& list)
{
    juce::StringArray result;
    for (const auto& s : list)
        result.add (text (s));
    return result;
}

// Chain, curves and controls keep their order, because readDeviceDefaults takes the first capture
// entry and fills its knob and selector slots in sequence.
DeviceRig viewOf (const brightloom::rigplayer::RigSpec& spec)
{
    DeviceRig rig;
    for (const auto& entry : spec.chain)
    {
        DeviceRig::Entry view;
        // The enum number is carried over unchanged, so RigSpec's kinds must keep the values
        // listed at DeviceRig::Entry::kind; the role cast below relies on ControlRole in the same
        // way.
        view.kind = static_cast<int> (entry.kind);

        for (const auto& curve : entry.curves)
        {
            DeviceRig::Tone tone;
            tone.name = text (curve.name);
            tone.sweep = curve.sweep;
            tone.reference = text (curve.reference);
            tone.defaultText = text (curve.defaultValue);
            for (const auto& position : curve.positions)
                tone.positions.add (text (position.value));
            view.tone.push_back (std::move (tone));
        }

        for (const auto& control : entry.capture.controls)
            view.controls.push_back ({ text (control.name), static_cast<ControlRole> (control.role),
                                       texts (control.values), static_cast<double> (control.sweep) });

        rig.chain.push_back (std::move (view));
    }
    return rig;
}
} // namespace

std::vector<DeviceCandidate> scanDefaultDeviceCandidates (const juce::String& productId)
{
    std::vector<DeviceCandidate> candidates;
    for (const auto& pack : device::DeviceLibrary::scan (productId, device::Slot::none))
        candidates.push_back ({ pack.name, pack.alias, pack.rigId, viewOf (pack.rig) });
    return candidates;
}
} // namespace zephyramp
