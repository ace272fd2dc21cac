/*
 * Checks a sample delay that keeps its own history between blocks and can be grown while in use.
 * The tests feed known values through process and compare each output with the input it should
 * have come from. prepare sets the capacity before the first block; a later grow is only
 * requested, and the next process call carries it out.
 */
#include "dsp/AlignDelay.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using zephyramp::dsp::AlignDelay;

namespace
{
// Feeds blocks of a ramp 1, 2, 3, ... so every output sample names the input it came from.
struct Ramp
{
    float next = 1.0f;
    std::vector<float> block (int n)
    {
        std::vector<float> b (static_cast<size_t> (n));
        for (auto& v : b)
            v = next++;
        return b;
    }
};
} // namespace

TEST (AlignDelay, DelaysByTheAskedAmountAcrossBlocksAndInPlace)
{
    struct Case
    {
        int capacity, block, delay, expectedDelay;
        bool tooShort;
    };
    for (const Case c : { Case { 512, 128, 0, 0, false }, Case { 512, 128, 300, 300, false }, Case { 512, 128, 512, 512, false },
                          Case { 512, 128, 600, 512, true }, Case { 64, 100, 37, 37, false } })
    {
        AlignDelay d;
        d.prepare (c.capacity);
        Ramp ramp;
        for (int b = 0; b < 12; ++b)
        {
            auto x = ramp.block (c.block);
            const float first = x[0];
            float* io[1] { x.data() };
            d.process (io, io, 1, c.block, c.delay); // in place
            for (int j = 0; j < c.block; ++j)
            {
                // Input sample j holds first + j, so the delayed value is that minus the delay.
                // With delay 300 the third block starts at 257, and j = 44 gives 1, the first real
                // sample; anything lower precedes the ramp and reads as zero.
                const float want = std::max (0.0f, first + static_cast<float> (j - c.expectedDelay));
                ASSERT_EQ (x[static_cast<size_t> (j)], want) << "delay " << c.delay << " block " << b << " sample " << j;
            }
        }
        EXPECT_EQ (d.tooShort(), c.tooShort) << c.delay;
    }
}

TEST (AlignDelay, GrowthKeepsTheRecentHistory)
{
    AlignDelay d;
    d.prepare (512);
    Ramp ramp;
    for (int b = 0; b < 8; ++b)
    {
        auto x = ramp.block (128);
        const float* in[1] { x.data() };
        // A null output stores the input as history without writing anything.
        d.process (in, nullptr, 1, 128, 0); // fed only
    }
    d.grow (4096);
    EXPECT_TRUE (d.growthPending());
    auto x = ramp.block (128);
    const float first = x[0];
    float* io[1] { x.data() };
    d.process (io, io, 1, 128, 600);
    EXPECT_EQ (d.capacity(), 4096);
    EXPECT_FALSE (d.growthPending());
    EXPECT_FALSE (d.tooShort());
    for (int j = 0; j < 128; ++j)
    {
        // Only 512 samples of real history survive; older samples read as zeros.
        const float source = first + static_cast<float> (j - 600);
        // Here first is 1025, so sources start at 425 while history begins at 513: outputs 0 to 87
        // are zero and output 88 is 513.
        const float want = source >= first - 512.0f ? source : 0.0f;
        ASSERT_EQ (x[static_cast<size_t> (j)], std::max (0.0f, want)) << j;
    }
}

TEST (AlignDelay, TouchesOnlyTheFirstTwoChannels)
{
    AlignDelay d;
    d.prepare (64);
    std::vector<float> a (32, 1.0f), b (32, 2.0f), c (32, 3.0f), outC (32, -1.0f);
    float* in[3] { a.data(), b.data(), c.data() };
    float* out[3] { a.data(), b.data(), outC.data() };
    d.process (in, out, 3, 32, 8);
    EXPECT_EQ (a[7], 0.0f);
    EXPECT_EQ (a[8], 1.0f);
    EXPECT_EQ (b[8], 2.0f);
    EXPECT_EQ (outC[0], -1.0f); // the third channel is neither delayed nor copied

    std::vector<float> mono (32, 5.0f), other (32, 7.0f);
    float* two[2] { mono.data(), other.data() };
    // Two pointers but a channel count of 1: the count decides, so the second buffer keeps its 7s.
    d.process (two, two, 1, 32, 8);
    EXPECT_EQ (other[0], 7.0f);
}
