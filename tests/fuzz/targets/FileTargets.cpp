// Files of devices and cabinets: rig.json, rig packages, impulse responses, TOML and recipes.

#include "targets/Targets.h"

#include "dsp/CabIrStage.h"
#include "formats/Toml.h"
#include "stage/DeviceLibrary.h"
#include "stage/PackFiles.h"
#include "stage/RigSpec.h"
#include "synth/Recipe.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace mbfuzz
{
// Calls require on the file names only when the parser sets ok. A refused text ends the run with
// nothing checked, so the rule is that an accepted rig holds no capture file with an empty name.
int rigJson (const std::uint8_t* data, std::size_t size)
{
    bool ok = false;
    const auto rig = brightloom::rigplayer::parseRigJson (std::string_view (reinterpret_cast<const char*> (data), size), ok);
    if (ok)
        for (const auto& entry : rig.chain)
            for (const auto& file : entry.capture.files)
                require (! file.file.empty(), "a capture file without a name");
    return 0;
}

int rigPackage (const std::uint8_t* data, std::size_t size)
{
    using zephyramp::device::DeviceLibrary;
    // Made once and kept for the process. Each input replaces the same package name in it, so the
    // scan meets the current input and not a pile of earlier ones.
    static const auto folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("mb-fuzz-rigs", "", false);
        f.createDirectory();
        return f;
    }();
    const auto package = folder.getChildFile ("Fuzzed.zephyrrig.zip");
    if (! placeInput (package, data, size))
        return 0;

    juce::Array<DeviceLibrary::Pack> packs;
    juce::Array<DeviceLibrary::Skipped> skipped;
    DeviceLibrary::readFolder (folder, false, packs, {}, 0, nullptr, &skipped);
    for (const auto& pack : packs)
    {
        // The loader is built from a shared pointer, so the array's element is copied into one of
        // its own.
        const auto shared = std::make_shared<const DeviceLibrary::Pack> (pack);
        const auto load = zephyramp::device::makeFileLoader (shared);
        for (const auto& entry : pack.rig.chain)
        {
            // The names come from the rig inside the package, so they need not match a file that
            // is there. The results are dropped: the loads only have to come back.
            for (const auto& file : entry.capture.files)
                (void) load (file.file);
            for (const auto& ir : entry.irFiles)
                (void) load (ir);
        }
        (void) zephyramp::device::readPackFile (pack, "rig.json");
    }
    return 0;
}

int irDecode (const std::uint8_t* data, std::size_t size)
{
    if (auto reader = zephyramp::decodeIr (data, size))
    {
        // What the cabinet stage reads of an accepted IR, in pieces.
        const auto length = static_cast<int> (std::min<juce::int64> (reader->lengthInSamples, 1 << 16));
        // Reading is capped at 65536 samples, whatever length the header claims: a claim of
        // 10000000 still reads 65536. A length of zero gets a buffer of one sample, of which
        // nothing is filled.
        juce::AudioBuffer<float> buffer (1, std::max (length, 1));
        reader->read (&buffer, 0, length, 0, true, false);
    }

    static zephyramp::CabIrStage stage;
    // The comma expression makes the prepare part of a static's initialiser, so it runs on the
    // first call only and later inputs reuse the prepared stage.
    static const bool prepared = (stage.prepareToPlay (zephyramp::dsp::ChainSpec::of (48000.0, 64, 1), true), true);
    (void) prepared;
    // The stage gets the raw bytes again, not the reader above, so its own loading runs even when
    // decodeIr refused them.
    if (stage.loadFromMemory (data, size))
    {
        // A unit impulse, in a block of the same 64 samples the stage was prepared for.
        std::array<float, 64> samples {};
        samples[0] = 1.0f;
        float* channels[] { samples.data() };
        stage.commitStaged();
        stage.process (channels, 1, 64, true);
    }
    return 0;
}

int toml (const std::uint8_t* data, std::size_t size)
{
    const auto parsed = cabir::parseToml (reinterpret_cast<const char*> (data), size);
    if (! parsed.ok)
        return 0;
    // A tree the parser accepted and the limits pass measures is written, and the text reads again.
    cabir::TomlMeasure measure;
    // A tree the measure refuses ends the run here, so the checks below bind the writer only to
    // trees within the limits.
    if (! measure.measureTable (parsed.table))
        return 0;
    cabir::TomlWriter writer;
    writer.writeTable (parsed.table, "", 0);
    require (! writer.failed, "the writer refused a measured tree");
    // The two lengths must agree to the byte, so a change to what the writer emits needs the same
    // change in the measure.
    require (writer.out.size() == measure.length, "the limits pass measured another length than the writer wrote");
    const auto again = cabir::parseToml (writer.out.data(), writer.out.size());
    require (again.ok, "written TOML does not parse again");
    return 0;
}

int recipe (const std::uint8_t* data, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    // The same bytes go separately to readToml, parseRecipe and, if they are strict UTF-8 below 1
    // MiB, parseRecipeOrDefault. Only the state read here is checked further down.
    const auto state = cabir::readToml (text, size);
    (void) cabir::parseRecipe (std::string (text, size));
    // The recipe of a state arrives as a property text, which is well-formed by then.
    if (size < (1 << 20) && brightloom::formats::isStrictUtf8 (std::string_view (text, size)))
        (void) cabir::parseRecipeOrDefault (juce::String::fromUTF8 (text, static_cast<int> (size)));
    if (state)
    {
        // A recipe read is a recipe the writer writes, and what it writes reads back the same.
        const auto written = cabir::writeToml (*state);
        // An empty text is taken as the writer declining the state, and the round trip is skipped.
        if (! written.empty())
        {
            const auto back = cabir::readToml (written.data(), written.size());
            require (back.has_value(), "a written recipe does not read back");
            // The two written texts are compared, not the input with the first of them. The first
            // write may therefore change spacing or order, but the second must repeat it exactly.
            require (cabir::writeToml (*back) == written, "a recipe does not survive a second write");
        }
    }
    return 0;
}
} // namespace mbfuzz
