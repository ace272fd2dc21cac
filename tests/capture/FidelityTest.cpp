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
#include <thread>

namespace
{
using namespace zephyramp;
using namespace zephyramp::capture;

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
        ASSERT_EQ (entry.capture.files.size(), devices[i].gains.size());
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

TEST (FactoryCaptures, EveryCapturePlaysCloseToItsCircuit)
{
    factorytest::InstalledFactory factory;
    ASSERT_FALSE (factory.folder().empty()) << "run through ctest: it installs the factory folder first";
    const auto library = device::DeviceLibrary::scan (productId, device::Slot::none);
    ASSERT_EQ (library.size(), static_cast<int> (factoryDevices().size()));

    struct Job
    {
        Voicing voicing;
        std::string name;
        int gain;
        juce::MemoryBlock bytes;
        double esr = -1.0;
        std::string error;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < library.size(); ++i)
    {
        const auto& device = factoryDevices()[static_cast<size_t> (i)];
        const auto& pack = library.getReference (i);
        for (const auto& file : pack.rig.chain.at (0).capture.files)
            jobs.push_back ({ device.voicing, file.file, std::stoi (file.settings.at ("Gain")),
                              device::readPackFile (pack, juce::String (file.file)) });
    }

    const auto phrase = signals::heldOutPhrase();
    std::vector<std::thread> workers;
    for (auto& job : jobs)
        workers.emplace_back ([&job, &phrase] {
            try
            {
                Controls controls;
                controls.gain = job.gain;
                job.esr = heldOutEsr (job.bytes.getData(), job.bytes.getSize(), job.voicing, controls, phrase);
            }
            catch (const std::exception& e)
            {
                job.error = e.what();
            }
        });
    for (auto& w : workers)
        w.join();

    for (const auto& job : jobs)
    {
        SCOPED_TRACE (job.name);
        ASSERT_TRUE (job.error.empty()) << job.error;
        const double bound = job.voicing == Voicing::clean ? 0.01 : 0.03;
        std::printf ("%-14s held-out ESR %.5f (bound %.2f)\n", job.name.c_str(), job.esr, bound);
        EXPECT_LE (job.esr, bound);
    }
}
} // namespace
