/*
 * Filters one or two channels in place through a high-pass and then a low-pass, both running while
 * a switch or corner change is smoothed. CutPair::prepare turns the sample rate into a per-sample
 * fade step and a per-chunk glide factor, and must run before processing, because it also makes
 * the next process call restart both sections. Each section splits a block at 32-sample
 * boundaries, moves its corner there and fades sample by sample in between. The channels share
 * corner, fade gain and chunk position, but each keeps its own filter state.
 */
#include "dsp/FilterKit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zephyramp::dsp
{
namespace
{
constexpr int chunk = 32;
} // namespace

void ButterSection::design (double cornerHz, double sampleRate) noexcept
{
    // At 48 kHz a request for 30000 Hz is designed at 21600 Hz. The corner field keeps the
    // unclamped value, so it can still become equal to targetHz and stop the redesigns.
    const double f = cornerHz < 1.0 ? 1.0 : std::min (cornerHz, 0.45 * sampleRate);
    const BiquadCoeffs k = biquad::butterworth (highPass, f, sampleRate);
    coeffs[0] = coeffs[1] = k;
}

void ButterSection::clearState() noexcept
{
    for (auto& s : state)
        s.clear();
}

void ButterSection::process (float* const* channels, int numChannels, int numSamples, bool enabled,
                             double targetHz, double sampleRate, float fadeStep, double glide) noexcept
{
    if (numSamples <= 0)
        return;
    numChannels = std::clamp (numChannels, 0, 2);

    // Two channels with the same samples and the same state (a mono chain spread to stereo) give
    // the same output: the first one runs, the second takes its output and state.
    if (numChannels == 2 && channels[0] != nullptr && channels[1] != nullptr && channels[0] != channels[1]
        && std::memcmp (&state[0], &state[1], sizeof (state[0])) == 0
        && std::memcmp (channels[0], channels[1], static_cast<size_t> (numSamples) * sizeof (float)) == 0)
    {
        // The one-channel call advances the shared fade, corner and chunk position once for both
        // channels, so nothing more may run after the copies.
        process (channels, 1, numSamples, enabled, targetHz, sampleRate, fadeStep, glide);
        std::memcpy (channels[1], channels[0], static_cast<size_t> (numSamples) * sizeof (float));
        state[1] = state[0];
        return;
    }

    if (! enabled && fadeGain <= 0.0f)
    {
        if (targetHz != corner)
        {
            // A silent section jumps to the new corner, so switching it on later fades in at the
            // right frequency without a glide.
            corner = targetHz;
            design (corner, sampleRate);
        }
        chunkPosition = (chunkPosition + numSamples) % chunk;
        return;
    }

    const float fadeTarget = enabled ? 1.0f : 0.0f;
    int done = 0;
    while (done < numSamples)
    {
        // Pieces end on chunk boundaries, so corner updates do not depend on the host's block
        // size: from position 20, 100 samples split into 12, 32, 32 and 24.
        const int piece = std::min (chunk - chunkPosition, numSamples - done);

        if (chunkPosition == 0 && corner != targetHz)
        {
            const double distance = std::log (targetHz / corner);
            if (std::abs (distance) > 0.001)
            {
                const double lt = std::log (targetHz);
                // The glide is even in pitch, not in Hz: from 100 towards 1000 Hz, a factor of 0.5
                // gives about 316 Hz. Both frequencies must be above zero for the logarithms.
                corner = std::exp (lt + (std::log (corner) - lt) * glide);
                design (corner, sampleRate);
            }
            else
            {
                corner = targetHz;
                design (corner, sampleRate);
            }
        }

        const float startGain = fadeGain;
        float gain = startGain;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* data = channels[ch];
            if (data == nullptr)
                continue;
            data += done;
            const BiquadCoeffs k = coeffs[ch];
            BiquadState<BiquadForm::doubleState> s = state[ch];
            // Every channel replays the same fade from the piece's start; carrying gain over would
            // put the second channel ahead of the first.
            gain = startGain;

            if (gain == fadeTarget)
            {
                for (int i = 0; i < piece; ++i)
                    data[i] = static_cast<float> (s.tick (k, data[i]));
            }
            else
            {
                for (int i = 0; i < piece; ++i)
                {
                    gain = enabled ? std::min (gain + fadeStep, 1.0f) : std::max (gain - fadeStep, 0.0f);
                    const float xf = data[i];
                    const double y = s.tick (k, xf);
                    data[i] = (static_cast<float> (y) - xf) * gain + xf;
                }
            }

            s.clean();
            state[ch] = s;
        }
        if (gain != fadeTarget)
        {
            // Advance the fade even when no channel was given, so all channels stay in step.
            if (numChannels == 0)
                gain = enabled ? std::min (startGain + fadeStep * static_cast<float> (piece), 1.0f)
                               : std::max (startGain - fadeStep * static_cast<float> (piece), 0.0f);
        }
        fadeGain = gain;

        chunkPosition = (chunkPosition + piece) % chunk;
        done += piece;

        if (! enabled && fadeGain <= 0.0f)
        {
            // Clearing here makes the next switch-on start from silence instead of old filter
            // memory. The rest of the block stays dry, yet still counts towards the chunk
            // position.
            clearState();
            chunkPosition = (chunkPosition + (numSamples - done)) % chunk;
            return;
        }
    }
}

void CutPair::prepare (const ChainSpec& spec) noexcept
{
    const double rate = spec.sampleRate;
    sampleRate = rate;
    fadeStep = static_cast<float> (1000.0 / (15.0 * rate));
    // At 48 kHz this is about 0.903 per chunk; the 45 chunks in 30 ms leave exp(-4.6), about 1 %,
    // of the log-frequency distance.
    glide = std::exp (-32.0 / (0.03 * rate / 4.6));
    designed = false;
}

void CutPair::process (float* const* channels, int numChannels, int numSamples, const CutSettings& s) noexcept
{
    if (! designed)
    {
        auto start = [this] (ButterSection& section, bool isHighPass, bool on, double hz)
        {
            // highPass has to be set before design, which reads it to choose the filter type.
            section.highPass = isHighPass;
            section.fadeGain = on ? 1.0f : 0.0f;
            section.corner = hz;
            section.chunkPosition = 0;
            section.design (hz, sampleRate);
            section.clearState();
        };
        start (highPass, true, s.hpOn, s.hpHz);
        start (lowPass, false, s.lpOn, s.lpHz);
        designed = true;
    }

    numChannels = std::clamp (numChannels, 0, 2);
    highPass.process (channels, numChannels, numSamples, s.hpOn, s.hpHz, sampleRate, fadeStep, glide);
    lowPass.process (channels, numChannels, numSamples, s.lpOn, s.lpHz, sampleRate, fadeStep, glide);
}
} // namespace zephyramp::dsp
