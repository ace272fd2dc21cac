/*
 * Turns a parsed model description into a DSP by one of two routes. The get_dsp overloads gather
 * the fields into a dspData, have the registry parse the config for the architecture, and let
 * create_dsp build the model and set its levels. build_direct skips dspData: it asks a lookup for
 * each model's weights and assembles a container's submodels itself, so callers must first check
 * direct_buildable. Both routes verify the version before they parse any config. Nested get_dsp
 * calls share a per-thread depth counter.
 */
#include "nam/get_dsp.h"

#include <stdexcept>

#include "nam/container/container.h"
#include "nam/limits.h"
#include "nam/linear/linear.h"
#include "nam/wavenet/wavenet.h"

namespace nam
{
namespace
{
// Number of DepthGuards alive on this thread. Being thread-local, it keeps simultaneous loads on
// different threads from counting against each other.
thread_local int loadDepth = 0;

// Bounds the recursion of nested descriptions (condition models, submodels), which parsers reach
// by calling get_dsp again on the same thread.
struct DepthGuard
{
  // The test comes before the increment because a constructor that throws never runs its
  // destructor, so a refused level must leave the count unchanged. With a limit of 8, eight nested
  // loads pass and the ninth throws.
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

// An absent key and an explicit null both mean "not given"; a value that is not a number still
// throws in get. The callers check first that metadata is an object.
std::optional<double> levelFrom(const nlohmann::json& metadata, const char* key)
{
  auto it = metadata.find(key);
  if (it == metadata.end() || it->is_null())
    return std::nullopt;
  return it->get<double>();
}

// Answers false instead of throwing on a malformed description, because direct_buildable asks
// before anything has been validated. The is_string test must come before get_ref, which throws on
// another type.
bool architectureIs(const nlohmann::json& description, const char* name)
{
  if (!description.is_object())
    return false;
  const auto it = description.find("architecture");
  return it != description.end() && it->is_string() && it->get_ref<const std::string&>() == name;
}

bool hasObject(const nlohmann::json& v, const char* key)
{
  if (!v.is_object())
    return false;
  const auto it = v.find(key);
  return it != v.end() && it->is_object();
}

// Walks objects and arrays depth first and stops at the first hit, whatever that member holds. For
// example, {"layers": [{"weights": []}]} gives true, while strings and numbers end a branch with
// false.
bool hasWeightsMemberAnywhere(const nlohmann::json& v)
{
  if (v.is_object())
  {
    if (v.contains("weights"))
      return true;
    for (const auto& element : v)
      if (hasWeightsMemberAnywhere(element))
        return true;
  }
  else if (v.is_array())
  {
    for (const auto& element : v)
      if (hasWeightsMemberAnywhere(element))
        return true;
  }
  return false;
}

// A "weights" member inside the config rules the model out, since buildPlain looks up weights for
// the model object alone. The hasObject test must precede at("config"), which would throw if the
// key were absent.
bool isPlainModel(const nlohmann::json& m)
{
  return (architectureIs(m, linear::kArchitectureName) || architectureIs(m, wavenet::kArchitectureName))
         && hasObject(m, "config") && !hasWeightsMemberAnywhere(m.at("config"));
}

ModelMetadata readMetadata(const nlohmann::json& m)
{
  ModelMetadata meta;
  meta.version = m.at("version").get<std::string>();
  meta.sample_rate = get_sample_rate_from_nam_file(m);
  const auto levels = m.find("metadata");
  if (levels != m.end() && levels->is_object())
  {
    meta.loudness = levelFrom(*levels, "loudness");
    meta.input_level = levelFrom(*levels, "input_level_dbu");
    meta.output_level = levelFrom(*levels, "output_level_dbu");
  }
  return meta;
}

// Null from the lookup means no weights and throws here, whereas an empty list is passed on for
// the model to judge. create_dsp takes its weights by value, so the lookup's own vector is copied
// and stays unchanged.
std::unique_ptr<DSP> buildPlain(const nlohmann::json& m, const WeightsLookup& weights_of)
{
  verify_config_version(m.at("version").get<std::string>());
  const auto meta = readMetadata(m);
  const std::vector<float>* weights = weights_of(m);
  if (weights == nullptr)
    throw std::runtime_error("Corrupted model file is missing weights.");
  auto config = parse_model_config_json(m.at("architecture").get<std::string>(), m.at("config"), meta.sample_rate);
  return create_dsp(std::move(config), *weights, meta);
}
} // namespace

// contains is false for anything but an object, so a description of the wrong type also ends in
// the missing-weights message.
std::vector<float> GetWeights(const nlohmann::json& description)
{
  if (!description.contains("weights"))
    throw std::runtime_error("Corrupted model file is missing weights.");
  return description.at("weights").get<std::vector<float>>();
}

// A missing rate is reported as -1.0, the same value dspData and ModelMetadata start with.
double get_sample_rate_from_nam_file(const nlohmann::json& description)
{
  if (!description.contains("sample_rate"))
    return -1.0;
  const double rate = description.at("sample_rate").get<double>();
  // Written as a negated comparison so that NaN, for which every ordering test is false, is
  // refused along with rates above the limit.
  if (!(rate <= limits::kMaxSampleRate))
    throw std::runtime_error("sample_rate must be at most " + std::to_string(int(limits::kMaxSampleRate)) + " (got "
                             + description.at("sample_rate").dump() + ")");
  return rate;
}

// The version check, the required keys and the weight list are dealt with before the first
// assignment to out, so a failure in any of them leaves out as it was.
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
  // The overload called next moves the weights out of its argument, so it gets a copy and the
  // caller's out stays complete.
  dspData copy = out;
  return get_dsp(copy, options);
}

std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions options)
{
  DepthGuard depth;
  // Held in an optional so that the scoped default exists only when the option is set. It lives
  // until this function returns or throws, and so covers parsing, nested loads and construction.
  std::optional<ScopedPrewarmOnResetDefault> prewarmDefault;
  if (options.warm_on_reset.has_value())
    prewarmDefault.emplace(*options.warm_on_reset);

  // Checked again because a caller may pass a dspData that never went through populate_dsp_data.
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
  // Parsing comes first, so a config that fails to parse leaves data.weights in place; from here
  // on they belong to the model being built.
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

// Takes ownership of the config and weights; the config object is gone once this returns. A level
// missing from the metadata calls no setter, so the model keeps whatever it started with.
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

// Accepts one level of nesting at most: a container inside a container fails isPlainModel and
// gives false, as does an empty submodel list. That bounds the recursion of build_direct without a
// DepthGuard.
bool direct_buildable(const nlohmann::json& description)
{
  if (isPlainModel(description))
    return true;
  if (!architectureIs(description, container::kArchitectureName) || !hasObject(description, "config"))
    return false;
  const nlohmann::json& config = description.at("config");
  const auto submodels = config.find("submodels");
  if (submodels == config.end() || !submodels->is_array() || submodels->empty())
    return false;
  for (const auto& entry : *submodels)
    if (!hasObject(entry, "model") || !isPlainModel(entry.at("model")))
      return false;
  return true;
}

std::unique_ptr<DSP> build_direct(const nlohmann::json& description, const WeightsLookup& weights_of)
{
  if (description.at("architecture").get<std::string>() != container::kArchitectureName)
    return buildPlain(description, weights_of);

  // A container of plain models, each built from its own weights.
  verify_config_version(description.at("version").get<std::string>());
  // Only the presence of the container's own weights is checked; their values go unused, since
  // each submodel looks up its own.
  if (weights_of(description) == nullptr)
    throw std::runtime_error("Corrupted model file is missing weights.");
  const auto meta = readMetadata(description);
  std::vector<container::Submodel> entries;
  for (const auto& entry : description.at("config").at("submodels"))
  {
    const double max_value = entry.at("max_value").get<double>();
    // Entries keep the order of the description. If a later submodel throws, the vector frees
    // those already built.
    entries.push_back({max_value, buildPlain(entry.at("model"), weights_of)});
  }
  auto model = std::make_unique<container::ContainerModel>(std::move(entries), meta.sample_rate);
  if (meta.loudness)
    model->SetLoudness(*meta.loudness);
  if (meta.input_level)
    model->SetInputLevel(*meta.input_level);
  if (meta.output_level)
    model->SetOutputLevel(*meta.output_level);
  return model;
}
} // namespace nam
