// mb_capture_render: renders what the factory captures are trained on.
//
//   mb_capture_render <work folder> [--threads <per training>] [--steps <per training>]
//
// Writes the shared inputs (train_in.wav, val_in.wav) and, for every capture of every factory
// device, <id>/target.wav, <id>/val_target.wav and <id>/job.json for tools/capture/train.py.

#include "Devices.h"
#include "Signals.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace
{
using namespace zephyramp::capture;
namespace fs = std::filesystem;

void writeWav (const fs::path& path, const std::vector<float>& samples)
{
    std::ofstream out (path, std::ios::binary);
    const auto put32 = [&out] (std::uint32_t v) { out.write (reinterpret_cast<const char*> (&v), 4); };
    const auto put16 = [&out] (std::uint16_t v) { out.write (reinterpret_cast<const char*> (&v), 2); };
    const auto bytes = static_cast<std::uint32_t> (samples.size() * sizeof (float));
    out.write ("RIFF", 4);
    put32 (36 + bytes);
    out.write ("WAVEfmt ", 8);
    put32 (16);
    put16 (3); // IEEE float
    put16 (1);
    put32 (static_cast<std::uint32_t> (signals::sampleRate));
    put32 (static_cast<std::uint32_t> (signals::sampleRate) * 4);
    put16 (4);
    put16 (32);
    out.write ("data", 4);
    put32 (bytes);
    out.write (reinterpret_cast<const char*> (samples.data()), bytes);
    if (! out)
        throw std::runtime_error ("cannot write " + path.string());
}

double rmsDb (const std::vector<float>& x)
{
    double s = 0.0;
    for (const float v : x)
        s += static_cast<double> (v) * v;
    return 10.0 * std::log10 (std::max (s / static_cast<double> (x.size()), 1e-20));
}

int usage()
{
    std::fprintf (stderr, "usage: mb_capture_render <work folder> [--threads <n>] [--steps <n>]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const fs::path work = argv[1];
    int threads = 1, steps = 2000;
    for (int i = 2; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--threads") == 0)
            threads = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--steps") == 0)
            steps = std::atoi (argv[i + 1]);
        else
            return usage();
    }
    if (argc % 2 != 0 || threads < 1 || steps < 1)
        return usage();

    try
    {
        fs::create_directories (work);
        const auto trainIn = signals::trainingSignal (signals::trainingSeed);
        const auto valIn = signals::validationSignal();
        writeWav (work / "train_in.wav", trainIn);
        writeWav (work / "val_in.wav", valIn);

        struct Job
        {
            const Device* device;
            int gain;
        };
        std::vector<Job> jobs;
        for (const auto& device : factoryDevices())
            for (const int gain : device.gains)
                jobs.push_back ({ &device, gain });

        std::vector<std::string> errors (jobs.size());
        std::vector<std::thread> workers;
        for (size_t j = 0; j < jobs.size(); ++j)
            workers.emplace_back ([&, j] {
                try
                {
                    const auto& [device, gain] = jobs[j];
                    Controls controls;
                    controls.gain = gain;
                    const auto id = captureId (*device, gain);
                    const auto folder = work / id;
                    fs::create_directories (folder);
                    Circuit train (device->voicing, controls), val (device->voicing, controls);
                    const auto target = train.render (trainIn);
                    const auto valTarget = val.render (valIn);
                    writeWav (folder / "target.wav", target);
                    writeWav (folder / "val_target.wav", valTarget);

                    const nlohmann::json settings = { { "Gain", std::to_string (gain) }, { "Bass", "5" }, { "Middle", "5" },
                                                      { "Treble", "5" }, { "Blend", "10" }, { "Level", "5" } };
                    const nlohmann::json metadata = {
                        { "name", std::string (device->name) + ", gain " + std::to_string (gain) },
                        { "modeled_by", maker },
                        { "gear_make", maker },
                        { "gear_model", device->name },
                        { "gear_type", "preamp" },
                        { "tone_type", device->toneType },
                        { "gain", gain },
                        { "settings", settings },
                        // Level of the device's output for the validation phrase: the model stage plays
                        // every capture normalised by it.
                        { "loudness", std::round (rmsDb (valTarget) * 1000.0) / 1000.0 },
                    };
                    const nlohmann::json job = {
                        { "name", id },
                        { "input", (work / "train_in.wav").string() },
                        { "target", (folder / "target.wav").string() },
                        { "validation_input", (work / "val_in.wav").string() },
                        { "validation_target", (folder / "val_target.wav").string() },
                        { "output", (folder / (id + ".nam")).string() },
                        { "result", (folder / "result.json").string() },
                        { "metadata", metadata },
                        { "seed", 1000 + static_cast<int> (j) },
                        { "threads", threads },
                        // A training is repeatable for a given step count and thread count; the
                        // time limit is only a safety net, far beyond what the steps take.
                        { "minutes", 600.0 },
                        { "max_steps", steps },
                        { "segment", 8192 },
                        { "batch", 16 },
                        { "learning_rate", 0.004 },
                    };
                    std::ofstream (folder / "job.json") << job.dump (2) << "\n";
                    std::printf ("%s: target %.1f dB rms, worst Newton iterations %d\n", id.c_str(), rmsDb (target),
                                 std::max (train.worstIterations(), val.worstIterations()));
                }
                catch (const std::exception& e)
                {
                    errors[j] = e.what();
                }
            });
        for (auto& w : workers)
            w.join();
        for (const auto& e : errors)
            if (! e.empty())
                throw std::runtime_error (e);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "mb_capture_render: %s\n", e.what());
        return 1;
    }
    return 0;
}
