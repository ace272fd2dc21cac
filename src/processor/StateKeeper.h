#pragma once

// The saved state: one "Workspace" blob, rebuilt on the message thread when the live tree changed
// and copied out on any thread; restores parsed and checked on any thread and applied on the
// message thread (later, while the workspace is busy); the product tags and the migrations of
// older states.

#include "processor/Product.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace zephyramp
{
class EmbeddedIrStore;
class Workspace;

class StateKeeper : private juce::ValueTree::Listener
{
public:
    /** What the keeper needs of its processor. */
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual const Product& product() const = 0;
        virtual juce::AudioProcessorValueTreeState& parameters() = 0;
        virtual Workspace& workspace() = 0;
        virtual EmbeddedIrStore& irStore() = 0;
        /** Index into the input mode names "left", "right", "both"; saved as "input". Any thread. */
        virtual int inputMode() const = 0;
        virtual void setInputMode (int mode) = 0;
        /** The processor's own "Bypass" switch, outside the parameter tree; saved as "bypass" (a
            state without it leaves the switch as it is). Any thread. */
        virtual bool bypassed() const { return false; }
        virtual void setBypassed (bool) {}
        /** Brings the chain and the measurement positions in step before a save. Message thread. */
        virtual void syncBeforeSave() = 0;
        /** Brings what derives from the parameter tree in step after the tree was replaced. */
        virtual void resyncAfterStateChange() = 0;
        /** The device-selection step every applied restore ends with. */
        virtual void syncDeviceSelection() = 0;
        /** A restored tree, its IRs in the store, before it becomes the workspace: drawn cabinets
            it names without their IR bytes are drawn again. */
        virtual void redrawCabinets (const juce::ValueTree& /*tree*/) {}
        /** Has applyRestore (tree) run on the message thread later, unless the processor is gone
            by then; false when nothing will run it. */
        virtual bool postRestore (juce::ValueTree tree) = 0;
    };

    explicit StateKeeper (Host& host);

    /** Listens to the live tree from here on (again, after the tree object was replaced) and
        marks the blob dirty. */
    void listenToLiveTree();
    /** The owner calls this before the live tree or the keeper goes. */
    void stopListening();

    /** Copies the cached blob; on the message thread (no restore pending) it syncs and rebuilds
        first. Any thread. */
    void getState (juce::MemoryBlock& destData);
    /** Any thread: parses and checks the blob here, applies it on the message thread. */
    void setState (const void* data, int sizeInBytes);
    /** Applies a checked tree; a busy workspace defers it. Message thread. */
    void applyRestore (juce::ValueTree tree);
    /** Applies the restores a busy workspace deferred once it is free. Message thread. */
    void applyDeferredRestores();

    /** Rebuilds the cached blob: at once when forced, otherwise on every tenth call after a change.
        Message thread. Nothing happens while a restore is pending. */
    void refreshStateBlob (bool force);
    /** The "Workspace" tree the blob holds (without the binary conversion). Message thread. */
    juce::ValueTree buildStateTree();

    /** Sets "product" and "chain" on a saved tree. */
    void addProductTags (juce::ValueTree& tree) const;
    /** Whether a saved tree's "chain" tag suits this product's chain kind. */
    bool chainMatches (const juce::ValueTree& tree) const;
    /** Older-state repair of the cabinet choice ("cab_opening", "cab_ir"), every "state" node. */
    void migrateLegacyCabinet (juce::ValueTree& tree) const;
    /** Older-state repair of the product's legacy level offset, when the record names one. */
    void migrateLegacyParameters (juce::ValueTree& tree) const;

    /** Removes "product" and "chain" from the root. */
    static void stripProductTags (juce::ValueTree& tree);
    /** Adds a delta to the "value" of the PARAM child with the id, clamped to the bounds. */
    static void nudgeParamValue (juce::ValueTree& state, const char* id, float delta, float lower, float upper);

    /** A state was handed in by the host (even an empty one). Any thread. */
    bool stateHandedIn() const noexcept { return handedIn.load(); }
    /** Restores handed in and not yet applied. Any thread. */
    int pendingRestores() const noexcept { return pending.load(); }
    /** The live tree changed since the last rebuild. */
    bool stateDirty() const noexcept { return dirty.load(); }
    void markDirty() noexcept { dirty.exchange (true); }
    /** Counts blob rebuilds (tests and diagnostics). */
    int blobBuilds() const noexcept { return builds; }
    /** A copy of the cached blob, under its lock. */
    juce::MemoryBlock stateBlob() const;

    /** The workspace revision last saved. Message thread. */
    std::uint64_t savedRevision() const noexcept { return revisionSaved; }
    void setSavedRevision (std::uint64_t revision) noexcept { revisionSaved = revision; }

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { markDirty(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { markDirty(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { markDirty(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { markDirty(); }
    void valueTreeRedirected (juce::ValueTree&) override { markDirty(); }

    std::vector<juce::ValueTree> currentSnapTrees() const;

    Host& host;

    juce::CriticalSection blobLock;
    juce::MemoryBlock blob;
    std::atomic<bool> dirty { true };
    int lastBlobActive = -1;
    std::vector<juce::ValueTree> lastBlobSnaps;
    bool lastBlobBypassed = false;
    int blobTicks = 0;
    int builds = 0;
    std::atomic<int> pending { 0 };
    std::atomic<bool> handedIn { false };
    std::uint64_t revisionSaved = 0;
    /** Restores that found the workspace busy; a later tick applies them. Message thread. */
    std::vector<juce::ValueTree> deferredRestores;

    JUCE_DECLARE_NON_COPYABLE (StateKeeper)
};
} // namespace zephyramp
