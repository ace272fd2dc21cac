/*
 * Drives the limiter with synthetic signals and checks latency, gain and output level against
 * values worked out in the tests. Rig prepares and configures one limiter; its run method copies
 * the input to each channel, lets the limiter overwrite those copies block by block and returns
 * channel 0. The limiter keeps its state between runs, so consecutive runs on one Rig act as one
 * continuous signal. The helpers sine, peak and db make the input and measure the result.
 */
#include "dsp/Limiter.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
constexpr double fs = 48000.0;

struct Rig
{
    Limiter limiter;
    std::vector<std::vector<float>> data;

    explicit Rig (double ceilingDb, int channels = 2, double rate = fs)
    {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor. A refused prepare is reported, but the test carries on.
        EXPECT_TRUE (limiter.prepare (ChainSpec::of (rate, 512, channels)));
        limiter.configure ({ ceilingDb, 60.0 });
    }

    // Runs a mono signal through every channel in blocks; returns channel 0.
    std::vector<float> run (const std::vector<float>& in, int channels = 2, int block = 512)
    {
        data.assign (static_cast<size_t> (channels), in);
        // Room for 16 channels, so callers must not ask for more; prepare refuses 17.
        float* ptr[16];
        for (int ch = 0; ch < channels; ++ch)
            ptr[ch] = data[static_cast<size_t> (ch)].data();
        for (int i = 0; i < static_cast<int> (in.size()); i += block)
        {
            float* at[16];
            for (int ch = 0; ch < channels; ++ch)
                at[ch] = ptr[ch] + i;
            // The last block is cut to what remains: 9600 samples in blocks of 512 give 18 full
            // blocks and one of 384.
            limiter.process (at, channels, std::min (block, static_cast<int> (in.size()) - i));
        }
        return data[0];
    }
};

std::vector<float> sine (double hz, int n, float amp)
{
    std::vector<float> v (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t> (i)] = amp * static_cast<float> (std::sin (6.283185307179586 * hz * i / fs));
    return v;
}

float peak (const std::vector<float>& v, int from = 0, int to = -1)
{
    float p = 0.0f;
    // A negative end means the whole vector from the start index on.
    for (int i = from; i < (to < 0 ? static_cast<int> (v.size()) : to); ++i)
        p = std::max (p, std::abs (v[static_cast<size_t> (i)]));
    return p;
}

float db (float g) { return 20.0f * std::log10 (g); }
} // namespace

TEST (Limiter, LatencyFollowsTheRate)
{
    struct Case { double rate; int latency; };
    // The values fit 15 samples plus one millisecond: 48 + 15 = 63 at 48000 Hz and 96 + 15 = 111
    // at 96000 Hz. At 1000 Hz a millisecond is one sample, yet 17 leaves room for two.
    for (const auto& c : { Case { 48000.0, 63 }, Case { 44100.0, 59 }, Case { 8000.0, 23 }, Case { 1000.0, 17 }, Case { 96000.0, 111 } })
    {
        Limiter l;
        ASSERT_TRUE (l.prepare (ChainSpec::of (c.rate, 256, 2)));
        EXPECT_EQ (l.latencySamples(), c.latency) << c.rate;
    }
    Limiter bad;
    EXPECT_FALSE (bad.prepare (ChainSpec::of (0.0, 256, 2)));
    EXPECT_FALSE (bad.prepare (ChainSpec::of (48000.0, 256, 17)));
    EXPECT_EQ (bad.latencySamples(), 0);
}

TEST (Limiter, GainsFromTheUnityBoundUpToZeroAreExactlyUnity)
{
    // The release skips the exponential above unityGainDb: every gain there must give 1.0f.
    const auto from = std::bit_cast<std::uint32_t> (-Limiter::unityGainDb);
    // For positive floats a smaller bit pattern is a smaller value, so counting the integer down
    // walks the magnitude towards zero. Steps of 997 keep the loop short, and the test against 997
    // stops the unsigned value from wrapping below zero.
    for (std::uint32_t bits = from; bits > 0; bits = bits > 997 ? bits - 997 : 0)
    {
        const float gain = -std::bit_cast<float> (bits);
        ASSERT_EQ (std::pow (10.0f, gain / 20.0f), 1.0f) << gain;
    }
    EXPECT_EQ (std::pow (10.0f, Limiter::unityGainDb / 20.0f), 1.0f);
}

TEST (Limiter, QuietSignalPassesUnchangedButDelayedByTheReportedLatency)
{
    Rig rig (-1.0);
    // A peak of 0.5 is about -6 dB, under the -1 dB ceiling, so the gain must stay at exactly 0
    // dB.
    const auto in = sine (200.0, 9600, 0.5f);
    const auto out = rig.run (in);
    const int latency = rig.limiter.latencySamples();
    EXPECT_EQ (rig.limiter.gainDb(), 0.0f);
    // Find the delay that matches best and compare it with the reported latency.
    int best = -1;
    double bestErr = 1e9;
    // 200 Hz repeats every 240 samples, so a search over 200 delays cannot find two equal matches.
    // Starting at sample 1000 keeps i - d from going negative.
    for (int d = 0; d < 200; ++d)
    {
        double err = 0.0;
        for (int i = 1000; i < 9000; ++i)
            err += std::abs (out[static_cast<size_t> (i)] - in[static_cast<size_t> (i - d)]);
        if (err < bestErr)
            bestErr = err, best = d;
    }
    EXPECT_EQ (best, latency);
    for (int i = 1000; i < 9000; ++i)
        ASSERT_NEAR (out[static_cast<size_t> (i)], in[static_cast<size_t> (i - latency)], 1e-3f);
}

TEST (Limiter, LoudSignalIsHeldAtTheCeiling)
{
    Rig rig (-6.0);
    const auto out = rig.run (sine (997.0, 24000, 2.0f));
    const float ceiling = std::pow (10.0f, -6.0f / 20.0f);
    // Oversampled peaks are held; what decimation adds between samples stays tiny.
    EXPECT_LE (peak (out), ceiling * 1.01f);
    // The lower bound catches too much reduction. It looks only at the second half, when the gain
    // has settled.
    EXPECT_GE (peak (out, 12000), ceiling * 0.97f);
    // An amplitude of 2.0 is about +6 dB, so a -6 dB ceiling needs 12 dB of reduction.
    EXPECT_NEAR (rig.limiter.gainDb(), -12.0f, 0.3f);
}

TEST (Limiter, SpikeDropsGainAheadOfItAndRecoversWithTheRelease)
{
    Rig rig (-1.0, 1);
    std::vector<float> in (48000, 0.1f);
    in[10000] = 4.0f;
    const auto out = rig.run (in, 1, 64);
    const int latency = rig.limiter.latencySamples();
    const int spikeOut = 10000 + latency;
    const float ceiling = std::pow (10.0f, -1.0f / 20.0f);

    EXPECT_LE (peak (out), ceiling * 1.02f);
    // Before the spike's lookahead window arrives the signal is untouched.
    EXPECT_NEAR (out[static_cast<size_t> (spikeOut - 60)], 0.1f, 1e-3f);
    // Held down (about -13 dB) while the spike crosses the delay line: the reduction already
    // applies to samples ahead of the spike.
    EXPECT_LT (out[static_cast<size_t> (spikeOut - 20)], 0.1f * 0.3f);
    // Release: 60 ms time constant on the dB value.
    const float reduction = db (std::abs (out[static_cast<size_t> (spikeOut + 20)]) / 0.1f);
    // 60 ms at 48000 Hz is 2880 samples, one release time constant.
    const float later = db (std::abs (out[static_cast<size_t> (spikeOut + 20 + 2880)]) / 0.1f); // +60 ms
    EXPECT_LT (reduction, -10.0f);
    // Both values are in dB, and a dB value that decays exponentially keeps 1/e, about 0.37, after
    // one time constant: -12 dB would become about -4.4 dB.
    EXPECT_NEAR (later / reduction, std::exp (-1.0f), 0.05f);
    EXPECT_NEAR (out.back(), 0.1f, 1e-3f);
}

TEST (Limiter, CeilingGlidesDownAndJumpsUp)
{
    Rig rig (0.0, 1);
    const auto loud = sine (1000.0, 4800, 2.0f);
    rig.run (loud, 1, 48);
    EXPECT_NEAR (rig.limiter.gainDb(), -6.0f, 0.3f);

    // Lower by 6 dB: the ceiling glides with a 2 ms time constant.
    rig.limiter.configure ({ -6.0, 60.0 });
    // One block of 48 samples lasts 1 ms, so the gain read after each run gives a curve with one
    // point per millisecond.
    std::vector<float> one (std::vector<float> (48, 2.0f));
    std::vector<float> gains;
    for (int b = 0; b < 20; ++b)
    {
        rig.run (one, 1, 48);
        gains.push_back (rig.limiter.gainDb());
    }
    // The gain starts near -6 dB and has 6 dB to fall; above -10 dB means that less than 4 dB of
    // it happened in the first millisecond.
    EXPECT_GT (gains[0], -12.0f + 2.0f) << "not there after 1 ms";
    EXPECT_NEAR (gains[19], -12.0f, 0.1f) << "settled after 20 ms";

    // Raise by 12 dB: the ceiling takes effect at once; release then lifts the gain.
    rig.limiter.configure ({ 6.0, 60.0 });
    // The 2.0 samples still in the delay line are at about the new +6 dB ceiling and the new input
    // is far below it, so only the release moves the gain.
    rig.run (std::vector<float> (48, 0.1f), 1, 48);
    EXPECT_GT (rig.limiter.gainDb(), -12.0f);
}

TEST (Limiter, ScrubsAndClampsItsInputAndNeverAllocates)
{
    Rig rig (-1.0, 2);
    std::vector<float> in (4096, 0.0f);
    in[100] = std::numeric_limits<float>::quiet_NaN();
    in[200] = std::numeric_limits<float>::infinity();
    in[300] = 1e9f;
    std::vector<float> a = in, b = in;
    float* ptr[] = { a.data(), b.data() };
    // The guard starts after the vectors exist, so their own allocations are not counted.
    mbtest::AllocationGuard guard;
    rig.limiter.process (ptr, 2, 512);
    rig.limiter.process (ptr, 1, 512); // channel-count change resets first
    float* later[] = { a.data() + 512, b.data() + 512 };
    // 3584 samples are seven times the 512 given to prepare, so a longer call must also work
    // without allocating.
    rig.limiter.process (later, 2, 3584);
    EXPECT_EQ (guard.count(), 0u);
    for (float v : a)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_LE (peak (a), 1.0f);
}
