#include "processor/DeviceDefaults.h"

namespace zephyramp
{
// The device library is not linked into the processor yet: until it is, the default-device
// choice sees an empty library (device 0, knobs at 0.5, selectors at 0).
std::vector<DeviceCandidate> scanDefaultDeviceCandidates (const juce::String&)
{
    return {};
}
} // namespace zephyramp
