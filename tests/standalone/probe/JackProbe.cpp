// A small JACK client for the application's end-to-end test: plays a known bass line into the
// application's inputs, records its outputs in the same process cycles, and checks that the
// output is the processed input: finite, not silent, and delayed by the expected latency.
//
//   mb_jack_probe --client JUCEJack [--latency N] [--seconds S] [--wav out.wav]
//                 [--inputs in_] [--outputs out_] [--into 1|2]
//
// --inputs and --outputs name the application's ports without their number (1 and 2); --into
// plays into that one input alone (silence into the other).
// It also counts the xruns the server reports while it plays (printed, not checked).
//
// The server is the one JACK_DEFAULT_SERVER names. Exit code 0 when every check passes.
#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Probe
{
    jack_client_t* client = nullptr;
    jack_port_t* out[2] {};
    jack_port_t* in[2] {};
    std::vector<float> played;
    std::vector<float> recorded[2];
    std::atomic<bool> running { false };
    std::atomic<size_t> position { 0 };
    // Xruns the server reports while the probe plays, and those later than its first second.
    std::atomic<int> xruns { 0 }, lateXruns { 0 };
    std::atomic<std::int64_t> playStartNs { 0 };
    int into = 0; // 1 or 2: the one input played into; 0 for both
};

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

int onXrun (void* arg)
{
    auto& p = *static_cast<Probe*> (arg);
    if (! p.running.load())
        return 0;
    ++p.xruns;
    if (nowNs() - p.playStartNs.load() > 1000000000)
        ++p.lateXruns;
    return 0;
}

int processCycle (jack_nframes_t frames, void* arg)
{
    auto& p = *static_cast<Probe*> (arg);
    float* outs[2] = { static_cast<float*> (jack_port_get_buffer (p.out[0], frames)),
                       static_cast<float*> (jack_port_get_buffer (p.out[1], frames)) };
    const float* ins[2] = { static_cast<const float*> (jack_port_get_buffer (p.in[0], frames)),
                            static_cast<const float*> (jack_port_get_buffer (p.in[1], frames)) };
    size_t pos = p.position.load (std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        const bool active = p.running.load (std::memory_order_relaxed) && pos < p.played.size();
        const float x = active ? p.played[pos] : 0.0f;
        outs[0][i] = p.into == 2 ? 0.0f : x;
        outs[1][i] = p.into == 1 ? 0.0f : x;
        if (active)
        {
            p.recorded[0][pos] = ins[0][i];
            p.recorded[1][pos] = ins[1][i];
            ++pos;
        }
    }
    p.position.store (pos, std::memory_order_relaxed);
    return 0;
}

/** Plucked notes of a bass line at irregular onsets: harmonics of each note with a fast attack
    and an exponential decay, so the signal's autocorrelation has one clear peak. */
std::vector<float> bassLine (double rate, double seconds)
{
    struct Note { double onset, hz; };
    const Note notes[] = { { 0.00, 41.20 }, { 0.37, 55.00 }, { 0.81, 61.74 }, { 1.05, 41.20 },
                           { 1.52, 73.42 }, { 1.71, 49.00 }, { 2.23, 55.00 }, { 2.60, 82.41 } };
    std::vector<float> x (static_cast<size_t> (rate * seconds), 0.0f);
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double t = static_cast<double> (n) / rate;
        double v = 0.0;
        for (const auto& note : notes)
        {
            const double u = t - note.onset;
            if (u < 0.0 || u > 1.2)
                continue;
            const double env = std::min (1.0, u / 0.004) * std::exp (-u / 0.35);
            for (int h = 1; h <= 6; ++h)
                v += env * std::sin (2.0 * M_PI * note.hz * h * u) / (h * 1.6);
        }
        x[n] = static_cast<float> (0.25 * v);
    }
    return x;
}

void writeWav (const std::string& path, const std::vector<float>& a, const std::vector<float>& b, int rate)
{
    FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return;
    const uint32_t frames = static_cast<uint32_t> (a.size());
    const uint32_t dataBytes = frames * 2 * 4;
    auto u32 = [f] (uint32_t v) { std::fwrite (&v, 4, 1, f); };
    auto u16 = [f] (uint16_t v) { std::fwrite (&v, 2, 1, f); };
    std::fwrite ("RIFF", 1, 4, f); u32 (36 + dataBytes); std::fwrite ("WAVEfmt ", 1, 8, f);
    u32 (16); u16 (3); u16 (2); u32 (static_cast<uint32_t> (rate)); u32 (static_cast<uint32_t> (rate) * 8); u16 (8); u16 (32);
    std::fwrite ("data", 1, 4, f); u32 (dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
    {
        std::fwrite (&a[i], 4, 1, f);
        std::fwrite (&b[i], 4, 1, f);
    }
    std::fclose (f);
}

/** The lag (0..maxLag) at which y best matches x, with its normalised correlation. */
std::pair<int, double> bestLag (const std::vector<float>& x, const std::vector<float>& y, int maxLag)
{
    int best = -1;
    double bestCorr = -2.0;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t n = 0; n + static_cast<size_t> (lag) < y.size(); n += 2)
        {
            const double a = x[n], b = y[n + static_cast<size_t> (lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        const double c = (xx > 0 && yy > 0) ? xy / std::sqrt (xx * yy) : 0.0;
        if (c > bestCorr)
        {
            bestCorr = c;
            best = lag;
        }
    }
    return { best, bestCorr };
}
} // namespace

int main (int argc, char** argv)
{
    std::string appClient = "JUCEJack", wavPath, inputPrefix = "in_", outputPrefix = "out_";
    int latency = 0, into = 0;
    double seconds = 3.0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--client") appClient = value;
        else if (key == "--latency") latency = std::atoi (value.c_str());
        else if (key == "--seconds") seconds = std::atof (value.c_str());
        else if (key == "--wav") wavPath = value;
        else if (key == "--inputs") inputPrefix = value;
        else if (key == "--outputs") outputPrefix = value;
        else if (key == "--into") into = std::atoi (value.c_str());
    }

    Probe p;
    p.into = into;
    jack_status_t status {};
    p.client = jack_client_open ("mb_probe", JackNoStartServer, &status);
    if (p.client == nullptr)
    {
        std::fprintf (stderr, "probe: no JACK server (status 0x%x)\n", static_cast<unsigned> (status));
        return 2;
    }
    const double rate = jack_get_sample_rate (p.client);
    const int period = static_cast<int> (jack_get_buffer_size (p.client));
    p.played = bassLine (rate, seconds);
    p.recorded[0].assign (p.played.size(), 0.0f);
    p.recorded[1].assign (p.played.size(), 0.0f);
    for (int c = 0; c < 2; ++c)
    {
        p.out[c] = jack_port_register (p.client, ("out_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        p.in[c] = jack_port_register (p.client, ("in_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback (p.client, processCycle, &p);
    jack_set_xrun_callback (p.client, onXrun, &p);
    if (jack_activate (p.client) != 0)
    {
        std::fprintf (stderr, "probe: cannot activate\n");
        return 2;
    }

    // Wait for the application's ports.
    const auto appPort = [&] (const std::string& kind, int c) { return appClient + ":" + kind + std::to_string (c + 1); };
    bool found = false;
    for (int tries = 0; tries < 200 && ! found; ++tries)
    {
        found = jack_port_by_name (p.client, appPort (inputPrefix, 0).c_str()) != nullptr
                && jack_port_by_name (p.client, appPort (outputPrefix, 1).c_str()) != nullptr;
        if (! found)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    if (! found)
    {
        std::fprintf (stderr, "probe: the application's ports %s did not appear\n", appPort (inputPrefix, 0).c_str());
        jack_client_close (p.client);
        return 1;
    }
    // The ports appear before their client is activated, and JACK refuses to connect the ports of
    // an inactive client: try again until it takes them.
    const auto connect = [&] (const std::string& from, const std::string& to) {
        for (int tries = 0; tries < 200; ++tries)
        {
            const int r = jack_connect (p.client, from.c_str(), to.c_str());
            if (r == 0 || r == EEXIST)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        std::fprintf (stderr, "probe: cannot connect %s to %s\n", from.c_str(), to.c_str());
        return false;
    };
    for (int c = 0; c < 2; ++c)
    {
        const std::string probeOut = std::string ("mb_probe:out_") + std::to_string (c + 1);
        const std::string probeIn = std::string ("mb_probe:in_") + std::to_string (c + 1);
        if (! connect (probeOut, appPort (inputPrefix, c)) || ! connect (appPort (outputPrefix, c), probeIn))
        {
            jack_client_close (p.client);
            return 1;
        }
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    p.playStartNs = nowNs();
    p.running = true;
    for (int waited = 0; p.position.load() < p.played.size() && waited < static_cast<int> (seconds * 1000) + 5000; waited += 20)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    p.running = false;
    std::printf ("probe: xruns %d while playing %.1f s, %d after the first second (period %d)\n", p.xruns.load(), seconds,
                 p.lateXruns.load(), period);
    jack_deactivate (p.client);
    jack_client_close (p.client);

    if (! wavPath.empty())
        writeWav (wavPath, p.recorded[0], p.recorded[1], static_cast<int> (rate));

    int failures = 0;
    const auto fail = [&failures] (const char* what) { std::fprintf (stderr, "probe: FAIL %s\n", what); ++failures; };
    if (p.position.load() < p.played.size())
        fail ("the recording did not complete");

    for (int c = 0; c < 2; ++c)
    {
        const auto& y = p.recorded[c];
        double energy = 0.0;
        bool finite = true;
        for (float v : y)
        {
            finite = finite && std::isfinite (v);
            energy += static_cast<double> (v) * v;
        }
        const double rms = std::sqrt (energy / static_cast<double> (y.size()));
        const auto [lag, corr] = bestLag (p.played, y, 8 * period + latency);
        std::printf ("probe: output %d rms %.4f, best lag %d samples (period %d, expected latency %d), correlation %.4f\n",
                     c + 1, rms, lag, period, latency, corr);
        if (! finite)
            fail ("non-finite output");
        if (rms < 0.01)
            fail ("silent output");
        if (corr < 0.9)
            fail ("output does not follow the input");
        // JACK adds whole periods (a feedback loop through two clients); the rest is the latency.
        if (lag < latency || (lag - latency) % period != 0)
            fail ("output delay is not the reported latency plus whole periods");
    }
    return failures == 0 ? 0 : 1;
}
