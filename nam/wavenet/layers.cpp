/*
 * Runs the WaveNet layer arrays block by block and keeps weight counting, weight loading and
 * construction in step with each other. Samples pass through a rechannel product, then through the
 * layers, each handing its residual output to the next and adding its activated frames to the
 * shared head sum, which a last convolution turns into the head output. A layer takes the fused
 * tanh kernel where its shape allows and the general path otherwise. Weights must be loaded and
 * SetMaxBufferSize called before processing, with no block longer than that size.
 */
#include "nam/wavenet/layers.h"

#include "nam/wavenet/fused_layer.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet
{
namespace
{
// Gated and blended layers need two hidden blocks of B rows, one for each activation. With a
// bottleneck of 8 the convolution and the mixin then produce 16 rows, and the activation leaves
// its result in the top 8.
int gateFactor(GatingMode mode) { return mode == GatingMode::none ? 1 : 2; }

// A null pointer stands for an inactive FiLM, and the processing code tests the pointer instead of
// the params.
std::unique_ptr<FiLM> makeFiLM(const FiLMParams& p, int condition_size, int target_rows)
{
  if (!p.active)
    return nullptr;
  return std::make_unique<FiLM>(condition_size, target_rows, p.shift, p.groups);
}

// Shared by the Layer constructor and Layer::weight_count, so a configuration that cannot be built
// cannot be counted either.
void checkLayerParams(const LayerParams& p)
{
  if (!p.layer1x1_params.active)
  {
    if (p.bottleneck != p.channels)
      throw std::invalid_argument("When layer1x1.active is false, bottleneck (" + std::to_string(p.bottleneck)
                                  + ") must equal channels (" + std::to_string(p.channels) + ")");
    if (p.layer1x1_post_film.active)
      throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
  }
  if (!p.head1x1_params.active && p.head1x1_post_film.active)
    throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
  if (p.bottleneck < 1)
    throw std::invalid_argument("WaveNet layer: bottleneck must be positive (got " + std::to_string(p.bottleneck)
                                + ")");
  // Both activations see B rows at a time (the whole hidden block in mode none, where G is 1).
  activations::check_slope_count(p.activation_config, p.bottleneck, "WaveNet layer activation");
  // In mode none the secondary activation is a placeholder that is never applied, so its slope
  // count is not checked.
  if (p.gating_mode != GatingMode::none)
    activations::check_slope_count(p.secondary_activation_config, p.bottleneck, "WaveNet layer secondary activation");
}
} // namespace

LayerArrayParams::LayerArrayParams(
  int input_size_, int condition_size_, int head_size_, int head_kernel_size_, int channels_, int bottleneck_,
  std::vector<int> kernel_sizes_, std::vector<int> dilations_,
  std::vector<activations::ActivationConfig> activation_configs_, std::vector<GatingMode> gating_modes_,
  bool head_bias_, int groups_input_, int groups_input_mixin_, Layer1x1Params layer1x1_params_,
  Head1x1Params head1x1_params_, std::vector<activations::ActivationConfig> secondary_activation_configs_,
  FiLMParams conv_pre_film_, FiLMParams conv_post_film_, FiLMParams input_mixin_pre_film_,
  FiLMParams input_mixin_post_film_, FiLMParams activation_pre_film_, FiLMParams activation_post_film_,
  FiLMParams layer1x1_post_film_, FiLMParams head1x1_post_film_)
: input_size(input_size_)
, condition_size(condition_size_)
, head_size(head_size_)
, head_kernel_size(head_kernel_size_)
, channels(channels_)
, bottleneck(bottleneck_)
, kernel_sizes(std::move(kernel_sizes_))
, dilations(std::move(dilations_))
, activation_configs(std::move(activation_configs_))
, gating_modes(std::move(gating_modes_))
, head_bias(head_bias_)
, groups_input(groups_input_)
, groups_input_mixin(groups_input_mixin_)
, layer1x1_params(layer1x1_params_)
, head1x1_params(head1x1_params_)
, secondary_activation_configs(std::move(secondary_activation_configs_))
, conv_pre_film(conv_pre_film_)
, conv_post_film(conv_post_film_)
, input_mixin_pre_film(input_mixin_pre_film_)
, input_mixin_post_film(input_mixin_post_film_)
, activation_pre_film(activation_pre_film_)
, activation_post_film(activation_post_film_)
, layer1x1_post_film(layer1x1_post_film_)
, head1x1_post_film(head1x1_post_film_)
{
  // Reads the member, because the vector parameters were moved from in the initializer list.
  const std::string d = std::to_string(dilations.size());
  if (head_kernel_size < 1)
    throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
  if (kernel_sizes.empty())
    throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
  // for_layer indexes all these vectors with the same i and no bounds check, so equal lengths are
  // what keeps it in range. As kernel_sizes is already known to be non-empty, equality also rules
  // out empty dilations.
  auto same = [&](size_t count, const char* name) {
    if (count != dilations.size())
      throw std::invalid_argument("LayerArrayParams: dilations size (" + d + ") must match " + name + " size ("
                                  + std::to_string(count) + ")");
  };
  same(kernel_sizes.size(), "kernel_sizes");
  same(activation_configs.size(), "activation_configs");
  same(gating_modes.size(), "gating_modes");
  same(secondary_activation_configs.size(), "secondary_activation_configs");
}

// Picks layer i out of the per-layer lists and copies the settings the whole array shares. i must
// be below dilations.size().
LayerParams LayerParams::for_layer(const LayerArrayParams& a, size_t i)
{
  // Aggregate initialization goes by position, so this order must follow the members of
  // LayerParams. Two swapped ints would still compile.
  return LayerParams{a.condition_size,
                     a.channels,
                     a.bottleneck,
                     a.kernel_sizes[i],
                     a.dilations[i],
                     a.activation_configs[i],
                     a.gating_modes[i],
                     a.groups_input,
                     a.groups_input_mixin,
                     a.layer1x1_params,
                     a.head1x1_params,
                     a.secondary_activation_configs[i],
                     a.conv_pre_film,
                     a.conv_post_film,
                     a.input_mixin_pre_film,
                     a.input_mixin_post_film,
                     a.activation_pre_film,
                     a.activation_post_film,
                     a.layer1x1_post_film,
                     a.head1x1_post_film};
}

// The 1x1 turns each condition frame into the scale rows followed, with shift, by the same number
// of offset rows. For 8 target rows with shift it has 16 outputs: rows 0 to 7 scale and rows 8 to
// 15 are added.
FiLM::FiLM(int condition_size, int target_rows, bool shift, int groups)
: _conv(condition_size, target_rows * (shift ? 2 : 1), true, groups)
, _shift(shift)
, _rows(target_rows)
{
}

// Must describe the same convolution as the constructor, or the expected total drifts from what
// set_weights_ consumes.
int64_t FiLM::weight_count(int condition_size, int target_rows, bool shift, int groups)
{
  return Conv1x1::weight_count(condition_size, target_rows * (shift ? 2 : 1), true, groups);
}

void FiLM::SetMaxBufferSize(int max_block_size)
{
  _conv.SetMaxBufferSize(max_block_size);
  _output.resize(_rows, max_block_size);
}

// Leaves the result in _output and x unchanged. Each element becomes x * scale + offset: with x =
// 2, scale 3 and offset 1 it is 7. The first _rows rows of x are used.
void FiLM::Process(const ConstMatrixView& x, const ConstMatrixView& condition, int n)
{
  _conv.process_(condition, n);
  const auto& film = _conv.GetOutput();
  auto out = _output.leftCols(n);
  if (_shift)
    out.array() = x.topLeftCorner(_rows, n).array() * film.topLeftCorner(_rows, n).array()
                  + film.block(_rows, 0, _rows, n).array();
  else
    out.array() = x.topLeftCorner(_rows, n).array() * film.topLeftCorner(_rows, n).array();
}

// In-place form: the result is computed in _output and then copied back over the first _rows rows
// of x, leaving further rows alone.
void FiLM::Process_(MatrixView x, const ConstMatrixView& condition, int n)
{
  Process(x, condition, n);
  x.topLeftCorner(_rows, n) = _output.leftCols(n);
}

namespace detail
{
// The convolution and the input mixin have the same output width because their outputs are summed.
// Only the convolution carries a bias, since a second one in the sum would be redundant.
Layer::Layer(const LayerParams& p)
: _conv(p.channels, gateFactor(p.gating_mode) * p.bottleneck, p.kernel_size, true, p.dilation, p.groups_input)
, _input_mixin(p.condition_size, gateFactor(p.gating_mode) * p.bottleneck, false, p.groups_input_mixin)
, _activation(activations::Activation::get_activation(p.activation_config))
, _gating_mode(p.gating_mode)
, _bottleneck(p.bottleneck)
{
  // Runs after the initializer list, so the convolution and the mixin already exist when a bad
  // combination throws.
  checkLayerParams(p);
  const int B = p.bottleneck, C = p.channels, GB = gateFactor(p.gating_mode) * B;
  if (p.layer1x1_params.active)
    _layer1x1 = std::make_unique<Conv1x1>(B, C, true, p.layer1x1_params.groups);
  if (p.head1x1_params.active)
    _head1x1 = std::make_unique<Conv1x1>(B, p.head1x1_params.out_channels, true, p.head1x1_params.groups);
  // In this case the activated _hidden is itself the head contribution, and Process_ does not
  // write _head_output.
  _head_output_is_hidden = p.gating_mode == GatingMode::none && !p.head1x1_params.active;
  if (p.gating_mode == GatingMode::blended)
    _blended_activation = std::make_unique<gating_activations::BlendedActivation>(
      _activation, activations::Activation::get_activation(p.secondary_activation_config), B);
  else if (p.gating_mode == GatingMode::gated)
    _gating_activation = std::make_unique<gating_activations::GatingActivation>(
      _activation, activations::Activation::get_activation(p.secondary_activation_config), B);
  // Each FiLM has as many rows as the signal at its place: C before the convolution, GB while both
  // halves exist, the condition size on the mixin input, and B once the activation has joined the
  // halves. For B = 8 in a gated layer that is 16 rows before the activation and 8 after it.
  _conv_pre_film = makeFiLM(p.conv_pre_film, p.condition_size, C);
  _conv_post_film = makeFiLM(p.conv_post_film, p.condition_size, GB);
  _input_mixin_pre_film = makeFiLM(p.input_mixin_pre_film, p.condition_size, p.condition_size);
  _input_mixin_post_film = makeFiLM(p.input_mixin_post_film, p.condition_size, GB);
  _activation_pre_film = makeFiLM(p.activation_pre_film, p.condition_size, GB);
  _activation_post_film = makeFiLM(p.activation_post_film, p.condition_size, B);
  if (_layer1x1)
    _layer1x1_post_film = makeFiLM(p.layer1x1_post_film, p.condition_size, C);
  if (_head1x1)
    _head1x1_post_film = makeFiLM(p.head1x1_post_film, p.condition_size, p.head1x1_params.out_channels);
  // The fused kernel computes one fixed graph: tanh, no gating, no FiLM, a square 1x1 and no head
  // 1x1. An option added to the layer must be excluded here, or the kernel would silently skip it.
  // Weight pointers are tested per call in ProcessFused_.
  _fusable = p.gating_mode == GatingMode::none && p.activation_config.type == activations::ActivationType::Tanh
             && _layer1x1 && !_head1x1 && B == C && fused_layer_supported(C) && !p.conv_pre_film.active
             && !p.conv_post_film.active && !p.input_mixin_pre_film.active && !p.input_mixin_post_film.active
             && !p.activation_pre_film.active && !p.activation_post_film.active && !p.layer1x1_post_film.active
             && !p.head1x1_post_film.active;
}

// Counts from the params alone, without building a layer, and must mirror the constructor and
// set_weights_ term by term. An ungrouped mode none layer with C = B = 8, one condition row and
// kernel size 3 needs 192 + 8 for the convolution, 8 for the mixin and 64 + 8 for the 1x1, so 280.
int64_t Layer::weight_count(const LayerParams& p)
{
  checkLayerParams(p);
  const int B = p.bottleneck, C = p.channels, GB = gateFactor(p.gating_mode) * B, S = p.condition_size;
  int64_t n = Conv1D::weight_count(C, GB, p.kernel_size, true, p.groups_input)
              + Conv1x1::weight_count(S, GB, false, p.groups_input_mixin);
  if (p.layer1x1_params.active)
    n += Conv1x1::weight_count(B, C, true, p.layer1x1_params.groups);
  if (p.head1x1_params.active)
    n += Conv1x1::weight_count(B, p.head1x1_params.out_channels, true, p.head1x1_params.groups);
  auto film = [&](const FiLMParams& f, int rows) {
    if (f.active)
      n += FiLM::weight_count(S, rows, f.shift, f.groups);
  };
  film(p.conv_pre_film, C);
  film(p.conv_post_film, GB);
  film(p.input_mixin_pre_film, S);
  film(p.input_mixin_post_film, GB);
  film(p.activation_pre_film, GB);
  film(p.activation_post_film, B);
  if (p.layer1x1_params.active)
    film(p.layer1x1_post_film, C);
  if (p.head1x1_params.active)
    film(p.head1x1_post_film, p.head1x1_params.out_channels);
  return n;
}

// Sizes and zeroes the buffers for blocks of up to n frames. Process_ passes raw pointers into
// them, so a longer block would write past their end.
void Layer::SetMaxBufferSize(int n)
{
  _conv.SetMaxBufferSize(n);
  _input_mixin.SetMaxBufferSize(n);
  _hidden.setZero(_conv.get_out_channels(), n);
  if (_layer1x1)
    _layer1x1->SetMaxBufferSize(n);
  _layer_output.setZero(_conv.get_in_channels(), n);
  _head_output.setZero(_head1x1 ? _head1x1->get_out_channels() : _bottleneck, n);
  if (_head1x1)
    _head1x1->SetMaxBufferSize(n);
  for (FiLM* f : {_conv_pre_film.get(), _conv_post_film.get(), _input_mixin_pre_film.get(),
                  _input_mixin_post_film.get(), _activation_pre_film.get(), _activation_post_film.get(),
                  _layer1x1_post_film.get(), _head1x1_post_film.get()})
    if (f)
      f->SetMaxBufferSize(n);
}

// The cursor is read in sequence, so this order is the layout of the weight list: convolution,
// mixin, layer 1x1, head 1x1, then the FiLMs in the order of the list below. Moving one entry
// would load the wrong values into those after it.
void Layer::set_weights_(WeightCursor& w)
{
  _conv.set_weights_(w);
  _input_mixin.set_weights_(w);
  if (_layer1x1)
    _layer1x1->set_weights_(w);
  if (_head1x1)
    _head1x1->set_weights_(w);
  for (FiLM* f : {_conv_pre_film.get(), _conv_post_film.get(), _input_mixin_pre_film.get(),
                  _input_mixin_post_film.get(), _activation_pre_film.get(), _activation_post_film.get(),
                  _layer1x1_post_film.get(), _head1x1_post_film.get()})
    if (f)
      f->set_weights_(w);
}

// The input is not yet in the convolution's history, and the output stays in _layer_output.
void Layer::Process(const ConstMatrixView& x, const ConstMatrixView& condition, int n)
{
  Process_(x, condition, n, false, nullptr);
}

// Offers the convolution's history as the place for the previous stage to write n input frames. It
// returns null where Process_ could not use the fused product, because the fallback calls
// _conv.Process, which has no way to be told that the input is already in place.
float* Layer::ReserveInput_(int n)
{
  if (_conv_pre_film || _conv_post_film || _input_mixin_pre_film || _input_mixin_post_film || !_input_mixin.is_dense())
    return nullptr;
  return _conv.ReserveInput_(n);
}

// Returns false before any output is written when the kernel cannot be used, and the caller then
// runs Process_. On success it has also added the hidden frames to head_sum, which must have
// exactly C rows per frame.
bool Layer::ProcessFused_(const ConstMatrixView& x, const ConstMatrixView& condition, int n, bool input_in_history,
                          float* output_target, float* head_sum)
{
  if (!_fusable || !_input_mixin.weight_data() || !_layer1x1->weight_data() || !_layer1x1->bias_data())
    return false;
  const float* history = _conv.PrepareHistory_(x, n, input_in_history);
  if (!history)
    return false;
  const int C = int(_conv.get_in_channels());
  // Filled by position, so the order must follow the FusedLayerArgs members. The kernel reads
  // earlier frames in front of the history pointer.
  const FusedLayerArgs args{C,
                            history,
                            int(_conv.get_kernel_size()),
                            _conv.get_dilation(),
                            _conv.stacked_weight_data(),
                            _conv.bias_data(),
                            _input_mixin.weight_data(),
                            int(_input_mixin.get_in_channels()),
                            condition.data(),
                            int(condition.outerStride()),
                            _layer1x1->weight_data(),
                            _layer1x1->bias_data(),
                            output_target ? output_target : _layer_output.data(),
                            head_sum,
                            n};
  const bool done = fused_layer_tanh(args);
  // Comes after the kernel, which still needs the history position that PrepareHistory_ returned.
  _conv.AdvanceHistory_(n);
  return done;
}

// General path for every gating mode and FiLM placement. Leaves the residual output in
// output_target when one is given, otherwise in _layer_output, and the head contribution in
// _hidden or _head_output.
void Layer::Process_(const ConstMatrixView& x, const ConstMatrixView& condition, int n, bool input_in_history,
                     float* output_target)
{
  // Without FiLMs around them, the dilated convolution and the input mixin are one fused product
  // written straight into _hidden.
  nam::detail::ProductTerm mixinTerm{nullptr, 0, nullptr, 0};
  // The order of the && terms matters: as_term_ fills mixinTerm before ProcessInto_ reads it. If
  // either declines, the separate steps below run instead.
  const bool fused = !_conv_pre_film && !_conv_post_film && !_input_mixin_pre_film && !_input_mixin_post_film
                     && _input_mixin.as_term_(condition, mixinTerm)
                     && _conv.ProcessInto_(x, n, _hidden.data(), int(_hidden.rows()), mixinTerm, input_in_history);
  if (!fused)
  {
    if (_conv_pre_film)
    {
      _conv_pre_film->Process(x, condition, n);
      _conv.Process(_conv_pre_film->GetOutput(), n);
    }
    else
      _conv.Process(x, n);
    if (_conv_post_film)
      _conv_post_film->Process_(_conv.GetOutput(), condition, n);

    if (_input_mixin_pre_film)
    {
      _input_mixin_pre_film->Process(condition, condition, n);
      _input_mixin.process_(_input_mixin_pre_film->GetOutput(), n);
    }
    else
      _input_mixin.process_(condition, n);
    if (_input_mixin_post_film)
      _input_mixin_post_film->Process_(_input_mixin.GetOutput(), condition, n);

    _hidden.leftCols(n).noalias() = _conv.GetOutput().leftCols(n) + _input_mixin.GetOutput().leftCols(n);
  }
  if (_activation_pre_film)
    _activation_pre_film->Process_(_hidden, condition, n);

  const int B = _bottleneck;
  // Set when the layer 1x1 wrote x + its output straight into _layer_output.
  bool residualDone = false;
  // The post-layer-1x1 FiLM is built and loaded in every mode but applied only in blended mode,
  // where the layer's trained graph places it; none and gated layers leave the 1x1 output as it is.
  if (_gating_mode == GatingMode::none)
  {
    // The frames are whole contiguous columns, so one call covers rows * n values. With 8 rows and
    // 64 frames that is 512.
    _activation->apply(_hidden.data(), _hidden.rows() * int64_t(n));
    if (_activation_post_film)
      _activation_post_film->Process_(_hidden, condition, n);
    // Passing x lets the 1x1 add the residual while it writes. If it declines, process_ leaves the
    // plain product in its own output and the sum is formed at the end.
    if (_layer1x1
        && _layer1x1->process_into_(_hidden, n, output_target ? output_target : _layer_output.data(),
                                    int(_layer_output.rows()), x.data(), int(x.outerStride())))
      residualDone = true;
    else if (_layer1x1)
      _layer1x1->process_(_hidden, n);
  }
  else
  {
    // From here on only the top B rows are meaningful; the lower half was input to the activation
    // and is not read again.
    auto top = _hidden.topLeftCorner(B, n);
    if (_gating_mode == GatingMode::gated)
      _gating_activation->apply(_hidden.leftCols(n), _hidden.topLeftCorner(B, n));
    else
      _blended_activation->apply(_hidden.leftCols(n), _hidden.topLeftCorner(B, n));
    if (_activation_post_film)
      _activation_post_film->Process_(top, condition, n);
    if (_layer1x1)
    {
      _layer1x1->process_(top, n);
      if (_gating_mode == GatingMode::blended && _layer1x1_post_film)
        _layer1x1_post_film->Process_(_layer1x1->GetOutput(), condition, n);
    }
  }

  if (_head1x1)
  {
    // In mode none _hidden has exactly B rows and goes in whole. Otherwise the lower half has to
    // be cut off.
    if (_gating_mode == GatingMode::none)
      _head1x1->process_(_hidden, n);
    else
      _head1x1->process_(_hidden.topRows(B), n);
    if (_head1x1_post_film)
      _head1x1_post_film->Process_(_head1x1->GetOutput(), condition, n);
    _head_output.leftCols(n) = _head1x1->GetOutput().leftCols(n);
  }
  else if (_gating_mode != GatingMode::none)
    _head_output.leftCols(n) = _hidden.topLeftCorner(B, n);

  // With an output_target the 1x1 wrote there and not to _layer_output, so going on would
  // overwrite the result with stale frames.
  if (residualDone)
    return;
  // Without a layer 1x1 the input passes on unchanged, and the layer affects only the head sum.
  if (_layer1x1)
    _layer_output.leftCols(n).noalias() = x.leftCols(n) + _layer1x1->GetOutput().leftCols(n);
  else
    _layer_output.leftCols(n) = x.leftCols(n);
  if (output_target)
    Eigen::Map<Eigen::MatrixXf>(output_target, _layer_output.rows(), n) = _layer_output.leftCols(n);
}

// The head convolution takes what each layer contributes: the head 1x1's channels when that is
// active, otherwise the bottleneck.
LayerArray::LayerArray(const LayerArrayParams& p)
: _rechannel(p.input_size, p.channels, false, 1)
, _head_rechannel(p.head1x1_params.active ? p.head1x1_params.out_channels : p.bottleneck, p.head_size,
                  p.head_kernel_size, p.head_bias, 1, 1)
, _head_input_size(p.head1x1_params.active ? p.head1x1_params.out_channels : p.bottleneck)
{
  // Reserving first keeps emplace_back from relocating layers that are already built.
  _layers.reserve(p.dilations.size());
  for (size_t i = 0; i < p.dilations.size(); ++i)
    _layers.emplace_back(LayerParams::for_layer(p, i));
}

// Follows the order of set_weights_: rechannel without bias, the layers, then the head
// convolution.
int64_t LayerArray::weight_count(const LayerArrayParams& p)
{
  const int headIn = p.head1x1_params.active ? p.head1x1_params.out_channels : p.bottleneck;
  int64_t n = Conv1x1::weight_count(p.input_size, p.channels, false, 1);
  for (size_t i = 0; i < p.dilations.size(); ++i)
    n += Layer::weight_count(LayerParams::for_layer(p, i));
  return n + Conv1D::weight_count(headIn, p.head_size, p.head_kernel_size, p.head_bias, 1);
}

// Counts the past frames needed besides the current one. Kernel size 3 with dilations 1, 2 and 4
// and a head kernel of 1 gives 0 + 2 + 4 + 8 = 14. The cast keeps the product in 64 bits.
int64_t LayerArray::GetReceptiveField() const
{
  int64_t rf = _head_rechannel.get_kernel_size() - 1;
  for (const auto& layer : _layers)
    rf += int64_t(layer.get_dilation()) * (layer.get_kernel_size() - 1);
  return rf;
}

void LayerArray::SetMaxBufferSize(int n)
{
  _rechannel.SetMaxBufferSize(n);
  _head_rechannel.SetMaxBufferSize(n);
  for (auto& layer : _layers)
    layer.SetMaxBufferSize(n);
  _layer_outputs.setZero(_layers.empty() ? 0 : _layers.front().get_channels(), n);
  _head_inputs.setZero(_head_input_size, n);
}

void LayerArray::set_weights_(WeightCursor& w)
{
  _rechannel.set_weights_(w);
  for (auto& layer : _layers)
    layer.set_weights_(w);
  _head_rechannel.set_weights_(w);
}

// Adds to whatever _head_inputs already holds and never clears it, so the caller must zero or seed
// its first n columns before each block. With three layers whose histories can all be reserved,
// data goes from the rechannel into the histories of layers 0, 1 and 2 and then into
// _layer_outputs.
void LayerArray::ProcessInner(const ConstMatrixView& layer_inputs, const ConstMatrixView& condition, int n)
{
  // The rechannel, and each layer, write straight into the next layer's history where they can, so
  // the next convolution need not copy its input.
  float* input = _layers.empty() ? nullptr : _layers.front().ReserveInput_(n);
  if (!input
      || !_rechannel.process_into_(layer_inputs, n, input, int(_layers.front().get_channels()), nullptr, 0))
  {
    // Clearing the pointer makes the first layer read the rechannel's own output and tells it that
    // its history is still unfilled.
    input = nullptr;
    _rechannel.process_(layer_inputs, n);
  }
  for (size_t i = 0; i < _layers.size(); ++i)
  {
    // The last layer writes the array's output in place.
    float* target = i + 1 < _layers.size() ? _layers[i + 1].ReserveInput_(n) : _layer_outputs.data();
    const long C = _layers[i].get_channels();
    // A null input means the previous stage had no target and kept its result, so it is fetched
    // from that stage. Otherwise the frames are viewed where they were written, and the previous
    // layer's own output may be stale.
    const ConstMatrixView x = input ? ConstMatrixView(Eigen::Map<const Eigen::MatrixXf>(input, C, n))
                              : i == 0 ? ConstMatrixView(_rechannel.GetOutput())
                                       : ConstMatrixView(_layers[i - 1].GetOutput());
    // Taken before input is overwritten: inHistory describes this layer's input, while input now
    // points to where the next layer will find its own.
    const bool inHistory = input != nullptr;
    input = target;
    // The kernel adds C rows per frame straight into the head sum, so the widths must match. On
    // success the contribution is already added, and the code below would count it twice.
    if (C == _head_input_size
        && _layers[i].ProcessFused_(x, condition, n, inHistory, target, _head_inputs.data()))
      continue;
    _layers[i].Process_(x, condition, n, inHistory, target);
    const Eigen::MatrixXf& contribution = _layers[i].GetHeadContribution();
    // Equal row counts mean there are no gaps between columns, so the flat loop over rows * n
    // values is valid. Otherwise only the top _head_input_size rows are added, column by column.
    if (contribution.rows() == _head_input_size)
    {
      // Both are whole columns: one contiguous run.
      float* sum = _head_inputs.data();
      const float* add = contribution.data();
      const int64_t count = int64_t(_head_input_size) * n;
      for (int64_t k = 0; k < count; ++k)
        sum[k] += add[k];
    }
    else
      _head_inputs.leftCols(n) += contribution.topLeftCorner(_head_input_size, n);
  }
  // Runs once, after the last layer, because it needs the complete sum.
  _head_rechannel.Process(_head_inputs, n);
}
} // namespace detail
} // namespace nam::wavenet
