// Parser of the "WaveNet" architecture's config object.

#include <sstream>
#include <stdexcept>
#include <string>

#include "nam/get_dsp.h"
#include "nam/json_int.h"
#include "nam/limits.h"
#include "nam/wavenet/wavenet.h"

namespace nam::wavenet
{
namespace
{
using activations::ActivationConfig;
using activations::ActivationType;
using nlohmann::json;
using std::to_string;

// The function-local static is constructed on the first call, so set_slimmable_parser works even
// when it runs during another translation unit's static initialization. Both the setter and
// create_config go through this one instance.
ConfigParser& slimmableParser()
{
  static ConfigParser parser;
  return parser;
}

// Matching is exact and case-sensitive, so "Gated" throws just as an unknown word does.
GatingMode parseGatingMode(const std::string& text)
{
  if (text == "none")
    return GatingMode::none;
  if (text == "gated")
    return GatingMode::gated;
  if (text == "blended")
    return GatingMode::blended;
  throw std::runtime_error("Invalid gating_mode: " + text);
}

// A missing key or a literal false returns the default-constructed FiLMParams. Anything else must
// be an object, because value() throws on other JSON types. An empty object {} therefore means
// active, with shift and one group.
FiLMParams parseFiLM(const json& la, const char* key)
{
  FiLMParams f;
  if (!la.contains(key))
    return f;
  const json& v = la.at(key);
  if (v.is_boolean() && !v.get<bool>())
    return f;
  f.active = v.value("active", true);
  f.shift = v.value("shift", true);
  f.groups = get_int_or(v, "groups", 1);
  return f;
}

// Takes la by value because the non-const operator[] used for "activation" and "dilations" inserts
// a null when the key is missing. The insertion lands in this copy and leaves the caller's config
// as it was.
LayerArrayParams parseLayerArray(json la, size_t index)
{
  const std::string prefix = "Layer array " + to_string(index);
  // Always throws, so the code after each call may rely on the tested condition. The prefix names
  // the array by its zero-based index.
  auto fail = [&](const std::string& text) { throw std::runtime_error(prefix + text); };

  const int groupsInput = get_int_or(la, "groups_input", 1);
  const int groupsInputMixin = get_int_or(la, "groups_input_mixin", 1);
  const int channels = get_int(la.at("channels"), "channels");
  // Without a bottleneck the hidden width equals channels. Only the upper bound is tested here;
  // checkLayerParams rejects values below 1 when the layer is sized or built.
  const int bottleneck = get_int_or(la, "bottleneck", channels);
  // Gating doubles it in int arithmetic before any shape check sees it.
  if (bottleneck > limits::kMaxChannels)
    fail(": bottleneck must be between 1 and " + to_string(limits::kMaxChannels) + " (got " + to_string(bottleneck) + ")");
  // A missing layer1x1 means an active one with a single group. Once the object is present, both
  // of its keys are required, since at() throws on a missing key.
  Layer1x1Params layer1x1{true, 1};
  if (la.contains("layer1x1"))
  {
    const json& l = la.at("layer1x1");
    layer1x1.active = l.at("active").get<bool>();
    layer1x1.groups = get_int(l.at("groups"), "groups");
  }
  const int inputSize = get_int(la.at("input_size"), "input_size");
  const int conditionSize = get_int(la.at("condition_size"), "condition_size");

  int headSize = 0, headKernelSize = 1;
  bool headBias = false;
  // A null head counts as absent and falls through to the legacy keys. The object form needs all
  // three of its keys, and the legacy form has no kernel size, so it stays at 1.
  if (la.contains("head") && !la.at("head").is_null())
  {
    const json& h = la.at("head");
    if (!h.is_object())
      fail(": 'head' must be a JSON object");
    headSize = get_int(h.at("out_channels"), "out_channels");
    headKernelSize = get_int(h.at("kernel_size"), "kernel_size");
    headBias = h.at("bias").get<bool>();
    if (headKernelSize < 1)
      fail(": head.kernel_size must be >= 1");
  }
  else
  {
    if (!la.contains("head_size"))
      fail(": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'");
    headSize = get_int(la.at("head_size"), "head_size");
    headBias = la.at("head_bias").get<bool>();
    headKernelSize = 1;
  }

  // D is the number of layers, and each per-layer list below must end up with D entries. Missing
  // or null dilations give D = 0, which leaves kernelSizes empty at best, and the LayerArrayParams
  // constructor refuses that.
  const size_t D = la.contains("dilations") && !la.at("dilations").is_null() ? la.at("dilations").size() : 0;
  const std::string dText = to_string(D);

  std::vector<int> kernelSizes;
  // Presence alone counts, even with a null value, so a config that carries both keys is rejected
  // whatever they hold.
  const bool hasK = la.contains("kernel_size"), hasKs = la.contains("kernel_sizes");
  if (hasK && hasKs)
    fail(": only one of kernel_size (int) or kernel_sizes (array) may be provided");
  if (!hasK && !hasKs)
    fail(": either kernel_size (int) or kernel_sizes (array) must be provided");
  if (hasKs)
  {
    const json& ks = la.at("kernel_sizes");
    if (!ks.is_array())
      fail(": kernel_sizes must be an array");
    if (ks.size() != D)
      fail(": kernel_sizes array size (" + to_string(ks.size()) + ") must match dilations size (" + dText + ")");
    kernelSizes = get_int_list(ks, "kernel_sizes entry");
  }
  else
    kernelSizes.assign(D, get_int(la.at("kernel_size"), "kernel_size"));

  std::vector<ActivationConfig> activationConfigs;
  // One activation is copied to each of the D layers, while an array gives one per layer in order.
  // With three dilations, an array of two entries throws instead of being padded.
  const json& activation = la["activation"];
  if (activation.is_array())
  {
    if (activation.size() != D)
      fail(": activation array size (" + to_string(activation.size()) + ") must match dilations size (" + dText + ")");
    for (const auto& a : activation)
      activationConfigs.push_back(ActivationConfig::from_json(a));
  }
  else
    activationConfigs.assign(D, ActivationConfig::from_json(activation));

  std::vector<GatingMode> gatingModes;
  std::vector<ActivationConfig> secondaryConfigs;
  // Fills the secondary slot of layers in mode none, which build no gating object. The slot must
  // still exist because LayerArrayParams requires one secondary entry per dilation.
  const ActivationConfig unused = ActivationConfig::simple(ActivationType::Tanh);
  const ActivationConfig sigmoid = ActivationConfig::simple(ActivationType::Sigmoid);
  const bool hasSecondary = la.contains("secondary_activation");
  // gating_mode takes precedence: the boolean "gated" is read only when gating_mode is missing. In
  // that older form secondary_activation is ignored and a gated layer gets the sigmoid.
  if (!la.contains("gating_mode"))
  {
    const bool gated = la.contains("gated") && la.at("gated").get<bool>();
    gatingModes.assign(D, gated ? GatingMode::gated : GatingMode::none);
    secondaryConfigs.assign(D, gated ? sigmoid : unused);
  }
  else if (la.at("gating_mode").is_array())
  {
    const json& modes = la.at("gating_mode");
    const json* secondary = hasSecondary ? &la.at("secondary_activation") : nullptr;
    // The mode is pushed first, so gatingModes.size() - 1 is the index of the current layer. For
    // modes ["none", "gated"] and secondaries [a, b], the second pass reads index 1 and takes b,
    // while a is never parsed.
    for (const auto& entry : modes)
    {
      const GatingMode mode = parseGatingMode(entry.get<std::string>());
      gatingModes.push_back(mode);
      if (mode == GatingMode::none)
        secondaryConfigs.push_back(unused);
      else if (secondary && secondary->is_array())
      {
        // Must come before the indexing, because the const operator[] does not check bounds. With
        // one secondary and modes ["none", "gated"], the second pass finds 1 < 2 and throws.
        if (secondary->size() < gatingModes.size())
          fail(": secondary_activation array size must be at least " + to_string(gatingModes.size()));
        secondaryConfigs.push_back(ActivationConfig::from_json((*secondary)[gatingModes.size() - 1]));
      }
      else if (secondary)
        secondaryConfigs.push_back(ActivationConfig::from_json(*secondary));
      else
        secondaryConfigs.push_back(sigmoid);
    }
    if (gatingModes.size() != D)
      fail(": gating_mode array size (" + to_string(gatingModes.size()) + ") must match dilations size (" + dText
           + ")");
    // The loop only catches a short array where a gated or blended layer needs an entry. This
    // catches the rest: arrays that are too long, and short ones whose missing entries belong to
    // layers in mode none.
    if (secondary && secondary->is_array() && secondary->size() != D)
      fail(": secondary_activation array size (" + to_string(secondary->size()) + ") must match dilations size ("
           + dText + ")");
  }
  else
  {
    const GatingMode mode = parseGatingMode(la.at("gating_mode").get<std::string>());
    gatingModes.assign(D, mode);
    if (mode == GatingMode::none)
      secondaryConfigs.assign(D, unused);
    else
      secondaryConfigs.assign(D, hasSecondary ? ActivationConfig::from_json(la.at("secondary_activation")) : sigmoid);
  }

  // While the head 1x1 is inactive its out_channels is not used; LayerArray then sizes the head
  // input by the bottleneck.
  Head1x1Params head1x1{false, channels, 1};
  if (la.contains("head1x1"))
  {
    const json& h = la.at("head1x1");
    head1x1.active = h.at("active").get<bool>();
    head1x1.out_channels = get_int(h.at("out_channels"), "out_channels");
    head1x1.groups = get_int(h.at("groups"), "groups");
  }

  const FiLMParams convPre = parseFiLM(la, "conv_pre_film");
  const FiLMParams convPost = parseFiLM(la, "conv_post_film");
  const FiLMParams mixinPre = parseFiLM(la, "input_mixin_pre_film");
  const FiLMParams mixinPost = parseFiLM(la, "input_mixin_post_film");
  const FiLMParams actPre = parseFiLM(la, "activation_pre_film");
  const FiLMParams actPost = parseFiLM(la, "activation_post_film");
  const FiLMParams layer1x1Post = parseFiLM(la, "layer1x1_post_film");
  const FiLMParams head1x1Post = parseFiLM(la, "head1x1_post_film");
  // checkLayerParams makes the same test, but only here can the message say which layer array is
  // at fault.
  if (layer1x1Post.active && !layer1x1.active)
    fail(": layer1x1_post_film cannot be active when layer1x1.active is false");

  std::vector<int> dilations = get_int_list(la["dilations"], "dilation");

  return LayerArrayParams(inputSize, conditionSize, headSize, headKernelSize, channels, bottleneck,
                          std::move(kernelSizes), std::move(dilations), std::move(activationConfigs),
                          std::move(gatingModes), headBias, groupsInput, groupsInputMixin, layer1x1, head1x1,
                          std::move(secondaryConfigs), convPre, convPost, mixinPre, mixinPost, actPre, actPost,
                          layer1x1Post, head1x1Post);
}
} // namespace

// Replaces the earlier parser, if there was one. The assignment takes no lock, so register before
// other threads start to create configs.
void set_slimmable_parser(ConfigParser parser) { slimmableParser() = std::move(parser); }

// Builds the whole config or throws; nothing partial reaches the caller. A nested condition model
// is fully constructed first, so its sample rate can be compared before the layers are parsed.
WaveNetConfig parse_config_json(const json& config, double expected_sample_rate)
{
  WaveNetConfig c;
  if (config.contains("condition_dsp") && !config.at("condition_dsp").is_null())
  {
    c.condition_dsp = get_dsp(config.at("condition_dsp"));
    const double nested = c.condition_dsp->GetExpectedSampleRate();
    // The comparison is exact and nothing is resampled: a condition model at 44100 inside a
    // WaveNet at 48000 is refused.
    if (nested != expected_sample_rate)
    {
      std::ostringstream text;
      text << "Condition DSP expected sample rate (" << nested << ") doesn't match WaveNet expected sample rate ("
           << expected_sample_rate << "!\n";
      throw std::runtime_error(text.str());
    }
  }
  const json& layers = config.at("layers");
  for (size_t i = 0; i < layers.size(); ++i)
    c.layer_array_params.push_back(parseLayerArray(layers[i], i));
  c.with_head = config.contains("head") && !config.at("head").is_null();
  c.head_scale = config.at("head_scale").get<float>();
  c.in_channels = get_int_or(config, "in_channels", 1);
  // Has to precede the head block, where back() on an empty vector would be undefined behaviour.
  if (c.layer_array_params.empty())
    throw std::runtime_error("WaveNet config requires at least one layer array");
  if (c.with_head)
  {
    const json& h = config.at("head");
    HeadParams head;
    // The width comes from the last layer array, and a given in_channels is only checked against
    // it. With a last head_size of 8, a null or missing value yields 8 and a given 4 throws.
    head.in_channels = c.layer_array_params.back().head_size;
    if (h.contains("in_channels") && !h.at("in_channels").is_null())
    {
      const int given = get_int(h.at("in_channels"), "in_channels");
      if (given != head.in_channels)
        throw std::runtime_error("WaveNet config: head.in_channels (" + to_string(given)
                                 + ") must equal last layer's head_size (" + to_string(head.in_channels) + ")");
    }
    head.channels = get_int(h.at("channels"), "channels");
    head.out_channels = get_int(h.at("out_channels"), "out_channels");
    head.kernel_sizes = get_int_list(h.at("kernel_sizes"), "kernel_sizes entry");
    head.activation = ActivationConfig::from_json(h.at("activation"));
    if (head.kernel_sizes.empty())
      throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
    c.head_params = std::move(head);
  }
  return c;
}

// The first layer array with a non-empty slimmable method decides for the whole model: the
// registered parser receives the complete config, and later arrays are not looked at here. A
// slimmable object without a method is treated as an ordinary layer array.
std::unique_ptr<ModelConfig> create_config(const json& config, double expected_sample_rate)
{
  // Without a layers array the scan is skipped, and parse_config_json reports the problem through
  // at().
  if (config.contains("layers") && config.at("layers").is_array())
  {
    for (const auto& la : config.at("layers"))
    {
      if (!la.contains("slimmable") || !la.at("slimmable").is_object())
        continue;
      const std::string method = la.at("slimmable").value("method", std::string());
      if (method.empty())
        continue;
      if (method != "slice_channels_uniform")
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
      if (!slimmableParser())
        throw std::runtime_error("SlimmableWavenet: slimmable models are not available in this build");
      return slimmableParser()(config, expected_sample_rate);
    }
  }
  return std::make_unique<WaveNetConfig>(parse_config_json(config, expected_sample_rate));
}

// head_params and condition_dsp are handed over with std::move, so treat the config as spent after
// one call.
std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double sample_rate)
{
  return std::make_unique<WaveNet>(in_channels, layer_array_params, head_scale, with_head, std::move(head_params),
                                   std::move(weights), std::move(condition_dsp), sample_rate);
}
} // namespace nam::wavenet
