/*
 * Runs a finite impulse response over each channel, with an optional constant bias, as a plain dot
 * product or as a partitioned convolution. In the partitioned form the first taps are still
 * applied directly, which avoids added delay, while block_step_ transforms each full block of
 * input and adds the effect of the later taps into a ring that future samples read. Both paths
 * store the input in the base class's history before computing and advance it afterwards.
 * Construction and SetMaxBufferSize choose the path and rebuild its state.
 */
#include "nam/linear/linear.h"
#include "nam/json_int.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "nam/limits.h"

namespace nam
{
namespace
{
// Runs before the history is allocated, so an absurd receptive field never reaches the allocator.
int checkedReceptiveField(int in_channels, int out_channels, int receptive_field)
{
  if (in_channels <= 0 || out_channels <= 0)
    throw std::runtime_error("Channel counts must be positive");
  limits::check_range("Linear: in_channels", in_channels, limits::kMaxModelChannels);
  limits::check_range("Linear: out_channels", out_channels, limits::kMaxModelChannels);
  limits::check_range("Linear: receptive_field", receptive_field, limits::kMaxReceptiveField);
  // Widened to 64 bits before multiplying so the product can't overflow. At the largest receptive
  // field, 262144, eight channels give exactly the limit of 67108864 and pass; nine throw.
  if (int64_t(32) * receptive_field * in_channels > limits::kMaxFloatsPerBuffer)
    throw std::runtime_error("Linear: receptive_field too large for " + std::to_string(in_channels) + " channels");
  return receptive_field;
}
} // namespace

Linear::Linear(int in_channels_, int out_channels_, int receptive_field_, bool bias_, const std::vector<float>& params,
               double expected_sample_rate_, LinearImplementation implementation_)
: Buffer(in_channels_, out_channels_, checkedReceptiveField(in_channels_, out_channels_, receptive_field_),
         expected_sample_rate_)
, implementation(implementation_)
{
  // One set of taps serves all channels, so the count doesn't depend on them. The bias, when
  // present, is the last parameter.
  const size_t expected = static_cast<size_t>(receptive_field_) + (bias_ ? 1 : 0);
  if (params.size() != expected)
    throw std::runtime_error("Params vector does not match expected size based on architecture parameters");
  taps.assign(params.begin(), params.begin() + receptive_field_);
  weight.resize(receptive_field_);
  // Reversed because the history runs from oldest to newest while tap 0 belongs to the newest
  // sample. With params {a, b, c, d}, three taps and a bias, weight is {c, b, a} and bias is d;
  // taps keeps the original order for the partitions.
  for (int i = 0; i < receptive_field_; ++i)
    weight[i] = params[receptive_field_ - 1 - i];
  bias = bias_ ? params[receptive_field_] : 0.0f;
  select_path_();
}

Linear::~Linear() = default;

void Linear::SetMaxBufferSize(int max_block_size_)
{
  Buffer::SetMaxBufferSize(max_block_size_);
  _prepare_buffers_(max_block_size_);
  // On the partitioned path this starts again from zeroed rings and block histories, so no tail
  // from earlier audio carries over. It allocates, so it must not run while process does.
  select_path_();
}

void Linear::select_path_()
{
  LinearImplementation way = implementation;
  // Auto takes the direct path up to 256 taps and the partitioned one from 257; an explicit choice
  // is followed at any length.
  if (way == LinearImplementation::Auto)
    way = receptive_field <= 256 ? LinearImplementation::Direct : LinearImplementation::PartitionedFFT;
  if (way == LinearImplementation::PartitionedFFT)
  {
    active_path = 2;
    build_fft_state_();
  }
  else
  {
    active_path = 1;
    fft_state.reset();
  }
}

// Splits the taps into a head of up to L applied directly and P partitions of L taps each. For
// 1000 taps, L is 256, N is 512 and P is 999 / 256 = 3, covering taps 256-511, 512-767 and
// 768-999. With L taps or fewer, P is 0 and the head does all the work.
void Linear::build_fft_state_()
{
  auto s = std::make_unique<LinearFftState>();
  const int L = receptive_field <= 2048 ? 256 : (receptive_field <= 8192 ? 512 : 1024);
  // Twice the partition size, so that L samples convolved with L taps, 2L - 1 results, fit without
  // wrapping round.
  const int N = 2 * L;
  s->partition_size = L;
  s->fft_size = N;
  s->direct_taps = std::min(L, receptive_field);
  s->num_partitions = receptive_field <= L ? 0 : (receptive_field - 1) / L;
  s->ring_size = 4 * L;
  s->sample_counter = 0;
  head_weight.resize(s->direct_taps);
  for (int i = 0; i < s->direct_taps; ++i)
    head_weight[i] = taps[s->direct_taps - 1 - i];

  const int P = s->num_partitions;
  std::vector<float> time(N, 0.0f);
  s->partition_spectra.assign(P, std::vector<std::complex<float>>(N));
  for (int i = 0; i < P; ++i)
  {
    std::fill(time.begin(), time.end(), 0.0f);
    const int from = s->direct_taps + i * L;
    const int to = std::min(s->direct_taps + (i + 1) * L, receptive_field);
    // The rest of time stays zero: it pads the second half of the transform, and also the end of a
    // short last partition.
    std::copy(taps.begin() + from, taps.begin() + to, time.begin());
    s->transform.fwd(s->partition_spectra[i].data(), time.data(), N);
  }
  const int numChannels = std::min(in_channels, out_channels);
  s->channels.resize(numChannels);
  for (auto& ch : s->channels)
  {
    ch.block.assign(N, 0.0f);
    ch.history_spectra.assign(P, std::vector<std::complex<float>>(N, {0.0f, 0.0f}));
    ch.output_ring.assign(4 * L, 0.0f);
    ch.block_fill = 0;
    ch.history_index = 0;
  }
  s->accumulator.assign(N, {0.0f, 0.0f});
  s->time_block.assign(N, 0.0f);
  if (P >= 1)
  {
    // Prepares the transform's plan and scratch for size N before the audio thread needs them.
    std::fill(time.begin(), time.end(), 0.0f);
    s->transform.fwd(s->accumulator.data(), time.data(), N);
    s->transform.inv(s->time_block.data(), s->accumulator.data(), N);
    std::fill(s->accumulator.begin(), s->accumulator.end(), std::complex<float>(0.0f, 0.0f));
    std::fill(s->time_block.begin(), s->time_block.end(), 0.0f);
  }
  fft_state = std::move(s);
}

void Linear::process(float** input, float** output, int num_frames)
{
  if (active_path == 2 && fft_state)
    process_partitioned_(input, output, num_frames);
  else
    process_direct_(input, output, num_frames);
}

void Linear::process_direct_(float** input, float** output, int num_frames)
{
  _update_buffers_(input, num_frames);
  const int common = std::min(in_channels, out_channels);
  const Eigen::Map<const Eigen::VectorXf> w(weight.data(), receptive_field);
  for (int c = 0; c < common; ++c)
  {
    const float* history = input_buffers[c].data();
    for (int t = 0; t < num_frames; ++t)
    {
      // The window ends at the current sample and reaches receptive_field - 1 samples back: with 4
      // taps and t = 0 it covers offset - 3 to offset. The history must therefore hold that many
      // samples before input_buffer_offset.
      const Eigen::Map<const Eigen::VectorXf> x(history + input_buffer_offset + t - receptive_field + 1,
                                                receptive_field);
      output[c][t] = bias + w.dot(x);
    }
  }
  // Outputs with no matching input are silent and don't get the bias either.
  for (int c = common; c < out_channels; ++c)
    std::fill(output[c], output[c] + num_frames, 0.0f);
  _advance_input_buffer_(num_frames);
}

void Linear::process_partitioned_(float** input, float** output, int num_frames)
{
  _update_buffers_(input, num_frames);
  LinearFftState& s = *fft_state;
  const int common = std::min(in_channels, out_channels);
  const int D = s.direct_taps;
  const int L = s.partition_size;
  const Eigen::Map<const Eigen::VectorXf> hw(head_weight.data(), D);
  for (int t = 0; t < num_frames; ++t)
  {
    const int64_t slot = s.sample_counter % s.ring_size;
    for (int c = 0; c < common; ++c)
    {
      LinearFftChannel& ch = s.channels[c];
      const float r = ch.output_ring[slot];
      // Cleared once read, because block_step_ adds into slots and this one comes round again
      // after ring_size samples.
      ch.output_ring[slot] = 0.0f;
      const Eigen::Map<const Eigen::VectorXf> x(input_buffers[c].data() + input_buffer_offset + t - D + 1, D);
      const float h = hw.dot(x);
      // r holds what earlier blocks contribute through the later taps, and h the head taps up to
      // the current sample. The bias is added only here, since the partition spectra don't contain
      // it.
      output[c][t] = r + (bias + h);
      if (s.num_partitions >= 1)
      {
        // From the history rather than input[c]: the same value, and safe when output aliases input.
        ch.block[ch.block_fill] = input_buffers[c][input_buffer_offset + t];
        // Must run before sample_counter advances, because block_step_ takes the counter as the
        // position of the block's last sample. The channels fill in step, so they all reach this
        // on the same frame.
        if (++ch.block_fill == L)
          block_step_(ch);
      }
    }
    for (int c = common; c < out_channels; ++c)
      output[c][t] = 0.0f;
    ++s.sample_counter;
  }
  _advance_input_buffer_(num_frames);
}

// Called only when there is at least one partition, which the modulo by P relies on. The products
// are summed as spectra, so one inverse transform serves all the partitions.
void Linear::block_step_(LinearFftChannel& ch)
{
  LinearFftState& s = *fft_state;
  const int N = s.fft_size, L = s.partition_size, P = s.num_partitions;
  s.transform.fwd(ch.history_spectra[ch.history_index].data(), ch.block.data(), N);
  std::fill(s.accumulator.begin(), s.accumulator.end(), std::complex<float>(0.0f, 0.0f));
  for (int i = 0; i < P; ++i)
  {
    const auto& a = s.partition_spectra[i];
    // Partition i pairs with the block received i blocks ago. Adding P keeps the index from going
    // negative: with index 0, i = 1 and P = 3, it is (-1 + 3) % 3 = 2.
    const auto& b = ch.history_spectra[((ch.history_index - i) % P + P) % P];
    for (int k = 0; k < N; ++k)
      s.accumulator[k] += a[k] * b[k];
  }
  s.transform.inv(s.time_block.data(), s.accumulator.data(), N);
  // A block i blocks older starts i * L samples earlier, but its taps start i * L later, so all
  // the products share this start. With partitions present direct_taps equals L, making it
  // sample_counter + 1: the result is ready just as it is first needed.
  const int64_t base = s.sample_counter + s.direct_taps - L + 1;
  // Reaches at most 2L - 1 samples ahead, well within the 4L ring, so it can't land on slots still
  // waiting to be read from a lap before.
  for (int k = 0; k < N - 1; ++k)
    ch.output_ring[(base + k) % s.ring_size] += s.time_block[k];
  // Only the first half is ever filled; the second stays zero as padding.
  std::fill(ch.block.begin(), ch.block.begin() + L, 0.0f);
  ch.block_fill = 0;
  ch.history_index = (ch.history_index + 1) % P;
}

namespace linear
{
LinearImplementation parse_implementation(const std::string text)
{
  std::string lower = text;
  // The cast to unsigned char matters because tolower is undefined for negative char values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (lower == "auto")
    return LinearImplementation::Auto;
  if (lower == "direct" || lower == "legacy" || lower == "old")
    return LinearImplementation::Direct;
  if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
    return LinearImplementation::PartitionedFFT;
  throw std::runtime_error("Unsupported Linear implementation: " + text);
}

LinearConfig parse_config_json(const nlohmann::json& config)
{
  LinearConfig c;
  if (!config.is_object() || !config.contains("receptive_field") || !config.contains("bias"))
    throw std::runtime_error("Linear config requires \"receptive_field\" and \"bias\"");
  c.receptive_field = get_int(config.at("receptive_field"), "receptive_field");
  if (c.receptive_field < 1)
    throw std::runtime_error("Linear: receptive_field must be positive (got " + std::to_string(c.receptive_field)
                             + ")");
  // Accepts only a JSON boolean; 0 or 1 throws the library's type error.
  c.bias = config.at("bias").get<bool>();
  c.in_channels = get_int_or(config, "in_channels", 1);
  c.out_channels = get_int_or(config, "out_channels", 1);
  c.implementation = parse_implementation(config.value("implementation", std::string("auto")));
  return c;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
  return std::make_unique<LinearConfig>(parse_config_json(config));
}

// The constructor copies what it needs from weights, so the vector may end with this call.
std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double sample_rate)
{
  return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, weights, sample_rate,
                                  implementation);
}
} // namespace linear
} // namespace nam

// Constructed during static initialisation, pairing the architecture name with create_config.
static nam::ConfigParserHelper registerLinear(nam::linear::kArchitectureName, nam::linear::create_config);
NAM_ARCHITECTURE_ANCHOR(linear)
