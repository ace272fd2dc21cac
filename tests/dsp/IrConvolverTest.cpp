/*
 * Covers what happens to an impulse response before it is convolved: irLoudnessGain finds its
 * level, resampleIr changes its rate, and IrConvolver::load brings both together and hands the
 * taps to the engine. The FFT is checked against a reference transform. load stages the taps and,
 * when ready is set, commits them too; otherwise they wait in the engine. rate, normalise and
 * ready are plain fields that a test sets before load, ready from the result of engine.prepare.
 * Resampling is judged by sines, whose level toneDb and rmsDb read from the output.
 */
#include "dsp/IrConvolver.h"

#include "ConvolutionReference.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zephyramp::dsp;

namespace
{
// Level in dB of the output's component at frequency f (Hann-windowed projection over the middle
// half), relative to a sine of amplitude 1.
double toneDb (const std::vector<float>& y, double rate, double f)
{
    // For 24000 samples this takes 6000 to 17999, clear of the ends, where the resampler's filter
    // reaches past the signal.
    const std::size_t from = y.size() / 4, len = y.size() / 2;
    std::complex<double> acc = 0.0;
    double wsum = 0.0;
    for (std::size_t i = 0; i < len; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * static_cast<double> (i) / static_cast<double> (len));
        acc += w * static_cast<double> (y[from + i]) * std::polar (1.0, -2.0 * M_PI * f * static_cast<double> (from + i) / rate);
        wsum += w;
    }
    // A real sine splits evenly between +f and -f, so the projection finds half its amplitude and
    // the factor 2 restores it. The 1e-30 keeps log10 away from zero: silence reads -600 dB.
    return 20.0 * std::log10 (2.0 * std::abs (acc) / wsum + 1e-30);
}

// Measures the level over the whole spectrum, for cases where no single frequency is given for
// what is left of a tone.
double rmsDb (const std::vector<float>& y)
{
    double e = 0.0;
    const std::size_t from = y.size() / 4, len = y.size() / 2;
    for (std::size_t i = 0; i < len; ++i)
        e += static_cast<double> (y[from + i]) * static_cast<double> (y[from + i]);
    // A unit sine has a mean square of 0.5, which the factor 2 brings to 1. Silence reads -300 dB
    // instead of minus infinity.
    return 10.0 * std::log10 (e / static_cast<double> (len) * 2.0 + 1e-30); // 0 dB for a unit sine
}

std::vector<float> sine (double f, double rate, double seconds)
{
    std::vector<float> x (static_cast<std::size_t> (seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (std::sin (2.0 * M_PI * f * static_cast<double> (i) / rate));
    return x;
}
} // namespace

TEST (IrLoudness, GainBringsTheWeightedSpectrumToUnitImpulseWithin30Db)
{
    struct Case
    {
        std::vector<float> ir;
        double rate;
        float gain;
    };
    std::vector<float> scaled (100, 0.0f);
    // A lone sample has a flat spectrum, so its gain is the inverse of its height under either
    // weighting: 10 gives 0.1. The 0.01 impulse would need 100 but stops at 10^(30/20) = 31.62,
    // and 1000 stops at 0.0316. Silent or empty responses and rates of zero or below give 1.
    const std::vector<Case> cases { { { 1.0f }, 48000.0, 1.0f }, { { 10.0f }, 48000.0, 0.1f }, { { 0.01f }, 48000.0, 31.622776f },
                                    { { 1000.0f }, 48000.0, 0.031622775f }, { std::vector<float> (500, 0.0f), 48000.0, 1.0f },
                                    { {}, 48000.0, 1.0f }, { { 10.0f }, 0.0, 1.0f }, { { 10.0f }, -5.0, 1.0f } };
    for (auto weighting : { LoudnessWeighting::cabinet, LoudnessWeighting::bass })
        for (const Case& c : cases)
            EXPECT_NEAR (irLoudnessGain (c.ir, c.rate, weighting), c.gain, 1e-5f * c.gain) << c.ir.size() << " @" << c.rate;

    // Only the weighted band counts: a 1 kHz-heavy IR is loud to the cabinet weighting, not to the bass one.
    auto tone = sine (1000.0, 48000.0, 0.5);
    for (auto& s : tone)
        s *= 1e-3f;
    // A lower gain means that the response was judged louder.
    EXPECT_LT (irLoudnessGain (tone, 48000.0, LoudnessWeighting::cabinet), irLoudnessGain (tone, 48000.0, LoudnessWeighting::bass) * 0.5f);
}

TEST (ComplexFft, MatchesTheDftAndRoundTripsTimesN)
{
    std::vector<std::complex<float>> impulse (64, { 0.0f, 0.0f });
    impulse[0] = 1.0f;
    complexFft (impulse.data(), 64, false);
    for (const auto& v : impulse)
        ASSERT_EQ (v, std::complex<float> (1.0f, 0.0f));

    const int n = 1024;
    const auto re = convref::noise (n, 1u), im = convref::noise (n, 2u);
    std::vector<std::complex<float>> x (n);
    std::vector<convref::cd> ref (n);
    // The reference is filled from the float value just stored in x, so both transforms start from
    // identical numbers and the error measured is that of the transform.
    for (int i = 0; i < n; ++i)
        ref[static_cast<std::size_t> (i)] = x[static_cast<std::size_t> (i)] = { re[static_cast<std::size_t> (i)], im[static_cast<std::size_t> (i)] };
    for (bool inverse : { false, true })
    {
        auto y = x;
        auto r = ref;
        complexFft (y.data(), n, inverse);
        convref::fft (r, inverse);
        double err = 0.0, pow = 0.0;
        for (int i = 0; i < n; ++i)
        {
            err += std::norm (std::complex<double> (y[static_cast<std::size_t> (i)]) - r[static_cast<std::size_t> (i)]);
            pow += std::norm (r[static_cast<std::size_t> (i)]);
        }
        // err and pow are sums of squared magnitudes, so the root of their ratio is a relative RMS
        // error over all bins. A relative limit per bin would trip on bins that happen to be
        // small.
        EXPECT_LT (std::sqrt (err / pow), 1e-6) << inverse;
    }
    auto y = x;
    complexFft (y.data(), n, false);
    complexFft (y.data(), n, true);
    // Neither direction scales, so the round trip returns 1024 times the input.
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (std::abs (y[static_cast<std::size_t> (i)] / static_cast<float> (n) - x[static_cast<std::size_t> (i)]), 0.0f, 1e-5f);

    auto one = x;
    complexFft (one.data(), 1, false);
    EXPECT_EQ (one[0], x[0]);
}

TEST (ResampleIr, RefusesOutOfRangeRequests)
{
    const std::vector<float> x (1000, 0.5f);
    struct Case
    {
        const char* what;
        int count;
        double from, to;
        ResamplerSettings settings;
    };
    // An empty result is how a request is refused. The length case asks for 1000 * 16777.3 =
    // 16777300 samples, just over 2^24 = 16777216.
    for (const Case& c : { Case { "halfTaps 4097", 1000, 44100.0, 48000.0, { 4097, 8.0, 0.95 } },
                           Case { "beta 54", 1000, 44100.0, 48000.0, { 32, 54.0, 0.95 } },
                           Case { "output above 2^24", 1000, 1.0, 16777.3, {} }, Case { "no samples", 0, 44100.0, 48000.0, {} },
                           Case { "zero rate", 1000, 0.0, 48000.0, {} }, Case { "negative rate", 1000, 44100.0, -48000.0, {} },
                           Case { "NaN rate", 1000, std::nan (""), 48000.0, {} }, Case { "infinite rate", 1000, 44100.0, INFINITY, {} } })
        EXPECT_TRUE (resampleIr (x.data(), c.count, c.from, c.to, c.settings).empty()) << c.what;

    // A third setting of 1.5 is not refused but gives the same samples as 0.95. The length is 1000
    // * 48000 / 44100 = 1088.4, cut to 1088.
    const auto a = resampleIr (x.data(), 1000, 44100.0, 48000.0, { 32, 8.0, 1.5 });
    const auto b = resampleIr (x.data(), 1000, 44100.0, 48000.0, { 32, 8.0, 0.95 });
    EXPECT_EQ (a, b);
    EXPECT_EQ (a.size(), 1088u);
}

// Passband flat, and what lies above the lower rate's band (aliases when decimating, images when
// interpolating) strongly attenuated, for the rate pairs IR files come in.
TEST (ResampleIr, PassbandIsFlatAndStopbandIsAttenuated)
{
    struct Case
    {
        double from, to;
        std::vector<double> passband; // Hz, kept within ±0.1 dB
        double stopTone;              // Hz at the source rate
        double stopAt;                // Hz in the output where its alias or image lands (0: measure all)
    };
    // In the first row 18000 Hz has an image at 44100 - 18000 = 26100 Hz, which the 48000 Hz
    // output folds to 21900 Hz. In the last row 30000 Hz lies above the output's 24000 Hz band, so
    // nothing of it should remain and the total level is measured.
    const std::vector<Case> cases { { 44100.0, 48000.0, { 50.0, 1000.0, 10000.0, 18000.0 }, 18000.0, 48000.0 - (44100.0 - 18000.0) },
                                    { 48000.0, 44100.0, { 50.0, 1000.0, 10000.0, 18000.0 }, 24000.0, 0.0 },
                                    { 8000.0, 48000.0, { 50.0, 1000.0, 3000.0 }, 3000.0, 5000.0 },
                                    { 768000.0, 48000.0, { 50.0, 1000.0, 10000.0, 18000.0 }, 30000.0, 0.0 } };
    for (const Case& c : cases)
    {
        // A quarter of a second at 768 kHz is already 192000 samples, and the half that toneDb
        // reads still holds about six cycles of the 50 Hz tone.
        const double seconds = c.from > 200000.0 ? 0.25 : 0.5;
        for (double f : c.passband)
        {
            const auto x = sine (f, c.from, seconds);
            const auto y = resampleIr (x.data(), static_cast<int> (x.size()), c.from, c.to);
            ASSERT_FALSE (y.empty());
            EXPECT_NEAR (toneDb (y, c.to, f), 0.0, 0.1) << c.from << " -> " << c.to << " at " << f << " Hz";
        }
        const auto x = sine (c.stopTone, c.from, seconds);
        const auto y = resampleIr (x.data(), static_cast<int> (x.size()), c.from, c.to);
        const double level = c.stopAt > 0.0 ? toneDb (y, c.to, c.stopAt) : rmsDb (y);
        EXPECT_LT (level, -60.0) << c.from << " -> " << c.to << ", tone " << c.stopTone << " Hz";
    }
}

TEST (IrConvolver, LoadResamplesScalesAndCommits)
{
    IrConvolver loader;
    loader.rate = 48000.0;
    loader.normalise = false;
    const auto ir = convref::decayingNoise (4410, 3u, 800.0);

    // Not ready: the impulse stays staged, and a newer load replaces it.
    loader.load (ir.data(), static_cast<int> (ir.size()), 44100.0);
    EXPECT_TRUE (loader.engine.isStaged());
    // 4410 samples at 44100 Hz last 0.1 s and become 4800 taps at 48000 Hz. More taps for the same
    // response would raise the convolution sum, and the gain 44100 / 48000 = 0.91875 undoes that.
    EXPECT_NEAR (loader.gain, 0.91875f, 1e-7f);
    EXPECT_NEAR (loader.gainDb, -0.736f, 5e-4f);
    EXPECT_EQ (loader.engine.stagedImpulse().size(), 4800u);

    loader.ready = loader.engine.prepare (ChainSpec().withChannels (1), 24000, 100);
    ASSERT_TRUE (loader.ready);
    ASSERT_TRUE (loader.engine.isStaged()) << "prepare keeps a staged IR";
    // With ready set, load goes on to commit, so nothing stays staged; stagedImpulse still gives
    // the taps loaded last.
    loader.load (ir.data(), 100, 48000.0); // same rate: copied, gain 1
    EXPECT_FALSE (loader.engine.isStaged());
    EXPECT_EQ (loader.gain, 1.0f);
    EXPECT_EQ (loader.engine.stagedImpulse().size(), 100u);

    // Below 8000 Hz the rate is not trusted for resampling: the taps are taken as they are.
    loader.load (ir.data(), 300, 4000.0);
    EXPECT_EQ (loader.engine.stagedImpulse().size(), 300u);
    EXPECT_EQ (loader.gain, 1.0f);

    // Normalising scales to the cabinet-weighted loudness of a unit impulse.
    const std::vector<float> loud { 4.0f };
    loader.normalise = true;
    // commitImpulse can refuse until process has moved the engine on, so blocks of silence are run
    // until it returns true.
    while (! loader.engine.commitImpulse())
    {
        std::vector<float> s (256, 0.0f);
        float* p[1] = { s.data() };
        loader.engine.process (p, p, 1, 256);
    }
    loader.load (loud.data(), 1, 48000.0);
    EXPECT_NEAR (loader.gain, 0.25f, 1e-6f);

    // A null pointer or a count of zero must leave the last loaded impulse in place.
    const auto before = loader.engine.stagedImpulse().size();
    loader.load (nullptr, 10, 48000.0);
    loader.load (ir.data(), 0, 48000.0);
    EXPECT_EQ (loader.engine.stagedImpulse().size(), before);
}

// The longest file IR (5 s at 768 kHz) resampled for a 48 kHz engine fills the 5 s engine exactly.
TEST (IrConvolver, FiveSecondsAt768kFitTheFiveSecondEngine)
{
#ifdef MB_SANITIZER_BUILD
    const double seconds = 1.0;
#else
    // 5 s at 768 kHz are 3840000 samples, which a ratio of 16 turns into 240000 taps.
    const double seconds = 5.0;
#endif
    const auto ir = convref::decayingNoise (static_cast<std::size_t> (seconds * 768000.0), 8u, 768000.0);
    IrConvolver loader;
    loader.rate = 48000.0;
    loader.normalise = false;
    loader.ready = loader.engine.prepare (ChainSpec().withChannels (2), static_cast<int> (std::ceil (5.0 * 48000.0)), 2400);
    ASSERT_TRUE (loader.ready);
    loader.load (ir.data(), static_cast<int> (ir.size()), 768000.0);
    EXPECT_FALSE (loader.engine.isStaged());
    EXPECT_EQ (loader.engine.stagedImpulse().size(), static_cast<std::size_t> (seconds * 48000.0));
    EXPECT_FLOAT_EQ (loader.gain, 16.0f); // keeps the convolution level at a sixteenth of the samples
    const auto& plan = loader.engine.plan[loader.engine.levelCount - 1];
    // The last level's partitions and one more of the same size must span the prepared 5 s, 5 *
    // 48000 = 240000 taps. This depends on prepare and not on the response loaded, so it applies
    // to the 1 s sanitizer build as well.
    EXPECT_GE ((plan.partitionCount + 1) * plan.partitionSize, 240000);
}
