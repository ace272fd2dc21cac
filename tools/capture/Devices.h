#pragma once

// The three factory devices of Marigold Bass and the captures each one is made of: the one list
// the render tool, the pack tool and the fidelity test share.

#include "Circuit.h"

#include <array>
#include <string>
#include <vector>

namespace zephyramp::capture
{
/** How a device's captures are made (tools/capture/train.py, jobs written by mb_capture_render). */
struct Training
{
    double rate;              // the rate the captures are made for
    std::array<int, 2> shape; // channels of the two WaveNet layer arrays
    double toneWeight;        // weight of the steady notes' harmonics in the loss
    double pinkShare;         // share of every batch drawn from the pink noise of the training audio
    double pinkWeight;        // weight of the pink noise in the validation score (the other pieces 1)
};

struct Device
{
    Voicing voicing;
    const char* rigId;    // what the channel lineup names
    const char* name;     // rig and package name
    const char* toneType; // the library's tone class
    std::vector<int> gains; // gain positions captured, ascending
    Training training;
    double inputDb = 0.0; // the rig's level into the captures: how hot the bass meets the preamp
};

const std::vector<Device>& factoryDevices();

/** The rate every factory capture is made for: twice the product's. The model stage runs it through
    its rate converters, so that what the capture's distortion folds back lands above the product's
    band, where the converter back down removes it. */
inline constexpr double captureRate = 2.0 * Circuit::sampleRate;

/** "revolt-bass-dirt-e9d4" and friends. */
inline constexpr const char* familyId = "revolt-bass";
inline constexpr const char* maker = "Heron's Wake";
inline constexpr const char* productId = "MarigoldBass";

/** "dirt-g5": the capture's name in the work folder and its model file's stem. */
std::string captureId (const Device& device, int gain);
/** The model file inside the package: captureId + ".namz". */
std::string modelFileName (const Device& device, int gain);
/** The package file in the factory folder: name + ".zephyrrig.zip". */
std::string packageFileName (const Device& device);
} // namespace zephyramp::capture
