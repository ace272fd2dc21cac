/*
 * Checks the tempo delay by sending impulses, silence and a sine through it at 48 kHz, then
 * reading where the echoes land, how they decay and what remains after a reset. Small helpers
 * build a configured delay, feed it block by block and find the loudest sample, whose index is the
 * echo time in samples. Processing works in place, so a buffer holds the input before a run and
 * the output after it.
 */
#include "EffectSignals.h"
#include "dsp/ChainSettings.h"
#include "dsp/TempoDelay.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

using namespace zephyramp::dsp;
using namespace fxtest;

namespace
{
/** A prepared stereo delay with a full echo, no repeats and the darkening low-pass wide open. */
TempoDelay clean (float timeMs, float repeats = 0.0f, int channels = 2)
{
    TempoDelay d;
    EXPECT_TRUE (d.prepare (ChainSpec::of (48000.0, 512, channels)));
    d.configure (false, timeMs, 5, 120.0, repeats, 0.0f, 0.0f, 100.0f);
    return d;
}

void run (TempoDelay& d, std::vector<float>& l, std::vector<float>& r, bool enabled = true, int channels = 2)
{
    // Blocks match the 512 samples given to prepare; the last one takes the remainder, 384 samples
    // for a 48000-sample buffer. The loop counts by l alone, so r must be at least as long.
    for (size_t i = 0; i < l.size(); i += 512)
    {
        const int n = static_cast<int> (std::min<size_t> (512, l.size() - i));
        float* p[] = { l.data() + i, r.data() + i };
        d.process (p, channels, n, enabled);
    }
}

size_t argPeak (const std::vector<float>& x, size_t from)
{
    // The strict comparison keeps the earliest of equal peaks, and a silent range returns from
    // itself. Callers pass 1 to skip the dry impulse at index 0.
    size_t best = from;
    for (size_t i = from; i < x.size(); ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}
} // namespace

TEST (TempoDelay, TimeFollowsTheNoteValueAtTheTempo)
{
    struct Case { bool sync; float ms; int div; float bpm; double host; bool followHost; float want; };
    // Division 5 is one beat: 60000 / 120 = 500 ms, or 600 ms at a host tempo of 100. A host tempo
    // of 0 falls back to the delay's own. Divisions -3 and 40 show the index being held to its
    // ends, and times stay within 1 to 6100 ms.
    const Case cases[] = {
        { true, 0, 5, 120.0f, 0.0, true, 500.0f },
        { true, 0, 12, 120.0f, 0.0, true, 83.333336f },
        { true, 0, 3, 120.0f, 0.0, true, 666.66669f },
        { true, 0, 0, 30.0f, 0.0, true, 6100.0f },
        { true, 0, 5, 120.0f, 100.0, true, 600.0f },
        { true, 0, 5, 120.0f, 100.0, false, 500.0f },
        { true, 0, -3, 120.0f, 0.0, true, 2000.0f },
        { true, 0, 40, 120.0f, 0.0, true, 83.333336f },
        { false, 0.2f, 5, 120.0f, 0.0, true, 1.0f },
        { false, 9000.0f, 5, 120.0f, 0.0, true, 6100.0f },
        { false, 250.0f, 5, 120.0f, 0.0, true, 250.0f },
    };
    for (const auto& c : cases)
    {
        ChainSettings s;
        s.delaySync = c.sync;
        s.delayTimeMs = c.ms;
        s.delayDivision = c.div;
        s.delayBpm = c.bpm;
        s.hostTempo = c.host;
        s.delayHostTempo = c.followHost;
        TempoDelay d;
        d.configure (s);
        EXPECT_FLOAT_EQ (d.timeMs(), c.want) << c.div << " " << c.bpm << " " << c.host;
    }
    // A tempo of 0 leaves the time as it was.
    TempoDelay d;
    d.configure (true, 0.0f, 5, 0.0, 35.0f, 45.0f, 0.0f, 25.0f);
    EXPECT_EQ (d.timeMs(), 350.0f);

    // The echo of an impulse lands exactly at the time.
    for (float ms : { 500.0f, 83.333336f, 1.0f })
    {
        auto delay = clean (ms);
        std::vector<float> l (48000, 0.0f), r;
        l[0] = 0.5f;
        r = l;
        run (delay, l, r);
        EXPECT_EQ (argPeak (l, 1), static_cast<size_t> (std::lround (ms * 48.0))) << ms;
    }
}

TEST (TempoDelay, RepeatsDecayByTheFeedbackAndRingOutWhenSwitchedOff)
{
    auto d = clean (100.0f, 50.0f);
    // Counts the repeats needed to fall to a thousandth: at 50 % that is about 9.97, plus the
    // first echo, times 0.1 s, so roughly 1.097 s.
    EXPECT_NEAR (d.tailSeconds(), 0.1 * (std::log2 (0.001) / std::log2 (0.5) + 1.0), 1e-4);
    std::vector<float> l (48000, 0.0f), r;
    l[0] = 0.01f; // small enough for the loop's soft limiter to stay linear
    r = l;
    int allocations = 0;
    for (size_t i = 0; i < l.size(); i += 512)
    {
        float* p[] = { l.data() + i, r.data() + i };
        mbtest::AllocationGuard guard;
        // The last enabled block starts at 4608 and ends at 5120, so the first echo at 4800 is
        // still inside it. Later repeats must come from the loop while the delay is switched off.
        d.process (p, 2, static_cast<int> (std::min<size_t> (512, l.size() - i)), i < 4800);
        allocations += guard.count();
    }
    EXPECT_EQ (allocations, 0);
    // The dark low-pass spreads each repeat but keeps its area.
    double previous = 0.01;
    for (int k = 1; k <= 8; ++k)
    {
        double echo = 0.0;
        for (size_t i = static_cast<size_t> (4800 * k - 50); i < static_cast<size_t> (4800 * k + 200); ++i)
            echo += l[i];
        // The first echo carries the impulse's full area; each later one is half the echo before
        // it.
        EXPECT_NEAR (echo / previous, k == 1 ? 1.0 : 0.5, 0.06) << k;
        previous = echo;
    }
    // Repeats at 100 % never end.
    TempoDelay forever;
    forever.setFeedback (1.0f);
    EXPECT_EQ (forever.feedback(), 1.0f);
    EXPECT_FLOAT_EQ (forever.tailSeconds(), 1000000.0f);
}

TEST (TempoDelay, DarkCurveAndOffset)
{
    EXPECT_EQ (darkCurve (0.0), 1.0);
    EXPECT_TRUE (std::isnan (darkCurve (std::nan (""))));
    // The curve is exponential: 0.05 at 1 gives 800 Hz, and its square root at 0.5 gives about
    // 3577.7 Hz.
    EXPECT_NEAR (16000.0 * darkCurve (1.0), 800.0, 1e-6);
    EXPECT_NEAR (16000.0 * darkCurve (0.5), 3577.7, 0.1);

    // +10 ms delays the right echo by 480 samples, the left not at all; in mono -10 ms delays the echo.
    auto d = clean (100.0f);
    d.setOffset (10.0f);
    std::vector<float> l (12000, 0.0f), r;
    l[0] = 0.5f;
    r = l;
    run (d, l, r);
    EXPECT_EQ (argPeak (l, 1), 4800u);
    EXPECT_EQ (argPeak (r, 1), 5280u);

    for (float offset : { 10.0f, -10.0f })
    {
        auto m = clean (100.0f, 0.0f, 1);
        m.setOffset (offset);
        std::vector<float> x (12000, 0.0f), unused (12000, 0.0f);
        x[0] = 0.5f;
        run (m, x, unused, true, 1);
        // The single mono channel acts like the left one of a stereo pair: a positive offset
        // leaves it at 4800, a negative one moves it to 5280.
        EXPECT_EQ (argPeak (x, 1), offset > 0 ? 4800u : 5280u) << offset;
    }
}

TEST (TempoDelay, ResetDropsEveryEchoWithoutClearingTheLines)
{
    auto d = clean (300.0f, 90.0f);
    auto l = sine (48000, 330.0), r = l;
    run (d, l, r);
    // Six seconds span twenty trips of the 300 ms loop, so an old sample that survived the reset
    // would have time to surface. The buffers are allocated before the guard starts counting.
    std::vector<float> zl (6 * 48000, 0.0f), zr = zl;
    {
        mbtest::AllocationGuard guard;
        d.reset();
        run (d, zl, zr);
        EXPECT_EQ (guard.count(), 0);
    }
    EXPECT_EQ (peak (zl, 0, zl.size()), 0.0f);
    EXPECT_EQ (peak (zr, 0, zr.size()), 0.0f);

    // Time glides: a change from 350 to 700 ms covers about 63 % in 150 ms.
    auto g = clean (350.0f);
    std::vector<float> a (4800, 0.0f), b = a;
    run (g, a, b);
    g.setTime (700.0f);
    std::vector<float> c (7200, 0.0f), e = c;
    run (g, c, e);
    EXPECT_NEAR ((g.smoothedDelaySamples() - 16800.0) / 16800.0, 1.0 - std::exp (-1.0), 0.01);
    // Without channels the glide goes on and the write position moves.
    g.process (nullptr, 0, 48000, true);
    // A further second is over six time constants, which shrinks the remaining 6180 or so samples
    // of glide to about 8, inside the tolerance of 25.
    EXPECT_NEAR (g.smoothedDelaySamples(), 33600.0, 25.0);
}
