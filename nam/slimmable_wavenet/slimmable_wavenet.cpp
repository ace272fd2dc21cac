/*
 * Cuts a narrower WaveNet out of a full weight list and swaps it in while audio runs. A size
 * becomes one channel count per layer array, and those counts drive a slicer that copies weights
 * in the order WaveNet reads them. The finished model passes through _pending to process(), which
 * parks the replaced one in _retired for the staging side to free. Since process() changes
 * _current_channels, the staging side tracks the counts in use through _base_channels and
 * _published_channels instead.
 */
#include "nam/slimmable_wavenet/slimmable_wavenet.h"
#include "nam/json_int.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "nam/get_dsp.h"
#include "nam/limits.h"
#include "nam/weights.h"
#include "nam/wavenet/wavenet.h"

namespace nam::slimmable_wavenet
{
namespace
{
using wavenet::FiLMParams;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

// Runs for the base class argument, before the layer arrays are moved into their member; the throw
// keeps back() from being called on an empty vector.
int lastHeadSize(const std::vector<LayerArrayParams>& params)
{
  if (params.empty())
    throw std::runtime_error("SlimmableWavenet: at least one layer array is required");
  return params.back().head_size;
}

void fail(const char* text) { throw std::runtime_error(std::string("SlimmableWavenet: ") + text); }

// Copies the leading rows and columns of the modules of a full weight list, in its order.
struct Slicer
{
  const std::vector<float>& src;
  size_t pos = 0;
  std::vector<float> out;

  // A module of R rows by K columns stored row after row, each entry a run of `taps` values, then R
  // biases when it has them; keeps rows below R2 and columns below K2.
  void take(int R, int K, int taps, bool bias, int R2, int K2)
  {
    // Widened before multiplying so large shapes do not overflow int. pos moves only after this
    // check, so the subtraction cannot wrap.
    const size_t count = size_t(R) * size_t(K) * size_t(taps) + (bias ? size_t(R) : 0);
    if (src.size() - pos < count)
      throw WeightsExhausted(src.size());
    // pos moves past dropped entries too, so the next module starts in the right place. take(4, 4,
    // 1, true, 2, 2) reads 20 values and keeps offsets 0, 1, 4, 5 and biases 16, 17.
    for (int r = 0; r < R; ++r)
      for (int k = 0; k < K; ++k)
        for (int t = 0; t < taps; ++t, ++pos)
          if (r < R2 && k < K2)
            out.push_back(src[pos]);
    if (bias)
      for (int r = 0; r < R; ++r, ++pos)
        if (r < R2)
          out.push_back(src[pos]);
  }

  void film(const FiLMParams& f, int condition_size, int T, int T2)
  {
    if (!f.active)
      return;
    const int S = f.shift ? 2 : 1;
    take(T * S, condition_size, 1, true, T2 * S, condition_size);
  }
};

bool anyFiLMGrouped(const LayerArrayParams& p)
{
  for (const FiLMParams* f : {&p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film,
                              &p.activation_pre_film, &p.activation_post_film, &p.layer1x1_post_film,
                              &p.head1x1_post_film})
    if (f->active && f->groups != 1)
      return true;
  return false;
}
} // namespace

SlimmableWavenet::SlimmableWavenet(std::vector<LayerArrayParams> layer_array_params,
                                   std::vector<std::vector<int>> per_array_allowed_channels, int in_channels_,
                                   float head_scale, bool with_head, nlohmann::json condition_dsp,
                                   std::vector<float> weights, double expected_sample_rate_)
: DSP(in_channels_, lastHeadSize(layer_array_params), expected_sample_rate_)
, _layer_array_params(std::move(layer_array_params))
, _per_array_allowed_channels(std::move(per_array_allowed_channels))
, _in_channels(in_channels_)
, _head_scale(head_scale)
, _with_head(with_head)
, _condition_dsp_config(std::move(condition_dsp))
, _weights(std::move(weights))
{
  if (_per_array_allowed_channels.size() != _layer_array_params.size())
    fail("per_array_allowed_channels size must match number of layer arrays");
  bool any = false;
  for (size_t m = 0; m < _per_array_allowed_channels.size(); ++m)
  {
    // An empty list leaves that array at full width. Any other, such as 4, 8, 16, must rise
    // strictly and end at the array's own count, so size 1 picks the full model.
    const auto& list = _per_array_allowed_channels[m];
    if (list.empty())
      continue;
    any = true;
    for (size_t i = 1; i < list.size(); ++i)
      if (list[i] <= list[i - 1])
        fail("allowed_channels must be sorted ascending");
    if (list.back() != _layer_array_params[m].channels)
      fail("last allowed_channels entry must equal the full channel count for that array");
  }
  if (!any)
    fail("at least one layer array must have allowed_channels");
  if (_with_head)
    fail("post-stack head is not supported");
  std::vector<int> full;
  for (const auto& p : _layer_array_params)
    full.push_back(p.channels);
  _rebuild_model(full);
}

SlimmableWavenet::~SlimmableWavenet()
{
  delete _pending.exchange(nullptr);
  CollectRetired();
}

void SlimmableWavenet::CollectRetired()
{
  for (auto& slot : _retired)
    delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

// The exchange returns whatever was still staged, to be freed on the calling thread; it returns
// null when the audio thread has already taken it.
void SlimmableWavenet::_pending_store_release(StagedSlimModel* staged)
{
  delete _pending.exchange(staged, std::memory_order_acq_rel);
}

void SlimmableWavenet::_pending_clear_release() { _pending_store_release(nullptr); }

// After a Reset the new model gets that rate and block size; before one, only the buffer size, if
// set. With neither, it stays unprepared until a later call forwards them.
void SlimmableWavenet::_prepare_(DSP& model)
{
  if (_last_max_block_size > 0)
    model.Reset(_last_sample_rate, _last_max_block_size);
  else if (max_block_size > 0)
    model.SetMaxBufferSize(max_block_size);
}

// Installs the model without the hand-over, so it must not run beside process(). Building comes
// before the assignments, so a throw leaves the active model and its counts in place.
void SlimmableWavenet::_rebuild_model(const std::vector<int>& channels)
{
  if (channels == _current_channels && _active_model)
    return;
  _pending_clear_release();
  std::shared_ptr<DSP> model = _create_wavenet_for_channels(channels);
  _prepare_(*model);
  _active_model = std::move(model);
  _current_channels = channels;
  _base_channels = channels;
  _published = false;
}

std::vector<int> SlimmableWavenet::ChannelsForSize(double size) const
{
  // A NaN would fail the comparison below and reach the integer cast, where its result is
  // undefined.
  if (std::isnan(size))
    size = 1.0;
  std::vector<int> channels;
  for (size_t m = 0; m < _layer_array_params.size(); ++m)
  {
    const auto& list = _per_array_allowed_channels[m];
    if (list.empty())
    {
      channels.push_back(_layer_array_params[m].channels);
      continue;
    }
    const int64_t L = int64_t(list.size());
    // Gives each entry an equal share of 0..1: with 4, 8, 16, 32 a size of 0.5 gives index 2,
    // hence 16, and 1.0 gives 4, capped to 3. Comparing as double keeps huge or infinite sizes
    // away from the cast.
    const double scaled = std::floor(double(L) * std::max(size, 0.0));
    const int64_t index = scaled >= double(L - 1) ? L - 1 : int64_t(scaled);
    channels.push_back(list[size_t(index)]);
  }
  return channels;
}

void SlimmableWavenet::SetSlimmableSize(double size) { _stage_rebuild_model(ChannelsForSize(size)); }

std::vector<double> SlimmableWavenet::GetSlimmableSizeBreakpoints() const
{
  // Lists of 2 and 4 entries give 0.5 and 0.25, 0.5, 0.75. Sorting puts the equal values side by
  // side, which std::unique needs to drop one.
  std::vector<double> points;
  for (const auto& list : _per_array_allowed_channels)
    for (size_t i = 1; i < list.size(); ++i)
      points.push_back(double(i) / double(list.size()));
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

void SlimmableWavenet::_stage_rebuild_model(const std::vector<int>& channels)
{
  CollectRetired();
  // With nothing pending, the audio thread cannot change the model in use, so its counts are known:
  // those of the model taken last when the audio thread took it, else those before it.
  std::unique_ptr<StagedSlimModel> held(_pending.exchange(nullptr, std::memory_order_acq_rel));
  if (!held && _published)
    _base_channels = _published_channels;
  _published = false;
  // The counts are copied before the pointer goes out, because the audio thread may swap
  // staged->channels as soon as it can see the object.
  auto publish = [this](std::unique_ptr<StagedSlimModel> staged) {
    _published_channels = staged->channels;
    _published = true;
    _pending_store_release(staged.release());
  };

  if (channels == _base_channels && _active_model)
    return; // the counts in use: a staged model is no longer wanted
  if (held && held->channels == channels)
  {
    publish(std::move(held));
    return;
  }
  auto staged = std::make_unique<StagedSlimModel>();
  try
  {
    std::shared_ptr<DSP> model = _create_wavenet_for_channels(channels);
    _prepare_(*model);
    staged->model = std::move(model);
  }
  catch (...)
  {
    // A failed build puts the withdrawn model back, so the audio thread can still take it.
    if (held)
      publish(std::move(held));
    throw;
  }
  staged->channels = channels;
  held.reset();
  publish(std::move(staged));
}

void SlimmableWavenet::process(float** input, float** output, int num_frames)
{
  if (_pending.load(std::memory_order_acquire) != nullptr)
  {
    // A free slot is found before the staged model is taken; with none free, it would stay in
    // _pending for a later block.
    for (auto& slot : _retired)
    {
      // Only this thread fills a slot, so one seen empty stays empty until it does.
      if (slot.load(std::memory_order_acquire) != nullptr)
        continue;
      // The staging side may withdraw the model between the load and this exchange, so null is
      // possible and the slot then stays empty.
      if (StagedSlimModel* staged = _pending.exchange(nullptr, std::memory_order_acq_rel))
      {
        // After the swaps the staged object holds the replaced model and its counts; storing it in
        // the slot passes ownership to CollectRetired without freeing or allocating.
        _active_model.swap(staged->model);
        _current_channels.swap(staged->channels);
        slot.store(staged, std::memory_order_release);
      }
      break;
    }
  }
  if (_active_model)
    _active_model->process(input, output, num_frames);
}

void SlimmableWavenet::prewarm()
{
  if (_active_model)
    _active_model->prewarm();
  if (StagedSlimModel* staged = _pending.load(std::memory_order_acquire))
    staged->model->prewarm();
}

void SlimmableWavenet::Reset(double sample_rate, int max_block_size_)
{
  _last_sample_rate = sample_rate;
  _last_max_block_size = max_block_size_;
  DSP::SetMaxBufferSize(max_block_size_);
  CollectRetired();
  if (_active_model)
    _active_model->Reset(sample_rate, max_block_size_);
  if (StagedSlimModel* staged = _pending.load(std::memory_order_acquire))
    staged->model->Reset(sample_rate, max_block_size_);
}

void SlimmableWavenet::SetPrewarmOnReset(bool prewarm)
{
  DSP::SetPrewarmOnReset(prewarm);
  if (_active_model)
    _active_model->SetPrewarmOnReset(prewarm);
  if (StagedSlimModel* staged = _pending.load(std::memory_order_acquire))
    staged->model->SetPrewarmOnReset(prewarm);
}

void SlimmableWavenet::SetMaxBufferSize(int max_block_size_)
{
  DSP::SetMaxBufferSize(max_block_size_);
  if (_active_model)
    _active_model->SetMaxBufferSize(max_block_size_);
  if (StagedSlimModel* staged = _pending.load(std::memory_order_acquire))
    staged->model->SetMaxBufferSize(max_block_size_);
}

std::unique_ptr<DSP> SlimmableWavenet::_create_wavenet_for_channels(const std::vector<int>& channels)
{
  const size_t arrays = _layer_array_params.size();
  if (channels.size() != arrays)
    fail("channel counts must match the number of layer arrays");
  // Full width uses the stored arrays and weights as they are, so the layout limits below apply
  // only when some array shrinks.
  bool full = true;
  for (size_t m = 0; m < arrays; ++m)
    full = full && channels[m] == _layer_array_params[m].channels;

  std::vector<LayerArrayParams> params;
  std::vector<float> weights;
  if (full)
  {
    params = _layer_array_params;
    weights = _weights;
  }
  else
  {
    Slicer slicer{_weights, 0, {}};
    slicer.out.reserve(_weights.size());
    for (size_t m = 0; m < arrays; ++m)
    {
      const LayerArrayParams& p = _layer_array_params[m];
      // The slicer reads each module as one dense block of rows and columns, which grouped weights
      // are not, and the head is taken with one tap per entry.
      if (p.head_kernel_size != 1)
        fail("head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)");
      if (p.groups_input != 1)
        fail("groups_input > 1 not supported");
      if (p.groups_input_mixin != 1)
        fail("groups_input_mixin > 1 not supported");
      if (p.layer1x1_params.active && p.layer1x1_params.groups != 1)
        fail("layer1x1 groups > 1 not supported");
      if (p.head1x1_params.active && p.head1x1_params.groups != 1)
        fail("head1x1 groups > 1 not supported");
      if (anyFiLMGrouped(p))
        fail("FiLM groups > 1 not supported");
      const int C = p.channels, C2 = channels[m], B = p.bottleneck, cs = p.condition_size;
      if (C2 < 1 || C2 > C)
        fail("requested channel count out of range");
      const bool l1x1 = p.layer1x1_params.active, h1x1 = p.head1x1_params.active;
      // Scales the bottleneck with the channels, rounding down but not below 1: with C = 16 and B
      // = 8, C2 = 4 gives 2, and C2 = 1 gives 0, raised to 1.
      const int B2 = l1x1 ? std::max(1, int(int64_t(C2) * B / C)) : C2;
      // Input width follows the previous array's reduced count and head output the next array's.
      // The first input and last head output stay whole, so the model's outer channel counts do
      // not change.
      const int in2 = m == 0 ? p.input_size : channels[m - 1];
      const int head2 = m + 1 < arrays ? channels[m + 1] : p.head_size;
      const int H1 = p.head1x1_params.out_channels;
      // With a head1x1 the head reads that module's output, which is not slimmed; otherwise its
      // input shrinks with the bottleneck.
      const int HI = h1x1 ? H1 : B, HI2 = h1x1 ? H1 : B2;

      slicer.take(C, p.input_size, 1, false, C2, in2);
      // The calls must follow the order of the modules in the weight list; one missing or out of
      // place would shift every module after it.
      for (size_t l = 0; l < p.dilations.size(); ++l)
      {
        const int G = p.gating_modes[l] == GatingMode::none ? 1 : 2;
        // Gating doubles the rows. With C = 16, B = 8 and three taps, a gated layer reads 16 * 16
        // * 3 + 16 = 784 values; C2 = 4, B2 = 2 keeps 4 * 4 * 3 + 4 = 52.
        slicer.take(G * B, C, p.kernel_sizes[l], true, G * B2, C2);
        slicer.take(G * B, cs, 1, false, G * B2, cs);
        if (l1x1)
          slicer.take(C, B, 1, true, C2, B2);
        if (h1x1)
          slicer.take(H1, B, 1, true, H1, B2);
        slicer.film(p.conv_pre_film, cs, C, C2);
        slicer.film(p.conv_post_film, cs, G * B, G * B2);
        slicer.film(p.input_mixin_pre_film, cs, cs, cs);
        slicer.film(p.input_mixin_post_film, cs, G * B, G * B2);
        slicer.film(p.activation_pre_film, cs, G * B, G * B2);
        slicer.film(p.activation_post_film, cs, B, B2);
        if (l1x1)
          slicer.film(p.layer1x1_post_film, cs, C, C2);
        if (h1x1)
          slicer.film(p.head1x1_post_film, cs, H1, H1);
      }
      slicer.take(p.head_size, HI, 1, p.head_bias, head2, HI2);

      params.emplace_back(in2, cs, head2, p.head_kernel_size, C2, B2, p.kernel_sizes, p.dilations,
                          p.activation_configs, p.gating_modes, p.head_bias, p.groups_input, p.groups_input_mixin,
                          p.layer1x1_params, p.head1x1_params, p.secondary_activation_configs, p.conv_pre_film,
                          p.conv_post_film, p.input_mixin_pre_film, p.input_mixin_post_film, p.activation_pre_film,
                          p.activation_post_film, p.layer1x1_post_film, p.head1x1_post_film);
    }
    if (slicer.pos >= _weights.size())
      throw WeightsExhausted(_weights.size());
    slicer.out.push_back(_weights[slicer.pos]); // the head scale
    weights = std::move(slicer.out);
  }

  std::unique_ptr<DSP> condition;
  // Each build makes its own condition model from the description, so the active model and a
  // staged one do not share its state.
  if (!_condition_dsp_config.is_null())
    condition = get_dsp(_condition_dsp_config);
  const double rate = _last_sample_rate > 0 ? _last_sample_rate : expected_sample_rate;
  auto model = std::make_unique<wavenet::WaveNet>(_in_channels, params, _head_scale, _with_head, std::nullopt,
                                                  std::move(weights), std::move(condition), rate);
  model->SetPrewarmOnReset(warm_on_reset);
  return model;
}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, double sample_rate)
{
  const nlohmann::json& c = config.is_object() && config.contains("model") ? config.at("model") : config;
  wavenet::WaveNetConfig parsed = wavenet::parse_config_json(c, sample_rate);

  std::vector<std::vector<int>> allowed;
  // Each layer adds one list, empty when it is not slimmable, because the constructor demands as
  // many lists as layer arrays.
  for (const auto& layer : c.at("layers"))
  {
    std::vector<int> list;
    if (layer.is_object() && layer.contains("slimmable") && layer.at("slimmable").is_object())
    {
      const nlohmann::json& s = layer.at("slimmable");
      const std::string method = s.value("method", std::string());
      if (method != "slice_channels_uniform")
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
      if (s.contains("kwargs") && s.at("kwargs").is_object() && s.at("kwargs").contains("allowed_channels"))
      {
        for (const auto& v : s.at("kwargs").at("allowed_channels"))
          list.push_back(get_int(v, "allowed_channels entry"));
      }
      else
      {
        const int channels = get_int(layer.at("channels"), "channels");
        // Checked before the loop to bound the list. With no allowed_channels given, every width
        // is allowed: 3 channels give 1, 2, 3.
        limits::check_range("SlimmableWavenet: channels", channels, limits::kMaxChannels);
        for (int k = 1; k <= channels; ++k)
          list.push_back(k);
      }
    }
    allowed.push_back(std::move(list));
  }
  nlohmann::json condition =
    c.contains("condition_dsp") && !c.at("condition_dsp").is_null() ? c.at("condition_dsp") : nlohmann::json();
  return std::make_unique<SlimmableWavenet>(std::move(parsed.layer_array_params), std::move(allowed),
                                            parsed.in_channels, parsed.head_scale, parsed.with_head,
                                            std::move(condition), std::move(weights), sample_rate);
}

// Parses nothing yet, so errors in the description surface in create(), when the weights arrive.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
  auto c = std::make_unique<SlimmableWavenetConfig>();
  c->config = config;
  return c;
}
} // namespace nam::slimmable_wavenet

namespace
{
// Hands the parser to the WaveNet code during static initialisation, so this file adds no
// architecture name to the registry.
struct RegisterSlimmable
{
  RegisterSlimmable() { nam::wavenet::set_slimmable_parser(nam::slimmable_wavenet::create_config); }
} registerSlimmable;
} // namespace

NAM_ARCHITECTURE_ANCHOR(slimmable_wavenet)
