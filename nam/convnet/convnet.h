#pragma once
// The ConvNet architecture: one block per dilation (a kernel-2 dilated convolution, an optional
// batch normalisation folded into a per-channel scale and offset, an activation), then a pointwise
// linear head from the stack's channels to the model's outputs.

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "nam/conv.h"
#include "nam/dsp.h"
#include "nam/registry.h"
#include "nam/weights.h"

namespace nam::convnet
{
// The "architecture" name the parser is registered under.
inline constexpr const char* kArchitectureName = "ConvNet";

class BatchNorm
{
public:
  BatchNorm() = default;
  // Reads dim running means, dim running variances, dim weights, dim biases and one eps.
  BatchNorm(int dim, WeightCursor& weights);
  // In place on columns i_start .. i_end - 1.
  void process_(Eigen::MatrixXf& x, int64_t i_start, int64_t i_end) const;
  const Eigen::VectorXf& scale() const { return _scale; }
  const Eigen::VectorXf& offset() const { return _offset; }

private:
  Eigen::VectorXf _scale;
  Eigen::VectorXf _offset;
};

class ConvNetBlock
{
public:
  void set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                    const activations::ActivationConfig& activation, int groups, WeightCursor& weights);
  void SetMaxBufferSize(int max_block_size);
  // input: the block's input channels as rows, at least num_frames columns. Audio thread.
  void Process(const ConstMatrixView& input, int num_frames);
  const Eigen::MatrixXf& GetOutput() const { return _block_output; }
  long get_out_channels() const { return _convolution.get_out_channels(); }
  // Floats set_weights_ reads for this shape, after the convolution's shape checks.
  static int64_t weight_count(int in_channels, int out_channels, bool batchnorm, int groups);

private:
  Conv1D _convolution;
  BatchNorm _norm;
  bool _use_norm = false;
  activations::Activation::Ptr _activation_fn;
  Eigen::MatrixXf _block_output;
};

class _Head
{
public:
  _Head() = default;
  // Reads out_channels rows of in_channels weights, then out_channels biases.
  _Head(int in_channels, int out_channels, WeightCursor& weights);
  // output.leftCols(i_end - i_start) = weights x input columns i_start .. i_end - 1, plus the bias.
  // output must already have room for the columns.
  void process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, int64_t i_start, int64_t i_end) const;

private:
  Eigen::MatrixXf _head_weights;
  Eigen::VectorXf _head_bias;
};

class ConvNet : public Buffer
{
public:
  // Throws std::runtime_error on bad shapes (checked before anything is sized), on a weight list
  // that is too short, and "Didn't touch all the weights when initializing ConvNet" on one too long.
  ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
          const activations::ActivationConfig& activation, std::vector<float>& weights, double expected_sample_rate,
          int groups);
  ~ConvNet() override = default;

  // Audio thread; allocates nothing once SetMaxBufferSize ran. Blocks longer than that size run in
  // pieces; before any size was given the output is silence.
  void process(float** input, float** output, int num_frames) override;
  int GetPrewarmSamples() override { return _prewarm_length; }
  void SetMaxBufferSize(int max_block_size) override;

  int GetReceptiveField() const { return receptive_field; }
  size_t NumBlocks() const { return _conv_blocks.size(); }

protected:
  void _update_buffers_(float** input, int num_frames) override;
  void _rewind_buffers_() override;

private:
  void process_block_(float** input, float** output, int num_frames);
  void fit_stack_output_(bool clear);

  std::vector<ConvNetBlock> _conv_blocks;
  Eigen::MatrixXf _stack_output;
  Eigen::MatrixXf _head_result;
  _Head _output_head;
  int _prewarm_length = 1;
  // The block's input gathered from the histories, in_channels x the largest block.
  Eigen::MatrixXf _input_block;
  std::vector<float*> _chunk_input_ptrs;
  std::vector<float*> _chunk_output_ptrs;
};

struct ConvNetConfig : public ModelConfig
{
  int channels = 0;
  std::vector<int> dilations;
  bool batchnorm = false;
  activations::ActivationConfig activation;
  int groups = 1;
  int in_channels = 1;
  int out_channels = 1;

  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

// Throws std::runtime_error for a missing required key or an empty "dilations"; values of the wrong
// JSON type raise the JSON library's errors.
ConvNetConfig parse_config_json(const nlohmann::json& config);
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);
} // namespace nam::convnet
