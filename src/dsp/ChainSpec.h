#pragma once

#include <algorithm>

namespace zephyramp::dsp
{
/** What prepare tells the chain, its slots and every stage and kernel: the rate, the largest block
    and the channels the prepared object works on; the chain's slots also read the device's channel
    counts and the bass road's channels. */
struct ChainSpec
{
    double sampleRate = 48000.0;
    int maxBlock = 512;
    int bassChannels = 1;   // 1, or 2 when the processor has two or more channels
    int totalInputs = 2;
    int totalOutputs = 2;
    int channels = 2;       // the channels of the stage or kernel being prepared

    /** For a stage: rate, largest block and channels. */
    static constexpr ChainSpec of (double rate, int block, int numChannels) noexcept
    {
        ChainSpec s;
        s.sampleRate = rate;
        s.maxBlock = block;
        s.channels = numChannels;
        return s;
    }

    /** For the chain on a device: its inputs and outputs decide the bass road's channels and the
        channels of the chain (the larger count). */
    static constexpr ChainSpec forDevice (double rate, int block, int inputs, int outputs) noexcept
    {
        ChainSpec s;
        s.sampleRate = rate;
        s.maxBlock = block;
        s.totalInputs = inputs;
        s.totalOutputs = outputs;
        s.bassChannels = std::max (inputs, outputs) >= 2 ? 2 : 1;
        s.channels = std::max (inputs, outputs);
        return s;
    }

    /** The same with n channels, for a stage of n channels. */
    constexpr ChainSpec withChannels (int n) const noexcept
    {
        ChainSpec s = *this;
        s.channels = n;
        return s;
    }
};
} // namespace zephyramp::dsp
