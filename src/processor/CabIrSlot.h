#pragma once

// Plugs the cabinet IR stage into the chain's cabinet slot.

#include "processor/CabIrSources.h"
#include "dsp/CabIrStage.h"
#include "dsp/Chain.h"

#include <algorithm>

namespace zephyramp
{
/** The chain's CAB slot over a CabIrStage. prepare re-arms the stage for the chain's rate, block
    and cabinet channels (the bass chain's channels, else the outputs, at most 2) and makes the next
    chain sync load the IR again; process and flush are the stage's audio-thread entry points. */
class CabIrSlot final : public dsp::CabinetSlot
{
public:
    CabIrSlot (CabIrSources& irSources, CabIrStage& irStage, bool bassProduct) noexcept
        : sources (irSources), stage (irStage), bass (bassProduct)
    {
    }

    static int channelsFor (const dsp::ChainSpec& spec, bool bassProduct) noexcept
    {
        return std::clamp (bassProduct ? spec.bassChannels : spec.totalOutputs, 1, 2);
    }

    void prepare (const dsp::ChainSpec& spec) override
    {
        sources.prepareToPlay (spec.withChannels (channelsFor (spec, bass)));
    }

    void process (float* const* channels, int numChannels, int numSamples, bool enabled) noexcept override
    {
        stage.process (channels, numChannels, numSamples, enabled);
    }

    void flush (int numSamples) noexcept override { stage.flush (numSamples); }

    bool alignDry (float* const* channels, int numChannels, int numSamples, bool heard) noexcept override
    {
        return stage.alignDry (channels, numChannels, numSamples, heard);
    }

private:
    CabIrSources& sources;
    CabIrStage& stage;
    const bool bass;
};
} // namespace zephyramp
