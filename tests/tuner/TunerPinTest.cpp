// Bit pins of the tuner's filters: the needle's raw estimate (its low-pass design, the decimated copy
// it analyses and the estimate itself) and the per-string analysis' anti-alias and click filters, for
// plucked open strings and noise at the device rates the tuner meets.
#include "tuner/PitchState.h"
#include "tuner/PolyAnalysis.h"
#include "tuner/Tuner.h"

#include <testkit/BitHash.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** A plucked string: decaying partials with a little seeded noise, or the noise alone for 0 Hz. */
void pluck (float* x, int n, double hz, double rate, std::uint32_t seed)
{
    std::uint32_t r = seed;
    for (int i = 0; i < n; ++i)
    {
        r = r * 1664525u + 1013904223u;
        const double t = i / rate;
        double v = 0.02 * (static_cast<double> (r >> 8) / 8388608.0 - 1.0);
        for (int k = 1; k <= 4 && hz > 0.0; ++k)
            v += std::exp (-0.4 * t * k) * std::sin (2.0 * pi * hz * k * t) / k;
        x[i] = static_cast<float> (0.4 * v);
    }
}
} // namespace

TEST (TunerPins, EstimateItsLowPassAndDecimatedCopy)
{
    mbtest::BitHash h;
    auto pitch = std::make_unique<zephyramp::tuner::PitchState>();
    std::uint32_t seed = 1;
    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        pitch->prepare (rate);
        pitch->lowestHz = 25.0;
        pitch->floorGain = std::pow (10.0, -60.0 / 20.0);
        for (const auto& section : pitch->lowPass)
            h.add (section);
        for (const double hz : { 30.87, 41.2, 55.0, 73.4, 98.0, 0.0 })
        {
            pluck (pitch->snapshot, zephyramp::tuner::Ring::size, hz, rate, seed++);
            const float estimate = pitch->estimate();
            h.add (estimate);
            h.add (pitch->decimated);
            if (hz > 0.0)
            {
                EXPECT_NEAR (estimate, hz, 0.02 * hz) << rate << " Hz";
            }
        }
    }
    EXPECT_PIN (h, 0x10ccd14742b77f6d);
}

TEST (TunerPins, PolyAntiAliasAndClickFilters)
{
    using namespace zephyramp::tuner;
    mbtest::BitHash h;
    std::uint32_t seed = 40;
    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        auto ring = std::make_unique<Ring>();
        auto tuner = std::make_unique<Tuner>();
        tuner->tuning = tunings[4];
        tuner->referenceHz = 440.0;
        tuner->prepare (rate);
        tuner->poly.floorGain = std::pow (10.0, -60.0 / 20.0);
        const PolyWork& w = *tuner->poly.work;
        for (const auto& section : w.antiAlias)
            h.add (section);
        h.add (w.clickFilter);
        // Two plucks a second apart, pumped once per 1/30 s as the tuner tick does.
        const int perTick = static_cast<int> (std::lround (rate / 30.0));
        std::vector<float> x (static_cast<size_t> (60 * perTick));
        pluck (x.data(), 30 * perTick, 41.2, rate, seed++);
        pluck (x.data() + 30 * perTick, 30 * perTick, 55.0, rate, seed++);
        for (int tick = 0; tick < 60; ++tick)
        {
            ring->writeBlock (x.data() + tick * perTick, perTick);
            tuner->pump (*ring);
        }
        for (const auto& state : w.antiAliasState)
            for (const double v : { state.s1, state.s2 })
                h.add (v);
        for (const double v : { w.clickState.s1, w.clickState.s2 })
            h.add (v);
        for (const double v : { w.clickSum, w.clickFast, w.clickSlow, w.level })
            h.add (v);
        h.add (w.history);
    }
    EXPECT_PIN (h, 0x38a507edb2e59683);
}
