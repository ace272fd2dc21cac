#include "testkit/AllocationGuard.h"
#include "tuner/PolyAnalysis.h"
#include "tuner/Tuner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace zephyramp::tuner;

namespace
{
constexpr double twoPi = 6.283185307179586;

struct Partial
{
    double hz, amplitude, tau;
};

/** A plucked string: harmonics n f sqrt((1 + B n^2) / (1 + B)) with 1/n amplitudes, each decaying.
    The reading leans towards the mean of f_n / n, so exact cents are checked on harmonic strings. */
void addString (std::vector<Partial>& out, double f, double amplitude, double tau, int harmonics = 8, double B = 0.0)
{
    for (int n = 1; n <= harmonics; ++n)
        out.push_back ({ n * f * std::sqrt ((1.0 + B * n * n) / (1.0 + B)), amplitude / n, tau / std::sqrt (static_cast<double> (n)) });
}

/** A Tuner set to bass-4 at 440 Hz, a ring and a pump loop feeding it in audio blocks, one pump per 1/30 s. */
struct PolyRig
{
    explicit PolyRig (double sampleRate, int row = 4) : rate (sampleRate)
    {
        tuner->tuning = tunings[row];
        tuner->referenceHz = 440.0;
        tuner->prepare (rate);
        tuner->poly.floorGain = std::pow (10.0, -60.0 / 20.0);
    }

    double rate;
    std::unique_ptr<Ring> ring = std::make_unique<Ring>();
    std::unique_ptr<Tuner> tuner = std::make_unique<Tuner>();
    long long written = 0;
    std::vector<float> block = std::vector<float> (256);
    std::uint32_t noise = 12345;
    long long allocations = 0;

    double hiss() // small deterministic noise so the spectra have a floor
    {
        noise = noise * 1664525u + 1013904223u;
        return 1e-5 * (static_cast<double> (noise >> 8) / 16777216.0 - 0.5);
    }

    /** Writes `seconds` of signal(t) and pumps once per tick; counts allocations inside pump. */
    void run (const std::function<double (double)>& signal, double seconds)
    {
        const auto perTick = static_cast<long long> (std::lround (rate / 30.0));
        const long long end = written + static_cast<long long> (std::lround (seconds * rate));
        long long nextPump = written + perTick;
        while (written < end)
        {
            for (auto& s : block)
                s = static_cast<float> (signal (static_cast<double> (written++) / rate) + hiss());
            ring->writeBlock (block.data(), static_cast<int> (block.size()));
            if (written >= nextPump)
            {
                nextPump += perTick;
                mbtest::AllocationGuard guard;
                tuner->pump (*ring);
                allocations += guard.count();
            }
        }
    }
};

std::function<double (double)> strum (std::vector<Partial> partials, double onset)
{
    return [partials = std::move (partials), onset] (double t)
    {
        if (t < onset)
            return 0.0;
        const double u = t - onset;
        double v = 0.0;
        for (const auto& p : partials)
            v += p.amplitude * std::exp (-u / p.tau) * std::sin (twoPi * p.hz * u);
        return v;
    };
}

double centsToRatio (double cents) { return std::pow (2.0, cents / 1200.0); }
} // namespace

TEST (PolyAnalysis, PrepareDerivesRatesAndFilters)
{
    struct Case
    {
        double rate;
        int decimation;
        double analysisRate;
    };
    for (const Case c : { Case { 8000.0, 3, 8000.0 / 3.0 }, Case { 4000.0, 3, 8000.0 / 3.0 }, Case { 44100.0, 18, 2450.0 },
                          Case { 48000.0, 20, 2400.0 }, Case { 96000.0, 40, 2400.0 }, Case { 192000.0, 80, 2400.0 } })
    {
        SCOPED_TRACE (c.rate);
        Tuner t;
        t.tuning = tunings[4];
        t.referenceHz = 440.0;
        t.prepare (c.rate);
        ASSERT_NE (t.poly.work, nullptr);
        EXPECT_EQ (t.poly.work->decimation, c.decimation);
        EXPECT_NEAR (t.analysisRate, c.analysisRate, 1e-9);
        EXPECT_EQ (t.poly.preparedRate, c.rate);
        EXPECT_EQ (t.slotCount, 4);
        EXPECT_EQ (t.poly.work->history.size(), 16384u);
        EXPECT_EQ (t.poly.work->lastStartPluck, -1);
        // The anti-alias cascade passes DC at unity.
        double dc = 1.0;
        for (const auto& s : t.poly.work->antiAlias)
            dc *= (s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2);
        EXPECT_NEAR (dc, 1.0, 1e-9);
    }
}

TEST (PolyAnalysis, StrumOfBassFourReadsEveryString)
{
    const double detune[4] = { 0.0, 7.0, -12.0, 3.5 };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        PolyRig rig (rate);
        std::vector<Partial> partials;
        for (int s = 0; s < 4; ++s)
            addString (partials, rig.tuner->stringHz[s] * centsToRatio (detune[s]), 0.08, 1.2);
        rig.run (strum (partials, 0.3), 2.4);

        EXPECT_EQ (rig.allocations, 0);
        EXPECT_GT (rig.tuner->poly.windowMs, 0.0f);
        EXPECT_FALSE (rig.tuner->poly.singleString);
        // The onset is heard as one pluck and the window begins after the settle time.
        const PolyWork& w = *rig.tuner->poly.work;
        EXPECT_EQ (w.pluckCount, 1);
        EXPECT_EQ (rig.tuner->poly.pluckId, 1);
        EXPECT_NEAR (static_cast<double> (w.lastPluck) / rig.tuner->analysisRate, 0.3, 0.02);
        EXPECT_GE (w.windowStart, w.lastPluck + static_cast<std::uint64_t> (w.settleSamples));
        ASSERT_EQ (rig.tuner->slotCount, 4);
        for (int s = 0; s < 4; ++s)
        {
            SCOPED_TRACE (s);
            const StringSlot& slot = rig.tuner->slots[s];
            EXPECT_EQ (slot.state, 2);
            EXPECT_NEAR (slot.cents, detune[s], 0.3);
            EXPECT_NEAR (slot.targetHz, rig.tuner->stringHz[s], 1e-3);
            EXPECT_GT (slot.levelDb, -60.0f);
        }
    }
}

TEST (PolyAnalysis, SingleStrings)
{
    struct Case
    {
        const char* name;
        int string;
        double cents;
        double tau; // seconds; huge = a steady tone
        std::uint8_t state;
        std::uint8_t otherStates[4];
    };
    const Case cases[] = {
        { "in tune", 1, -4.0, 1.5, 2, { 0, 2, 0, 0 } },
        { "far flat", 0, -130.0, 1.2, 3, { 3, 0, 1, 0 } }, // D's only peak is E's second harmonic
        { "steady tone", 1, 0.0, 1e9, 0, { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        PolyRig rig (48000.0);
        std::vector<Partial> partials;
        addString (partials, rig.tuner->stringHz[c.string] * centsToRatio (c.cents), 0.08, c.tau);
        rig.run (strum (partials, 0.2), 2.6);

        ASSERT_GT (rig.tuner->poly.windowMs, 0.0f);
        const StringSlot& slot = rig.tuner->slots[c.string];
        EXPECT_EQ (slot.state, c.state);
        if (c.state >= 2)
        {
            EXPECT_NEAR (slot.cents, c.cents, 0.3);
            EXPECT_NEAR (slot.hz, rig.tuner->stringHz[c.string] * centsToRatio (c.cents), 0.02);
            EXPECT_LT (slot.spreadCents, 0.5f);
            EXPECT_TRUE (rig.tuner->poly.singleString);
        }
        else
        {
            // A tone that does not decay is no plucked string: pass 0 reruns with it excluded.
            EXPECT_GE (rig.tuner->poly.work->retries, 1);
            EXPECT_NEAR (rig.tuner->poly.work->known[c.string], rig.tuner->stringHz[c.string], 0.02);
            EXPECT_FALSE (rig.tuner->poly.singleString);
        }
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ (rig.tuner->slots[s].state, c.otherStates[s]) << s;
    }
}

TEST (PolyAnalysis, MainsHumIsMeasuredAndNotReadAsAString)
{
    PolyRig rig (48000.0);
    auto hum = [] (double t)
    {
        double v = 0.0;
        for (int h = 1; h <= 4; ++h)
            v += 0.02 / h * std::sin (twoPi * 50.0 * h * t + h);
        return v;
    };
    rig.run (hum, 2.5);

    const PolyWork& w = *rig.tuner->poly.work;
    EXPECT_NEAR (w.humHz, 50.0, 0.05);
    for (int h = 1; h <= 4; ++h)
        EXPECT_NE (w.humHarmonics & (1 << h), 0) << h;
    for (int s = 0; s < 4; ++s)
        EXPECT_LT (rig.tuner->slots[s].state, 2) << s;

    // A strum over the known hum reads every string; the 50 Hz line inside the A string's band is no reading.
    const double detune[4] = { 2.0, -6.0, 0.5, 9.0 };
    std::vector<Partial> partials;
    for (int s = 0; s < 4; ++s)
        addString (partials, rig.tuner->stringHz[s] * centsToRatio (detune[s]), 0.08, 1.2);
    auto strummed = strum (partials, 2.5);
    rig.run ([&] (double t) { return hum (t) + strummed (t); }, 2.4);
    EXPECT_NEAR (w.windowHumHz, 50.0, 0.05);
    for (int s = 0; s < 4; ++s)
    {
        EXPECT_EQ (rig.tuner->slots[s].state, 2) << s;
        EXPECT_NEAR (rig.tuner->slots[s].cents, detune[s], 0.3) << s;
    }
    EXPECT_EQ (rig.allocations, 0);
}

TEST (PolyAnalysis, SilenceAndNonFiniteInputGiveNoReadings)
{
    PolyRig rig (48000.0);
    rig.run ([] (double) { return 0.0; }, 3.0);
    for (int s = 0; s < 6; ++s)
    {
        EXPECT_EQ (rig.tuner->slots[s].state, 0);
        EXPECT_EQ (rig.tuner->slots[s].levelDb, -200.0f);
    }
    EXPECT_EQ (rig.tuner->poly.windowMs, 0.0f);
    EXPECT_EQ (rig.tuner->poly.work->humHz, 0.0);
    EXPECT_FALSE (rig.tuner->poly.work->running);
    EXPECT_EQ (rig.allocations, 0);

    // Non-finite samples are taken as silence: the analysis keeps working afterwards.
    rig.run ([] (double t) { return t < 3.1 ? std::numeric_limits<double>::quiet_NaN() : 0.0; }, 0.2);
    std::vector<Partial> partials;
    addString (partials, rig.tuner->stringHz[2], 0.08, 1.2);
    rig.run (strum (partials, 3.3), 2.4);
    for (float v : rig.tuner->poly.work->history)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_EQ (rig.tuner->slots[2].state, 2);
    EXPECT_NEAR (rig.tuner->slots[2].cents, 0.0, 0.3);
}

TEST (PolyAnalysis, RingGapsCountAsPlucksAndResetRestartsTheReader)
{
    PolyRig rig (48000.0);
    const std::vector<float> samples (40000, 0.0f); // no onset, so only gaps mark plucks
    const PolyWork& w = *rig.tuner->poly.work;

    // The first pass takes only the newest 24576 samples and sees no gap.
    rig.ring->writeBlock (samples.data(), 30000);
    rig.tuner->pump (*rig.ring);
    EXPECT_EQ (w.decimatedCount, 24576u / 20u);
    EXPECT_FALSE (w.plucked);
    EXPECT_EQ (w.readPos, 30000u);

    // Falling 40000 samples behind drops the oldest and marks a pluck where the gap is.
    rig.ring->writeBlock (samples.data(), 40000);
    const std::uint64_t before = w.decimatedCount;
    rig.tuner->pump (*rig.ring);
    EXPECT_TRUE (w.plucked);
    EXPECT_EQ (w.lastPluck, before);
    EXPECT_EQ (w.decimatedCount, 2u * 24576u / 20u); // the decimation phase carries over
    EXPECT_FALSE (w.running);

    // Reset clears the run and the published result but keeps the buffers; the reader starts afresh.
    rig.tuner->slots[1].state = 2;
    rig.tuner->poly.windowMs = 1500.0f;
    rig.tuner->resetPolyOutputs();
    EXPECT_EQ (rig.tuner->slots[1].state, 0);
    EXPECT_EQ (rig.tuner->poly.windowMs, 0.0f);
    EXPECT_EQ (w.decimatedCount, 0u);
    EXPECT_FALSE (w.plucked);
    EXPECT_EQ (w.history.size(), 16384u);
    rig.ring->writeBlock (samples.data(), 1000);
    rig.tuner->pump (*rig.ring);
    EXPECT_FALSE (w.plucked);
    EXPECT_EQ (w.decimatedCount, 24576u / 20u);
}

TEST (PolyAnalysis, PlucksCloserThan150msMergeAndALaterPluckStopsTheRun)
{
    PolyRig rig (48000.0);
    std::vector<Partial> partials;
    addString (partials, rig.tuner->stringHz[1], 0.08, 1.5);
    auto string = strum (partials, 0.0);
    // 5 ms bursts at 3 kHz, each ten times louder than the one before so the detector hears it.
    auto click = [] (double t, double at, double amplitude)
    { return t >= at && t < at + 0.005 ? amplitude * std::sin (twoPi * 3000.0 * (t - at)) : 0.0; };
    auto signal = [&] (double t)
    { return string (t) + click (t, 1.0, 0.01) + click (t, 1.1, 0.1) + click (t, 3.0, 1.0); };

    const PolyWork& w = *rig.tuner->poly.work;
    rig.run (signal, 0.8);
    const int atStart = w.pluckCount; // the string's own onset
    rig.run (signal, 0.5);
    EXPECT_EQ (w.pluckCount, atStart + 1);
    EXPECT_NEAR (static_cast<double> (w.lastPluck) / rig.tuner->analysisRate, 1.1, 0.02);

    // No window may start before 250 ms + 1 s after the mark: the first run starts at about 2.35 s.
    rig.run (signal, 2.3 - 1.3);
    EXPECT_FALSE (w.running);
    EXPECT_LT (w.lastStart, static_cast<std::uint64_t> (1.3 * rig.tuner->analysisRate));
    rig.run (signal, 0.7);
    EXPECT_GE (static_cast<double> (w.lastStart) / rig.tuner->analysisRate, 2.35 - 0.01);
    EXPECT_EQ (rig.tuner->slots[1].state, 2);

    // A new pluck drops a running analysis.
    rig.run (signal, 0.04);
    EXPECT_EQ (w.pluckCount, atStart + 2);
    EXPECT_FALSE (w.running);
    EXPECT_LT (static_cast<double> (w.lastStart) / rig.tuner->analysisRate, 3.0);
}

TEST (PolyAnalysisConcurrency, PumpWhileTheAudioThreadWrites)
{
    PolyRig rig (48000.0);
    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        float block[256];
        long long n = 0;
        while (! stop.load())
        {
            for (float& s : block)
                s = static_cast<float> (0.1 * std::sin (twoPi * 55.0 * static_cast<double> (n++) / 48000.0));
            rig.ring->writeBlock (block, 256);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        rig.tuner->pump (*rig.ring);
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    stop = true;
    writer.join();

    const PolyWork& w = *rig.tuner->poly.work;
    EXPECT_GT (w.decimatedCount, 0u);
    for (float v : w.history)
        ASSERT_TRUE (std::isfinite (v));
}
