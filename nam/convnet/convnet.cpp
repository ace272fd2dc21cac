/*
 * Runs a stack of two-tap convolution blocks followed by a linear head, and builds that network
 * from JSON and a flat weight list. Parsing yields a ConvNetConfig, whose create() constructs the
 * model. process() cuts the caller's buffer into chunks, and each chunk goes through the base's
 * input buffers, the blocks in order, the stacked output and the head. The input buffers and the
 * stacked output are both addressed by input_buffer_offset, so their widths have to match.
 */
#include "nam/convnet/convnet.h"
#include "nam/json_int.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "nam/limits.h"

namespace nam::convnet
{
namespace
{
using std::to_string;

int64_t modelWeightCount(int I, int O, int C, const std::vector<int>& dilations, bool batchnorm, int groups)
{
  int64_t n = 0;
  for (size_t k = 0; k < dilations.size(); ++k)
    n += ConvNetBlock::weight_count(k == 0 ? I : C, C, batchnorm, groups);
  return n + int64_t(O) * C + O;
}

// Checks every shape and the weight count before the base sizes its histories; returns the base's
// receptive field (the largest dilation).
int checkedReceptiveField(int I, int O, int C, const std::vector<int>& dilations, bool batchnorm,
                          const activations::ActivationConfig& activation, size_t weights, int groups)
{
  if (I <= 0 || O <= 0)
    throw std::runtime_error("Channel counts must be positive");
  limits::check_range("ConvNet: in_channels", I, limits::kMaxModelChannels);
  limits::check_range("ConvNet: out_channels", O, limits::kMaxModelChannels);
  limits::check_range("ConvNet: channels", C, limits::kMaxChannels);
  if (dilations.empty())
    throw std::runtime_error("ConvNet: dilations must not be empty");
  int64_t largest = 0, sum = 0;
  for (int d : dilations)
  {
    limits::check_range("ConvNet: dilation", d, limits::kMaxReceptiveField);
    largest = std::max<int64_t>(largest, d);
    sum += d;
  }
  // Each two-tap block reaches back by its own dilation and the reaches add up: dilations 1, 2 and
  // 4 see 1 + 2 + 4 + 1 = 8 samples.
  if (sum + 1 > limits::kMaxReceptiveField)
    throw std::runtime_error("ConvNet: receptive field of " + to_string(sum + 1) + " samples exceeds the limit of "
                             + to_string(limits::kMaxReceptiveField));
  // The base keeps 32 receptive fields of history per input channel; the stack output as many
  // columns for every stack channel.
  if (32 * largest * std::max(I, C) > limits::kMaxFloatsPerBuffer)
    throw std::runtime_error("ConvNet: dilation " + to_string(largest) + " too large for " + to_string(C)
                             + " channels");
  activations::check_slope_count(activation, C, "ConvNet activation");
  // Only too few weights are refused here; left-over ones are found by the constructor once it has
  // read everything.
  if (modelWeightCount(I, O, C, dilations, batchnorm, groups) > static_cast<int64_t>(weights))
    throw WeightsExhausted(weights);
  return static_cast<int>(largest);
}

const nlohmann::json& required(const nlohmann::json& config, const char* key)
{
  // A config that is not an object fails in the JSON library's own access below.
  if (config.is_object() && !config.contains(key))
    throw std::runtime_error(std::string("ConvNet config is missing \"") + key + "\"");
  return config.at(key);
}
} // namespace

// Reads the means, variances, weights and biases in that order, then one eps, and folds them into
// a scale and an offset per channel. For mean 2, variance 3, eps 1, weight 4 and bias 1, the scale
// is 4 / 2 = 2 and the offset 1 - 2 * 2 = -3, so x = 5 gives 7, the same as 4 * (5 - 2) / 2 + 1.
BatchNorm::BatchNorm(int dim, WeightCursor& weights)
{
  Eigen::VectorXf mean(dim), variance(dim), weight(dim), bias(dim);
  for (auto* v : {&mean, &variance, &weight, &bias})
    for (int i = 0; i < dim; ++i)
      (*v)(i) = weights.next();
  const float eps = weights.next();
  _scale.resize(dim);
  _offset.resize(dim);
  for (int i = 0; i < dim; ++i)
  {
    _scale(i) = weight(i) / std::sqrt(variance(i) + eps);
    _offset(i) = bias(i) - _scale(i) * mean(i);
  }
}

void BatchNorm::process_(Eigen::MatrixXf& x, int64_t i_start, int64_t i_end) const
{
  auto cols = x.middleCols(i_start, i_end - i_start);
  cols.array().colwise() *= _scale.array();
  cols.colwise() += _offset;
}

// With batchnorm the convolution has no bias, as the norm's offset does that job; the norm adds
// four values per channel and one eps.
int64_t ConvNetBlock::weight_count(int in_channels, int out_channels, bool batchnorm, int groups)
{
  return Conv1D::weight_count(in_channels, out_channels, 2, !batchnorm, groups)
         + (batchnorm ? 4 * int64_t(out_channels) + 1 : 0);
}

void ConvNetBlock::set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                                const activations::ActivationConfig& activation, int groups, WeightCursor& weights)
{
  _use_norm = batchnorm;
  _convolution.set_size_and_weights_(in_channels, out_channels, 2, dilation, !batchnorm, groups, weights);
  if (batchnorm)
    _norm = BatchNorm(out_channels, weights);
  _activation_fn = activations::Activation::get_activation(activation);
  // Refused while loading, since Process calls through the pointer without a test.
  if (!_activation_fn)
    throw std::runtime_error("ConvNet: unsupported activation");
}

void ConvNetBlock::SetMaxBufferSize(int max_block_size)
{
  _convolution.SetMaxBufferSize(max_block_size);
  _block_output.setZero(_convolution.get_out_channels(), max_block_size);
}

// The convolution's result is copied so that the norm and the activation can work in place.
// Columns lie one after another, so the first n form a single run of rows * n floats for apply.
void ConvNetBlock::Process(const ConstMatrixView& input, int n)
{
  _convolution.Process(input, n);
  _block_output.leftCols(n) = _convolution.GetOutput().leftCols(n);
  if (_use_norm)
    _norm.process_(_block_output, 0, n);
  _activation_fn->apply(_block_output.data(), _block_output.rows() * int64_t(n));
}

_Head::_Head(int in_channels, int out_channels, WeightCursor& weights)
{
  _head_weights.resize(out_channels, in_channels);
  // The weights come one output at a time, all its inputs together, and the biases follow after
  // the whole matrix.
  for (int r = 0; r < out_channels; ++r)
    for (int c = 0; c < in_channels; ++c)
      _head_weights(r, c) = weights.next();
  _head_bias.resize(out_channels);
  for (int r = 0; r < out_channels; ++r)
    _head_bias(r) = weights.next();
}

// Reads from column i_start of the input but writes from column 0 of the output, so the output
// needs room for one block only.
void _Head::process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, int64_t i_start, int64_t i_end) const
{
  const int64_t n = i_end - i_start;
  auto out = output.leftCols(n);
  out.noalias() = _head_weights * input.middleCols(i_start, n);
  out.colwise() += _head_bias;
}

// checkedReceptiveField runs inside the base initializer, so a bad shape or a short weight list
// throws before Buffer is constructed. The blocks then read from the shared cursor in stack order
// and the head last; changing that order would give layers each other's weights.
ConvNet::ConvNet(int in_channels_, int out_channels_, int channels, const std::vector<int>& dilations, bool batchnorm,
                 const activations::ActivationConfig& activation, std::vector<float>& weights,
                 double expected_sample_rate_, int groups)
: Buffer(in_channels_, out_channels_,
         checkedReceptiveField(in_channels_, out_channels_, channels, dilations, batchnorm, activation, weights.size(),
                               groups),
         expected_sample_rate_)
{
  WeightCursor cursor(weights);
  _conv_blocks.resize(dilations.size());
  for (size_t k = 0; k < dilations.size(); ++k)
    _conv_blocks[k].set_weights_(k == 0 ? in_channels_ : channels, channels, dilations[k], batchnorm, activation,
                                 groups, cursor);
  _output_head = _Head(channels, out_channels_, cursor);
  if (!cursor.at_end())
    throw std::runtime_error("Didn't touch all the weights when initializing ConvNet");
  int sum = 0;
  for (int d : dilations)
    sum += d;
  // The span of input that one output depends on: 8 samples for dilations 1, 2 and 4.
  _prewarm_length = 1 + sum;
  _chunk_input_ptrs.resize(in_channels_);
  _chunk_output_ptrs.resize(out_channels_);
}

// Gives the stacked output the width of the base's input buffers. A resize drops the old contents;
// clear may be false where the columns to be read are written first, as in process_block_. Nothing
// happens while the size is unchanged.
void ConvNet::fit_stack_output_(bool clear)
{
  const Eigen::Index rows = _conv_blocks.back().get_out_channels();
  const Eigen::Index cols = input_buffers.empty() ? 0 : Eigen::Index(input_buffers[0].size());
  if (_stack_output.rows() != rows || _stack_output.cols() != cols)
  {
    _stack_output.resize(rows, cols);
    if (clear)
      _stack_output.setZero();
  }
}

void ConvNet::SetMaxBufferSize(int max_block_size_)
{
  DSP::SetMaxBufferSize(max_block_size_);
  const int m = std::max(max_block_size_, 0);
  for (auto& block : _conv_blocks)
    block.SetMaxBufferSize(m);
  // Everything process() touches is sized here, so the audio thread never allocates.
  _prepare_buffers_(m);
  // Follows _prepare_buffers_ because the width is taken from input_buffers.
  fit_stack_output_(true);
  _input_block.setZero(in_channels, m);
  _head_result.setZero(out_channels, m);
}

void ConvNet::_update_buffers_(float** input, int num_frames)
{
  Buffer::_update_buffers_(input, num_frames);
  fit_stack_output_(true);
}

void ConvNet::_rewind_buffers_() { Buffer::_rewind_buffers_(); }

void ConvNet::process(float** input, float** output, int num_frames)
{
  if (num_frames < 1)
    return;
  // With a block size below 1 the loop further down would not move forward, so the output is
  // filled with silence.
  if (max_block_size < 1)
  {
    for (int c = 0; c < out_channels; ++c)
      std::fill(output[c], output[c] + num_frames, 0.0f);
    return;
  }
  // A call may bring more frames than the layers are sized for: 100 frames with a block size of 64
  // run as 64 and then 36.
  for (int offset = 0; offset < num_frames; offset += max_block_size)
  {
    for (int c = 0; c < in_channels; ++c)
      _chunk_input_ptrs[c] = input[c] + offset;
    for (int c = 0; c < out_channels; ++c)
      _chunk_output_ptrs[c] = output[c] + offset;
    process_block_(_chunk_input_ptrs.data(), _chunk_output_ptrs.data(), std::min(max_block_size, num_frames - offset));
  }
}

void ConvNet::process_block_(float** input, float** output, int n)
{
  _update_buffers_(input, n);
  for (int c = 0; c < in_channels; ++c)
    for (int t = 0; t < n; ++t)
      _input_block(c, t) = input_buffers[c][input_buffer_offset + t];
  for (size_t k = 0; k < _conv_blocks.size(); ++k)
  {
    if (k == 0)
      _conv_blocks[k].Process(_input_block, n);
    else
      _conv_blocks[k].Process(_conv_blocks[k - 1].GetOutput(), n);
  }
  fit_stack_output_(false);
  _stack_output.middleCols(input_buffer_offset, n) = _conv_blocks.back().GetOutput().leftCols(n);
  _output_head.process_(_stack_output, _head_result, input_buffer_offset, input_buffer_offset + n);
  for (int c = 0; c < out_channels; ++c)
    for (int t = 0; t < n; ++t)
      output[c][t] = _head_result(c, t);
  // Comes last, since the reads and writes above use the current offset.
  _advance_input_buffer_(n);
}

// The keys read through required() must be present; groups and the in and out channel counts
// default to 1. Limits and the weight count are left to the ConvNet constructor.
ConvNetConfig parse_config_json(const nlohmann::json& config)
{
  ConvNetConfig c;
  c.channels = get_int(required(config, "channels"), "ConvNet channels");
  c.dilations = get_int_list(required(config, "dilations"), "ConvNet dilation");
  c.batchnorm = required(config, "batchnorm").get<bool>();
  c.activation = activations::ActivationConfig::from_json(required(config, "activation"));
  c.groups = get_int_or(config, "groups", 1);
  c.in_channels = get_int_or(config, "in_channels", 1);
  c.out_channels = get_int_or(config, "out_channels", 1);
  if (c.dilations.empty())
    throw std::runtime_error("ConvNet: dilations must not be empty");
  return c;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*expected_sample_rate*/)
{
  return std::make_unique<ConvNetConfig>(parse_config_json(config));
}

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double expected_sample_rate)
{
  return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                   expected_sample_rate, groups);
}
} // namespace nam::convnet

// A static object, so the parser is registered during static initialisation, without an explicit
// call.
static nam::ConfigParserHelper registerConvNet(nam::convnet::kArchitectureName, nam::convnet::create_config);
NAM_ARCHITECTURE_ANCHOR(convnet)
