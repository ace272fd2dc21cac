/*
 * Keeps a lineup's channels in step with the processor's parameters and state tree. One node,
 * named after the lineup's world, holds the active index, tone switches and cabinet slot, with a
 * child tree for each stored channel. Saving copies parameter values into such a child; loading
 * writes them back, with the lineup's defaults filling gaps. Knob numbers reach parameters through
 * the channel's device, whose tone knobs are first sorted into filter, measured and curve knobs.
 * The device must be settled before selectors and cabinet are applied, and a cabinet is requested
 * from the host only when its recipe differs from the one last asked for.
 */
#include "processor/Channels.h"

#include "appkit/FileWrite.h"
#include "appkit/ProductFolders.h"
#include "processor/Choices.h"
#include "processor/Parameters.h"
#include "stage/DeviceLibrary.h"
#include "synth/FactoryCabinets.h"
#include "synth/Recipe.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::channels
{
namespace
{
// Indexed by the numeric value of ToneSwitch, so the order must match that enum. The strings are
// also property keys in stored channels, and renaming one would lose its saved value.
const juce::Identifier toneIds[4] { "fat", "bright", "depth", "presence" };
const juce::Identifier knobKeys[5] { "knob_1", "knob_2", "knob_3", "knob_4", "knob_5" };

juce::String text (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
}

// There is no bounds check here: callers pass indexes into the result of toneKnobs, which holds at
// most six knobs.
juce::String measId (int knob)
{
    return params::idOf (params::measKeys[knob]);
}

// Channels share parameters, and knobParameterId returns an empty id for a knob without one, so
// both duplicates and empties are dropped here.
void addOnce (juce::StringArray& list, const juce::String& id)
{
    if (id.isNotEmpty())
        list.addIfNotAlreadyThere (id);
}
} // namespace

//==============================================================================
std::vector<DeviceInfo> deviceInfos (const juce::Array<device::DeviceLibrary::Pack>& library)
{
    std::vector<DeviceInfo> result;
    for (const auto& pack : library)
    {
        DeviceInfo info;
        info.rigId = pack.rigId;
        for (const auto& entry : pack.rig.chain)
        {
            // Only the first nam entry of the chain is read; the break at the end of the loop body
            // stops before a second could add its knobs to the same device.
            if (entry.kind != brightloom::rigplayer::RigSpec::Kind::nam)
                continue;
            info.hasModelEntry = true;
            for (const auto& curve : entry.curves)
            {
                ToneKnob knob;
                knob.name = text (curve.name);
                knob.sweep = curve.sweep;
                knob.reference = text (curve.reference);
                knob.defaultText = text (curve.defaultValue);
                // Counts the bands of the knob itself. The sections carried by single positions
                // are counted separately below, and classifyKnobs needs the two apart.
                knob.sectionCount = static_cast<int> (curve.bands.size());
                for (const auto& p : curve.positions)
                    knob.positions.push_back ({ text (p.value), p.hz, static_cast<int> (p.sections.size()) });
                info.tone.push_back (std::move (knob));
            }
            for (const auto& control : entry.capture.controls)
            {
                DeviceRig::Control c;
                c.name = text (control.name);
                // The cast carries the bare number over, so both role enums must keep the same
                // numeric values.
                c.role = static_cast<ControlRole> (control.role);
                for (const auto& v : control.values)
                    c.values.add (text (v));
                c.sweep = control.sweep;
                info.controls.push_back (std::move (c));
            }
            break;
        }
        // A pack without a nam entry is added too, so an index into the result equals the library
        // index. deviceOf relies on this when it is compared with the device parameter.
        result.push_back (std::move (info));
    }
    return result;
}

const juce::Identifier& toneSwitchId (ToneSwitch which)
{
    return toneIds[juce::jlimit (0, 3, static_cast<int> (which))];
}

// Sorts knob indexes into three groups, and the order of the tests decides. A knob whose first
// position has a frequency and which has no sections of its own is a filter, even if it also has a
// sweep; next, a sweep above 0 makes it measured; last, positions that carry EQ sections make it a
// curve knob. A knob that meets no test is in no group.
KnobSets classifyKnobs (const std::vector<ToneKnob>& knobs)
{
    KnobSets sets;
    for (int i = 0; i < static_cast<int> (knobs.size()); ++i)
    {
        const auto& knob = knobs[static_cast<size_t> (i)];
        if (! knob.positions.empty() && knob.sectionCount == 0 && knob.positions.front().hz > 0.0)
        {
            // The first filter knob wins. A later one is left out of the groups altogether instead
            // of falling through to measured or curve.
            if (sets.filter < 0)
                sets.filter = i;
        }
        else if (knob.sweep > 0)
            sets.measured.push_back (i);
        else if (! knob.positions.empty()
                 && std::any_of (knob.positions.begin(), knob.positions.end(),
                                 [] (const ToneKnob::Position& p) { return p.sectionCount > 0; }))
            sets.curve.push_back (i);
    }
    return sets;
}

// Turns a step number into 0..1 for a stepped knob. On failure it returns false and leaves out as
// it was.
bool positionOf (const ToneKnob& knob, const juce::String& positionText, double& out)
{
    if (knob.sweep <= 0)
        return false;
    const auto t = positionText.trim();
    // Digits only, so "-1" and "5.5" are refused, and at most six of them.
    if (t.isEmpty() || t.length() > 6 || ! t.containsOnly ("0123456789"))
        return false;
    // With a sweep of 10, "7" gives 0.7, while "12" is limited to 1.0. The sweep is above 0 here,
    // so the division is defined.
    out = juce::jlimit (0.0, 1.0, t.getDoubleValue() / knob.sweep);
    return true;
}

double knobDefaultPosition (const ToneKnob& knob)
{
    // The knob's own default text comes first; the reference stands in when that is empty.
    const auto t = knob.defaultText.isNotEmpty() ? knob.defaultText : knob.reference;
    if (knob.sweep > 0)
    {
        double v = 0.5;
        return positionOf (knob, t, v) ? v : 0.5;
    }
    const auto n = static_cast<int> (knob.positions.size());
    // Named positions are spread evenly over 0..1: the second of three gives 1 / 2 = 0.5. A single
    // position gives 0.0, which avoids dividing by zero, and a text that matches none gives the
    // middle.
    for (int i = 0; i < n; ++i)
        if (knob.positions[static_cast<size_t> (i)].value == t)
            return n > 1 ? static_cast<double> (i) / (n - 1) : 0.0;
    return 0.5;
}

// Reads the stored index and limits it to the lineup, so a state saved with more channels still
// works: 9 in a lineup of four gives 3. A missing node or an empty lineup gives 0.
int activeChannelIndex (Host& host, const Lineup& lineup)
{
    const auto node = host.parameters().state.getChildWithName (lineup.world);
    const auto v = static_cast<int> (node.getProperty (ids::active, 0));
    const auto last = std::max (0, static_cast<int> (lineup.channels.size()) - 1);
    return v < 0 ? 0 : std::min (v, last);
}

juce::ValueTree findChannelChild (const juce::ValueTree& node, int n)
{
    // The hasProperty test matters because a missing property converts to 0 and would pass for
    // channel 0.
    for (auto child : node)
        if (child.hasType (ids::channel) && child.hasProperty (ids::i) && static_cast<int> (child[ids::i]) == n)
            return child;
    return {};
}

// Finds or creates the child. ValueTree copies share their data, so appending to this by-value
// node changes the caller's tree; the null undo manager keeps the step out of undo.
juce::ValueTree channelChild (juce::ValueTree node, int n)
{
    if (! node.isValid())
        return {};
    if (auto found = findChannelChild (node, n); found.isValid())
        return found;
    juce::ValueTree child (ids::channel);
    child.setProperty (ids::i, n, nullptr);
    node.appendChild (child, nullptr);
    return child;
}

bool toneSwitch (Host& host, const juce::String& world, ToneSwitch which)
{
    const auto node = host.parameters().state.getChildWithName (world);
    return static_cast<bool> (node.getProperty (toneSwitchId (which), false));
}

juce::var channelNodeProperty (Host& host, const juce::String& world, const juce::Identifier& name)
{
    const auto node = host.parameters().state.getChildWithName (world);
    return node.isValid() ? node.getProperty (name) : juce::var();
}

// Brings the chain in line with the device parameter. Unless forced, it stops when the raw value
// equals the one the last pick-up saw, so repeated calls do not pick the device up again.
void followDeviceParameter (Host& host, bool force)
{
    host.syncChain();
    auto* p = params::find (host.parameters(), params::Key::preampDevice);
    if (! force)
    {
        const auto* raw = params::raw (host.parameters(), params::Key::preampDevice);
        const auto value = raw != nullptr ? raw->load() : 0.0f;
        if (juce::approximatelyEqual (value, host.lastDeviceValue()))
            return;
    }
    // The normalised value is recorded only after a successful pick-up.
    if (host.adoptSelectedDevice (true) && p != nullptr)
        host.setLastDeviceNorm (p->getValue());
}

juce::Identifier cabinetSlotKey (int n)
{
    return juce::Identifier ("cabinet_slot_" + juce::String (n));
}

// The stems and the factory cabinets are parallel lists: the position of a matching stem is the
// index of its cabinet. Kind 2 searches the guitar list, any other kind the bass list. The result
// points at the list itself, which must outlive it.
FactoryCabinetRef findFactoryCabinet (const juce::String& recipeId, int kind)
{
    const auto& stems = kind == 2 ? cabir::guitarFactoryStems : cabir::bassFactoryStems;
    for (size_t i = 0; i < stems.size(); ++i)
    {
        if (recipeId != stems[i])
            continue;
        const auto& list = cabir::factoryCabinets (kind == 2 ? 2 : 1);
        // A stem beyond the end of the cabinet list gives an empty reference instead of a bad
        // index.
        if (i >= list.size())
            return {};
        return { &list, static_cast<int> (i) };
    }
    return {};
}

//==============================================================================
Channels::Channels (Host& h, const Lineup& l) : host (h), lineup (l)
{
    using params::Key;
    channelIds.add (params::idOf (Key::preampGain));
    channelIds.add (params::idOf (Key::preampBoost));

    // Collects the knob parameters of all channels, not just the active one, so that a switch can
    // also reset parameters the new channel does not use. The ids come from host.devices(), so the
    // library must be filled before this object is built.
    for (int k = 0; k < 6; ++k)
        for (int n = 0; n < count(); ++n)
            addOnce (knobIds, knobParameterId (n, k));
    channelIds.addArray (knobIds);

    // For a bass product knobParameterId covers measured knobs or the plain EQ only. Filter and
    // curve knobs are added here so that they are saved with a channel, but they stay out of
    // knobIds and are not carried over by knob number.
    if (isBass())
    {
        for (int n = 0; n < count(); ++n)
        {
            const auto sets = classifyKnobs (toneKnobs (n));
            if (sets.filter >= 0)
                addOnce (channelIds, measId (sets.filter));
            for (int k = 0; k < 6; ++k)
                addOnce (channelIds, curveKnobParameterId (n, k));
        }
    }

    for (const auto key : { Key::preampSel1, Key::preampSel2, Key::cabHpfOn, Key::cabLpfOn, Key::reverbMix, Key::reverbType,
                            Key::delayMix, Key::delayDiv })
        channelIds.add (params::idOf (key));
    for (const auto& id : lineup.extraChannelIds)
        addOnce (channelIds, id);

    // Hidden temporary files of writes a crash or a power cut cut short: settings, presets, IRs.
    const auto user = appDataFolder (productId());
    brightloom::appkit::removeStaleTemporaryFiles (user, false);
    brightloom::appkit::removeStaleTemporaryFiles (user.getChildFile ("Presets"), false);
    brightloom::appkit::removeStaleTemporaryFiles (userIrFolder (productId()), true);

    scanUserIrs();
}

juce::String Channels::productId() const
{
    return juce::String (host.product().id);
}

bool Channels::isBass() const
{
    return host.product().kind == 1;
}

// Limits n to the lineup, which must have at least one channel: with none the result would be -1
// and the entry lookups would have nothing to return.
int Channels::plainIndex (int n) const
{
    return n < 0 ? 0 : std::min (n, count() - 1);
}

// In a paired lineup both channels of a pair share the even index: 2 and 3 both give 2. Otherwise
// this equals plainIndex.
int Channels::keptIndex (int n) const
{
    auto c = plainIndex (n);
    if (lineup.pairChannels)
        c -= c % 2;
    return c;
}

const ChannelEntry& Channels::plainEntry (int n) const
{
    return lineup.channels[static_cast<size_t> (plainIndex (n))];
}

const ChannelEntry& Channels::keptEntry (int n) const
{
    return lineup.channels[static_cast<size_t> (keptIndex (n))];
}

// Uses the plain entry, so the two channels of a pair can play different devices. Returns -1 when
// the library has no device with the entry's rig id.
int Channels::deviceOf (int n) const
{
    const auto& id = plainEntry (n).modelId;
    const auto& list = host.devices();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].rigId == id)
            return static_cast<int> (i);
    return -1;
}

// Points into the host's device list, so do not keep the pointer across a change of that list.
const DeviceInfo* Channels::device (int n) const
{
    const auto d = deviceOf (n);
    return d >= 0 ? &host.devices()[static_cast<size_t> (d)] : nullptr;
}

juce::ValueTree Channels::state() const
{
    return host.parameters().state;
}

juce::RangedAudioParameter* Channels::parameter (const juce::String& id) const
{
    return host.parameters().getParameter (id);
}

float Channels::realValue (const juce::String& id) const
{
    // While an id is listed in late, its earlier value is reported instead of the parameter's
    // current one. saveChannel therefore stores that earlier value.
    if (const int i = late.ids.indexOf (id); i >= 0 && static_cast<size_t> (i) < late.before.size())
        return late.before[static_cast<size_t> (i)];
    const auto* p = parameter (id);
    return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
}

void Channels::writeParameter (const juce::String& id, float value)
{
    auto* p = parameter (id);
    // Ids listed in late are left alone, and NaN or infinity does not reach the host.
    if (p == nullptr || ! std::isfinite (value) || late.ids.contains (id))
        return;
    const auto norm = p->convertTo0to1 (value);
    // Compares normalised values so that the host is not notified of a change that is none.
    if (! juce::approximatelyEqual (norm, p->getValue()))
        p->setValueNotifyingHost (norm);
}

int Channels::deviceParameterValue() const
{
    return juce::roundToInt (realValue (params::Key::preampDevice));
}

juce::ValueTree Channels::channelNode()
{
    auto s = state();
    auto node = s.getChildWithName (lineup.world);
    if (! node.isValid())
    {
        node = juce::ValueTree (lineup.world);
        node.setProperty (ids::active, juce::jlimit (0, count() - 1, lineup.defaultChannel), nullptr);
        s.appendChild (node, nullptr);
    }
    return node;
}

// Creates the node for a state that has none and returns true; an existing node is left as it is.
// The start channel is chosen from the device the parameter already names.
bool Channels::ensureChannelNode()
{
    if (state().getChildWithName (lineup.world).isValid())
        return false;

    auto* devParam = parameter (params::Key::preampDevice);
    const auto current = deviceParameterValue();
    auto isDefault = true;
    if (devParam != nullptr)
        isDefault = current == juce::roundToInt (devParam->convertFrom0to1 (
                                   defaultParameterValue (*devParam, host.defaultDeviceIndex())));

    auto start = juce::jlimit (0, count() - 1, lineup.defaultChannel);
    // A device other than the factory default was chosen on purpose or by an older state, so a
    // channel that plays it is looked for.
    if (! isDefault && ! host.devices().empty())
    {
        for (int n = 0; n < count(); ++n)
        {
            // Starts at the default channel and wraps: with four channels and default 2 the order
            // is 2, 3, 0, 1. The default channel thus wins when several play the device.
            const auto m = (start + n) % count();
            const auto d = deviceOf (m);
            if (d >= 0 && d == current)
            {
                start = m;
                break;
            }
        }
    }

    channelNode().setProperty (ids::active, start, nullptr);
    applyActiveChannel();
    return true;
}

bool Channels::userIrIsMissing()
{
    return state()[ids::cabIrUser].toString().isNotEmpty() && host.currentCabIrMissing();
}

// Brings device, selectors and cabinet in line with the active channel, in that order. A channel
// whose device is not in the library leaves the device parameter alone.
void Channels::applyActiveChannel()
{
    const auto a = activeChannelIndex (host, lineup);
    const auto d = deviceOf (a);
    if (d >= 0 && d != deviceParameterValue())
    {
        writeParameter (params::Key::preampDevice, static_cast<float> (d));
        // Not forced: the parameter was just written, and the call returns early if its value is
        // still the one last picked up.
        followDeviceParameter (host, false);
    }

    applySelectorsAndBlend (activeChannelIndex (host, lineup));

    if (lineup.usesCabinetSlots)
    {
        if (userIrIsMissing())
            return;
        const auto wanted = cabinetRecipeText (cabinetIndex());
        // An equal recipe is already loaded or on its way, so no new synthesis is requested.
        if (requestedRecipeText() != wanted)
            requestRecipe (wanted);
        return;
    }

    const auto i = userIrIndex();
    if (i < 0)
    {
        // A named IR that is not in the scanned list is kept. Only when no IR is named at all is
        // the default loaded.
        if (userIrName().isNotEmpty())
            return;
        const auto pick = defaultIrIndex();
        if (pick >= 0)
            host.loadUserIr (irs[pick]);
        return;
    }
    if (irs[i].getFileNameWithoutExtension() != userIrName())
    {
        setUserIr (irs[i]);
        return;
    }
    if (userIrIsStale())
    {
        const auto ok = host.loadUserIr (irs[i]);
        // irKeys runs parallel to irs. It takes the key found in the state after the load, or an
        // empty one when the load failed.
        if (static_cast<size_t> (i) < irKeys.size())
            irKeys[static_cast<size_t> (i)] = ok ? state()[ids::cabIrUser].toString() : juce::String();
    }
}

void Channels::saveChannel (juce::ValueTree child)
{
    if (! child.isValid())
        return;
    for (const auto& id : channelIds)
        child.setProperty (id, static_cast<double> (realValue (id)), nullptr);

    if (lineup.pairChannels)
    {
        // The two channels of a pair may put the same knob on different parameters, so values are
        // also stored by knob number.
        const auto v = currentKnobValues();
        for (size_t k = 0; k < 5; ++k)
        {
            if (v[k].has_value())
                child.setProperty (knobKeys[k], static_cast<double> (*v[k]), nullptr);
            else
                child.removeProperty (knobKeys[k], nullptr);
        }
        // Records which channel of the pair the values belong to; loadChannel compares it to
        // decide whether they must be moved.
        child.setProperty (ids::played, activeChannelIndex (host, lineup), nullptr);
    }

    for (int s = 0; s < 4; ++s)
        child.setProperty (toneIds[s], toneSwitch (host, lineup.world, static_cast<ToneSwitch> (s)), nullptr);
    child.setProperty (ids::cabinet, userIrName(), nullptr);
    if (lineup.usesCabinetSlots)
        child.setProperty (ids::cabinetSlot, cabinetIndex(), nullptr);
}

// Restores channel n from its child; an invalid child gives the channel's defaults throughout.
// Later steps overwrite earlier ones, so their order matters.
void Channels::loadChannel (int n, juce::ValueTree child)
{
    const auto valid = child.isValid();
    for (const auto& id : channelIds)
    {
        const juce::Identifier key (id);
        auto v = valid && child.hasProperty (key) ? static_cast<float> (child[key]) : channelDefaultValue (n, id);
        if (! std::isfinite (v))
            v = channelDefaultValue (n, id); // a damaged state: the channel's default
        writeParameter (id, v);
    }

    // The child was saved while another channel played, so its parameter ids follow that channel's
    // knobs. For example, saved on 2 and loaded on 3, the value of knob 0 goes to whichever
    // parameter knob 0 of channel 3 uses. This must follow the loop above, which would otherwise
    // overwrite it.
    if (valid && child.hasProperty (ids::played) && static_cast<int> (child[ids::played]) != n)
    {
        KnobValues values;
        for (size_t k = 0; k < 5; ++k)
            if (child.hasProperty (knobKeys[k]) && std::isfinite (static_cast<float> (child[knobKeys[k]])))
                values[k] = static_cast<float> (child[knobKeys[k]]);
        applyKnobValues (n, values);
    }

    // Runs after the stored values so that the lineup's fixed selectors and locked blend win over
    // them.
    applySelectorsAndBlend (n);

    for (int s = 0; s < 4; ++s)
        setToneSwitch (static_cast<ToneSwitch> (s), valid && static_cast<bool> (child.getProperty (toneIds[s], false)));

    if (lineup.usesCabinetSlots)
    {
        auto slot = keptEntry (n).cabinet;
        if (valid && child.hasProperty (ids::cabinetSlot))
            slot = static_cast<int> (child[ids::cabinetSlot]);
        // Must be written before cabinetIndex() below, which reads the slot back from the node and
        // limits it to the lineup.
        channelNode().setProperty (ids::cabinetSlot, slot, nullptr);
        // A user IR whose file is missing stays named (the editor tells the user) while channels change.
        if (! userIrIsMissing())
            requestRecipe (cabinetRecipeText (cabinetIndex()));
        return;
    }

    const auto name = valid ? child[ids::cabinet].toString() : juce::String();
    auto pick = -1;
    for (int e = 0; e < irs.size() && name.isNotEmpty(); ++e)
        if (irs[e].getFileNameWithoutExtension() == name)
        {
            pick = e;
            break;
        }
    if (pick < 0)
        pick = defaultIrIndex();
    // Skips the load when the wanted IR is already the current one.
    if (pick >= 0 && pick != userIrIndex())
        host.loadUserIr (irs[pick]);
}

// Looks for a default from the most specific source to the most general: the lineup entry, the
// device's selectors, the device's tone knobs, then the parameter's own default. Values are in
// real units, not normalised.
float Channels::channelDefaultValue (int n, const juce::String& id) const
{
    using params::Key;
    const auto& e = keptEntry (n);
    const auto key = params::keyOf (id);
    // An unknown reverb name gives index -1, which becomes the first type.
    if (key == Key::reverbType)
        return static_cast<float> (std::max (0, params::reverbTypes.indexOf (e.reverbType)));
    if (key == Key::reverbMix && e.reverbMix.has_value())
        return *e.reverbMix;
    if (key == Key::delayMix)
        return e.delayMix;
    if (key == Key::ampBlendWet && e.ampBlend.has_value())
        return *e.ampBlend;
    if (key == Key::preampGain && e.preampGain.has_value())
        return *e.preampGain;

    for (const auto& row : selectorRows (n))
        if (key == params::selectorKeys[row.index])
            return static_cast<float> (row.chosen);

    const auto knobs = toneKnobs (keptIndex (n));
    for (int j = 0; j < static_cast<int> (knobs.size()); ++j)
        if (key == params::measKeys[j])
            return static_cast<float> (knobDefaultPosition (knobs[static_cast<size_t> (j)]));

    const auto* p = parameter (id);
    return p != nullptr ? p->convertFrom0to1 (p->getDefaultValue()) : 0.0f;
}

KnobValues Channels::currentKnobValues() const
{
    KnobValues v;
    const auto a = activeChannelIndex (host, lineup);
    for (int k = 0; k < 6; ++k)
    {
        const auto id = knobParameterId (a, k);
        if (id.isNotEmpty())
            v[static_cast<size_t> (k)] = realValue (id);
    }
    return v;
}

// Writes the parameters of all channels' knobs. One that channel n does not use, or that has no
// value, goes to its default, so nothing of the previous channel lingers.
void Channels::applyKnobValues (int n, const KnobValues& values)
{
    for (const auto& id : knobIds)
    {
        std::optional<float> v;
        for (int k = 0; k < 6; ++k)
            if (knobParameterId (n, k) == id)
            {
                v = values[static_cast<size_t> (k)];
                break;
            }
        writeParameter (id, v.has_value() ? *v : channelDefaultValue (n, id));
    }
}

void Channels::setToneSwitch (ToneSwitch which, bool on)
{
    // A missing node reads as off, so switching off a switch that was never set does not create
    // the node.
    if (toneSwitch (host, lineup.world, which) == on)
        return;
    channelNode().setProperty (toneSwitchId (which), on, nullptr);
}

void Channels::setChannelNodeProperty (const juce::Identifier& name, const juce::var& value)
{
    if (channelNodeProperty (host, lineup.world, name) == value)
        return;
    channelNode().setProperty (name, value, nullptr);
}

//==============================================================================
std::vector<ToneKnob> Channels::toneKnobs (int n) const
{
    const auto* d = device (n);
    if (d == nullptr || ! d->hasModelEntry)
        return {};
    std::vector<ToneKnob> knobs (d->tone.begin(), d->tone.begin() + static_cast<std::ptrdiff_t> (std::min<size_t> (6, d->tone.size())));
    return knobs;
}

// Maps a channel's visible knob number to a parameter id, or to an empty string when there is
// none. deviceKnobLabels must list its names in the same order.
juce::String Channels::knobParameterId (int n, int k) const
{
    if (isBass())
    {
        const auto s = classifyKnobs (toneKnobs (n));
        // A bass device with neither measured nor curve knobs falls back to three preamp EQ
        // parameters, which deviceKnobLabels calls Bass, Middle and Treble.
        if (s.measured.empty() && s.curve.empty())
        {
            switch (k)
            {
                case 0: return params::idOf (params::Key::preampEqLoDb);
                case 1: return params::idOf (params::eqBandDbKeys[0]);
                case 2: return params::idOf (params::Key::preampEqHiDb);
                default: return {};
            }
        }
        // The visible number is not the device's knob index: with measured knobs 1 and 3, k = 1
        // gives measKeys[3].
        if (k >= 0 && k < static_cast<int> (s.measured.size()))
            return measId (s.measured[static_cast<size_t> (k)]);
        return {};
    }
    if (k < 0 || k >= deviceKnobLabels (n).size())
        return {};
    return measId (k);
}

juce::String Channels::curveKnobParameterId (int n, int k) const
{
    if (! isBass())
        return {};
    const auto s = classifyKnobs (toneKnobs (n));
    if (k >= 0 && k < static_cast<int> (s.curve.size()))
        return measId (s.curve[static_cast<size_t> (k)]);
    return {};
}

juce::StringArray Channels::deviceKnobLabels (int n) const
{
    const auto knobs = toneKnobs (n);
    juce::StringArray labels;
    if (isBass())
    {
        const auto s = classifyKnobs (knobs);
        if (! s.measured.empty())
        {
            // Curve knobs alone give no labels, just as knobParameterId gives no ids for them.
            for (auto i : s.measured)
                labels.add (knobs[static_cast<size_t> (i)].name.trim());
        }
        else if (s.curve.empty())
            labels = { "Bass", "Middle", "Treble" };
        return labels;
    }
    for (const auto& knob : knobs)
        labels.add (knob.name.trim());
    return labels;
}

std::vector<ToneKnob> Channels::deviceControls (int n) const
{
    auto knobs = toneKnobs (n);
    if (! isBass())
        return knobs;
    std::vector<ToneKnob> result;
    for (auto i : classifyKnobs (knobs).measured)
        result.push_back (knobs[static_cast<size_t> (i)]);
    return result;
}

int Channels::toneKnobIndex (int n, int which) const
{
    const auto labels = deviceKnobLabels (n);
    for (int i = 0; i < labels.size(); ++i)
    {
        const auto& l = labels[i];
        if (which == 0 ? l.equalsIgnoreCase ("Bass")
            : which == 1 ? (l.equalsIgnoreCase ("Middle") || l.equalsIgnoreCase ("Mid"))
                         : l.equalsIgnoreCase ("Treble"))
            return i;
    }
    return -1;
}

// Builds at most two selector rows from the device's controls. Gain controls and controls with
// fewer than two values offer no choice here and are skipped.
std::vector<SelectorRow> Channels::selectorRows (int n) const
{
    std::vector<SelectorRow> rows;
    const auto* d = device (n);
    if (d == nullptr || ! d->hasModelEntry || d->controls.empty())
        return rows;

    const auto& entry = plainEntry (n);
    for (const auto& control : d->controls)
    {
        if (rows.size() >= 2)
            break;
        if (control.role == ControlRole::gain || control.values.size() < 2)
            continue;

        SelectorRow row;
        // Counts kept rows, not controls: with gain, mode and voice, mode gets 0 and voice 1. The
        // index picks the parameter in params::selectorKeys.
        row.index = static_cast<int> (rows.size());
        row.name = control.name;
        row.values = control.values;
        juce::String chosen;
        if (entry.selectorName.has_value() && *entry.selectorName == row.name)
        {
            chosen = entry.selectorValue;
            row.overridden = true;
        }
        else
            chosen = restOptionLabel (control);
        // A label that is not among the values selects the first one.
        row.chosen = std::max (0, row.values.indexOf (chosen));
        rows.push_back (std::move (row));
    }
    return rows;
}

void Channels::applySelectorsAndBlend (int n)
{
    // Only rows set by the lineup entry are forced; the others keep the stored or user-chosen
    // value.
    for (const auto& row : selectorRows (n))
        if (row.overridden)
            writeParameter (params::selectorKeys[row.index], static_cast<float> (row.chosen));

    const auto& e = keptEntry (n);
    if (e.ampBlendLocked && e.ampBlend.has_value())
        writeParameter (params::Key::ampBlendWet, *e.ampBlend);
}

//==============================================================================
int Channels::cabinetIndex() const
{
    const auto slots = static_cast<int> (lineup.cabinets.size());
    const auto node = state().getChildWithName (lineup.world);
    int slot = node.hasProperty (ids::cabinetSlot) ? static_cast<int> (node[ids::cabinetSlot])
                                                   : keptEntry (activeChannelIndex (host, lineup)).cabinet;
    return juce::jlimit (0, std::max (slots, 1) - 1, slot);
}

juce::String Channels::cabinetRecipeName (int n) const
{
    if (n < 0 || n >= static_cast<int> (lineup.cabinets.size()))
        return {};
    const auto& slot = lineup.cabinets[static_cast<size_t> (n)];
    if (! slot.recipeId.has_value())
        return {};
    auto ref = findFactoryCabinet (*slot.recipeId, 1);
    if (ref.list == nullptr)
        ref = findFactoryCabinet (*slot.recipeId, 2);
    if (ref.list == nullptr || ref.index < 0)
        return {};
    return (*ref.list)[static_cast<size_t> (ref.index)].caption;
}

// Takes the recipe from the first source that applies: the factory cabinet the slot names, a valid
// recipe stored under the slot's key, or one built from the slot's own fields. A factory id that
// is not found gives an empty text and does not fall through.
juce::String Channels::cabinetRecipeText (int n) const
{
    if (n < 0 || n >= static_cast<int> (lineup.cabinets.size()))
        return {};
    const auto& slot = lineup.cabinets[static_cast<size_t> (n)];
    if (slot.recipeId.has_value())
    {
        // Bass cabinets are searched before guitar ones, so an id present in both lists means the
        // bass one.
        auto ref = findFactoryCabinet (*slot.recipeId, 1);
        if (ref.list == nullptr)
            ref = findFactoryCabinet (*slot.recipeId, 2);
        if (ref.list == nullptr || ref.index < 0)
            return {};
        return text (cabir::writeToml ((*ref.list)[static_cast<size_t> (ref.index)].recipe));
    }

    const auto stored = state().getChildWithName (lineup.world)[cabinetSlotKey (n)].toString();
    if (cabir::parseRecipeOrDefault (stored).valid)
        return stored;

    cabir::State recipe;
    recipe.box = slot.box.value_or (juce::String()).toStdString();
    recipe.horn = slot.horn;
    if (slot.micModel.has_value())
    {
        recipe.b.on = true;
        recipe.b.model = slot.micModel->toStdString();
        recipe.b.x = 0.0;
        recipe.b.y = 0.0;
        recipe.b.distance = 0.3;
        recipe.b.angle = 0.0;
        recipe.blend = 0.35;
        recipe.align = true;
    }
    return text (cabir::writeToml (recipe));
}

// Stores the slot and requests its cabinet even if the same recipe was requested before, unlike
// requestRecipe.
void Channels::selectCabinet (int n)
{
    const auto slots = std::max (1, static_cast<int> (lineup.cabinets.size()));
    channelNode().setProperty (ids::cabinetSlot, juce::jlimit (0, slots - 1, n), nullptr);
    const auto recipeText = cabinetRecipeText (cabinetIndex());
    const auto parsed = cabir::parseRecipeOrDefault (recipeText);
    if (! parsed.valid)
        return;
    // Remembers what the state held at the time of the request; requestedRecipeText uses it to
    // tell whether the request still stands.
    requestedOver = state()[ids::cabIrFrom].toString();
    requestedRecipe = recipeText;
    host.requestCabSynth (parsed.recipe, false);
}

// A request counts as current while the state's source text is what it was when the request was
// made. If that was A and B was requested, B is returned until the text is no longer A. Then the
// request is dropped and the state's own text is returned, or an empty one if it is no valid
// recipe.
juce::String Channels::requestedRecipeText()
{
    const auto from = state()[ids::cabIrFrom].toString();
    if (requestedRecipe.isNotEmpty() && requestedOver == from)
        return requestedRecipe;
    requestedRecipe.clear();
    return cabir::parseRecipeOrDefault (from).valid ? from : juce::String();
}

void Channels::requestRecipe (const juce::String& recipeText)
{
    const auto parsed = cabir::parseRecipeOrDefault (recipeText);
    // Invalid text changes nothing, and a recipe that is already current is not synthesised again.
    if (! parsed.valid || recipeText == requestedRecipeText())
        return;
    requestedOver = state()[ids::cabIrFrom].toString();
    requestedRecipe = recipeText;
    host.requestCabSynth (parsed.recipe, false);
}
} // namespace zephyramp::channels
