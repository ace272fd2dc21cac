#pragma once
// The model interface every architecture of the engine implements.
//
// Life cycle: construct (sizes and weights fixed, off the audio thread), then Reset() or
// SetMaxBufferSize() (allocates; off the audio thread), optionally prewarm() (allocates scratch;
// off the audio thread), then process() on the audio thread, which allocates nothing as long as
// num_frames never exceeds the size given to SetMaxBufferSize().

#include <cstdint>
#include <vector>

namespace nam
{
class DSP
{
public:
  // Throws std::runtime_error "Channel counts must be positive" when a count is below 1.
  DSP(int in_channels, int out_channels, double expected_sample_rate);
  DSP(const DSP&) = delete;
  DSP& operator=(const DSP&) = delete;
  virtual ~DSP() = default;

  // Runs GetPrewarmSamples() samples of silence so the model's history settles. Off the audio thread.
  virtual void prewarm();
  // input: NumInputChannels() pointers, output: NumOutputChannels() pointers, num_frames each.
  // Audio thread. The base copies matching channels and zero-fills the rest.
  virtual void process(float** input, float** output, int num_frames);
  virtual int GetPrewarmSamples() { return 0; }
  // Records the host rate, sizes the model for max_block_size and prewarms when the flag is set.
  virtual void Reset(double sample_rate, int max_block_size);
  virtual void SetPrewarmOnReset(bool prewarm);
  virtual void SetMaxBufferSize(int max_block_size);

  bool GetPrewarmOnReset() const { return warm_on_reset; }
  double GetLoudness() const;
  void SetLoudness(double loudness_db);
  bool HasLoudness() const { return has_loudness; }
  void SetInputLevel(double dbu);
  void SetOutputLevel(double dbu);
  bool HasInputLevel() const { return has_input_level; }
  bool HasOutputLevel() const { return has_output_level; }
  float GetInputLevel() const { return input_level; }
  float GetOutputLevel() const { return output_level; }
  double GetExpectedSampleRate() const { return expected_sample_rate; }
  bool HaveExternalSampleRate() const { return have_external_sample_rate; }
  double GetExternalSampleRate() const { return external_sample_rate; }
  int GetMaxBufferSize() const { return max_block_size; }
  int NumInputChannels() const { return in_channels; }
  int NumOutputChannels() const { return out_channels; }

protected:
  bool has_loudness = false;
  double loudness = 0.0;
  double expected_sample_rate;
  bool have_external_sample_rate = false;
  double external_sample_rate = -1.0;
  int max_block_size = 0;
  bool warm_on_reset;
  int in_channels;
  int out_channels;
  bool has_input_level = false;
  float input_level = 0.0f;
  bool has_output_level = false;
  float output_level = 0.0f;
};

// Sets the calling thread's prewarm-on-reset default for the scope; guards nest.
class ScopedPrewarmOnResetDefault
{
public:
  explicit ScopedPrewarmOnResetDefault(bool value);
  ~ScopedPrewarmOnResetDefault();
  ScopedPrewarmOnResetDefault(const ScopedPrewarmOnResetDefault&) = delete;
  ScopedPrewarmOnResetDefault& operator=(const ScopedPrewarmOnResetDefault&) = delete;

private:
  bool previous;
};

// A model that keeps, per input channel, a history long enough for its receptive field.
// Derived models call _update_buffers_ first and _advance_input_buffer_ last in process(); in between
// the sample k steps before frame t of channel c is input_buffers[c][input_buffer_offset + t - k].
class Buffer : public DSP
{
public:
  Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate);
  ~Buffer() override = default;

protected:
  void _set_receptive_field(int receptive_field, int input_buffer_size);
  virtual void _update_buffers_(float** input, int num_frames);
  virtual void _rewind_buffers_();
  void _advance_input_buffer_(int num_frames) { input_buffer_offset += num_frames; }
  // Grows the histories (and the output buffers' capacity) now to what a block of max_frames will
  // need, so that process() never allocates on the audio thread. Histories long enough already
  // keep their contents.
  void _prepare_buffers_(int max_frames);

  int receptive_field = 0;
  int64_t input_buffer_offset = 0;
  std::vector<std::vector<float>> input_buffers;
  std::vector<std::vector<float>> output_buffers;
};
} // namespace nam
