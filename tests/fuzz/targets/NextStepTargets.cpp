// One step past the readers: what the program does with what they accepted. A rig description
// played by the rig player, a capture run by a model stage across rate changes, and a face
// picture through the art decoders with their caps.

#include "targets/Targets.h"

#include "panel/Art.h"
#include "rig/AmpStage.h"
#include "rig/CapturedBlock.h"
#include "stage/DeviceLibrary.h"
#include "stage/NamStage.h"
#include "underwater/WorldPictures.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mbfuzz
{
namespace
{
/** A tiny Linear capture, the model every file a fuzzed rig names can find beside it. */
constexpr const char* tinyCapture = R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":3,"bias":false},)"
                                    R"("weights":[0.6,0.3,-0.1],"sample_rate":48000,"metadata":{"loudness":-18}})";

/** The capture file names of the seeds (the small rig's and the factory rigs'). */
constexpr const char* captureNames[] { "a.nam", "b.nam", "clean-g2.namz", "clean-g5.namz", "clean-g8.namz" };

juce::File scratchFolder (const char* name)
{
    auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false);
    f.createDirectory();
    return f;
}

/** Plays blocks of a low sine through the amp stage, one chain-sync pass (inline jobs, drained
    continuations) before each, and checks that every sample is finite. */
void playBlocks (zephyramp::core::CapturedBlock& block, zephyramp::dsp::AmpStage& amp,
                 std::vector<zephyramp::core::CapturedBlock::Task>& posted, int count, int size, int channels)
{
    std::vector<float> left (static_cast<size_t> (size)), right (static_cast<size_t> (size));
    for (int b = 0; b < count; ++b)
    {
        block.pump ([] (zephyramp::core::CapturedBlock::Task t) { t(); });
        auto queue = std::move (posted);
        posted.clear();
        for (auto& t : queue)
            t();
        amp.growWire (amp.modelLatency());

        for (int i = 0; i < size; ++i)
            left[size_t (i)] = right[size_t (i)] = 0.3f * std::sin (0.004f * float (b * size + i));
        float* ch[2] { left.data(), right.data() };
        zephyramp::dsp::SlotBlock slot;
        slot.channels = ch;
        slot.numChannels = channels;
        slot.numSamples = size;
        amp.process (slot);
        amp.finish (slot);
        for (int i = 0; i < size; ++i)
            require (std::isfinite (left[size_t (i)]) && std::isfinite (right[size_t (i)]), "the rig player played a sample that is not finite");
    }
}
} // namespace

int rigPlayer (const std::uint8_t* data, std::size_t size)
{
    using zephyramp::device::DeviceLibrary;
    static const auto folder = scratchFolder ("mb-fuzz-player");
    if (size == 0)
        return 0;

    // The first byte picks the form: a rig folder, or a rig package of the same files.
    const bool package = (data[0] & 1) != 0;
    const juce::MemoryBlock rigJson (data + 1, size - 1);
    folder.deleteRecursively();
    folder.createDirectory();
    if (package)
    {
        juce::ZipFile::Builder zip;
        zip.addEntry (new juce::MemoryInputStream (rigJson, true), 0, "rig.json", juce::Time (2026, 0, 1, 0, 0));
        for (const char* name : captureNames)
            zip.addEntry (new juce::MemoryInputStream (tinyCapture, std::strlen (tinyCapture), true), 0, name, juce::Time (2026, 0, 1, 0, 0));
        juce::MemoryOutputStream out;
        zip.writeToStream (out, nullptr);
        if (! placeInput (folder.getChildFile ("Fuzzed.zephyrrig.zip"), static_cast<const std::uint8_t*> (out.getData()), out.getDataSize()))
            return 0;
    }
    else
    {
        const auto rig = folder.getChildFile ("Fuzzed");
        if (! placeInput (rig.getChildFile ("rig.json"), static_cast<const std::uint8_t*> (rigJson.getData()), rigJson.getSize()))
            return 0;
        for (const char* name : captureNames)
            if (! placeInput (rig.getChildFile (name), reinterpret_cast<const std::uint8_t*> (tinyCapture), std::strlen (tinyCapture)))
                return 0;
    }

    juce::Array<DeviceLibrary::Pack> packs;
    DeviceLibrary::readFolder (folder, false, packs, {}, 0, nullptr);
    if (packs.isEmpty())
        return 0;

    std::vector<zephyramp::core::CapturedBlock::Task> posted;
    zephyramp::core::CapturedBlock block;
    block.setPoster ([&posted] (zephyramp::core::CapturedBlock::Task t) { posted.push_back (std::move (t)); });
    zephyramp::dsp::AmpStage amp (block);
    zephyramp::dsp::ChainSpec spec;
    spec.sampleRate = 48000.0;
    spec.maxBlock = 64;
    spec.bassChannels = 1;
    amp.prepare (spec);
    block.setDevices (packs);
    block.select (0);
    for (int knob = 0; knob < 2; ++knob)
        block.applyToneKnob (knob, 0.7f);
    playBlocks (block, amp, posted, 12, 64, 1);

    // A device change of rate and block, as the next audio start makes it.
    spec.sampleRate = 44100.0;
    spec.maxBlock = 128;
    spec.bassChannels = 2;
    amp.prepare (spec);
    playBlocks (block, amp, posted, 6, 128, 2);
    block.detachJobs();
    return 0;
}

int namStage (const std::uint8_t* data, std::size_t size)
{
    using brightloom::nam::NamStage;
    const auto* bytes = reinterpret_cast<const std::byte*> (data);
    auto shared = std::make_shared<const std::vector<std::byte>> (bytes, bytes + size);
    NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000.0, 64, 1));
    if (! stage.install (NamStage::prepareModel (shared, 48000.0, 64, 0.0f, 1, NamStage::Warm::Minimal)))
        return 0;

    std::vector<float> left (128), right (128);
    const auto play = [&] (int count, int length, int channels) {
        for (int b = 0; b < count; ++b)
        {
            for (int i = 0; i < length; ++i)
                left[size_t (i)] = right[size_t (i)] = 0.25f * std::sin (0.01f * float (b * length + i));
            float* ch[2] { left.data(), right.data() };
            stage.process (ch, channels, length, true);
        }
    };
    play (4, 64, 1);
    // Each prepare settles the played model with silence: its length must stay bounded.
    stage.prepare (zephyramp::dsp::ChainSpec::of (44100.0, 128, 2));
    play (4, 128, 2);
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000.0, 32, 1));
    play (4, 32, 1);
    stage.clearModel();
    play (1, 32, 1);
    stage.collectGarbage();
    return 0;
}

int facePicture (const std::uint8_t* data, std::size_t size)
{
    using namespace zephyramp;
    const auto withinBudget = [] (int width, int height) {
        return width >= 1 && height >= 1 && width <= face::maxArtSide && height <= face::maxArtSide
            && std::int64_t (width) * height <= face::maxArtPixels;
    };
    const auto image = face::decodeWebp (data, size);
    if (image.isValid())
        require (withinBudget (image.getWidth(), image.getHeight()), "the art decoder made a picture beyond its budget");
    const auto picture = underwater::decodePicture (data, size);
    if (picture.width > 0)
        require (withinBudget (picture.width, picture.height)
                     && picture.rgba.size() == size_t (picture.width) * size_t (picture.height) * 4,
                 "the scene decoder made a picture beyond its budget");

    // The art lookup: the file in the art folder the environment names, read within its cap.
    static const auto folder = scratchFolder ("mb-fuzz-art");
    if (! placeInput (folder.getChildFile ("fuzzed.webp"), data, size))
        return 0;
    const char* before = std::getenv ("UNDERWATER_ART_DIR");
    const std::string saved = before != nullptr ? before : "";
    setenv ("UNDERWATER_ART_DIR", folder.getFullPathName().toRawUTF8(), 1);
    const auto art = face::loadArt ("MarigoldBass", "fuzzed.webp");
    if (before != nullptr)
        setenv ("UNDERWATER_ART_DIR", saved.c_str(), 1);
    else
        unsetenv ("UNDERWATER_ART_DIR");
    require (art.isValid() == image.isValid(), "the art lookup and the decoder disagree on the same bytes");
    return 0;
}
} // namespace mbfuzz
