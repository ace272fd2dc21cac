#pragma once

// Fixtures of a whole processor: a device of tiny Linear captures, a rendered cabinet IR and demo
// loops, written into the product's user folders of the current (temporary) home.

#include "appkit/ProductFolders.h"
#include "processor/CabRequests.h"
#include "synth/CabSynth.h"
#include "synth/FactoryCabinets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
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

/** Writes loop n of the bass set's demo loops below the current home: `seconds` of a sine at
    `hz`, 16-bit mono at `rate`. Returns its length in samples. */
inline int writeDemoLoop (int n, double hz = 41.2, double rate = 44100.0, double seconds = 0.25)
{
    const int length = static_cast<int> (rate * seconds);
    juce::AudioBuffer<float> loop (1, length);
    for (int i = 0; i < length; ++i)
        loop.setSample (0, i, 0.5f * static_cast<float> (std::sin (2.0 * 3.14159265358979323846 * hz * i / rate)));
    const auto file = zephyramp::demoLoopFile (true, n);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (loop, 0, length);
    return length;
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
