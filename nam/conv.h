#pragma once
// Convolution layers of the convolutional architectures. Blocks are column-major float matrices,
// one row per channel and one column per frame; a block of n frames uses the first n columns.
// Process()/process_() run on the audio thread and allocate nothing once SetMaxBufferSize() ran.

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "nam/gemm.h"
#include "nam/weights.h"

namespace nam
{
// Read-only view of the first rows/columns of a matrix (outer stride = the full matrix's rows).
using ConstMatrixView = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

// History of a layer's input: at least max_lookback frames before the block being processed.
class RingBuffer
{
public:
  void SetMaxLookback(int64_t lookback) { max_lookback = lookback; }
  void Reset(int channels, int max_block_size);
  void Write(const ConstMatrixView& input, int num_frames);
  // Makes room for num_frames columns (rewinding when needed) and returns where the first goes, for
  // an owner that writes the block itself. Write() is Reserve() plus the copy.
  float* Reserve(int num_frames);
  auto Read(int num_frames, int64_t lookback) const
  {
    return storage.middleCols(static_cast<Eigen::Index>(write_pos - lookback), num_frames);
  }
  void Advance(int num_frames) { write_pos += num_frames; }
  int64_t GetWritePos() const { return write_pos; }
  const Eigen::MatrixXf& GetStorage() const { return storage; }

private:
  Eigen::MatrixXf storage;
  int64_t write_pos = 0;
  int64_t max_lookback = 0;
  int max_block_size = 0;
};

// Dilated causal convolution: y[t] = bias + sum_k W[k] x[t - (K-1-k) * dilation].
class Conv1D
{
public:
  Conv1D() = default;
  // Throws std::runtime_error on shapes that do not divide by groups or exceed the engine's limits.
  Conv1D(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups = 1);

  void set_size_(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups = 1);
  void set_weights_(WeightCursor& weights);
  void set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilation, bool do_bias,
                             int groups, WeightCursor& weights);
  void SetMaxBufferSize(int max_block_size);
  void Process(const ConstMatrixView& input, int num_frames);
  // Like Process, but writes bias + convolution + the extra product term into out (column stride
  // ldo) instead of the layer's own output. Returns false, touching nothing, when the layer's shape
  // has no fast path; the caller then uses Process.
  // With input_in_history, the block is already in the history (written through ReserveInput_).
  bool ProcessInto_(const ConstMatrixView& input, int num_frames, float* out, int ldo,
                    const detail::ProductTerm& extra, bool input_in_history = false);
  // Where the owner may write the next block's input (in_channels rows, column stride in_channels)
  // so that ProcessInto_ need not copy it; null when this layer keeps no history or has no fast path.
  float* ReserveInput_(int num_frames);
  // For a fused layer kernel: puts the block into the history unless input_in_history and returns
  // where its first frame is (in_channels rows, column stride in_channels), or null when this layer
  // keeps no history or has no fast path. AdvanceHistory_ must follow once the block is read.
  const float* PrepareHistory_(const ConstMatrixView& input, int num_frames, bool input_in_history);
  void AdvanceHistory_(int num_frames) { input_buffer.Advance(num_frames); }
  // All taps side by side, out x (K * in), column-major; tap k applies to the frame (K-1-k) * dilation back.
  const float* stacked_weight_data() const { return stacked_weight.data(); }
  const float* bias_data() const { return bias.size() > 0 ? bias.data() : nullptr; }
  Eigen::MatrixXf& GetOutput() { return output; }
  const Eigen::MatrixXf& GetOutput() const { return output; }

  long get_kernel_size() const { return kernel_size; }
  long get_in_channels() const { return is_depthwise ? channels : in_ch; }
  long get_out_channels() const { return is_depthwise ? channels : out_ch; }
  int get_dilation() const { return dilation; }
  int get_num_groups() const { return num_groups; }
  bool has_bias() const { return bias.size() > 0; }
  // Number of floats set_weights_ reads for this shape, after the shape checks of set_size_.
  static int64_t weight_count(int in_channels, int out_channels, int kernel_size, bool do_bias, int groups);

private:
  bool has_fast_path_() const { return detail::kFastProducts && !is_depthwise && out_ch % 8 == 0; }
  void fill_terms_(const ConstMatrixView& input);

  std::vector<Eigen::MatrixXf> weight;
  std::vector<Eigen::VectorXf> depthwise_weight;
  bool is_depthwise = false;
  int channels = 0;
  Eigen::VectorXf bias;
  int dilation = 1;
  int num_groups = 1;
  RingBuffer input_buffer;
  Eigen::MatrixXf output;
  int max_block_size = 0;
  int in_ch = 0;
  int out_ch = 0;
  int kernel_size = 0;
  // All taps side by side, out x (K * in), for one product per block.
  Eigen::MatrixXf stacked_weight;
  Eigen::MatrixXf stacked_input;
  std::vector<detail::ProductTerm> terms; // one per tap, plus a spare for ProcessInto_
};

// Per-frame channel mixing: y = W x (+ bias).
class Conv1x1
{
public:
  Conv1x1() = default;
  Conv1x1(int in_channels, int out_channels, bool bias, int groups = 1);
  void set_weights_(WeightCursor& weights);
  void SetMaxBufferSize(int max_block_size);
  void process_(const ConstMatrixView& input, int num_frames);
  // out = W input (+ bias) + addend, into out (column stride ldo; may be the addend). Returns false,
  // touching nothing, when the layer's shape has no fast path.
  bool process_into_(const ConstMatrixView& input, int num_frames, float* out, int ldo, const float* addend,
                     int ld_addend);
  // The dense product as a term of a fused sum, or false for the depthwise form.
  bool as_term_(const ConstMatrixView& input, detail::ProductTerm& term) const;
  Eigen::MatrixXf& GetOutput() { return output; }
  const Eigen::MatrixXf& GetOutput() const { return output; }
  bool has_bias() const { return do_bias; }
  bool is_dense() const { return !is_depthwise; }
  // Dense weights (out x in, column-major) and the bias, or null.
  const float* weight_data() const { return is_depthwise ? nullptr : weight.data(); }
  const float* bias_data() const { return do_bias ? bias.data() : nullptr; }
  long get_out_channels() const { return is_depthwise ? channels : out_ch; }
  long get_in_channels() const { return is_depthwise ? channels : in_ch; }
  // Number of floats set_weights_ reads for this shape, after the constructor's shape checks.
  static int64_t weight_count(int in_channels, int out_channels, bool do_bias, int groups);

private:
  Eigen::MatrixXf weight;
  Eigen::VectorXf depthwise_weight;
  bool is_depthwise = false;
  int channels = 0;
  Eigen::VectorXf bias;
  int num_groups = 1;
  Eigen::MatrixXf output;
  bool do_bias = false;
  int in_ch = 0;
  int out_ch = 0;
};
} // namespace nam
