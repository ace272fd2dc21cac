#include "nam/lstm/lstm.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "nam/limits.h"

namespace nam::lstm
{
namespace
{
// Layers a description may ask for; a layer of hidden size 0 reads no weights, so the weight count
// alone does not bound this.
constexpr int kMaxLayers = 1024;

void checkShape(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size)
{
  limits::check_range("LSTM: in_channels", in_channels, limits::kMaxModelChannels);
  limits::check_range("LSTM: out_channels", out_channels, limits::kMaxModelChannels);
  if (input_size != in_channels)
    throw std::runtime_error("LSTM: input_size (" + std::to_string(input_size) + ") must equal in_channels ("
                             + std::to_string(in_channels) + ")");
  if (hidden_size < 0 || hidden_size > limits::kMaxChannels)
    throw std::runtime_error("LSTM: hidden_size must be between 0 and " + std::to_string(limits::kMaxChannels)
                             + " (got " + std::to_string(hidden_size) + ")");
  if (num_layers > kMaxLayers)
    throw std::runtime_error("LSTM: num_layers must be at most " + std::to_string(kMaxLayers) + " (got "
                             + std::to_string(num_layers) + ")");
}

template <typename X>
auto sigmoid(const X& x)
{
  return (1.0f + (-x).exp()).inverse();
}

int readInt(const nlohmann::json& config, const char* key)
{
  // A config that is not an object fails in the JSON library's own access below.
  if (config.is_object() && !config.contains(key))
    throw std::runtime_error(std::string("LSTM config is missing \"") + key + "\"");
  return config.at(key).get<int>();
}
} // namespace

int64_t LSTMCell::weight_count(int input_size, int hidden_size)
{
  const int64_t H = hidden_size;
  return 4 * H * (input_size + H) + 6 * H;
}

LSTMCell::LSTMCell(int input_size_, int hidden_size_, WeightCursor& weights)
: input_size(input_size_)
, hidden_size(hidden_size_)
{
  const int H = hidden_size, I = input_size;
  weight.resize(4 * H, I + H);
  for (int r = 0; r < 4 * H; ++r)
    for (int c = 0; c < I + H; ++c)
      weight(r, c) = weights.next();
  bias.resize(4 * H);
  for (int r = 0; r < 4 * H; ++r)
    bias(r) = weights.next();
  input_and_hidden.setZero(I + H);
  for (int k = 0; k < H; ++k)
    input_and_hidden(I + k) = weights.next();
  cell_state.resize(H);
  for (int k = 0; k < H; ++k)
    cell_state(k) = weights.next();
  gates.setZero(4 * H);
}

void LSTMCell::process_(const Eigen::Ref<const Eigen::VectorXf>& x)
{
  const int H = hidden_size, I = input_size;
  input_and_hidden.head(I) = x.head(I);
  gates = bias;
  gates.noalias() += weight * input_and_hidden;
  const auto i = gates.segment(0, H).array();
  const auto f = gates.segment(H, H).array();
  const auto g = gates.segment(2 * H, H).array();
  const auto o = gates.segment(3 * H, H).array();
  cell_state.array() = sigmoid(f) * cell_state.array() + sigmoid(i) * g.tanh();
  input_and_hidden.tail(H).array() = sigmoid(o) * cell_state.array().tanh();
}

LSTM::LSTM(int in_channels_, int out_channels_, int num_layers, int input_size, int hidden_size,
           std::vector<float>& weights, double expected_sample_rate_)
: DSP(in_channels_, out_channels_, expected_sample_rate_)
{
  checkShape(in_channels_, out_channels_, num_layers, input_size, hidden_size);
  // The whole list is measured before anything is sized for the shapes it claims.
  int64_t needed = int64_t(out_channels_) * (hidden_size + 1);
  for (int l = 0; l < num_layers; ++l)
    needed += LSTMCell::weight_count(l == 0 ? input_size : hidden_size, hidden_size);
  if (needed > static_cast<int64_t>(weights.size()))
    throw WeightsExhausted(weights.size());

  input.setZero(input_size);
  output.setZero(out_channels_);
  WeightCursor cursor(weights);
  layers.reserve(static_cast<size_t>(std::max(num_layers, 0)));
  for (int l = 0; l < num_layers; ++l)
    layers.emplace_back(l == 0 ? input_size : hidden_size, hidden_size, cursor);
  head_weight.resize(out_channels_, hidden_size);
  for (int r = 0; r < out_channels_; ++r)
    for (int c = 0; c < hidden_size; ++c)
      head_weight(r, c) = cursor.next();
  head_bias.resize(out_channels_);
  for (int r = 0; r < out_channels_; ++r)
    head_bias(r) = cursor.next();
}

void LSTM::_process_sample()
{
  if (layers.empty())
  {
    const int common = std::min(in_channels, out_channels);
    output.head(common) = input.head(common);
    output.tail(out_channels - common).setZero();
    return;
  }
  layers.front().process_(input);
  for (size_t l = 1; l < layers.size(); ++l)
    layers[l].process_(layers[l - 1].hidden());
  output = head_bias;
  output.noalias() += head_weight * layers.back().hidden();
}

void LSTM::process(float** in, float** out, int num_frames)
{
  for (int n = 0; n < num_frames; ++n)
  {
    for (int c = 0; c < in_channels; ++c)
      input(c) = in[c][n];
    _process_sample();
    for (int c = 0; c < out_channels; ++c)
      out[c][n] = output(c);
  }
}

int LSTM::GetPrewarmSamples()
{
  const double half = std::min(expected_sample_rate * 0.5, 2147483647.0);
  const int n = half >= 2.0 ? static_cast<int>(half) : 0; // NaN and negative rates give 1 too
  return n < 2 ? 1 : n;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
  auto c = std::make_unique<LSTMConfig>();
  c->num_layers = readInt(config, "num_layers");
  c->input_size = readInt(config, "input_size");
  c->hidden_size = readInt(config, "hidden_size");
  c->in_channels = config.value("in_channels", 1);
  c->out_channels = config.value("out_channels", 1);
  return c;
}

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double sample_rate)
{
  return std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size, weights, sample_rate);
}
} // namespace nam::lstm

static nam::ConfigParserHelper registerLstm("LSTM", nam::lstm::create_config);
NAM_ARCHITECTURE_ANCHOR(lstm)
