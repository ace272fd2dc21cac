#pragma once

// The channel host over the processor: parameters, product, chain sync, product tags and the saved
// revision come from the processor itself; the missing device, the selected index and the devices
// are the captured block's own, and the device pick-up's caches the device sync's, so that what the
// channel engine writes is what plays, what the notice names and what the state saves. The device
// pick-up, measurement-position, cabinet and state hooks are function members the processor fills
// in once its parts exist (an empty hook does nothing and reports false). This is the one place
// where the channel code meets the processor. Message thread only.

#include "processor/ChannelHost.h"
#include "processor/ProductEngine.h"

#include <functional>

namespace zephyramp
{
class AmpProcessor;

class ProcessorHost : public channels::Host
{
public:
    explicit ProcessorHost (AmpProcessor& processor);

    const Product& product() const override;
    juce::AudioProcessorValueTreeState& parameters() override;
    const std::vector<channels::DeviceInfo>& devices() const override { return deviceList; }
    int defaultDeviceIndex() const override { return defaultDevice; }
    Workspace* workspace() override { return workspacePointer; }
    void setSavedRevision (std::uint64_t revision) override;

    juce::String missingDeviceName() const override;
    int selectedDeviceIndex() const override;
    void markDeviceMissing (const juce::String& name, int index) override;
    void clearMissingDevice() override;

    void syncChain() override;
    void syncMeasurementPositions() override { call (onSyncMeasurementPositions); }
    bool adoptSelectedDevice (bool clearPositions) override;
    float lastDeviceValue() const override;
    void setLastDeviceNorm (float normalised) override;

    bool currentCabIrMissing() override;
    bool loadUserIr (const juce::File& file) override { return onLoadUserIr != nullptr && onLoadUserIr (file); }
    void requestCabSynth (const cabir::State& recipe, bool quick) override;

    void embedCabIrs (juce::ValueTree& state) override { call (onEmbedCabIrs, state); }
    void addProductTags (juce::ValueTree& state) override;
    void adoptLegacyCabIr (juce::ValueTree& state) override { call (onAdoptLegacyCabIr, state); }
    bool takeLoadedPreset (juce::ValueTree& state) override;

    AmpProcessor& processor;
    /** The views of the captured block's device list (the processor's one library scan). */
    std::vector<channels::DeviceInfo> deviceList;
    int defaultDevice = 0;
    Workspace* workspacePointer = nullptr;

    std::function<void()> onSyncMeasurementPositions;
    std::function<bool (bool)> onAdoptSelectedDevice;
    std::function<bool()> isCabIrMissing;
    std::function<bool (const juce::File&)> onLoadUserIr;
    std::function<void (const cabir::State&, bool)> onRequestCabSynth;
    std::function<void (juce::ValueTree&)> onEmbedCabIrs;
    std::function<void (juce::ValueTree&)> onAdoptLegacyCabIr;

private:
    template <typename F, typename... A>
    static void call (const F& f, A&... a)
    {
        if (f != nullptr)
            f (a...);
    }
};
/** The host of an engine made by a product's engine factory over a processor; null otherwise. */
ProcessorHost* processorHostOf (ProductEngine* engine);
} // namespace zephyramp
