// The default device and its positions, read from a real device library in a temporary home.

#include "processor/AmpProcessor.h"
#include "processor/DeviceDefaults.h"
#include "product/MarigoldBass.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp;

// The value goes into the JSON unescaped, so it must not hold quotes or backslashes. A bell with 0
// dB of gain leaves the sound unchanged.
std::string position (const std::string& value)
{
    return R"({"value":")" + value + R"(","sections":[{"type":"bell","hz":400,"q":1,"gain_db":0}]})";
}

// boostValues is pasted in as a complete JSON array, while the other arguments become quoted
// strings. Lo, Mid and Hi sit at 0, 0.5 and 1.
std::string rigJson (const std::string& rigId, const std::string& name, const std::string& toneDefault,
                     const std::string& boostValues)
{
    return R"({"format":"zephyrrig","rig_id":")" + rigId + R"(","name":")" + name
         + R"(","chain":[{"kind":"nam","files":[{"file":"a.nam"}],)"
         + R"("controls":[{"name":"Boost","role":"boost","values":)" + boostValues + "}],"
         + R"("tone":[{"name":"Bass","default":")" + toneDefault
         + R"(","reference":"Mid","positions":[)" + position ("Lo") + "," + position ("Mid") + "," + position ("Hi")
         + "]}]}]}";
}

TEST (DefaultDeviceLibrary, ProcessorTakesThePreferredDeviceAndTheFallbackSelectors)
{
    // Has to exist before the paths are formed and the processor scans, and outlives the processor
    // because it is declared first.
    mbtest::ScopedHome home;
    const auto devices = home.configHome() / "Heron's Wake" / "Amps" / "Marigold Bass" / "Devices";
    const auto write = [&] (const std::string& folder, const std::string& json) {
        std::filesystem::create_directories (devices / folder);
        juce::File (juce::String ((devices / folder / "rig.json").string())).replaceWithText (json);
        juce::File (juce::String ((devices / folder / "a.nam").string())).replaceWithText ("{}");
    };
    // A rig folder's display name is its folder name.
    write (fallbackDeviceName, rigJson ("fallback-rig", "Crunch Rig", "Lo", R"(["x","off"])"));
    // The two rigs differ in both respects: this one has its knob at 1.0 and rests on option 0,
    // the fallback has 0.0 and option 1. The expected pair of 1.0 and 1 therefore needs both
    // devices.
    write ("dirt", rigJson ("revolt-bass-dirt-e9d4", "Dirt Box", "Hi", R"(["off","x"])"));

    const auto library = scanDefaultDeviceCandidates ("MarigoldBass");
    ASSERT_EQ (library.size(), 2u);
    int dirt = -1;
    // The index is looked up by rig id, so the test does not depend on the order of the scan.
    for (size_t i = 0; i < library.size(); ++i)
        if (library[i].rigId == "revolt-bass-dirt-e9d4")
            dirt = static_cast<int> (i);
    ASSERT_GE (dirt, 0);

    // Built after the rigs are written, since the parameter defaults are settled during
    // construction.
    AmpProcessor processor (underwater::product);
    const auto plainDefault = [&processor] (const char* id) {
        auto* p = processor.parameters.getParameter (id);
        return p->convertFrom0to1 (p->getDefaultValue());
    };
    EXPECT_FLOAT_EQ (plainDefault ("preamp_device"), static_cast<float> (dirt));
    EXPECT_FLOAT_EQ (plainDefault ("preamp_meas1"), 1.0f); // the preferred device's "Hi"
    EXPECT_FLOAT_EQ (plainDefault ("preamp_meas2"), 0.5f);
    EXPECT_FLOAT_EQ (plainDefault ("preamp_sel1"), 1.0f);  // the fallback device's rest option
}
} // namespace
