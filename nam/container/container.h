#pragma once
// The "SlimmableContainer" architecture: several complete models of increasing size, one of which
// runs at a time. A size given through nam::SlimmableModel picks the submodel; every nam::DSP call
// goes to the active one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/registry.h"
#include "nam/slimmable.h"

namespace nam::container
{
// The "architecture" name the parser is registered under.
inline constexpr const char* kArchitectureName = "SlimmableContainer";

struct Submodel
{
  double max_value = 1.0; // serves sizes below this value
  std::unique_ptr<DSP> model;
};

class ContainerModel : public DSP, public SlimmableModel
{
public:
  // Throws std::runtime_error for no entries, max values not strictly ascending, a last max value
  // below 1, a null or non-mono submodel, or a submodel rate other than the container's (unless
  // either is -1).
  ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);
  ~ContainerModel() override = default;

  // Audio thread: the active submodel, read once per call. Takes no lock.
  void process(float** input, float** output, int num_frames) override;
  void prewarm() override;
  int GetPrewarmSamples() override;
  void Reset(double sample_rate, int max_block_size) override;
  void SetPrewarmOnReset(bool prewarm) override;
  // Sizes the active submodel too (the others are sized when they become active).
  void SetMaxBufferSize(int max_block_size) override;

  // Off the audio thread. Resets (and so warms) the chosen submodel before publishing it. The owner
  // does not switch back to a submodel while a process() call begun before the previous switch may
  // still run on it.
  void SetSlimmableSize(double size) override;
  std::vector<double> GetSlimmableSizeBreakpoints() const override;

  size_t GetActiveIndex() const { return static_cast<size_t>(active_index.load(std::memory_order_acquire)); }
  size_t NumSubmodels() const { return submodels.size(); }
  DSP& GetSubmodel(size_t index) { return *submodels.at(index).model; }

private:
  std::vector<Submodel> submodels;
  std::atomic<uint64_t> active_index{0};
  std::mutex switch_mutex;
};

struct ContainerConfig : public ModelConfig
{
  nlohmann::json config;
  double sample_rate = -1.0;

  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace nam::container
