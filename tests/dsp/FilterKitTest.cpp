/*
 * Drives ButterSection, and the CutPair that joins a high-pass and a low-pass section, with sines
 * and constant blocks, and reads both the audio and the public fields. Tests set fadeGain and
 * corner by hand to choose a settled or a moving start. From there process moves both towards the
 * switch and the frequency it is given on each call. fadeStep and glide are passed in too, so the
 * times the tests expect follow from these two constants.
 */
#include "dsp/FilterKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
constexpr double fs = 48000.0;
constexpr double twoPi = 6.283185307179586;
// Gain change per sample for a 15 ms fade: 1000 / (15 * 48000) = 1/720.
const float fadeStep = static_cast<float> (1000.0 / (15.0 * fs));
// Share of the log distance left after a 32-sample chunk, about 0.903. As exp(-4.6) is about 0.01,
// 1440 samples or 45 chunks bring it to 1 %.
const double glide = std::exp (-32.0 / (0.03 * fs / 4.6));

std::vector<float> sine (double hz, int n, float amp = 0.5f)
{
    std::vector<float> v (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t> (i)] = amp * static_cast<float> (std::sin (twoPi * hz * i / fs));
    return v;
}

float peakFrom (const std::vector<float>& v, int start)
{
    float p = 0.0f;
    for (size_t i = static_cast<size_t> (start); i < v.size(); ++i)
        p = std::max (p, std::abs (v[i]));
    return p;
}

// Filters the buffer in place, with the last block cut to what remains: 960 samples make nine
// blocks of 100 and one of 60. The default of 100 is no multiple of 32, so block ends fall inside
// the section's 32-sample chunks.
void run (ButterSection& s, std::vector<float>& v, bool on, double hz, int block = 100)
{
    for (int i = 0; i < static_cast<int> (v.size()); i += block)
    {
        float* ch[] = { v.data() + i };
        s.process (ch, 1, std::min (block, static_cast<int> (v.size()) - i), on, hz, fs, fadeStep, glide);
    }
}
} // namespace

TEST (ButterSection, ResponseAtCornerAndBeyond)
{
    struct Case { bool highPass; double probeHz; double expectedGain; };
    const Case cases[] = {
        { false, 1000.0, 1.0 / std::sqrt (2.0) }, // -3 dB at the corner
        { true, 1000.0, 1.0 / std::sqrt (2.0) },
        { false, 100.0, 1.0 },
        { true, 10000.0, 1.0 },
        { false, 8000.0, 0.0157 },                 // 12 dB/oct: about -36 dB three octaves up (bilinear warp)
    };
    for (const auto& c : cases)
    {
        ButterSection s;
        s.highPass = c.highPass;
        // Full fade gain and a corner already on its target rule out fade and glide, which leaves
        // the bare filter response to measure.
        s.fadeGain = 1.0f;
        s.corner = 1000.0;
        s.design (1000.0, fs);
        auto v = sine (c.probeHz, 48000);
        run (s, v, true, 1000.0);
        // The first half second is skipped so that the start-up transient has died away; dividing
        // by the sine's amplitude of 0.5 gives the gain.
        EXPECT_NEAR (peakFrom (v, 24000) / 0.5, c.expectedGain, 0.01) << c.highPass << " " << c.probeHz;
    }
}

TEST (ButterSection, SwitchOnFadesInAndSwitchOffRestoresBitExactAudio)
{
    ButterSection fading, reference;
    for (auto* s : { &fading, &reference })
    {
        s->highPass = false;
        s->corner = 200.0;
        s->design (200.0, fs);
    }
    // The reference starts fully faded in, so the two outputs differ by the fade alone, until
    // about sample 720.
    reference.fadeGain = 1.0f;

    auto a = sine (5000.0, 4800);
    auto b = a;
    run (fading, a, true, 200.0);
    run (reference, b, true, 200.0);
    const int fadeSamples = static_cast<int> (std::ceil (1.0f / fadeStep)); // 720 = 15 ms
    EXPECT_EQ (fading.fadeGain, 1.0f);
    EXPECT_GT (std::abs (a[100] - b[100]), 1e-3f) << "still fading at 100 samples";
    for (size_t i = static_cast<size_t> (fadeSamples) + 1; i < a.size(); ++i)
        ASSERT_NEAR (a[i], b[i], 1e-6f) << i;

    // Off: fades out, clears its states, then leaves every sample bit-identical.
    auto c = sine (5000.0, 4800);
    run (fading, c, false, 200.0);
    EXPECT_EQ (fading.fadeGain, 0.0f);
    EXPECT_EQ (fading.state[0].s1, 0.0);
    EXPECT_EQ (fading.state[0].s2, 0.0);
    auto d = sine (5000.0, 960);
    const auto original = d;
    run (fading, d, false, 300.0);
    // memcmp would also catch a -0.0 turned into 0.0, which a float comparison lets pass.
    EXPECT_EQ (std::memcmp (d.data(), original.data(), d.size() * sizeof (float)), 0);
    EXPECT_EQ (fading.corner, 300.0) << "an idle section follows its target at once";
}

TEST (ButterSection, CornerGlidesOnThe32SampleGrid)
{
    ButterSection s;
    s.highPass = true;
    s.fadeGain = 1.0f;
    s.corner = 100.0;
    s.design (100.0, fs);
    std::vector<float> one (1, 0.1f);
    float* ch[] = { one.data() };

    std::vector<double> corners;
    // One-sample blocks force the section to keep its place in the 32-sample grid from call to
    // call. 4800 calls cross 150 boundaries, well over the 65 or so that the glide takes.
    for (int i = 0; i < 4800; ++i)
    {
        const double before = s.corner;
        s.process (ch, 1, 1, true, 200.0, fs, fadeStep, glide);
        if (s.corner != before)
        {
            EXPECT_EQ (i % 32, 0) << "corner moved off the grid at sample " << i;
            corners.push_back (s.corner);
        }
    }
    ASSERT_FALSE (corners.empty());
    EXPECT_EQ (corners.back(), 200.0);
    // The log distance falls to 1 % in 30 ms (45 chunks); the last glide step lands within 0.1 %
    // after about 64 chunks, and the next boundary jumps onto the target.
    ASSERT_GT (corners.size(), 46u);
    EXPECT_NEAR (std::log (200.0 / corners[44]), 0.01 * std::log (2.0), 0.002);
    EXPECT_LT (std::abs (std::log (200.0 / corners[corners.size() - 2])), 0.001);
    EXPECT_NEAR (static_cast<double> (corners.size()), 65.0, 2.0);

    // A change below 0.1 % jumps at the next boundary.
    const size_t before = corners.size();
    // 64 samples cross two boundaries. The first takes the jump, ln(200.1 / 200) being about
    // 0.0005, and the second finds nothing left to move, hence one new entry.
    for (int i = 0; i < 64; ++i)
    {
        const double c = s.corner;
        s.process (ch, 1, 1, true, 200.1, fs, fadeStep, glide);
        if (s.corner != c)
            corners.push_back (s.corner);
    }
    ASSERT_EQ (corners.size(), before + 1);
    EXPECT_EQ (corners.back(), 200.1);
}

TEST (ButterSection, DesignClampsButKeepsTheCorner)
{
    struct Case { double asked; double designed; };
    for (const auto& c : { Case { 0.5, 1.0 }, Case { 30000.0, 21600.0 }, Case { -5.0, 1.0 } })
    {
        ButterSection s, ref;
        s.highPass = ref.highPass = false;
        s.fadeGain = 1.0f;
        std::vector<float> one (32, 0.0f);
        float* ch[] = { one.data() };
        s.corner = c.asked * 1.5 + 10.0; // glide from elsewhere; the tiny steps land on the target
        for (int i = 0; i < 200; ++i)
            s.process (ch, 1, 32, true, c.asked, fs, fadeStep, glide);
        // The limits are 1 Hz and 0.45 * 48000 = 21600 Hz, and they apply to the coefficients
        // alone. Were the stored corner clamped as well, 1.0 would never equal a target of 0.5 and
        // the glide could not finish.
        ref.design (c.designed, fs);
        EXPECT_EQ (s.corner, c.asked);
        int k = 0;
        for (auto field : { &BiquadCoeffs::b0, &BiquadCoeffs::b1, &BiquadCoeffs::b2, &BiquadCoeffs::a1, &BiquadCoeffs::a2 })
            EXPECT_EQ (s.coeffs[0].*field, ref.coeffs[0].*field) << c.asked << " coefficient " << k++;
    }
}

TEST (ButterSection, NonFiniteStateRecovers)
{
    ButterSection s;
    s.highPass = false;
    s.fadeGain = 1.0f;
    s.design (500.0, fs);
    s.corner = 500.0;
    auto v = sine (100.0, 256);
    // A recursive filter feeds its state back, so a single NaN would stay for good unless the
    // section resets itself.
    v[3] = std::numeric_limits<float>::quiet_NaN();
    run (s, v, true, 500.0, 256);
    for (int i = 32; i < 256; ++i) // the NaN is heard at most until the end of its 32-sample piece
        ASSERT_TRUE (std::isfinite (v[static_cast<size_t> (i)])) << i;
}

TEST (CutPair, FiltersTwoChannelsAtMostAndStartsAtItsTargets)
{
    CutPair pair;
    pair.prepare (ChainSpec::of (fs, 512, 2));
    auto a = sine (30.0, 4800), b = a, c = a;
    const auto original = c;
    float* ch[] = { a.data(), b.data(), c.data() };
    const CutSettings s { true, 120.0, true, 4000.0 };
    pair.process (ch, 3, 4800, s);

    EXPECT_EQ (pair.highPass.fadeGain, 1.0f);
    EXPECT_EQ (pair.highPass.corner, 120.0) << "no glide after prepare";
    // Two octaves at 12 dB each leave about 0.06 of the amplitude, under the 0.1 allowed here.
    EXPECT_LT (peakFrom (a, 2400), 0.5f * 0.1f); // 30 Hz two octaves under a 120 Hz high-pass
    // Equal inputs come out equal because the channels do not share filter state.
    EXPECT_EQ (a, b);
    EXPECT_EQ (c, original);

    // Prepare undesigns: the next call restarts at the new targets without a fade.
    pair.prepare (ChainSpec::of (fs, 512, 2));
    pair.process (ch, 1, 32, CutSettings { false, 50.0, false, 9000.0 });
    // A fade down from 1 would still stand at 1 - 32/720, about 0.956, after these 32 samples, so
    // zero shows the restart.
    EXPECT_EQ (pair.highPass.fadeGain, 0.0f);
    EXPECT_EQ (pair.lowPass.corner, 9000.0);
}
