/*
 * Drives DriveTone with noise, silence, fixed knob settings and clicks, and solves DiodeClipper on
 * its own against the circuit equation. Knob positions reach a DriveTone only as an argument of
 * process, so the resistance and tone getters are read after a block has run, while the
 * oversampling factor and filter length are read straight after prepare. Each case prepares a new
 * DriveTone, so no filter state passes from one case to the next.
 */
#include "EffectSignals.h"
#include "dsp/Drive.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

#include <random>

using namespace zephyramp::dsp;
using namespace fxtest;

TEST (Drive, OutputIsBoundedAndFiniteWhateverComesIn)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> loud (-4.0f, 4.0f);
    for (float gain : { 0.0f, 5.0f, 10.0f })
        for (float tone : { 0.0f, 10.0f })
        {
            DriveTone d;
            d.prepare (ChainSpec::of (48000.0, 512, 1));
            ASSERT_TRUE (d.isReady());
            std::vector<float> x (9600);
            for (auto& v : x)
                v = loud (rng);
            // Both bad samples fall in the second block of 480 (samples 480 to 959). The check
            // below covers the whole output, so they must be dealt with inside that block.
            x[500] = std::nanf ("");
            x[501] = std::numeric_limits<float>::infinity();
            int allocations = 0;
            auto out = inBlocks (x, 480, [&] (float** ch, int n) {
                mbtest::AllocationGuard guard;
                d.process (ch[0], n, { gain, tone, 12.0f });
                allocations += guard.count();
            });
            EXPECT_EQ (allocations, 0);
            // The bound is 10^(-1/20), which is -1 dBFS.
            for (float v : out)
                ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 0.8912509f) << gain << " " << tone;
            // The second half must still be loud, so a drive that fell silent after the bad
            // samples would fail here.
            EXPECT_GT (peak (out, 4800, 9600), 0.5f);
        }

    // Silence in, silence out once the filters settle.
    DriveTone d;
    d.prepare (ChainSpec::of (48000.0, 512, 1));
    const auto quiet = inBlocks (std::vector<float> (4800, 0.0f), 64, [&] (float** ch, int n) { d.process (ch[0], n, {}); });
    EXPECT_EQ (peak (quiet, 0, quiet.size()), 0.0f);
}

TEST (Drive, CircuitValuesFollowTheKnobs)
{
    struct Gain { float knob; double ohms, levelDb; };
    // A resistance of -1 marks a row that checks only the level, as for knob 2.5.
    for (const auto& g : { Gain { 0.0f, 34846.0, -11.47 }, Gain { 5.0f, 116806.0, -16.33 }, Gain { 10.0f, 368634.0, -18.76 }, Gain { 2.5f, -1.0, -14.28 } })
    {
        EXPECT_NEAR (DriveTone::levelDbAt (g.knob), g.levelDb, 0.005) << g.knob;
        if (g.ohms < 0.0)
            continue;
        DriveTone d;
        d.prepare (ChainSpec::of (48000.0, 512, 1));
        std::vector<float> x (64, 0.0f);
        d.process (x.data(), 64, { g.knob, 5.0f, 0.0f });
        EXPECT_NEAR (d.feedbackResistance(), g.ohms, 1.0) << g.knob;
    }
    struct Tone { float knob; double gainDb, cornerHz; };
    // The corner does not rise steadily with the knob: it drops from 497 Hz at 0 to 180.55 Hz at
    // 2.5, then climbs to 5289 Hz at 10.
    for (const auto& t : { Tone { 2.5f, -1.75, 180.55 }, Tone { 7.5f, 3.5, 668.18 }, Tone { 0.0f, -4.6, 497.0 }, Tone { 10.0f, 13.5, 5289.0 } })
    {
        DriveTone d;
        d.prepare (ChainSpec::of (48000.0, 512, 1));
        std::vector<float> x (64, 0.0f);
        d.process (x.data(), 64, { 5.0f, t.knob, 0.0f });
        EXPECT_NEAR (d.toneGainDb(), t.gainDb, 1e-9) << t.knob;
        EXPECT_NEAR (d.toneCornerHz(), t.cornerHz, 0.01) << t.knob;
    }
    struct Rate { double hz; int factor, taps; };
    // The factor halves as the rate doubles, so 48, 96 and 192 kHz all run inside at 384 kHz. The
    // filter length stays at 64 taps per unit of factor, as in 512 / 8 and 128 / 2.
    for (const auto& r : { Rate { 44100.0, 8, 512 }, Rate { 48000.0, 8, 512 }, Rate { 96000.0, 4, 256 }, Rate { 192000.0, 2, 128 } })
    {
        DriveTone d;
        d.prepare (ChainSpec::of (r.hz, 512, 1));
        EXPECT_EQ (d.factor(), r.factor);
        EXPECT_EQ (d.prototypeLength(), r.taps);
    }
}

TEST (Drive, DiodeSolveMeetsTheNetworkEquation)
{
    for (double i : { -1e-3, -2e-5, -1e-7, 0.0, 3e-8, 4e-6, 5e-4 })
        for (double R : { 34846.0, 368634.0 })
        {
            // Each call is one or two Newton steps from the previous voltage, as from sample to sample.
            double V = 0.0;
            for (int k = 0; k < 100; ++k)
                V = DiodeClipper::solve (i, R, V);
            // The resistor and diode currents must add up to i. For 5e-4 A into 34846 ohms the
            // diodes hold V near 0.55 V, where the resistor alone would give 17.4 V.
            const double current = V / R + 5.04e-9 * std::sinh (V / 0.0452892);
            EXPECT_NEAR (current, i, std::abs (i) * 1e-6 + 1e-12) << i << " " << R;
            // The diodes can only take current away from the resistor, so V never exceeds i * R.
            EXPECT_LE (std::abs (V), std::abs (i * R) + 1e-12);
        }
    // Zero current has to give exactly zero in one call, even from a previous voltage of 0.3.
    EXPECT_EQ (DiodeClipper::solve (0.0, 1e5, 0.3), 0.0);
}

TEST (Drive, RoundTripCarriesTheDryPathDelay)
{
    // At a whisper the circuit is linear; its response to a click is centred on the 63-sample delay
    // of the dry path that it is crossfaded with.
    DriveTone d;
    d.prepare (ChainSpec::of (48000.0, 512, 1));
    std::vector<float> x (4096, 0.0f);
    for (int k = 0; k < 4; ++k)
        x[static_cast<size_t> (512 + k * 1024)] = 1e-4f;
    auto y = inBlocks (x, 64, [&] (float** ch, int n) { d.process (ch[0], n, { 0.0f, 5.0f, 0.0f }); });
    size_t best = 512;
    // The search ends at sample 711, well before the second click at 1536.
    for (size_t i = 512; i < 512 + 200; ++i)
        if (std::abs (y[i]) > std::abs (y[best]))
            best = i;
    EXPECT_NEAR (static_cast<double> (best) - 512.0, DriveTone::latencySamples, 2.0);
}
