/*
 * Checks the filter design, its buffer sizes and a full trip through upsample and downsample. A
 * design takes the factor L, the channel count and the taps per phase c, and fills one
 * PolyphaseFir with the prototype and a history for each direction. Both directions use that
 * record, and the histories carry the signal from one call to the next, so blocks must be passed
 * in order.
 */
#include "dsp/Oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using namespace zephyramp::dsp;

TEST (PolyphaseFir, RefusesOutOfRangeDesignsAndLeavesTheRecord)
{
    PolyphaseFir fir;
    ASSERT_TRUE (designWindowedFir (fir, 4, 2, 16));
    const auto before = fir.prototype;
    // Each pair breaks one limit: L below 2 or above 64, c too small at 3 or above 1024. A refusal
    // must come before anything is written, or the earlier design would be damaged.
    for (auto [L, c] : { std::pair { 1, 16 }, { 65, 16 }, { 4, 3 }, { 4, 1025 } })
    {
        EXPECT_FALSE (designWindowedFir (fir, L, 2, c)) << L << " " << c;
        EXPECT_EQ (fir.factor, 4);
        EXPECT_EQ (fir.prototype, before);
    }
    PolyphaseFir::Sizes sizes;
    // A size query that succeeds is no promise that the design will: L = 1 passes here and is
    // refused above.
    EXPECT_TRUE (PolyphaseFir::querySizes (1, 2, 16, sizes)) << "the size query checks only the upper bound of L";
    EXPECT_FALSE (PolyphaseFir::querySizes (65, 2, 16, sizes));
    EXPECT_FALSE (PolyphaseFir::querySizes (4, 2, 1025, sizes));
}

TEST (PolyphaseFir, SizesAndPadding)
{
    struct Case { int L, channels, c, padTaps, padProto, historyChannels; };
    // Taps are padded to a multiple of 8, so 63 becomes 64 and 5 becomes 8. The prototype is
    // padded from L * c, so 3 * 5 = 15 becomes 16. History channels stop at 16, even when 20 are
    // asked for.
    const Case cases[] = { { 4, 2, 16, 16, 64, 2 }, { 2, 1, 63, 64, 128, 1 }, { 3, 20, 5, 8, 16, 16 }, { 8, 0, 64, 64, 512, 0 } };
    for (const auto& k : cases)
    {
        PolyphaseFir fir;
        ASSERT_TRUE (designWindowedFir (fir, k.L, k.channels, k.c));
        EXPECT_EQ (fir.paddedTaps, k.padTaps);
        EXPECT_EQ (fir.paddedPrototype, k.padProto);
        EXPECT_EQ (fir.channels, k.historyChannels);
        EXPECT_EQ (fir.interpolatorHistory.size(), static_cast<size_t> (k.historyChannels * 2 * k.padTaps));
        EXPECT_EQ (fir.decimatorHistory.size(), static_cast<size_t> (k.historyChannels * 2 * k.padProto));
        const double sum = std::accumulate (fir.prototype.begin(), fir.prototype.end(), 0.0);
        // Taps that sum to 1 pass a constant signal at unchanged level.
        EXPECT_NEAR (sum, 1.0, 1e-6);
        for (int j = k.L * k.c; j < k.padProto; ++j)
            EXPECT_EQ (fir.prototype[static_cast<size_t> (j)], 0.0f);
        // Linear phase: the prototype is symmetric.
        const int n = k.L * k.c;
        // The mirror uses the unpadded length: with 2 * 63 = 126 taps, tap 0 pairs with tap 125,
        // not with the padding at 127.
        for (int j = 0; j < n / 2; ++j)
            ASSERT_NEAR (fir.prototype[static_cast<size_t> (j)], fir.prototype[static_cast<size_t> (n - 1 - j)], 1e-7f);

        PolyphaseFir::Sizes sizes;
        ASSERT_TRUE (PolyphaseFir::querySizes (k.L, k.channels, k.c, sizes));
        EXPECT_EQ (sizes.prototype, k.padProto);
        // Every phase is padded on its own, so this can exceed the prototype: 3 * 8 = 24 against
        // 16.
        EXPECT_EQ (sizes.coefficients, k.L * k.padTaps);
        EXPECT_EQ (sizes.channels, k.historyChannels);
    }
}

TEST (PolyphaseFir, RoundTripKeepsLevelAndDelaysByTapsPerPhaseMinusOne)
{
    for (auto [L, c] : { std::pair { 4, 16 }, { 8, 64 }, { 2, 64 } })
    {
        PolyphaseFir fir;
        ASSERT_TRUE (designWindowedFir (fir, L, 1, c));
        const int n = 2048;
        std::vector<float> in (n), up (static_cast<size_t> (n * L)), out (n);
        for (int i = 0; i < n; ++i)
            in[static_cast<size_t> (i)] = 0.25f + 0.5f * static_cast<float> (std::sin (0.01 * i));
        const float* inputs[] = { in.data() };
        float* ups[] = { up.data() };
        // Two calls, to carry the histories across a block boundary.
        PolyphaseFir::upsample (fir, inputs, 1, 1000, ups);
        PolyphaseFir::downsample (fir, 0, up.data(), 1000, out.data());
        const float* inputs2[] = { in.data() + 1000 };
        float* ups2[] = { up.data() + 1000 * L };
        PolyphaseFir::upsample (fir, inputs2, 1, n - 1000, ups2);
        PolyphaseFir::downsample (fir, 0, up.data() + 1000 * L, n - 1000, out.data() + 1000);

        // Two symmetric filters of L * c taps delay by L * c - 1 samples at the high rate. For L =
        // 4 and c = 16 that is 63, of which 60 make 15 input samples; the other 3 are the
        // decimator's position within its group of 4.
        const int delay = c - 1;
        // Skips the start, where the filters still reach back into empty history.
        for (int i = 2 * delay + 10; i < n; ++i)
            ASSERT_NEAR (out[static_cast<size_t> (i)], in[static_cast<size_t> (i - delay)], 2e-4f) << L << " " << i;
    }
}

TEST (PolyphaseFir, NoChannelsProcessesNothing)
{
    PolyphaseFir fir;
    ASSERT_TRUE (designWindowedFir (fir, 4, 0, 16));
    // The outputs start at 7 so that even a write of zeros would show.
    std::vector<float> in (8, 1.0f), up (32, 7.0f), out (8, 7.0f);
    const float* inputs[] = { in.data() };
    float* ups[] = { up.data() };
    PolyphaseFir::upsample (fir, inputs, 1, 8, ups);
    PolyphaseFir::downsample (fir, 0, up.data(), 8, out.data());
    EXPECT_EQ (up, std::vector<float> (32, 7.0f));
    EXPECT_EQ (out, std::vector<float> (8, 7.0f));
}
