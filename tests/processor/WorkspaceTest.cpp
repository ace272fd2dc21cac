/*
 * Drives an undo history with several registers over a live tree that holds a single integer. The
 * workspace reads the live tree through one callback and writes it through another. Ticks,
 * explicit commits, pending edits and applied trees turn changes into undo entries, while a
 * gesture only moves the baseline that later changes are compared with. Each register has its own
 * history; the active one's sound lies in the live tree and its stored slot stays empty until
 * another register is selected. The revision counter rises with real changes, so comparing two
 * readings tells whether anything happened.
 */
#include "processor/Workspace.h"

#include <gtest/gtest.h>

namespace
{
using zephyramp::Workspace;

const juce::Identifier gain { "gain" };

/** A live tree of one property, with a workspace over it. */
struct Fixture
{
    // Declared before the workspace so that it exists before the callbacks can run and outlives
    // them.
    juce::ValueTree liveTree { "state" };
    // Four registers, 64 undo entries and 12 still ticks. The read callback must return a copy: a
    // ValueTree is a shared handle, so a stored baseline would otherwise follow each later write
    // and no change would ever show.
    Workspace ws { 4, 64, 12, [this] { return liveTree.createCopy(); },
                   [this] (const juce::ValueTree& t) { liveTree.copyPropertiesAndChildrenFrom (t, nullptr); } };

    Fixture()
    {
        set (0);
        // The baseline is taken after the first write; taken earlier, setting 0 would itself count
        // as a change.
        ws.rebaseActiveSnap();
    }

    void set (int v) { liveTree.setProperty (gain, v, nullptr); }
    int value() const { return liveTree[gain]; }
    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            ws.tick();
    }
    const Workspace::Snap& snap() const { return ws.historySnap(); }
};

int valueOf (const juce::ValueTree& t)
{
    return t[gain];
}

TEST (Workspace, SettledChangeCommitsAfterTwelveStillTicks)
{
    Fixture f;
    f.set (1);
    f.ticks (12); // the first tick only sees the change
    EXPECT_TRUE (f.snap().undoList.empty());
    // The thirteenth tick: one to notice the new value, then twelve on which it stays the same.
    f.ws.tick();
    ASSERT_EQ (f.snap().undoList.size(), 1u);
    // An entry holds the state to return to, so it carries the old value 0 and not the new 1.
    EXPECT_EQ (valueOf (f.snap().undoList[0].tree), 0);
    EXPECT_EQ (f.snap().undoList[0].kind, Workspace::settled);
    EXPECT_TRUE (f.snap().undoList[0].label.isEmpty());
    EXPECT_EQ (f.ws.revision, 1u);

    // A value that keeps moving commits nothing until it rests.
    for (int i = 2; i < 40; ++i)
    {
        // Each new value starts the count of still ticks again, so the 38 moves from 2 to 39 end
        // up as a single entry.
        f.set (i);
        f.ws.tick();
    }
    EXPECT_EQ (f.snap().undoList.size(), 1u);
    f.ticks (13);
    EXPECT_EQ (f.snap().undoList.size(), 2u);
}

TEST (Workspace, UndoCommitsOutstandingChangeThenTakesItBack)
{
    Fixture f;
    f.set (5);
    // Five ticks are too few to settle, so the change is still outstanding when undo is called.
    // Undo has to commit it first; otherwise 5 would be lost instead of landing on the redo list.
    f.ticks (5);
    f.ws.undo();
    EXPECT_EQ (f.value(), 0);
    ASSERT_EQ (f.snap().redoList.size(), 1u);
    EXPECT_EQ (valueOf (f.snap().redoList[0].tree), 5);
    EXPECT_FALSE (f.ws.canUndo());
    f.ws.redo();
    EXPECT_EQ (f.value(), 5);
    EXPECT_TRUE (f.ws.canUndo());
    EXPECT_FALSE (f.ws.canRedo());

    // Undo with nothing to undo changes nothing.
    Fixture g;
    const auto before = g.ws.revision;
    g.ws.undo();
    EXPECT_EQ (g.ws.revision, before);
}

TEST (Workspace, HistoryKeepsTheNewestSixtyFourEntries)
{
    Fixture f;
    for (int i = 1; i <= 65; ++i)
    {
        f.set (i);
        // Commit number i stores the value before it, i - 1. The 65 commits store 0 to 64, and the
        // limit of 64 drops the oldest, 0.
        f.ws.commitLive();
    }
    ASSERT_EQ (f.snap().undoList.size(), 64u);
    EXPECT_EQ (valueOf (f.snap().undoList.front().tree), 1);
    EXPECT_EQ (valueOf (f.snap().undoList.back().tree), 64);
}

TEST (Workspace, NestedGesturesAreAbsorbedAsOneRevision)
{
    Fixture f;
    f.set (1);
    f.ws.commitLive();
    f.ws.undo(); // leaves one redo entry
    ASSERT_TRUE (f.ws.canRedo());
    f.set (2); // outstanding: committed by the outermost begin
    const auto before = f.ws.revision;

    f.ws.beginGesture();
    EXPECT_EQ (f.ws.revision, before + 1);
    // Only the outermost pair counts; the inner begin and end change the depth but commit nothing.
    f.ws.beginGesture();
    f.set (3);
    // Twenty ticks would be enough to settle a change, but none is committed while a gesture is
    // open.
    f.ticks (20);
    f.ws.endGesture();
    f.set (4);
    f.ws.endGesture();

    // One step for the outstanding change committed at the outer begin, and one for the outer end.
    EXPECT_EQ (f.ws.revision, before + 2);
    EXPECT_EQ (f.snap().undoList.size(), 1u); // only the outstanding change
    EXPECT_FALSE (f.ws.canRedo());
    // The end of the gesture makes 4 the new baseline, so the ticks that follow see no difference
    // and add no entry.
    EXPECT_EQ (valueOf (f.snap().baseline), 4);
    f.ticks (20);
    EXPECT_EQ (f.snap().undoList.size(), 1u);

    // A gesture that changes nothing raises nothing.
    const auto still = f.ws.revision;
    f.ws.beginGesture();
    f.ws.endGesture();
    EXPECT_EQ (f.ws.revision, still);
}

TEST (Workspace, PendingEditMakesOneLabelledEntry)
{
    Fixture f;
    f.ws.beginPendingEdit ("Tap tempo");
    // A nested begin only adds a level: the label of the outer one is kept, and the entry is made
    // at the second end.
    f.ws.beginPendingEdit ("Other");
    for (int i = 1; i < 6; ++i)
    {
        f.set (i);
        // Fifteen ticks would settle each step as an entry of its own if no edit were pending.
        f.ticks (15);
    }
    f.ws.endPendingEdit();
    EXPECT_TRUE (f.snap().undoList.empty());
    f.ws.endPendingEdit();
    ASSERT_EQ (f.snap().undoList.size(), 1u);
    EXPECT_EQ (f.snap().undoList[0].label, "Tap tempo");
    EXPECT_EQ (f.snap().undoList[0].kind, Workspace::labelled);
    // The entry holds the value from before the outer begin, so a single undo takes back all five
    // steps.
    EXPECT_EQ (valueOf (f.snap().undoList[0].tree), 0);
}

TEST (Workspace, RegistersKeepTheirOwnSoundAndHistory)
{
    Fixture f;
    f.set (1);
    f.ws.commitLive();
    f.ws.selectSnap (1); // never filled: the sound stays
    EXPECT_EQ (f.ws.active, 1);
    EXPECT_EQ (f.value(), 1);
    // Leaving a register stores its live sound in its slot; returning moves it to the live tree
    // and empties the slot again.
    ASSERT_TRUE (f.ws.snapTrees[0].has_value());
    EXPECT_EQ (valueOf (*f.ws.snapTrees[0]), 1);
    EXPECT_FALSE (f.ws.canUndo());

    f.set (7);
    f.ws.commitLive();
    f.ws.undo();
    EXPECT_EQ (f.value(), 1);
    EXPECT_EQ (f.ws.snaps[0].undoList.size(), 1u);

    // Not committed before the switch, yet 9 must still be stored with register 1.
    f.set (9);
    f.ws.selectSnap (0);
    EXPECT_EQ (f.value(), 1);
    EXPECT_FALSE (f.ws.snapTrees[0].has_value());
    ASSERT_TRUE (f.ws.snapTrees[1].has_value());
    EXPECT_EQ (valueOf (*f.ws.snapTrees[1]), 9);
    // Undo uses register 0's own entry from before the switch and goes from 1 to 0; the edits in
    // register 1 play no part.
    f.ws.undo();
    EXPECT_EQ (f.value(), 0);

    // Out of range or the active register: ignored.
    const auto r = f.ws.revision;
    f.ws.selectSnap (0);
    f.ws.selectSnap (4);
    f.ws.selectSnap (-1);
    EXPECT_EQ (f.ws.revision, r);
}

TEST (Workspace, ApplyToSnapRecordsOnlyRealChanges)
{
    Fixture f;
    auto tree = f.liveTree.createCopy();
    f.ws.applyToSnap (0, tree, "Init"); // equal to live
    EXPECT_TRUE (f.snap().undoList.empty());

    tree.setProperty (gain, 3, nullptr);
    f.ws.applyToSnap (0, tree, "Init");
    EXPECT_EQ (f.value(), 3);
    ASSERT_EQ (f.snap().undoList.size(), 1u);
    EXPECT_EQ (f.snap().undoList[0].label, "Init");
    EXPECT_EQ (f.snap().undoList[0].kind, Workspace::applied);

    // Register 2 is not active, so the tree goes to its slot and the live tree is left alone.
    f.ws.applyToSnap (2, tree, {});
    const auto r = f.ws.revision;
    f.ws.applyToSnap (2, tree, {}); // equal to the stored tree
    EXPECT_EQ (f.ws.revision, r);
    tree.setProperty (gain, 8, nullptr);
    f.ws.applyToSnap (2, tree, {});
    // The first fill had no earlier tree to return to, so only the step from 3 to 8 is recorded.
    EXPECT_EQ (f.ws.snaps[2].undoList.size(), 1u);
    EXPECT_EQ (valueOf (*f.ws.snapTrees[2]), 8);
    f.ws.applyToSnap (7, tree, {});
    f.ws.applyToSnap (1, juce::ValueTree(), {});
}

TEST (Workspace, SavedTreeRestoresRegisters)
{
    Fixture f;
    f.set (1);
    f.ws.selectSnap (2);
    f.set (2);
    const auto saved = f.ws.toValueTree();
    EXPECT_EQ (static_cast<int> (saved["active"]), 2);
    const auto snapNode = saved.getChildWithName ("Snaps").getChild (2);
    // The active register is saved without a child, because its sound goes under "Live" instead.
    EXPECT_EQ (snapNode.getNumChildren(), 0);
    EXPECT_EQ (valueOf (saved.getChildWithName ("Live").getChild (0)), 2);

    Fixture g;
    g.ws.restore (saved);
    EXPECT_EQ (g.ws.active, 2);
    EXPECT_EQ (g.value(), 2);
    ASSERT_TRUE (g.ws.snapTrees[0].has_value());
    EXPECT_EQ (valueOf (*g.ws.snapTrees[0]), 1);
    EXPECT_FALSE (g.ws.snapTrees[2].has_value());
    EXPECT_TRUE (g.ws.toValueTree().isEquivalentTo (saved));

    auto bad = saved.createCopy();
    bad.setProperty ("active", 9, nullptr);
    g.ws.restore (bad);
    // An active index outside the four registers falls back to 0. That register's slot is then
    // empty, although the saved tree holds a sound for it.
    EXPECT_EQ (g.ws.active, 0);
    EXPECT_FALSE (g.ws.snapTrees[0].has_value());

    // Damaged registers are skipped: no "i", "i" out of range, no child, a foreign type.
    juce::ValueTree damaged ("Workspace");
    damaged.setProperty ("active", "junk", nullptr);
    juce::ValueTree snaps ("Snaps");
    // Here -1 means that no "i" is written, 7 lies beyond the four registers, and the last case
    // has a valid index but no child.
    for (const auto& [i, withChild] : { std::pair { -1, true }, std::pair { 7, true }, std::pair { 2, false } })
    {
        juce::ValueTree snap ("Snap");
        if (i >= 0)
            snap.setProperty ("i", i, nullptr);
        if (withChild)
            snap.appendChild (juce::ValueTree ("state"), nullptr);
        snaps.appendChild (snap, nullptr);
    }
    juce::ValueTree odd ("Other");
    odd.setProperty ("i", 3, nullptr);
    odd.appendChild (juce::ValueTree ("state"), nullptr);
    snaps.appendChild (odd, nullptr);
    damaged.appendChild (snaps, nullptr);
    g.ws.restore (damaged);
    EXPECT_EQ (g.ws.active, 0);
    EXPECT_EQ (g.value(), 2); // no "Live": the live tree stays
    EXPECT_FALSE (g.ws.snapTrees[1].has_value());
    EXPECT_FALSE (g.ws.snapTrees[2].has_value());
    EXPECT_TRUE (g.ws.snapTrees[3].has_value());
    g.ws.restore (juce::ValueTree ("state")); // not a workspace tree
    // A tree of another type is ignored as a whole, so register 3 keeps what the previous restore
    // gave it.
    EXPECT_TRUE (g.ws.snapTrees[3].has_value());
}

TEST (Workspace, RevisionTellsUnsavedChanges)
{
    Fixture f;
    int changes = 0;
    f.ws.onChange = [&] { ++changes; };
    f.ws.resetToLive();
    const auto saved = f.ws.revision;
    f.ticks (30);
    EXPECT_EQ (f.ws.revision, saved); // nothing changed
    f.set (1);
    f.ticks (13);
    EXPECT_GT (f.ws.revision, saved);
    // One call from the reset and one from the settled change; the thirty idle ticks made none.
    EXPECT_EQ (changes, 2);

    // Guarded operations do nothing while busy.
    f.ws.busy = true;
    f.set (2);
    f.ws.beginGesture();
    // The refused begin must not raise the depth, and the refused undo must neither commit nor
    // take back the 2.
    EXPECT_EQ (f.ws.depth, 0);
    f.ws.undo();
    EXPECT_EQ (f.value(), 2);
    f.ws.busy = false;
}
} // namespace
