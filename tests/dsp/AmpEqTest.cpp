/*
 * Checks the amp equaliser from two sides: the response computed from its designed coefficients,
 * and the level of a sine actually run through it. Most cases prepare an AmpEq for a rate and
 * block size, design it from settings, then sum the decibels of its enabled sections. Others check
 * the bell design and the settings' own conversions without running audio. The last test processes
 * blocks while the settings change, and looks for allocations and jumps in the output.
 */
#include "EffectSignals.h"
#include "dsp/AmpEq.h"

#include <testkit/AllocationGuard.h>

#include <gtest/gtest.h>

using namespace zephyramp::dsp;
using namespace fxtest;

namespace
{
// Evaluates the transfer function on the unit circle, with the leading denominator coefficient
// taken as 1. At 0 Hz z1 is 1, so the gain is just (b0 + b1 + b2) / (1 + a1 + a2).
double magnitudeDb (const BiquadCoeffs& c, double hz, double rate)
{
    const std::complex<double> z1 = std::polar (1.0, -twoPi * hz / rate);
    const auto h = (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    return db (std::abs (h));
}

// Sections in series multiply their gains, so their decibels add. A disabled section counts as 0
// dB.
double cascadeDb (const AmpEq& eq, double hz)
{
    double total = 0.0;
    for (int s = 0; s < AmpEq::numSections; ++s)
        if (eq.enabled (s))
            total += magnitudeDb (eq.coeffs (s), hz, eq.sampleRate());
    return total;
}

// Runs half a second and measures over 12000 samples, leaving the filter time to settle. Dividing
// by 0.5, the sine's amplitude, leaves the gain. The window holds only 1.25 cycles at 5 Hz, too
// few for a good reading, so very low cases rely on the computed response.
double measuredDb (AmpEq& eq, double hz)
{
    auto out = inBlocks (sine (24000, hz), 512, [&] (float** ch, int n) { eq.process (ch, 1, n); });
    return db (amplitudeAt (out, hz, 48000.0, 12000, 12000) / 0.5);
}
} // namespace

TEST (AmpEq, BandsHitTheirDesignAtTheirCentres)
{
    struct Case { const char* what; AmpEqSettings s; double hz, expectDb, tol; };
    AmpEqSettings lo6; lo6.loDb = 6.0; lo6.loHz = 100.0;
    AmpEqSettings bell; bell.b1Db = 6.0; bell.b1Hz = 400.0; bell.b1Q = 1.0;
    AmpEqSettings cut; cut.b2Db = -9.0; cut.b2Hz = 2500.0; cut.b2Q = 2.0;
    AmpEqSettings narrow; narrow.b3On = true; narrow.b3Db = 12.0; narrow.b3Hz = 3000.0; narrow.b3Q = 8.0;
    AmpEqSettings hi; hi.hiDb = -6.0; hi.hiHz = 8000.0;
    AmpEqSettings hp; hp.hpfOn = true; hp.hpfHz = 80.0; hp.hpfSlope = 24;
    AmpEqSettings lp; lp.lpfOn = true; lp.lpfHz = 10000.0; lp.lpfSlope = 48;
    AmpEqSettings lp6; lp6.lpfOn = true; lp6.lpfHz = 2000.0; lp6.lpfSlope = 6;
    // A shelf reaches half its decibels at its corner, 6 giving 3 and -6 giving -3. A cut is at
    // half power there, -3.01 dB, whatever its slope.
    const Case cases[] = {
        { "low shelf at DC", lo6, 5.0, 6.0, 0.1 },
        { "low shelf at its corner", lo6, 100.0, 3.0, 0.3 },
        { "low shelf far above", lo6, 20000.0, 0.0, 0.05 },
        { "bell centre", bell, 400.0, 6.0, 0.05 },
        { "cut centre", cut, 2500.0, -9.0, 0.05 },
        { "narrow band 3", narrow, 3000.0, 12.0, 0.1 },
        { "high shelf corner", hi, 8000.0, -3.0, 0.3 },
        { "high-pass corner", hp, 80.0, -3.01, 0.1 },
        { "low-pass corner", lp, 10000.0, -3.01, 0.1 },
        { "first-order low-pass corner", lp6, 2000.0, -3.01, 0.05 },
    };
    for (const auto& c : cases)
    {
        AmpEq eq;
        eq.prepare (ChainSpec::of (48000.0, 512, 1));
        eq.design (c.s, true);
        EXPECT_NEAR (cascadeDb (eq, c.hz), c.expectDb, c.tol) << c.what;
        // The cascade as run agrees with its own design.
        if (c.hz > 50.0)
            EXPECT_NEAR (measuredDb (eq, c.hz), cascadeDb (eq, c.hz), 0.02) << c.what;
    }
}

TEST (AmpEq, CutIsTheExactMirrorOfTheBoost)
{
    for (double hz : { 100.0, 400.0, 1500.0, 9000.0 })
    {
        // The two gains are about 1.995 and 0.501, whose product is 1, so at each frequency the
        // decibels must cancel.
        const auto up = AmpEq::designBell (400.0, 48000.0, 1.5, std::pow (10.0, 6.0 / 20.0));
        const auto down = AmpEq::designBell (400.0, 48000.0, 1.5, std::pow (10.0, -6.0 / 20.0));
        EXPECT_NEAR (magnitudeDb (up, hz, 48000.0) + magnitudeDb (down, hz, 48000.0), 0.0, 1e-9) << hz;
    }
}

TEST (AmpEq, SlopesCornersAndSectionUse)
{
    struct Slope { float choice; int dbPerOct; int sections; };
    // Choices round to the nearest step, and halves go to the even one: 0.5 becomes 0 (6 dB),
    // while 1.5 and 2.5 both become 2 (18 dB). Values outside 0 to 4 take the nearest end. A
    // section gives up to 12 dB per octave, so 18 needs two and 48 needs four.
    for (const auto& s : { Slope { -1.0f, 6, 1 }, Slope { 0.5f, 6, 1 }, Slope { 1.0f, 12, 1 }, Slope { 1.5f, 18, 2 },
                           Slope { 2.5f, 18, 2 }, Slope { 3.0f, 24, 2 }, Slope { 4.0f, 48, 4 }, Slope { 9.0f, 48, 4 } })
    {
        EXPECT_EQ (AmpEqSettings::slopeOfChoice (s.choice), s.dbPerOct) << s.choice;
        AmpEqSettings st;
        st.hpfOn = true;
        st.hpfSlope = s.dbPerOct;
        AmpEq eq;
        eq.prepare (ChainSpec::of (48000.0, 512, 2));
        eq.design (st, true);
        int used = 0;
        for (int k = 0; k < 4; ++k)
            used += eq.enabled (AmpEq::hp0 + k) ? 1 : 0;
        EXPECT_EQ (used, s.sections) << s.choice;
        // One octave below the corner the attenuation grows with the slope.
        EXPECT_NEAR (cascadeDb (eq, 40.0) - cascadeDb (eq, 80.0), -static_cast<double> (s.dbPerOct), s.dbPerOct * 0.25 + 1.5) << s.choice;
    }
    // Corners below 10 Hz use 10 Hz; above 0.49 fs use 0.49 fs.
    AmpEq a, b;
    a.prepare (ChainSpec::of (48000.0, 512, 1));
    b.prepare (ChainSpec::of (48000.0, 512, 1));
    AmpEqSettings low; low.hpfOn = true; low.hpfHz = 5.0;
    // Exact equality is fair here: once 5 Hz is raised to 10 Hz, both designs do the same
    // arithmetic.
    AmpEqSettings ten = low; ten.hpfHz = 10.0;
    a.design (low, true);
    b.design (ten, true);
    EXPECT_EQ (a.coeffs (0).b0, b.coeffs (0).b0);
}

TEST (AmpEq, BassFormIgnoresTheGuitarControls)
{
    AmpEqSettings s;
    s.hpfOn = s.lpfOn = s.b3On = true;
    s.b2Db = 5.0;
    s.b3Db = 7.0;
    s.b1Hz = 100.0;
    // The result is a separate copy, so s keeps its guitar values and can be converted again
    // below. The first bell's frequency is held to 200 to 3000 Hz: 100 becomes 200 and 5000
    // becomes 3000.
    const auto bass = s.bassForm();
    EXPECT_FALSE (bass.hpfOn || bass.lpfOn || bass.b3On);
    EXPECT_EQ (bass.b2Db, 0.0);
    EXPECT_EQ (bass.b3Db, 0.0);
    EXPECT_EQ (bass.b1Hz, 200.0);
    s.b1Hz = 5000.0;
    EXPECT_EQ (s.bassForm().b1Hz, 3000.0);
}

TEST (AmpEq, FlatSettingsPassBitExactAndRedesignsKeepState)
{
    AmpEq eq;
    eq.prepare (ChainSpec::of (48000.0, 512, 2));
    auto x = sine (512, 220.0);
    auto y = x;
    // Both entries point at one buffer, which is harmless because process is told to handle a
    // single channel.
    float* ch[] = { y.data(), y.data() };
    eq.process (ch, 1, 512);
    EXPECT_EQ (x, y);
    eq.process (ch, 1, 0);
    EXPECT_EQ (x, y);

    // Alternating between two settings never resets the states: the output stays continuous.
    AmpEqSettings a; a.loDb = 6.0;
    AmpEqSettings b = a; b.loDb = 6.5;
    std::vector<float> out;
    const auto in = sine (48000, 110.0);
    // Space is reserved before the guard starts, so appending to out can't allocate and be counted
    // against the equaliser.
    out.reserve (in.size());
    mbtest::AllocationGuard guard;
    // 48000 samples make exactly 750 blocks of 64, so the copy never reads past the input.
    for (size_t i = 0; i < in.size(); i += 64)
    {
        eq.update ((i / 64) % 2 ? a : b);
        float buf[64];
        std::copy (in.begin() + static_cast<long> (i), in.begin() + static_cast<long> (i) + 64, buf);
        float* c1[] = { buf };
        eq.process (c1, 1, 64);
        out.insert (out.end(), buf, buf + 64);
    }
    EXPECT_EQ (guard.count(), 0);
    // The first 50 ms are left out as the onset. At amplitude 0.5 and a boost of 6.5 dB, a 110 Hz
    // sine moves by at most about 0.0152 per sample, so 0.02 leaves room for the sine but not for
    // a click.
    for (size_t i = 2400; i + 1 < out.size(); ++i)
        ASSERT_LT (std::abs (out[i + 1] - out[i]), 0.02f) << i;
}
