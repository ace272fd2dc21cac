#pragma once

// The device pick-up: keeps "preamp_device_dev" and the measurement positions
// ("preamp_meas<n>_pos") in step with the captured block's selection, and, for a while after a
// restore, maps the saved device name back onto "preamp_device". Message thread.

#include "stage/DeviceLibrary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace zephyramp
{
class Workspace;

namespace core
{
class CapturedBlock;
}

class DeviceSync
{
public:
    /** What the pick-up needs of its processor. */
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual juce::AudioProcessorValueTreeState& parameters() = 0;
        /** Opens the gestures of the pick-up's own parameter changes. */
        virtual Workspace& workspace() = 0;
    };

    DeviceSync (Host& host, core::CapturedBlock& captured);

    /** While a restore's window runs, maps the saved device name back onto "preamp_device", or
        marks the device missing when this computer's library lacks it. */
    void syncDeviceSelection();

    /** Writes the selected device's name into "preamp_device_dev" (the missing device's name while
        one is missing). False, and nothing written, while the block has not selected the device
        the parameter names. */
    bool adoptSelectedDevice (bool clearPositions);

    /** Outside a restore's window, a device the user picked is followed into the state at once,
        and a moved measurement knob writes the option it selects into "preamp_meas<n>_pos". */
    void syncMeasurementPositions();

    /** Writes the option name measurement n (0..5) selects into "preamp_meas<n+1>_pos", or removes
        the property when the knob selects no named option. */
    void storeMeasPosition (int n);

    /** Index of a device by display name (alias when that is empty), then by rig id; -1 for none. */
    int findDeviceIndex (const juce::String& name) const;

    /** The devices the processor's library scan left out, with why: each is written to the log
        once, here, and the missing-file notice explains the one a project names. */
    void noteLeftOut (const juce::Array<device::DeviceLibrary::Skipped>& skipped);
    /** The left-out device a project names by display name or rig id; null for none. */
    const device::DeviceLibrary::Skipped* leftOut (const juce::String& name) const;

    /** The caches hold a baseline from here on (the processor's constructor calls it once). */
    void markBaselineTaken() noexcept { measurementsSynced = true; }

    /** After the parameter tree was replaced: opens the restore's window (150 ticks). */
    void openRestoreWindow() noexcept { countdown = 150; }
    /** Takes the restored values as the baseline, so that they count as no user change. */
    void takeRestoredBaseline();

    /** "preamp_device" as the measurement sync and the last device pick-up saw it; -1 before. */
    float lastDeviceSeen() const noexcept { return lastDeviceValue; }
    /** The normalised "preamp_device" the device-selection sync counts as handled (a channel
        switch that moved the device hands its value over, so the restore's window does not take
        it for a user's pick). */
    void setLastDeviceNorm (float normalised) noexcept { lastDeviceNorm = normalised; }

    /** Ticks left in the restore's window; 0 outside it. */
    int deviceSyncCountdown() const noexcept { return countdown; }

    /** The text of "preamp_device_dev" of a parameter tree. */
    static juce::String deviceNameOf (const juce::ValueTree& state);

private:
    float rawMeasValue (int n) const;

    Host& host;
    core::CapturedBlock& captured;

    int countdown = 0;
    /** "preamp_device" as the measurement sync last saw it; -1 before the first look. */
    float lastDeviceValue = -1.0f;
    /** "preamp_meas1" to "preamp_meas6" as the measurement sync last saw them. */
    std::array<float, 6> lastMeasValues {};
    /** "preamp_device" and "preamp_meas1".."preamp_meas6", normalised, as the device-selection
        sync last handled them. */
    float lastDeviceNorm = -1.0f;
    std::array<float, 6> lastMeasNorms {};
    /** The caches above hold a baseline. */
    bool measurementsSynced = false;
    juce::Array<device::DeviceLibrary::Skipped> leftOutDevices;

    JUCE_DECLARE_NON_COPYABLE (DeviceSync)
};

/** Name of the option that position x (0..1) selects on control n of the selected device's rig;
    empty for a missing control, a swept one or one without options. */
juce::String optionNameAt (const core::CapturedBlock& block, int n, float x);
} // namespace zephyramp
