#include <gtest/gtest.h>

#include <cmath>

#include "NamFixtures.h"
#include "Run.h"
#include "nam/get_dsp.h"
#include "nam/lstm/lstm.h"
#include "testkit/AllocationGuard.h"

using namespace namtest;
using nlohmann::json;

namespace
{
json lstmConfig(int layers, int input, int hidden, int in = 1, int out = 1)
{
  return {{"num_layers", layers}, {"input_size", input}, {"hidden_size", hidden}, {"in_channels", in},
          {"out_channels", out}};
}

size_t lstmWeightCount(int layers, int input, int hidden, int out)
{
  size_t n = 0;
  for (int l = 0; l < layers; ++l)
  {
    const size_t I = l == 0 ? input : hidden;
    n += 4 * hidden * (I + hidden) + 6 * hidden;
  }
  return n + size_t(out) * (hidden + 1);
}

double sigma(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// Double-precision LSTM over a whole signal; weights in file order.
Signal refLstm(const std::vector<float>& w, int layers, int input, int H, int out, const Signal& x)
{
  Reader r{&w, 0};
  struct Cell
  {
    int I;
    std::vector<std::vector<double>> W;
    std::vector<double> b, h, c;
  };
  std::vector<Cell> cells(static_cast<size_t>(layers));
  for (int l = 0; l < layers; ++l)
  {
    Cell& cell = cells[l];
    cell.I = l == 0 ? input : H;
    cell.W.assign(4 * H, std::vector<double>(cell.I + H));
    for (auto& row : cell.W)
      for (auto& v : row)
        v = r.next();
    for (int k = 0; k < 4 * H; ++k)
      cell.b.push_back(r.next());
    for (int k = 0; k < H; ++k)
      cell.h.push_back(r.next());
    for (int k = 0; k < H; ++k)
      cell.c.push_back(r.next());
  }
  std::vector<std::vector<double>> hw(out, std::vector<double>(H));
  for (auto& row : hw)
    for (auto& v : row)
      v = r.next();
  std::vector<double> hb(out);
  for (auto& v : hb)
    v = r.next();

  const size_t frames = x[0].size();
  Signal y(out);
  for (auto& row : y)
    row.assign(frames, 0.0);
  for (size_t t = 0; t < frames; ++t)
  {
    std::vector<double> v(input);
    for (int c = 0; c < input; ++c)
      v[c] = x[c][t];
    if (cells.empty())
    {
      for (int o = 0; o < out; ++o)
        y[o][t] = o < input ? v[o] : 0.0;
      continue;
    }
    for (auto& cell : cells)
    {
      std::vector<double> z = v;
      z.insert(z.end(), cell.h.begin(), cell.h.end());
      std::vector<double> g(4 * H);
      for (int k = 0; k < 4 * H; ++k)
      {
        g[k] = cell.b[k];
        for (size_t j = 0; j < z.size(); ++j)
          g[k] += cell.W[k][j] * z[j];
      }
      for (int k = 0; k < H; ++k)
        cell.c[k] = sigma(g[H + k]) * cell.c[k] + sigma(g[k]) * std::tanh(g[2 * H + k]);
      for (int k = 0; k < H; ++k)
        cell.h[k] = sigma(g[3 * H + k]) * std::tanh(cell.c[k]);
      v = cell.h;
    }
    for (int o = 0; o < out; ++o)
    {
      double acc = hb[o];
      for (int k = 0; k < H; ++k)
        acc += hw[o][k] * v[k];
      y[o][t] = acc;
    }
  }
  return y;
}
} // namespace

// One and two layers of hidden size 8 read 345 and 905 weights; the output matches the reference
// for every block size (the model runs sample by sample, so blocks cannot change it at all). Hidden
// sizes 8, 16 and 24 take the step kept in registers, 5 and 20 the general one.
TEST(NamLstm, MatchesReferenceAtEveryBlockSize)
{
  struct Case
  {
    int layers, input, hidden, out;
    size_t expected_count;
  };
  const Case cases[] = {{1, 1, 8, 1, 345}, {2, 1, 8, 1, 905}, {3, 2, 5, 2, 0},
                        {1, 1, 20, 1, 0},  {1, 1, 16, 1, 0},  {2, 1, 24, 1, 0}};
  const Signal x1 = makeInput(1, 3000), x2 = makeInput(2, 3000);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.layers) + " layers");
    const size_t count = lstmWeightCount(c.layers, c.input, c.hidden, c.out);
    if (c.expected_count)
    {
      EXPECT_EQ(count, c.expected_count);
    }
    const auto w = makeWeights(count, 5, 0.5f);
    const json d = describe("LSTM", lstmConfig(c.layers, c.input, c.hidden, c.input, c.out), w);
    const Signal& x = c.input == 1 ? x1 : x2;
    const Signal expected = refLstm(w, c.layers, c.input, c.hidden, c.out, x);
    ASSERT_GT(peak(expected), 0.05);
    Signal first;
    for (int block : {1, 7, 64, 4096})
    {
      auto model = nam::get_dsp(d);
      const Signal y = runBlocks(*model, x, block);
      EXPECT_LT(maxAbsDiff(y, expected), 2e-5) << "block " << block;
      if (first.empty())
        first = y;
      else
        EXPECT_EQ(y, first) << "block " << block;
    }
  }
}

TEST(NamLstm, WeightListLength)
{
  const auto w = makeWeights(346);
  // One value over is ignored; one short fails before anything is read past the end.
  EXPECT_NO_THROW(nam::get_dsp(describe("LSTM", lstmConfig(1, 1, 8), w)));
  const std::vector<float> shortList(w.begin(), w.begin() + 344);
  EXPECT_NE(errorOf([&] { nam::get_dsp(describe("LSTM", lstmConfig(1, 1, 8), shortList)); })
              .find("but the model expects more"),
            std::string::npos);
  // A huge claimed shape with few weights is refused by the count, not by an allocation.
  EXPECT_NE(errorOf([&] { nam::get_dsp(describe("LSTM", lstmConfig(1000, 1, 1000), w)); }).find("expects more"),
            std::string::npos);
}

// State carries on through Reset and prewarm's silence; nothing sets it back to the initial values.
TEST(NamLstm, StateCarriesAcrossReset)
{
  const auto w = makeWeights(lstmWeightCount(1, 1, 6, 1), 9, 0.5f);
  const json d = describe("LSTM", lstmConfig(1, 1, 6), w);
  const Signal x = makeInput(1, 600);
  const Signal expected = refLstm(w, 1, 1, 6, 1, x);

  auto model = nam::get_dsp(d);
  model->SetPrewarmOnReset(false);
  model->Reset(48000, 64);
  const Signal head(1, std::vector<double>(x[0].begin(), x[0].begin() + 300));
  const Signal tail(1, std::vector<double>(x[0].begin() + 300, x[0].end()));
  Signal y = runBlocks(*model, head, 64, false);
  model->Reset(48000, 64);
  const Signal y2 = runBlocks(*model, tail, 64, false);
  y[0].insert(y[0].end(), y2[0].begin(), y2[0].end());
  EXPECT_LT(maxAbsDiff(y, expected), 2e-5);

  // With prewarm on reset, the silence moves the state on: the output differs from a fresh model.
  auto warmed = nam::get_dsp(d);
  warmed->Reset(48000, 64);
  const Signal fresh = runBlocks(*nam::get_dsp(d), head, 64);
  EXPECT_GT(maxAbsDiff(runBlocks(*warmed, head, 64, false), fresh), 1e-4);
}

TEST(NamLstm, PrewarmLengthFollowsTheRate)
{
  const auto w = makeWeights(lstmWeightCount(1, 1, 2, 1));
  const std::pair<std::optional<double>, int> cases[] = {
    {48000.0, 24000}, {44100.0, 22050}, {std::nullopt, 1}, {3.0, 1}, {4.0, 2}};
  for (const auto& [rate, samples] : cases)
    EXPECT_EQ(nam::get_dsp(describe("LSTM", lstmConfig(1, 1, 2), w, rate))->GetPrewarmSamples(), samples);
}

TEST(NamLstm, NoLayersCopiesInputsAndStillReadsTheHead)
{
  // Head of 3 x 4 weights and 3 biases, read but not applied.
  const auto w = makeWeights(15);
  auto model = nam::get_dsp(describe("LSTM", lstmConfig(0, 2, 4, 2, 3), w));
  const Signal x = makeInput(2, 50);
  const Signal y = runBlocks(*model, x, 16);
  ASSERT_EQ(y.size(), 3u);
  EXPECT_LT(maxAbsDiff(rows(y, 0, 2), x), 1e-7);
  EXPECT_EQ(peak(rows(y, 2, 1)), 0.0);
  EXPECT_THROW(nam::get_dsp(describe("LSTM", lstmConfig(0, 2, 4, 2, 3), makeWeights(14))), std::runtime_error);
}

// Zero weights, forget bias 100 and input bias -100: the cell keeps its initial value exactly and
// the hidden state becomes sigma(o) tanh(c). This pins the order of the four gate blocks.
TEST(NamLstm, GateOrder)
{
  const int H = 2;
  std::vector<float> w(4 * H * (1 + H), 0.0f);
  const float bias[4 * H] = {-100, -100, 100, 100, 0, 0, 0.7f, -0.4f}; // i, f, g, o
  w.insert(w.end(), bias, bias + 4 * H);
  w.insert(w.end(), {0.0f, 0.0f});   // h0
  w.insert(w.end(), {0.5f, -1.25f}); // c0
  w.insert(w.end(), {1.0f, 0.0f, 0.0f}); // head reads h[0]
  nam::lstm::LSTM model(1, 1, 1, 1, H, w, 48000);
  const Signal y = runBlocks(model, makeInput(1, 20), 5);
  EXPECT_EQ(model.GetLayers()[0].get_cell_state()(0), 0.5f);
  EXPECT_EQ(model.GetLayers()[0].get_cell_state()(1), -1.25f);
  EXPECT_NEAR(y[0][19], sigma(0.7) * std::tanh(0.5), 1e-6);
  EXPECT_NEAR(model.GetLayers()[0].get_hidden_state()(1), sigma(-0.4) * std::tanh(-1.25), 1e-6);
}

TEST(NamLstm, RefusesBadConfigs)
{
  const auto w = makeWeights(2000);
  struct Row
  {
    const char* name;
    json config;
    const char* fragment;
  };
  const Row rows[] = {
    {"missing num_layers", {{"input_size", 1}, {"hidden_size", 2}}, "missing \"num_layers\""},
    {"missing hidden_size", {{"num_layers", 1}, {"input_size", 1}}, "missing \"hidden_size\""},
    {"input_size above in_channels", lstmConfig(1, 2, 2, 1), "input_size (2) must equal in_channels (1)"},
    {"input_size below in_channels", lstmConfig(1, 1, 2, 2), "input_size (1) must equal in_channels (2)"},
    {"negative hidden_size", lstmConfig(1, 1, -3), "hidden_size must be between 0 and"},
    {"zero out_channels", lstmConfig(1, 1, 2, 1, 0), "Channel counts must be positive"},
    {"string value", {{"num_layers", "1"}, {"input_size", 1}, {"hidden_size", 2}}, "type must be number"},
    {"too many layers", lstmConfig(1 << 20, 1, 0), "num_layers must be at most"},
  };
  for (const auto& row : rows)
    EXPECT_NE(errorOf([&] { nam::get_dsp(describe("LSTM", row.config, w)); }).find(row.fragment), std::string::npos)
      << row.name << ": " << errorOf([&] { nam::get_dsp(describe("LSTM", row.config, w)); });

  // Absent channel keys default to 1; hidden size 0 is consistent and outputs the head bias.
  json bare = {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 0}};
  auto model = nam::get_dsp(describe("LSTM", bare, {0.25f}));
  EXPECT_EQ(model->NumInputChannels(), 1);
  EXPECT_EQ(model->NumOutputChannels(), 1);
  EXPECT_EQ(runBlocks(*model, makeInput(1, 8), 8)[0][7], 0.25);
}

TEST(NamLstm, ProcessAllocatesNothing)
{
  auto model = nam::get_dsp(describe("LSTM", lstmConfig(2, 1, 24), makeWeights(lstmWeightCount(2, 1, 24, 1))));
  model->SetPrewarmOnReset(false);
  model->Reset(48000, 256);
  std::vector<float> in(256, 0.1f), out(256);
  float* ip = in.data();
  float* op = out.data();
  mbtest::AllocationGuard guard;
  for (int i = 0; i < 4; ++i)
    model->process(&ip, &op, 256);
  EXPECT_EQ(guard.count(), 0);
}
