#include "processor/ProcessorHost.h"

#include "processor/AmpProcessor.h"

namespace zephyramp
{
ProcessorHost::ProcessorHost (AmpProcessor& p)
    : processor (p), deviceList (channels::deviceInfos (juce::String (p.product.id)))
{
    if (auto* device = p.parameters.getParameter ("preamp_device"))
        defaultDevice = juce::roundToInt (device->convertFrom0to1 (device->getDefaultValue()));
}

const Product& ProcessorHost::product() const
{
    return processor.product;
}

juce::AudioProcessorValueTreeState& ProcessorHost::parameters()
{
    return processor.parameters;
}

void ProcessorHost::selectDevice (int index)
{
    selectedIndex = index;
    call (onSelectDevice, index);
}

bool ProcessorHost::adoptSelectedDevice (bool clearPositions)
{
    if (auto* raw = processor.parameters.getRawParameterValue ("preamp_device"))
        lastDevice = raw->load();
    return onAdoptSelectedDevice != nullptr && onAdoptSelectedDevice (clearPositions);
}

void ProcessorHost::requestCabSynth (const cabir::State& recipe, bool quick)
{
    if (onRequestCabSynth != nullptr)
        onRequestCabSynth (recipe, quick);
}

void ProcessorHost::addProductTags (juce::ValueTree& state)
{
    state.setProperty ("product", juce::String (processor.product.id), nullptr);
    state.setProperty ("chain", processor.product.kind == 1 ? "bass" : "guitar", nullptr);
}
} // namespace zephyramp
