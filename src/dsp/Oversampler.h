#pragma once

#include <cstdint>
#include <vector>

namespace zephyramp::dsp
{
/** Integer-factor polyphase oversampler: one linear-phase Kaiser-windowed sinc prototype serves
    the interpolator (upsample) and the decimator (downsample). Sized and designed by
    designWindowedFir on the prepare path; upsample and downsample touch only prepared storage. */
struct PolyphaseFir
{
    struct Sizes
    {
        std::int64_t prototype = 0, coefficients = 0, interpolatorHistory = 0, decimatorHistory = 0, channels = 0;
    };

    /** Reports what a configuration needs without allocating; false unless 4 <= c <= 1024 and L <= 64. */
    static bool querySizes (int factor, int channels, int tapsPerPhase, Sizes& sizes) noexcept;

    /** Interpolates numSamples of min(numChannels, channels) inputs to factor x numSamples outputs
        each. Audio thread. */
    static void upsample (PolyphaseFir& fir, const float* const* input, int numChannels, int numSamples,
                          float* const* output) noexcept;

    /** Consumes factor x numSamples oversampled samples of one channel and writes numSamples. */
    static void downsample (PolyphaseFir& fir, int channel, const float* oversampled, int numSamples,
                            float* output) noexcept;

    /** Clears the histories. */
    void reset() noexcept;

    int factor = 0;
    int tapsPerPhase = 0;
    int prototypeLength = 0;
    int channels = 0;
    int paddedTaps = 0;      // taps per phase rounded up to a multiple of 4
    int paddedPrototype = 0; // prototype length rounded up to a multiple of 4
    std::vector<float> prototype;
    std::vector<float> phases; // factor rows of paddedTaps
    std::vector<float> interpolatorHistory; // per channel: the last paddedTaps inputs, oldest first, and a piece's room
    std::vector<float> decimatorHistory;    // per channel: the last paddedPrototype inputs, then a piece's room
};

/** Designs a Kaiser (beta 9) windowed sinc at 0.9 of the host Nyquist frequency, L x c taps with
    unit DC gain, and sizes the histories. False, with the record untouched, unless 2 <= L <= 64
    and 4 <= c <= 1024. Allocates: prepare path only. */
bool designWindowedFir (PolyphaseFir& fir, int factor, int channels, int tapsPerPhase);
} // namespace zephyramp::dsp
