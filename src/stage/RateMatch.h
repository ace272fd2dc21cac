#pragma once

// Rate matching between the host and a model made for 48 kHz: the decision whether to resample, the
// latency that costs, and the 64-tap windowed-sinc resampler that does it.

#include <cstddef>
#include <vector>

namespace brightloom::nam
{

// Whether a model needs resampling at a host rate, and what it costs.
struct RateMatchResult
{
    double modelRate = 48000.0; // the model's rate when above 0, else 48000
    bool resample = false;      // host and model rates differ by more than 0.5 Hz
    int latency = 0;            // host samples the two resamplers add; 0 when not resampling
};

// Pure; any thread.
RateMatchResult rateMatch (double hostRate, double modelRate);

// The largest rateMatch latency that any accepted model (48 kHz within 0.5 Hz, or no rate) can need
// at this host rate. Pure; any thread.
long maxLatencySamples (double rate);

// Streaming sample-rate converter: a 64-tap Kaiser-windowed sinc (beta 8.6) tabulated for 513
// fractional positions and interpolated linearly between neighbouring rows. The output lags the input
// by 32 input samples.
//
// design() allocates (message thread or a worker); push(), pull() and reset() allocate nothing and
// may run on the audio thread.
class Resampler
{
public:
    static constexpr int kTaps = 64;
    static constexpr int kPhases = 512; // table rows are kPhases + 1

    // Sets the resampler up for a history of `capacity` input samples (plus 72). Invalid rates (not
    // finite or not above 0) make an identity resampler.
    void design (int capacity, double inRate, double outRate);

    // Appends input; when it does not fit, the oldest samples are dropped.
    void push (const float* input, int n);

    // Produces up to max output samples for which enough input is buffered; returns how many.
    int pull (float* output, int max);

    // Moves on exactly as pull would, without computing the samples; returns how many it passed.
    int skip (int max);

    // Back to the state right after design(), keeping the table.
    void reset();

    bool isReady() const noexcept { return ready; }
    bool isIdentity() const noexcept { return identity; }
    double stepSize() const noexcept { return step; }
    int historySize() const noexcept { return int (history.size()); }

    // Row p (0..kPhases) of kTaps coefficients for the fractional position p / kPhases; null for an
    // identity resampler.
    const float* tableRow (int p) const noexcept
    {
        return table.empty() ? nullptr : table.data() + std::size_t (p) * kTaps;
    }

private:
    // Eight outputs of a ratio of two: up (a step of one half) or down (a step of two), from the
    // position of the first; each output's sum as the general path forms it.
    void pullHalfSteps (float* output, int start);
    void pullDoubleSteps (float* output);

    double step = 1.0;
    double position = 32.0;
    std::vector<float> history;
    int fill = 0;
    bool ready = false;
    std::vector<float> table;
    // For a step of one half: for each tap, the eight outputs' coefficients side by side when the
    // first output lies on a whole position ([0]) or half-way ([1]).
    std::vector<float> halfLanes;
    bool identity = false;
};

} // namespace brightloom::nam
