/*
 * Pins down the shared second-order filter: the exact arithmetic of its two state forms, and the
 * responses of its coefficient designs. The arithmetic tests run repeatable noise and compare with
 * hand-written recursions or with a second instance, bit for bit where the order of operations is
 * the contract. The design tests run no audio; they evaluate the coefficients with magnitudeDb at
 * a few telling frequencies. Changing the order of a sum can therefore fail the first group while
 * the second still passes.
 */
#include "dsp/Biquad.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
constexpr double pi = 3.141592653589793;

// Computes the response from the coefficients alone, taking the leading denominator coefficient as
// 1. A perfect zero gives minus infinity, which still satisfies the "less than" checks.
double magnitudeDb (const BiquadCoeffs& c, double hz, double rate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * hz / rate), z2 = z1 * z1;
    const auto h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
    return 20.0 * std::log10 (std::abs (h));
}

// A fixed seed makes each run give the same samples. The unsigned product wraps at 32 bits by
// definition, and the upper 24 bits divided by 2^23, less 1, lie from -1 up to just under 1 and
// fit a float exactly.
std::vector<float> noise (int n)
{
    std::vector<float> x (static_cast<size_t> (n));
    std::uint32_t r = 7;
    for (auto& v : x)
    {
        r = r * 1664525u + 1013904223u;
        v = static_cast<float> (static_cast<double> (r >> 8) / 8388608.0 - 1.0);
    }
    return x;
}
} // namespace

// Floating-point sums depend on their order, so the reference code below spells out each form's
// order. Regrouping its terms would change what is tested.
TEST (Biquad, FormsComputeTheirOwnArithmeticBitForBit)
{
    const BiquadCoeffs k = biquad::butterworth (false, 700.0, 44100.0);
    const auto x = noise (4096);

    // Double states, the first state's sum as (b1 x - a1 y) + s2.
    BiquadState<BiquadForm::doubleState> d;
    double s1 = 0.0, s2 = 0.0;
    // Float states, the first state's sum as (s2 + b1 x) - a1 y.
    BiquadState<BiquadForm::floatState> f;
    float t1 = 0.0f, t2 = 0.0f;
    for (float v : x)
    {
        const double in = v;
        const double y = k.b0 * in + s1;
        // The first state takes the old second state, so it must be updated before s2 is
        // overwritten.
        s1 = k.b1 * in - k.a1 * y + s2;
        s2 = k.b2 * in - k.a2 * y;
        // Comparing the bits also tells 0 from -0, which == would accept as equal.
        ASSERT_EQ (std::bit_cast<std::uint64_t> (d.tick (k, in)), std::bit_cast<std::uint64_t> (y));

        const double u = k.b0 * in + t1;
        // The sum is formed in double, because k and in are double, and is rounded to float only
        // when stored. That rounding is what sets this form apart.
        t1 = static_cast<float> (t2 + k.b1 * in - k.a1 * u);
        t2 = static_cast<float> (k.b2 * in - k.a2 * u);
        ASSERT_EQ (std::bit_cast<std::uint64_t> (f.tick (k, in)), std::bit_cast<std::uint64_t> (u));
    }
    EXPECT_EQ (d.s1, s1);
    EXPECT_EQ (f.s2, t2);

    // The two forms are not interchangeable: the outputs differ in the last bits.
    Biquad<BiquadForm::doubleState> a { k, {} };
    Biquad<BiquadForm::floatState> b { k, {} };
    auto xa = x, xb = x;
    a.process (xa.data(), static_cast<int> (xa.size()));
    b.process (xb.data(), static_cast<int> (xb.size()));
    int differ = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // Counts unequal samples while the next check keeps each within 1e-5: the forms must
        // differ, but only by rounding.
        differ += xa[i] != xb[i];
        ASSERT_NEAR (xa[i], xb[i], 1e-5f) << i;
    }
    EXPECT_GT (differ, 0);
}

TEST (Biquad, ProcessIsTheTickOverABlockAndANewSectionPasses)
{
    // A section without a design must pass its input unchanged, so x still holds the original
    // noise for the comparison below.
    Biquad<BiquadForm::floatState> fresh;
    auto x = noise (64);
    const auto original = x;
    fresh.process (x.data(), 64);
    EXPECT_EQ (x, original);

    // The copy is taken before any sample runs, so both sections start with the same coefficients
    // and empty states.
    Biquad<BiquadForm::doubleState> block { biquad::butterworth (true, 90.0, 48000.0), {} }, single = block;
    block.process (x.data(), 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (x[static_cast<size_t> (i)], static_cast<float> (single.tick (original[static_cast<size_t> (i)]))) << i;
    block.clear();
    EXPECT_EQ (block.state.s1, 0.0);
    EXPECT_EQ (block.state.s2, 0.0);
}

TEST (Biquad, CookbookShapes)
{
    using biquad::Shape;
    const double fs = 48000.0, f = 1000.0, q = std::sqrt (0.5);
    // With this q the gain at the corner is q itself, 0.7071, or -3.0103 dB.
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::lowPass, f, fs, q), f, fs), -3.0103, 1e-3);
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::lowPass, f, fs, q), 1.0, fs), 0.0, 1e-6);
    // 8000 Hz is three octaves up, where 12 dB per octave already makes about 36 dB.
    EXPECT_LT (magnitudeDb (biquad::cookbook (Shape::lowPass, f, fs, q), 8000.0, fs), -35.0);
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::highPass, f, fs, q), f, fs), -3.0103, 1e-3);
    // 23999 Hz stands in for the top of the band, 1 Hz below half the sample rate.
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::highPass, f, fs, q), 23999.0, fs), 0.0, 1e-3);
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::bandPass, f, fs, 2.0), f, fs), 0.0, 1e-9);
    // The notch is zero at its centre but for rounding, so only an upper bound can be checked.
    EXPECT_LT (magnitudeDb (biquad::cookbook (Shape::notch, f, fs, 2.0), f, fs), -120.0);
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::notch, f, fs, 2.0), 100.0, fs), 0.0, 0.02);
    for (double hz : { 50.0, 1000.0, 15000.0 })
        EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::allPass, f, fs, 0.9), hz, fs), 0.0, 1e-9) << hz;
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::peak, f, fs, 1.5, 6.0), f, fs), 6.0, 1e-9);
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::peak, f, fs, 1.5, -9.0), f, fs), -9.0, 1e-9);
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::lowShelf, 200.0, fs, 1.0, 5.0), 1.0, fs), 5.0, 1e-3);
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::lowShelf, 200.0, fs, 1.0, 5.0), 23999.0, fs), 0.0, 1e-3);
    // A shelf has half its decibels at its own frequency, here 2.5 of 5.
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::lowShelf, 200.0, fs, 1.0, 5.0), 200.0, fs), 2.5, 0.01);
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::highShelf, 5000.0, fs, 1.0, -4.0), 23999.0, fs), -4.0, 1e-3);
    EXPECT_NEAR (magnitudeDb (biquad::cookbook (Shape::highShelf, 5000.0, fs, 1.0, -4.0), 1.0, fs), 0.0, 1e-3);
}

TEST (Biquad, BilinearFirstOrderHalvesThePowerAtItsCorner)
{
    const double fs = 48000.0;
    for (double hz : { 30.0, 1000.0, 15000.0 })
    {
        const auto low = biquad::bilinearFirstOrder (false, hz, fs), high = biquad::bilinearFirstOrder (true, hz, fs);
        EXPECT_NEAR (magnitudeDb (low, hz, fs), -3.0103, 1e-6) << hz;
        EXPECT_NEAR (magnitudeDb (high, hz, fs), -3.0103, 1e-6) << hz;
        EXPECT_NEAR (magnitudeDb (low, 0.01, fs), 0.0, 1e-6) << hz;
        EXPECT_LT (magnitudeDb (low, 23999.0, fs), -60.0) << "a zero at the Nyquist frequency";
        // A first-order filter leaves the second-order terms at exactly zero, so it runs in the
        // same section type.
        EXPECT_EQ (high.b2, 0.0);
        EXPECT_EQ (high.a2, 0.0);
    }
}

TEST (Biquad, CleanClearsANonFinitePairAndFlushesTinyStates)
{
    constexpr double inf = INFINITY, nan = NAN;
    struct Case
    {
        double s1, s2, threshold, e1, e2;
    };
    // One value that is not finite clears both states, since the other was fed by the same output.
    // Otherwise each state is judged alone: with threshold 1e-15, 1e-16 becomes 0 while -0.25
    // stays. A threshold of 0 flushes nothing, so 1e-300 survives.
    for (const auto& c : { Case { nan, 0.5, 0.0, 0.0, 0.0 }, Case { 0.5, -inf, 0.0, 0.0, 0.0 }, Case { 1e-300, -0.25, 0.0, 1e-300, -0.25 },
                           Case { 1e-16, -0.25, 1e-15, 0.0, -0.25 }, Case { 0.5, -2e-16, 1e-15, 0.5, 0.0 } })
    {
        BiquadState<BiquadForm::doubleState> d { c.s1, c.s2 };
        d.clean (c.threshold);
        EXPECT_EQ (d.s1, c.e1) << c.s1 << " " << c.s2;
        EXPECT_EQ (d.s2, c.e2) << c.s1 << " " << c.s2;
        // Expected values get the same cast as the inputs. 1e-300 is below the float range and
        // becomes 0 on both sides.
        BiquadState<BiquadForm::floatState> f { static_cast<float> (c.s1), static_cast<float> (c.s2) };
        f.clean (static_cast<float> (c.threshold));
        EXPECT_EQ (f.s1, static_cast<float> (c.e1)) << c.s1 << " " << c.s2;
        EXPECT_EQ (f.s2, static_cast<float> (c.e2)) << c.s1 << " " << c.s2;
    }
}

TEST (Biquad, ButterworthIsTheCookbookAtHalfRootTwoToRounding)
{
    for (bool high : { false, true })
        for (double hz : { 20.0, 300.0, 4000.0, 20000.0 })
        {
            const auto b = biquad::butterworth (high, hz, 48000.0);
            const auto c = biquad::cookbook (high ? biquad::Shape::highPass : biquad::Shape::lowPass, hz, 48000.0, std::sqrt (0.5));
            // The tolerance is 1e-12 for coefficients up to 1 in size and grows in proportion for
            // larger ones, because the two formulas agree only to rounding.
            for (auto field : { &BiquadCoeffs::b0, &BiquadCoeffs::b1, &BiquadCoeffs::b2, &BiquadCoeffs::a1, &BiquadCoeffs::a2 })
                EXPECT_NEAR (b.*field, c.*field, 1e-12 * std::max (1.0, std::abs (c.*field))) << high << " " << hz;
        }
}

TEST (Biquad, MatchedCutsHaveTheirSlopesInBothOrders)
{
    using biquad::MatchedOrder;
    const double fs = 48000.0;
    struct Case
    {
        int slope, count;
    };
    // Each section gives up to 12 dB per octave, so 18 takes two and 48 takes four. A slope of 5
    // is not a supported choice and falls back to 12, with one section.
    for (const auto& c : { Case { 6, 1 }, Case { 12, 1 }, Case { 18, 2 }, Case { 24, 2 }, Case { 48, 4 }, Case { 5, 1 } })
        for (bool high : { false, true })
        {
            const auto termwise = biquad::matchedCut (c.slope, high, 1000.0, fs, MatchedOrder::termwise);
            const auto folded = biquad::matchedCut (c.slope, high, 1000.0, fs, MatchedOrder::folded);
            ASSERT_EQ (termwise.count, c.count) << c.slope;
            ASSERT_EQ (folded.count, c.count) << c.slope;
            // Only the first count sections belong to the cut, so the sum stops there.
            auto total = [&] (const biquad::Cascade& cut, double hz) {
                double db = 0.0;
                for (int k = 0; k < cut.count; ++k)
                    db += magnitudeDb (cut.sections[k], hz, fs);
                return db;
            };
            // The expected slope must follow that fallback, or the case of 5 would be held to the
            // wrong figure. For 12, three octaves should give about -36 dB, and the tolerance
            // accepts roughly -32 to -40.
            const int slope = c.slope == 5 ? 12 : c.slope;
            // Three octaves into the stop band the cut falls by about its slope per octave.
            const double stop = high ? 125.0 : 8000.0, pass = high ? 16000.0 : 30.0;
            EXPECT_NEAR (total (termwise, stop) / (3.0 * slope), -1.0, 0.12) << c.slope << " " << high;
            EXPECT_NEAR (total (termwise, pass), 0.0, 0.1) << c.slope << " " << high;
            EXPECT_NEAR (total (termwise, 1000.0), -3.0103, 0.25) << c.slope << " " << high;
            for (double hz : { 50.0, 1000.0, 9000.0 })
                EXPECT_NEAR (total (folded, hz), total (termwise, hz), 1e-9) << c.slope << " " << high << " " << hz;
        }
}

TEST (Biquad, MatchedBellCutIsTheInverseOfItsBoost)
{
    // The gains are reciprocals, about 1.995 and 0.501, so boost and cut must cancel at each
    // frequency, not just at the centre.
    const auto up = biquad::matchedBell (400.0, 48000.0, 1.5, std::pow (10.0, 6.0 / 20.0));
    const auto down = biquad::matchedBell (400.0, 48000.0, 1.5, std::pow (10.0, -6.0 / 20.0));
    for (double hz : { 40.0, 400.0, 4000.0 })
        EXPECT_NEAR (magnitudeDb (up, hz, 48000.0) + magnitudeDb (down, hz, 48000.0), 0.0, 1e-9) << hz;
    EXPECT_NEAR (magnitudeDb (up, 400.0, 48000.0), 6.0, 0.05);
    const auto shelf = biquad::matchedShelf (-6.0, 5.0, 48000.0, false); // clamped to 10 Hz
    // 1 Hz lies a decade below the clamped corner, where the shelf has reached its full -6 dB; far
    // above it nothing may change.
    EXPECT_NEAR (magnitudeDb (shelf, 1.0, 48000.0), -6.0, 0.1);
    EXPECT_NEAR (magnitudeDb (shelf, 10000.0, 48000.0), 0.0, 0.05);
}
