/*
 * Checks the compressor against values worked out by hand: static curve, timing, makeup, argument
 * limits, start delay and crossfades. Apart from the static curve test, the tests take a
 * compressor from prepared(), synthesise a signal and mostly push it through run(), which
 * processes the vector in place in 1 ms blocks and returns one published reduction per block. An
 * index into that result is therefore also a time in milliseconds. The compressor keeps its state
 * between calls, so the order of quiet, loud and tail signals matters.
 */
#include "dsp/Compressor.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 48; // 1 ms
// With 1 in both gains the stage is expected to act fully; the ramp with 0 in both, used further
// down, expects the dry input back.
const FadeRamp on { 1.0f, 1.0f, false, 0 };

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

struct Settings
{
    // Attack and release are table indices, not times. In the cases below a higher attack index is
    // faster (Punchy: 0 is 30 ms, 2 is 5 ms) and a higher release index is slower (1 is 80 ms, 2
    // is 400 ms), while release 0 means Auto.
    int attack = 2, release = 1, character = Compressor::Smooth;
    float amount = 1.0f, thresholdDb = -24.0f, ratio = 4.0f;
};

// A signal of `ms` milliseconds; kind 0 a 1 kHz sine of peak `peakDb`, kind 1 a square wave at Nyquist.
std::vector<float> signal (float ms, float peakDb, int kind = 0, double phase = 0.0)
{
    std::vector<float> v (static_cast<size_t> (ms * 48.0f));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = dbToGain (peakDb) * (kind == 0 ? static_cast<float> (std::sin (6.283185307179586 * 1000.0 * (static_cast<double> (i) + phase) / fs))
                                              : (i % 2 == 0 ? 1.0f : -1.0f));
    return v;
}

// Runs the signal through in 1 ms blocks; returns the published reduction after every block.
std::vector<float> run (Compressor& c, std::vector<float>& v, const Settings& s, const FadeRamp& fade = on)
{
    std::vector<float> reductions;
    // A remainder shorter than one block stays unprocessed and gives no entry, so signals should
    // last whole milliseconds.
    for (size_t i = 0; i + block <= v.size(); i += block)
    {
        c.process (v.data() + i, block, fade, s.attack, s.release, s.amount, s.thresholdDb, s.ratio, s.character);
        reductions.push_back (c.publishedReduction());
    }
    return reductions;
}

Compressor prepared()
{
    Compressor c;
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void.
    EXPECT_TRUE (c.prepare (ChainSpec::of (fs, 512, 1)));
    return c;
}

float rms (const std::vector<float>& v, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += static_cast<double> (v[i]) * v[i];
    return static_cast<float> (std::sqrt (s / static_cast<double> (to - from)));
}

// Milliseconds (blocks) until a published reduction curve first crosses `level`, from block `from`.
int msUntil (const std::vector<float>& r, size_t from, auto pred)
{
    // A crossing within the first block counts as 0. The -1 for no crossing lies outside the
    // tolerances used below, even for the 1 ms attack (1 ± 1.5), so a curve that never moves still
    // fails.
    for (size_t i = from; i < r.size(); ++i)
        if (pred (r[i]))
            return static_cast<int> (i - from);
    return -1;
}
} // namespace

TEST (Compressor, StaticCurveOfTheCleanPath)
{
    FeedForwardCompressor ff;
    ff.prepare (ChainSpec::of (fs, 512, 1));
    FeedForwardCompressor::Params p;
    p.thresholdDb = -24.0;
    p.ratio = 4.0;
    p.kneeDb = 8.0;
    ff.configure (p);
    struct Case { float levelDb, reductionDb; };
    // The slope is 1 - 1/4 = 0.75 and the 8 dB knee runs from -28 to -20 dB. At -24 dB the knee
    // gives 0.75 × 4² / (2 × 8) = 0.75 dB; at -12 dB the straight part gives 0.75 × 12 = 9 dB. At
    // 60 dB the line would reach 63 dB, so that case pins the limit of 60 dB.
    for (const auto& c : { Case { -40.0f, 0.0f }, Case { -28.0f, 0.0f }, Case { -24.0f, -0.75f }, Case { -20.0f, -3.0f },
                           Case { -12.0f, -9.0f }, Case { 60.0f, -60.0f } })
        EXPECT_NEAR (ff.gainComputer (c.levelDb), c.reductionDb, 1e-4f) << c.levelDb;
}

TEST (Compressor, SettlesAtTheCurveThenMakeupRestoresTheLevel)
{
    auto c = prepared();
    Settings s; // Smooth, ratio 4, threshold -24 dB
    // RMS 12 dB above the threshold: a sine peaking at -12 + 3 dB.
    auto v = signal (6000.0f, -24.0f + 12.0f + 3.0103f);
    const auto input = v;
    const auto r = run (c, v, s);
    EXPECT_NEAR (r[300], -9.0f, 0.3f);
    EXPECT_NEAR (r.back(), -9.0f, 0.3f);
    // Early on the output is reduced by about 9 dB; later the auto makeup brings it back.
    const float early = 20.0f * std::log10 (rms (v, 48 * 100, 48 * 150) / rms (input, 48 * 100, 48 * 150));
    const float late = 20.0f * std::log10 (rms (v, v.size() - 4800, v.size()) / rms (input, v.size() - 4800, v.size()));
    EXPECT_LT (early, -5.0f);
    EXPECT_NEAR (late, 0.0f, 1.0f);
    EXPECT_NEAR (c.makeupDb(), 9.0f, 1.0f);

    // Once the input peak (150 ms release) is below -50 dB the makeup estimate freezes.
    auto quiet = signal (1500.0f, -60.0f);
    // This run lets the input peak fall and the estimate stop; the next one shows that 2 s more of
    // quiet no longer move it.
    run (c, quiet, s);
    const float makeupBefore = c.makeupDb();
    EXPECT_GT (makeupBefore, 0.5f);
    auto quieter = signal (2000.0f, -60.0f);
    run (c, quieter, s);
    EXPECT_NEAR (c.makeupDb(), makeupBefore, 0.02f);
}

TEST (Compressor, AttackAndReleaseFollowTheCharacterTables)
{
    // A square wave at Nyquist has a constant peak, so the peak detectors see a clean step.
    struct Case { int character, attack, release; float attackMs, releaseMs; };
    const Case cases[] = {
        { Compressor::Punchy, 2, 1, 5.0f, 80.0f },
        { Compressor::Punchy, 0, 2, 30.0f, 400.0f },
        { Compressor::Fet, 1, 1, 1.0f, 50.0f },
        { Compressor::Fet, 0, 2, 3.0f, 500.0f },
    };
    for (const auto& k : cases)
    {
        auto c = prepared();
        Settings s;
        s.character = k.character;
        s.attack = k.attack;
        s.release = k.release;
        // The loud step is 24 dB over this threshold, so ratio 10 asks for about 24 × 0.9 = 21.6
        // dB of reduction, clear of the 15 dB required below. The -50 dB signal stays under the
        // threshold.
        s.thresholdDb = -30.0f;
        s.ratio = 10.0f;
        auto quiet = signal (500.0f, -50.0f, 1);
        run (c, quiet, s);
        auto loud = signal (3000.0f, -6.0f, 1);
        const auto up = run (c, loud, s);
        const float settled = up.back();
        ASSERT_LT (settled, -15.0f);
        // Measures one time constant: 63.2 % of the settled reduction reached here, 36.8 % of it
        // left for the release. Both are relative to the settled value, so its exact depth doesn't
        // matter.
        const int attackTime = msUntil (up, 0, [&] (float r) { return r <= 0.632f * settled; });
        EXPECT_NEAR (attackTime, k.attackMs, std::max (1.5f, 0.35f * k.attackMs)) << k.character << " " << k.attack;

        auto down = signal (3000.0f, -50.0f, 1);
        const auto rel = run (c, down, s);
        const int releaseTime = msUntil (rel, 0, [&] (float r) { return r >= 0.368f * settled; });
        EXPECT_NEAR (releaseTime, k.releaseMs, 0.35f * k.releaseMs) << k.character << " " << k.release;
    }
}

TEST (Compressor, AutoReleaseMovesFromTheFastToTheSlowEnd)
{
    auto c = prepared();
    Settings s;
    s.character = Compressor::Punchy;
    s.release = 0; // Auto
    s.thresholdDb = -40.0f;
    auto quiet = signal (200.0f, -60.0f, 1);
    run (c, quiet, s);
    EXPECT_FLOAT_EQ (c.releaseInUseMs(), 80.0f);
    auto loud = signal (5000.0f, -6.0f, 1);
    run (c, loud, s);
    EXPECT_FLOAT_EQ (c.releaseInUseMs(), 400.0f);
}

TEST (Compressor, ArgumentsAreClampedAndNonFiniteOnesKeepTheLastTarget)
{
    struct Case { float thrA, ratioA, thrB, ratioB; };
    for (const auto& k : { Case { -60.0f, 4.0f, -48.0f, 4.0f }, Case { -30.0f, 20.0f, -30.0f, 10.0f }, Case { -30.0f, 1.0f, -30.0f, 1.5f },
                           Case { -30.0f, NAN, -30.0f, 4.0f }, Case { NAN, 4.0f, -24.0f, 4.0f } })
    {
        auto a = prepared(), b = prepared();
        Settings sa, sb;
        // Both start from the same good settings; then one gets the odd value, the other its meaning.
        auto warmA = signal (50.0f, -40.0f), warmB = warmA;
        // The warm-up plays the Settings defaults, ratio 4 and threshold -24 dB, which is why the
        // NAN cases expect exactly those values.
        run (a, warmA, sa);
        run (b, warmB, sb);
        sa.thresholdDb = k.thrA, sa.ratio = k.ratioA;
        sb.thresholdDb = k.thrB, sb.ratio = k.ratioB;
        auto va = signal (300.0f, -3.0f), vb = va;
        run (a, va, sa);
        run (b, vb, sb);
        // Compares bit for bit: a limited argument has to give the very same samples as the limit
        // itself.
        EXPECT_EQ (std::memcmp (va.data(), vb.data(), va.size() * sizeof (float)), 0) << k.thrA << " " << k.ratioA;
    }
}

TEST (Compressor, StartsSilentlyAfterItsDelayAndClearsWhenTurnedDown)
{
    auto c = prepared();
    Settings s;
    s.amount = 0.0f;
    auto idle = signal (100.0f, -3.0f);
    const auto idleIn = idle;
    run (c, idle, s);
    EXPECT_EQ (idle, idleIn) << "amount 0 writes nothing";
    EXPECT_FALSE (c.isActive());

    // Smooth with Fast attack: dry for 3 x 5 + 30 = 45 ms, then a 15 ms ramp.
    s.amount = 0.5f;
    auto v = signal (200.0f, -3.0f);
    const auto in = v;
    run (c, v, s);
    for (size_t i = 0; i < 45 * 48; ++i)
        ASSERT_EQ (v[i], in[i]) << i;
    float change = 0.0f;
    for (size_t i = 60 * 48; i < 70 * 48; ++i)
        change = std::max (change, std::abs (v[i] - in[i]));
    EXPECT_GT (change, 0.05f);

    // Turned down: glides out over 20 ms, then is inactive and untouched.
    s.amount = 0.0f;
    auto tail = signal (100.0f, -3.0f);
    const auto tailIn = tail;
    run (c, tail, s);
    EXPECT_FALSE (c.isActive());
    // Starts 5 ms after the 20 ms glide should have ended, because exact equality is demanded from
    // here on.
    for (size_t i = 25 * 48; i < tail.size(); ++i)
        ASSERT_EQ (tail[i], tailIn[i]) << i;
    EXPECT_EQ (c.publishedReduction(), 0.0f);
}

TEST (Compressor, FadedOutStageKeepsTheDryInputAndCharactersStayBounded)
{
    for (int character = 0; character < 5; ++character)
    {
        auto c = prepared();
        c.primeAmount (1.0f);
        Settings s;
        s.character = character;
        s.thresholdDb = -40.0f;
        s.ratio = 10.0f;
        auto v = signal (500.0f, 0.0f);
        {
            // The loop is written out instead of calling run(), whose growing result vector would
            // allocate and be counted.
            mbtest::AllocationGuard guard;
            for (size_t i = 0; i + block <= v.size(); i += block)
                c.process (v.data() + i, block, on, s.attack, s.release, s.amount, s.thresholdDb, s.ratio, s.character);
            EXPECT_EQ (guard.count(), 0u);
        }
        for (float x : v)
            ASSERT_TRUE (std::isfinite (x) && std::abs (x) < 4.0f) << character;
        EXPECT_LT (c.publishedReduction(), -10.0f) << character;

        auto w = signal (50.0f, 0.0f);
        const auto dry = w;
        run (c, w, s, FadeRamp { 0.0f, 0.0f, false, 0 });
        EXPECT_EQ (w, dry) << character;
        EXPECT_EQ (c.publishedReduction(), 0.0f);
    }
}

TEST (Compressor, FamilyChangesCrossfadeThePathsOver15ms)
{
    auto c = prepared();
    c.primeAmount (1.0f);
    Settings s;
    s.character = Compressor::Punchy;
    auto v = signal (100.0f, -6.0f);
    run (c, v, s);
    // Punchy sits at blend 0, while Fet and Squash both sit at 1, so the last switch below leaves
    // the blend where it is.
    EXPECT_EQ (c.pathBlend(), 0.0f);

    s.character = Compressor::Fet;
    std::vector<float> blends;
    for (int b = 0; b < 20; ++b)
    {
        // Entry b is taken after b + 1 ms: index 6 is 7/15 of the way, index 13 (14 ms) is still
        // short of the end and index 15 (16 ms) is past it.
        auto w = signal (1.0f, -6.0f);
        run (c, w, s);
        blends.push_back (c.pathBlend());
    }
    EXPECT_NEAR (blends[6], 7.0f / 15.0f, 0.03f);
    EXPECT_LT (blends[13], 1.0f);
    EXPECT_EQ (blends[15], 1.0f);

    // Within the character family there is nothing to crossfade.
    s.character = Compressor::Squash;
    auto w = signal (1.0f, -6.0f);
    run (c, w, s);
    EXPECT_EQ (c.pathBlend(), 1.0f);
}
