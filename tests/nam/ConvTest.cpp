#include <gtest/gtest.h>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/conv.h"

using namespace namtest;

namespace
{
struct ConvCase
{
  int in, out, kernel, dilation, groups;
  bool bias;
};

// Runs a Conv1D over the whole signal in blocks of `block` (sized for `max`).
Signal runConv(nam::Conv1D& conv, const Signal& x, int block, int max)
{
  const int frames = int(x[0].size());
  conv.SetMaxBufferSize(max);
  Eigen::MatrixXf in(x.size(), max);
  Signal y(conv.get_out_channels(), std::vector<double>(frames));
  for (int start = 0; start < frames; start += block)
  {
    const int n = std::min(block, frames - start);
    for (size_t c = 0; c < x.size(); ++c)
      for (int t = 0; t < n; ++t)
        in(c, t) = float(x[c][start + t]);
    conv.Process(in, n);
    for (int c = 0; c < conv.get_out_channels(); ++c)
      for (int t = 0; t < n; ++t)
        y[c][start + t] = conv.GetOutput()(c, t);
  }
  return y;
}
} // namespace

// Dilated, grouped and depthwise convolutions against the reference, across block lengths and
// therefore across many history rewinds; both the register-blocked and the Eigen paths are hit
// (8 and 16 output rows, and others).
TEST(NamConv, Conv1DMatchesReference)
{
  const ConvCase cases[] = {{4, 6, 2, 1, 2, true}, {3, 5, 3, 2, 1, false}, {4, 4, 3, 3, 4, true},
                            {1, 1, 4, 5, 1, true}, {16, 16, 3, 7, 1, true}, {8, 8, 1, 1, 1, true},
                            {6, 16, 2, 64, 2, false}, {16, 8, 3, 1, 1, true}};
  const Signal x16 = makeInput(16, 1500);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.in << "->" << c.out << " k" << c.kernel << " d" << c.dilation << " g"
                                    << c.groups);
    const Signal x(x16.begin(), x16.begin() + c.in);
    const auto w = makeWeights(nam::Conv1D::weight_count(c.in, c.out, c.kernel, c.bias, c.groups), 5);
    Reader r{&w, 0};
    const Signal expected = refConv(r, x, c.out, c.kernel, c.dilation, c.bias, c.groups);
    ASSERT_EQ(r.pos, w.size());
    for (int block : {1, 7, 64, 100})
    {
      nam::Conv1D conv(c.in, c.out, c.kernel, c.bias, c.dilation, c.groups);
      nam::WeightCursor cursor(w);
      conv.set_weights_(cursor);
      EXPECT_TRUE(cursor.at_end());
      EXPECT_LT(maxAbsDiff(runConv(conv, x, block, 100), expected), 2e-5) << block;
    }
  }
}

TEST(NamConv, Conv1x1AndShapes)
{
  // Grouped 1x1 with bias: block diagonal, shifted by the bias.
  const std::vector<float> w = {1, 2, 3, 4, 5, 6, 7, 8, 0.5f, -0.5f, 1, 2}; // g0: 2x2, g1: 2x2, bias 4
  nam::Conv1x1 conv(4, 4, true, 2);
  nam::WeightCursor cursor(w);
  conv.set_weights_(cursor);
  EXPECT_EQ(cursor.remaining(), 0u);
  conv.SetMaxBufferSize(3);
  Eigen::MatrixXf x(4, 3);
  x << 1, 0, 2, 0, 1, 1, 1, 1, 0, 2, 0, 1;
  conv.process_(x, 3);
  Eigen::MatrixXf W(4, 4);
  W << 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 5, 6, 0, 0, 7, 8;
  Eigen::MatrixXf expected = W * x;
  expected.colwise() += Eigen::Vector4f(0.5f, -0.5f, 1, 2);
  EXPECT_TRUE(conv.GetOutput().leftCols(3).isApprox(expected));

  EXPECT_EQ(namtest::errorOf([] { nam::Conv1D(5, 4, 2, true, 1, 2); }),
            "in_channels (5) must be divisible by numGroups (2)");
  EXPECT_EQ(namtest::errorOf([] { nam::Conv1x1(4, 3, false, 2); }),
            "out_channels (3) must be divisible by numGroups (2)");
  EXPECT_NE(namtest::errorOf([] { nam::Conv1x1(4, 4, false, 0); }), "");

  // Too few weights: the cursor refuses instead of reading past the list.
  nam::Conv1D big(4, 4, 3, true, 1, 1);
  std::vector<float> few(10, 1.0f);
  nam::WeightCursor short_cursor(few);
  EXPECT_THROW(big.set_weights_(short_cursor), nam::WeightsExhausted);
}
