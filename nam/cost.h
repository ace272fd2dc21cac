#pragma once
// What playing a model costs, estimated from its description before (and without) building it:
// the arithmetic of one sample and the samples a host runs through the model before it plays.
//
// The limits of nam/limits.h bound what a description may allocate; this bounds what it may cost.
// A description well inside those limits can still ask for far more work than one core does in
// real time (a thousand LSTM layers, a hidden state of a thousand values), or for a warm-up that
// runs for minutes. The estimate counts multiply-adds, and counts the other work of a sample (an
// activation, the fixed cost of a layer step) in multiply-add equivalents, so that one figure
// compares every architecture: a unit is about one multiply-add of a convolution run over a block.
//
// The reading is tolerant: no description makes it throw; a value the parsers would refuse counts
// as its fallback (the build refuses the description anyway). Any thread; not the audio thread.

#include <string>

#include <nlohmann/json.hpp>

namespace nam::cost
{
struct Estimate
{
  // Multiply-add equivalents of one sample through one instance.
  double per_sample = 0.0;
  // The rate the model runs at: its "sample_rate", 48000 when it states none (or none that reads).
  double sample_rate = 48000.0;
  // Samples one instance runs before it plays: its own warm-up (a convolution's receptive field,
  // half a second of an LSTM's rate) or the silence a host feeds it to settle, whichever is longer.
  double warmup_samples = 0.0;

  // Multiply-add equivalents of one second of playing, at the model's own rate: a model made for
  // 96 kHz costs twice what the same shape made for 48 kHz costs, whatever the host's rate.
  double per_second() const { return per_sample * sample_rate; }
  // Multiply-add equivalents of warming two instances (a stateful model always has two, a stereo
  // slot too), as a build and each later prepare do.
  double warmup() const { return 2.0 * warmup_samples * per_sample; }
};

// Largest per_second() a model may cost. On the AVX2 machine the constants were measured on, a
// model at this bound took 0.2 to 0.6 of one core through the model stage (WaveNets of 1 to 64
// channels and up to 2000 layers, LSTMs of hidden size 1 to 352 and up to 1024 layers, ConvNets,
// Linear models): one that cannot play in real time on one core is refused with room to spare,
// while the common 16/8-channel WaveNet at 96 kHz costs 14 % of it and a 3-layer LSTM of 32 at
// 48 kHz 18 %.
inline constexpr double kMaxPerSecond = 16.0e9;
// Largest warmup() a model may cost: a build or a prepare of about 0.7 s there (1.4 s for a
// stereo slot's two instances of a stateless model). The common WaveNet's warm-up costs 1 % of
// it, a 3-layer LSTM of 32 at 48 kHz 18 %.
inline constexpr double kMaxWarmup = 16.0e9;

// The estimate of a whole model description (the object with "architecture" and "config").
// Architectures it does not know cost nothing (the build refuses them).
Estimate estimate(const nlohmann::json& description);

// Why a model with this estimate is too heavy to play, or an empty text when it is not:
// "the model needs <x> times what one core can give it in real time" or
// "warming the model up would take <x> s".
std::string too_heavy(const Estimate& estimate);
} // namespace nam::cost
