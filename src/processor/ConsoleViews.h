#pragma once

// Plain copies of what the console shows of the processor's devices: the tone controls of a
// channel's device with their EQ descriptions, and the captures of the playing device along its
// swept control. Built on the message thread; they hold nothing of the processor.

#include "stage/DeviceLibrary.h"

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <vector>

namespace zephyramp
{
/** One EQ band: type 0 low shelf, 1 peak, 2 high shelf, 3 tilt. */
struct ToneBandView
{
    int type = 1;
    double hz = 0.0;
    double q = 0.0;
    double gainDb = 0.0;
    /** Used in place of gainDb when its magnitude is above 1e-6 (a swept band: its swing end to end). */
    double altGainDb = 0.0;
    double tilt = 0.5;
};

/** One tone control of a device, as its rig description gives it. */
struct ToneControlView
{
    struct Position
    {
        juce::String value;
        std::vector<ToneBandView> bands;
        std::vector<double> tableDb; // correction table over the control's grid
    };

    juce::String name;
    std::vector<ToneBandView> bands;   // the control's own swept bands
    std::vector<Position> positions;   // its named positions, in order
    double tableLowHz = 0.0;           // grid of the correction tables; 0 or less when unset
    double tableHighHz = 0.0;
};

/** The captures of the playing device: its files with their settings, the pair now played and the
    swept control's capture positions. */
struct CaptureView
{
    struct File
    {
        juce::String name;
        std::map<std::string, std::string> settings;
        double inputDb = 0.0;
    };

    /** The device list's selected index and length; device is that entry (null when out of range),
        valid while the processor's device list stays as it is. */
    int selected = -1;
    int deviceCount = 0;
    const device::DeviceLibrary::Pack* device = nullptr;

    bool loaded = false; // the rig player plays an entry
    /** The entry's first capture is still loading: a capture the device's slots want is still to
        load, and none of them has been installed yet (the amp cannot play the device so far). */
    bool loading = false;
    std::vector<File> files;
    int first = -1, second = -1; // file indices of the pair now played
    double blend = 0.0;          // 0 the first, 1 the second
    juce::String sweptControl;   // empty without one
    int sweep = 0;               // the swept control's travel in its settings' unit
    std::vector<double> positions; // capture positions along it, in that unit
};
} // namespace zephyramp
