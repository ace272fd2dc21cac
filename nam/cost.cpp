#include "nam/cost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "nam/json_int.h"
#include "nam/model_info.h"

namespace nam::cost
{
namespace
{
using nlohmann::json;

// Multiply-add equivalents of the work that is not a product, and of products that run slower
// than those of a convolution over a block, measured on an AVX2 machine against the convolutions
// of a WaveNet run over blocks of 64 to 128 samples (there one unit takes about 1/30 ns).
// One activation of one value on the vector path (tanh, sigmoid and their kin; the cheap ones
// count the same).
constexpr double kActivation = 4.0;
// The fixed cost of one WaveNet or ConvNet layer per sample, its calls spread over a block: about
// 70 ns for a small layer, a tenth of that on the one-pass path of the plain tanh layer of 8 or
// 16 channels that the common captures use.
constexpr double kLayerStep = 2000.0;
constexpr double kPlainLayerStep = 200.0;
// The products of a layer whose channel counts are not multiples of eight do not fill the vector
// registers: about twice the time per multiply-add (measured from 12 to 63 channels).
constexpr double kUnalignedMultiplyAdd = 2.0;
// An LSTM multiplies a matrix by a vector sample after sample: about 2.7 times the time per
// multiply-add of a convolution over a block.
constexpr double kLstmMultiplyAdd = 2.7;
// The fixed cost of one LSTM layer's step, whatever its size.
constexpr double kLstmStep = 700.0;
// A hidden value whose gates are not computed eight at a time (those past the last multiple of
// eight, at sizes other than 8, 16 and 24): five scalar exponentials or tanhs.
constexpr double kLstmScalarValue = 2500.0;
// A Linear model's dot product over its history, one output sample at a time, and the complex
// products and transforms of its partitioned form: about three and four times the time per
// multiply-add of a convolution over a block; the partitioned form's bookkeeping per sample.
constexpr double kLinearMultiplyAdd = 3.0;
constexpr double kSpectralMultiplyAdd = 4.0;
constexpr double kPartitionedStep = 1000.0;
// Models nested deeper than this are refused by the loader; the estimate stops there too.
constexpr int kMaxDepth = 16;
// Past this per sample a model is far too heavy at any rate a host plays: a description's layers
// are not counted further (every layer costs at least kPlainLayerStep, so at most a few million
// of them are looked at, however long its lists).
constexpr double kFarTooHeavy = 1.0e9;

// What the parsers read, or the fallback where they would throw.
int read_int(const json& object, const char* key, int fallback)
{
  try
  {
    return get_int_or(object, key, fallback);
  }
  catch (const std::exception&)
  {
    return fallback;
  }
}

int read_int(const json& value, int fallback)
{
  try
  {
    return get_int(value, "value");
  }
  catch (const std::exception&)
  {
    return fallback;
  }
}

// Counts below 1 count as 1: a product never costs less than none, and the build refuses them.
double count(int v) { return double(std::max(v, 1)); }

bool read_bool(const json& object, const char* key, bool fallback)
{
  if (!object.is_object())
    return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

const json* member(const json& object, const char* key)
{
  if (!object.is_object())
    return nullptr;
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

Estimate estimate_at(const json& description, int depth);

// A 1x1 convolution (or a FiLM's) of in to out channels in groups, with or without its bias.
double conv(double kernel, double in, double out, double groups, bool bias)
{
  // A group count the build refuses (above a channel count) does not make the product cheaper.
  return kernel * in * out / std::clamp(groups, 1.0, std::min(in, out)) + (bias ? out : 0.0);
}

// FiLM of `rows` target rows by the condition's `condition` rows.
double film(const json& layer_array, const char* key, double condition, double rows)
{
  const json* f = member(layer_array, key);
  if (f == nullptr || (f->is_boolean() && !f->get<bool>()))
    return 0.0;
  if (!read_bool(*f, "active", true))
    return 0.0;
  const double out = rows * (read_bool(*f, "shift", true) ? 2.0 : 1.0);
  return conv(1.0, condition, out, count(read_int(*f, "groups", 1)), true) + out;
}

bool is_tanh(const json& activation)
{
  const json* a = &activation;
  if (a->is_object())
  {
    a = member(*a, "type");
    if (a == nullptr)
      return false;
  }
  return a->is_string() && a->get<std::string>() == "Tanh";
}

bool any_film(const json& la)
{
  for (const char* key : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                          "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
    if (film(la, key, 1.0, 1.0) > 0.0)
      return true;
  return false;
}

bool gated_at(const json& la, size_t index)
{
  const json* mode = member(la, "gating_mode");
  if (mode == nullptr)
    return read_bool(la, "gated", false);
  const json* m = mode;
  if (mode->is_array())
    m = index < mode->size() ? &(*mode)[index] : nullptr;
  return m != nullptr && m->is_string() && m->get<std::string>() != "none";
}

bool aligned(double channels) { return std::fmod(channels, 8.0) == 0.0; }

double wavenet_per_sample(const json& config, int depth)
{
  double total = 0.0;
  const json* layers = member(config, "layers");
  if (layers == nullptr || !layers->is_array())
    return 0.0;
  int last_head = 1;
  for (const auto& la : *layers)
  {
    if (total >= kFarTooHeavy)
      break;
    const double C = count(read_int(la, "channels", 1));
    const double B = count(read_int(la, "bottleneck", int(C)));
    const double S = count(read_int(la, "condition_size", 1));
    const double in = count(read_int(la, "input_size", 1));
    const double groups_input = count(read_int(la, "groups_input", 1));
    const double groups_mixin = count(read_int(la, "groups_input_mixin", 1));
    const json* l1 = member(la, "layer1x1");
    const bool layer1x1 = l1 == nullptr || read_bool(*l1, "active", true);
    const double layer1x1_groups = l1 != nullptr ? count(read_int(*l1, "groups", 1)) : 1.0;
    const json* h1 = member(la, "head1x1");
    const bool head1x1 = h1 != nullptr && read_bool(*h1, "active", false);
    const double head1x1_out = h1 != nullptr ? count(read_int(*h1, "out_channels", int(C))) : C;
    const double head1x1_groups = h1 != nullptr ? count(read_int(*h1, "groups", 1)) : 1.0;
    const double head_in = head1x1 ? head1x1_out : B;

    double head_out = 1.0, head_kernel = 1.0;
    if (const json* h = member(la, "head"))
    {
      head_out = count(read_int(*h, "out_channels", 1));
      head_kernel = count(read_int(*h, "kernel_size", 1));
    }
    else
      head_out = count(read_int(la, "head_size", 1));
    last_head = int(head_out);

    const json* dilations = member(la, "dilations");
    const size_t D = dilations != nullptr && dilations->is_array() ? dilations->size() : 0;
    const json* kernel_sizes = member(la, "kernel_sizes");
    const int kernel = read_int(la, "kernel_size", 1);

    // The plain tanh layer of 8 or 16 channels takes a one-pass path.
    const json* activation = member(la, "activation");
    const bool plain_shape = (C == 8.0 || C == 16.0) && B == C && layer1x1 && !head1x1 && !any_film(la);
    const double products_factor = aligned(C) && aligned(B) ? 1.0 : kUnalignedMultiplyAdd;
    // FiLMs by the rows a layer's convolution gives (B, or 2B when gated).
    const auto films = [&](double GB) {
      return film(la, "conv_pre_film", S, C) + film(la, "conv_post_film", S, GB)
             + film(la, "input_mixin_pre_film", S, S) + film(la, "input_mixin_post_film", S, GB)
             + film(la, "activation_pre_film", S, GB) + film(la, "activation_post_film", S, B)
             + (layer1x1 ? film(la, "layer1x1_post_film", S, C) : 0.0)
             + (head1x1 ? film(la, "head1x1_post_film", S, head1x1_out) : 0.0);
    };
    const double films_of[2] = {films(B), films(2.0 * B)};

    total += conv(1.0, in, C, 1.0, false);
    for (size_t i = 0; i < D && total < kFarTooHeavy; ++i)
    {
      const json* act = activation != nullptr && activation->is_array()
                          ? (i < activation->size() ? &(*activation)[i] : nullptr)
                          : activation;
      const bool gated = gated_at(la, i);
      const bool plain = plain_shape && !gated && act != nullptr && is_tanh(*act);
      const double k = kernel_sizes != nullptr && kernel_sizes->is_array() && i < kernel_sizes->size()
                         ? count(read_int((*kernel_sizes)[i], 1))
                         : count(kernel);
      const double GB = (gated ? 2.0 : 1.0) * B;
      double products = conv(k, C, GB, groups_input, true) + conv(1.0, S, GB, groups_mixin, false);
      if (layer1x1)
        products += conv(1.0, B, C, layer1x1_groups, true);
      if (head1x1)
        products += conv(1.0, B, head1x1_out, head1x1_groups, true);
      // The activations, the residual sum and the head sum.
      total += products_factor * products + films_of[gated ? 1 : 0] + kActivation * GB + C + head_in
               + (plain ? kPlainLayerStep : kLayerStep);
    }
    total += conv(head_kernel, head_in, head_out, 1.0, true) + kLayerStep;
  }

  if (const json* head = member(config, "head"))
  {
    const double channels = count(read_int(*head, "channels", 1));
    const double out = count(read_int(*head, "out_channels", 1));
    const json* kernels = member(*head, "kernel_sizes");
    if (kernels != nullptr && kernels->is_array())
      for (size_t j = 0; j < kernels->size() && total < kFarTooHeavy; ++j)
      {
        const double in = j == 0 ? count(last_head) : channels;
        const double o = j + 1 == kernels->size() ? out : channels;
        total += kActivation * in + conv(count(read_int((*kernels)[j], 1)), in, o, 1.0, true) + kLayerStep;
      }
  }

  if (const json* condition = member(config, "condition_dsp"))
    total += estimate_at(*condition, depth + 1).per_sample;
  return total;
}

double lstm_per_sample(const json& config)
{
  const double layers = std::max(read_int(config, "num_layers", 0), 0);
  const double I = count(read_int(config, "input_size", 1));
  const double H = std::max(read_int(config, "hidden_size", 0), 0);
  const double O = count(read_int(config, "out_channels", 1));
  const int h = int(H);
  const double scalar = h == 8 || h == 16 || h == 24 ? 0.0 : double(h % 8);
  // Three sigmoids and two tanhs per hidden value; the cell update.
  const auto layer = [&](double in) {
    return kLstmMultiplyAdd * (4.0 * H * (in + H) + 4.0 * H) + kActivation * 5.0 * H + 3.0 * H + kLstmStep
           + kLstmScalarValue * scalar;
  };
  // Counted, not walked: the count may be anything the description says.
  return O * H + O + (layers >= 1.0 ? layer(I) + (layers - 1.0) * layer(H) : 0.0);
}

double convnet_per_sample(const json& config)
{
  const double C = count(read_int(config, "channels", 1));
  const double I = count(read_int(config, "in_channels", 1));
  const double O = count(read_int(config, "out_channels", 1));
  const double groups = count(read_int(config, "groups", 1));
  const bool batchnorm = read_bool(config, "batchnorm", false);
  const json* dilations = member(config, "dilations");
  const size_t N = dilations != nullptr && dilations->is_array() ? dilations->size() : 0;
  double total = conv(1.0, C, O, 1.0, true);
  const double products = aligned(C) ? 1.0 : kUnalignedMultiplyAdd;
  for (size_t k = 0; k < N && total < kFarTooHeavy; ++k)
    total += products * conv(2.0, k == 0 ? I : C, C, groups, !batchnorm) + (batchnorm ? 2.0 * C : 0.0)
             + kActivation * C + kLayerStep;
  return total;
}

double linear_per_sample(const json& config)
{
  const double rf = count(read_int(config, "receptive_field", 1));
  const double channels = std::min(count(read_int(config, "in_channels", 1)), count(read_int(config, "out_channels", 1)));
  std::string way = "auto";
  if (const json* w = member(config, "implementation"); w != nullptr && w->is_string())
    way = w->get<std::string>();
  std::transform(way.begin(), way.end(), way.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const bool direct = way == "direct" || way == "legacy" || way == "old" || (way == "auto" && rf <= 256.0);
  if (direct)
    return channels * kLinearMultiplyAdd * rf;
  // Partitioned: the first partition directly, the others through spectra once per partition.
  const double L = rf <= 2048.0 ? 256.0 : (rf <= 8192.0 ? 512.0 : 1024.0);
  const double partitions = rf <= L ? 0.0 : std::floor((rf - 1.0) / L);
  const double transforms = 2.0 * 5.0 * (2.0 * L) * std::log2(2.0 * L) / L;
  return channels
         * (kLinearMultiplyAdd * std::min(L, rf) + kSpectralMultiplyAdd * (8.0 * partitions + transforms)
            + kPartitionedStep);
}

double rate_of(const json& description)
{
  const json* rate = member(description, "sample_rate");
  if (rate == nullptr || !rate->is_number())
    return 48000.0;
  const double r = rate->get<double>();
  return r > 0.0 && std::isfinite(r) ? r : 48000.0;
}

Estimate estimate_at(const json& description, int depth)
{
  Estimate e;
  e.sample_rate = rate_of(description);
  const json* architecture = member(description, "architecture");
  const json* config = member(description, "config");
  if (depth > kMaxDepth || architecture == nullptr || !architecture->is_string() || config == nullptr)
    return e;
  const std::string& name = architecture->get_ref<const std::string&>();
  if (name == "WaveNet")
    e.per_sample = wavenet_per_sample(*config, depth);
  else if (name == "LSTM")
    e.per_sample = lstm_per_sample(*config);
  else if (name == "ConvNet")
    e.per_sample = convnet_per_sample(*config);
  else if (name == "Linear")
    e.per_sample = linear_per_sample(*config);
  else if (name == "SlimmableContainer")
  {
    // One submodel plays at a time; any may be chosen.
    const json* submodels = member(*config, "submodels");
    if (submodels != nullptr && submodels->is_array())
      for (const auto& entry : *submodels)
        if (const json* model = member(entry, "model"); model != nullptr && e.per_sample < kFarTooHeavy)
          e.per_sample = std::max(e.per_sample, estimate_at(*model, depth + 1).per_sample);
  }

  // The warm-up a host gives the model: the longer of its receptive length and its own warm-up
  // (half a second of a stateful model's rate), plus the extra a Linear part asks for.
  const ModelInfo info = model_info(description);
  double warm = double(info.receptiveSamples);
  if (info.stateful)
    warm = std::max(warm, 0.5 * e.sample_rate);
  e.warmup_samples = warm + double(info.extraPrewarm);
  return e;
}

std::string fixed(double v, int decimals)
{
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, v);
  return text;
}
} // namespace

Estimate estimate(const json& description) { return estimate_at(description, 0); }

std::string too_heavy(const Estimate& e)
{
  if (!(e.per_second() <= kMaxPerSecond))
    return "it needs " + fixed(e.per_second() / kMaxPerSecond, 1)
           + " times the computation a capture may take to play in real time";
  if (!(e.warmup() <= kMaxWarmup))
    return "warming it up needs " + fixed(e.warmup() / kMaxWarmup, 1)
           + " times the computation a capture may take to start";
  return {};
}
} // namespace nam::cost
