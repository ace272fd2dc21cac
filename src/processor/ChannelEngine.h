#pragma once

// The product engine of channel products: follows the channel choice parameter, switches
// channels (keeping the settings of the channel being left), brings fresh states to the channel
// defaults and answers the processor's questions about the active channel. Message thread only.

#include "processor/Channels.h"
#include "processor/ProductEngine.h"

#include <functional>
#include <memory>

namespace zephyramp
{
class AmpProcessor;
}

namespace zephyramp::channels
{
class Engine : public ProductEngine
{
public:
    /** Builds the channel state, creates the channel node with its defaults when the state has
        none, puts the active channel into effect and aligns the channel parameter with it. */
    Engine (Host& host, const Lineup& lineup);
    /** The same over a host the engine owns. */
    Engine (std::unique_ptr<Host> ownedHost, const Lineup& lineup);
    ~Engine() override;

    void tick() override;
    int channelIndex() override;
    void clearRequestedRecipe() override;
    bool usesCabinetSlots() const override;
    std::optional<float> ampBlendOverride() const override;

    /** Writes the channel defaults; a state that already had its channel node (fresh false) gets
        only the switches, the cabinet cut frequencies and the strip defaults. */
    void restoreDefaults (bool fresh);
    void switchChannel (int n);

    /** The channel the parameter names (the active channel without a parameter). */
    int parameterIndex() const;

    /** The state holds the channel node, so the device follows the channel. */
    bool followsChannel() const { return hasChannelNode(); }

private:
    std::unique_ptr<Host> owned;

public:
    Channels channels;
    std::function<void()> onChannelChanged;
    Host& host;
    juce::RangedAudioParameter* channelParameter = nullptr;
    int lastIndex = 0;

private:
    void syncParameterToActive();
    void notify();
    bool hasChannelNode() const;
};
} // namespace zephyramp::channels

namespace zephyramp::underwater
{
/** The product record's engine factory: a channel engine over the processor and the record's lineup. */
std::unique_ptr<ProductEngine> createEngine (AmpProcessor& processor);
} // namespace zephyramp::underwater
