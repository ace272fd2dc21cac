#pragma once

// Fixtures of a whole processor: a device of tiny Linear captures and a rendered cabinet IR, written
// into the product's user folders of the current (temporary) home before a processor is built.

#include "appkit/ProductFolders.h"
#include "synth/CabSynth.h"
#include "synth/FactoryCabinets.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace proctest
{
/** A Linear capture text, y[t] = sum taps[k] x[t - k], captured at `rate`. */
inline std::string linearNam (const std::vector<float>& taps, double rate)
{
    std::string weights;
    for (float t : taps)
        weights += (weights.empty() ? "" : ",") + std::to_string (t);
    return R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":)" + std::to_string (taps.size())
         + R"(,"bias":false},"weights":[)" + weights + R"(],"sample_rate":)" + std::to_string (rate) + "}";
}

/** A rig folder (by default "Tiny Bass", rig id "tiny-bass") in `folder`, playing one Linear capture. A capture
    rate other than the host's makes the model stage resample, which gives it a latency. */
inline void writeTinyDevice (const juce::File& folder, double captureRate = 48000.0, const juce::String& name = "Tiny Bass",
                             const juce::String& rigId = "tiny-bass")
{
    const auto rig = folder.getChildFile (name);
    rig.createDirectory();
    rig.getChildFile ("rig.json").replaceWithText (R"({"format":"zephyrrig","rig_id":")" + rigId + R"(","name":")" + name
                                                   + R"(","chain":[{"kind":"nam","files":[{"file":"a.nam"}]}]})");
    rig.getChildFile ("a.nam").replaceWithText (linearNam ({ 0.9f, 0.2f, -0.1f }, captureRate));
}

/** The user "Devices" folder of the product (created). */
inline juce::File userDevices()
{
    auto folder = zephyramp::appDataFolder ("MarigoldBass").getChildFile ("Devices");
    folder.createDirectory();
    return folder;
}

/** "Swept Bass" in the user devices: a gain control "Drive" captured at 0, 2, 4 and 6 of its 10
    steps, each capture a plain gain, and `extra` members of the chain entry after its files (a
    tone list, say). */
inline void writeSweptBass (const std::vector<float>& gains, const std::string& extra = {})
{
    const auto rig = userDevices().getChildFile ("Swept Bass");
    rig.createDirectory();
    rig.getChildFile ("rig.json").replaceWithText (
        R"({"format":"zephyrrig","rig_id":"swept-bass","name":"Swept Bass","chain":[{"kind":"nam",)"
        R"("controls":[{"name":"Drive","role":"gain","values":["0","2","4","6"],"sweep":10}],)"
        R"("files":[{"file":"g0.nam","settings":{"Drive":"0"}},{"file":"g2.nam","settings":{"Drive":"2"}},)"
        R"({"file":"g4.nam","settings":{"Drive":"4"}},{"file":"g6.nam","settings":{"Drive":"6"}}])"
        + (extra.empty() ? std::string() : "," + extra) + "}]}");
    const char* names[] = { "g0.nam", "g2.nam", "g4.nam", "g6.nam" };
    for (size_t i = 0; i < 4; ++i)
        rig.getChildFile (names[i]).replaceWithText (linearNam ({ i < gains.size() ? gains[i] : 1.0f }, 48000.0));
}

/** Renders the first factory bass cabinet and writes it as a WAV file into the user IR folder,
    where a fresh bass processor adopts it as its cabinet. */
inline juce::File writeRenderedCabinet()
{
    std::unique_ptr<cabir::synth::PairRenderer> renderer;
    const auto& cabinets = cabir::factoryCabinets (1);
    const auto render = cabir::synth::renderCab (renderer, cabinets.front().recipe, true);
    auto file = zephyramp::userIrFolder ("MarigoldBass").getChildFile ("rendered-cabinet.wav");
    file.replaceWithData (render.wav->getData(), render.wav->getSize());
    return file;
}
} // namespace proctest
