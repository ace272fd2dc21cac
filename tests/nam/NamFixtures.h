#pragma once
// Test fixtures for the model engine: writers of .nam descriptions with deterministic weights, and
// naive double-precision reference models written apart from the engine (plain loops over whole
// signals, zero past). A reference model consumes its weights in the order the file format defines,
// so the same walk both counts the weights a description needs and computes the expected output.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace namtest
{
using Signal = std::vector<std::vector<double>>; // [channel][frame]

// Deterministic pseudo-random weights in [-scale, scale].
inline std::vector<float> makeWeights(size_t count, uint32_t seed = 1, float scale = 0.3f)
{
  std::vector<float> w(count);
  uint32_t s = seed * 2654435761u + 12345u;
  for (auto& v : w)
  {
    s = s * 1664525u + 1013904223u;
    v = scale * (float((s >> 8) & 0xffff) / 32767.5f - 1.0f);
  }
  return w;
}

// A test signal: two sines and a little noise, amplitude about 0.6.
inline Signal makeInput(int channels, int frames, uint32_t seed = 7)
{
  Signal x(channels, std::vector<double>(frames));
  uint32_t s = seed;
  for (int c = 0; c < channels; ++c)
    for (int t = 0; t < frames; ++t)
    {
      s = s * 1664525u + 1013904223u;
      const double noise = double((s >> 8) & 0xffff) / 65535.0 - 0.5;
      x[c][t] = 0.4 * std::sin(0.031 * t * (c + 1)) + 0.15 * std::sin(0.27 * t + c) + 0.1 * noise;
    }
  return x;
}

inline nlohmann::json describe(const std::string& architecture, nlohmann::json config, const std::vector<float>& weights,
                               std::optional<double> sample_rate = 48000.0, const std::string& version = "0.5.4")
{
  nlohmann::json j = {{"version", version}, {"architecture", architecture}, {"config", std::move(config)},
                      {"weights", weights}};
  if (sample_rate)
    j["sample_rate"] = *sample_rate;
  return j;
}

// Reads weights in order; running out is a fault of the fixture itself.
struct Reader
{
  const std::vector<float>* weights = nullptr; // null: count only
  size_t pos = 0;
  double next()
  {
    const size_t i = pos++;
    if (!weights)
      return 0.0;
    if (i >= weights->size())
      throw std::logic_error("fixture weight list too short");
    return (*weights)[i];
  }
};

// ---- reference activations (double precision) ----
inline double refActivation(const std::string& name, double x, double slope = 0.01)
{
  if (name == "Tanh")
    return std::tanh(x);
  if (name == "Hardtanh")
    return std::min(1.0, std::max(-1.0, x));
  if (name == "Fasttanh")
  {
    const double c1 = 2.4555075, c2 = 0.82122666, c3 = 0.89322984, c4 = 2.4450665, c5 = 0.8146427, a = std::fabs(x);
    return x * ((c2 * a + c3) * x * x + (c1 * a + c1)) / (std::fabs(x + c5 * x * a) * (x * x + c4) + c4);
  }
  if (name == "ReLU")
    return x > 0 ? x : 0;
  if (name == "LeakyReLU" || name == "PReLU")
    return x > 0 ? x : slope * x;
  if (name == "Sigmoid")
    return 1.0 / (1.0 + std::exp(-x));
  if (name == "SiLU")
    return x / (1.0 + std::exp(-x));
  if (name == "Hardswish")
    return x * std::min(6.0, std::max(0.0, x + 3.0)) / 6.0;
  if (name == "LeakyHardtanh")
    return x < -1 ? (x + 1) * 0.01 - 1 : (x > 1 ? (x - 1) * 0.01 + 1 : x);
  if (name == "Softsign")
    return x / (std::fabs(x) + 1);
  throw std::logic_error("no reference for activation " + name);
}

inline void refApply(const std::string& name, Signal& s)
{
  for (auto& row : s)
    for (auto& v : row)
      v = refActivation(name, v);
}

// ---- reference convolutions ----
// Causal dilated grouped convolution, weights read per group, output, input, tap (taps innermost),
// then the bias. The last tap weighs the current frame.
inline Signal refConv(Reader& r, const Signal& x, int out_channels, int kernel, int dilation, bool bias, int groups)
{
  const int in_channels = int(x.size());
  const int frames = in_channels ? int(x[0].size()) : 0;
  const int inPer = in_channels / groups, outPer = out_channels / groups;
  // w[o][i][k] dense
  std::vector<std::vector<std::vector<double>>> w(out_channels,
                                                  std::vector<std::vector<double>>(in_channels, std::vector<double>(kernel, 0.0)));
  for (int g = 0; g < groups; ++g)
    for (int o = 0; o < outPer; ++o)
      for (int i = 0; i < inPer; ++i)
        for (int k = 0; k < kernel; ++k)
          w[g * outPer + o][g * inPer + i][k] = r.next();
  std::vector<double> b(out_channels, 0.0);
  if (bias)
    for (auto& v : b)
      v = r.next();
  Signal y(out_channels, std::vector<double>(frames, 0.0));
  if (!r.weights)
    return y;
  for (int o = 0; o < out_channels; ++o)
    for (int t = 0; t < frames; ++t)
    {
      double acc = b[o];
      for (int i = 0; i < in_channels; ++i)
        for (int k = 0; k < kernel; ++k)
        {
          const int src = t - (kernel - 1 - k) * dilation;
          if (src >= 0)
            acc += w[o][i][k] * x[i][src];
        }
      y[o][t] = acc;
    }
  return y;
}

inline Signal add(const Signal& a, const Signal& b)
{
  if (a.size() != b.size() || (!a.empty() && a[0].size() != b[0].size()))
    throw std::logic_error("fixture: adding signals of different shapes (an inconsistent spec)");
  Signal y = a;
  for (size_t c = 0; c < y.size(); ++c)
    for (size_t t = 0; t < y[c].size(); ++t)
      y[c][t] += b[c][t];
  return y;
}

inline Signal rows(const Signal& a, size_t from, size_t count)
{
  return Signal(a.begin() + from, a.begin() + from + count);
}

// ---- Linear ----
inline nlohmann::json linearConfig(int receptive_field, bool bias, const std::string& implementation = "auto",
                                   int in_channels = 1, int out_channels = 1)
{
  return {{"receptive_field", receptive_field}, {"bias", bias}, {"implementation", implementation},
          {"in_channels", in_channels}, {"out_channels", out_channels}};
}

inline Signal refLinear(const std::vector<float>& w, int receptive_field, bool bias, const Signal& x, int out_channels)
{
  Signal y(out_channels, std::vector<double>(x[0].size(), 0.0));
  const size_t common = std::min(x.size(), size_t(out_channels));
  for (size_t c = 0; c < common; ++c)
    for (size_t t = 0; t < x[c].size(); ++t)
    {
      double acc = bias ? w[receptive_field] : 0.0;
      for (int m = 0; m < receptive_field && m <= int(t); ++m)
        acc += double(w[m]) * x[c][t - m];
      y[c][t] = acc;
    }
  return y;
}

// ---- WaveNet ----
struct FiLMSpec
{
  bool active = false;
  bool shift = true;
};

// Placement order of the eight FiLMs.
inline const char* const kFiLMKeys[8] = {"conv_pre_film",         "conv_post_film",       "input_mixin_pre_film",
                                         "input_mixin_post_film", "activation_pre_film",  "activation_post_film",
                                         "layer1x1_post_film",    "head1x1_post_film"};

struct ArraySpec
{
  int input_size = 1;
  int condition_size = 1;
  int head_size = 1;
  int head_kernel_size = 1;
  bool head_bias = false;
  int channels = 4;
  int bottleneck = 4;
  int kernel_size = 3;
  std::vector<int> dilations{1, 2};
  std::string activation = "Tanh";
  std::string gating = "none"; // none, gated, blended
  std::string secondary = "Sigmoid";
  bool layer1x1 = true;
  int head1x1_out = 0; // 0: no head 1x1
  int groups_input = 1;
  FiLMSpec films[8];
};

struct HeadSpec
{
  int channels = 3;
  int out_channels = 1;
  std::vector<int> kernel_sizes{2, 1};
  std::string activation = "ReLU";
};

struct WaveNetSpec
{
  int in_channels = 1;
  std::vector<ArraySpec> arrays;
  std::optional<HeadSpec> head;
  float head_scale = 0.5f;                // written into the config; the model takes the last weight
  std::shared_ptr<WaveNetSpec> condition; // nested WaveNet condition model
  uint32_t seed = 3;
  float weight_scale = 0.3f;
};

inline nlohmann::json waveNetConfig(const WaveNetSpec& s);
inline size_t waveNetWeightCount(const WaveNetSpec& s);

inline nlohmann::json waveNetDescription(const WaveNetSpec& s)
{
  return describe("WaveNet", waveNetConfig(s), makeWeights(waveNetWeightCount(s), s.seed, s.weight_scale));
}

inline nlohmann::json waveNetConfig(const WaveNetSpec& s)
{
  nlohmann::json layers = nlohmann::json::array();
  for (const auto& a : s.arrays)
  {
    nlohmann::json la = {{"input_size", a.input_size},
                         {"condition_size", a.condition_size},
                         {"head", {{"out_channels", a.head_size}, {"kernel_size", a.head_kernel_size}, {"bias", a.head_bias}}},
                         {"channels", a.channels},
                         {"bottleneck", a.bottleneck},
                         {"kernel_size", a.kernel_size},
                         {"dilations", a.dilations},
                         {"activation", a.activation},
                         {"gating_mode", a.gating},
                         {"layer1x1", {{"active", a.layer1x1}, {"groups", 1}}},
                         {"groups_input", a.groups_input}};
    if (a.gating != "none")
      la["secondary_activation"] = a.secondary;
    if (a.head1x1_out > 0)
      la["head1x1"] = {{"active", true}, {"out_channels", a.head1x1_out}, {"groups", 1}};
    for (int f = 0; f < 8; ++f)
      la[kFiLMKeys[f]] = a.films[f].active ? nlohmann::json{{"active", true}, {"shift", a.films[f].shift}}
                                           : nlohmann::json(false);
    layers.push_back(la);
  }
  nlohmann::json config = {{"layers", layers}, {"head_scale", s.head_scale}, {"in_channels", s.in_channels}};
  if (s.head)
    config["head"] = {{"channels", s.head->channels},
                      {"out_channels", s.head->out_channels},
                      {"kernel_sizes", s.head->kernel_sizes},
                      {"activation", s.head->activation}};
  if (s.condition)
    config["condition_dsp"] = waveNetDescription(*s.condition);
  return config;
}

// FiLM of target rows t conditioned by c: x * scale (+ shift).
inline Signal refFiLM(Reader& r, const Signal& x, const Signal& c, bool shift)
{
  const int t = int(x.size());
  Signal film = refConv(r, c, t * (shift ? 2 : 1), 1, 1, true, 1);
  Signal y = x;
  for (int row = 0; row < t; ++row)
    for (size_t f = 0; f < y[row].size(); ++f)
      y[row][f] = x[row][f] * film[row][f] + (shift ? film[t + row][f] : 0.0);
  return y;
}

inline Signal refWaveNet(const WaveNetSpec& s, const std::vector<float>* weights, const Signal& input, size_t* consumed);

// Runs one layer; returns the layer output and writes the head contribution.
inline Signal refLayer(Reader& r, const ArraySpec& a, int dilation, const Signal& x, const Signal& cond, Signal& head)
{
  const bool gatedOrBlended = a.gating != "none";
  const int B = a.bottleneck, GB = (gatedOrBlended ? 2 : 1) * B;
  const auto& F = a.films;
  // Weights are read module by module: conv, mixin, layer 1x1, head 1x1, then the FiLMs.
  Reader convR = r;
  // The FiLMs' weights follow the 1x1s, so the walk below reads them in file order by first
  // counting everything before them.
  Reader count{nullptr, r.pos};
  refConv(count, Signal(a.channels, std::vector<double>(1)), GB, a.kernel_size, dilation, true, a.groups_input);
  refConv(count, Signal(a.condition_size, std::vector<double>(1)), GB, 1, 1, false, 1);
  if (a.layer1x1)
    refConv(count, Signal(B, std::vector<double>(1)), a.channels, 1, 1, true, 1);
  if (a.head1x1_out > 0)
    refConv(count, Signal(B, std::vector<double>(1)), a.head1x1_out, 1, 1, true, 1);
  Reader filmR{r.weights, count.pos};
  auto film = [&](int f, const Signal& target) -> Signal {
    if (!F[f].active)
      return target;
    return refFiLM(filmR, target, cond, F[f].shift);
  };
  // The FiLMs are read in placement order, whatever the order they are applied in; apply() below
  // follows the flow of the layer, which is also placement order.
  Signal convIn = film(0, x);
  Signal convOut = refConv(convR, convIn, GB, a.kernel_size, dilation, true, a.groups_input);
  convOut = film(1, convOut);
  Signal mixIn = film(2, cond);
  Signal mixOut = refConv(convR, mixIn, GB, 1, 1, false, 1);
  mixOut = film(3, mixOut);
  Signal hidden = film(4, add(convOut, mixOut));
  Signal z;
  if (!gatedOrBlended)
  {
    refApply(a.activation, hidden);
    z = film(5, hidden);
  }
  else
  {
    z = Signal(B, std::vector<double>(hidden[0].size()));
    for (int c = 0; c < B; ++c)
      for (size_t t = 0; t < z[c].size(); ++t)
      {
        const double act = refActivation(a.activation, hidden[c][t]);
        const double g = refActivation(a.secondary, hidden[B + c][t]);
        z[c][t] = a.gating == "gated" ? act * g : g * act + (1.0 - g) * hidden[c][t];
      }
    z = film(5, z);
  }
  Signal out = x;
  if (a.layer1x1)
  {
    Signal l = refConv(convR, z, a.channels, 1, 1, true, 1);
    if (a.gating == "blended")
      l = film(6, l);
    else if (F[6].active)
      refFiLM(filmR, l, cond, F[6].shift); // loaded, not applied outside blended mode
    out = add(x, l);
  }
  if (a.head1x1_out > 0)
  {
    Signal h = refConv(convR, z, a.head1x1_out, 1, 1, true, 1);
    head = film(7, h);
  }
  else
    head = z;
  r.pos = filmR.pos;
  return out;
}

// Whole-signal reference of a WaveNet; with weights null it only counts (the result is then zeros).
inline Signal refWaveNet(const WaveNetSpec& s, const std::vector<float>* weights, const Signal& input, size_t* consumed)
{
  Signal cond = input;
  if (s.condition && !weights)
  {
    const int rowsOut = s.condition->head ? s.condition->head->out_channels : s.condition->arrays.back().head_size;
    cond = Signal(rowsOut, std::vector<double>(input[0].size(), 0.0));
  }
  else if (s.condition)
  {
    auto cw = makeWeights(waveNetWeightCount(*s.condition), s.condition->seed, s.condition->weight_scale);
    cond = refWaveNet(*s.condition, &cw, input, nullptr);
  }
  Reader r{weights, 0};
  Signal layerIn = input;
  Signal headOut;
  for (size_t i = 0; i < s.arrays.size(); ++i)
  {
    const ArraySpec& a = s.arrays[i];
    Signal x = refConv(r, layerIn, a.channels, 1, 1, false, 1);
    const int headIn = a.head1x1_out > 0 ? a.head1x1_out : a.bottleneck;
    Signal headSum = i == 0 ? Signal(headIn, std::vector<double>(input[0].size(), 0.0)) : headOut;
    for (int d : a.dilations)
    {
      Signal contribution;
      x = refLayer(r, a, d, x, cond, contribution);
      headSum = add(headSum, contribution);
    }
    headOut = refConv(r, headSum, a.head_size, a.head_kernel_size, 1, a.head_bias, 1);
    layerIn = x;
  }
  Signal h = headOut;
  if (s.head)
  {
    // The scale is the last weight; read it after the head's convolutions.
    Reader headR = r;
    Reader count{nullptr, r.pos};
    for (size_t j = 0; j < s.head->kernel_sizes.size(); ++j)
    {
      const int in = j == 0 ? s.arrays.back().head_size : s.head->channels;
      const int out = j + 1 == s.head->kernel_sizes.size() ? s.head->out_channels : s.head->channels;
      refConv(count, Signal(in, std::vector<double>(1)), out, s.head->kernel_sizes[j], 1, true, 1);
    }
    Reader scaleR{weights, count.pos};
    const double scale = scaleR.next();
    for (auto& row : h)
      for (auto& v : row)
        v *= scale;
    for (size_t j = 0; j < s.head->kernel_sizes.size(); ++j)
    {
      const int out = j + 1 == s.head->kernel_sizes.size() ? s.head->out_channels : s.head->channels;
      refApply(s.head->activation, h);
      h = refConv(headR, h, out, s.head->kernel_sizes[j], 1, true, 1);
    }
    r.pos = scaleR.pos;
  }
  else
  {
    const double scale = r.next();
    for (auto& row : h)
      for (auto& v : row)
        v *= scale;
  }
  if (consumed)
    *consumed = r.pos;
  return h;
}

inline size_t waveNetWeightCount(const WaveNetSpec& s)
{
  size_t n = 0;
  // The condition model's weights live in its own description.
  refWaveNet(s, nullptr, Signal(s.in_channels, std::vector<double>(1, 0.0)), &n);
  return n;
}

inline Signal refWaveNetOutput(const WaveNetSpec& s, const Signal& input)
{
  auto w = makeWeights(waveNetWeightCount(s), s.seed, s.weight_scale);
  return refWaveNet(s, &w, input, nullptr);
}

// The common capture shape: 16 then 8 channels, kernel 3, dilations 1..512, tanh, ungated,
// head scale 0.02.
inline WaveNetSpec standardWaveNet()
{
  WaveNetSpec s;
  std::vector<int> d;
  for (int i = 0; i < 10; ++i)
    d.push_back(1 << i);
  ArraySpec a1;
  a1.input_size = 1;
  a1.condition_size = 1;
  a1.head_size = 8;
  a1.channels = 16;
  a1.bottleneck = 16;
  a1.kernel_size = 3;
  a1.dilations = d;
  ArraySpec a2 = a1;
  a2.input_size = 16;
  a2.head_size = 1;
  a2.head_bias = true;
  a2.channels = 8;
  a2.bottleneck = 8;
  s.arrays = {a1, a2};
  s.head_scale = 0.02f;
  return s;
}
} // namespace namtest
