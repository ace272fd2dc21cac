#include "Devices.h"

namespace zephyramp::capture
{
const std::vector<Device>& factoryDevices()
{
    static const std::vector<Device> devices {
        { Voicing::clean, "revolt-bass-clean-0fba", "Revolt Clean", "clean", { 2, 5, 8 } },
        { Voicing::dirt, "revolt-bass-dirt-e9d4", "Revolt Dirt", "crunch", { 2, 5, 8 } },
        { Voicing::drive, "revolt-bass-drive-2655", "Revolt Drive", "hi-gain", { 2, 5, 8 } },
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
