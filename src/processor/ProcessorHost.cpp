/*
 * Carries the channel engine's calls to the processor, its captured block and its device syncer,
 * mostly as plain forwards that hold no copy of the answer. The device list and the default index
 * are the exception: the constructor reads both once, so the processor's captured block must
 * already exist when this object is built. An empty hook makes device adoption report false, while
 * the missing-IR check and cabinet synthesis fall back to the processor itself. Taking a loaded
 * preset rewrites the caller's tree in place.
 */
#include "processor/ProcessorHost.h"

#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"

namespace zephyramp
{
ProcessorHost::ProcessorHost (AmpProcessor& p)
    : processor (p), deviceList (channels::deviceInfos (p.captured.devices()))
{
    defaultDevice = p.defaultDeviceIndex();
}

const Product& ProcessorHost::product() const
{
    return processor.product;
}

juce::AudioProcessorValueTreeState& ProcessorHost::parameters()
{
    return processor.parameters;
}

void ProcessorHost::setSavedRevision (std::uint64_t revision)
{
    processor.setSavedRevision (revision);
}

void ProcessorHost::syncChain()
{
    processor.syncChain();
}

juce::String ProcessorHost::missingDeviceName() const
{
    return processor.captured.missingDevice();
}

int ProcessorHost::selectedDeviceIndex() const
{
    return processor.captured.selected();
}

void ProcessorHost::markDeviceMissing (const juce::String& name, int index)
{
    processor.captured.markMissing (name, index);
}

void ProcessorHost::clearMissingDevice()
{
    processor.captured.clearMissing();
}

bool ProcessorHost::adoptSelectedDevice (bool clearPositions)
{
    return onAdoptSelectedDevice != nullptr && onAdoptSelectedDevice (clearPositions);
}

float ProcessorHost::lastDeviceValue() const
{
    return processor.deviceSyncer.lastDeviceSeen();
}

void ProcessorHost::setLastDeviceNorm (float normalised)
{
    processor.deviceSyncer.setLastDeviceNorm (normalised);
}

void ProcessorHost::requestCabSynth (const cabir::State& recipe, bool quick)
{
    // The engine is built (and applies its channel, cabinet included) before the processor wires
    // the hooks, so a request made then goes straight to the processor's cabinet requests.
    if (onRequestCabSynth != nullptr)
        onRequestCabSynth (recipe, quick);
    else if (processor.cabRequests != nullptr)
        processor.cabRequests->request (recipe, quick);
}

bool ProcessorHost::currentCabIrMissing()
{
    return isCabIrMissing != nullptr ? isCabIrMissing() : processor.cabIrMissing();
}

void ProcessorHost::addProductTags (juce::ValueTree& state)
{
    processor.addProductTags (state);
}

bool ProcessorHost::takeLoadedPreset (juce::ValueTree& state)
{
    // Checked first, so a preset for the other chain is turned down before the steps below change
    // the tree or the IR store.
    if (! processor.chainMatches (state))
        return false;
    StateKeeper::stripProductTags (state);
    restoreEmbeddedIrs (state, processor.irStore);
    processor.migrateLegacyParameters (state);
    processor.migrateLegacyCabinet (state);
    // Goes through the hook: while onAdoptLegacyCabIr is empty this step does nothing and the
    // preset is still accepted.
    adoptLegacyCabIr (state);
    return true;
}

ProcessorHost* processorHostOf (ProductEngine* engine)
{
    auto* channelEngine = dynamic_cast<channels::Engine*> (engine);
    // A null engine or one of another class ends at the first cast; a channel engine over some
    // other host gives null here.
    return channelEngine != nullptr ? dynamic_cast<ProcessorHost*> (&channelEngine->host) : nullptr;
}
} // namespace zephyramp
