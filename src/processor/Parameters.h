#pragma once

// The parameter tree "state": the main list every product has, and the bass block.

#include "processor/DeviceDefaults.h"
#include "processor/Product.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zephyramp
{
namespace params
{
/** Ids of the amp EQ's peaking bands (band 0, 1 or 2): "preamp_eq_b1_db" ... "preamp_eq_b3_q". */
juce::String eqBandDbId (int band);
juce::String eqBandHzId (int band);
juce::String eqBandQId (int band);
/** Id of the device's selector (index 0 or 1): "preamp_sel1", "preamp_sel2". */
juce::String selectorId (int index);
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

/** The factory value of a parameter, normalised (0..1): "preamp_device" is the default device
    index, "stereo_mode" Mono, "reverb_type" Plate, "reverb_mix" 30, "delay_mix" 0; every other
    parameter its own default. */
float defaultParameterValue (const juce::RangedAudioParameter& parameter, int defaultDeviceIndex);
} // namespace zephyramp
