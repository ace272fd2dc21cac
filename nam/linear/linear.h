#pragma once
// The Linear architecture: a finite impulse response shared by all channels, computed either as a
// direct dot product per sample or as a zero-latency uniformly partitioned FFT convolution.

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unsupported/Eigen/FFT>

#include "nam/dsp.h"
#include "nam/registry.h"

namespace nam
{
enum class LinearImplementation
{
  Auto = 0,
  Direct = 1,
  PartitionedFFT = 2
};

struct LinearFftChannel
{
  std::vector<float> block;
  std::vector<std::vector<std::complex<float>>> history_spectra;
  std::vector<float> output_ring;
  int block_fill = 0;
  int history_index = 0;
};

struct LinearFftState
{
  Eigen::FFT<float> transform;
  int partition_size = 0;
  int fft_size = 0;
  int direct_taps = 0;
  int num_partitions = 0;
  int ring_size = 0;
  int64_t sample_counter = 0;
  std::vector<std::vector<std::complex<float>>> partition_spectra;
  std::vector<LinearFftChannel> channels;
  std::vector<std::complex<float>> accumulator;
  std::vector<float> time_block;
};

class Linear : public Buffer
{
public:
  // Throws std::runtime_error when params has the wrong length or the shape is out of bounds.
  Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& params,
         double expected_sample_rate, LinearImplementation implementation = LinearImplementation::Auto);
  ~Linear() override;

  // Audio thread. Input and output must be separate arrays.
  void process(float** input, float** output, int num_frames) override;
  void SetMaxBufferSize(int max_block_size) override;

  int GetActivePath() const { return active_path; }
  const LinearFftState* GetFftState() const { return fft_state.get(); }

private:
  void select_path_();
  void build_fft_state_();
  void process_direct_(float** input, float** output, int num_frames);
  void process_partitioned_(float** input, float** output, int num_frames);
  void block_step_(LinearFftChannel& channel);

  std::vector<float> weight;
  std::vector<float> head_weight;
  float bias = 0.0f;
  std::vector<float> taps;
  LinearImplementation implementation;
  int active_path = 1;
  std::unique_ptr<LinearFftState> fft_state;
};

namespace linear
{
// The "architecture" name the parser is registered under.
inline constexpr const char* kArchitectureName = "Linear";

struct LinearConfig : public ModelConfig
{
  int receptive_field = 0;
  bool bias = false;
  int in_channels = 1;
  int out_channels = 1;
  LinearImplementation implementation = LinearImplementation::Auto;

  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

LinearImplementation parse_implementation(const std::string text);
LinearConfig parse_config_json(const nlohmann::json& config);
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace linear
} // namespace nam
