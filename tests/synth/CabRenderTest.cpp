// Single-microphone renders: repeatability, length and fade, time reference, coil slope, and the
// spectra of the factory cabinets.
#include "synth/CabSynth.h"
#include "synth/FactoryCabinets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

using namespace cabir::synth;

namespace
{
// Sets the renderer's thread count for one scope. The destructor sets it to 0 even when an ASSERT
// leaves the test early, so a count can't leak into the next test.
struct ThreadCap
{
    explicit ThreadCap (int n) { setRenderThreads (n); }
    ~ThreadCap() { setRenderThreads (0); }
};

Cab catalogueCab (const std::string& box, const std::string& model = {})
{
    Shot shot;
    shot.model = model;
    Cab c;
    resolveCab (c, bassTable(), box, shot);
    return c;
}

// One bare driver: no tails, no floor, no fade, and as many samples as the transform.
Cab bareCab()
{
    // 1000 ms is 48000 samples, more than the transforms of 2048 and 4096 used with it, so the
    // transform and not the length decides the output size.
    Cab c = readCab ({ { "driver_xy", "0/0" }, { "mode_count", "4" } });
    c.lengthMs = 1000;
    c.tailFadeMs = 0;
    return c;
}

std::vector<Complex> spectrumOf (const std::vector<double>& x)
{
    std::vector<Complex> s (x.begin(), x.end());
    fftInPlace (s, false);
    return s;
}
} // namespace

TEST (CabRender, RepeatsBitForBitOnEveryThreadCount)
{
    const auto oneDriver = catalogueCab ("1x12-round");
    std::vector<double> first;
    // Four comes twice, so two runs on the same count are compared as well as runs on different
    // ones.
    for (const int threads : { 1, 2, 3, 4, 4 })
    {
        const ThreadCap cap (threads);
        const auto out = render (oneDriver, 8192);
        // 100 ms at 48 kHz is 4800 samples, whatever the transform of 8192.
        ASSERT_EQ (out.size(), 4800u);
        if (first.empty())
            first = out;
        else
            EXPECT_TRUE (out == first) << threads << " threads";
    }

    // A full render of eight drivers, alone and on four threads.
    const auto eight = catalogueCab ("8x10-classic");
    // The inner block ends the cap of one thread before the cap of four is made.
    std::vector<double> single;
    {
        const ThreadCap cap (1);
        single = render (eight, 16384);
    }
    const ThreadCap cap (4);
    EXPECT_TRUE (render (eight, 16384) == single);
}

TEST (CabRender, LengthFadeAndEmptyCases)
{
    auto c = catalogueCab ("1x12-round");
    // The sample numbers below rest on these two values: 100 ms is 4800 samples, 15 ms is 720, and
    // the fade therefore starts at 4800 - 720 = 4080.
    ASSERT_EQ (c.lengthMs, 100.0);
    ASSERT_EQ (c.tailFadeMs, 15.0);
    const auto faded = render (c, 8192);
    EXPECT_EQ (faded.size(), 4800u);
    c.tailFadeMs = 0;
    const auto plain = render (c, 8192);
    // Sample 4080 belongs to the untouched part, since the cosine starts there at 1 and the factor
    // is exactly 1.
    for (size_t i = 0; i <= 4080; ++i)
        ASSERT_EQ (faded[i], plain[i]) << i;
    // A raised cosine: at 4440, halfway, the factor is 0.5, and at the last sample, 4799, it is
    // about 0.000005.
    for (size_t i = 4081; i < 4800; ++i)
        ASSERT_NEAR (faded[i], plain[i] * (0.5 + 0.5 * std::cos (3.14159265358979323846 * (i - 4080.0) / 720.0)), 1e-15) << i;
    EXPECT_EQ (render (c, 16384).size(), 4800u);

    // A cabinet without drivers gives exact silence of the transform's size, not an empty vector;
    // a length of 0 gives the empty one. The last case still has length 0, so a size that is no
    // power of two is refused even when there is nothing to render.
    Cab none;
    EXPECT_EQ (render (none, 1024), std::vector<double> (1024, 0.0));
    c.lengthMs = 0;
    EXPECT_TRUE (render (c, 1024).empty());
    EXPECT_THROW (render (c, 1000), std::invalid_argument);
}

TEST (CabRender, LongRoomRenderGrowsItsTransform)
{
    // 500 ms needs 24000 samples. Without a room the result is cut at the 16384 asked for; once
    // the room has its dimensions the full length must come back from the same request.
    Cab c = readCab ({ { "driver_xy", "0/0" }, { "mode_count", "0" }, { "length_ms", "500" } });
    EXPECT_EQ (render (c, 16384).size(), 16384u);
    c.roomWidth = 4;
    c.roomLength = 5;
    c.roomHeight = 2.5;
    const auto out = render (c, 16384);
    ASSERT_EQ (out.size(), 24000u);
    for (const auto v : out)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (CabRender, TimeReferenceFollowsTheArrival)
{
    auto c = bareCab();
    c.micX = 0.3;
    c.micDistance = 0.1;
    const auto own = render (c, 2048);
    ASSERT_EQ (own.size(), 2048u);
    auto pinned = c;
    // Handing the cabinet its own arrival must change nothing beyond rounding, which shows that
    // the override takes the place of the computed value and isn't added to it.
    pinned.arrivalOverride = arrival (c);
    const auto same = render (pinned, 2048);
    for (size_t i = 0; i < own.size(); ++i)
        ASSERT_NEAR (same[i], own[i], 1e-12);

    // A later reference moves every path earlier, wrapping round the transform.
    pinned.arrivalOverride = arrival (c) + 10.0 / 48000.0;
    const auto early = render (pinned, 2048);
    double peak = 0;
    for (const auto v : own)
        peak = std::max (peak, std::abs (v));
    // 10 / 48000 s is ten samples, so early[0] matches own[10] and early[2040] matches own[2]. The
    // comparison works round the end only because the bare cabinet has no fade and fills the
    // transform.
    for (size_t i = 0; i < own.size(); ++i)
        ASSERT_NEAR (early[i], own[(i + 10) % own.size()], 1e-9 * peak) << i;
}

TEST (CabRender, CoilCornerAddsAMinimumPhaseHalfSlope)
{
    auto c = bareCab();
    const auto plain = render (c, 4096);
    const auto flat = spectrumOf (plain);
    c.coilCornerHz = 1300;
    const auto coil = render (c, 4096);
    const auto sloped = spectrumOf (coil);
    // From a quarter of the corner to eight times it: the expected change is about -1.5 dB at 1300
    // Hz and -9 dB at 10400 Hz, nearing 3 dB an octave.
    for (const double f : { 325.0, 1300.0, 2600.0, 5200.0, 10400.0 })
    {
        // The nearest bin is used and the expectation is worked out at that bin's own frequency:
        // 1300 Hz falls on bin 111, which is about 1300.8 Hz.
        const auto k = static_cast<size_t> (std::lround (f * 4096 / 48000.0));
        const double fk = k * 48000.0 / 4096;
        const double expected = -5.0 * std::log10 (1.0 + (fk / 1300) * (fk / 1300));
        EXPECT_NEAR (20 * std::log10 (std::abs (sloped[k]) / std::abs (flat[k])), expected, 0.2) << f;
    }
    // Causal: the slope puts no more sound at the end of the transform, where a response that
    // started before its arrival would wrap round to.
    const auto endShare = [] (const std::vector<double>& x)
    {
        // Energy of the last 256 samples relative to the first 256, so a change of overall level
        // between the two renders cancels out.
        double head = 0, tail = 0;
        for (size_t i = 0; i < 256; ++i)
            head += x[i] * x[i];
        for (size_t i = x.size() - 256; i < x.size(); ++i)
            tail += x[i] * x[i];
        return tail / head;
    };
    // The small constant keeps the limit usable when the plain render has next to nothing at its
    // end.
    EXPECT_LT (endShare (coil), 1.5 * endShare (plain) + 1e-9);
}

TEST (CabRender, FactoryCabinetsSoundLikeCabinets)
{
    for (const int kind : { 1, 2 })
        for (const auto& entry : cabir::factoryCabinets (kind))
        {
            // A new renderer for each entry keeps one cabinet's state out of the next one's
            // result.
            std::unique_ptr<PairRenderer> renderer;
            const auto result = renderCab (renderer, entry.recipe, true);
            // 44 header bytes plus 4800 samples of three bytes each.
            ASSERT_EQ (result.wav->getSize(), 14444u) << entry.caption;
            const auto* bytes = static_cast<const uint8_t*> (result.wav->getData());
            std::vector<double> x;
            int32_t peak = 0;
            for (size_t i = 44; i + 2 < result.wav->getSize(); i += 3)
            {
                // Little-endian 24-bit samples. The top byte goes through int8_t to carry the
                // sign, and is multiplied because shifting a negative value left isn't defined in
                // older C++ standards. Bytes 00 00 C0 give -64 * 65536 = -4194304.
                const int32_t v = bytes[i] | (bytes[i + 1] << 8) | (static_cast<int32_t> (static_cast<int8_t> (bytes[i + 2])) * 65536);
                peak = std::max (peak, std::abs (v));
                x.push_back (v / 8388608.0);
            }
            // Half of full scale, 2^22 of 2^23, reached exactly by the loudest sample.
            EXPECT_EQ (peak, 4194304) << entry.caption;

            // Zero padding brings the bins to about 2.93 Hz apart, so even the band from 60 to 250
            // Hz holds 65 of them.
            x.resize (16384, 0.0);
            const auto s = spectrumOf (x);
            // Mean power per bin in dB, so bands of unequal width can be compared. Bin 0 is left
            // out and tested on its own as DC.
            const auto band = [&s] (double lo, double hi)
            {
                double sum = 0;
                int count = 0;
                for (size_t k = 1; k < 8192; ++k)
                    if (const double f = k * 48000.0 / 16384; f >= lo && f < hi)
                    {
                        sum += std::norm (s[k]);
                        ++count;
                    }
                return 10 * std::log10 (sum / count);
            };
            const double mid = band (500, 2000);
            // The tiny offset keeps the logarithm finite when the DC bin is exactly zero.
            const double dc = 20 * std::log10 (std::abs (s[0]) + 1e-30);
            EXPECT_LT (dc, band (60, 250) - 20) << entry.caption << ": no DC";
            EXPECT_GT (band (60, 250), mid - 6) << entry.caption << ": bass";
            // Above the woofer's corner only a horn plays, and above the horn's own corner nothing.
            const double body = std::max (band (60, 250), mid);
            EXPECT_LT (band (20000, 23500), body - 10) << entry.caption << ": top";
            if (! entry.recipe.horn)
            {
                EXPECT_LT (band (8000, 16000), mid - 10) << entry.caption << ": no horn";
            }
        }
}

TEST (CabRender, BinFunctionErrorsReachTheCaller)
{
    const ThreadCap cap (4);
    std::atomic<int> calls { 0 };
    // Plain ints suffice because each bin has its own element and must be handed out once; a bin
    // served twice or skipped shows as a count other than 1. The range is half open: bin 0 stays
    // untouched and bin 1000 would lie past the end.
    std::vector<int> seen (1000, 0);
    forEachBin (1, 1000, [&] (size_t k) { ++seen[k]; });
    for (size_t k = 1; k < 1000; ++k)
        ASSERT_EQ (seen[k], 1) << k;
    EXPECT_EQ (seen[0], 0);

    // Thrown on whichever thread takes bin 900; every thread has stopped when it arrives.
    EXPECT_THROW (forEachBin (1, 1000, [&] (size_t k)
                              {
                                  ++calls;
                                  if (k == 900)
                                      throw std::runtime_error ("bin");
                              }),
                  std::runtime_error);
    // How many bins ran before the throw depends on scheduling, so the number itself isn't
    // checked. It only has to stand still during the wait, which a thread still at work would
    // break.
    const int after = calls.load();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_EQ (calls.load(), after);
}
