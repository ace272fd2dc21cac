#pragma once

// The parameter tree "state": the main list every product has, and the bass block.

#include "params/ParameterTable.h"
#include "processor/DeviceDefaults.h"
#include "processor/Product.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace zephyramp
{
namespace params
{
/** Ids of the amp EQ's peaking bands (band 0, 1 or 2): "preamp_eq_b1_db" ... "preamp_eq_b3_q". */
juce::String eqBandDbId (int band);
juce::String eqBandHzId (int band);
juce::String eqBandQId (int band);
} // namespace params

/** The 76 parameters of every product, in tree order. Scans the product's device library for the
    default device and its default positions (message thread). */
juce::AudioProcessorValueTreeState::ParameterLayout createMainParameters (const juce::String& productId,
                                                                          const ProductDefaults& defaults);

/** The same list with the default device already chosen. */
juce::AudioProcessorValueTreeState::ParameterLayout createMainParameters (const ProductDefaults& defaults,
                                                                          const DefaultDevice& device);

/** Appends the forty parameters of the bass block. */
void createBassParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                           const ProductDefaults& defaults);

/** Keeps the saved state clean of values the audio thread will not play: a host may write a NaN or
    an infinity into a parameter, the chain then plays the last good value from its own snapshot
    (dsp::ChainParameters), and this puts the same value back into the tree, where it is saved and
    where the host reads it. Message thread only. */
class ParameterRepair
{
public:
    /** Every parameter of the tree with a value that is not finite gets its last good one back (its
        default until a finite value was seen); a finite value becomes the last good one. The first
        call finds the table's parameters in the tree, which must stay the same. Returns how many
        values it set. */
    int repair (juce::AudioProcessorValueTreeState& tree);

private:
    void resolve (juce::AudioProcessorValueTreeState& tree);

    struct Entry
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float>* raw = nullptr;
        float lastGood = 0.0f;
    };
    std::array<Entry, params::numKeys> entries {};
    bool resolved = false;
};

/** A switch of the processor outside the tree ("bypass", "host_bypass"), as its row declares it. */
std::unique_ptr<juce::AudioParameterBool> createHostSwitch (params::Key key);

/** The factory value of a parameter, normalised (0..1): the table row's factory value where it has
    one ("stereo_mode" Mono, "reverb_type" Plate, "reverb_mix" 30, "delay_mix" 0), the default device
    index for "preamp_device", every other parameter its own default. */
float defaultParameterValue (const juce::RangedAudioParameter& parameter, int defaultDeviceIndex);
} // namespace zephyramp
