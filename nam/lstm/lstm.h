#pragma once
// The LSTM architecture: a stack of long short-term memory layers run sample by sample, with a
// linear head on the last layer's hidden state. Stateful: hidden and cell states carry over from
// sample to sample, block to block and across Reset(); they start at values read from the weights.

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/registry.h"
#include "nam/weights.h"

namespace nam::lstm
{
// The "architecture" name the parser is registered under.
inline constexpr const char* kArchitectureName = "LSTM";

class LSTMCell
{
public:
  // Reads weight (4H x (I+H), row by row), bias (4H), the initial hidden state (H) and the
  // initial cell state (H).
  LSTMCell(int input_size, int hidden_size, WeightCursor& weights);

  // One step on x (I values). Audio thread; allocates nothing.
  void process_(const Eigen::Ref<const Eigen::VectorXf>& x);
  Eigen::VectorXf get_hidden_state() const { return input_and_hidden.tail(hidden_size); }
  // The hidden state in place, for the next layer and the head.
  auto hidden() const { return input_and_hidden.tail(hidden_size); }
  const Eigen::VectorXf& get_cell_state() const { return cell_state; }
  // Floats the constructor reads.
  static int64_t weight_count(int input_size, int hidden_size);

private:
  Eigen::MatrixXf weight;
  Eigen::VectorXf bias;
  // First I entries the layer's input, last H the hidden state h.
  Eigen::VectorXf input_and_hidden;
  // Pre-activations of the latest step (input gate, forget gate, cell candidate, output gate), for
  // the hidden sizes whose step does not keep them in registers.
  Eigen::VectorXf gates;
  Eigen::VectorXf cell_state;
  int input_size;
  int hidden_size;
};

class LSTM : public DSP
{
public:
  // Throws std::runtime_error for channel counts or sizes out of bounds, an input size other than
  // in_channels, or a weight list too short for the layers and the head (checked before any layer is
  // sized). Values after the head bias are ignored.
  LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
       std::vector<float>& weights, double expected_sample_rate);

  // Audio thread; allocates nothing.
  void process(float** input, float** output, int num_frames) override;
  // Half a second of the expected rate (at least 1).
  int GetPrewarmSamples() override;

  const std::vector<LSTMCell>& GetLayers() const { return layers; }

protected:
  void _process_sample();

  std::vector<LSTMCell> layers;
  // Row-major, so each output's weights are contiguous.
  Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> head_weight;
  Eigen::VectorXf head_bias;
  Eigen::VectorXf input;
  Eigen::VectorXf output;
};

struct LSTMConfig : public ModelConfig
{
  int num_layers = 0;
  int input_size = 0;
  int hidden_size = 0;
  int in_channels = 1;
  int out_channels = 1;

  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

// Throws std::runtime_error when "num_layers", "input_size" or "hidden_size" is missing; values of
// the wrong JSON type raise the JSON library's errors.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace nam::lstm
