// Every capture of the installed factory folder, found and read as the application finds and reads
// it, played through the model stage against the circuit it was taken from.

#include "FactoryFixture.h"

#include "Devices.h"
#include "Fidelity.h"
#include "Signals.h"

#include "appkit/ProductFolders.h"
#include "stage/DeviceLibrary.h"
#include "stage/PackFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
using namespace zephyramp;
using namespace zephyramp::capture;

TEST (CaptureRate, ACaptureAtItsOwnRateLinesUpWithWhatItWasTrainedOn)
{
    // What a capture is trained on (the stage's converter up to its rate) and what it plays (the
    // stage, through both converters, its latency taken out) line up with the signal itself.
    const auto phrase = signals::bassPhrase (0x7e570001u, 2.0);
    const auto trained = atCaptureRate (phrase, captureRate);
    ASSERT_EQ (trained.size(), 2 * phrase.size());
    std::vector<float> everyOther (phrase.size());
    for (size_t i = 0; i < phrase.size(); ++i)
        everyOther[i] = trained[2 * i];
    EXPECT_LT (errorToSignal (phrase, everyOther), 1e-5);

    const std::string identity = R"({"version": "0.5.4", "architecture": "Linear", "config": {"receptive_field": 1, "bias": false},
                                     "weights": [1.0], "sample_rate": )" + std::to_string (captureRate) + "}";
    const auto played = playCapture (identity.data(), identity.size(), phrase);
    ASSERT_EQ (played.size(), phrase.size());
    EXPECT_LT (errorToSignal (phrase, played), 1e-5);
}

TEST (FactoryCaptures, InstalledDevicesAreListedWithTheirControls)
{
    factorytest::InstalledFactory factory;
    ASSERT_FALSE (factory.folder().empty()) << "run through ctest: it installs the factory folder first";
    EXPECT_EQ (factoryFolder (productId).getFullPathName().toStdString(), factory.folder().string());

    const auto library = device::DeviceLibrary::scan (productId, device::Slot::none);
    const auto& devices = factoryDevices();
    ASSERT_EQ (library.size(), static_cast<int> (devices.size()));
    for (size_t i = 0; i < devices.size(); ++i)
    {
        const auto& pack = library[static_cast<int> (i)];
        SCOPED_TRACE (devices[i].name);
        EXPECT_TRUE (pack.isBuiltIn && pack.isRigZip);
        EXPECT_EQ (pack.rigId, devices[i].rigId);
        EXPECT_EQ (pack.name, devices[i].name);
        ASSERT_EQ (pack.rig.chain.size(), 1u);
        const auto& entry = pack.rig.chain[0];
        // A capture at every step of the gain knob the device names, in order: every second step
        // from 0 to 10, and every step for the default channel's device.
        std::vector<std::string> gains, expected;
        for (const auto& file : entry.capture.files)
            gains.push_back (file.settings.count ("Gain") != 0 ? file.settings.at ("Gain") : std::string());
        for (const int g : devices[i].gains)
            expected.push_back (std::to_string (g));
        EXPECT_EQ (gains, expected);
        EXPECT_EQ (devices[i].gains.size(), devices[i].voicing == Voicing::dirt ? 11u : 6u);
        ASSERT_EQ (entry.curves.size(), 3u);
        const char* knobs[] = { "Bass", "Middle", "Treble" };
        for (size_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ (entry.curves[k].name, knobs[k]);
            EXPECT_FALSE (entry.curves[k].bands.empty()); // swept sections: the face reads their gains
        }
        ASSERT_EQ (entry.blends.size(), 1u);
        EXPECT_EQ (entry.blends[0].positions.size(), 11u);
    }
}

/** Every capture of the installed folder, with the bytes of its model. */
struct Capture
{
    Voicing voicing;
    std::string name;
    int gain;
    juce::MemoryBlock bytes;
};

std::vector<Capture> installedCaptures()
{
    std::vector<Capture> captures;
    const auto library = device::DeviceLibrary::scan (productId, device::Slot::none);
    if (library.size() != static_cast<int> (factoryDevices().size()))
        return captures;
    for (int i = 0; i < library.size(); ++i)
    {
        const auto& device = factoryDevices()[static_cast<size_t> (i)];
        const auto& pack = library.getReference (i);
        for (const auto& file : pack.rig.chain.at (0).capture.files)
            captures.push_back ({ device.voicing, file.file, std::stoi (file.settings.at ("Gain")),
                                  device::readPackFile (pack, juce::String (file.file)) });
    }
    return captures;
}

TEST (FactoryCaptures, EveryCapturePlaysAndDistortsAsItsCircuitOnEveryKindOfPlaying)
{
    factorytest::InstalledFactory factory;
    ASSERT_FALSE (factory.folder().empty()) << "run through ctest: it installs the factory folder first";
    const auto captures = installedCaptures();
    ASSERT_FALSE (captures.empty());

    std::vector<Report> reports (captures.size());
    std::vector<std::string> errors (captures.size());
    forEachSideBySide (captures.size(), [&] (size_t i) {
        try
        {
            Controls controls;
            controls.gain = captures[i].gain;
            reports[i] = measure (captures[i].bytes.getData(), captures[i].bytes.getSize(), captures[i].voicing, controls);
        }
        catch (const std::exception& e)
        {
            errors[i] = e.what();
        }
    });

    std::printf ("%s\n", reportHeader().c_str());
    for (size_t i = 0; i < captures.size(); ++i)
        std::printf ("%s\n", reportLine (captures[i].name, reports[i]).c_str());

    const auto pieces = signals::heldOutSet();
    for (size_t i = 0; i < captures.size(); ++i)
    {
        SCOPED_TRACE (captures[i].name);
        ASSERT_TRUE (errors[i].empty()) << errors[i];
        const double bound = captures[i].voicing == Voicing::clean ? 0.01 : 0.03;
        ASSERT_EQ (reports[i].esr.size(), pieces.size());
        for (size_t p = 0; p < pieces.size(); ++p)
            EXPECT_LE (reports[i].esr[p], bound) << pieces[p].name;
        // The distortion of a 110 Hz tone at -12 dBFS, within a factor of 1.5 of the circuit's.
        const double factor = 1.5;
        EXPECT_LE (reports[i].thdCapture, factor * reports[i].thdCircuit);
        EXPECT_GE (reports[i].thdCapture, reports[i].thdCircuit / factor);
    }
}
} // namespace
