/*
 * Runs the captured amp in place on the chain's buffers and keeps a latency-matched dry signal for
 * when the amp is off or being switched. process feeds the bypass wire, runs the decks and applies
 * the loading mute; finish then blends the dry copy back in during a switch. heldDry links the two
 * calls, so finish must follow process on the same block.
 */
#include "rig/AmpStage.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::dsp
{
void AmpStage::prepare (const ChainSpec& spec)
{
    const int block = std::max (1, spec.maxBlock);
    const int channels = std::clamp (spec.bassChannels, 1, maxChannels);
    bypassWire.prepare (std::min (block, AlignDelay::maxCapacity));
    dryCopy.setSize (2, block, false, true, false);
    dryCopy.clear();
    heldDry = false;
    loadingGain = captured.muted() ? 0.0f : 1.0f;
    captured.prepare (ChainSpec::of (spec.sampleRate, block, channels));
    // Comes after captured.prepare, so the wire is sized for the latency the block reports with
    // its new settings.
    bypassWire.grow (modelLatency());
}

int AmpStage::modelLatency() const noexcept
{
    return captured.latencySamples();
}

void AmpStage::process (SlotBlock& b) noexcept
{
    float* const* ch = b.channels;
    const int n = b.numSamples;
    const int c = std::min (b.numChannels, 2);
    heldDry = false;
    auto& decks = captured.mixer();
    if (ch == nullptr || n <= 0 || c <= 0)
    {
        decks.process (nullptr, 0, 0);
        return;
    }
    if (b.params != nullptr)
        captured.setLevelCompensation (b.params->on (ChainParameters::packLevelComp, false));
    const bool ramping = b.ramp.active;
    const int latency = modelLatency();

    // A ramping block too big for the dry copy takes the next branch, holds nothing and gets no
    // cross-fade.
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
        decks.process (nullptr, 0, 0); // keeps the call counters moving for retirement
        return;
    }

    decks.process (ch, std::min (c, maxChannels), n);

    // Loading mute.
    const float muteTarget = captured.muted() ? 0.0f : 1.0f;
    // Exact comparison works because loadingGain only ever holds 0 or 1 between blocks.
    if (loadingGain == muteTarget)
    {
        if (muteTarget == 0.0f)
            for (int i = 0; i < c; ++i)
                std::fill (ch[i], ch[i] + n, 0.0f);
    }
    else
    {
        // The ramp starts at the old gain: going from 1 to 0 over four samples gives 1, 0.75, 0.5,
        // 0.25, and the next block is silent.
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < n; ++k)
                ch[i][k] *= loadingGain + static_cast<float> (k) * (muteTarget - loadingGain) / static_cast<float> (n);
        loadingGain = muteTarget;
    }
}

// Weight 0 gives the dry copy and 1 the amp: dry 0.2, amp 0.6 and weight 0.25 give 0.3.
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
