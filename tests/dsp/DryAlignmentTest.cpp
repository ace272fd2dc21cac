// The dry share's alignment to a cabinet: the fit keeps the mix from cancelling at every ratio
// where the cabinet turns the phase of the lows, and leaves the mix above as it was; the audio
// side cross-fades to a new alignment without a jump.

#include "dsp/DryAlignment.h"

#include "testkit/AllocationGuard.h"
#include "testkit/MixChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using namespace zephyramp::dsp;
using Complex = std::complex<double>;
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

// A closed or vented bass box as a filter: a Butterworth high-pass of the given order at `hz`
// (the box's low resonance) and a speaker's second-order roll-off at 2.5 kHz, level near 1.
std::vector<float> boxImpulse (int order, double hz)
{
    std::vector<float> x (24000, 0.0f);
    x[0] = 1.0f;
    const auto run = [&] (const BiquadCoeffs& c) {
        Biquad<BiquadForm::doubleState> b { c, {} };
        b.process (x.data(), static_cast<int> (x.size()));
    };
    if (order == 2)
        run (biquad::cookbook (biquad::Shape::highPass, hz, rate, 0.7071));
    else
        for (const double q : { 0.5412, 1.3066 })
            run (biquad::cookbook (biquad::Shape::highPass, hz, rate, q));
    run (biquad::cookbook (biquad::Shape::lowPass, 2500.0, rate, 0.7071));
    return x;
}

Complex responseAt (const std::vector<float>& h, double hz)
{
    return mbtest::responseAt (h, hz, rate);
}

/** The dry share's impulse response through an aligner that plays `a`. */
std::vector<float> dryImpulse (const DryAlignment& a)
{
    DryAligner aligner;
    aligner.prepare (1);
    aligner.publish (a);
    std::vector<float> x (24000, 0.0f);
    x[0] = 1.0f;
    float* ch[] { x.data() };
    aligner.process (ch, 1, static_cast<int> (x.size()));
    return x;
}

TEST (DryAlignment, KeepsTheMixOfABassBoxFromCancellingAndLeavesTheHighsAsTheyWere)
{
    struct Case
    {
        const char* name;
        int order;
        double hz;
        float polarity;
    };
    for (const auto& c : { Case { "vented 4x10", 4, 45.0, 1.0f }, Case { "vented 1x15", 4, 35.0, 1.0f },
                           Case { "closed 2x10", 2, 70.0, 1.0f }, Case { "vented, inverted", 4, 45.0, -1.0f } })
    {
        SCOPED_TRACE (c.name);
        auto cab = boxImpulse (c.order, c.hz);
        for (auto& s : cab)
            s *= c.polarity;
        const auto alignment = fitDryAlignment (cab.data(), static_cast<int> (cab.size()), rate);
        const auto dry = dryImpulse (alignment);

        double plain = 0.0, aligned = 0.0;
        for (double hz = 30.0; hz <= 250.0; hz *= 1.01)
        {
            const auto h = responseAt (cab, hz), a = responseAt (dry, hz);
            plain = std::min (plain, mbtest::worstMixDb (h, 1.0));
            aligned = std::min (aligned, mbtest::worstMixDb (h, a));
            EXPECT_NEAR (std::abs (a), 1.0, 1e-3) << hz; // an all-pass: the dry level stays
        }
        EXPECT_LT (plain, -3.0); // the plain mix falls below the weaker path somewhere
        EXPECT_GT (aligned, -1.5);

        if (c.polarity > 0.0f) // the default mix above 250 Hz stays within 1 dB
            for (double hz = 250.0; hz <= 16000.0; hz *= 1.05)
            {
                const auto h = responseAt (cab, hz), a = responseAt (dry, hz);
                EXPECT_NEAR (20.0 * std::log10 (std::abs (0.7 * h + 0.3 * a) / std::abs (0.7 * h + 0.3)), 0.0, 1.0) << hz;
            }
    }
}

TEST (DryAlignment, PassThroughAndSilenceNeedNone)
{
    std::vector<float> unit (2000, 0.0f), silence (2000, 0.0f);
    unit[0] = 1.0f;
    EXPECT_TRUE (fitDryAlignment (unit.data(), 2000, rate).isIdentity());
    EXPECT_TRUE (fitDryAlignment (silence.data(), 2000, rate).isIdentity());
    EXPECT_TRUE (fitDryAlignment (unit.data(), 1, rate).isIdentity());
    EXPECT_TRUE (fitDryAlignment (nullptr, 0, rate).isIdentity());
}

TEST (DryAligner, CrossFadesToANewAlignmentWithoutAJump)
{
    const auto cab = boxImpulse (4, 45.0);
    const auto fitted = fitDryAlignment (cab.data(), static_cast<int> (cab.size()), rate);
    ASSERT_FALSE (fitted.isIdentity());

    DryAligner aligner;
    constexpr int fade = 2400, block = 64;
    aligner.prepare (fade);
    std::vector<float> x (block);
    float* ch[] { x.data() };
    EXPECT_FALSE (aligner.process (ch, 1, block)); // nothing published: the dry share passes

    // From the plain dry share to the fitted one, and the output never jumps on the way.
    DryAligner alone; // the fitted alignment alone, from the same sample on
    alone.prepare (1);
    alone.publish (fitted);
    aligner.publish (fitted);
    std::vector<float> y (block);
    float* ych[] { y.data() };
    double phase = 0.0, previous = 0.0, biggestStep = 0.0, afterFade = 0.0;
    {
        mbtest::AllocationGuard guard;
        for (int b = 0; b < 100; ++b)
        {
            for (int i = 0; i < block; ++i, phase += 2.0 * pi * 41.2 / rate)
                x[static_cast<size_t> (i)] = y[static_cast<size_t> (i)] = static_cast<float> (0.5 * std::sin (phase));
            EXPECT_TRUE (aligner.process (ch, 1, block));
            alone.process (ych, 1, block);
            for (int i = 0; i < block; ++i)
            {
                biggestStep = std::max (biggestStep, std::abs (x[static_cast<size_t> (i)] - previous));
                previous = x[static_cast<size_t> (i)];
                if (b * block >= fade)
                    afterFade = std::max (afterFade, static_cast<double> (std::abs (x[static_cast<size_t> (i)] - y[static_cast<size_t> (i)])));
            }
        }
        EXPECT_EQ (guard.count(), 0u);
    }
    EXPECT_LT (biggestStep, 0.5 * 2.0 * pi * 41.2 / rate * 1.5); // a 41 Hz sine's own steepest step, and a little
    EXPECT_EQ (afterFade, 0.0);
    EXPECT_FALSE (aligner.playing().isIdentity());

    // Back to passing: the cross-fade runs, then the aligner leaves the block alone.
    aligner.publish ({});
    for (int b = 0; b < fade / block + 1; ++b)
        EXPECT_TRUE (aligner.process (ch, 1, block));
    const auto untouched = x;
    EXPECT_FALSE (aligner.process (ch, 1, block));
    EXPECT_EQ (x, untouched);
}

TEST (DryAligner, ABadSampleDoesNotStayAndAMixWithoutTheCabinetPassesThePlainSignal)
{
    const auto cab = boxImpulse (4, 45.0);
    const auto fitted = fitDryAlignment (cab.data(), static_cast<int> (cab.size()), rate);
    ASSERT_FALSE (fitted.isIdentity());
    constexpr int fade = 2400, block = 64;
    std::vector<float> x (block);
    float* ch[] { x.data() };
    double phase = 0.0;
    const auto play = [&] (DryAligner& aligner, int blocks, bool heard, float bad = 0.0f) {
        std::vector<float> in, out;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i, phase += 2.0 * pi * 41.2 / rate)
                x[static_cast<size_t> (i)] = static_cast<float> (0.5 * std::sin (phase));
            if (b == 0 && bad != 0.0f)
                x[10] = bad;
            in.insert (in.end(), x.begin(), x.end());
            aligner.process (ch, 1, block, heard);
            out.insert (out.end(), x.begin(), x.end());
        }
        return std::pair { in, out };
    };

    // A NaN or an infinity leaves the filters with its block.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        DryAligner aligner;
        aligner.prepare (fade);
        aligner.publish (fitted);
        play (aligner, fade / block + 1, true);
        const auto [in, out] = play (aligner, 20, true, bad);
        for (size_t i = block; i < out.size(); ++i)
            ASSERT_TRUE (std::isfinite (out[i])) << bad << " at " << i;
        EXPECT_GT (*std::max_element (out.begin() + block, out.end()), 0.1f);
    }

    // Not heard with the cabinet, the dry share cross-fades to the plain signal and is left
    // alone; heard again, it cross-fades back to the alignment.
    DryAligner aligner;
    aligner.prepare (fade);
    aligner.publish (fitted);
    play (aligner, fade / block + 1, true);
    play (aligner, fade / block + 1, false);
    const auto [in, out] = play (aligner, 4, false);
    EXPECT_EQ (out, in);
    EXPECT_TRUE (aligner.playing().isIdentity());
    play (aligner, 1, true);
    EXPECT_EQ (aligner.playing(), fitted);
}
} // namespace
