#include "dsp/FilterKit.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::dsp
{
namespace
{
constexpr int chunk = 32;
constexpr double pi = 3.14159265358979323846;

inline bool isFinite (double v) noexcept { return std::isfinite (v); }
} // namespace

void ButterSection::design (double cornerHz, double sampleRate) noexcept
{
    const double f = cornerHz < 1.0 ? 1.0 : std::min (cornerHz, 0.45 * sampleRate);
    const double w0 = 2.0 * pi * f / sampleRate;
    const double c = std::cos (w0);
    const double alpha = std::sin (w0) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;

    double b0, b1;
    if (highPass)
    {
        b0 = (1.0 + c) / 2.0 / a0;
        b1 = -(1.0 + c) / a0;
    }
    else
    {
        b0 = (1.0 - c) / 2.0 / a0;
        b1 = (1.0 - c) / a0;
    }
    const double a1 = -2.0 * c / a0;
    const double a2 = (1.0 - alpha) / a0;

    for (auto& k : coeffs)
    {
        k[0] = b0;
        k[1] = b1;
        k[2] = b0;
        k[3] = a1;
        k[4] = a2;
    }
}

void ButterSection::clearState() noexcept
{
    for (auto& s : state)
        s[0] = s[1] = 0.0;
}

void ButterSection::process (float* const* channels, int numChannels, int numSamples, bool enabled,
                             double targetHz, double sampleRate, float fadeStep, double glide) noexcept
{
    if (numSamples <= 0)
        return;
    numChannels = std::clamp (numChannels, 0, 2);

    if (! enabled && fadeGain <= 0.0f)
    {
        if (targetHz != corner)
        {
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
        const int piece = std::min (chunk - chunkPosition, numSamples - done);

        if (chunkPosition == 0 && corner != targetHz)
        {
            const double distance = std::log (targetHz / corner);
            if (std::abs (distance) > 0.001)
            {
                const double lt = std::log (targetHz);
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
            const double* k = coeffs[ch];
            const double b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];
            double s1 = state[ch][0], s2 = state[ch][1];
            gain = startGain;

            if (gain == fadeTarget)
            {
                for (int i = 0; i < piece; ++i)
                {
                    const double x = data[i];
                    const double y = b0 * x + s1;
                    s1 = b1 * x - a1 * y + s2;
                    s2 = b2 * x - a2 * y;
                    data[i] = static_cast<float> (y);
                }
            }
            else
            {
                for (int i = 0; i < piece; ++i)
                {
                    gain = enabled ? std::min (gain + fadeStep, 1.0f) : std::max (gain - fadeStep, 0.0f);
                    const float xf = data[i];
                    const double x = xf;
                    const double y = b0 * x + s1;
                    s1 = b1 * x - a1 * y + s2;
                    s2 = b2 * x - a2 * y;
                    data[i] = (static_cast<float> (y) - xf) * gain + xf;
                }
            }

            if (! isFinite (s1) || ! isFinite (s2))
                s1 = s2 = 0.0;
            state[ch][0] = s1;
            state[ch][1] = s2;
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
    glide = std::exp (-32.0 / (0.03 * rate / 4.6));
    designed = false;
}

void CutPair::process (float* const* channels, int numChannels, int numSamples, const CutSettings& s) noexcept
{
    if (! designed)
    {
        auto start = [this] (ButterSection& section, bool isHighPass, bool on, double hz)
        {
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
