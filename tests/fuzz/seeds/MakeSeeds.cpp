// Writes the fuzz targets' seeds into tests/fuzz/corpus/<target>/seed-*: small, valid inputs of
// every format, made with the project's own writers (and the framework's, for the files it
// writes), plus the hostile inputs that need those writers (repro-*). Run by hand after a format
// changes: mb_fuzz_seeds <source folder>. Reproducers the fuzzers found are minimised and
// committed beside them (crash-*, timeout-*, slow-*).

#include "../../stage/NamzFixtures.h"
#include "testkit/IrFixtures.h"
#include "testkit/TinyWebp.h"

#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"
#include "processor/Presets.h"
#include "product/MarigoldBass.h"
#include "synth/FactoryCabinets.h"
#include "synth/Recipe.h"
#include "targets/Targets.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// The root that put() writes under. main sets it before it calls the first writer.
juce::File corpus;

// Writes one input as <target>/seed-<name>, making the folder when needed. A name that already
// starts with "repro-" is kept, which separates hostile inputs from ordinary ones. A file of the
// same name is replaced as a whole, so a repeated run does not pile up copies.
void put (const char* target, const juce::String& name, const void* data, size_t size)
{
    const auto folder = corpus.getChildFile (target);
    folder.createDirectory();
    folder.getChildFile (name.startsWith ("repro-") ? name : "seed-" + name).replaceWithData (data, size);
}

// Goes by size() and not by a terminator, so zero bytes survive. The rig player's form byte 0 and
// the picture headers depend on that.
void put (const char* target, const juce::String& name, const std::string& text)
{
    put (target, name, text.data(), text.size());
}

void put (const char* target, const juce::String& name, const juce::MemoryBlock& bytes)
{
    put (target, name, bytes.getData(), bytes.getSize());
}

// Five weights: four for the receptive field of 4 and one for the bias.
std::string linear()
{
    return R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":4,"bias":true},)"
           R"("weights":[0.5,0.25,-0.125,0.0625,0.01],"sample_rate":48000,"metadata":{"loudness":-18.5,"name":"tiny","gain":3}})";
}

std::string lstm()
{
    // One layer of hidden size 2: 4*H*(1+H) cell weights, 4*H biases, then H initial hidden and
    // H initial cell states, then the head (H weights and a bias).
    std::string w;
    // With H = 2 this is 24 + 8 + 2 + 2 + 2 + 1 = 39. The terms have to follow hidden_size and
    // num_layers in the JSON below.
    const int count = 4 * 2 * 3 + 4 * 2 + 2 + 2 + 2 + 1;
    // The values cycle through seven steps from -0.03 to 0.03, so both signs occur and
    // neighbouring weights differ. The empty first separator keeps the list valid JSON.
    for (int i = 0; i < count; ++i)
        w += (i ? "," : "") + std::to_string (0.01 * (i % 7) - 0.03);
    return R"({"version":"0.5.4","architecture":"LSTM","config":{"num_layers":1,"input_size":1,"hidden_size":2},"weights":[)" + w
           + R"(],"sample_rate":48000})";
}

std::string convnet()
{
    std::string w;
    for (int i = 0; i < 40; ++i)
        w += (i ? "," : "") + std::to_string (0.02 * (i % 5));
    return R"({"version":"0.5.4","architecture":"ConvNet","config":{"channels":2,"dilations":[1,2],"batchnorm":false,)"
           R"("activation":"Tanh"},"weights":[)" + w + R"(],"sample_rate":48000})";
}

std::string wavenet()
{
    std::string w;
    for (int i = 0; i < 60; ++i)
        w += (i ? "," : "") + std::to_string (0.01 * (i % 9));
    return R"({"version":"0.5.4","architecture":"WaveNet","config":{"layers":[{"input_size":1,"condition_size":1,)"
           R"("channels":2,"head_size":1,"kernel_size":3,"dilations":[1,2],"activation":"Tanh","gated":false,)"
           R"("head_bias":false}],"head_scale":0.02},"weights":[)" + w + R"(],"sample_rate":48000})";
}

// Feeds each architecture to the targets in up to three forms: JSON text, a container packed with
// default options, and one with the half and shuffle options. nam_model and nam_metadata get only
// the JSON and namz only the containers, while model_build and nam_stage get all three.
void models()
{
    for (const auto& [name, text] : std::vector<std::pair<const char*, std::string>> {
             { "linear.nam", linear() }, { "lstm.nam", lstm() }, { "convnet.nam", convnet() }, { "wavenet.nam", wavenet() } })
    {
        put ("nam_model", name, text);
        put ("model_build", name, text);
        put ("nam_stage", name, text);
        put ("nam_metadata", name, text);
        stagetest::PackOptions plain;
        const auto packed = stagetest::packNamz (nlohmann::json::parse (text), plain);
        // Appending "z" turns linear.nam into linear.namz; the second container becomes
        // linear.namz-half.
        put ("model_build", juce::String (name) + "z", packed.data(), packed.size());
        put ("nam_stage", juce::String (name) + "z", packed.data(), packed.size());
        put ("namz", juce::String (name) + "z", packed.data(), packed.size());
        // Takes a separate options object so that none of these settings reach the default
        // container above. The metadata is passed as JSON text next to the model.
        stagetest::PackOptions half;
        half.version = 2;
        half.half = true;
        half.shuffle = true;
        half.meta = R"({"name":"tiny","tone_type":"clean","gain":5})";
        const auto small = stagetest::packNamz (nlohmann::json::parse (text), half);
        put ("model_build", juce::String (name) + "z-half", small.data(), small.size());
        put ("nam_stage", juce::String (name) + "z-half", small.data(), small.size());
        put ("namz", juce::String (name) + "z-half", small.data(), small.size());
    }

    // A key the Linear model never reads made its warm-up two billion samples long.
    auto unusedKey = nlohmann::json::parse (linear());
    // The Linear config has no such key, so operator[] adds it, here with a one-element array. The
    // number still fits a signed 32-bit integer, which leaves its size as the only unusual thing
    // about it.
    unusedKey["config"]["dilations"] = { 2000000000 };
    put ("nam_stage", "repro-linear-unused-dilation-2e9.nam", unusedKey.dump());
}

// Packs the entries, in the order given, into a zip held in memory. Entry names are used as they
// are, so they must match the file names that rig.json refers to.
juce::MemoryBlock zipOf (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries)
{
    juce::ZipFile::Builder builder;
    // The builder takes ownership of each stream and reads it only in writeToStream, so the stream
    // keeps its own copy of the bytes. The fixed time keeps the archive from changing between runs
    // because of its time stamps.
    for (const auto& [name, bytes] : entries)
        builder.addEntry (new juce::MemoryInputStream (bytes, true), 9, name, juce::Time (2026, 0, 1, 0, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// Copies the characters without a terminating zero, so a zip entry is exactly as long as its text.
juce::MemoryBlock textBlock (const std::string& s)
{
    return juce::MemoryBlock (s.data(), s.size());
}

void rigs (const juce::File& source)
{
    // The smallest rig used here that still has a choice to make: Gain 2 selects a.nam and Gain 5
    // selects b.nam, followed by a cabinet stage with cab.wav. The second capture leaves out the
    // optional-looking levels, lag and polarity that the first one gives, so both shapes get read.
    const std::string small = R"({"format":"zephyrrig","schema":1,"rig_id":"tiny-bass","name":"Tiny Bass","chain":[)"
                              R"({"kind":"nam","slot":"preamp","tone_type":"clean","controls":[{"name":"Gain","role":"gain",)"
                              R"("values":["2","5"],"labels":["2","5"]}],"files":[{"file":"a.nam","settings":{"Gain":"2"},)"
                              R"("input_db":0,"output_db":0,"lag_samples":3,"polarity":1},{"file":"b.nam","settings":{"Gain":"5"}}]},)"
                              R"({"kind":"ir","files":["cab.wav"]}]})";
    put ("rig_json", "small.json", small);

    juce::MemoryBlock factory;
    juce::ZipFile zip (source.getChildFile ("data/factory/Revolt Clean.zephyrrig.zip"));
    // The entry pointer belongs to zip, which has to stay alive while it is used. The stream
    // belongs to the caller, hence the unique_ptr.
    if (auto* entry = zip.getEntry ("rig.json"))
        if (std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (*entry)); in != nullptr)
            in->readIntoMemoryBlock (factory);
    put ("rig_json", "factory.json", factory);

    const auto ir = irtest::audioFile (irtest::testIr (64), 48000.0, 16);
    // Contains every file that the small rig names. Both captures hold the same Linear model, so
    // they differ only in their settings.
    put ("rig_package", "tiny.zip",
         zipOf ({ { "rig.json", textBlock (small) }, { "a.nam", textBlock (linear()) }, { "b.nam", textBlock (linear()) }, { "cab.wav", ir } }));
    // The counterpart of the complete package: the description is there, but no other entry comes
    // with it.
    put ("rig_package", "rig-only.zip", zipOf ({ { "rig.json", factory } }));

    // The rig player's input: the form byte (0 a folder, 1 a package), then rig.json.
    const auto player = [] (const juce::String& name, char form, const std::string& text) {
        // The count-and-character constructor is needed because form may be 0, which would end a C
        // string before it began.
        put ("rig_player", name, std::string (1, form) + text);
    };
    player ("small-folder.json", 0, small);
    player ("small-package.json", 1, small);
    player ("factory-folder.json", 0, factory.toString().toStdString());
    player ("factory-package.json", 1, factory.toString().toStdString());
    // {GRID} marks the two places, one under tone and one under blend, where withGrid puts a grid.
    // Each curve has three values, so a fitting grid has three points.
    const std::string blended = R"({"format":"zephyrrig","name":"Blend","chain":[{"kind":"nam","controls":[{"name":"Gain","role":"gain",)"
                                R"("values":["2","5"]},{"name":"Bass","values":["a","b"]}],"files":[{"file":"a.nam","settings":{"Gain":"2"}},)"
                                R"({"file":"b.nam","settings":{"Gain":"5"}}],"tone":[{"name":"Bass","reference":"a","default":"a","grid":{GRID},)"
                                R"("positions":[{"value":"a","db":[6,0,6]},{"value":"b","db":[0,6,0]}]}],"blend":[{"name":"Mix","sweep":10,)"
                                R"("default":"5","grid":{GRID},"dry":[0,3,6],"positions":[{"value":"0","norm":0,"dry_db":0,"wet_db":-120},)"
                                R"({"value":"10","norm":1,"dry_db":-120,"wet_db":0}]}]}]})";
    const auto withGrid = [&blended] (const std::string& grid) {
        auto text = blended;
        // The marker is six characters long, and its braces go with it, so they are put back
        // around the new text. Each search starts again from the front, so a grid text must not
        // contain the marker itself or the loop would not end.
        for (auto at = text.find ("{GRID}"); at != std::string::npos; at = text.find ("{GRID}"))
            text.replace (at, 6, "{" + grid + "}");
        return text;
    };
    // The well-formed case: three points for curves of three values, between 20 and 20000.
    player ("curves.json", 0, withGrid (R"("f_lo":20,"f_hi":20000,"points":3)"));
    // A grid of two billion points was allocated before any curve length was compared with it; a
    // corner at 0 Hz made NaN frequencies that the curve look-up read past.
    player ("repro-grid-2e9-points.json", 0, withGrid (R"("points":2000000000)"));
    // The point count agrees with the curves here, so comparing lengths is not enough to catch
    // this one.
    player ("repro-grid-f-lo-0.json", 0, withGrid (R"("f_lo":0,"points":3)"));
}

void pictures (const juce::File& source)
{
    const auto art = source.getChildFile ("data/factory/Faces/MarigoldBass");
    for (const char* name : { "fader-cap.webp", "knob-tone.webp", "knob-drive.webp", "sea.webp" })
    {
        // A new block for each picture, because loadFileAsData appends to what the block already
        // holds.
        juce::MemoryBlock bytes;
        art.getChildFile (name).loadFileAsData (bytes);
        put ("face_picture", name, bytes);
    }
    put ("face_picture", "solid-64x64.webp", mbtest::solidWebp (64, 64));
    // With false the helper returns the bare stream without the RIFF container, so the same
    // picture is tried both ways.
    put ("face_picture", "solid-64x64-bitstream.webp", mbtest::solidWebp (64, 64, false));
    // Twelve bytes declaring 117 million pixels, which libwebp decodes; and a container declaring
    // 16383 x 16383 over a cut stream: both took a gigabyte before the pixel budget.
    put ("face_picture", "repro-solid-10000x11700.webp", mbtest::solidWebp (10000, 11700, false));
    // Keeps the first six bytes of the stream, enough to declare the picture's size but not to
    // supply its pixels.
    const auto cut = mbtest::solidWebp (16383, 16383, false).substr (0, 6);
    // The container's own sizes are consistent with the cut: the chunk says 6 bytes, and the RIFF
    // size is 4 + 8 + 6 = 18. The explicit length of 20 is needed because the header contains zero
    // bytes.
    put ("face_picture", "repro-header-16383x16383.webp",
         std::string ("RIFF\x12\0\0\0WEBPVP8L\x06\0\0\0", 20) + cut);
}

// Varies sample rate, bit depth, channel count and container around one impulse response, so the
// files differ in their encoding and not in their source.
void irs()
{
    const auto ir = irtest::testIr (48);
    put ("ir_decode", "mono16.wav", irtest::audioFile (ir, 48000.0, 16));
    put ("ir_decode", "mono24.wav", irtest::audioFile (ir, 44100.0, 24));
    put ("ir_decode", "stereo32.wav", irtest::audioFile (ir, 96000.0, 32, 2));
    // The channel count of 1 has to be written out here, since the format comes after it in the
    // argument list.
    put ("ir_decode", "mono16.aiff", irtest::audioFile (ir, 48000.0, 16, 1, irtest::Format::aiff));
    put ("ir_decode", "stereo24.aiff", irtest::audioFile (ir, 44100.0, 24, 2, irtest::Format::aiff));
}

void recipes()
{
    int n = 0;
    // Takes the first three factory cabinets, or fewer if there are not that many.
    for (const auto& cabinet : cabir::factoryCabinets (1))
    {
        if (n == 3)
            break;
        const auto text = cabir::writeToml (cabinet.recipe);
        put ("recipe", "bass-" + juce::String (n) + ".toml", text);
        // The same text serves both the recipe reader and the plain TOML parser. n moves on only
        // here, after the other file has used it, so both get the same number.
        put ("toml", "bass-" + juce::String (n++) + ".toml", text);
    }
    put ("toml", "forms.toml", "# comment\ntitle = \"x\\u00e9\"\nint = -0x10\nfloat = 1.5e3\n[a.b]\nc = [1, 2, 3]\n"
                                "d = { e = true, f = 'lit' }\n[[arr]]\nk = 1\n[[arr]]\nk = 2\nml = \"\"\"\nline\n\"\"\"\n");
}

// Takes its inputs from a live processor: the state it saves itself, states assembled by hand from
// its trees, and a preset written to disk. The assembled ones need addProductTags before they are
// turned into binary, as they do not pass through getStateInformation.
void processorFiles()
{
    zephyramp::AmpProcessor processor (zephyramp::underwater::product);
    processor.prepareToPlay (48000.0, 256);

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    put ("state_restore", "workspace.bin", blob);

    // Only the parameter tree, without the rest of what buildStateTree returns.
    auto bare = processor.parameters.copyState();
    processor.addProductTags (bare);
    juce::MemoryBlock bareBlob;
    juce::AudioProcessor::copyXmlToBinary (*bare.createXml(), bareBlob);
    put ("state_restore", "bare-state.bin", bareBlob);

    // A state whose user cabinet IR travels inside it.
    auto withIr = processor.buildStateTree();
    const auto ir = irtest::audioFile (irtest::testIr (32), 48000.0, 16);
    juce::ValueTree irs ("EmbeddedIRs");
    juce::ValueTree entry ("IR");
    entry.setProperty ("data", ir, nullptr);
    irs.appendChild (entry, nullptr);
    withIr.appendChild (irs, nullptr);
    processor.addProductTags (withIr);
    // A ValueTree is a handle to shared data, so setting a property on live changes withIr. The
    // same goes for entry after it has been appended.
    auto live = withIr.getChildWithName ("Live").getChild (0);
    // The selected cabinet is named by a key computed from the very bytes that are embedded, which
    // ties the two together.
    live.setProperty ("cab_ir_user", zephyramp::irKey (ir), nullptr);
    juce::MemoryBlock irBlob;
    // Must come before entry and live are changed below: the hostile state reuses this same tree.
    juce::AudioProcessor::copyXmlToBinary (*withIr.createXml(), irBlob);
    put ("state_restore", "embedded-ir.bin", irBlob);

    // The same with an AIFF of 0x8000 channels as the IR: the chain sync decodes it.
    const unsigned char aiff[] { 'F', 'O', 'R', 'M', 0, 0, 0, 30, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18,
                                 0x80, 0x00, 0, 0, 0, 64, 0, 16, 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 };
    const juce::MemoryBlock badIr (aiff, sizeof aiff);
    // Overwrites the IR and then its key inside withIr. Both have to change, or the state would
    // select an IR other than the one it carries.
    entry.setProperty ("data", badIr, nullptr);
    live.setProperty ("cab_ir_user", zephyramp::irKey (badIr), nullptr);
    juce::MemoryBlock badBlob;
    juce::AudioProcessor::copyXmlToBinary (*withIr.createXml(), badBlob);
    put ("state_restore", "repro-embedded-aiff-channels.bin", badBlob);

    // The presets need the host and channels of this engine type, and the pointer is used without
    // a test, so the product chosen above must be one that runs on channels::Engine.
    auto* engine = dynamic_cast<zephyramp::channels::Engine*> (processor.engine());
    zephyramp::channels::Presets presets { engine->host, engine->channels };
    presets.save ("Seed");
    juce::MemoryBlock preset;
    // save() has written the preset to disk, and fileOf finds it again by the same name, so the
    // seed is exactly what the preset writer produces.
    presets.fileOf ("Seed").loadFileAsData (preset);
    put ("preset", "saved.marigoldbass", preset);
    put ("preset", "bare.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<state chain=\"bass\" product=\"MarigoldBass\">\r\n"
                               "  <PARAM id=\"comp_ratio\" value=\"4.0\"/>\r\n  <!-- note -->\r\n</state>\r\n");
}

void settingsFiles()
{
    put ("settings_json", "settings.json", "{\n  \"tuner_display\": 1,\n  \"tuner_reference_hz\": 440.0,\n  \"tuner_floor_db\": -60,\n"
                                            "  \"tuner_tuning\": \"E-A-D-G\",\n  \"landscape\": {\"look\": 2, \"fps\": 30},\n"
                                            "  \"capture_folder\": \"/home/u/caps\",\n  \"view_lit_by_guitar\": false, \"list\": [1, 2.5, null]\n}\n");

    // Both settings files are made at this one temporary path by the framework's own writer, read
    // back as text and then deleted.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("seed", ".settings", false);
    {
        // The inner scope ends the PropertiesFile before its file is read and deleted; its
        // destructor can still save pending changes.
        juce::PropertiesFile props (file, {});
        props.setValue ("updateLastSeenLatest", "1.2.0");
        props.setValue ("updateLastCheckEpoch", "1767225600");
        props.setValue ("updateAutoCheck", true);
        props.save();
    }
    put ("update_settings", "update.settings", file.loadFileAsString().toStdString());
    // Without this the next PropertiesFile would load the update keys from the same path and mix
    // them into the standalone settings.
    file.deleteFile();
    {
        juce::PropertiesFile props (file, {});
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "ALSA");
        // The ampersand and quotes force the writer to escape them, so the seed contains entities.
        setup.setAttribute ("audioOutputDeviceName", "Out & \"main\"");
        props.setValue ("audioSetup", &setup);
        props.setValue ("shouldMuteInput", true);
        // The 13 bytes are eight before <a/>, its four characters and the literal's closing zero.
        // The framework's encoding writes them as "13." and ceil(13 * 8 / 6) = 18 characters.
        props.setValue ("filterState", juce::MemoryBlock ("\x56\x43\x32\x21\x05\0\0\0<a/>", 13).toBase64Encoding());
        props.setValue ("windowX", 120);
        props.setValue ("inputOf Scarlett 2i2", "0 1");
        props.save();
    }
    put ("standalone_settings", "standalone.settings", file.loadFileAsString().toStdString());
    file.deleteFile();
}

/** The form byte, then the body. */
std::string reply (char form, const char* body)
{
    // Built by count so that any form byte, even zero, stays in front of the body.
    std::string s (1, form);
    s.append (body);
    return s;
}

// The three lead bytes, 0x40, 0x41 and 0x42, differ only in their lowest two bits, which run 0, 1,
// 2 in the order of the forms.
void replies()
{
    // The first byte picks the form (0 site, 1 code host latest, 2 code host list) and the read size.
    put ("update_reply", "site.json", reply ('\x40', R"({"schema":1,"latest":"1.2.0","outdated":true,)"
                                      R"("url":"https://heronswake.com/marigold","notes":"Faster \u00e9 start."})"));
    put ("update_reply", "latest.json", reply ('\x41', R"({"tag_name":"v1.2.0","html_url":"https://github.com/heronswake/)"
                                        R"(marigold-bass/releases/tag/v1.2.0","name":"Marigold 1.2","draft":false,"prerelease":false})"));
    // The order is deliberate test material: the highest version is a pre-release, the highest of
    // the others comes last, and one tag has a "v" before its number.
    put ("update_reply", "list.json", reply ('\x42', R"([{"tag_name":"marigold-1.1.0","draft":false},{"tag_name":"marigold-v1.3.0",)"
                                      R"("prerelease":true},{"tag_name":"marigold-1.2.0","name":"1.2","html_url":"https://github.com/x"}])"));
}
} // namespace

// Needs the source folder both for reading the factory data and for placing the corpus. The
// process set-up and the corpus root come first because the writers rely on them; the writers
// themselves share no results and could run in another order.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: mb_fuzz_seeds <source folder>\n");
        return 2;
    }
    mbfuzz::setUpProcess();
    const juce::File source (juce::String::fromUTF8 (argv[1]));
    corpus = source.getChildFile ("tests/fuzz/corpus");
    models();
    rigs (source);
    pictures (source);
    irs();
    recipes();
    processorFiles();
    settingsFiles();
    replies();
    return 0;
}
