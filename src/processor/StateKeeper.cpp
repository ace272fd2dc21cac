/*
 * Turns the live workspace into the plug-in's state blob and takes saved blobs back in. Saving
 * gathers the workspace, cabinet IRs, product tags, input mode and bypass into one tree and swaps
 * its binary form into a blob guarded by a lock. Loading checks the bytes, keeps them as the blob
 * and applies the tree on the message thread, directly or through the host's postRestore, after
 * upgrading older forms. While the pending counter is above zero no blob is rebuilt, so a save
 * returns the bytes last handed in. Trees that arrive while the workspace is busy wait for
 * applyDeferredRestores.
 */
#include "processor/StateKeeper.h"

#include "dsp/EmbeddedIrStore.h"
#include "processor/CabIrSources.h"
#include "processor/Choices.h"
#include "processor/SavedState.h"
#include "processor/SyncSupport.h"
#include "processor/Workspace.h"

#include <algorithm>
#include <cmath>

namespace zephyramp
{
namespace
{
const juce::Identifier workspaceType { "Workspace" };
const juce::Identifier stateType { "state" };
const juce::Identifier liveType { "Live" };
const juce::Identifier snapsType { "Snaps" };
const juce::Identifier paramType { "PARAM" };

constexpr int defaultCabOpening = 29; // "RED GIANT"
// The row migrateLegacyCabinet assumes for a state without "cab_opening".
constexpr int darkMatterRow = 21;

/** The file names of the factory IR rows, parallel to params::factoryIrNames. */
constexpr const char* factoryIrFiles[] {
    "01-cookie-monster.wav", "02-darth-genocider.wav", "03-kitten-slayer.wav", "04-kaiju-tamer.wav",
    "05-iceburn-suicide.wav", "06-vertical-lip-stabber.wav", "07-manslaughter-joe.wav", "08-big-bubba.wav",
    "09-devils-cunnilingus.wav", "10-october-32th.wav", "11-wumbo.wav", "12-world-collider.wav",
    "13-cannibal-choir.wav", "14-cathode-ray-fleshburn.wav", "15-impaler-jim.wav", "16-nacho-guacamole.wav",
    "17-pickle-punisher.wav", "18-wasabi-warrior.wav", "19-pesto-paladin.wav", "20-don-spinacio.wav",
    "21-kill-dill.wav", "02-dark-matter.wav", "03-ion-cavity.wav", "04-event-horizon.wav",
    "06-coronal-flare.wav", "07-brown-dwarf.wav", "08-accretion-gap.wav", "09-dust-cloud.wav",
    "10-blue-shift.wav", "11-red-giant.wav", "12-pulsar-beam.wav",
};
// migrateLegacyCabinet indexes the table with rows 0 to 30, so its length has to agree with that
// bound.
static_assert (std::size (factoryIrFiles) == 31);

juce::ValueTree findParam (const juce::ValueTree& state, const juce::String& id)
{
    // Looks at direct children only and returns the first match; callers that need nested states
    // recurse themselves.
    for (auto child : state)
        if (child.hasType (paramType) && child["id"].toString() == id)
            return child;
    return {};
}
} // namespace

StateKeeper::StateKeeper (Host& h) : host (h) {}

void StateKeeper::listenToLiveTree()
{
    auto& state = host.parameters().state;
    state.removeListener (this);
    state.addListener (this);
    // Changes made while nothing was listening went unnoticed, so the next due refresh has to
    // build a new blob.
    dirty.exchange (true);
}

void StateKeeper::stopListening()
{
    host.parameters().state.removeListener (this);
}

juce::MemoryBlock StateKeeper::stateBlob() const
{
    const juce::ScopedLock lock (blobLock);
    return blob;
}

void StateKeeper::addProductTags (juce::ValueTree& tree) const
{
    tree.setProperty ("product", juce::String (host.product().id), nullptr);
    tree.setProperty ("chain", host.product().isBass() ? "bass" : "guitar", nullptr);
}

bool StateKeeper::chainMatches (const juce::ValueTree& tree) const
{
    // True when both sides are bass or both are not. A tree without a "chain" property reads as
    // not bass, so untagged states fit guitar products only.
    return (tree["chain"].toString() == "bass") != (! host.product().isBass());
}

void StateKeeper::stripProductTags (juce::ValueTree& tree)
{
    tree.removeProperty ("product", nullptr);
    tree.removeProperty ("chain", nullptr);
}

void StateKeeper::nudgeParamValue (juce::ValueTree& state, const char* id, float delta, float lower, float upper)
{
    auto param = findParam (state, id);
    // A parameter the state lacks is not created, so it keeps whatever the restore gives an absent
    // one.
    if (! param.isValid())
        return;
    const double v = static_cast<double> (param["value"]) + static_cast<double> (delta);
    param.setProperty ("value", std::clamp (v, static_cast<double> (lower), static_cast<double> (upper)), nullptr);
}

void StateKeeper::migrateLegacyParameters (juce::ValueTree& tree) const
{
    if (host.product().legacyOffsetKey == nullptr || ! tree.isValid())
        return;
    const juce::Identifier key (host.product().legacyOffsetKey);
    // Only "state" nodes carry the offset. The recursion below reaches those nested inside a
    // workspace tree, each shifted by its own offset.
    if (tree.hasType (stateType) && tree.hasProperty (key))
    {
        const int v = static_cast<int> (tree[key]);
        for (const auto key : { params::Key::inTrim, params::Key::gateThreshold })
        {
            const auto& row = params::row (key);
            // The offset is subtracted from both values and clamped to the parameter's range: an
            // offset of 6 turns a stored 2.0 into -4.0, or into row.lo if that is higher.
            nudgeParamValue (tree, row.id, static_cast<float> (-v), row.lo, row.hi);
        }
        // Removing the key keeps a second pass over the same tree from shifting the values again.
        tree.removeProperty (key, nullptr);
    }
    for (auto child : tree)
        migrateLegacyParameters (child);
}

void StateKeeper::migrateLegacyCabinet (juce::ValueTree& tree) const
{
    if (! tree.isValid())
        return;
    if (tree.hasType (stateType))
    {
        // The row that was the default when the state was saved. If the cabinet parameter still
        // has that value it moves to the present default: without "cab_opening", a stored 21
        // becomes 29, while a stored 5 stays as a deliberate choice.
        const int b = tree.hasProperty ("cab_opening") ? static_cast<int> (tree["cab_opening"]) : darkMatterRow;
        if (b >= 0 && b < 31 && b != defaultCabOpening)
        {
            auto cab = findParam (tree, params::idOf (params::Key::cabIr));
            if (cab.isValid() && static_cast<int> (std::lrint (static_cast<double> (cab["value"]))) == b)
                cab.setProperty ("value", static_cast<double> (defaultCabOpening), nullptr);

            if (host.product().createEngine != nullptr)
            {
                const juce::String file (factoryIrFiles[b]);
                // Channel entries name the cabinet without its extension: row 21 gives
                // "02-dark-matter", which is replaced by "11-red-giant" wherever a grandchild of
                // this state holds it.
                const auto legacyName = file.upToFirstOccurrenceOf (".", false, false);
                const juce::String newName ("11-red-giant");
                // Bass products have no factory IR bytes, so their cabinet properties stay; only the
                // channel entries' cabinet names move on.
                for (auto child : tree)
                    for (auto grandchild : child)
                        if (grandchild["cabinet"].toString() == legacyName)
                            grandchild.setProperty ("cabinet", newName, nullptr);
            }
        }
        // Written even when nothing moved. A later pass then reads 29 and skips the block above,
        // so the migration can run repeatedly on one tree.
        tree.setProperty ("cab_opening", defaultCabOpening, nullptr);
    }
    for (auto child : tree)
        migrateLegacyCabinet (child);
}

//==============================================================================
juce::ValueTree StateKeeper::buildStateTree()
{
    auto tree = host.workspace().toValueTree();
    embedCabIrs (tree, host.irStore());
    addProductTags (tree);
    const int mode = host.inputMode();
    tree.setProperty ("input", juce::isPositiveAndBelow (mode, params::inputModes.size()) ? params::inputModes[mode] : juce::String(), nullptr);
    tree.setProperty ("bypass", host.bypassed() ? 1 : 0, nullptr);
    return tree;
}

std::vector<juce::ValueTree> StateKeeper::currentSnapTrees() const
{
    std::vector<juce::ValueTree> trees;
    // Empty slots become invalid trees, so positions still match the slots and filling or clearing
    // one shows up in the comparison with lastBlobSnaps.
    for (const auto& slot : host.workspace().snapTrees)
        trees.push_back (slot.has_value() ? *slot : juce::ValueTree());
    return trees;
}

void StateKeeper::refreshStateBlob (bool force)
{
    // Holds for forced calls too: a rebuild now would replace the bytes of a restore that is not
    // applied yet with the old workspace.
    if (pending.load() > 0)
        return;
    // Stops at 10 and restarts from 0 after each build, so an unforced build comes on the tenth
    // counted call at the earliest, however often the tree changes.
    blobTicks = std::min (blobTicks, 9) + 1;
    const auto snaps = currentSnapTrees();
    auto& workspace = host.workspace();
    const bool bypassed = host.bypassed();
    // Value trees compare by identity, not content: a snap replaced by another tree counts as a
    // change here, an edit inside the same tree does not.
    const bool structureChanged = workspace.active != lastBlobActive || snaps != lastBlobSnaps || bypassed != lastBlobBypassed;
    if (! force && ! ((structureChanged || dirty.load()) && blobTicks >= 10))
        return;

    const auto tree = buildStateTree();
    juce::MemoryBlock block;
    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

    dirty.store (false);
    blobTicks = 0;
    lastBlobActive = workspace.active;
    lastBlobSnaps = snaps;
    lastBlobBypassed = bypassed;
    ++builds;

    // The tree was built and serialised before locking, so a reader on another thread waits only
    // for the swap.
    const juce::ScopedLock lock (blobLock);
    blob.swapWith (block);
}

void StateKeeper::getState (juce::MemoryBlock& destData)
{
    // Off the message thread the workspace must not be read, and during a pending restore it is
    // out of date; both cases return the blob as it stands.
    if (onMessageThread() && pending.load() <= 0)
    {
        host.syncBeforeSave();
        refreshStateBlob (true);
    }
    const juce::ScopedLock lock (blobLock);
    destData = blob;
}

void StateKeeper::setState (const void* data, int sizeInBytes)
{
    // Set before any check, so even empty or refused data counts as handed in.
    handedIn.store (true);
    if (sizeInBytes <= 0)
        return;
    // Read through the strict scan: the framework's parser hangs or reads past the bytes on some
    // outside texts, and a tree of values the processor cannot take is refused whole.
    auto tree = readStateBlob (data, static_cast<std::size_t> (sizeInBytes));
    if (! tree.isValid())
        return;
    // A workspace whose "Live" node is absent or empty is refused here, before it can replace
    // anything.
    const bool workspace = tree.hasType (workspaceType) && tree.getChildWithName (liveType).getNumChildren() > 0;
    if (! workspace && ! tree.hasType (stateType))
        return;
    if (! chainMatches (tree))
        return;

    // An unknown text gives -1 and leaves the mode alone. Mode and bypass take effect at once on
    // the calling thread, ahead of the tree itself.
    const auto mode = params::inputModes.indexOf (tree["input"].toString());
    if (tree.hasProperty ("input") && mode >= 0)
        host.setInputMode (mode);
    // The host's bypass travels with its project too; older states leave it as it is.
    if (tree.hasType (workspaceType) && tree.hasProperty ("bypass"))
        host.setBypassed (static_cast<int> (tree["bypass"]) != 0);

    // Raised before the blob is replaced, so a refresh that starts in between returns early
    // instead of overwriting the new bytes. Each accepted tree must lower it exactly once.
    pending.fetch_add (1);
    {
        const juce::ScopedLock lock (blobLock);
        blob.replaceAll (data, static_cast<size_t> (sizeInBytes));
    }

    if (onMessageThread())
    {
        applyRestore (std::move (tree));
        return;
    }
    if (! host.postRestore (std::move (tree)))
        pending.fetch_sub (1); // nothing will ever apply it
}

void StateKeeper::applyRestore (juce::ValueTree tree)
{
    auto& workspace = host.workspace();
    auto& parameters = host.parameters();
    if (workspace.busy)
    {
        // The workspace is replacing the live tree right now: apply this one on a later tick.
        deferredRestores.push_back (std::move (tree));
        // Leaves pending raised, so the blob keeps the handed-in bytes until applyDeferredRestores
        // gets this tree through.
        return;
    }

    restoreEmbeddedIrs (tree, host.irStore());
    // The chain must be checked before this point, as setState does; buildStateTree writes both
    // tags anew on each save.
    stripProductTags (tree);
    migrateLegacyParameters (tree);
    migrateLegacyCabinet (tree);
    adoptLegacyCabIr (tree, juce::String (host.product().id), host.product().isBass(), host.irStore());
    host.redrawCabinets (tree);

    bool applied = false;
    if (tree.hasType (workspaceType) && tree.getChildWithName (liveType).getNumChildren() > 0)
    {
        // While this is set, a restore started from one of the callbacks below is deferred instead
        // of running inside this one.
        workspace.busy = true;
        workspace.pendingEdits = 0;
        workspace.depth = 0;
        workspace.pendingLabel.clear();
        // Without "count" the number of "Snaps" children is used, and without those the current
        // count. Three children against a workspace count of 4 report (3, 4) to onCountMismatch.
        const int savedCount = tree.hasProperty ("count") ? static_cast<int> (tree["count"])
                               : tree.getChildWithName (snapsType).isValid() ? tree.getChildWithName (snapsType).getNumChildren()
                                                                             : workspace.count;
        workspace.restore (tree);
        for (auto& snap : workspace.snaps)
            snap = Workspace::Snap {};
        workspace.rebaseActiveSnap();
        if (workspace.onHistoryEvent != nullptr)
            workspace.onHistoryEvent (Workspace::restored);
        if (workspace.onChange != nullptr)
            workspace.onChange();
        if (savedCount != workspace.count && workspace.onCountMismatch != nullptr)
            workspace.onCountMismatch (savedCount, workspace.count);
        // Read after the restore and its callbacks, so revisions they add count as saved.
        revisionSaved = workspace.revision;
        const int schema = static_cast<int> (tree.getProperty ("schema", 0));
        workspace.busy = false;
        // A missing "schema" reads as 0 and so gets the resync as well.
        if (schema < 2)
            host.resyncAfterStateChange();
        applied = true;
    }
    if (! applied && tree.hasType (parameters.state.getType()))
    {
        // The copy keeps the live parameters from sharing nodes with the tree passed in.
        parameters.replaceState (tree.createCopy());
        workspace.resetToLive();
        host.resyncAfterStateChange();
    }

    host.syncDeviceSelection();
    // Reached by a tree of neither type too, so pending cannot stick. With two restores queued,
    // the first leaves it at 1 and the refresh below returns; the second brings it to 0 and builds
    // the blob.
    pending.fetch_sub (1);
    refreshStateBlob (true);
}

void StateKeeper::applyDeferredRestores()
{
    if (host.workspace().busy || deferredRestores.empty())
        return;
    // Moved out first because applyRestore appends to deferredRestores when the workspace is busy
    // again, which would disturb a loop over that same list.
    auto waiting = std::move (deferredRestores);
    deferredRestores.clear();
    for (auto& tree : waiting)
        applyRestore (std::move (tree));
}
} // namespace zephyramp
