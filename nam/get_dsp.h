#pragma once
// Loading a model description (.nam JSON) into a ready nam::DSP.
//
// Everything here throws on a bad description (std::runtime_error with a message, or the JSON
// library's own errors for values of the wrong type); callers catch at their boundary. Safe to call
// from any thread; nothing here runs on the audio thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/registry.h"
#include "nam/version.h"

namespace nam
{
struct dspData
{
  std::string version;
  std::string architecture;
  nlohmann::json config;
  nlohmann::json metadata;
  std::vector<float> weights;
  double expected_sample_rate = -1.0;
};

struct DspLoadOptions
{
  std::optional<bool> warm_on_reset;
};

struct ModelMetadata
{
  std::string version;
  double sample_rate = -1.0;
  std::optional<double> loudness;
  std::optional<double> input_level;
  std::optional<double> output_level;
};

std::unique_ptr<DSP> get_dsp(const nlohmann::json& description, DspLoadOptions options = {});
// Fills out and builds from a copy of it; out keeps its weights.
std::unique_ptr<DSP> get_dsp(const nlohmann::json& description, dspData& out, DspLoadOptions options = {});
// Builds from data and moves its weights out.
std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions options = {});

void populate_dsp_data(const nlohmann::json& description, dspData& out);
std::vector<float> GetWeights(const nlohmann::json& description);
double get_sample_rate_from_nam_file(const nlohmann::json& description);
std::unique_ptr<ModelConfig> parse_model_config_json(const std::string architecture, const nlohmann::json& config,
                                                     double sample_rate);
std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata);

// The direct road, for descriptions whose weight lists are held apart: each model object's
// "weights" member names its weights, which a lookup finds.

// The weights the "weights" member of one model object names, or null when there are none.
using WeightsLookup = std::function<const std::vector<float>*(const nlohmann::json& model)>;

// Whether build_direct builds the description: a Linear or WaveNet model with no "weights" member
// anywhere in its config, or a SlimmableContainer of one or more such.
bool direct_buildable(const nlohmann::json& description);
// One instance of a description for which direct_buildable holds; a container's submodels are
// built each from their own weights. Throws like get_dsp, and "Corrupted model file is missing
// weights." when the lookup finds nothing for a model or for the container.
std::unique_ptr<DSP> build_direct(const nlohmann::json& description, const WeightsLookup& weights_of);
} // namespace nam
