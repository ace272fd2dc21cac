// mb_capture_pack: turns trained captures into the factory devices.
//
//   mb_capture_pack <work folder> <factory folder>
//   mb_capture_pack --unpack <factory folder> <work folder>
//
// For every factory device: measures its tone maps (swept EQ sections fitted to the tone stack's
// responses at every knob position) and its blend map from the circuit, writes rig.json, and packs
// it with the device's trained models into <factory>/<name>.zephyrrig.zip; then writes the set list
// sets/MarigoldBass.txt. Checks every package it wrote with the product's own readers and prints
// each capture's error-to-signal ratio on the held-out phrase. Each device's output trim levels the
// channels: measured through the product's processor at each channel's defaults (Levels.h), with
// the packages first written untrimmed. Also writes <work>/summary.json.
//
// --levels <factory folder> prints the channels' levels as the packages there play them.
//
// --unpack does the reverse for the models: it writes every capture of the packages as the training
// left it (<work>/<id>/<id>.nam and result.json), so that the shipped set packs again without
// training.

#include "BandFit.h"
#include "Devices.h"
#include "Fidelity.h"
#include "Levels.h"
#include "NamzWrite.h"
#include "Signals.h"

#include "rig/ToneBands.h"
#include "stage/Namz.h"
#include "stage/RigSpec.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace
{
using namespace zephyramp::capture;
using brightloom::rigplayer::RigSpec;
using Json = nlohmann::ordered_json;

constexpr double rate = Circuit::sampleRate;
constexpr int toneSweep = 100;
constexpr int toneReference = 50;
constexpr int blendSweep = 10;

// Mean square in dB. The floor of 1e-20 makes silence, and an empty signal too, read -200 dB
// instead of minus infinity.
double levelDb (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += static_cast<double> (v) * v;
    return 10.0 * std::log10 (std::max (sum / static_cast<double> (std::max<size_t> (x.size(), 1)), 1e-20));
}

double round4 (double v)
{
    return std::round (v * 1e4) / 1e4;
}

// Throws on a missing file, because JUCE would return an empty string for it and the JSON parser's
// message would not name the file.
std::string readText (const juce::File& f)
{
    if (! f.existsAsFile())
        throw std::runtime_error ("missing " + f.getFullPathName().toStdString());
    return f.loadFileAsString().toStdString();
}

// 48 frequencies spaced evenly on a log scale, both ends included: i = 0 gives 25 Hz, i = 47 gives
// 16 kHz, and each is about 15 % above the one before.
std::vector<double> toneGrid()
{
    std::vector<double> hz;
    for (int i = 0; i < 48; ++i)
        hz.push_back (25.0 * std::pow (16000.0 / 25.0, i / 47.0));
    return hz;
}

// Moves one knob and leaves the other two at the defaults of ToneSettings. 0 is bass, 1 is middle
// and any other number is treble; fitToneMaps lists its knobs in the same order.
ToneSettings withKnob (int knob, double position)
{
    ToneSettings s;
    (knob == 0 ? s.bass : knob == 1 ? s.middle : s.treble) = position;
    return s;
}

/** The knob's responses against its reference at every tenth of the sweep. */
KnobResponses measureKnob (int knob)
{
    KnobResponses m;
    m.hz = toneGrid();
    // Ten responses come out of eleven steps, since the reference step is skipped. Entry i of
    // deviations and entry i of db belong to the same step and are pushed in the same pass.
    for (int step = 0; step <= toneSweep; step += 10)
    {
        if (step == toneReference)
            continue;
        // The sweep counts 0 to 100 while the circuit's knob runs 0 to 10, so step 30 is position
        // 3.
        const double position = step * 10.0 / toneSweep;
        // Each side of the reference is scaled by its own length, so the ends are -1 and +1
        // wherever the reference lies. Here step 20 gives -0.6 and step 80 gives 0.6.
        m.deviations.push_back (step < toneReference ? (step - toneReference) / double (toneReference)
                                                     : (step - toneReference) / double (toneSweep - toneReference));
        std::vector<double> db;
        // Dividing by the response at the default settings leaves only what the knob changes; the
        // stack's own curve cancels out.
        for (const double f : m.hz)
            db.push_back (20.0 * std::log10 (Circuit::toneMagnitude (withKnob (knob, position), f) / Circuit::toneMagnitude ({}, f)));
        m.db.push_back (std::move (db));
    }
    return m;
}

// Sets the values a fit starts from; hzAt and qAt keep the defaults of RigSpec::Band.
RigSpec::Band band (RigSpec::BandType type, double hz, double q, double lo, double hi)
{
    RigSpec::Band b;
    b.type = type;
    b.hz = hz;
    b.q = q;
    b.rangeDb = { lo, hi };
    return b;
}

// These words go into rig.json and are read back by the product's parser, so they have to be
// spelled as it expects. The switch has no default, which lets a compiler warn when a band type is
// added; the last return serves a value outside the enum.
const char* typeText (RigSpec::BandType t)
{
    switch (t)
    {
        case RigSpec::BandType::lowShelf: return "low_shelf";
        case RigSpec::BandType::bell: return "bell";
        case RigSpec::BandType::highShelf: return "high_shelf";
        case RigSpec::BandType::tilt: return "tilt";
    }
    return "bell";
}

// One knob's fitted sections. worstDb is the error left by the fit; it is printed and goes into
// the summary, but not into the rig.
struct ToneMap
{
    std::string name;
    Sections sections;
    double worstDb;
};

std::vector<ToneMap> fitToneMaps()
{
    using T = RigSpec::BandType;
    // The starting point of each fit: one band with a range of its own does the main work, and the
    // bands with a range of 0 to 0 begin flat. The position in this list is the knob number given
    // to measureKnob, so the order must stay bass, middle, treble.
    const struct
    {
        const char* name;
        Sections start;
    } knobs[] = {
        { "Bass", { band (T::lowShelf, 150.0, 0.7, -12.0, 5.0), band (T::bell, 250.0, 1.0, 0.0, 0.0), band (T::bell, 60.0, 1.0, 0.0, 0.0) } },
        { "Middle", { band (T::bell, 700.0, 0.8, -8.0, 3.5), band (T::highShelf, 2000.0, 0.7, -3.0, 1.0), band (T::lowShelf, 200.0, 0.7, 0.0, 0.0) } },
        { "Treble", { band (T::highShelf, 1500.0, 0.7, -3.5, 12.0), band (T::bell, 300.0, 1.0, 0.0, 0.0), band (T::bell, 4000.0, 1.0, 0.0, 0.0) } },
    };
    std::vector<ToneMap> maps;
    for (int k = 0; k < 3; ++k)
    {
        const auto measured = measureKnob (k);
        auto sections = fitSections (measured, knobs[k].start, rate);
        // The error is taken before toneJson rounds the sections to four decimals.
        maps.push_back ({ knobs[k].name, sections, worstError (measured, sections, rate) });
    }
    return maps;
}

Json toneJson (const std::vector<ToneMap>& maps)
{
    Json tone = Json::array();
    for (const auto& m : maps)
    {
        // Names where the other two knobs stood while this one was measured: the Bass entry lists
        // Middle and Treble at "50". Knob positions are written as text throughout the rig, hence
        // to_string.
        Json point = Json::object();
        for (const auto& other : maps)
            if (other.name != m.name)
                point[other.name] = std::to_string (toneReference);
        Json sections = Json::array();
        for (const auto& b : m.sections)
            sections.push_back ({ { "type", typeText (b.type) },
                                  { "hz", round4 (b.hz) },
                                  { "q", round4 (b.q) },
                                  { "range_db", { round4 (b.rangeDb[0]), round4 (b.rangeDb[1]) } },
                                  { "hz_at", { round4 (b.hzAt[0]), round4 (b.hzAt[1]) } },
                                  { "q_at", { round4 (b.qAt[0]), round4 (b.qAt[1]) } } });
        tone.push_back ({ { "name", m.name },
                          { "sweep", toneSweep },
                          { "placement", "post" },
                          { "reference", std::to_string (toneReference) },
                          { "default", std::to_string (toneReference) },
                          { "operating_point", point },
                          { "sections", sections } });
    }
    return tone;
}

// A gain of 0 has no finite level. The floor joins on without a jump, as a gain of 1e-6 is -120
// dB.
double dbOrFloor (double gain)
{
    return gain > 1e-6 ? round4 (20.0 * std::log10 (gain)) : -120.0;
}

Json blendJson (const Device& device, double referenceLoudness)
{
    // The dry path: the input buffer's coupling high-pass, flat above the bass range.
    const int points = 61;
    Json dry = Json::array();
    // The coefficients of a one-pole high-pass by the bilinear transform. The tangent bends the
    // corner so that it falls on inputCouplingHz exactly at this sample rate.
    const double k = std::tan (juce::MathConstants<double>::pi * Circuit::inputCouplingHz / rate);
    const double b0 = 1.0 / (1.0 + k), a1 = (k - 1.0) / (k + 1.0);
    for (int i = 0; i < points; ++i)
    {
        // 61 points over three decades make 20 steps to the decade: i = 0 is 20 Hz, i = 20 is 200
        // Hz and i = 60 is 20 kHz. The grid entry of the JSON states the same ends and count and
        // has to change along with this formula.
        const double f = 20.0 * std::pow (1000.0, i / double (points - 1));
        // This is z to the power -1, the one-sample delay, as the minus sign in the angle shows;
        // the response below is written in terms of it.
        const auto z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / rate);
        dry.push_back (round4 (20.0 * std::log10 (std::abs (b0 * (1.0 - z) / (1.0 + a1 * z)))));
    }
    // Eleven positions from 0 to 10. The levels of both paths come from the circuit's own shares,
    // so a share of 0 is written as -120 dB.
    Json positions = Json::array();
    for (int p = 0; p <= blendSweep; ++p)
        positions.push_back ({ { "value", std::to_string (p) },
                               { "label", std::to_string (p) },
                               { "norm", p / double (blendSweep) },
                               { "dry_db", dbOrFloor (Circuit::dryShare (p)) },
                               { "wet_db", dbOrFloor (Circuit::wetShare (p)) } });
    const Circuit circuit (device.voicing, Controls {});
    // The model stage plays a capture normalised to -18 dB by its loudness; the dry path is not,
    // so its level carries the same offset to keep the circuit's balance.
    const double dryLevel = 20.0 * std::log10 (circuit.dryGain()) + (-18.0 - referenceLoudness);
    // For a reference loudness of -15 dB the offset is -3 dB: the capture is turned down by 3 dB
    // to reach -18, and the dry path goes down with it. Json::array and the inner Json are spelled
    // out so that the single entry stays an object inside an array.
    return Json::array ({ Json { { "name", "Blend" },
                                 { "sweep", blendSweep },
                                 { "reference", std::to_string (blendSweep) },
                                 { "default", std::to_string (blendSweep) },
                                 { "dry_end", "0" },
                                 { "law", "linear" },
                                 { "gains_measured", true },
                                 { "polarity", measuredPolarity (device.voicing) },
                                 { "grid", { { "f_lo", 20 }, { "f_hi", 20000 }, { "points", points } } },
                                 { "dry", dry },
                                 { "dry_level_db", round4 (dryLevel) },
                                 { "positions", positions } } });
}

// A trained capture ready to pack. bytes is the finished NAMZ container and file its name in the
// package. loudness is the circuit's level in dB on the reference plucks, while validationEsr and
// epochs are taken from the training's result.json.
struct Trained
{
    int gain;
    std::string file, bytes;
    double loudness, validationEsr;
    int epochs;
};

// Builds the whole of rig.json for a device. captures must not be empty, as the first one supplies
// the fallback loudness.
Json rigJson (const Device& device, const std::vector<Trained>& captures, const Json& tone, double outputDb)
{
    Json gainValues = Json::array(), files = Json::array();
    // The knob lists all eleven gain values, whichever of them the device has a capture for.
    for (int g = 0; g <= 10; ++g)
        gainValues.push_back (std::to_string (g));
    // The blend carries one dry level for the whole device, so one capture has to stand for all:
    // the one at gain 5, or the first when there is none at 5.
    double referenceLoudness = captures.front().loudness;
    for (const auto& c : captures)
    {
        if (c.gain == 5)
            referenceLoudness = c.loudness;
        // Scaling by 100 around round4 keeps six decimals of the error ratio: 0.01234567 becomes
        // 0.012346. Four would leave little of a small ratio.
        files.push_back ({ { "file", c.file },
                           { "settings", { { "Gain", std::to_string (c.gain) }, { "Level", "5" } } },
                           { "input_db", 0 },
                           { "output_db", 0 },
                           { "epochs", c.epochs },
                           { "esr", round4 (c.validationEsr * 1e2) / 1e2 } });
    }
    const auto& parts = partsOf (device.voicing);
    const std::string circuit = std::string ("input buffer, two triode stages") + (parts.diode ? ", diode clipper" : "")
                                + ", passive bass/middle/treble stack, dry blend";
    // A whole input_db is written as an integer, 6 and not 6.0, and any other value as it is.
    // Level has the single value "5", the same one that each file's settings name.
    Json entry = {
        { "kind", "nam" },
        { "slot", "preamp" },
        { "gear", { { "make", maker }, { "model", device.name }, { "type", "bass preamp" }, { "year", 2026 } } },
        { "tone_type", device.toneType },
        { "voicing", parts.id },
        { "circuit", circuit },
        { "input_db", std::round (device.inputDb) == device.inputDb ? Json (static_cast<int> (device.inputDb)) : Json (device.inputDb) },
        { "output_db", outputDb },
        { "controls",
          { { { "name", "Gain" }, { "role", "gain" }, { "sweep", 10 }, { "values", gainValues }, { "labels", gainValues } },
            { { "name", "Level" }, { "role", "generic" }, { "values", { "5" } }, { "labels", { "5" } } } } },
        { "files", files },
        { "tone", tone },
        { "blend", blendJson (device, referenceLoudness) },
    };
    // The chain is made with Json::array because braces around a single JSON value can be taken as
    // a copy of that value, which would lose the array.
    return { { "format", "zephyrrig" },
             { "schema", 1 },
             { "rig_id", device.rigId },
             { "family_id", familyId },
             { "name", device.name },
             { "modeled_by", maker },
             { "chain", Json::array ({ entry }) } };
}

void writeZip (const juce::File& target, const std::vector<std::pair<std::string, std::string>>& entries)
{
    juce::ZipFile::Builder builder;
    // A fixed time keeps the packages byte for byte the same from run to run.
    const juce::Time stamp (2026, 0, 1, 0, 0, 0, 0, false);
    // The stream keeps its own copy of the text and the builder takes ownership of the stream, so
    // nothing here has to be freed. 9 is the strongest compression.
    for (const auto& [name, text] : entries)
        builder.addEntry (new juce::MemoryInputStream (text.data(), text.size(), true), 9, name, stamp);
    // A JUCE file stream opens an existing file at its end, so without the delete a second run
    // would append its package to the old one.
    target.deleteFile();
    juce::FileOutputStream out (target);
    if (! out.openedOk() || ! builder.writeToStream (out, nullptr))
        throw std::runtime_error ("cannot write " + target.getFullPathName().toStdString());
}
} // namespace

/** mb_capture_pack --unpack <factory> <work>: the trained models and their results out of the packages. */
int unpack (const juce::File& factory, const juce::File& work)
{
    for (const auto& device : factoryDevices())
    {
        const auto package = factory.getChildFile (packageFileName (device));
        juce::ZipFile zip (package);
        // Reads one entry whole. A null stream stands for a missing entry and for one that cannot
        // be opened, and both throw with the entry's name.
        const auto entryText = [&] (const std::string& name) {
            const auto* entry = zip.getEntry (juce::String (name));
            std::unique_ptr<juce::InputStream> in (entry != nullptr ? zip.createStreamForEntry (*entry) : nullptr);
            if (in == nullptr)
                throw std::runtime_error ("no " + name + " in " + package.getFullPathName().toStdString());
            juce::MemoryBlock bytes;
            in->readIntoMemoryBlock (bytes);
            // The size is passed along because a packed model is binary and may hold zero bytes,
            // where a plain C string would end.
            return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
        };
        const auto rig = nlohmann::json::parse (entryText ("rig.json"));
        for (const int gain : device.gains)
        {
            const auto id = captureId (device, gain);
            const auto file = modelFileName (device, gain);
            const auto bytes = entryText (file);
            // The limit caps how much text a package can make this unpack. An empty result is how
            // a failure shows.
            const auto text = namz::unpack (bytes.data(), bytes.size(), namz::kMaxTextBytes);
            if (text.empty())
                throw std::runtime_error (file + " does not unpack");
            // Stays null until the rig lists the file, which the test after the loop relies on.
            // The fields are the ones packing reads back, esr_validation and epochs; the ratio is
            // the one rigJson rounded to six decimals.
            nlohmann::json result;
            for (const auto& f : rig.at ("chain").at (0).at ("files"))
                if (f.at ("file") == file)
                    result = { { "name", id }, { "esr_validation", f.at ("esr") }, { "epochs", f.at ("epochs") } };
            if (result.is_null())
                throw std::runtime_error ("the rig of " + package.getFileName().toStdString() + " does not list " + file);
            // The folder and both file names follow the layout that packing reads, so the output
            // can serve as a work folder as it is.
            const auto folder = work.getChildFile (id);
            folder.createDirectory();
            if (! folder.getChildFile (id + ".nam").replaceWithData (text.data(), text.size())
                || ! folder.getChildFile ("result.json").replaceWithText (result.dump (2) + "\n"))
                throw std::runtime_error ("cannot write " + folder.getFullPathName().toStdString());
        }
    }
    return 0;
}

/** mb_capture_pack --check <model> <clean|dirt|drive> <gain>: one trained model against its circuit. */
int check (const char* file, const std::string& voicingId, double gain)
{
    // Compares the text with the id of each voicing in turn; when none fits, the loop runs out and
    // the message below is printed.
    for (const auto v : { Voicing::clean, Voicing::dirt, Voicing::drive })
        if (voicingId == partsOf (v).id)
        {
            juce::MemoryBlock bytes;
            if (! juce::File::getCurrentWorkingDirectory().getChildFile (file).loadFileAsData (bytes))
                throw std::runtime_error (std::string ("cannot read ") + file);
            // Only the gain comes from the command line; the other controls stay at their
            // defaults, as they do when packing measures its captures.
            Controls controls;
            controls.gain = gain;
            std::printf ("%s\n%s\n", reportHeader().c_str(),
                         reportLine (juce::File (file).getFileName().toStdString(), measure (bytes.getData(), bytes.getSize(), v, controls)).c_str());
            return 0;
        }
    std::fprintf (stderr, "mb_capture_pack: no voicing %s\n", voicingId.c_str());
    return 2;
}

// The mode is told by the argument count and the first word together. --levels has as many
// arguments as a plain pack run, so it has to be tested before that run begins. The status is 0
// for success, 1 for a failure and 2 for wrong usage.
int main (int argc, char** argv)
{
    if (argc == 5 && std::string (argv[1]) == "--check")
    {
        try
        {
            return check (argv[2], argv[3], std::atof (argv[4]));
        }
        catch (const std::exception& e)
        {
            std::fprintf (stderr, "mb_capture_pack: %s\n", e.what());
            return 1;
        }
    }
    if (argc == 3 && std::string (argv[1]) == "--levels")
    {
        try
        {
            // channelLevels needs the message manager, so this object has to live until the loop
            // over its result is done.
            juce::ScopedJuceInitialiser_GUI juce;
            std::printf ("%s\n", levelHeader().c_str());
            for (const auto& l : channelLevels (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])))
                std::printf ("%s\n", levelLine (l).c_str());
            return 0;
        }
        catch (const std::exception& e)
        {
            std::fprintf (stderr, "mb_capture_pack: %s\n", e.what());
            return 1;
        }
    }
    if (argc == 4 && std::string (argv[1]) == "--unpack")
    {
        try
        {
            // A relative path is resolved against the current folder; getChildFile takes an
            // absolute one as it stands.
            const auto cwd = juce::File::getCurrentWorkingDirectory();
            return unpack (cwd.getChildFile (argv[2]), cwd.getChildFile (argv[3]));
        }
        catch (const std::exception& e)
        {
            std::fprintf (stderr, "mb_capture_pack: %s\n", e.what());
            return 1;
        }
    }
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: mb_capture_pack <work folder> <factory folder>\n"
                              "       mb_capture_pack --unpack <factory folder> <work folder>\n"
                              "       mb_capture_pack --check <model> <clean|dirt|drive> <gain>\n");
        return 2;
    }
    try
    {
        juce::ScopedJuceInitialiser_GUI juce; // the levels run the product's processor
        const juce::File work (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
        const juce::File factory (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        factory.createDirectory();

        // The tone stack's response takes no voicing, so one fit and one piece of JSON serve every
        // device.
        const auto maps = fitToneMaps();
        const auto tone = toneJson (maps);
        Json summary = { { "tone_fit_worst_db", Json::object() }, { "captures", Json::array() } };
        for (const auto& m : maps)
        {
            std::printf ("tone map %s: worst fit error %.2f dB\n", m.name.c_str(), m.worstDb);
            summary["tone_fit_worst_db"][m.name] = round4 (m.worstDb);
        }

        // The model stage plays every capture normalised by its loudness: taken on firm plucks, it
        // brings every gain step of every device to one level on plucked playing.
        const auto reference = signals::loudnessReference();
        // Collects the package names in the order they are first written, which becomes the order
        // of the set list.
        juce::StringArray set;
        // One row of the final check. report and error are filled in later by a worker thread.
        // device points into the list factoryDevices() hands out, so that list has to outlive
        // these rows.
        struct Packed
        {
            const Device* device;
            Trained capture;
            Report report;
            std::string error;
        };
        std::vector<Packed> packed;
        // Keeps each device's captures for the second write, in the order of factoryDevices(), so
        // that index d means the same device here and in the trims.
        std::vector<std::vector<Trained>> byDevice;
        // Called twice for each device: first with a trim of 0 so that the channels can be
        // measured, then with the trim found.
        const auto writePackage = [&] (const Device& device, const std::vector<Trained>& captures, double outputDb) {
            const auto rig = rigJson (device, captures, tone, outputDb).dump (2) + "\n";
            bool ok = false;
            // Reads the rig back before anything is written. The counts catch a part the reader
            // dropped without failing: one chain entry, a curve for each tone map, one blend and a
            // file for each capture.
            const auto parsed = brightloom::rigplayer::parseRigJson (rig, ok);
            if (! ok || parsed.chain.size() != 1 || parsed.chain[0].curves.size() != maps.size() || parsed.chain[0].blends.size() != 1
                || parsed.chain[0].capture.files.size() != captures.size())
                throw std::runtime_error (std::string ("the rig description of ") + device.name + " does not read back");

            std::vector<std::pair<std::string, std::string>> entries { { "rig.json", rig } };
            for (const auto& c : captures)
                entries.emplace_back (c.file, c.bytes);
            const auto package = factory.getChildFile (packageFileName (device));
            writeZip (package, entries);
            // The second write of a package finds its name already here and must not list it
            // twice.
            if (! set.contains (package.getFileName()))
                set.add (package.getFileName());
            std::printf ("%s: %lld bytes, output trim %+.2f dB\n", package.getFileName().toRawUTF8(), static_cast<long long> (package.getSize()),
                         outputDb);
        };
        for (const auto& device : factoryDevices())
        {
            std::vector<Trained> captures;
            for (const int gain : device.gains)
            {
                const auto id = captureId (device, gain);
                const auto folder = work.getChildFile (id);
                const auto result = nlohmann::json::parse (readText (folder.getChildFile ("result.json")));
                const auto text = readText (folder.getChildFile (id + ".nam"));
                auto model = nlohmann::json::parse (text);
                Controls controls;
                controls.gain = gain;
                // Taken from the circuit's output and not from the trained model's, and rounded to
                // 0.001 dB.
                const double loudness = std::round (levelDb (Circuit (device.voicing, controls).render (reference)) * 1000.0) / 1000.0;
                // Set before packing, so that the value lands both in the readable metadata block
                // and in the model's text, and replaces any loudness the file already had.
                model["metadata"]["loudness"] = loudness;
                // At least one epoch is recorded, even when the result states 0.
                captures.push_back ({ gain, modelFileName (device, gain), packNamz (model), loudness,
                                      result.at ("esr_validation").get<double>(), std::max (1, result.at ("epochs").get<int>()) });
            }
            // The trim has to be 0 here: levelTrims works out the whole trim from the levels
            // measured next, and one already in the package would be counted in them.
            writePackage (device, captures, 0.0);
            // Copies the captures, so this must come before the list is moved into byDevice.
            for (const auto& c : captures)
                packed.push_back ({ &device, c, {} });
            byDevice.push_back (std::move (captures));
        }
        // Written before the channels are measured, so the processor meets a complete factory
        // folder, with its packages and their list.
        const auto sets = factory.getChildFile ("sets");
        sets.createDirectory();
        if (! sets.getChildFile (juce::String (productId) + ".txt")
                  .replaceWithText ("# The factory devices of Marigold Bass, in library order.\n" + set.joinIntoString ("\n") + "\n"))
            throw std::runtime_error ("cannot write the set list");

        // The channels' levels through the product's default chain, then each device's output trim:
        // the channels level on plucks and phrases and keep the limiter's headroom.
        const auto untrimmed = channelLevels (factory);
        const auto trims = levelTrims (untrimmed);
        // Replaces every package with one that differs only in its output level; the captures are
        // the same bytes as before.
        for (size_t d = 0; d < factoryDevices().size(); ++d)
            writePackage (factoryDevices()[d], byDevice[d], trims[d]);
        // Plays the packages again with the trims in them, so that the spread and the peaks below
        // are measured on what was written, not worked out.
        const auto levels = channelLevels (factory);
        std::printf ("%s\n", levelHeader().c_str());
        for (size_t d = 0; d < levels.size(); ++d)
        {
            std::printf ("%s\n%s\n", levelLine (untrimmed[d]).c_str(), levelLine (levels[d]).c_str());
            std::printf ("  output trim %+.2f dB\n", trims[d]);
            // The summary starts without a "levels" key. The first push_back turns the null value
            // into an array.
            summary["levels"].push_back ({ { "device", levels[d].device },
                                           { "output_db", trims[d] },
                                           { "short_plucks_db", round4 (levels[d].shortPlucksDb) },
                                           { "ringing_picks_db", round4 (levels[d].ringingPicksDb) },
                                           { "ringing_strings_db", round4 (levels[d].ringingStringsDb) },
                                           { "firm_plucks_db", round4 (levels[d].firmPlucksDb) },
                                           { "phrase_db", round4 (levels[d].phraseDb) },
                                           { "synth_plucks_db", round4 (levels[d].synthPlucksDb) },
                                           { "line_db", round4 (levels[d].lineDb) },
                                           { "pink_db", round4 (levels[d].pinkDb) },
                                           { "peak_db", round4 (levels[d].peakDb()) } });
        }
        // Both calls pass zeros: the trims are already part of the second measurement, and the
        // first is meant to show the channels without them.
        std::printf ("channels within %.2f dB of each other on the matched signals (%.2f before the trims)\n",
                     matchedSpread (levels, std::vector<double> (levels.size(), 0.0)),
                     matchedSpread (untrimmed, std::vector<double> (untrimmed.size(), 0.0)));
        // The tenth of a dB leaves room for the rounding of the trims and small differences
        // between two renders; a peak above -3.4 dBFS stops the run.
        for (const auto& l : levels)
            if (l.peakDb() > peakCeilingDb + 0.1)
                throw std::runtime_error (l.device + " peaks at " + std::to_string (l.peakDb()) + " dBFS for a -12 dBFS input");

        // Every capture against its circuit, as the fidelity test holds it.
        forEachSideBySide (packed.size(), [&packed] (size_t i) {
            // An exception that left a worker thread would end the whole program, so its text is
            // kept in the row instead. Each job touches only its own row and the list no longer
            // grows, so no lock is needed.
            try
            {
                Controls controls;
                controls.gain = packed[i].capture.gain;
                packed[i].report = measure (packed[i].capture.bytes.data(), packed[i].capture.bytes.size(), packed[i].device->voicing, controls);
            }
            catch (const std::exception& e)
            {
                packed[i].error = e.what();
            }
        });
        // All threads have been joined by now. The first failure in packing order is reported,
        // whichever thread met it first.
        for (const auto& p : packed)
            if (! p.error.empty())
                throw std::runtime_error (captureId (*p.device, p.capture.gain) + ": " + p.error);
        std::printf ("%s\n", reportHeader().c_str());
        for (const auto& p : packed)
        {
            std::printf ("%s\n", reportLine (captureId (*p.device, p.capture.gain), p.report).c_str());
            // The captures go in packing order, by device and then by gain, and not in the order
            // the threads finished.
            summary["captures"].push_back ({ { "device", p.device->name },
                                             { "gain", p.capture.gain },
                                             { "validation_esr", p.capture.validationEsr },
                                             { "held_out_esr", p.report.esr },
                                             { "thd_circuit", p.report.thdCircuit },
                                             { "thd_capture", p.report.thdCapture },
                                             { "alias_circuit_db", p.report.aliasCircuit.worstDb },
                                             { "alias_capture_db", p.report.aliasCapture.worstDb },
                                             { "loudness", p.capture.loudness },
                                             { "epochs", p.capture.epochs } });
        }
        // Comes last, so a run that throws on the way writes no new summary, although its packages
        // may already be in the factory folder.
        std::ofstream (work.getChildFile ("summary.json").getFullPathName().toStdString()) << summary.dump (2) << "\n";
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "mb_capture_pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
