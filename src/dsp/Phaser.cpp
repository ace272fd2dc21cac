/*
 * Each sample passes through six chained allpass stages, with the output taken after the fourth,
 * the sixth or a blend of both. Settings are clamped into targets, which smoothed values chase
 * sample by sample, so a change never jumps. The feedback loop is solved algebraically before the
 * stages run, which avoids a one-sample delay. Filter states, LFO phase and smoothed values carry
 * over between calls, so prepare must come first.
 */
#include "dsp/Phaser.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zephyramp::dsp
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// std::clamp lets NaN through, so this has to run before it.
double finiteOr (double v, double fallback) noexcept { return std::isfinite (v) ? v : fallback; }

void follow (double& v, double t, double pole) noexcept
{
    // The final snap makes the value land exactly on its target instead of creeping towards it.
    v = t + (v - t) * pole;
    if (std::abs (v - t) <= 1e-9)
        v = t;
}
} // namespace

Phaser::Targets Phaser::targetsOf (const Settings& s) noexcept
{
    return { std::clamp (finiteOr (s.mix, 0.0), 0.0, 1.0), std::clamp (finiteOr (s.depth, 0.0), 0.0, 1.0),
             std::clamp (finiteOr (s.feedback, 0.0), 0.0, 0.5), s.stages == 6 ? 1.0 : 0.0,
             std::clamp (finiteOr (s.rateHz, 0.05), 0.0, 8.0) };
}

void Phaser::prepare (const ChainSpec& spec, const Settings& s) noexcept
{
    const double sampleRate = spec.sampleRate;
    fs = sampleRate;
    smoothingPole = std::exp (-1.0 / (0.02 * fs));
    ratePole = std::exp (-1.0 / (0.05 * fs));
    channels = 0;
    restart (s);
    started = false;
}

void Phaser::restart (const Settings& s) noexcept
{
    for (auto& ch : states)
        std::fill (std::begin (ch), std::end (ch), 0.0);
    phase = 0.0;
    const auto t = targetsOf (s);
    mixNow = t.mix;
    depthNow = t.depth;
    feedbackNow = t.feedback;
    blendNow = t.blend;
    rateNow = t.rate;
}

double Phaser::cornerHz (int k) const noexcept
{
    double p = phase + 0.25 * k;
    p -= std::floor (p);
    const double s = std::sin (twoPi * p);
    // Depth scales the exponent: 0.5 sweeps about 376 to 1330 Hz. The 0.45 * fs cap keeps tan in
    // process away from its pole at half the sample rate.
    const double fc = 707.1067811865476 * std::exp2 (std::clamp (depthNow, 0.0, 1.0) * std::clamp (s, -1.0, 1.0) * 1.8219280948873624);
    return std::min (fc, 0.45 * fs);
}

double Phaser::loopGain() const noexcept
{
    // With this cap the steady-state peak gain stays at 2: mix 1 limits feedback to 1/3, and (1 +
    // 1/3) / (1 - 1/3) = 2. At mix 0.5 the cap equals the largest feedback, 0.5, so crossing over
    // causes no step.
    return mixNow > 0.5 ? std::min (feedbackNow, 1.0 / (1.0 + 2.0 * mixNow)) : feedbackNow;
}

void Phaser::process (float* const* io, int numChannels, int numSamples, const Settings& s) noexcept
{
    if (numSamples <= 0 || io == nullptr || io[0] == nullptr || numChannels < 1)
        return;
    numChannels = std::min (numChannels, 2);
    if (numChannels == 2 && io[1] == nullptr)
        return;
    // Only channels running both before and after the change keep their states.
    if (numChannels != channels)
    {
        for (int c = 0; c < 2; ++c)
            if (c >= std::min (numChannels, channels))
                std::fill (std::begin (states[c]), std::end (states[c]), 0.0);
        channels = numChannels;
    }
    const auto t = targetsOf (s);
    for (int j = 0; j < numSamples; ++j)
    {
        follow (mixNow, t.mix, smoothingPole);
        follow (depthNow, t.depth, smoothingPole);
        follow (feedbackNow, t.feedback, smoothingPole);
        follow (blendNow, t.blend, smoothingPole);
        follow (rateNow, t.rate, ratePole);
        const double a = loopGain();
        const double B = blendNow;
        for (int k = 0; k < numChannels; ++k)
        {
            const double fc = cornerHz (k);
            const double g = std::tan (pi * fc / fs);
            const double G = g / (1.0 + g);
            const double P = 2.0 * G - 1.0, Q = 2.0 * (1.0 - G);
            double* z = states[k];
            // One stage outputs P * input + Q * state, so R4 and R6 are what the states alone
            // contribute.
            const double R4 = (((Q * z[0]) * P + Q * z[1]) * P + Q * z[2]) * P + Q * z[3];
            const double R6 = (R4 * P + Q * z[4]) * P + Q * z[5];
            const double P2 = P * P, S4 = P2 * P2, S6 = S4 * P2;
            const double Rm = (1.0 - B) * R4 + B * R6, Sm = (1.0 - B) * S4 + B * S6;
            const double x = io[k][j];
            // Solves u = x + a * (Sm * u + Rm). The divisor stays above 0.5 because a is at most
            // 0.5 and Sm below 1.
            double u = (x + a * Rm) / (1.0 - a * Sm);
            double y4 = 0.0;
            for (int st = 0; st < 6; ++st)
            {
                const double w = (u - z[st]) * G;
                const double l = z[st] + w;
                z[st] = l + w;
                u = 2.0 * l - u;
                // Stages five and six run even at blend 0, keeping their states current for a
                // switch.
                if (st == 3)
                    y4 = u;
            }
            const double y = (1.0 - B) * y4 + B * u;
            io[k][j] = static_cast<float> (x + mixNow * ((1.0 + a) * y - x));
        }
        phase += rateNow / fs;
        phase -= std::floor (phase);
    }
    // Stops a non-finite sample from poisoning later calls, and clears tiny decaying values before
    // they become denormal.
    for (int k = 0; k < numChannels; ++k)
        for (double& z : states[k])
            if (! std::isfinite (z) || std::abs (z) < 1e-15)
                z = 0.0;
}
} // namespace zephyramp::dsp
