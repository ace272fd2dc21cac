#pragma once

#include "processor/Product.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zephyramp
{
/** The plug-in processor, built for one constant product record. For now it declares the
    stereo buses "Input" and "Output" and the parameter tree "state" (the main list, then the
    product's layout hook), and passes audio through.

    Allocated 64-byte aligned: the class is declared so, which makes new and delete agree. */
class alignas (64) AmpProcessor : public juce::AudioProcessor
{
public:
    explicit AmpProcessor (const Product& product);
    ~AmpProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    /** Audio thread. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Accepts a mono or stereo main output with the same main input. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The "stereo_mode" index this processor chooses by itself: Mono for bass products;
        otherwise Stereo Space in the standalone application, else Stereo with a stereo input. */
    int automaticStereoMode() const;

    const Product& product;
    juce::AudioProcessorValueTreeState parameters;

private:
    juce::AudioProcessorValueTreeState::ParameterLayout makeLayout() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpProcessor)
};
} // namespace zephyramp

/** The plug-in entry point: a new processor for this build's product. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
