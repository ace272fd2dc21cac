/*
 * Ties the captured block's device choice to the text saved in the parameter tree, in a direction
 * set by one countdown. While it runs, syncDeviceSelection lets the saved names move the
 * parameters; at zero, syncMeasurementPositions lets parameter moves rewrite the names. Both
 * recognise a user's move by comparing with cached values, normalised in the first and raw in the
 * second, so the caches need a new baseline once the tree is replaced. Both adopt a changed device
 * through adoptSelectedDevice, which refuses until the block has caught up with the parameter.
 */
#include "processor/DeviceSync.h"

#include "processor/SyncSupport.h"
#include "processor/Workspace.h"
#include "rig/CapturedBlock.h"

#include <cmath>

namespace zephyramp
{
DeviceSync::DeviceSync (Host& h, core::CapturedBlock& block) : host (h), captured (block) {}

juce::String DeviceSync::deviceNameOf (const juce::ValueTree& state)
{
    return state["preamp_device_dev"].toString();
}

float DeviceSync::rawMeasValue (int n) const
{
    // The namespace prefix is needed: inside the class the plain name finds this member, which
    // hides the free function.
    return zephyramp::rawMeasValue (host.parameters(), n);
}

juce::String optionNameAt (const core::CapturedBlock& block, int n, float x)
{
    const auto& controls = block.player().controls();
    if (n < 0 || n >= static_cast<int> (controls.size()))
        return {};
    const auto& control = controls[static_cast<size_t> (n)];
    const auto k = static_cast<int> (control.positions.size());
    if (control.sweep > 0 || k == 0)
        return {};
    // Options are spread evenly over 0..1 and the nearest wins: with five of them, x = 0.6 gives
    // 2.4 and so index 2. The clamp keeps an x outside that range on the first or last option.
    const auto i = juce::jlimit (0, k - 1, juce::roundToInt (x * static_cast<float> (k - 1)));
    return juce::String (control.positions[static_cast<size_t> (i)].value);
}

void DeviceSync::storeMeasPosition (int n)
{
    auto& parameters = host.parameters();
    const auto v = rawMeasValue (n);
    const auto name = optionNameAt (captured, n, v);
    // A knob without a named option must drop the property, or an earlier name would stay and be
    // mapped back onto the knob after a restore.
    if (name.isNotEmpty())
        parameters.state.setProperty (measPosId (n), name, nullptr);
    else
        parameters.state.removeProperty (measPosId (n), nullptr);
    lastMeasValues[static_cast<size_t> (n)] = v;
}

bool DeviceSync::adoptSelectedDevice (bool clearPositions)
{
    auto& parameters = host.parameters();
    auto* raw = params::raw (parameters, params::Key::preampDevice);
    if (raw == nullptr)
        return false;
    const float d = raw->load();
    // The parameter can be ahead of the block. Returning before a cache is written leaves the
    // change visible, so a later pass tries again.
    if (captured.selected() != static_cast<int> (std::lrint (d)))
        return false;
    lastDeviceValue = d;

    if (captured.missingDevice().isNotEmpty())
    {
        // The project keeps naming the absent device; its positions stay as they are.
        parameters.state.setProperty ("preamp_device_dev", captured.missingDevice(), nullptr);
        // The caches still take the knob values, so that these do not count as moves and overwrite
        // the kept positions.
        for (int n = 0; n < 6; ++n)
            lastMeasValues[static_cast<size_t> (n)] = rawMeasValue (n);
        return true;
    }

    if (captured.deviceName().isNotEmpty())
        parameters.state.setProperty ("preamp_device_dev", captured.deviceName(), nullptr);
    else
        parameters.state.removeProperty ("preamp_device_dev", nullptr);
    for (int n = 0; n < 6; ++n)
    {
        if (clearPositions)
            parameters.state.removeProperty (measPosId (n), nullptr);
        storeMeasPosition (n);
    }
    return true;
}

void DeviceSync::syncMeasurementPositions()
{
    auto* raw = params::raw (host.parameters(), params::Key::preampDevice);
    if (raw == nullptr)
        return;
    const float d = raw->load();
    if (countdown > 0 || ! measurementsSynced)
    {
        // A new baseline while a restore is reconciled.
        lastDeviceValue = d;
        for (int n = 0; n < 6; ++n)
            lastMeasValues[static_cast<size_t> (n)] = rawMeasValue (n);
        measurementsSynced = true;
        return;
    }
    if (! juce::approximatelyEqual (d, lastDeviceValue))
    {
        const ScopedGesture gesture (&host.workspace());
        // The old option names belong to the former device, so all six are written afresh from
        // where the knobs stand now.
        adoptSelectedDevice (true);
        return;
    }
    // Within tolerance the caches follow, so that many tiny moves cannot add up unseen.
    lastDeviceValue = d;
    for (int n = 0; n < 6; ++n)
    {
        const auto v = rawMeasValue (n);
        if (! juce::approximatelyEqual (v, lastMeasValues[static_cast<size_t> (n)]))
            storeMeasPosition (n);
        else
            lastMeasValues[static_cast<size_t> (n)] = v;
    }
}

void DeviceSync::noteLeftOut (const juce::Array<device::DeviceLibrary::Skipped>& skipped)
{
    // The list is rebuilt here, so a pointer got from leftOut must not be kept across this call.
    leftOutDevices.clear();
    for (const auto& s : skipped)
    {
        if (! s.isDevice())
            continue;
        leftOutDevices.add (s);
        juce::Logger::writeToLog (juce::String (juce::CharPointer_UTF8 ("Device \xe2\x80\x9c")) + s.name
                                  + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d (")) + s.file.getFullPathName()
                                  + ") is left out of the devices: " + s.detail());
    }
}

const device::DeviceLibrary::Skipped* DeviceSync::leftOut (const juce::String& name) const
{
    for (const auto& s : leftOutDevices)
        if (s.names (name))
            return &s;
    return nullptr;
}

int DeviceSync::findDeviceIndex (const juce::String& name) const
{
    // Two passes, so that a display name anywhere in the list beats a rig id: if the name is the
    // rig id of device 0 and the display name of device 2, the result is 2.
    for (int i = 0; i < captured.devices().size(); ++i)
        if (captured.devices().getReference (i).displayName() == name)
            return i;
    for (int i = 0; i < captured.devices().size(); ++i)
    {
        const auto& id = captured.devices().getReference (i).rigId;
        if (id.isNotEmpty() && id == name)
            return i;
    }
    return -1;
}

void DeviceSync::takeRestoredBaseline()
{
    auto& parameters = host.parameters();
    if (auto* raw = params::raw (parameters, params::Key::preampDevice))
        lastDeviceValue = raw->load();
    if (auto* param = params::find (parameters, params::Key::preampDevice))
        lastDeviceNorm = param->getValue();
    for (int n = 0; n < 6; ++n)
    {
        lastMeasValues[static_cast<size_t> (n)] = rawMeasValue (n);
        // This cache is later compared with getValue(), yet takes the raw value, so it relies on
        // the measurement parameters having a plain 0..1 range.
        lastMeasNorms[static_cast<size_t> (n)] = rawMeasValue (n);
    }
}

void DeviceSync::syncDeviceSelection()
{
    if (countdown <= 0)
        return;
    --countdown;
    auto& parameters = host.parameters();
    bool keepCounting = false;
    struct Change { juce::RangedAudioParameter* param; float value; };
    // One device and six knobs add at most one change each, so seven slots are enough.
    std::array<Change, 7> changes {};
    size_t changeCount = 0;

    const auto name = deviceNameOf (parameters.state);
    auto* param = params::find (parameters, params::Key::preampDevice);
    auto* raw = params::raw (parameters, params::Key::preampDevice);
    bool reconcilePositions = true;
    if (name.isEmpty() || param == nullptr || raw == nullptr)
    {
        if (name.isEmpty())
            captured.clearMissing();
    }
    else if (! juce::approximatelyEqual (param->getValue(), lastDeviceNorm))
    {
        // The user or the host moved the device during the window.
        if (adoptSelectedDevice (true))
            lastDeviceNorm = param->getValue();
        else
        {
            keepCounting = true;
            reconcilePositions = false;
        }
    }
    else
    {
        const int index = findDeviceIndex (name);
        const int current = static_cast<int> (std::lrint (raw->load()));
        if (index < 0)
        {
            // The project names a device this computer lacks: play no capture, keep its name.
            captured.markMissing (name, current);
            // Counting on repeats the lookup at each tick left, so a device that joins the list
            // meanwhile is still found.
            keepCounting = true;
            reconcilePositions = false;
        }
        else
        {
            captured.clearMissing();
            const float target = param->convertTo0to1 (static_cast<float> (index));
            if (! juce::approximatelyEqual (param->getValue(), target))
            {
                changes[changeCount++] = { param, target };
                // Noted before the change is sent; otherwise the next tick would take it for a
                // user's move and clear the saved positions.
                lastDeviceNorm = target;
            }
            const bool selectedIsNamed = name == captured.deviceName()
                                         || (captured.pack() != nullptr && captured.pack()->rigId.isNotEmpty()
                                             && name == captured.pack()->rigId);
            // Until the block holds the named device, its controls belong to another one, and the
            // saved option names would be looked up in the wrong list.
            if (! selectedIsNamed)
            {
                keepCounting = true;
                reconcilePositions = false;
            }
        }
    }

    if (reconcilePositions)
    {
        const bool rigActive = captured.player().active();
        const auto& controls = captured.player().controls();
        for (int n = 0; n < 6; ++n)
        {
            const auto text = parameters.state[measPosId (n)].toString();
            auto* meas = params::find (parameters, params::measKeys[n]);
            if (text.isEmpty() || meas == nullptr)
                continue;
            auto& last = lastMeasNorms[static_cast<size_t> (n)];
            // A knob moved since its baseline wins over the saved text, which is rewritten from
            // it.
            if (! juce::approximatelyEqual (meas->getValue(), last))
            {
                storeMeasPosition (n);
                last = meas->getValue();
                continue;
            }
            // Options are compared, not values: with five of them a knob at 0.55 already selects
            // index 2 and is not pulled to 0.5.
            if (rigActive && optionNameAt (captured, n, rawMeasValue (n)) == text)
                continue;
            float p = -1.0f;
            if (n < static_cast<int> (controls.size()))
            {
                const auto& control = controls[static_cast<size_t> (n)];
                const auto k = static_cast<int> (control.positions.size());
                if (control.sweep <= 0 && k > 0)
                    for (int j = 0; j < k; ++j)
                        if (juce::String (control.positions[static_cast<size_t> (j)].value) == text)
                        {
                            // The inverse of optionNameAt: index 2 of five gives 0.5. A single
                            // option would divide by zero, so it gets 0; with equal names the
                            // first wins.
                            p = k == 1 ? 0.0f : static_cast<float> (j) / static_cast<float> (k - 1);
                            break;
                        }
            }
            if (p < 0.0f)
            {
                // An inactive rig is worth another look at the next tick; an active one without
                // this option is not, and the knob stays where it is.
                if (! rigActive)
                    keepCounting = true;
            }
            else if (! juce::approximatelyEqual (meas->getValue(), p))
            {
                changes[changeCount++] = { meas, p };
                // The round trip through the parameter's range gives the value getValue() will
                // report, which can differ from p when the range has steps.
                last = meas->convertTo0to1 (meas->convertFrom0to1 (p));
            }
        }
    }

    if (changeCount > 0)
    {
        const ScopedGesture gesture (&host.workspace());
        for (size_t i = 0; i < changeCount; ++i)
            changes[i].param->setValueNotifyingHost (changes[i].value);
    }
    // With nothing left to wait for, the window closes early, and from then on knob moves are
    // written to the state again.
    if (! keepCounting)
        countdown = 0;
}
} // namespace zephyramp
