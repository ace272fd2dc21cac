/*
 * Turns the input into a curve of one gain per sample through a detector, an envelope follower and
 * a gate with hysteresis. Each sample goes through a high-pass per detector channel, is linked to
 * one level and smoothed into an envelope, and step then moves the gate, its gain and the on/off
 * fade. This state carries over from block to block, so blocks must come in order, after prepare
 * has sized the curve. A call without channels runs the same state on silence and leaves no valid
 * curve entries.
 */
#include "dsp/NoiseGate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zephyramp::dsp
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// Share of the old value kept per sample, exp(-1/samples): 0.5 ms at 48000 Hz is 24 samples and
// gives about 0.959. A zero, negative or non-finite time gives 0, which makes the envelope follow
// at once; the result stays below 1, since at 1 the envelope would never move.
float onePole (float ms, double fs) noexcept
{
    const double samples = static_cast<double> (ms) * 0.001 * fs;
    if (! std::isfinite (samples) || ! (samples > 0.0) || ! std::isfinite (fs) || ! (fs > 0.0))
        return 0.0f;
    auto c = static_cast<float> (std::exp (-1.0 / samples));
    if (c < 1e-15f)
        return 0.0f;
    if (c >= 1.0f)
        return std::nextafter (1.0f, 0.0f);
    return c;
}

// Keeps the recursive filter from decaying into denormal numbers, which are slow to compute on
// many processors.
inline float flushTiny (float v) noexcept { return std::abs (v) < 1e-15f ? 0.0f : v; }
} // namespace

void NoiseGate::prepare (const ChainSpec& spec, float startFade)
{
    const double rate = spec.sampleRate;
    const int channelCapacity = spec.channels, maxBlock = spec.maxBlock;
    // Written so that NaN fails the comparison too and falls back to 48000.
    sampleRate = rate > 1000.0 ? rate : 48000.0;
    maxChannels = std::max (0, channelCapacity);
    curve.assign (static_cast<size_t> (std::max (0, maxBlock)), 1.0f);
    // Must come after sampleRate is set and before floorGain is read below as the closed gain.
    configure (settings);
    envelope = 0.0f;
    for (auto& s : highPassState)
        s[0] = s[1] = 0.0f;
    detectorChannels = 0;
    gain = floorGain;
    published = floorGain;
    publishedOutput = (floorGain - 1.0f) * startFade + 1.0f;
    open = false;
    holdCounter = 0;
    fade = startFade;
    validSamples = 0;
    prepared = true;
}

void NoiseGate::configure (const Settings& s) noexcept
{
    settings = s;
    // Only the envelope restarts here; the gate state, gain, hold count and fade carry on, so new
    // settings cause no jump in the output gain.
    envelope = 0.0f;
    const double fs = sampleRate;
    attackCoefficient = onePole (s.attackMs, fs);
    releaseCoefficient = onePole (s.releaseMs, fs);
    holdSamples = static_cast<int> (std::lround (static_cast<double> (s.holdMs) * 0.001 * fs));
    highPassCoefficient = static_cast<float> (std::exp (std::max (static_cast<double> (s.detectorHz), 0.0) * -twoPi / fs));
    floorGain = static_cast<float> (std::pow (10.0, s.floorDb / 20.0));

    const double nOpen = s.openMs * 0.001 * fs;
    const double nClose = s.closeMs * 0.001 * fs;
    // Opening is linear: 0.3 ms at 48000 Hz is 14.4 samples, so each step adds about 0.069 and the
    // 15th reaches 1. Times of one sample or less cover the whole range in one step.
    openStep = nOpen > 1.0 ? static_cast<float> ((1.0 - floorGain) / nOpen) : 1.0f - floorGain;
    // Closing multiplies, so it is even in decibels: with 4800 samples the factor is the 4800th
    // root of the floor, and a gain of 1 reaches the floor after that many steps.
    closeFactor = nClose > 1.0 ? static_cast<float> (std::pow (static_cast<double> (floorGain), 1.0 / nClose)) : floorGain;
    fadeStep = static_cast<float> (1.0 / std::max (s.fadeMs * 0.001 * fs, 1.0));
}

float NoiseGate::step (float env, float openThreshold, float closeThreshold, bool enabled) noexcept
{
    float target;
    if (open)
    {
        if (env < closeThreshold)
        {
            // With holdSamples at 3, two samples below the close threshold count down to 1 and the
            // third closes the gate. A hold of 0 closes on the first.
            if (holdCounter <= 1)
            {
                open = false;
                holdCounter = 0;
                target = floorGain;
            }
            else
            {
                --holdCounter;
                target = 1.0f;
            }
        }
        else
        {
            // Between the two thresholds an open gate reloads its hold, while a closed one stays
            // closed; this keeps a level hovering near one threshold from toggling the gate.
            holdCounter = holdSamples;
            target = 1.0f;
        }
    }
    else if (env > openThreshold)
    {
        open = true;
        holdCounter = holdSamples;
        target = 1.0f;
    }
    else
    {
        target = floorGain;
    }

    if (target > gain)
        gain = std::min (target, gain + openStep);
    else if (target < gain)
        gain = std::max (target, gain * closeFactor);

    if (enabled)
        fade = std::min (1.0f, fade + fadeStep);
    else
        fade = std::max (0.0f, fade - fadeStep);

    // A fade of 0 gives exactly 1, the untouched signal; a gain of 0.5 at half fade gives 0.75.
    // The gate itself keeps running while disabled.
    return (gain - 1.0f) * fade + 1.0f;
}

void NoiseGate::process (const float* const* channels, int numChannels, int numSamples, bool enabled, float thresholdDb) noexcept
{
    if (! prepared || numChannels > maxChannels || numSamples < 0 || numSamples > static_cast<int> (curve.size()))
    {
        validSamples = 0;
        return;
    }
    if (numChannels <= 0)
    {
        advanceSilent (numSamples, enabled, thresholdDb);
        validSamples = 0;
        return;
    }

    const int d = std::min (numChannels, 2);
    // A channel that drops out loses its filter history, so it starts from zero when it returns.
    for (int ch = d; ch < detectorChannels; ++ch)
        highPassState[ch][0] = highPassState[ch][1] = 0.0f;
    detectorChannels = d;

    if (! std::isfinite (thresholdDb))
        thresholdDb = -50.0f;
    const auto openThreshold = static_cast<float> (std::pow (10.0, thresholdDb / 20.0));
    const auto closeThreshold = static_cast<float> (std::pow (10.0, (thresholdDb - settings.hysteresisDb) / 20.0));
    const float clampLevel = settings.detectorClamp;
    const float a = highPassCoefficient;
    float* out = curve.data();

    for (int i = 0; i < numSamples; ++i)
    {
        float level[2] = { 0.0f, 0.0f };
        for (int ch = 0; ch < d; ++ch)
        {
            float x = channels[ch] != nullptr ? channels[ch][i] : 0.0f;
            if (! std::isfinite (x))
                x = 0.0f;
            x = std::clamp (x, -clampLevel, clampLevel);
            // First-order high-pass: a constant input cancels in the difference and the remaining
            // output decays by a, so DC cannot hold the gate open.
            float y = a * highPassState[ch][1] + (x - highPassState[ch][0]);
            if (! std::isfinite (y))
                y = 0.0f;
            highPassState[ch][0] = flushTiny (x);
            highPassState[ch][1] = flushTiny (y);
            level[ch] = y;
        }
        float u;
        if (d == 1)
            u = std::abs (level[0]);
        else if (settings.linkMode == 0)
            u = std::max (std::abs (level[0]), std::abs (level[1]));
        else
            u = std::sqrt ((level[0] * level[0] + level[1] * level[1]) * 0.5f);

        const float c = u > envelope ? attackCoefficient : releaseCoefficient;
        envelope = u + (envelope - u) * c;
        out[i] = step (envelope, openThreshold, closeThreshold, enabled);
    }

    if (! std::isfinite (envelope) || envelope < 1e-15f)
        envelope = 0.0f;
    published = gain;
    if (numSamples > 0)
        publishedOutput = out[numSamples - 1];
    validSamples = numSamples;
}

void NoiseGate::advanceSilent (int numSamples, bool enabled, float thresholdDb) noexcept
{
    if (! std::isfinite (thresholdDb))
        thresholdDb = -50.0f;
    const auto openThreshold = static_cast<float> (std::pow (10.0, thresholdDb / 20.0));
    const auto closeThreshold = static_cast<float> (std::pow (10.0, (thresholdDb - settings.hysteresisDb) / 20.0));

    for (int i = 0; i < numSamples; ++i)
    {
        const float envBefore = envelope, gainBefore = gain, fadeBefore = fade;
        const int holdBefore = holdCounter;
        const bool openBefore = open;
        envelope = envelope * releaseCoefficient; // u = 0, so the release branch applies
        step (envelope, openThreshold, closeThreshold, enabled);
        if (! std::isfinite (envelope))
            break;
        // A silent step that changes no state would repeat unchanged for the rest of the block, so
        // the loop can end early.
        if (envelope == envBefore && gain == gainBefore && fade == fadeBefore && holdCounter == holdBefore && open == openBefore)
            break;
    }
    if (! std::isfinite (envelope) || envelope < 1e-15f)
        envelope = 0.0f;
    published = gain;
    publishedOutput = (gain - 1.0f) * fade + 1.0f;
}
} // namespace zephyramp::dsp
