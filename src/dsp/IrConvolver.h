#pragma once

// Impulse-response tools that run off the audio thread: the IR loader that feeds a PartitionedConvolver,
// the Kaiser windowed-sinc IR resampler, the radix-2 complex FFT and the IR loudness measurement.
// None of them keeps state between calls except IrConvolver; none throws.

#include "dsp/PartitionedConvolver.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace zephyramp::dsp
{

struct ResamplerSettings
{
    int32_t halfTaps = 32;    // kernel half-width in samples of the lower of the two rates
    double kaiserBeta = 8.0;  // negative: 8
    double cutoff = 0.95;     // low-pass corner as a fraction of the lower rate's Nyquist; outside (0, 1]: 0.95
};

// Resamples an IR from sourceRate to targetRate. Every output is normalised to unity gain at 0 Hz, so
// the sample level does not change with the ratio (scale by sourceRate / targetRate to keep the level of
// a convolution). Returns an empty vector on refusal: bad rates, no input, an output above 16,777,216
// samples, halfTaps above 4096 or kaiserBeta above 53.
std::vector<float> resampleIr (const float* input, int count, double sourceRate, double targetRate,
                               ResamplerSettings settings = {});

// In-place radix-2 decimation-in-time FFT of n complex values (n a power of two; n < 2 does nothing).
// The inverse uses the positive exponent; neither direction scales.
void complexFft (std::complex<float>* data, int n, bool inverse);

enum class LoudnessWeighting
{
    cabinet, // first-order roll-off above 2000 Hz
    bass     // band around 40 to 120 Hz
};

// Linear gain that brings the weighted mean power spectrum of the first second of the IR to that of a
// unit impulse, limited to ±30 dB; 1 for an empty or near-silent IR or a rate of 0 or below.
float irLoudnessGain (const float* const* channels, int numChannels, int numSamples, double rate, LoudnessWeighting weighting);
float irLoudnessGain (const std::vector<float>& samples, double rate, LoudnessWeighting weighting);

// IR loader: resamples an IR to `rate`, applies a gain and hands it to its engine.
// The owner prepares `engine` (PartitionedConvolver::prepare) and sets rate, channels, blockSize,
// normalise and ready; load and the engine's commitImpulse run on the message thread, the engine's
// process on the audio thread (only while ready).
class IrConvolver
{
public:
    IrConvolver() { engine.ownerReady = &ready; }
    IrConvolver (const IrConvolver&) = delete;
    IrConvolver& operator= (const IrConvolver&) = delete;

    // Resamples (when the source rate is at least 8000 Hz and differs from `rate`), scales, stages the
    // impulse in the engine and tries to commit it. The engine's isStaged() tells whether the commit
    // still has to happen (true: retry commitImpulse later). count <= 0 or no samples: nothing happens.
    void load (const float* samples, int count, double sourceRate);

    double rate = 48000.0;
    int32_t channels = 2;
    int32_t blockSize = 512;
    float gain = 1.0f;   // linear gain applied to the last loaded impulse
    float gainDb = 0.0f; // 20·log10(max(gain, 1e-20))
    bool normalise = true;
    bool ready = false;
    PartitionedConvolver engine;
};

} // namespace zephyramp::dsp
