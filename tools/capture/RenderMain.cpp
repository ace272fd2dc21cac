// mb_capture_render: renders what the factory captures are trained on.
//
//   mb_capture_render <work folder> [--threads <per training>] [--steps <per training>] [--parallel <renders>]
//                     [--minutes <per training>] [--only <capture id>] [--rate <hz>] [--shape <channels>,<channels>]
//
// Writes the inputs at each capture rate in use (train_in-<rate>.wav, val_in-<rate>.wav) and, for
// every capture of every factory device, <id>/target.wav, <id>/val_target.wav and <id>/job.json for
// tools/capture/train.py. --rate and --shape replace every device's own rate and network shape, to
// try another one. --only takes a capture id ("dirt-g4") or a voicing ("dirt").

#include "Devices.h"
#include "Fidelity.h"
#include "Signals.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

namespace
{
using namespace zephyramp::capture;
namespace fs = std::filesystem;

// Writes a mono 32-bit float WAV: a 44-byte header, then the samples as they lie in memory. The
// header fields go out in the host's byte order, which has to be little-endian for RIFF. The rate
// is cut to whole hertz.
void writeWav (const fs::path& path, const std::vector<float>& samples, double rate)
{
    std::ofstream out (path, std::ios::binary);
    const auto put32 = [&out] (std::uint32_t v) { out.write (reinterpret_cast<const char*> (&v), 4); };
    const auto put16 = [&out] (std::uint16_t v) { out.write (reinterpret_cast<const char*> (&v), 2); };
    // The size of the data chunk in bytes. The RIFF size counts 36 header bytes more: 1000 samples
    // give 4000 and 4036.
    const auto bytes = static_cast<std::uint32_t> (samples.size() * sizeof (float));
    out.write ("RIFF", 4);
    put32 (36 + bytes);
    out.write ("WAVEfmt ", 8);
    put32 (16);
    put16 (3); // IEEE float
    put16 (1);
    put32 (static_cast<std::uint32_t> (rate));
    put32 (static_cast<std::uint32_t> (rate) * 4);
    put16 (4);
    put16 (32);
    out.write ("data", 4);
    put32 (bytes);
    out.write (reinterpret_cast<const char*> (samples.data()), bytes);
    if (! out)
        throw std::runtime_error ("cannot write " + path.string());
}

// Mean power in dB relative to an amplitude of 1.0. The floor of 1e-20 keeps log10 away from zero,
// so an all-zero signal reads -200 dB instead of minus infinity.
double rmsDb (const std::vector<float>& x)
{
    double s = 0.0;
    for (const float v : x)
        s += static_cast<double> (v) * v;
    return 10.0 * std::log10 (std::max (s / static_cast<double> (x.size()), 1e-20));
}

// Weight of the harmonics of steady notes in the training loss (see train.py).
constexpr double toneWeight = 0.05;

int usage()
{
    std::fprintf (stderr, "usage: mb_capture_render <work folder> [--threads <n>] [--steps <n>] [--parallel <n>] [--minutes <n>] [--only <id>] "
                          "[--rate <hz>] [--shape <n>,<n>]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const fs::path work = argv[1];
    std::string only;
    double minutes = 0.0; // > 0: train by time instead of by steps
    double rateOverride = 0.0;
    std::vector<int> shapeOverride;
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one
    // render.
    int threads = 1, steps = 2000, parallel = static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
    // Options come in pairs, name then value, from argv[2] on. A last name without a value is not
    // visited here and is caught by the argc test below.
    for (int i = 2; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--threads") == 0)
            threads = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--steps") == 0)
            steps = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--parallel") == 0)
            parallel = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--minutes") == 0)
            minutes = std::atof (argv[i + 1]);
        else if (std::strcmp (argv[i], "--only") == 0)
            only = argv[i + 1];
        else if (std::strcmp (argv[i], "--rate") == 0)
            rateOverride = std::atof (argv[i + 1]);
        else if (std::strcmp (argv[i], "--shape") == 0)
        {
            int a = 0, b = 0;
            if (std::sscanf (argv[i + 1], "%d,%d", &a, &b) != 2 || a < 1 || b < 1)
                return usage();
            shapeOverride = { a, b };
        }
        else
            return usage();
    }
    // Program, folder and pairs make argc even: "work --steps" gives 3 and is refused. atoi
    // returns 0 for text that is not a number, so "--threads x" fails the < 1 test, while 0 for
    // minutes or rate means not given.
    if (argc % 2 != 0 || threads < 1 || steps < 1 || parallel < 1 || minutes < 0.0 || rateOverride < 0.0)
        return usage();

    try
    {
        fs::create_directories (work);
        // The captures run at their own rate: trained on what the model stage's converter makes of
        // the signals, against the circuit sampled at that rate.
        std::vector<signals::SteadyTone> steady;
        std::array<long, 2> pink {};
        const auto trainSignal = signals::trainingSignal (signals::trainingSeed, &steady, &pink);
        std::vector<std::array<long, 2>> sections48;
        const auto valSignal = signals::joined (signals::validationPieces(), sections48);
        // One set per capture rate: the converted signals, the marked ranges rescaled to that
        // rate, and the files holding the signals.
        struct Inputs
        {
            std::vector<float> train, val;
            nlohmann::json tones, sections, pink;
            fs::path trainFile, valFile;
        };
        std::map<long, Inputs> inputs; // by rate
        // Makes the inputs for a rate on first request and returns the stored ones after that. It
        // adds to the map without a lock, so it has to run before the workers start. The
        // references it returns stay valid because std::map does not move its elements on
        // insertion.
        const auto inputsAt = [&] (double rate) -> const Inputs& {
            // Rates that round to the same whole hertz share one entry and one pair of files, and
            // render() has to look them up with the same rounding.
            const auto key = std::lround (rate);
            if (const auto found = inputs.find (key); found != inputs.end())
                return found->second;
            Inputs in;
            in.train = atCaptureRate (trainSignal, rate);
            in.val = atCaptureRate (valSignal, rate);
            // The ranges were measured at signals::sampleRate. At half that rate scale is 0.5, so
            // a tone from sample 2400 to 18720 becomes 1200 to 9360.
            const double scale = rate / signals::sampleRate;
            in.tones = nlohmann::json::array();
            for (const auto& t : steady)
                in.tones.push_back ({ std::lround (t.start * scale), std::lround (t.end * scale), t.hz });
            in.sections = nlohmann::json::array();
            for (const auto& section : sections48)
                in.sections.push_back ({ std::lround (static_cast<double> (section[0]) * scale), std::lround (static_cast<double> (section[1]) * scale) });
            in.pink = nlohmann::json::array ({ { std::lround (static_cast<double> (pink[0]) * scale), std::lround (static_cast<double> (pink[1]) * scale) } });
            in.trainFile = work / ("train_in-" + std::to_string (key) + ".wav");
            in.valFile = work / ("val_in-" + std::to_string (key) + ".wav");
            writeWav (in.trainFile, in.train, rate);
            writeWav (in.valFile, in.val, rate);
            return inputs.emplace (key, std::move (in)).first->second;
        };

        struct Job
        {
            // Points into the list that factoryDevices() returns, so that list has to outlive the
            // workers.
            const Device* device;
            int gain;
            int seed; // by the capture's place in the whole list, so that --only trains the same
            double rate;
            std::array<int, 2> shape;
        };
        std::vector<Job> jobs;
        int place = 0;
        for (const auto& device : factoryDevices())
            for (const int gain : device.gains)
            {
                if (only.empty() || captureId (device, gain) == only || partsOf (device.voicing).id == only)
                    jobs.push_back ({ &device, gain, 1000 + place, rateOverride > 0.0 ? rateOverride : device.training.rate,
                                      shapeOverride.empty() ? device.training.shape
                                                            : std::array<int, 2> { shapeOverride[0], shapeOverride[1] } });
                // Counted for skipped captures too: the third in the list gets seed 1002 whether
                // or not --only leaves out the first two.
                ++place;
            }
        // Fills the map for the rates the jobs need while only this thread runs; from here on the
        // workers just read it.
        for (const auto& job : jobs)
            inputsAt (job.rate);

        // One slot per job, sized before the threads start. A worker writes only to the slot of
        // the job it holds, so no lock is needed.
        std::vector<std::string> errors (jobs.size());
        std::vector<std::thread> workers;
        std::atomic<size_t> next { 0 };
        // Renders one capture and writes its folder. Exceptions are kept as text in errors[j],
        // because one that left a std::thread would end the whole program.
        const auto render = [&] (size_t j) {
                try
                {
                    const auto& [device, gain, seed, rate, shape] = jobs[j];
                    const auto& in = inputs.at (std::lround (rate));
                    Controls controls;
                    controls.gain = gain;
                    const auto id = captureId (*device, gain);
                    const auto folder = work / id;
                    fs::create_directories (folder);
                    // Separate circuits, so the validation render does not start from whatever
                    // state the training render left behind.
                    Circuit train (device->voicing, controls, rate), val (device->voicing, controls, rate);
                    const auto target = train.render (in.train);
                    const auto valTarget = val.render (in.val);
                    writeWav (folder / "target.wav", target, rate);
                    writeWav (folder / "val_target.wav", valTarget, rate);

                    // The knobs other than Gain are fixed text, not read from controls, so a
                    // change to the Controls defaults has to be repeated here.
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
                    };
                    // The validation pieces in order; the pink noise may weigh more.
                    nlohmann::json weights = nlohmann::json::array();
                    // Gives one weight per entry of in.sections, in the same order, as both come
                    // from validationPieces(). The match is on the piece's name: renaming "pink
                    // noise" in Signals.cpp would leave its weight at 1.0 without an error.
                    for (const auto& piece : signals::validationPieces())
                        weights.push_back (std::string (piece.name) == "pink noise" ? device->training.pinkWeight : 1.0);
                    // Paths are built from the work folder as typed, so with a relative folder
                    // they depend on the directory the trainer is started in.
                    nlohmann::json job = {
                        { "name", id },
                        { "input", in.trainFile.string() },
                        { "target", (folder / "target.wav").string() },
                        { "validation_input", in.valFile.string() },
                        { "validation_target", (folder / "val_target.wav").string() },
                        { "validation_sections", in.sections },
                        { "tones", in.tones },
                        { "shape", shape },
                        { "tone_weight", device->training.toneWeight },
                        { "validation_weights", weights },
                        { "output", (folder / (id + ".nam")).string() },
                        { "result", (folder / "result.json").string() },
                        { "checkpoint", (folder / "best.nam").string() },
                        { "metadata", metadata },
                        { "seed", seed },
                        { "threads", threads },
                        // A training by steps is repeatable for a given step count and thread count,
                        // its time limit only a safety net; one by time is not, as it hangs on the load.
                        { "minutes", minutes > 0.0 ? minutes : 600.0 },
                        { "max_steps", minutes > 0.0 ? 0 : steps },
                        { "segment", 8192 },
                        { "batch", 16 },
                        { "learning_rate", 0.004 },
                    };
                    if (device->training.pinkShare > 0.0)
                    {
                        job["focus"] = in.pink;
                        job["focus_share"] = device->training.pinkShare;
                    }
                    // Every validation pass keeps the model as it stands, to pick from by the bounds.
                    job["snapshots"] = (folder / "snapshots").string();
                    std::ofstream (folder / "job.json") << job.dump (2) << "\n";
                    std::printf ("%s: target %.1f dB rms, worst Newton iterations %d\n", id.c_str(), rmsDb (target),
                                 std::max (train.worstIterations(), val.worstIterations()));
                }
                catch (const std::exception& e)
                {
                    errors[j] = e.what();
                }
            };
        for (int w = 0; w < std::min<int> (parallel, static_cast<int> (jobs.size())); ++w)
            workers.emplace_back ([&] {
                // next++ hands out each index once, so threads that finish early take more work.
                // The counter runs past jobs.size() by one per worker, which is how each of them
                // stops.
                for (size_t j = next++; j < jobs.size(); j = next++)
                    render (j);
            });
        // Joining comes before errors is read; a std::thread destroyed while still joinable would
        // end the program.
        for (auto& w : workers)
            w.join();
        // One failed job does not stop the others. The first message in job order is reported, and
        // the exit code becomes 1.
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
