#pragma once

// The product engine of channel products: follows the channel choice parameter, switches
// channels (keeping the settings of the channel being left), brings fresh states to the channel
// defaults and answers the processor's questions about the active channel. Message thread only.

#include "processor/Channels.h"
#include "processor/ProductEngine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zephyramp
{
class AmpProcessor;
}

namespace zephyramp::channels
{
/** The order in which parameters change, noted on whatever thread changes them (a host may automate
    from its audio thread): for the parameters a channel keeps, the last change, and the value each
    had when the channel parameter last changed. Lock-free; the readers run on the message thread. */
class ChangeOrder : private juce::AudioProcessorParameter::Listener
{
public:
    ChangeOrder (juce::AudioProcessorValueTreeState& parameters, juce::RangedAudioParameter* channel, const juce::StringArray& kept);
    ~ChangeOrder() override;

    /** The kept parameters set after the channel parameter last changed, with their values then. */
    Channels::LateValues setSinceChannelChange() const;

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    struct Entry
    {
        juce::String id;
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<std::uint64_t> changed { 0 };
        std::atomic<float> atChannelChange { 0.0f };
    };
    juce::RangedAudioParameter* channelParameter;
    std::vector<std::unique_ptr<Entry>> entries;
    /** Entry of each processor parameter index; -1 for none. */
    std::vector<int> entryOf;
    std::atomic<std::uint64_t> counter { 0 };
    std::atomic<std::uint64_t> channelChanged { 0 };
};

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
    /** Switches to channel n. A switch that was asked for through the channel parameter leaves the
        parameters set since then at their new values (the channel's defaults apply first). */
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
    void switchChannel (int n, bool asked);
    void syncParameterToActive();
    void notify();
    bool hasChannelNode() const;

    std::unique_ptr<ChangeOrder> order;
};
} // namespace zephyramp::channels

namespace zephyramp::underwater
{
/** The product record's engine factory: a channel engine over the processor and the record's lineup. */
std::unique_ptr<ProductEngine> createEngine (AmpProcessor& processor);
} // namespace zephyramp::underwater
