#pragma once
// A WaveNet whose width can be reduced while it runs. The description marks layer arrays as
// slimmable ("slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [...]}});
// a size in 0..1 picks one allowed channel count per array, and a smaller WaveNet is built from the
// leading rows and columns of the full weights.
//
// Hand-over: the smaller model is built, sized and prewarmed on the thread that calls
// SetSlimmableSize and published through an atomic pointer. The audio thread checks that pointer
// with one atomic load per block (no lock) and, when a model is staged, swaps it in with one
// exchange. The model it replaces is never freed on the audio thread: it goes to one of two retire
// slots, which the staging side empties at the start of every SetSlimmableSize and Reset, in
// CollectRetired() and in the destructor. Emptying the slots before each publication bounds what the
// audio thread can retire before the next emptying to two models, so it always finds a free slot.

#include <atomic>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/registry.h"
#include "nam/slimmable.h"
#include "nam/wavenet/layers.h"

namespace nam::slimmable_wavenet
{
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
  struct StagedSlimModel
  {
    std::shared_ptr<DSP> model;
    std::vector<int> channels;
  };

  // Throws std::runtime_error for inconsistent allowed lists or a post-stack head, and whatever the
  // full-width WaveNet's constructor throws.
  SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_array_params,
                   std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                   bool with_head, nlohmann::json condition_dsp, std::vector<float> weights,
                   double expected_sample_rate);
  ~SlimmableWavenet() override;

  // Audio thread: takes a staged model when there is one (no lock, no allocation, nothing freed),
  // then runs the model in use.
  void process(float** input, float** output, int num_frames) override;
  // The model in use and a staged one. Not while process() runs.
  void prewarm() override;
  void Reset(double sample_rate, int max_block_size) override;
  void SetPrewarmOnReset(bool prewarm) override;
  // Sizes the model in use and a staged one too, so a model sized this way runs without allocating.
  void SetMaxBufferSize(int max_block_size) override;

  // Off the audio thread, one caller at a time. Builds and stages a model for the size (nothing when
  // the counts are those in use or already staged). Throws when the slicing is not supported for
  // this model; the model in use and a staged one then stay as they were. Sizes below 0 count as
  // 0, a NaN as 1.
  void SetSlimmableSize(double size) override;
  std::vector<double> GetSlimmableSizeBreakpoints() const override;

  // Frees models the audio thread has replaced. Off the audio thread.
  void CollectRetired();
  // The counts of the model in use; read while process() does not run.
  const std::vector<int>& GetCurrentChannels() const { return _current_channels; }
  bool HasStagedModel() const { return _pending.load(std::memory_order_acquire) != nullptr; }
  std::vector<int> ChannelsForSize(double size) const;

private:
  void _rebuild_model(const std::vector<int>& channels);
  void _stage_rebuild_model(const std::vector<int>& channels);
  std::unique_ptr<DSP> _create_wavenet_for_channels(const std::vector<int>& channels);
  void _pending_store_release(StagedSlimModel* staged);
  void _pending_clear_release();
  void _prepare_(DSP& model);

  std::vector<wavenet::LayerArrayParams> _layer_array_params;
  std::vector<std::vector<int>> _per_array_allowed_channels;
  int _in_channels;
  float _head_scale;
  bool _with_head;
  nlohmann::json _condition_dsp_config;
  std::vector<float> _weights;
  std::shared_ptr<DSP> _active_model;
  // Owned; published with release order, taken by the audio thread with an exchange.
  std::atomic<StagedSlimModel*> _pending{nullptr};
  std::vector<int> _current_channels;
  int _last_max_block_size = 0;
  double _last_sample_rate = 0.0;
  // Replaced models waiting to be freed off the audio thread (filled only by the audio thread).
  std::atomic<StagedSlimModel*> _retired[2] = {nullptr, nullptr};
  // Staging side's own record: the counts of the model a staged one replaces, and of the staged one.
  std::vector<int> _base_channels;
  std::vector<int> _published_channels;
  bool _published = false;
};

struct SlimmableWavenetConfig : public ModelConfig
{
  nlohmann::json config;
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

// The parser the WaveNet configuration hands slimmable configurations to.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace nam::slimmable_wavenet
