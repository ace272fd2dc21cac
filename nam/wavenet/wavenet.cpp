/*
 * Validates a chain of layer arrays, loads its weights and runs audio through it block by block.
 * Construction checks shapes and counts weights first, then builds the arrays and the optional
 * head, then reads the weight list in order. SetMaxBufferSize() must size the buffers before
 * process() can produce sound. Each block is copied into _condition_input, turned into the
 * condition, and passed through the arrays, which hand both layer outputs and head outputs to the
 * next one. The last head output is scaled by _head_scale and goes to the caller directly or
 * through the post-stack head.
 */
#include "nam/wavenet/wavenet.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "nam/limits.h"

namespace nam::wavenet
{
namespace
{
using std::to_string;

// Runs in the base-class initialiser, before the constructor body makes its checks. The emptiness
// check therefore has to be here: back() needs an element, and the body also calls params.back().
// If with_head is set but no head is given, head_size is returned for the moment and the
// constructor then throws.
int outputChannels(const std::vector<LayerArrayParams>& arrays, bool with_head, const std::optional<HeadParams>& head)
{
  if (arrays.empty())
    throw std::runtime_error("WaveNet requires at least one layer array");
  return with_head && head ? head->out_channels : arrays.back().head_size;
}

// Rows of the head sum inside an array: the head 1x1 output when that stage is active, otherwise
// the bottleneck.
int headInputSize(const LayerArrayParams& p)
{
  return p.head1x1_params.active ? p.head1x1_params.out_channels : p.bottleneck;
}
} // namespace

namespace detail
{
// Chains the convolutions as in_channels -> channels -> ... -> out_channels. With in 8, channels
// 16, out 1 and two kernels, the shapes are 8 -> 16 and 16 -> 1; with a single kernel it is 8 -> 1
// and channels is unused.
Head::Head(const HeadParams& p)
: _in_channels(p.in_channels)
, _out_channels(p.out_channels)
{
  if (p.kernel_sizes.empty())
    throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
  _convs.reserve(p.kernel_sizes.size());
  for (size_t j = 0; j < p.kernel_sizes.size(); ++j)
  {
    if (p.kernel_sizes[j] <= 0)
      throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
    auto activation = activations::Activation::get_activation(p.activation);
    if (!activation)
      throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
    _activations.push_back(std::move(activation));
    const int in = j == 0 ? p.in_channels : p.channels;
    const int out = j + 1 == p.kernel_sizes.size() ? p.out_channels : p.channels;
    _convs.emplace_back(in, out, p.kernel_sizes[j], true, 1, 1);
  }
}

// Must follow the same shape rules as the constructor, because the count is compared with the
// weight list before a Head exists. The slope count is checked against in, not out, since each
// activation runs on its convolution's input.
int64_t Head::weight_count(const HeadParams& p)
{
  if (p.kernel_sizes.empty())
    throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
  int64_t n = 0;
  for (size_t j = 0; j < p.kernel_sizes.size(); ++j)
  {
    if (p.kernel_sizes[j] <= 0)
      throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
    const int in = j == 0 ? p.in_channels : p.channels;
    const int out = j + 1 == p.kernel_sizes.size() ? p.out_channels : p.channels;
    activations::check_slope_count(p.activation, in, "WaveNet Head");
    n += Conv1D::weight_count(in, out, p.kernel_sizes[j], true, 1);
  }
  return n;
}

// Each convolution adds kernel size - 1 past frames with no dilation factor, so kernels 3 and 3
// give 4.
int64_t Head::GetReceptiveField() const
{
  int64_t rf = 0;
  for (const auto& conv : _convs)
    rf += conv.get_kernel_size() - 1;
  return rf;
}

void Head::SetMaxBufferSize(int n)
{
  for (auto& conv : _convs)
    conv.SetMaxBufferSize(n);
}

void Head::set_weights_(WeightCursor& w)
{
  for (auto& conv : _convs)
    conv.set_weights_(w);
}

void Head::process(Eigen::MatrixXf& x, int n)
{
  for (size_t j = 0; j < _convs.size(); ++j)
  {
    Eigen::MatrixXf& input = j == 0 ? x : _convs[j - 1].GetOutput();
    // Treats the first n columns as one flat array, which works because storage is column-major
    // and the matrix has exactly in_channels rows: 8 channels and 64 frames are 512 floats. The
    // previous contents are overwritten, so the caller must pass a matrix it can lose.
    _activations[j]->apply(input.data(), _convs[j].get_in_channels() * int64_t(n));
    _convs[j].Process(input, n);
  }
}
} // namespace detail

WaveNet::WaveNet(int in_channels_, const std::vector<LayerArrayParams>& params, float head_scale, bool with_head,
                 std::optional<HeadParams> head_params, std::vector<float> weights,
                 std::unique_ptr<DSP> condition_dsp, double expected_sample_rate_)
: DSP(in_channels_, outputChannels(params, with_head, head_params), expected_sample_rate_)
, _condition_dsp(std::move(condition_dsp))
, _head_scale(head_scale)
{
  limits::check_range("WaveNet: in_channels", in_channels, limits::kMaxModelChannels);
  limits::check_range("WaveNet: out channels", out_channels, limits::kMaxModelChannels);
  // The condition model is fed the same channels as the main model, so the two input counts must
  // agree.
  if (_condition_dsp && _condition_dsp->NumInputChannels() != in_channels)
    throw std::runtime_error("input channels of WaveNet (" + to_string(in_channels)
                             + ") don't match input channels of condition DSP ("
                             + to_string(_condition_dsp->NumInputChannels()) + ")!\n");
  if (with_head)
  {
    if (!head_params)
      throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
    if (head_params->in_channels != params.back().head_size)
      throw std::runtime_error("WaveNet head in_channels (" + to_string(head_params->in_channels)
                               + ") must match last layer array head_size (" + to_string(params.back().head_size)
                               + ")");
  }
  else if (head_params)
    throw std::runtime_error("WaveNet: head configuration provided but with_head is false");

  // Every shape is checked, and the weight count worked out, before any matrix is built: a short or
  // hostile weight list fails here without allocating for the shapes it claims.
  const int conditionRows = _condition_dsp ? _condition_dsp->NumOutputChannels() : in_channels;
  // Kept in 64 bits so that summing large claimed shapes does not wrap before the comparison with
  // the list size.
  int64_t needed = 0;
  // Checks that neighbouring arrays fit. If array 0 has channels 16 and head_size 8, array 1 needs
  // input_size 16, channels 8 and a head input size of 8.
  for (size_t i = 0; i < params.size(); ++i)
  {
    const LayerArrayParams& p = params[i];
    const std::string index = to_string(i);
    if (_condition_dsp && p.condition_size != conditionRows)
      throw std::runtime_error("condition_size of layer " + index + " (" + to_string(p.condition_size)
                               + ") doesn't match output channels of condition DSP (" + to_string(conditionRows)
                               + ")!\n");
    if (i > 0 && p.channels != params[i - 1].head_size)
      throw std::runtime_error("channels of layer " + index + " (" + to_string(p.channels)
                               + ") doesn't match head_size of preceding layer ("
                               + to_string(params[i - 1].head_size) + ")!\n");
    const int expectedInput = i == 0 ? in_channels : params[i - 1].channels;
    if (p.input_size != expectedInput)
      throw std::runtime_error("WaveNet: input_size of layer array " + index + " (" + to_string(p.input_size)
                               + ") must equal " + (i == 0 ? "the model's in_channels (" : "channels of the preceding array (")
                               + to_string(expectedInput) + ")");
    if (!_condition_dsp && p.condition_size != in_channels)
      throw std::runtime_error("WaveNet: condition_size of layer array " + index + " (" + to_string(p.condition_size)
                               + ") must equal in_channels (" + to_string(in_channels) + ") without a condition DSP");
    // process_block_ copies the preceding head output into this array's head input, so the row
    // counts must match.
    if (i > 0 && headInputSize(p) != params[i - 1].head_size)
      throw std::runtime_error("WaveNet: head input size of layer array " + index + " (" + to_string(headInputSize(p))
                               + ") must equal head_size of the preceding array (" + to_string(params[i - 1].head_size)
                               + ")");
    // The record checks its lists when built, but its fields are public and can change afterwards,
    // so the lengths are compared again before weights are counted from them.
    if (p.dilations.empty() || p.kernel_sizes.size() != p.dilations.size()
        || p.activation_configs.size() != p.dilations.size() || p.gating_modes.size() != p.dilations.size()
        || p.secondary_activation_configs.size() != p.dilations.size())
      throw std::runtime_error("WaveNet: layer array " + index + " has inconsistent per-layer lists");
    needed += detail::LayerArray::weight_count(p);
  }
  if (with_head)
    needed += detail::Head::weight_count(*head_params);
  needed += 1; // head scale
  // Catches only a list that is too short. With 101 needed, 100 values fail here, while 102 pass
  // and are rejected by set_weights_ once everything has been read.
  if (needed > static_cast<int64_t>(weights.size()))
    throw WeightsExhausted(weights.size());

  if (with_head)
    _post_stack_head = std::make_unique<detail::Head>(*head_params);
  _layer_arrays.reserve(params.size());
  for (const auto& p : params)
    _layer_arrays.emplace_back(p);

  // Also replaces the head_scale argument stored above with the last value of the list.
  set_weights_(weights);

  // Starts from the condition model's own prewarm, or from 1 for the current sample, and adds the
  // reach of each stage in series. One array with kernel size 3, dilations 1, 2, 4 and head kernel
  // size 1 adds 2 + 4 + 8 = 14, giving 15.
  int64_t prewarm = _condition_dsp ? _condition_dsp->GetPrewarmSamples() : 1;
  for (const auto& a : _layer_arrays)
    prewarm += a.GetReceptiveField();
  if (_post_stack_head)
    prewarm += _post_stack_head->GetReceptiveField();
  // The limit is tested on the 64-bit sum, before it is narrowed to int.
  if (prewarm > limits::kMaxReceptiveField)
    throw std::runtime_error("WaveNet: receptive field of " + to_string(prewarm) + " samples exceeds the limit of "
                             + to_string(limits::kMaxReceptiveField));
  _prewarm_samples = static_cast<int>(prewarm);
  // Sized once here so that process_block_ can fill the pointers without allocating.
  _chunk_input_ptrs.resize(in_channels);
  _chunk_output_ptrs.resize(out_channels);
}

WaveNet::~WaveNet() = default;

// The order of reading is the layout of the list: arrays from first to last, the post-stack head,
// then the head scale. Leftover values throw only after the others have been assigned, so a failed
// call does not restore the old weights.
void WaveNet::set_weights_(std::vector<float>& weights)
{
  WeightCursor cursor(weights);
  for (auto& a : _layer_arrays)
    a.set_weights_(cursor);
  if (_post_stack_head)
    _post_stack_head->set_weights_(cursor);
  _head_scale = cursor.next();
  if (!cursor.at_end())
    throw std::runtime_error("Weight mismatch: assigned " + to_string(cursor.consumed()) + " weights, but "
                             + to_string(weights.size()) + " were provided.");
}

void WaveNet::SetPrewarmOnReset(bool prewarm)
{
  DSP::SetPrewarmOnReset(prewarm);
  if (_condition_dsp)
    _condition_dsp->SetPrewarmOnReset(prewarm);
}

void WaveNet::SetMaxBufferSize(int n)
{
  DSP::SetMaxBufferSize(n);
  // Matrix and vector sizes below cannot be negative.
  n = std::max(n, 0);
  _condition_input.setZero(_condition_input_channels(), n);
  if (_condition_dsp)
  {
    _condition_dsp->SetMaxBufferSize(n);
    const int outs = _condition_dsp->NumOutputChannels();
    _condition_output.setZero(outs, n);
    _condition_dsp_input_buffers.assign(_condition_input_channels(), std::vector<float>(n, 0.0f));
    _condition_dsp_output_buffers.assign(outs, std::vector<float>(n, 0.0f));
    // The buffers were just reassigned and may have moved, so the pointer lists are rebuilt from
    // them.
    _condition_dsp_input_ptrs.clear();
    _condition_dsp_output_ptrs.clear();
    for (auto& b : _condition_dsp_input_buffers)
      _condition_dsp_input_ptrs.push_back(b.data());
    for (auto& b : _condition_dsp_output_buffers)
      _condition_dsp_output_ptrs.push_back(b.data());
  }
  else
    _condition_output.setZero(_condition_input_channels(), n);
  for (auto& a : _layer_arrays)
    a.SetMaxBufferSize(n);
  if (_post_stack_head)
  {
    _post_stack_head->SetMaxBufferSize(n);
    // Must come after the loop over the arrays, which sizes the head outputs whose row count is
    // read here.
    _head_input.setZero(_layer_arrays.back().GetHeadOutputs().rows(), n);
  }
}

// The filled matrix is also the first layer array's input, so an override changes the signal path
// as well as the condition.
void WaveNet::_set_condition_array(float** input, int n)
{
  for (int c = 0; c < _condition_input.rows(); ++c)
    for (int t = 0; t < n; ++t)
      _condition_input(c, t) = input[c][t];
}

// The condition model takes one pointer per channel while the matrices interleave channels frame
// by frame, so samples are copied out and back. Without such a model the input itself is the
// condition.
void WaveNet::_process_condition(int n)
{
  if (_condition_dsp)
  {
    for (int c = 0; c < _condition_input_channels(); ++c)
      for (int t = 0; t < n; ++t)
        _condition_dsp_input_buffers[c][t] = _condition_input(c, t);
    _condition_dsp->process(_condition_dsp_input_ptrs.data(), _condition_dsp_output_ptrs.data(), n);
    for (int c = 0; c < _condition_output.rows(); ++c)
      for (int t = 0; t < n; ++t)
        _condition_output(c, t) = _condition_dsp_output_buffers[c][t];
  }
  else
    _condition_output.leftCols(n) = _condition_input.leftCols(n);
}

void WaveNet::process(float** input, float** output, int num_frames)
{
  if (num_frames < 1)
    return;
  // Besides giving silence, this keeps the loop below from stepping by zero and never ending.
  if (max_block_size < 1)
  {
    for (int c = 0; c < out_channels; ++c)
      std::fill(output[c], output[c] + num_frames, 0.0f);
    return;
  }
  // With max_block_size 64, a call of 150 frames runs as pieces of 64, 64 and 22.
  for (int offset = 0; offset < num_frames; offset += max_block_size)
    process_block_(input, output, offset, std::min(max_block_size, num_frames - offset));
}

void WaveNet::process_block_(float** input, float** output, int offset, int n)
{
  float** in = input;
  float** out = output;
  // The first piece can use the caller's pointers as they are; later ones need each channel
  // pointer moved forward by offset.
  if (offset > 0)
  {
    for (int c = 0; c < in_channels; ++c)
      _chunk_input_ptrs[c] = input[c] + offset;
    for (int c = 0; c < out_channels; ++c)
      _chunk_output_ptrs[c] = output[c] + offset;
    in = _chunk_input_ptrs.data();
    out = _chunk_output_ptrs.data();
  }
  _set_condition_array(in, n);
  _process_condition(n);
  for (size_t i = 0; i < _layer_arrays.size(); ++i)
  {
    auto& a = _layer_arrays[i];
    if (i == 0)
    {
      // The first array has no predecessor, so its head sum starts from zero instead of keeping
      // the previous block's values.
      a.GetHeadInputs().leftCols(n).setZero();
      a.ProcessInner(_condition_input, _condition_output, n);
    }
    else
    {
      auto& prev = _layer_arrays[i - 1];
      // Later arrays continue the head sum from the preceding head output. Only n columns are
      // taken, as the matrices are sized for the largest block.
      a.GetHeadInputs().leftCols(n) = prev.GetHeadOutputs().topLeftCorner(a.GetHeadInputSize(), n);
      a.ProcessInner(prev.GetLayerOutputs(), _condition_output, n);
    }
  }
  const Eigen::MatrixXf& last = _layer_arrays.back().GetHeadOutputs();
  if (_post_stack_head)
  {
    // The scale is applied before the head, whose first step is an activation; scaling its result
    // instead would generally sound different. The copy also leaves the array's output intact
    // while the head overwrites its input.
    _head_input.leftCols(n) = _head_scale * last.topLeftCorner(_head_input.rows(), n);
    _post_stack_head->process(_head_input, n);
    const Eigen::MatrixXf& result = _post_stack_head->GetOutput();
    for (int c = 0; c < out_channels; ++c)
      for (int t = 0; t < n; ++t)
        out[c][t] = result(c, t);
  }
  else if (out_channels == 1)
  {
    Eigen::Map<Eigen::RowVectorXf>(out[0], n) = _head_scale * last.row(0).head(n);
  }
  else
  {
    // Without a post-stack head, out_channels is the last array's head_size, so c stays within the
    // rows of last.
    for (int c = 0; c < out_channels; ++c)
      for (int t = 0; t < n; ++t)
        out[c][t] = _head_scale * last(c, t);
  }
}
} // namespace nam::wavenet

NAM_ARCHITECTURE_ANCHOR(wavenet)

static nam::ConfigParserHelper registerWaveNet(nam::wavenet::kArchitectureName, nam::wavenet::create_config);
