#pragma once

// The devices and the product record the console's tests play: three rig folders of tiny Linear
// captures in the product's user "Devices" folder, each with its own tone knobs and switches, and
// a copy of the Marigold Bass record whose channels play them and whose editor is the test face.

#include "processor/Lineup.h"
#include "processor/Product.h"

#include <juce_core/juce_core.h>

namespace facetest
{
/** Rig ids of the three test devices, channel by channel. */
inline const char* const testRigIds[3] { "test-clean", "test-dirt", "test-drive" };

/** Writes the three devices into the user "Devices" folder of the current home. */
void writeTestDevices();

/** A Linear capture text, y[t] = sum taps[k] x[t - k], at 48 kHz. */
juce::String linearCapture (const std::vector<float>& taps);

/** The Marigold Bass lineup with the test devices on its channels. */
const zephyramp::channels::Lineup& testLineup();

/** The Marigold Bass record playing the test lineup, with the test face as its editor. */
const zephyramp::Product& testProduct();
} // namespace facetest
