#pragma once
// The WaveNet architecture: a chain of layer arrays with an optional condition model, an optional
// post-stack head and a head scale. Built from a description by the parser registered as "WaveNet".

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/registry.h"
#include "nam/wavenet/layers.h"

namespace nam::wavenet
{
// The "architecture" name the parser is registered under.
inline constexpr const char* kArchitectureName = "WaveNet";

struct HeadParams
{
  int in_channels = 0;
  int channels = 0;
  int out_channels = 0;
  std::vector<int> kernel_sizes;
  activations::ActivationConfig activation;
};

namespace detail
{
// Post-stack head: for each convolution, the activation on its input, then the convolution.
class Head
{
public:
  explicit Head(const HeadParams& params);
  void SetMaxBufferSize(int max_block_size);
  void set_weights_(WeightCursor& weights);
  // Works in place on x and on the convolutions' outputs; the result is GetOutput().
  void process(Eigen::MatrixXf& x, int num_frames);
  const Eigen::MatrixXf& GetOutput() const { return _convs.back().GetOutput(); }
  int64_t GetReceptiveField() const;
  static int64_t weight_count(const HeadParams& params);

private:
  std::vector<Conv1D> _convs;
  std::vector<activations::Activation::Ptr> _activations;
  int _in_channels;
  int _out_channels;
};
} // namespace detail

class WaveNet : public DSP
{
public:
  // Builds the model and assigns the weights; throws std::runtime_error (or the layers'
  // std::invalid_argument) on any inconsistency, before any matrix is sized for a block.
  WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale, bool with_head,
          std::optional<HeadParams> head_params, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
          double expected_sample_rate);
  ~WaveNet() override;

  // Audio thread. Blocks longer than the size given to SetMaxBufferSize are run in pieces; before
  // any size was given the output is silence.
  void process(float** input, float** output, int num_frames) override;
  int GetPrewarmSamples() override { return _prewarm_samples; }
  void SetPrewarmOnReset(bool prewarm) override;
  void SetMaxBufferSize(int max_block_size) override;

  void set_weights_(std::vector<float>& weights);
  float GetHeadScale() const { return _head_scale; }

protected:
  virtual void _process_condition(int num_frames);
  virtual void _set_condition_array(float** input, int num_frames);
  virtual int _condition_input_channels() const { return in_channels; }

private:
  void process_block_(float** input, float** output, int offset, int num_frames);

  Eigen::MatrixXf _condition_input;
  Eigen::MatrixXf _condition_output;
  std::unique_ptr<DSP> _condition_dsp;
  std::vector<std::vector<float>> _condition_dsp_input_buffers;
  std::vector<std::vector<float>> _condition_dsp_output_buffers;
  std::vector<float*> _condition_dsp_input_ptrs;
  std::vector<float*> _condition_dsp_output_ptrs;
  std::vector<detail::LayerArray> _layer_arrays;
  float _head_scale;
  std::unique_ptr<detail::Head> _post_stack_head;
  Eigen::MatrixXf _head_input;
  int _prewarm_samples = 0;
  // Pointer scratch for running long blocks in pieces.
  std::vector<float*> _chunk_input_ptrs;
  std::vector<float*> _chunk_output_ptrs;
};

struct WaveNetConfig : public ModelConfig
{
  int in_channels = 1;
  std::vector<LayerArrayParams> layer_array_params;
  float head_scale = 1.0f;
  bool with_head = false;
  std::optional<HeadParams> head_params;
  std::unique_ptr<DSP> condition_dsp;

  // Builds one model: the head parameters and the condition model are moved into it.
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

WaveNetConfig parse_config_json(const nlohmann::json& config, double expected_sample_rate);
// The parser registered as "WaveNet"; hands configs that ask for "slice_channels_uniform" slimming to
// the parser given to set_slimmable_parser.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

// The slimmable WaveNet registers its parser here from a static initialiser.
void set_slimmable_parser(ConfigParser parser);
} // namespace nam::wavenet
