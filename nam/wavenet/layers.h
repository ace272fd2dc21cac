#pragma once
// Building blocks of the WaveNet: the layer-array parameter record, FiLM modulation, the layer and
// the layer array. Matrices are column-major, rows are channels, columns frames; every matrix is
// sized for the largest block in SetMaxBufferSize() and a block of n frames uses its first n columns.
// Process()/ProcessInner() run on the audio thread and allocate nothing.

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "nam/activations.h"
#include "nam/conv.h"
#include "nam/gating_activations.h"
#include "nam/weights.h"

namespace nam::wavenet
{
using MatrixView = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

enum class GatingMode : int
{
  none = 0,
  gated = 1,
  blended = 2
};

struct Layer1x1Params
{
  bool active = true;
  int groups = 1;
};

struct Head1x1Params
{
  bool active = false;
  int out_channels = 0;
  int groups = 1;
};

struct FiLMParams
{
  bool active = false;
  bool shift = false;
  int groups = 1;
};

struct LayerArrayParams
{
  // Stores the values and checks them; throws std::invalid_argument "LayerArrayParams: ..." when the
  // head kernel size is below 1, kernel_sizes is empty, or a per-layer list's length differs from
  // the number of dilations.
  LayerArrayParams(int input_size, int condition_size, int head_size, int head_kernel_size, int channels,
                   int bottleneck, std::vector<int> kernel_sizes, std::vector<int> dilations,
                   std::vector<activations::ActivationConfig> activation_configs, std::vector<GatingMode> gating_modes,
                   bool head_bias, int groups_input, int groups_input_mixin, Layer1x1Params layer1x1_params,
                   Head1x1Params head1x1_params, std::vector<activations::ActivationConfig> secondary_activation_configs,
                   FiLMParams conv_pre_film, FiLMParams conv_post_film, FiLMParams input_mixin_pre_film,
                   FiLMParams input_mixin_post_film, FiLMParams activation_pre_film, FiLMParams activation_post_film,
                   FiLMParams layer1x1_post_film, FiLMParams head1x1_post_film);

  int input_size;
  int condition_size;
  int head_size;
  int head_kernel_size;
  int channels;
  int bottleneck;
  std::vector<int> kernel_sizes;
  std::vector<int> dilations;
  std::vector<activations::ActivationConfig> activation_configs;
  std::vector<GatingMode> gating_modes;
  bool head_bias;
  int groups_input;
  int groups_input_mixin;
  Layer1x1Params layer1x1_params;
  Head1x1Params head1x1_params;
  std::vector<activations::ActivationConfig> secondary_activation_configs;
  FiLMParams conv_pre_film;
  FiLMParams conv_post_film;
  FiLMParams input_mixin_pre_film;
  FiLMParams input_mixin_post_film;
  FiLMParams activation_pre_film;
  FiLMParams activation_post_film;
  FiLMParams layer1x1_post_film;
  FiLMParams head1x1_post_film;
};

struct LayerParams
{
  int condition_size;
  int channels;
  int bottleneck;
  int kernel_size;
  int dilation;
  activations::ActivationConfig activation_config;
  GatingMode gating_mode;
  int groups_input;
  int groups_input_mixin;
  Layer1x1Params layer1x1_params;
  Head1x1Params head1x1_params;
  activations::ActivationConfig secondary_activation_config;
  FiLMParams conv_pre_film;
  FiLMParams conv_post_film;
  FiLMParams input_mixin_pre_film;
  FiLMParams input_mixin_post_film;
  FiLMParams activation_pre_film;
  FiLMParams activation_post_film;
  FiLMParams layer1x1_post_film;
  FiLMParams head1x1_post_film;

  static LayerParams for_layer(const LayerArrayParams& array, size_t index);
};

// Feature-wise modulation of a target block by the condition: x * scale (+ shift).
class FiLM
{
public:
  FiLM(int condition_size, int target_rows, bool shift, int groups);
  void SetMaxBufferSize(int max_block_size);
  void set_weights_(WeightCursor& weights) { _conv.set_weights_(weights); }
  // Writes the modulated block into the output matrix.
  void Process(const ConstMatrixView& x, const ConstMatrixView& condition, int num_frames);
  // Modulates x in place.
  void Process_(MatrixView x, const ConstMatrixView& condition, int num_frames);
  const Eigen::MatrixXf& GetOutput() const { return _output; }
  static int64_t weight_count(int condition_size, int target_rows, bool shift, int groups);

private:
  Conv1x1 _conv;
  Eigen::MatrixXf _output;
  bool _shift;
  int _rows;
};

namespace detail
{
class Layer
{
public:
  // Throws std::invalid_argument for inconsistent 1x1 and FiLM settings.
  explicit Layer(const LayerParams& params);
  void SetMaxBufferSize(int max_block_size);
  void set_weights_(WeightCursor& weights);
  void Process(const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);
  // Process for a layer array that chains layers without copies: when input_in_history, the input
  // was written where ReserveInput_ said; when output_target is set, the layer output goes there
  // (C rows, column stride C) instead of GetOutput().
  void Process_(const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames,
                bool input_in_history, float* output_target);
  // Where the previous layer may write this layer's next input, or null.
  float* ReserveInput_(int num_frames);
  // Process_ for the plain tanh layer of 8 or 16 channels in one pass that also adds the hidden
  // state to head_sum (C rows, column stride C). Returns false, touching nothing, for other layers;
  // GetHeadContribution() is not updated.
  bool ProcessFused_(const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames,
                     bool input_in_history, float* output_target, float* head_sum);

  const Eigen::MatrixXf& GetOutput() const { return _layer_output; }
  // The layer's contribution to the head sum.
  const Eigen::MatrixXf& GetHeadContribution() const { return _head_output_is_hidden ? _hidden : _head_output; }
  long get_channels() const { return _conv.get_in_channels(); }
  int get_dilation() const { return _conv.get_dilation(); }
  long get_kernel_size() const { return _conv.get_kernel_size(); }
  // Floats this layer reads from the weight list, after the same checks the constructor makes.
  static int64_t weight_count(const LayerParams& params);

private:
  Conv1D _conv;
  Conv1x1 _input_mixin;
  std::unique_ptr<Conv1x1> _layer1x1;
  std::unique_ptr<Conv1x1> _head1x1;
  Eigen::MatrixXf _hidden;
  Eigen::MatrixXf _layer_output;
  Eigen::MatrixXf _head_output;
  activations::Activation::Ptr _activation;
  GatingMode _gating_mode;
  int _bottleneck;
  bool _head_output_is_hidden;
  bool _fusable = false;
  std::unique_ptr<gating_activations::GatingActivation> _gating_activation;
  std::unique_ptr<gating_activations::BlendedActivation> _blended_activation;
  std::unique_ptr<FiLM> _conv_pre_film;
  std::unique_ptr<FiLM> _conv_post_film;
  std::unique_ptr<FiLM> _input_mixin_pre_film;
  std::unique_ptr<FiLM> _input_mixin_post_film;
  std::unique_ptr<FiLM> _activation_pre_film;
  std::unique_ptr<FiLM> _activation_post_film;
  std::unique_ptr<FiLM> _layer1x1_post_film;
  std::unique_ptr<FiLM> _head1x1_post_film;
};

class LayerArray
{
public:
  explicit LayerArray(const LayerArrayParams& params);
  void SetMaxBufferSize(int max_block_size);
  // Weights of the rechannel, each layer, then the head rechannel.
  void set_weights_(WeightCursor& weights);
  // The owner sets GetHeadInputs() (zero, or the previous array's head output) before the call.
  void ProcessInner(const ConstMatrixView& layer_inputs, const ConstMatrixView& condition, int num_frames);

  const Eigen::MatrixXf& GetLayerOutputs() const { return _layer_outputs; }
  Eigen::MatrixXf& GetHeadInputs() { return _head_inputs; }
  const Eigen::MatrixXf& GetHeadOutputs() const { return _head_rechannel.GetOutput(); }
  int GetHeadInputSize() const { return _head_input_size; }
  // Sum over layers of dilation * (kernel size - 1), plus head kernel size - 1.
  int64_t GetReceptiveField() const;
  static int64_t weight_count(const LayerArrayParams& params);

private:
  Conv1x1 _rechannel;
  std::vector<Layer> _layers;
  Eigen::MatrixXf _layer_outputs;
  Eigen::MatrixXf _head_inputs;
  Conv1D _head_rechannel;
  int _head_input_size;
};
} // namespace detail
} // namespace nam::wavenet
