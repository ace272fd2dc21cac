#include "rig/AmpStage.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::dsp
{
namespace
{
inline float levelGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}
} // namespace

void AmpStage::prepare (const ChainSpec& spec)
{
    const int block = std::max (1, spec.maxBlock);
    const int channels = std::clamp (spec.bassChannels, 1, 2);
    bypassWire.prepare (std::min (block, AlignDelay::maxCapacity));
    dryCopy.setSize (2, block, false, true, false);
    dryCopy.clear();
    heldDry = false;
    inputGain = inputGainTarget.load (std::memory_order_relaxed);
    levelRamp = spec.sampleRate > 0.0 ? static_cast<int> (std::floor (0.02 * spec.sampleRate)) : 0;
    levelCurrent = levelTarget = levelGain (inputLevelDb.load (std::memory_order_relaxed));
    levelSteps = 0;
    levelStep = 0.0f;
    appliedTrim = 1.0f;
    loadingGain = captured.muted() ? 0.0f : 1.0f;
    captured.prepare (ChainSpec::of (spec.sampleRate, block, channels));
    bypassWire.grow (modelLatency());
}

int AmpStage::modelLatency() const noexcept
{
    return captured.player().latencySamples();
}

void AmpStage::process (SlotBlock& b) noexcept
{
    float* const* ch = b.channels;
    const int n = b.numSamples;
    const int c = std::min (b.numChannels, 2);
    heldDry = false;
    if (ch == nullptr || n <= 0 || c <= 0)
    {
        rig.process (ch, 0, 0);
        return;
    }
    if (b.params != nullptr)
        rig.setLevelCompensation (b.params->on (ChainParameters::packLevelComp, false));
    const bool ramping = b.ramp.active;
    const int latency = modelLatency();

    if (ramping && n <= dryCopy.getNumSamples() && c <= dryCopy.getNumChannels())
    {
        float* dry[2] { dryCopy.getWritePointer (0), dryCopy.getWritePointer (1) };
        if (latency > 0)
            bypassWire.process (ch, dry, c, n, latency);
        else
        {
            for (int i = 0; i < c; ++i)
                std::copy (ch[i], ch[i] + n, dry[i]);
            bypassWire.process (ch, nullptr, c, n, 0);
        }
        heldDry = true;
    }
    else if (ramping || b.enabled)
        bypassWire.process (ch, nullptr, c, n, 0);
    else
    {
        if (latency > 0)
            bypassWire.process (ch, ch, c, n, latency);
        else
            bypassWire.process (ch, nullptr, c, n, 0);
        rig.process (nullptr, 0, 0); // keeps the call counter moving for retirement
        return;
    }

    // Amp input gain, ramped across the block.
    const float target = inputGainTarget.load (std::memory_order_relaxed);
    if (! (target == 1.0f && inputGain == 1.0f))
    {
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < n; ++k)
                ch[i][k] *= inputGain + static_cast<float> (k) * (target - inputGain) / static_cast<float> (n);
        inputGain = target;
    }

    // Amp input level, ramped over 20 ms.
    const float g = levelGain (inputLevelDb.load (std::memory_order_relaxed));
    if (g != levelTarget)
    {
        if (levelRamp <= 0)
        {
            levelCurrent = levelTarget = g;
            levelSteps = 0;
        }
        else
        {
            levelTarget = g;
            levelSteps = levelRamp;
            levelStep = (g - levelCurrent) / static_cast<float> (levelRamp);
        }
    }
    if (levelSteps > 0)
    {
        for (int k = 0; k < n; ++k)
        {
            if (levelSteps > 0)
            {
                --levelSteps;
                levelCurrent = levelSteps == 0 ? levelTarget : levelCurrent + levelStep;
            }
            for (int i = 0; i < c; ++i)
                ch[i][k] *= levelCurrent;
        }
    }
    else if (levelCurrent != 1.0f)
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < n; ++k)
                ch[i][k] *= levelCurrent;

    rig.process (ch, std::min (c, rig.channels()), n);

    // Slot level trim at the published cross-fade position.
    const float x = captured.player().publishedPosition();
    const float trimA = captured.stageTrim (0);
    const float trimB = captured.stageTrim (1);
    const float trim = x <= 0.0f ? trimA : (x >= 1.0f ? trimB : trimA + x * (trimB - trimA));
    if (trim != appliedTrim)
    {
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < n; ++k)
                ch[i][k] *= appliedTrim + static_cast<float> (k + 1) * (trim - appliedTrim) / static_cast<float> (n);
    }
    else if (trim != 1.0f)
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < n; ++k)
                ch[i][k] *= trim;
    appliedTrim = trim;

    // Loading mute.
    const float muteTarget = captured.muted() ? 0.0f : 1.0f;
    if (loadingGain == muteTarget)
    {
        if (muteTarget == 0.0f)
            for (int i = 0; i < c; ++i)
                std::fill (ch[i], ch[i] + n, 0.0f);
    }
    else
    {
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < n; ++k)
                ch[i][k] *= loadingGain + static_cast<float> (k) * (muteTarget - loadingGain) / static_cast<float> (n);
        loadingGain = muteTarget;
    }
}

void AmpStage::finish (SlotBlock& b) noexcept
{
    if (! heldDry || ! b.ramp.active)
        return;
    const int c = std::min (b.numChannels, 2);
    for (int i = 0; i < c; ++i)
    {
        const float* d = dryCopy.getReadPointer (i);
        float* out = b.channels[i];
        for (int k = 0; k < b.numSamples; ++k)
            out[k] = d[k] + (out[k] - d[k]) * b.ramp.weight (k);
    }
    heldDry = false;
}
} // namespace zephyramp::dsp
