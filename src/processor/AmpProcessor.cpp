#include "processor/AmpProcessor.h"

#include "appkit/ProductInfo.h"
#include "processor/MarigoldBass.h"
#include "processor/Parameters.h"

namespace zephyramp
{
AmpProcessor::AmpProcessor (const Product& p)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      product (p),
      parameters (*this, nullptr, "state", makeLayout())
{
}

AmpProcessor::~AmpProcessor() = default;

int AmpProcessor::automaticStereoMode() const
{
    if (product.isBass())
        return 0;
    if (wrapperType == wrapperType_Standalone)
        return 2;
    return getTotalNumInputChannels() >= 2 ? 1 : 0;
}

juce::AudioProcessorValueTreeState::ParameterLayout AmpProcessor::makeLayout() const
{
    ProductDefaults defaults;
    if (product.applyDefaults != nullptr)
        product.applyDefaults (product, defaults);
    defaults.stereoMode = automaticStereoMode();
    defaults.knobsFromDevice = true;

    auto layout = createMainParameters (juce::String (product.id), defaults);
    if (product.addParameters != nullptr)
        product.addParameters (product, layout);
    return layout;
}

const juce::String AmpProcessor::getName() const
{
    if (const auto* info = findProductInfo (std::string_view (product.id)))
        return toString (info->displayName);
    return product.id;
}

void AmpProcessor::prepareToPlay (double, int) {}

void AmpProcessor::releaseResources() {}

void AmpProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    // The buffer already holds the input; output channels without an input are cleared.
    for (auto channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

juce::AudioProcessorEditor* AmpProcessor::createEditor()
{
    if (product.makeEditor != nullptr)
        return product.makeEditor (*this);
    return new juce::GenericAudioProcessorEditor (*this);
}

void AmpProcessor::getStateInformation (juce::MemoryBlock&) {}

void AmpProcessor::setStateInformation (const void*, int) {}

bool AmpProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}
} // namespace zephyramp

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    static constexpr const char* displayName = "Marigold Bass";
    zephyramp::setAccessibleApplicationName (displayName);
    return new zephyramp::AmpProcessor (zephyramp::underwater::product);
}
