/*
 * Turns each column of a two-part block into one output column, with an activation applied to each
 * half. Both apply() methods copy the halves into member scratch vectors, run the activations in
 * place there, and only then write the output. Because that scratch is shared between calls, one
 * object can't serve two threads at once.
 */
#include "nam/gating_activations.h"

#include <stdexcept>

namespace nam::gating_activations
{
GatingActivation::GatingActivation(activations::Activation::Ptr input, activations::Activation::Ptr gating,
                                   int channels)
: input_activation(std::move(input))
, gating_activation(std::move(gating))
, num_channels(channels)
{
  if (channels <= 0)
    throw std::invalid_argument("GatingActivation: number of input channels must be positive");
  // Sized once here, so the same-shaped assignments in apply() reuse this storage.
  input_vector.resize(channels, 1);
  gate_vector.resize(channels, 1);
}

void GatingActivation::apply(const InputBlock& input, OutputBlock output)
{
  const int c = num_channels;
  for (Eigen::Index j = 0; j < input.cols(); ++j)
  {
    input_vector = input.block(0, j, c, 1);
    input_activation->apply(input_vector.data(), c);
    gate_vector = input.block(c, j, c, 1);
    gating_activation->apply(gate_vector.data(), c);
    // Written only after both halves of column j have been copied out, which is what lets output
    // overlap the top rows of input.
    output.block(0, j, c, 1) = input_vector.cwiseProduct(gate_vector);
  }
}

BlendedActivation::BlendedActivation(activations::Activation::Ptr input, activations::Activation::Ptr blending,
                                     int channels)
: input_activation(std::move(input))
, blending_activation(std::move(blending))
, num_channels(channels)
{
  if (channels <= 0)
    throw std::invalid_argument("BlendedActivation: number of input channels must be positive");
  raw_vector.resize(channels, 1);
  activated_vector.resize(channels, 1);
  weight_vector.resize(channels, 1);
}

void BlendedActivation::apply(const InputBlock& input, OutputBlock output)
{
  const int c = num_channels;
  for (Eigen::Index j = 0; j < input.cols(); ++j)
  {
    raw_vector = input.block(0, j, c, 1);
    // The blend needs the unactivated values too, so the activation overwrites a copy. With raw
    // 0.4, activated 0.8 and weight 0.25 the result is 0.2 + 0.3 = 0.5.
    activated_vector = raw_vector;
    input_activation->apply(activated_vector.data(), c);
    weight_vector = input.block(c, j, c, 1);
    blending_activation->apply(weight_vector.data(), c);
    output.block(0, j, c, 1) = weight_vector.array() * activated_vector.array()
                               + (1.0f - weight_vector.array()) * raw_vector.array();
  }
}
} // namespace nam::gating_activations
