/*
 * Runs dilated, grouped and per-frame convolutions over audio blocks. A layer is shaped, filled
 * from a WeightCursor and given its block size, in that order, before it can process. For each
 * block, a Conv1D with more than one tap puts the input into its RingBuffer, reads every tap at
 * its own distance behind the write position, and advances that position last. Dense layers hand
 * their products to detail::multiply_sum and fall back to Eigen when it returns false; depthwise
 * layers scale each channel directly.
 */
#include "nam/conv.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "nam/gemm.h"
#include "nam/limits.h"

namespace nam
{
namespace
{
void checkShape(const char* layer, int in_channels, int out_channels, int groups)
{
  // Tested first, because the modulo tests below would divide by zero with groups at 0.
  if (groups < 1)
    throw std::runtime_error(std::string(layer) + ": groups must be at least 1 (got " + std::to_string(groups) + ")");
  limits::check_range(std::string(layer) + ": in_channels", in_channels, limits::kMaxChannels);
  limits::check_range(std::string(layer) + ": out_channels", out_channels, limits::kMaxChannels);
  if (in_channels % groups != 0)
    throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups ("
                             + std::to_string(groups) + ")");
  if (out_channels % groups != 0)
    throw std::runtime_error("out_channels (" + std::to_string(out_channels) + ") must be divisible by numGroups ("
                             + std::to_string(groups) + ")");
}
} // namespace

// Clears the storage, so the frames before the first block read as silence. SetMaxLookback has to
// come first, since the sizes depend on it. With a look-back of 512 and blocks of 64, extra is 512
// and span 1024, which makes 1600 columns; writing starts at column 512 and 17 blocks fit before a
// rewind.
void RingBuffer::Reset(int channels, int max_block_size_)
{
  max_block_size = max_block_size_;
  // A rewind copies the look-back to the front; the free span after it (never less than the
  // look-back, so the copy cannot overlap) sets how often that happens. Up to 4096 frames more than
  // the look-back cut the copying to about half a block per block at the longest dilations and to
  // a fraction of the look-back per block at the short ones.
  const int64_t extra = std::min<int64_t>(std::max<int64_t>(max_lookback, 3 * int64_t(max_block_size_)), 4096);
  const int64_t span = max_lookback + extra;
  storage.setZero(channels, static_cast<Eigen::Index>(max_lookback + span + max_block_size_));
  write_pos = max_lookback;
}

// Does not move the write position, so a second call for the same block returns the same place;
// Advance moves it. num_frames must not exceed the block size given to Reset: a rewind then
// happens only past column 2 * max_lookback, which keeps source and target apart.
float* RingBuffer::Reserve(int num_frames)
{
  if (write_pos + num_frames > storage.cols())
  {
    // The newest frames move to the front so that the taps still find their past; with 512 and 64,
    // columns 1088 to 1599 go to 0 to 511.
    if (max_lookback > 0)
      storage.leftCols(max_lookback) = storage.middleCols(write_pos - max_lookback, max_lookback);
    write_pos = max_lookback;
  }
  return storage.data() + write_pos * storage.rows();
}

void RingBuffer::Write(const ConstMatrixView& input, int num_frames)
{
  Reserve(num_frames);
  storage.middleCols(write_pos, num_frames) = input.leftCols(num_frames);
}

Conv1D::Conv1D(int in_channels, int out_channels, int kernel_size_, bool do_bias, int dilation_, int groups)
{
  set_size_(in_channels, out_channels, kernel_size_, do_bias, dilation_, groups);
}

// A grouped layer reads weights only for inputs and outputs of the same group: 8 inputs, 16
// outputs, 4 groups and 3 taps give 16 * 2 * 3 = 96, plus 16 with a bias.
int64_t Conv1D::weight_count(int in_channels, int out_channels, int kernel_size_, bool do_bias, int groups)
{
  checkShape("Conv1D", in_channels, out_channels, groups);
  limits::check_range("Conv1D: kernel_size", kernel_size_, limits::kMaxKernelSize);
  const bool depthwise = in_channels == out_channels && in_channels == groups;
  int64_t n = depthwise ? int64_t(in_channels) * kernel_size_
                        : int64_t(out_channels) * (in_channels / std::max(groups, 1)) * kernel_size_;
  return n + (do_bias ? out_channels : 0);
}

// Sets all weights to zero and drops the block size, so set_weights_ and SetMaxBufferSize both
// have to run again before Process. The checks come before the first member changes, so a throw
// from them leaves the layer as it was.
void Conv1D::set_size_(int in_channels, int out_channels, int kernel_size_, bool do_bias, int dilation_, int groups)
{
  checkShape("Conv1D", in_channels, out_channels, groups);
  limits::check_range("Conv1D: kernel_size", kernel_size_, limits::kMaxKernelSize);
  limits::check_range("Conv1D: dilation", dilation_, limits::kMaxReceptiveField);
  const int64_t lookback = int64_t(dilation_) * (kernel_size_ - 1);
  if (lookback > limits::kMaxReceptiveField)
    throw std::runtime_error("Conv1D: look-back of " + std::to_string(lookback) + " samples exceeds the limit of "
                             + std::to_string(limits::kMaxReceptiveField));
  if (int64_t(out_channels) * in_channels * kernel_size_ > limits::kMaxFloatsPerBuffer
      || int64_t(in_channels) * 2 * lookback > limits::kMaxFloatsPerBuffer)
    throw std::runtime_error("Conv1D: layer of " + std::to_string(in_channels) + "x" + std::to_string(out_channels)
                             + " channels and " + std::to_string(kernel_size_) + " taps is too large");

  num_groups = groups;
  dilation = dilation_;
  kernel_size = kernel_size_;
  in_ch = in_channels;
  out_ch = out_channels;
  // With one group per channel, each output depends on its own input alone, so a vector per tap
  // can replace a mostly zero matrix.
  is_depthwise = in_channels == out_channels && in_channels == groups;
  if (is_depthwise)
  {
    channels = in_channels;
    depthwise_weight.assign(kernel_size_, Eigen::VectorXf::Zero(channels));
    weight.clear();
    stacked_weight.resize(0, 0);
  }
  else
  {
    weight.assign(kernel_size_, Eigen::MatrixXf::Zero(out_channels, in_channels));
    depthwise_weight.clear();
    channels = 0;
    stacked_weight.setZero(out_channels, int64_t(kernel_size_) * in_channels);
  }
  terms.assign(kernel_size_ + 1, detail::ProductTerm{nullptr, 0, nullptr, 0});
  if (do_bias)
    bias = Eigen::VectorXf::Zero(out_channels);
  else
    bias.resize(0);
  output.resize(0, 0);
  max_block_size = 0;
}

// The order of the reads is fixed: group, output, input, then tap innermost, with the biases last.
// A depthwise layer goes channel by channel, again with the tap innermost.
void Conv1D::set_weights_(WeightCursor& weights)
{
  if (is_depthwise)
  {
    for (int c = 0; c < channels; ++c)
      for (int k = 0; k < kernel_size; ++k)
        depthwise_weight[k](c) = weights.next();
  }
  else
  {
    // Each group fills a diagonal block and the rest keeps the zeros from set_size_, which lets a
    // plain dense product give the grouped result. With 4 inputs, 4 outputs and 2 groups, group 1
    // fills rows 2 to 3 and columns 2 to 3.
    const int inPer = in_ch / num_groups, outPer = out_ch / num_groups;
    for (int g = 0; g < num_groups; ++g)
      for (int o = 0; o < outPer; ++o)
        for (int i = 0; i < inPer; ++i)
          for (int k = 0; k < kernel_size; ++k)
            weight[k](g * outPer + o, g * inPer + i) = weights.next();
    // fill_terms_ and the multi-tap fallback read this copy, so a change to weight does not reach
    // them until it is copied again.
    for (int k = 0; k < kernel_size; ++k)
      stacked_weight.middleCols(int64_t(k) * in_ch, in_ch) = weight[k];
  }
  for (Eigen::Index o = 0; o < bias.size(); ++o)
    bias(o) = weights.next();
}

void Conv1D::set_size_and_weights_(int in_channels, int out_channels, int kernel_size_, int dilation_, bool do_bias,
                                   int groups, WeightCursor& weights)
{
  set_size_(in_channels, out_channels, kernel_size_, do_bias, dilation_, groups);
  set_weights_(weights);
}

// Clears the history as well as sizing the buffers. The look-back must be set before Reset, which
// sizes the storage from it; 3 taps with dilation 4 need (3 - 1) * 4 = 8 past frames.
void Conv1D::SetMaxBufferSize(int max_block_size_)
{
  max_block_size = max_block_size_;
  input_buffer.SetMaxLookback(int64_t(dilation) * (kernel_size > 0 ? kernel_size - 1 : 0));
  input_buffer.Reset(static_cast<int>(get_in_channels()), max_block_size_);
  output.setZero(get_out_channels(), max_block_size_);
  if (!is_depthwise && kernel_size > 1)
    stacked_input.setZero(int64_t(kernel_size) * in_ch, max_block_size_);
  else
    stacked_input.resize(0, 0);
}

// Points one term per tap at its weights and its input frames, oldest tap first: with 3 taps and
// dilation 4 they start 8, 4 and 0 frames before the write position. The pointers are good for one
// block. With several taps, the block must be in the history first, because making room can move
// the write position.
void Conv1D::fill_terms_(const ConstMatrixView& input)
{
  if (kernel_size == 1)
  {
    // No look-back: the block is read where it is.
    terms[0] = {stacked_weight.data(), in_ch, input.data(), static_cast<int>(input.outerStride())};
    return;
  }
  const float* base = input_buffer.GetStorage().data();
  for (int k = 0; k < kernel_size; ++k)
  {
    const int64_t lookback = int64_t(dilation) * (kernel_size - 1 - k);
    terms[k] = {stacked_weight.data() + int64_t(k) * in_ch * out_ch, in_ch,
                base + (input_buffer.GetWritePos() - lookback) * in_ch, in_ch};
  }
}

float* Conv1D::ReserveInput_(int num_frames)
{
  if (!has_fast_path_() || kernel_size <= 1)
    return nullptr;
  return input_buffer.Reserve(num_frames);
}

// The write position stays put, so the taps' past frames lie just before the returned pointer, up
// to (kernel_size - 1) * dilation of them.
const float* Conv1D::PrepareHistory_(const ConstMatrixView& input, int num_frames, bool input_in_history)
{
  if (!has_fast_path_() || kernel_size <= 1)
    return nullptr;
  if (!input_in_history)
    input_buffer.Write(input, num_frames);
  return input_buffer.GetStorage().data() + input_buffer.GetWritePos() * in_ch;
}

bool Conv1D::ProcessInto_(const ConstMatrixView& input, int num_frames, float* out, int ldo,
                          const detail::ProductTerm& extra, bool input_in_history)
{
  // Tested before the history is touched, so that after this refusal Process can write the same
  // block itself.
  if (!has_fast_path_() || extra.W == nullptr)
    return false;
  if (kernel_size > 1 && !input_in_history)
    input_buffer.Write(input, num_frames);
  fill_terms_(input);
  terms[kernel_size] = extra;
  const bool done = detail::multiply_sum(out, ldo, out_ch, terms.data(), kernel_size + 1, num_frames,
                                         bias.size() > 0 ? bias.data() : nullptr);
  if (kernel_size > 1)
    input_buffer.Advance(num_frames);
  return done;
}

// A dense layer tries multiply_sum first and computes the same sum with Eigen if that returns
// false. multiply_sum takes the bias as an argument; the other paths add it themselves.
void Conv1D::Process(const ConstMatrixView& input, int num_frames)
{
  auto out = output.leftCols(num_frames);
  if (kernel_size == 1 && !is_depthwise)
  {
    // No look-back, so no history: the product reads the block where it is.
    fill_terms_(input);
    if (!detail::multiply_sum(output.data(), int(output.rows()), out_ch, terms.data(), 1, num_frames,
                              bias.size() > 0 ? bias.data() : nullptr))
    {
      out.noalias() = weight[0] * input.leftCols(num_frames);
      if (bias.size() > 0)
        out.colwise() += bias;
    }
    return;
  }
  input_buffer.Write(input, num_frames);
  if (is_depthwise)
  {
    out.setZero();
    for (int k = 0; k < kernel_size; ++k)
    {
      const int64_t lookback = int64_t(dilation) * (kernel_size - 1 - k);
      out.array() += input_buffer.Read(num_frames, lookback).array().colwise() * depthwise_weight[k].array();
    }
    if (bias.size() > 0)
      out.colwise() += bias;
  }
  else
  {
    fill_terms_(input);
    if (!detail::multiply_sum(output.data(), int(output.rows()), out_ch, terms.data(), kernel_size, num_frames,
                              bias.size() > 0 ? bias.data() : nullptr))
    {
      // Gather the taps' views under one another so the block is one matrix product.
      for (int k = 0; k < kernel_size; ++k)
      {
        const int64_t lookback = int64_t(dilation) * (kernel_size - 1 - k);
        stacked_input.block(int64_t(k) * in_ch, 0, in_ch, num_frames) = input_buffer.Read(num_frames, lookback);
      }
      // With 3 channels and 2 taps this is an out x 6 matrix times a 6 x n matrix, rows 0 to 2
      // holding the older tap. noalias spares Eigen a temporary, which would be an allocation on
      // the audio thread.
      out.noalias() = stacked_weight * stacked_input.leftCols(num_frames);
      if (bias.size() > 0)
        out.colwise() += bias;
    }
  }
  // Comes last because the reads above are measured from the write position; moving it earlier
  // would shift every tap by one block.
  input_buffer.Advance(num_frames);
}

Conv1x1::Conv1x1(int in_channels, int out_channels, bool bias_, int groups)
{
  checkShape("Conv1x1", in_channels, out_channels, groups);
  if (int64_t(in_channels) * out_channels > limits::kMaxFloatsPerBuffer)
    throw std::runtime_error("Conv1x1: layer is too large");
  num_groups = groups;
  in_ch = in_channels;
  out_ch = out_channels;
  is_depthwise = in_channels == out_channels && in_channels == groups;
  if (is_depthwise)
  {
    channels = in_channels;
    depthwise_weight = Eigen::VectorXf::Zero(channels);
    weight.resize(0, 0);
  }
  else
  {
    weight = Eigen::MatrixXf::Zero(out_channels, in_channels);
    depthwise_weight.resize(0);
    channels = 0;
  }
  do_bias = bias_;
  if (bias_)
    bias = Eigen::VectorXf::Zero(out_channels);
}

int64_t Conv1x1::weight_count(int in_channels, int out_channels, bool do_bias, int groups)
{
  checkShape("Conv1x1", in_channels, out_channels, groups);
  const bool depthwise = in_channels == out_channels && in_channels == groups;
  int64_t n = depthwise ? int64_t(in_channels) : int64_t(out_channels) * (in_channels / std::max(groups, 1));
  return n + (do_bias ? out_channels : 0);
}

// Reads group, output, input, then the biases. Entries between groups keep the constructor's
// zeros, so the dense product is right for grouped layers too.
void Conv1x1::set_weights_(WeightCursor& weights)
{
  if (is_depthwise)
  {
    for (int c = 0; c < channels; ++c)
      depthwise_weight(c) = weights.next();
  }
  else
  {
    const int inPer = in_ch / num_groups, outPer = out_ch / num_groups;
    for (int g = 0; g < num_groups; ++g)
      for (int o = 0; o < outPer; ++o)
        for (int i = 0; i < inPer; ++i)
          weight(g * outPer + o, g * inPer + i) = weights.next();
  }
  if (do_bias)
    for (Eigen::Index o = 0; o < bias.size(); ++o)
      bias(o) = weights.next();
}

void Conv1x1::SetMaxBufferSize(int max_block_size)
{
  output.resize(get_out_channels(), max_block_size);
}

// The term points into this layer's weights and the caller's input, so it is good only while both
// stay in place.
bool Conv1x1::as_term_(const ConstMatrixView& input, detail::ProductTerm& term) const
{
  if (is_depthwise)
    return false;
  term = {weight.data(), in_ch, input.data(), static_cast<int>(input.outerStride())};
  return true;
}

bool Conv1x1::process_into_(const ConstMatrixView& input, int num_frames, float* out, int ldo, const float* addend,
                            int ld_addend)
{
  detail::ProductTerm term;
  if (out_ch % 8 != 0 || !as_term_(input, term))
    return false;
  return detail::multiply_sum(out, ldo, out_ch, &term, 1, num_frames, do_bias ? bias.data() : nullptr, addend,
                              ld_addend);
}

void Conv1x1::process_(const ConstMatrixView& input, int num_frames)
{
  // A null addend asks for the product and bias alone. The Eigen code below serves the depthwise
  // form and the shapes refused here.
  if (process_into_(input, num_frames, output.data(), int(output.rows()), nullptr, 0))
    return;
  auto out = output.leftCols(num_frames);
  if (is_depthwise)
    out = input.leftCols(num_frames).array().colwise() * depthwise_weight.array();
  else
    out.noalias() = weight * input.leftCols(num_frames);
  if (do_bias)
    out.colwise() += bias;
}
} // namespace nam
