/*
 * Covers the two halves of running a model at its own rate: rateMatch, which decides whether to
 * resample and what delay that costs, and Resampler, which does the conversion. A Resampler is set
 * up with design, fed with push and drained with pull, and keeps its history between calls until
 * reset. One pass delays by 32 of its input samples, and the latency and round-trip figures build
 * on that.
 */
#include "stage/RateMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using brightloom::nam::maxLatencySamples;
using brightloom::nam::rateMatch;
using brightloom::nam::Resampler;

// The latency is 32 host samples on the way in plus 32 model samples on the way back, counted at
// the host rate and rounded: 44100 gives 32 + 32 * 44100 / 48000 = 61.4, so 61. A model rate of 0,
// -1 or NaN counts as 48000. Rates 0.4 Hz apart run without resampling, and so does a NaN host
// rate.
TEST (RateMatch, DecisionAndLatencyAtHostRates)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        double host, model;
        double modelRate;
        bool resample;
        int latency;
    } cases[] = {
        { 48000, 48000, 48000, false, 0 },   { 44100, 48000, 48000, true, 61 },
        { 88200, 48000, 48000, true, 91 },   { 96000, 48000, 48000, true, 96 },
        { 192000, 48000, 48000, true, 160 }, { 96000, 0, 48000, true, 96 },
        { 96000, -1, 48000, true, 96 },      { 48000.4, 48000, 48000, false, 0 },
        { 48000, 47999.6, 47999.6, false, 0 }, { 44100, nan, 48000, true, 61 },
        { nan, 48000, 48000, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.host << " / " << c.model);
        const auto r = rateMatch (c.host, c.model);
        EXPECT_EQ (r.modelRate, c.modelRate);
        EXPECT_EQ (r.resample, c.resample);
        EXPECT_EQ (r.latency, c.latency);
    }

    const struct
    {
        double rate;
        long latency;
    } worst[] = { { 44100, 61 }, { 48000, 64 }, { 88200, 91 }, { 96000, 96 }, { 192000, 160 } };
    for (const auto& w : worst)
    {
        // At 48000 this is 64 while rateMatch with equal rates gives 0: it is an upper bound
        // across model rates, not the latency in use.
        EXPECT_EQ (maxLatencySamples (w.rate), w.latency) << w.rate;
        EXPECT_GE (maxLatencySamples (w.rate), rateMatch (w.rate, 48000).latency);
        EXPECT_GE (maxLatencySamples (w.rate), rateMatch (w.rate, 47999.5).latency);
    }
}

TEST (RateMatch, IdentityResamplerDelaysBy32)
{
    for (double rate : { 48000.0, 0.0, std::numeric_limits<double>::infinity() })
    {
        Resampler r;
        // With an invalid input rate the output is 44100, so identity there cannot come from the
        // two rates being equal.
        r.design (256, rate, rate == 48000.0 ? 48000.0 : 44100.0); // invalid rates become identity
        EXPECT_TRUE (r.isIdentity());
        EXPECT_EQ (r.tableRow (0), nullptr);

        // out starts at -1 and the input at 1, so the 32 leading zeros can only have been written
        // by pull.
        std::vector<float> in (100), out (200, -1.0f);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = float (i + 1);
        r.push (in.data(), int (in.size()));
        ASSERT_EQ (r.pull (out.data(), 200), 100);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ (out[size_t (i)], 0.0f);
        for (int i = 32; i < 100; ++i)
            EXPECT_EQ (out[size_t (i)], in[size_t (i - 32)]);
    }
}

TEST (RateMatch, TableRowsAreNormalisedAndCentred)
{
    Resampler r;
    r.design (64, 48000, 44100);
    ASSERT_FALSE (r.isIdentity());
    EXPECT_DOUBLE_EQ (r.stepSize(), 48000.0 / 44100.0);
    // There are kPhases + 1 rows, because interpolation from the last phase reads the row after
    // it. A row summing to 1 leaves a constant input at its level.
    for (int p = 0; p <= Resampler::kPhases; ++p)
    {
        const float* row = r.tableRow (p);
        double sum = 0;
        for (int k = 0; k < Resampler::kTaps; ++k)
            sum += row[k];
        ASSERT_NEAR (sum, 1.0, 1e-6) << p;
    }
    auto peak = [&] (int p) { return int (std::max_element (r.tableRow (p), r.tableRow (p) + 64) - r.tableRow (p)); };
    // From first row to last the peak moves exactly one tap, which is one input sample.
    EXPECT_EQ (peak (0), 31);
    EXPECT_EQ (peak (Resampler::kPhases), 32);
}

namespace
{
// Runs a sine through one resampler in host-sized chunks and returns the largest deviation from the
// ideal output, which lags by 32 input samples, once the initial zeros have passed.
double passbandError (double inRate, double outRate, double hz)
{
    Resampler r;
    const int chunk = 256;
    r.design (2 * chunk + 16, inRate, outRate);
    const double w = 2.0 * std::numbers::pi * hz / inRate;
    std::vector<float> in (chunk), out (4 * chunk);
    double worst = 0.0;
    long produced = 0;
    for (int block = 0; block < 200; ++block)
    {
        // The phase comes from the absolute sample index, so the sine runs on without a jump
        // between chunks.
        for (int i = 0; i < chunk; ++i)
            in[size_t (i)] = float (std::sin (w * double (block * chunk + i)));
        r.push (in.data(), chunk);
        const int got = r.pull (out.data(), int (out.size()));
        for (int j = 0; j < got; ++j, ++produced)
        {
            const double t = double (produced) * inRate / outRate - 32.0; // in input samples
            // Leaves a margin past the start, where the window still covers the initial zeros.
            if (t < 64.0)
                continue;
            worst = std::max (worst, std::abs (double (out[size_t (j)]) - std::sin (w * t)));
        }
    }
    // Guards against passing on little or no output: 200 chunks go in and more than 150 chunks'
    // worth must come out.
    EXPECT_GT (produced, long (150 * chunk * outRate / inRate));
    return worst;
}
} // namespace

TEST (RateMatch, ResamplerPassbandErrorAndDelay)
{
    for (double hz : { 100.0, 1000.0, 8000.0, 16000.0 })
    {
        SCOPED_TRACE (hz);
        EXPECT_LT (passbandError (44100, 48000, hz), 2e-4);
        EXPECT_LT (passbandError (48000, 44100, hz), 2e-4);
        EXPECT_LT (passbandError (96000, 48000, hz), 2e-4);
        EXPECT_LT (passbandError (48000, 96000, hz), 2e-4);
    }
}

TEST (RateMatch, RoundTripLatencyMatchesRateMatch)
{
    // Host to model and back, as one lane does it, chunk by chunk: an impulse comes back at the
    // rateMatch latency, and a constant settles at 1 once the initial zeros have passed.
    for (double host : { 44100.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (host);
        const int block = 128;
        // Model samples per host block, rounded up with some to spare: at 44100, 128 samples
        // become 139.3, so 140 + 16 = 156.
        const int chunkCapacity = int (std::ceil (48000.0 / host * block)) + 16;
        Resampler up, down;
        up.design (2 * block + 16, host, 48000);
        down.design (2 * chunkCapacity + 16, 48000, host);
        const int latency = rateMatch (host, 48000).latency;

        auto run = [&] (float value, bool impulse) {
            // Clears what the previous run left, since the same pair serves the impulse and the
            // constant.
            up.reset();
            down.reset();
            std::vector<float> all, samples (block), model (static_cast<size_t> (chunkCapacity));
            for (int b = 0; b < 20; ++b)
            {
                for (int i = 0; i < block; ++i)
                    samples[size_t (i)] = impulse ? (b == 0 && i == 0 ? 1.0f : 0.0f) : value;
                up.push (samples.data(), block);
                const int k = up.pull (model.data(), chunkCapacity);
                down.push (model.data(), k);
                const int got = down.pull (samples.data(), block);
                // A short pull is padded to a full block, so an index into all is a host sample
                // time.
                std::fill (samples.begin() + got, samples.end(), 0.0f);
                all.insert (all.end(), samples.begin(), samples.end());
            }
            return all;
        };

        const auto impulse = run (0.0f, true);
        // The delay is at most 160 samples here, well within the 512 searched. The tolerance of 1
        // allows for a true delay that falls between samples, as with 61.4.
        const auto peak = std::max_element (impulse.begin(), impulse.begin() + 4 * block) - impulse.begin();
        EXPECT_NEAR (double (peak), latency, 1.0);

        const auto constant = run (1.0f, false);
        // 40 samples after the latency the step has settled, and 40 before it nothing has arrived
        // yet.
        for (size_t i = size_t (latency + 40); i < constant.size(); ++i)
            ASSERT_NEAR (constant[i], 1.0f, 2e-3) << i;
        EXPECT_NEAR (constant[size_t (latency - 40)], 0.0f, 2e-3);
    }
}

TEST (RateMatch, OverfullPushDropsTheOldestInput)
{
    Resampler r;
    r.design (16, 48000, 48000); // history of 88
    std::vector<float> in (200);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float (i);
    r.push (in.data(), 200); // only the last 88 are kept
    std::vector<float> out (200);
    const int got = r.pull (out.data(), 200);
    ASSERT_GT (got, 0);
    // The kept samples are in[112] to in[199]. The first output needs 31 older ones, so it is
    // in[143]; the last needs 32 newer ones, so it is in[167].
    EXPECT_EQ (out[0], in[200 - 88 + 31]);
    EXPECT_EQ (out[size_t (got - 1)], in[199 - 32]);

    r.push (in.data(), 60);
    r.push (in.data(), 60); // room for the newest: older samples are dropped, output stays continuous
    const int again = r.pull (out.data(), 200);
    EXPECT_GT (again, 0);
    EXPECT_EQ (out[size_t (again - 1)], in[59 - 32]);
}

TEST (RateMatch, OutputsAreTheTableSumInTapOrder)
{
    // Every output is the sum, tap by tap in order, of its table row (or the rows' interpolation)
    // times the history, however pushes and pulls are cut: ratios of two run eight outputs at once
    // and must give the same bits as one output alone.
    struct Case { double in, out; };
    for (const Case c : { Case { 48000, 96000 }, Case { 96000, 48000 }, Case { 44100, 48000 } })
    {
        SCOPED_TRACE (c.in / c.out);
        Resampler r;
        // 4096 is more than the 1435 samples pushed in total, so none needs to be dropped and
        // stream can stand for the whole history.
        r.design (4096, c.in, c.out);
        std::vector<float> stream (64, 0.0f); // the history starts as 64 zeros
        std::vector<float> got;
        uint32_t seed = 7;
        const int cuts[] = { 64, 13, 1, 100, 7, 64, 33, 5 };
        std::vector<float> block (256), out (512);
        for (int b = 0; b < 40; ++b)
        {
            const int n = cuts[b % 8];
            for (int i = 0; i < n; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                block[size_t (i)] = float (int32_t (seed)) / 2147483648.0f;
            }
            r.push (block.data(), n);
            stream.insert (stream.end(), block.begin(), block.begin() + n);
            // Pulls of odd sizes leave batches starting half-way between samples.
            const int want = cuts[(b + 3) % 8] * 2 + 1;
            const int k = r.pull (out.data(), want);
            got.insert (got.end(), out.begin(), out.begin() + k);
        }
        ASSERT_GT (got.size(), 500u);
        // Tap k reads stream[i - 31 + k], so at position 32 the window is stream[1] to stream[64],
        // and its last tap is the first pushed sample.
        double position = 32.0;
        for (size_t m = 0; m < got.size(); ++m, position += r.stepSize())
        {
            const int i = int (std::floor (position));
            const double f = (position - i) * Resampler::kPhases;
            // Capped at kPhases - 1 because row q + 1 is read too.
            const int q = std::min (std::max (int (f), 0), Resampler::kPhases - 1);
            const float t = float (f - q);
            const float* c0 = r.tableRow (q);
            const float* c1 = r.tableRow (q + 1);
            float acc = 0.0f;
            // Float addition depends on order, so both the ascending k and the float accumulator
            // matter for an exact match.
            for (int k = 0; k < Resampler::kTaps; ++k)
            {
                const float coefficient = t == 0.0f ? c0[k] : c0[k] + (c1[k] - c0[k]) * t;
                acc += coefficient * stream[size_t (i - 31 + k)];
            }
            ASSERT_EQ (got[m], acc) << m;
        }
    }
}
