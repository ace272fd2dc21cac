/*
 * Feeds numbered samples through the delay line, so an output value tells directly which input
 * sample was read. The block calls leave the write position alone and advance() moves it once for
 * the channels together, while the sample-wise calls go in the order atWrite(), tap(), step().
 */
#include "dsp/DelayLine.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace zephyramp::dsp;

namespace
{
std::vector<float> ramp (int n, float from)
{
    std::vector<float> v (static_cast<size_t> (n));
    std::iota (v.begin(), v.end(), from);
    return v;
}
} // namespace

TEST (DelayLine, ReadBeforeWriteDelaysByUpToTheLengthAcrossBlocks)
{
    for (int delay : { 1, 3, 5 })
    {
        DelayLine line;
        line.prepare (ChainSpec::of (48000.0, 64, 2), 5);
        std::vector<float> out;
        for (int block = 0; block < 4; ++block)
        {
            // The four blocks carry 1 to 12 without a gap. Delay 5 exceeds the block of 3 and
            // equals the line's length, so output 5 must be sample 1, read just before it is
            // overwritten.
            auto x = ramp (3, 1.0f + 3.0f * static_cast<float> (block));
            auto y = x; // the second channel in place
            std::vector<float> o (3);
            line.readThenWrite (0, x.data(), o.data(), 3, delay);
            line.readThenWrite (1, y.data(), y.data(), 3, delay);
            line.advance (3);
            EXPECT_EQ (o, y);
            out.insert (out.end(), o.begin(), o.end());
        }
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (out[static_cast<size_t> (i)], i < delay ? 0.0f : static_cast<float> (i + 1 - delay)) << delay << " " << i;
    }
}

TEST (DelayLine, WriteThenReadReachesTheSampleJustWritten)
{
    DelayLine line;
    line.prepare (ChainSpec::of (48000.0, 64, 1), 4);
    const auto x = ramp (10, 1.0f);
    std::vector<float> now (10), back (10);
    line.writeThenRead (0, x.data(), now.data(), 10, 0);
    EXPECT_EQ (now, x);
    DelayLine other;
    other.prepare (ChainSpec::of (48000.0, 64, 1), 4);
    // Writing comes first here, so a line of 4 holds delays 0 to 3 and 3 is the longest it can
    // give.
    other.writeThenRead (0, x.data(), back.data(), 10, 3);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (back[static_cast<size_t> (i)], i < 3 ? 0.0f : x[static_cast<size_t> (i - 3)]) << i;
}

TEST (DelayLine, SampleStepsWritesAndRestarts)
{
    DelayLine line;
    line.prepare (ChainSpec::of (48000.0, 64, 1), 6);
    for (int i = 1; i <= 8; ++i)
    {
        line.atWrite (0) = static_cast<float> (i);
        EXPECT_EQ (line.tap (0, 2), i > 2 ? static_cast<float> (i - 2) : 0.0f) << i;
        line.step();
    }
    // Eight steps in a line of 6 wrap to slot 2, leaving 7, 8, 3, 4, 5, 6 in the slots.
    EXPECT_EQ (line.writePosition(), 2);
    line.write (0, nullptr, 1); // a null input writes silence
    EXPECT_EQ (line.channel (0)[2], 0.0f);
    // From position 0, delays 1 and 2 are slots 5 and 4, which are silenced; delay 3 is slot 3,
    // still holding 4.
    line.restartSilent (2);
    EXPECT_EQ (line.writePosition(), 0);
    EXPECT_EQ (line.tap (0, 1), 0.0f);
    EXPECT_EQ (line.tap (0, 2), 0.0f);
    EXPECT_EQ (line.tap (0, 3), 4.0f); // older history stays
    line.clear();
    EXPECT_EQ (line.tap (0, 3), 0.0f);

    DelayLine none;
    none.prepare (ChainSpec::of (48000.0, 64, 2), 0);
    // A line of length 0 has nowhere to wrap, so advancing must leave the position at 0.
    none.advance (100);
    EXPECT_EQ (none.writePosition(), 0);
    EXPECT_EQ (none.length(), 0);
}
