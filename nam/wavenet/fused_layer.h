#pragma once
// One pass over a block for the plain WaveNet layer (dilated convolution + input mixin + bias, tanh,
// 1x1 + bias + residual, hidden state added to the head sum) at 8 or 16 channels: each group of
// frames stays in registers from the convolution through the activation, and the 1x1 reads the
// activated frames from a small stack buffer. Allocates nothing.

namespace nam::wavenet::detail
{
struct FusedLayerArgs
{
  int channels;          // C: rows of the input, the hidden state and the output
  const float* history;  // frame t of the block at history + t * C; earlier frames before it
  int kernel_size;       // K taps; tap k reads the frame (K-1-k) * dilation back
  int dilation;
  const float* conv_w;   // C x (K * C), column-major
  const float* conv_b;   // C, or null
  const float* mixin_w;  // C x S, column-major
  int condition_rows;    // S
  const float* condition;
  int ld_condition;
  const float* layer_w;  // C x C, column-major
  const float* layer_b;  // C
  float* out;            // C rows, column stride C; distinct from history
  float* head;           // C rows, column stride C: the head sum the hidden state is added to
  int frames;
};

// Whether fused_layer_tanh takes this channel count in this build.
bool fused_layer_supported(int channels);
// Runs the layer; returns false, touching nothing, when fused_layer_supported is false.
bool fused_layer_tanh(const FusedLayerArgs& args);
} // namespace nam::wavenet::detail
