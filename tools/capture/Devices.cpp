#include "Devices.h"

namespace zephyramp::capture
{
const std::vector<Device>& factoryDevices()
{
    // Every second step of the gain knob is a capture, ends included: the smooth mode blends
    // between neighbours over the whole travel, and no step lies further than one from a capture.
    const std::vector<int> everyStep { 0, 2, 4, 6, 8, 10 };
    // DIRT, the default channel, at every step: wherever the knob rests on a step, its default
    // included, one capture plays, not two blended.
    const std::vector<int> eachStep { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    // The common capture shape, as its first training round ran (the shipped CLEAN and DRIVE
    // captures trained on from there, as the README tells); DIRT, the default channel, in a lighter
    // shape at about 0.55 of the cost, which holds its bounds.
    const Training common { captureRate, { 16, 8 }, 0.05, 0.0, 1.0 };
    const Training light { captureRate, { 8, 8 }, 0.05, 0.15, 2.0 };
    // DRIVE's rig meets the bass 6 dB down. At full level its diode clipper holds a note near one
    // level as it dies away, so against DIRT it played strings left to ring 3.7 dB louder than short
    // notes and no output trim levelled both; 6 dB down (the same as driving the clipper 6 dB less)
    // that is 2.5 dB, and it still distorts hard over the whole gain travel.
    constexpr double driveInputDb = -6.0;
    static const std::vector<Device> devices {
        { Voicing::clean, "revolt-bass-clean-0fba", "Revolt Clean", "clean", everyStep, common },
        { Voicing::dirt, "revolt-bass-dirt-e9d4", "Revolt Dirt", "crunch", eachStep, light },
        { Voicing::drive, "revolt-bass-drive-2655", "Revolt Drive", "hi-gain", everyStep, common, driveInputDb },
    };
    return devices;
}

std::string captureId (const Device& device, int gain)
{
    return std::string (partsOf (device.voicing).id) + "-g" + std::to_string (gain);
}

std::string modelFileName (const Device& device, int gain)
{
    return captureId (device, gain) + ".namz";
}

std::string packageFileName (const Device& device)
{
    return std::string (device.name) + ".zephyrrig.zip";
}
} // namespace zephyramp::capture
