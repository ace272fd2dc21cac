// Device library scan over folders of a few hundred packs.
#include "stage/DeviceLibrary.h"
#include "../tests/stage/DeviceFixtures.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using zephyramp::device::DeviceLibrary;

namespace
{

/** A rig.json of a realistic size: controls, a dozen capture files and a db tone map. */
std::string richRig (int i)
{
    const auto n = std::to_string (i);
    std::string files, db;
    // Entries run from caps/g0.nam with Gain 0 to caps/g11.nam with Gain 11, matching the twelve
    // values the Gain control lists below. The comma precedes each entry but the first, because
    // JSON allows none after the last.
    for (int f = 0; f < 12; ++f)
    {
        if (f > 0)
            files += ',';
        files += R"({"file":"caps/g)";
        files += std::to_string (f);
        files += R"(.nam","settings":{"Gain":")";
        files += std::to_string (f);
        files += R"("},"lag_samples":12,"clean_match":{"lag_samples":3,"polarity":1,"allpass_hz":[120]}})";
    }
    // Values go from 0 to 15.75 in steps of 0.25. Their number must stay equal to the 64 points
    // stated in the tone grid, and both positions reuse this list.
    for (int p = 0; p < 64; ++p)
    {
        if (p > 0)
            db += ',';
        db += std::to_string (p * 0.25);
    }

    std::string s = R"({"format":"zephyrrig","schema":2,"rig_id":"rig-)";
    s += n;
    s += R"(","name":"Rig )";
    s += n;
    s += R"(","family_id":"fam-)";
    // Integer division puts four consecutive rigs in one family: rigs 0 to 3 share fam-0, and 300
    // rigs make 75 families.
    s += std::to_string (i / 4);
    s += R"(","chain":[{"kind":"nam","tone_type":"crunch","slot":"amp","gear":{"make":"M","model":"Amp )";
    s += n;
    s += R"("},"controls":[{"name":"Gain","role":"gain","values":["0","1","2","3","4","5","6","7","8","9","10","11"],"sweep":11}],"files":[)";
    s += files;
    s += R"(],"tone":[{"name":"treble","grid":{"points":64},"reference":"5","positions":[{"value":"0","db":[)";
    s += db;
    s += R"(]},{"value":"5","db":[)";
    s += db;
    s += "]}]}]}]}";
    return s;
}

std::string namText (int weights)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::string s = R"({"version":"0.5.4","architecture":"WaveNet","config":{},"metadata":{"gear_model":"Amp","tone_type":"crunch"},"weights":[)";
    for (int i = 0; i < weights; ++i)
    {
        if (i > 0)
            s += ',';
        s += std::to_string (d (rng));
    }
    s += "]}";
    return s;
}

// Scratch folders for one benchmark, deleted on destruction. The name varies only with the process
// id, so two trees alive at once in one process would share a folder. Pass it by reference: a
// copy's destructor would delete the files under the original.
struct Tree
{
    fs::path root;
    Tree()
    {
        root = fs::temp_directory_path() / ("bench_devices_" + std::to_string (::getpid()));
        fs::create_directories (root / "Factory");
        fs::create_directories (root / "Devices");
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    ~Tree() { std::error_code ec; fs::remove_all (root, ec); }
};

void runScan (benchmark::State& state, const Tree& tree, int expected)
{
    int found = 0;
    for (auto _ : state)
    {
        juce::Array<DeviceLibrary::Pack> packs;
        DeviceLibrary::scanFolders (packs, zephyramp::device::Slot::none, devtest::toFile (tree.root / "Factory"),
                                    devtest::toFile (tree.root / "Devices"), {}, nullptr);
        found = packs.size();
        benchmark::DoNotOptimize (packs);
    }
    // A scan that misses or repeats packs is reported as an error instead of as a time.
    if (found != expected)
        state.SkipWithError ("unexpected pack count");
    state.counters["packs"] = found;
    // Inverting the pack rate gives seconds per pack: 300 packs in 30 ms read as 100 microseconds.
    state.counters["per_pack"] = benchmark::Counter ((double) found, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void rigZips (benchmark::State& state)
{
    Tree tree;
    const int n = (int) state.range (0);
    const std::string capture (200000, 'x');
    // Each archive holds just one of the twelve captures its rig.json names, filled with plain x
    // characters. The modulo spreads 300 archives over sub0 to sub9, 30 in each, so the scan has
    // to descend into subfolders to reach the expected count.
    for (int i = 0; i < n; ++i)
        devtest::writeZip (tree.root / "Devices" / ("sub" + std::to_string (i % 10)) / ("Rig " + std::to_string (i) + ".zephyrrig.zip"),
                           { { "rig.json", richRig (i) }, { "caps/g0.nam", capture } }, 1);
    runScan (state, tree, n);
}

void rigFolders (benchmark::State& state)
{
    Tree tree;
    const int n = (int) state.range (0);
    for (int i = 0; i < n; ++i)
    {
        auto dir = tree.root / "Devices" / ("Rig " + std::to_string (i));
        // Creating caps also creates the rig folder that rig.json needs; caps itself stays empty.
        fs::create_directories (dir / "caps");
        juce::File (juce::String ((dir / "rig.json").string())).replaceWithText (richRig (i));
    }
    runScan (state, tree, n);
}

void namFiles (benchmark::State& state)
{
    Tree tree;
    const int n = (int) state.range (0);
    const auto text = namText (13000);   // a typical WaveNet capture's weight count
    // The files differ only in name, so the expected count is met only if identical captures are
    // listed separately.
    for (int i = 0; i < n; ++i)
        juce::File (juce::String ((tree.root / "Devices" / ("cap" + std::to_string (i) + ".nam")).string())).replaceWithText (text);
    runScan (state, tree, n);
}

} // namespace

BENCHMARK (rigZips)->Name ("ours/scan_rig_zips")->Arg (300)->Unit (benchmark::kMillisecond);
BENCHMARK (rigFolders)->Name ("ours/scan_rig_folders")->Arg (300)->Unit (benchmark::kMillisecond);
BENCHMARK (namFiles)->Name ("ours/scan_nam_files")->Arg (300)->Unit (benchmark::kMillisecond);
