#pragma once
// Bounds on what a model description may ask for. A description is outside input: these keep a
// hostile or corrupted file from requesting absurd allocations. Real captures stay far below them
// (the largest common WaveNet has 16 channels and a receptive field of about 8200 samples).

#include <cstdint>
#include <stdexcept>
#include <string>

namespace nam::limits
{
// Channel counts of any layer or model.
inline constexpr int kMaxChannels = 1024;
// Input/output channels of a whole model (captures are mono).
inline constexpr int kMaxModelChannels = 64;
// Kernel taps of one convolution.
inline constexpr int kMaxKernelSize = 1024;
// Look-back of one convolution, and receptive field of a Linear model: 5.46 s at 48 kHz.
inline constexpr int64_t kMaxReceptiveField = 262144;
// Floats of one matrix or history that the file's shapes imply (256 MB).
inline constexpr int64_t kMaxFloatsPerBuffer = int64_t(1) << 26;
// Nesting of model descriptions (condition models, submodels).
inline constexpr int kMaxNestingDepth = 8;
// A description's "sample_rate" (the LSTM warms up for half a second of it).
inline constexpr double kMaxSampleRate = 768000.0;

// Throws std::runtime_error "<what> must be between 1 and <hi> (got <v>)" unless 1 <= v <= hi.
inline void check_range(const std::string& what, int64_t v, int64_t hi)
{
  if (v < 1 || v > hi)
    throw std::runtime_error(what + " must be between 1 and " + std::to_string(hi) + " (got " + std::to_string(v)
                             + ")");
}
} // namespace nam::limits
