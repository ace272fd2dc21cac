#pragma once
// Gated and blended activations of WaveNet layers: 2C input rows become C output rows.
// apply() runs on the audio thread, allocates nothing, and may write into the top rows of its own input.

#include "nam/activations.h"

namespace nam::gating_activations
{
using InputBlock = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
using OutputBlock = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

// out = act(in[0:C]) * gate(in[C:2C]).
class GatingActivation
{
public:
  // Throws std::invalid_argument when channels < 1.
  GatingActivation(activations::Activation::Ptr input_activation, activations::Activation::Ptr gating_activation,
                   int channels);
  void apply(const InputBlock& input, OutputBlock output);

private:
  activations::Activation::Ptr input_activation;
  activations::Activation::Ptr gating_activation;
  int num_channels;
  Eigen::MatrixXf input_vector;
  Eigen::MatrixXf gate_vector;
};

// out = w * act(in[0:C]) + (1 - w) * in[0:C], w = blend(in[C:2C]).
class BlendedActivation
{
public:
  // Throws std::invalid_argument when channels < 1 (the layer always passes its bottleneck).
  BlendedActivation(activations::Activation::Ptr input_activation, activations::Activation::Ptr blending_activation,
                    int channels);
  void apply(const InputBlock& input, OutputBlock output);

private:
  activations::Activation::Ptr input_activation;
  activations::Activation::Ptr blending_activation;
  int num_channels;
  Eigen::MatrixXf raw_vector;
  Eigen::MatrixXf activated_vector;
  Eigen::MatrixXf weight_vector;
};
} // namespace nam::gating_activations
