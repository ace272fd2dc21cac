/*
 * Holds the state and default behaviour shared by the models: channel counts, rates, levels, block
 * size and, for models with a history, one sample buffer per input channel. Reset stores the host
 * rate, sizes the model through the virtual SetMaxBufferSize, then may run silence through the
 * virtual process. The histories are written left to right at a moving offset. When a block would
 * not fit, the last receptive_field samples move back to the front.
 */
#include "nam/dsp.h"

#include <algorithm>
#include <stdexcept>

namespace nam
{
namespace
{
// Read once, in the DSP constructor, so a later change leaves existing models as they are.
thread_local bool prewarmOnResetDefault = true;
}

DSP::DSP(int in_channels_, int out_channels_, double expected_sample_rate_)
: expected_sample_rate(expected_sample_rate_)
, warm_on_reset(prewarmOnResetDefault)
, in_channels(in_channels_)
, out_channels(out_channels_)
{
  if (in_channels_ <= 0 || out_channels_ <= 0)
    throw std::runtime_error("Channel counts must be positive");
}

void DSP::prewarm()
{
  if (max_block_size == 0)
    SetMaxBufferSize(4096);
  const int n = GetPrewarmSamples();
  if (n <= 0)
    return;
  const int block = max_block_size < 2 ? 1 : max_block_size;
  std::vector<std::vector<float>> in(in_channels, std::vector<float>(block, 0.0f));
  std::vector<std::vector<float>> out(out_channels, std::vector<float>(block, 0.0f));
  std::vector<float*> inPtrs, outPtrs;
  for (auto& v : in)
    inPtrs.push_back(v.data());
  for (auto& v : out)
    outPtrs.push_back(v.data());
  // Whole blocks only, so the count rounds up: n = 5000 with a block of 4096 runs 8192 samples.
  for (int done = 0; done < n; done += block)
    process(inPtrs.data(), outPtrs.data(), block);
}

void DSP::process(float** input, float** output, int num_frames)
{
  if (num_frames < 1)
    return;
  const int common = std::min(in_channels, out_channels);
  for (int c = 0; c < common; ++c)
    if (output[c] != input[c])
      std::copy(input[c], input[c] + num_frames, output[c]);
  for (int c = common; c < out_channels; ++c)
    std::fill(output[c], output[c] + num_frames, 0.0f);
}

void DSP::Reset(double sample_rate, int max_block_size_)
{
  external_sample_rate = sample_rate;
  have_external_sample_rate = true;
  // Sizing comes first because prewarm takes its block length from max_block_size.
  SetMaxBufferSize(max_block_size_);
  if (warm_on_reset)
    prewarm();
}

void DSP::SetPrewarmOnReset(bool prewarm) { warm_on_reset = prewarm; }

void DSP::SetMaxBufferSize(int max_block_size_) { max_block_size = max_block_size_; }

double DSP::GetLoudness() const
{
  if (!has_loudness)
    throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
  return loudness;
}

void DSP::SetLoudness(double loudness_db)
{
  loudness = loudness_db;
  has_loudness = true;
}

void DSP::SetInputLevel(double dbu)
{
  input_level = static_cast<float>(dbu);
  has_input_level = true;
}

void DSP::SetOutputLevel(double dbu)
{
  output_level = static_cast<float>(dbu);
  has_output_level = true;
}

ScopedPrewarmOnResetDefault::ScopedPrewarmOnResetDefault(bool value)
: previous(prewarmOnResetDefault)
{
  prewarmOnResetDefault = value;
}

ScopedPrewarmOnResetDefault::~ScopedPrewarmOnResetDefault() { prewarmOnResetDefault = previous; }

Buffer::Buffer(int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate_)
: DSP(in_channels_, out_channels_, expected_sample_rate_)
{
  _set_receptive_field(receptive_field_, 32 * receptive_field_);
}

void Buffer::_set_receptive_field(int receptive_field_, int input_buffer_size)
{
  receptive_field = receptive_field_;
  input_buffers.resize(in_channels);
  for (auto& h : input_buffers)
    h.assign(static_cast<size_t>(std::max(input_buffer_size, 0)), 0.0f);
  output_buffers.resize(out_channels);
  // Starting receptive_field samples in leaves zeros behind the first frame for look-back.
  input_buffer_offset = receptive_field_;
}

namespace
{
void growHistories(std::vector<std::vector<float>>& histories, int64_t need)
{
  for (auto& h : histories)
  {
    if (static_cast<int64_t>(h.size()) < need)
    {
      // Doubles up to a power of two: a receptive field of 100 and blocks of 128 need 4196, which
      // gives 8192. The assign zeroes the whole history, while the offset stays as it was.
      int64_t size = 2;
      while (size < need)
        size *= 2;
      h.assign(static_cast<size_t>(size), 0.0f);
    }
  }
}
} // namespace

void Buffer::_prepare_buffers_(int max_frames)
{
  if (max_frames < 1)
    return;
  growHistories(input_buffers, 32 * static_cast<int64_t>(max_frames) + receptive_field);
  for (auto& o : output_buffers)
    o.reserve(static_cast<size_t>(max_frames));
}

void Buffer::_update_buffers_(float** input, int num_frames)
{
  growHistories(input_buffers, 32 * static_cast<int64_t>(num_frames) + receptive_field);
  // All histories have the same length, so the first one answers for every channel.
  if (!input_buffers.empty() && input_buffer_offset + num_frames > static_cast<int64_t>(input_buffers[0].size()))
    _rewind_buffers_();
  for (size_t c = 0; c < input_buffers.size(); ++c)
    std::copy(input[c], input[c] + num_frames, input_buffers[c].begin() + input_buffer_offset);
  for (auto& o : output_buffers)
  {
    o.resize(static_cast<size_t>(num_frames));
    std::fill(o.begin(), o.end(), 0.0f);
  }
}

void Buffer::_rewind_buffers_()
{
  // The destination starts before the source, so a forward copy is right even where they overlap.
  // With a receptive field of 100, length 8192, offset 8164 and a block of 128, samples 8064 to
  // 8163 move to 0 to 99 and writing resumes at 100.
  for (auto& h : input_buffers)
    std::copy(h.begin() + (input_buffer_offset - receptive_field), h.begin() + input_buffer_offset, h.begin());
  input_buffer_offset = receptive_field;
}
} // namespace nam
