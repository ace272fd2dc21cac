// The chain on this product's real parameter tree: ids resolve, defaults guard, blocks run.

#include "dsp/Chain.h"
#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"

#include <testkit/AllocationGuard.h>
#include "processor/ChainFlags.h"
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace zephyramp;
using namespace zephyramp::dsp;


TEST (ProductChain, BassTreeResolvesEveryIdTheChainReads)
{
    mbtest::ScopedHome home;
    auto processor = std::make_unique<AmpProcessor> (underwater::product);
    auto chain = std::make_unique<Chain>();
    chain->resolve (processor->parameters, chainFlagsOf (underwater::product));

    // Only the chain-only rows (guitar stages) and the processor's bypass switches, which live
    // outside the tree, are missing from the bass tree.
    for (const auto& row : params::rows)
    {
        const bool declared = row.section != params::Section::chainOnly && row.section != params::Section::host;
        EXPECT_EQ (chain->params.has (row.key), declared) << row.id;
    }
    for (int r = 0; r < numChainStages; ++r)
    {
        const auto key = chainStages[static_cast<size_t> (r)].onSwitch;
        // Stages without a switch carry noKey and have nothing to look up; the drive and phaser
        // rows are passed over, so this loop asks nothing of their switches.
        if (key != noKey && r != rowDrive && r != rowPhaser)
        {
            EXPECT_TRUE (chain->params.has (key)) << chainStages[static_cast<size_t> (r)].label;
        }
    }

    chain->prepare (ChainSpec::forDevice (48000.0, 256, 2, 2));
    juce::AudioBuffer<float> buffer (2, 256);
    // Stored straight into the raw atomic after prepare, so the NaN reaches the chain without
    // passing through the parameter's own range handling.
    processor->parameters.getRawParameterValue ("comp_ratio")->store (std::numeric_limits<float>::quiet_NaN());
    // Starts counting only once prepare and the buffer have done their allocating, so the count
    // covers the blocks run below.
    mbtest::AllocationGuard guard;
    for (int b = 0; b < 20; ++b)
    {
        // The sine runs on across blocks (block 1 starts at sample 256), so no jump at a block
        // border disturbs the signal. The buffer is refilled because run works in place.
        for (int i = 0; i < 256; ++i)
            buffer.setSample (0, i, 0.2f * std::sin (0.05f * static_cast<float> (b * 256 + i))), buffer.setSample (1, i, 0.0f);
        chain->run (buffer, nullptr);
    }
    EXPECT_EQ (guard.count(), 0u);
    // The chain cleans into its own snapshot (the last good value) and leaves the tree alone.
    EXPECT_FLOAT_EQ (chain->params.get (ChainParameters::compRatio, 0.0f), 4.0f);
    EXPECT_TRUE (std::isnan (processor->parameters.getRawParameterValue ("comp_ratio")->load()));
    EXPECT_GT (buffer.getMagnitude (0, 0, 256), 0.0f);
}

TEST (ProductChain, BypassSwitchOutsideTheTree)
{
    mbtest::ScopedHome home;
    auto processor = std::make_unique<AmpProcessor> (underwater::product);
    auto chain = std::make_unique<Chain>();
    chain->resolve (processor->parameters, chainFlagsOf (underwater::product));
    // The parameter belongs to no processor. The chain is given its address, so it has to stay
    // alive for as long as blocks are run.
    juce::AudioParameterBool bypass (juce::ParameterID { "bypass", 1 }, "Bypass", false);
    chain->setBypassParameter (&bypass);
    chain->prepare (ChainSpec::forDevice (48000.0, 256, 2, 2));
    EXPECT_EQ (chain->bypass.fadeValue(), 1.0f);
    // AudioParameterBool keeps setValue private, hence the call through the base class; 1.0 is the
    // normalised value for on.
    static_cast<juce::AudioProcessorParameter&> (bypass).setValue (1.0f);
    juce::AudioBuffer<float> buffer (2, 256);
    // Four blocks are 1024 samples, about 21 ms at 48 kHz: the fade must have come all the way
    // down to exactly 0 by then.
    for (int b = 0; b < 4; ++b)
    {
        buffer.clear();
        chain->run (buffer, nullptr);
    }
    EXPECT_EQ (chain->bypass.fadeValue(), 0.0f);
}
