/*
 * Keeps three things in agreement: the channel parameter, the active channel stored in the state,
 * and the device and settings in effect. tick compares the parameter with its last seen value and
 * with the active channel to decide which side moved, then either switches channels or writes the
 * parameter back. A change recorder numbers parameter changes on whatever thread they occur, so a
 * switch carried out a tick later can still tell which values were set after it was asked for.
 * Fresh states get channel defaults before the active channel is applied.
 */
#include "processor/ChannelEngine.h"

#include "processor/AmpProcessor.h"
#include "processor/Choices.h"
#include "processor/ProcessorHost.h"
#include "processor/SyncSupport.h"
#include "processor/Workspace.h"

namespace zephyramp::channels
{
ChangeOrder::ChangeOrder (juce::AudioProcessorValueTreeState& parameters, juce::RangedAudioParameter* channel,
                          const juce::StringArray& kept)
    : channelParameter (channel)
{
    entryOf.assign (static_cast<size_t> (parameters.processor.getParameters().size()), -1);
    for (const auto& id : kept)
        if (auto* p = parameters.getParameter (id); p != nullptr && p != channel)
        {
            // Each entry lives on the heap because its atomics can be neither copied nor moved,
            // which growing a vector of plain entries would require.
            auto e = std::make_unique<Entry>();
            e->id = id;
            e->parameter = p;
            e->atChannelChange.store (p->convertFrom0to1 (p->getValue()));
            const int index = p->getParameterIndex();
            if (index >= 0 && static_cast<size_t> (index) < entryOf.size())
                entryOf[static_cast<size_t> (index)] = static_cast<int> (entries.size());
            entries.push_back (std::move (e));
        }
    // Listening starts only after both tables are complete: a callback may come from another
    // thread at once, and it reads them without a lock.
    for (auto& e : entries)
        e->parameter->addListener (this);
    if (channelParameter != nullptr)
        channelParameter->addListener (this);
}

ChangeOrder::~ChangeOrder()
{
    if (channelParameter != nullptr)
        channelParameter->removeListener (this);
    for (auto& e : entries)
        e->parameter->removeListener (this);
}

void ChangeOrder::parameterValueChanged (int parameterIndex, float)
{
    // Numbering starts at 1, which leaves 0 to mean "never changed" in both the entries and
    // channelChanged.
    const auto now = counter.fetch_add (1, std::memory_order_relaxed) + 1;
    if (channelParameter != nullptr && parameterIndex == channelParameter->getParameterIndex())
    {
        // What the kept parameters hold when the switch is asked for.
        for (auto& e : entries)
            e->atChannelChange.store (e->parameter->convertFrom0to1 (e->parameter->getValue()), std::memory_order_relaxed);
        // Stored after the snapshot with release order, so a reader that acquires this number also
        // sees the values saved for it or newer ones.
        channelChanged.store (now, std::memory_order_release);
        return;
    }
    if (parameterIndex >= 0 && static_cast<size_t> (parameterIndex) < entryOf.size())
        if (const int i = entryOf[static_cast<size_t> (parameterIndex)]; i >= 0)
            entries[static_cast<size_t> (i)]->changed.store (now, std::memory_order_release);
}

Channels::LateValues ChangeOrder::setSinceChannelChange() const
{
    Channels::LateValues late;
    const auto asked = channelChanged.load (std::memory_order_acquire);
    if (asked == 0)
        return late;
    for (const auto& e : entries)
        if (e->changed.load (std::memory_order_acquire) > asked)
        {
            late.ids.add (e->id);
            late.before.push_back (e->atChannelChange.load (std::memory_order_relaxed));
        }
    return late;
}

Engine::Engine (Host& h, const Lineup& lineup) : channels (h, lineup), host (h)
{
    channelParameter = host.parameters().getParameter (lineup.channelParamId);
    lastIndex = 0;

    if (! hasChannelNode())
        restoreDefaults (channels.ensureChannelNode());
    channels.applyActiveChannel();
    syncParameterToActive();
    lastIndex = parameterIndex();
    // Created last, so the parameter writes of the setup above are not recorded as changes made
    // after a channel request.
    order = std::make_unique<ChangeOrder> (host.parameters(), channelParameter, channels.channelIds);
}

// The owned host is declared before the channels and the host reference, so it is constructed
// before they bind to it and destroyed after them.
Engine::Engine (std::unique_ptr<Host> ownedHost, const Lineup& lineup)
    : owned (std::move (ownedHost)), channels (*owned, lineup), host (*owned)
{
    channelParameter = host.parameters().getParameter (lineup.channelParamId);
    if (! hasChannelNode())
        restoreDefaults (channels.ensureChannelNode());
    channels.applyActiveChannel();
    syncParameterToActive();
    lastIndex = parameterIndex();
    order = std::make_unique<ChangeOrder> (host.parameters(), channelParameter, channels.channelIds);
}

Engine::~Engine()
{
    // Removes the parameter listeners first, so no further change is recorded while the rest of
    // the engine goes away.
    order.reset();
    onChannelChanged = nullptr;
}

bool Engine::hasChannelNode() const
{
    return channels.state().getChildWithName (channels.lineup.world).isValid();
}

int Engine::parameterIndex() const
{
    if (channelParameter == nullptr)
        return activeChannelIndex (host, channels.lineup);
    const auto v = juce::roundToInt (channelParameter->convertFrom0to1 (channelParameter->getValue()));
    // Clamped to the lineup: with four channels, a parameter value of 5 names channel 3.
    return juce::jlimit (0, channels.count() - 1, v);
}

void Engine::syncParameterToActive()
{
    const auto a = activeChannelIndex (host, channels.lineup);
    // The comparison avoids a needless write, which would notify the host and be recorded as
    // another channel change.
    if (channelParameter != nullptr && parameterIndex() != a)
        channelParameter->setValueNotifyingHost (channelParameter->convertTo0to1 (static_cast<float> (a)));
}

void Engine::notify()
{
    if (onChannelChanged != nullptr)
        onChannelChanged();
}

void Engine::tick()
{
    if (! hasChannelNode())
    {
        {
            ScopedGesture gesture (host.workspace());
            // Checked again with the gesture open, so defaults are written only if the node is
            // still absent.
            if (! hasChannelNode())
                restoreDefaults (channels.ensureChannelNode());
            channels.applyActiveChannel();
            syncParameterToActive();
        }
        lastIndex = parameterIndex();
        notify();
        return;
    }

    const auto p = parameterIndex();
    const auto a = activeChannelIndex (host, channels.lineup);
    // The parameter has not moved since it was last seen, so a difference means the active channel
    // moved. With parameter and lastIndex at 1 and channel 2 active, the parameter is set to 2.
    if (p == lastIndex)
    {
        if (p == a)
            return;
        {
            ScopedGesture gesture (host.workspace());
            syncParameterToActive();
        }
        // What this tick wrote, not a second read: a host's value landing in between is a new
        // request for the next tick, not the value it already followed.
        lastIndex = a;
        notify();
        return;
    }
    // The parameter moved to the channel already in effect: there is nothing to switch or
    // announce, only the new value to remember.
    if (p == a)
    {
        lastIndex = p;
        return;
    }
    switchChannel (p, true);
    // Remembers the value this tick acted on. If the parameter moved again during the switch, the
    // next tick sees a difference and follows it.
    lastIndex = p;
    notify();
}

int Engine::channelIndex()
{
    lastIndex = parameterIndex();
    return lastIndex;
}

void Engine::clearRequestedRecipe()
{
    channels.requestedRecipe.clear();
}

bool Engine::usesCabinetSlots() const
{
    return channels.lineup.usesCabinetSlots;
}

std::optional<float> Engine::ampBlendOverride() const
{
    const auto& e = channels.plainEntry (activeChannelIndex (host, channels.lineup));
    // Both conditions are needed: an entry with a blend that is not locked leaves the user's blend
    // parameter in charge.
    if (e.ampBlendLocked && e.ampBlend.has_value())
        return e.ampBlend;
    return std::nullopt;
}

void Engine::switchChannel (int target)
{
    switchChannel (target, false);
}

void Engine::switchChannel (int target, bool asked)
{
    auto& ch = channels;
    // A switch asked for through the parameter (a host, MIDI, a script) lands on the next tick:
    // what was set in between was meant for the new channel.
    if (asked && order != nullptr)
        ch.late = order->setSinceChannelChange();
    // Clears the late values on every way out, including the early return, so they cannot leak
    // into a later switch.
    const struct LateReset
    {
        Channels& c;
        ~LateReset() { c.late = {}; }
    } lateReset { ch };
    const auto& lineup = ch.lineup;
    const auto n = juce::jlimit (0, ch.count() - 1, target);
    const auto old = activeChannelIndex (host, lineup);
    // In a paired lineup two neighbours share one saved node, kept under the even number: channels
    // 2 and 3 both use node 2.
    const auto even = [&] (int c) { return lineup.pairChannels ? c - c % 2 : c; };

    if (n != old)
    {
        // Read before clearMissingDevice erases it; both the choice of path and
        // followDeviceParameter below need the earlier answer.
        const auto hadMissing = host.missingDeviceName().isNotEmpty();
        auto node = ch.channelNode();
        const auto dev = ch.deviceOf (n);

        if (dev >= 0)
        {
            // Within a pair, as from 2 to 3, the knob positions are carried over instead of
            // loaded. After a missing device they are not, and the saved node is loaded.
            const auto sameSlot = ! hadMissing && lineup.pairChannels && even (old) == even (n);
            const auto knobs = ch.currentKnobValues();
            // The settings being left are captured and saved before the active index and the
            // device parameter change.
            ch.saveChannel (channelChild (node, even (old)));
            node.setProperty (ids::active, n, nullptr);
            host.clearMissingDevice();
            ch.writeParameter (params::Key::preampDevice, static_cast<float> (dev));
            if (sameSlot)
            {
                ch.applyKnobValues (n, knobs);
                ch.applySelectorsAndBlend (n);
            }
            else
                ch.loadChannel (n, findChannelChild (node, even (n)));
            followDeviceParameter (host, hadMissing);
        }
        else
        {
            // No device is available for this channel. Its settings are still loaded, then its
            // model name is reported as missing, or the missing mark is cleared when the entry
            // names no model.
            ch.saveChannel (channelChild (node, even (old)));
            node.setProperty (ids::active, n, nullptr);
            ch.loadChannel (n, findChannelChild (node, even (n)));

            const auto name = ch.plainEntry (n).modelId;
            const auto d = ch.deviceParameterValue();
            if (name.isNotEmpty())
                host.markDeviceMissing (name, d);
            else
                host.clearMissingDevice();

            auto state = ch.state();
            for (int n = 0; n < 6; ++n)
                state.removeProperty (measPosId (n), nullptr);

            host.syncChain();
            if (host.adoptSelectedDevice (true))
                if (auto* p = params::find (host.parameters(), params::Key::preampDevice))
                    host.setLastDeviceNorm (p->getValue());
        }
    }

    // A switch the parameter asked for leaves the parameter alone: a host's value that landed
    // while it was made is the next request, not one to write back over.
    if (asked)
    {
        lastIndex = n;
        return;
    }
    syncParameterToActive();
    lastIndex = parameterIndex();
}

// Writes in two tiers: values a user may have changed, such as mixes, boost and selectors, are
// reset only for a fresh state, while the rest is written either way. The active channel supplies
// the channel-specific defaults, so it has to be settled before the call.
void Engine::restoreDefaults (bool fresh)
{
    auto& ch = channels;
    const auto a = activeChannelIndex (host, ch.lineup);

    if (fresh)
        ch.writeParameter (params::Key::tunerOn, 1.0f);
    for (const auto key : { params::Key::preampOn, params::Key::delayOn, params::Key::delaySync, params::Key::delayHostTempo,
                            params::Key::reverbOn })
        ch.writeParameter (key, 1.0f);

    if (fresh)
    {
        ch.writeParameter (params::Key::reverbType, ch.channelDefaultValue (a, params::Key::reverbType));
        // Without a reverb mix in the channel's entry, the current mix is left as it is.
        if (ch.plainEntry (a).reverbMix.has_value())
            ch.writeParameter (params::Key::reverbMix, ch.channelDefaultValue (a, params::Key::reverbMix));
        ch.writeParameter (params::Key::cabOn, 1.0f);
        ch.writeParameter (params::Key::preampBoost, 0.0f);
        ch.writeParameter (params::Key::delayMix, ch.channelDefaultValue (a, params::Key::delayMix));
        ch.writeParameter (params::Key::preampSel1, ch.channelDefaultValue (a, params::Key::preampSel1));
        ch.writeParameter (params::Key::preampSel2, ch.channelDefaultValue (a, params::Key::preampSel2));
    }

    if (host.product().kind != 1)
    {
        // The option is looked up by name, so the value follows its position in the list.
        ch.writeParameter (params::Key::preampEqMode, static_cast<float> (params::eqModes.indexOf ("Device Tone")));
        ch.writeParameter (params::Key::preampEqLoDb, 0.0f);
        ch.writeParameter (params::Key::preampEqB1Db, 0.0f);
        ch.writeParameter (params::Key::preampEqHiDb, 0.0f);
    }

    ch.writeParameter (params::Key::cabHpfHz, 80.0f);
    ch.writeParameter (params::Key::cabLpfHz, 7000.0f);
    // Written last, so a strip default for a parameter already set above takes precedence.
    for (const auto& row : ch.lineup.stripDefaults)
        ch.writeParameter (row.id, row.value);
}
} // namespace zephyramp::channels

namespace zephyramp::underwater
{
std::unique_ptr<ProductEngine> createEngine (AmpProcessor& processor)
{
    // The product record must supply a lineup function; the assertion checks this in debug builds
    // only, and the next statement calls it.
    jassert (processor.product.lineup != nullptr);
    return std::make_unique<channels::Engine> (std::make_unique<ProcessorHost> (processor), processor.product.lineup());
}
} // namespace zephyramp::underwater
