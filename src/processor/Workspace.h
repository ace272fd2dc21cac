#pragma once

// The project memory above the live parameter tree: four registers of complete settings (the
// active one is the live tree itself), an undo and a redo history per register, edit gestures
// that absorb the program's own changes, and labelled pending edits. Message thread only.

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zephyramp
{
class Workspace
{
public:
    /** One undo or redo step: the tree to return to, its label and its change code. */
    struct HistoryEntry
    {
        juce::ValueTree tree;
        juce::String label;
        int kind = 0;
    };

    /** The history state of one register. */
    struct Snap
    {
        std::vector<HistoryEntry> undoList; // oldest first
        std::vector<HistoryEntry> redoList; // most recently undone last
        juce::ValueTree baseline;
        juce::ValueTree pending;
        int stableTicks = 0;
    };

    /** Change codes, shared by entry kinds and history events. */
    enum Code : int
    {
        settled = 0,
        selected = 1,
        undone = 2,
        redone = 3,
        applied = 4,
        restored = 5,
        labelled = 6,
    };

    Workspace (int registerCount, int historyLimit, int commitTicks,
               std::function<juce::ValueTree()> liveGetter,
               std::function<void (const juce::ValueTree&)> liveSetter);

    std::function<void (int)> onHistoryEvent;
    std::function<void()> onChange;
    std::function<void (int, int)> onCountMismatch;

    std::function<juce::ValueTree()> liveGetter;
    std::function<void (const juce::ValueTree&)> liveSetter;

    const int count;
    const int historyLimit;
    const int commitTicks;

    std::vector<std::optional<juce::ValueTree>> snapTrees;
    int active = 0;
    std::vector<Snap> snaps;
    int pendingEdits = 0;
    int depth = 0;
    juce::String pendingLabel;
    juce::ValueTree beforeLive;
    juce::ValueTree beforeWorkspace;
    bool busy = false;
    std::uint64_t revision = 0;

    /** Timer tick: commits a change of the live tree that stayed still for commitTicks ticks. */
    void tick();

    void beginGesture();
    void endGesture();

    void beginPendingEdit (const juce::String& label);
    void endPendingEdit();
    void flushPendingEdit();

    void commitLive();
    void rebaseActiveSnap();
    void pushHistory (Snap& snap, HistoryEntry entry);

    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;

    void selectSnap (int index);
    void applyToSnap (int index, const juce::ValueTree& tree, const juce::String& label);

    /** The "Workspace" tree of the state blob. */
    juce::ValueTree toValueTree() const;
    /** Takes the registers and the live tree from a saved "Workspace" tree. */
    void restore (const juce::ValueTree& tree);
    /** Forgets every register and history and starts again from the live tree. */
    void resetToLive();

    /** The active register's history state. */
    Snap& historySnap() { return snaps[static_cast<size_t> (active)]; }
    const Snap& historySnap() const { return snaps[static_cast<size_t> (active)]; }

private:
    juce::ValueTree live() const;
    /** Counts a revision and tells onChange. */
    void changed();
    /** Counts a revision, tells onHistoryEvent the event, then onChange. */
    void changed (Code event);
    /** Closes every open pending edit at once and records it. */
    void flushOpenPendingEdits();
    /** Undo (back) or redo. */
    void step (bool back);
    void trim (std::vector<HistoryEntry>& list) const;
    void switchTo (int index);
};

/** Opens a workspace gesture for the scope; nothing when the workspace is null. */
class ScopedGesture
{
public:
    explicit ScopedGesture (Workspace* w) : workspace (w)
    {
        if (workspace != nullptr)
            workspace->beginGesture();
    }
    ~ScopedGesture()
    {
        if (workspace != nullptr)
            workspace->endGesture();
    }
    ScopedGesture (const ScopedGesture&) = delete;
    ScopedGesture& operator= (const ScopedGesture&) = delete;

private:
    Workspace* workspace;
};
} // namespace zephyramp
