/*
 * Checks the Linear model, a FIR filter with an optional bias, whose direct and partitioned FFT
 * ways must give the same sound. Outputs are compared with a reference sum, with a unit impulse
 * that reads the weights back, and with a second run that writes over its own input. Further tests
 * fix how a response is split into partitions, how implementation names are read, and that
 * processing allocates nothing once Reset has set the block size.
 */
#include <gtest/gtest.h>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/get_dsp.h"
#include "nam/linear/linear.h"
#include "testkit/AllocationGuard.h"

using namespace namtest;

namespace
{
// The tap count is also the seed, so a test can rebuild the same weights by calling makeWeights
// with the same arguments. The bias, if any, is the last value.
std::unique_ptr<nam::Linear> makeLinear(int taps, bool bias, nam::LinearImplementation way, int in = 1, int out = 1)
{
  return std::make_unique<nam::Linear>(in, out, taps, bias, makeWeights(taps + (bias ? 1 : 0), taps, 0.2f), 48000.0,
                                       way);
}
} // namespace

// Both ways against the direct double sum, across block lengths (and so across history rewinds
// and partition boundaries).
TEST(NamLinear, BothWaysMatchReference)
{
  struct Case
  {
    int taps;
    nam::LinearImplementation way;
    int path;
  };
  // Path 1 is the direct sum and path 2 the FFT. Auto changes over between 256 and 257 taps, while
  // an explicit choice holds at any length tested, such as 700 direct or 100 by FFT.
  const Case cases[] = {{1, nam::LinearImplementation::Auto, 1},          {100, nam::LinearImplementation::PartitionedFFT, 2},
                        {256, nam::LinearImplementation::Auto, 1},        {257, nam::LinearImplementation::Auto, 2},
                        {700, nam::LinearImplementation::Direct, 1},      {2048, nam::LinearImplementation::Auto, 2},
                        {2049, nam::LinearImplementation::PartitionedFFT, 2}};
  const Signal x = makeInput(1, 5000);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.taps);
    const auto w = makeWeights(c.taps + 1, c.taps, 0.2f);
    const Signal expected = refLinear(w, c.taps, true, x, 1);
    for (int block : {1, 7, 64, 4096})
    {
      // A new model for each block length, so that no history carries over from the run before.
      auto model = makeLinear(c.taps, true, c.way);
      EXPECT_EQ(model->GetActivePath(), c.path);
      // The allowed error grows with the square root of the tap count, as rounding errors add up:
      // 2e-5 for 1 tap, about 9e-4 for 2048.
      EXPECT_LT(maxAbsDiff(runBlocks(*model, x, block), expected), 2e-5 * std::sqrt(double(c.taps))) << block;
    }
  }
}

TEST(NamLinear, PartitionSizes)
{
  struct Row
  {
    int taps, L, direct, P;
  };
  // The first L taps are summed directly and the rest are cut into partitions of L, rounded up.
  // 2048 taps leave 1792, exactly 7 of 256; 2049 move to L = 512 and leave 1537, which needs 4. A
  // response of 100 taps fits in the direct part and has no partitions.
  const Row rows[] = {{257, 256, 256, 1}, {2048, 256, 256, 7}, {2049, 512, 512, 4}, {8193, 1024, 1024, 8},
                      {100, 256, 100, 0}};
  for (const auto& r : rows)
  {
    auto model = makeLinear(r.taps, false, nam::LinearImplementation::PartitionedFFT);
    const auto* s = model->GetFftState();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->partition_size, r.L) << r.taps;
    EXPECT_EQ(s->fft_size, 2 * r.L);
    EXPECT_EQ(s->direct_taps, r.direct);
    EXPECT_EQ(s->num_partitions, r.P);
  }
}

TEST(NamLinear, ChannelsImpulseAndTexts)
{
  // 2 in, 1 out: only channel 0 is filtered; 1 in, 2 out: the second output is silent.
  for (auto [in, out] : {std::pair{2, 1}, std::pair{1, 2}})
  {
    auto model = makeLinear(300, true, nam::LinearImplementation::Auto, in, out);
    const Signal x = makeInput(in, 700);
    const auto w = makeWeights(301, 300, 0.2f);
    const Signal y = runBlocks(*model, x, 64);
    EXPECT_LT(maxAbsDiff(Signal{y[0]}, refLinear(w, 300, true, Signal{x[0]}, 1)), 1e-4);
    if (out == 2)
    {
      EXPECT_EQ(peak(Signal{y[1]}), 0.0);
    }
  }
  // A unit impulse reads back bias + taps, then the bias alone.
  const auto w = makeWeights(301, 300, 0.2f);
  // 400 frames outlast the 300 taps, so the final 100 must show the bias alone, which is w[300].
  Signal impulse(1, std::vector<double>(400, 0.0));
  impulse[0][0] = 1.0;
  for (auto way : {nam::LinearImplementation::Direct, nam::LinearImplementation::PartitionedFFT})
  {
    const Signal y = runBlocks(*makeLinear(300, true, way), impulse, 33);
    for (int t = 0; t < 400; ++t)
      EXPECT_NEAR(y[0][t], w[300] + (t < 300 ? w[t] : 0.0f), 1e-5) << t;
  }

  using nam::linear::parse_implementation;
  // Names are matched without regard to case, and "Legacy" selects the direct way.
  EXPECT_EQ(parse_implementation("Legacy"), nam::LinearImplementation::Direct);
  EXPECT_EQ(parse_implementation("FFT"), nam::LinearImplementation::PartitionedFFT);
  EXPECT_EQ(parse_implementation("Partitioned_FFT"), nam::LinearImplementation::PartitionedFFT);
  EXPECT_EQ(parse_implementation("AUTO"), nam::LinearImplementation::Auto);
  EXPECT_EQ(errorOf([] { parse_implementation("Fast"); }), "Unsupported Linear implementation: Fast");
  const auto c = nam::linear::parse_config_json({{"receptive_field", 3}, {"bias", false}});
  EXPECT_EQ(c.in_channels, 1);
  EXPECT_EQ(c.out_channels, 1);
  EXPECT_EQ(c.implementation, nam::LinearImplementation::Auto);
}

TEST(NamLinear, ProcessAllocatesNothing)
{
  // Short responses too: their histories are grown for the largest block before it arrives.
  for (auto [taps, way] : {std::pair{2048, nam::LinearImplementation::Direct},
                           std::pair{2048, nam::LinearImplementation::PartitionedFFT},
                           std::pair{3, nam::LinearImplementation::Direct}})
  {
    auto model = makeLinear(taps, true, way);
    // Buffers are sized here for blocks of up to 64, before the guard starts to count.
    model->Reset(48000.0, 64);
    std::vector<float> in(64, 0.25f), out(64);
    float* ip = in.data();
    float* op = out.data();
    // No block before the guard: the first one must not allocate either.
    mbtest::AllocationGuard guard;
    // Mixes one block of 5 with two of 64, so block starts do not stay aligned with the
    // partitions.
    for (int i = 0; i < 200; ++i)
      model->process(&ip, &op, i % 3 ? 64 : 5);
    EXPECT_EQ(guard.count(), 0u);
  }
}

TEST(NamLinear, InPlaceProcessingMatches)
{
  const Signal x = makeInput(1, 2000);
  for (auto way : {nam::LinearImplementation::Direct, nam::LinearImplementation::PartitionedFFT})
  {
    auto separate = makeLinear(600, true, way);
    const Signal expected = runBlocks(*separate, x, 64);
    auto inPlace = makeLinear(600, true, way);
    inPlace->SetMaxBufferSize(64);
    std::vector<float> buf(2000);
    for (int t = 0; t < 2000; ++t)
      buf[t] = float(x[0][t]);
    for (int start = 0; start < 2000; start += 64)
    {
      // Input and output are the same memory, so the model must have taken in a block before it
      // writes any of it. The last block has 16 frames.
      float* p = buf.data() + start;
      inPlace->process(&p, &p, std::min(64, 2000 - start));
    }
    // Exact equality: sharing the buffer must not change a single bit of the result.
    for (int t = 0; t < 2000; ++t)
      ASSERT_EQ(buf[t], float(expected[0][t])) << t;
  }
}
