/*
 * Stores named sounds as XML copies of the parameter state and tells whether the live sound still
 * matches the one recorded. Saving writes the file first and then marks the live channel node with
 * name and signature; loading checks the file, puts it into the active register and marks it in
 * the same way. isModified computes the signature again and compares it with the recorded one, so
 * soundSignature must give the same text for the same sound whenever it runs. Changes go through
 * the workspace where there is one, with its busy flag raised meanwhile, and replace the state
 * directly where there is none.
 */
#include "processor/Presets.h"

#include "processor/SavedState.h"

#include "appkit/FileRead.h"
#include "appkit/FileWrite.h"
#include "appkit/ProductFolders.h"
#include "params/ParameterRef.h"
#include "processor/Parameters.h"
#include "processor/Workspace.h"

namespace zephyramp::channels
{
using params::Key;

namespace
{
const juce::Identifier idKey { "id" };
const juce::Identifier valueKey { "value" };

juce::String xmlText (const juce::ValueTree& tree)
{
    const auto xml = tree.createXml();
    return xml != nullptr ? xml->toString() : juce::String();
}

// Removes one match at most and returns at once, so the loop does not go on over shifted indices.
void removeChildWithId (juce::ValueTree& tree, const juce::String& id)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i)[idKey].toString() == id)
        {
            tree.removeChild (i, nullptr);
            return;
        }
}
} // namespace

const juce::String Presets::notSavedText { "Not saved" };
const juce::String Presets::notLoadedTitle { "Not loaded" };
const juce::String Presets::unreadableText { "This preset could not be read" };
const juce::String Presets::busyText { "The amp is busy with another change. Try again in a moment." };
const juce::String Presets::otherAmpText { "This preset is another amp's, or no preset at all." };

void setStoredParameter (juce::ValueTree& tree, const juce::String& id, float value)
{
    for (auto child : tree)
        if (child[idKey].toString() == id)
        {
            // The loop variable is a handle to the shared node, so this changes the tree itself.
            // Without an undo manager the write leaves no undo step.
            child.setProperty (valueKey, static_cast<double> (value), nullptr);
            return;
        }
}

void setStoredParameter (juce::ValueTree& tree, params::Key key, float value)
{
    setStoredParameter (tree, params::idOf (key), value);
}

Presets::Presets (Host& h, Channels& c) : host (h), channels (c) {}

juce::String Presets::extension() const
{
    return "." + juce::String (host.product().id).toLowerCase();
}

juce::File Presets::folder() const
{
    auto f = appDataFolder (juce::String (host.product().id)).getChildFile ("Presets");
    if (! f.isDirectory())
        f.createDirectory();
    return f;
}

juce::File Presets::fileOf (const juce::String& name) const
{
    // Characters a file name may not hold are dropped, so two names can share a file: "a/b" and
    // "ab" both become "ab".
    const auto legal = juce::File::createLegalFileName (name).trim();
    if (legal.isEmpty() || legal == "." || legal == "..")
        return {};
    const auto dir = folder();
    const auto f = dir.getChildFile (legal + extension());
    // getChildFile resolves relative paths, so the parent is compared to make sure that the result
    // lies directly in the preset folder.
    return f.getParentDirectory() == dir ? f : juce::File();
}

bool Presets::exists (const juce::String& name) const
{
    if (name.isEmpty())
        return false;
    const auto f = fileOf (name);
    return f != juce::File() && f.existsAsFile();
}

bool Presets::save (const juce::String& name)
{
    if (name.isEmpty())
        return false;

    // Both syncs come before the signature and the copy, so that whatever they bring into the
    // state is part of both.
    host.syncChain();
    host.syncMeasurementPositions();

    // The file carries the name and signature; the live state records them only once it is written.
    const auto signature = soundSignature();
    auto t = host.parameters().copyState();
    auto node = t.getChildWithName (channels.lineup.world);
    if (node.isValid())
    {
        node.setProperty (ids::preset, name, nullptr);
        node.setProperty (ids::presetSound, signature, nullptr);
    }
    // Added after the signature was taken and to the copy alone: embedded responses and product
    // tags travel in the file without counting as part of the sound.
    host.embedCabIrs (t);
    host.addProductTags (t);

    const auto xml = t.createXml();
    const auto file = fileOf (name);
    if (xml == nullptr || file == juce::File() || ! brightloom::appkit::replaceFileText (file, xml->toString()))
    {
        saveFailed = true;
        return false;
    }

    markApplied (name);
    saveFailed = false;
    // A busy workspace is in the middle of another change, so its revision is not recorded as the
    // saved one.
    if (auto* w = host.workspace(); w != nullptr && ! w->busy)
        host.setSavedRevision (w->revision);
    return true;
}

bool Presets::rename (const juce::String& newName)
{
    const auto old = channelNodeProperty (host, channels.lineup.world, ids::preset).toString();
    if (newName.isEmpty() || newName == old || ! exists (old) || exists (newName))
        return false;
    const auto target = fileOf (newName);
    if (target == juce::File() || ! fileOf (old).moveFileTo (target))
        return false;

    // The signature stays as it was, so a modified sound is still modified after the rename. The
    // file keeps the old name inside, which does no harm because load records the name it was
    // called with.
    ScopedGesture gesture (host.workspace());
    channels.setChannelNodeProperty (ids::preset, newName);
    return true;
}

// An empty name clears both properties, after which isModified answers false. The signature is
// taken from the live state, so the sound has to be in place before this is called.
void Presets::markApplied (const juce::String& name)
{
    if (! channels.state().getChildWithName (channels.lineup.world).isValid())
        return;
    ScopedGesture gesture (host.workspace());
    channels.setChannelNodeProperty (ids::preset, name);
    channels.setChannelNodeProperty (ids::presetSound, name.isEmpty() ? juce::String() : soundSignature());
    saveFailed = false;
}

bool Presets::isModified()
{
    const auto name = channelNodeProperty (host, channels.lineup.world, ids::preset).toString();
    if (name.isEmpty())
        return false;
    // Each call copies and hashes the whole state, which makes it too costly for tight loops.
    return channelNodeProperty (host, channels.lineup.world, ids::presetSound).toString() != soundSignature();
}

juce::String Presets::currentName() const
{
    if (saveFailed)
        return notSavedText;
    return channelNodeProperty (host, channels.lineup.world, ids::preset).toString();
}

// Describes the sound as XML in one fixed form and hashes the text. Property order, child order
// and number types all shape the text, so changing any of them makes signatures recorded in saved
// states differ and those sounds show as modified.
juce::String Presets::soundSignature()
{
    const auto& lineup = channels.lineup;
    auto t = host.parameters().copyState();
    // Input trim, smoothing and device index are set to fixed values, so a difference in these
    // alone does not count: a trim of 3 and one of -2 give the same signature.
    setStoredParameter (t, Key::inTrim, 0.0f);
    if (host.product().legacyOffsetKey != nullptr)
        t.removeProperty (juce::Identifier (host.product().legacyOffsetKey), nullptr);
    setStoredParameter (t, Key::preampSmooth, 1.0f);
    setStoredParameter (t, Key::preampDevice, 0.0f);
    removeChildWithId (t, lineup.channelParamId);
    // The live channel node holds the recorded signature itself, so leaving it in would change the
    // hash as soon as the signature was stored. A rebuilt node takes its place below.
    t.removeChild (t.getChildWithName (lineup.world), nullptr);

    const auto live = channels.state().getChildWithName (lineup.world);
    const auto a = activeChannelIndex (host, lineup);
    // In pair mode a pair goes by its even first channel: with channel 5 active, cur is 5 - 1 = 4.
    const auto cur = lineup.pairChannels ? a - a % 2 : a;
    const auto count = channels.count();

    juce::ValueTree node (lineup.world);
    node.setProperty (ids::active, a, nullptr);
    const juce::Identifier toneKeys[4] { toneSwitchId (ToneSwitch::fat), toneSwitchId (ToneSwitch::bright),
                                         toneSwitchId (ToneSwitch::depth), toneSwitchId (ToneSwitch::presence) };

    for (int i = 0; i < count; i += lineup.pairChannels ? 2 : 1)
    {
        const auto q = findChannelChild (live, i);
        juce::ValueTree c (ids::channel);
        c.setProperty (ids::i, i, nullptr);

        if (lineup.pairChannels)
        {
            // The channel of the pair that is played. A stored one counts only if it belongs to
            // this pair: for i = 4 a stored 5 is taken, while 7 belongs to pair 6 and leaves 4.
            auto played = i;
            if (i == cur)
                played = a;
            else if (q.isValid() && q.hasProperty (ids::played))
            {
                const auto p = static_cast<int> (q[ids::played]);
                if (p >= 0 && p < count && p - p % 2 == i)
                    played = p;
            }
            c.setProperty (ids::played, played, nullptr);
        }

        // The current channel gives its live values, the others their stored ones or, if nothing
        // is stored, their defaults. A channel with no stored values therefore hashes like one
        // whose stored values equal its defaults.
        for (const auto& id : channels.channelIds)
        {
            const juce::Identifier key (id);
            double v = 0.0;
            if (i == cur)
                v = channels.realValue (id);
            else if (q.isValid() && q.hasProperty (key))
                v = static_cast<double> (q[key]);
            else
                v = channels.channelDefaultValue (i, id);
            c.setProperty (key, v, nullptr);
        }

        // The index serves both as position in toneKeys and as ToneSwitch value, so the array must
        // keep the enumerator order.
        for (int s = 0; s < 4; ++s)
        {
            const auto on = i == cur ? toneSwitch (host, lineup.world, static_cast<ToneSwitch> (s))
                                     : q.isValid() && static_cast<bool> (q.getProperty (toneKeys[s], false));
            c.setProperty (toneKeys[s], on, nullptr);
        }

        // Same order of sources as for the values; without a default response the name stays
        // empty.
        juce::String cabinet;
        if (i == cur)
            cabinet = channels.userIrName();
        else if (q.isValid() && q.hasProperty (ids::cabinet))
            cabinet = q[ids::cabinet].toString();
        else if (const auto d = channels.defaultIrIndex(); d >= 0)
            cabinet = channels.irs[d].getFileNameWithoutExtension();
        c.setProperty (ids::cabinet, cabinet, nullptr);

        if (lineup.usesCabinetSlots)
        {
            int slot = lineup.channels[static_cast<size_t> (i)].cabinet;
            if (i == cur)
                slot = channels.cabinetIndex();
            else if (q.isValid() && q.hasProperty (ids::cabinetSlot))
                slot = static_cast<int> (q[ids::cabinetSlot]);
            c.setProperty (ids::cabinetSlot, slot, nullptr);
        }
        node.appendChild (c, nullptr);
    }

    for (int j = 0; j < static_cast<int> (lineup.cabinets.size()); ++j)
        node.setProperty (cabinetSlotKey (j), channels.cabinetRecipeText (j), nullptr);

    t.appendChild (node, nullptr);
    return juce::String::toHexString (xmlText (t).hashCode64());
}

Presets::LoadResult Presets::load (const juce::String& name)
{
    const auto file = fileOf (name);
    juce::MemoryBlock bytes;
    juce::ValueTree tree;
    // A failed read, including one over the size limit, leaves the tree invalid and ends as
    // unreadable. The view carries its length, so the bytes need no terminator.
    if (brightloom::appkit::readWholeFile (file, static_cast<juce::int64> (maxSavedStateBytes), bytes))
        tree = readStateText (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()));
    if (! tree.isValid())
        return { false, unreadableText };
    if (! host.takeLoadedPreset (tree))
        return { false, otherAmpText };

    auto& state = host.parameters();
    // The live trim and smoothing overwrite the preset's own before it is applied, so loading does
    // not move them.
    for (const auto key : { Key::inTrim, Key::preampSmooth })
        if (auto* raw = params::raw (state, key))
            setStoredParameter (tree, key, raw->load());

    auto* w = host.workspace();
    if (w != nullptr && w->busy)
        return { false, busyText };
    if (w == nullptr)
    {
        state.replaceState (tree);
    }
    else
    {
        // The flag makes a load or init that arrives meanwhile back off. Waiting edits are flushed
        // first, ahead of the load step, and their count is cleared before the flush.
        w->busy = true;
        if (w->pendingEdits != 0)
        {
            w->pendingEdits = 0;
            w->flushPendingEdit();
        }
        w->applyToSnap (w->active, tree, "Load " + name);
        w->busy = false;
    }
    // Follows the applied sound, since the signature is read from the live state. The revision is
    // read last, so it covers anything this marking changed.
    markApplied (name);
    if (w != nullptr)
        host.setSavedRevision (w->revision);
    return { true, {} };
}

void Presets::applyInit (bool keepInputTrim)
{
    host.syncChain();
    host.syncMeasurementPositions();

    auto& state = host.parameters();
    auto t = state.copyState();
    // These are properties of the state rather than parameters, so the loop below would not reset
    // them.
    for (const auto* key : { "preamp_device_dev", "preamp_meas1_pos", "preamp_meas2_pos", "preamp_meas3_pos",
                             "preamp_meas4_pos", "preamp_meas5_pos", "preamp_meas6_pos", "cab_ir_user",
                             "cab_ir_name", "cab_ir_from" })
        t.removeProperty (key, nullptr);

    // The factory value comes normalised and is turned back into plain units, the form the tree
    // stores. A parameter with no child in the tree, such as a host switch, is passed over.
    for (auto* p : state.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! keepInputTrim || params::keyOf (ranged->getParameterID()) != Key::inTrim)
                setStoredParameter (t, ranged->getParameterID(),
                                    ranged->convertFrom0to1 (defaultParameterValue (*ranged, host.defaultDeviceIndex())));

    // Drops the stored channel values together with the preset name and signature, so the initial
    // sound belongs to no preset.
    t.removeChild (t.getChildWithName (channels.lineup.world), nullptr);
    host.adoptLegacyCabIr (t);
    saveFailed = false;

    auto* w = host.workspace();
    if (w == nullptr)
    {
        state.replaceState (t);
        return;
    }
    // While another change is running, the prepared tree is dropped and the sound stays as it is.
    if (! w->busy)
    {
        w->busy = true;
        if (w->pendingEdits != 0)
        {
            w->pendingEdits = 0;
            w->flushPendingEdit();
        }
        w->applyToSnap (w->active, t, "Init");
        w->busy = false;
        host.setSavedRevision (w->revision);
    }
}
} // namespace zephyramp::channels
