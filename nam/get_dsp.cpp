#include "nam/get_dsp.h"

#include <stdexcept>

#include "nam/limits.h"

namespace nam
{
namespace
{
thread_local int loadDepth = 0;

// Bounds the recursion of nested descriptions (condition models, submodels), which parsers reach
// by calling get_dsp again on the same thread.
struct DepthGuard
{
  DepthGuard()
  {
    if (loadDepth >= limits::kMaxNestingDepth)
      throw std::runtime_error("Model description nests models more than " + std::to_string(limits::kMaxNestingDepth)
                               + " levels deep");
    ++loadDepth;
  }
  ~DepthGuard() { --loadDepth; }
};

void requireKey(const nlohmann::json& description, const char* key)
{
  // A description that is not an object fails in the JSON library's own access below.
  if (description.is_object() && !description.contains(key))
    throw std::runtime_error(std::string("Model description is missing \"") + key + "\"");
}

std::optional<double> levelFrom(const nlohmann::json& metadata, const char* key)
{
  auto it = metadata.find(key);
  if (it == metadata.end() || it->is_null())
    return std::nullopt;
  return it->get<double>();
}
} // namespace

std::vector<float> GetWeights(const nlohmann::json& description)
{
  if (!description.contains("weights"))
    throw std::runtime_error("Corrupted model file is missing weights.");
  return description.at("weights").get<std::vector<float>>();
}

double get_sample_rate_from_nam_file(const nlohmann::json& description)
{
  if (description.contains("sample_rate"))
    return description.at("sample_rate").get<double>();
  return -1.0;
}

void populate_dsp_data(const nlohmann::json& description, dspData& out)
{
  requireKey(description, "version");
  const std::string version = description.at("version").get<std::string>();
  verify_config_version(version);
  requireKey(description, "architecture");
  requireKey(description, "config");
  nlohmann::json config = description.at("config");
  std::vector<float> weights = GetWeights(description);
  out.version = version;
  out.architecture = description.at("architecture").get<std::string>();
  out.config = std::move(config);
  out.metadata = description.contains("metadata") ? description.at("metadata") : nlohmann::json();
  out.weights = std::move(weights);
  out.expected_sample_rate = get_sample_rate_from_nam_file(description);
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& description, DspLoadOptions options)
{
  dspData data;
  populate_dsp_data(description, data);
  return get_dsp(data, options);
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& description, dspData& out, DspLoadOptions options)
{
  populate_dsp_data(description, out);
  dspData copy = out;
  return get_dsp(copy, options);
}

std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions options)
{
  DepthGuard depth;
  std::optional<ScopedPrewarmOnResetDefault> prewarmDefault;
  if (options.warm_on_reset.has_value())
    prewarmDefault.emplace(*options.warm_on_reset);

  verify_config_version(data.version);
  ModelMetadata metadata;
  metadata.version = data.version;
  metadata.sample_rate = data.expected_sample_rate;
  if (data.metadata.is_object())
  {
    metadata.loudness = levelFrom(data.metadata, "loudness");
    metadata.input_level = levelFrom(data.metadata, "input_level_dbu");
    metadata.output_level = levelFrom(data.metadata, "output_level_dbu");
  }
  auto config = parse_model_config_json(data.architecture, data.config, data.expected_sample_rate);
  auto model = create_dsp(std::move(config), std::move(data.weights), metadata);
  data.weights.clear();
  // The option's own value: the caller asked for it for this model.
  if (options.warm_on_reset.has_value())
    model->SetPrewarmOnReset(*options.warm_on_reset);
  return model;
}

std::unique_ptr<ModelConfig> parse_model_config_json(const std::string architecture, const nlohmann::json& config,
                                                     double sample_rate)
{
  return ConfigParserRegistry::instance().parse(architecture, config, sample_rate);
}

std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata)
{
  if (!config)
    throw std::runtime_error("Model config could not be parsed");
  auto model = config->create(std::move(weights), metadata.sample_rate);
  if (!model)
    throw std::runtime_error("Model could not be built");
  if (metadata.loudness)
    model->SetLoudness(*metadata.loudness);
  if (metadata.input_level)
    model->SetInputLevel(*metadata.input_level);
  if (metadata.output_level)
    model->SetOutputLevel(*metadata.output_level);
  return model;
}
} // namespace nam
