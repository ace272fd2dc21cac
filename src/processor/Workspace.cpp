/*
 * Keeps a fixed number of registers, each with its own undo history; the active register's tree
 * lives outside, behind the getter and setter, and the others are parked in slots. The tick turns
 * live changes that have settled into undo entries, while gestures and pending edits hold this
 * back until they end. Undo, redo and selecting a register first commit what is open, then write
 * the live tree and take it as the new baseline. A busy flag turns away re-entrant calls to the
 * guarded operations, such as those set off by a callback.
 */
#include "processor/Workspace.h"

namespace zephyramp
{
namespace
{
const juce::Identifier workspaceType { "Workspace" };
const juce::Identifier liveType { "Live" };
const juce::Identifier snapsType { "Snaps" };
const juce::Identifier snapType { "Snap" };
const juce::Identifier schemaId { "schema" };
const juce::Identifier countId { "count" };
const juce::Identifier activeId { "active" };
const juce::Identifier indexId { "i" };

bool same (const juce::ValueTree& a, const juce::ValueTree& b)
{
    return a.isEquivalentTo (b);
}

/** Sets a flag for the scope of one guarded operation. */
struct BusyScope
{
    // The flag is not a counter: an inner scope would clear it too early, so callers test it
    // before they open one.
    explicit BusyScope (bool& f) : flag (f) { flag = true; }
    ~BusyScope() { flag = false; }
    bool& flag;
};
} // namespace

// The lower bounds of 1 guarantee that register 0 exists, that one history entry fits and that a
// commit needs at least one steady tick.
Workspace::Workspace (int registerCount, int limit, int ticks, std::function<juce::ValueTree()> getter,
                      std::function<void (const juce::ValueTree&)> setter)
    : liveGetter (std::move (getter)),
      liveSetter (std::move (setter)),
      count (std::max (1, registerCount)),
      historyLimit (std::max (1, limit)),
      commitTicks (std::max (1, ticks)),
      snapTrees (static_cast<size_t> (count)),
      snaps (static_cast<size_t> (count))
{
}

// The getter has to return a detached tree that no longer changes: it is kept as baseline and
// compared later, and a handle to the changing tree would equal itself every time.
juce::ValueTree Workspace::live() const
{
    return liveGetter != nullptr ? liveGetter() : juce::ValueTree();
}

void Workspace::changed()
{
    ++revision;
    if (onChange != nullptr)
        onChange();
}

// The revision rises before the callbacks run, so they already see the new number; the history
// event comes before the general one.
void Workspace::changed (Code event)
{
    ++revision;
    if (onHistoryEvent != nullptr)
        onHistoryEvent (event);
    if (onChange != nullptr)
        onChange();
}

// Zeroing the count first closes all nested edits at once; their later endPendingEdit calls then
// find zero and do nothing.
void Workspace::flushOpenPendingEdits()
{
    if (pendingEdits != 0)
    {
        pendingEdits = 0;
        flushPendingEdit();
    }
}

// The oldest entries are at the front: with a limit of 3 and 5 entries, the first 2 go.
void Workspace::trim (std::vector<HistoryEntry>& list) const
{
    const auto limit = static_cast<size_t> (historyLimit);
    if (list.size() > limit)
        list.erase (list.begin(), list.begin() + static_cast<std::ptrdiff_t> (list.size() - limit));
}

void Workspace::tick()
{
    if (busy)
        return;
    BusyScope guard (busy);

    const auto t = live();
    auto& h = historySnap();

    if (! h.baseline.isValid())
    {
        h.pending = t;
        h.baseline = t;
        h.stableTicks = 0;
        return;
    }

    // A gesture makes no undo entry of its own, so the baseline follows the live tree. With a
    // pending edit open it stays put, as the state that edit's undo returns to.
    if (depth > 0)
    {
        if (pendingEdits == 0)
        {
            h.pending = t;
            h.baseline = t;
            h.stableTicks = 0;
        }
        return;
    }

    if (pendingEdits > 0)
    {
        h.pending = t;
        return;
    }

    if (same (t, h.pending))
    {
        if (! same (t, h.baseline))
        {
            // With commitTicks at 3, a change seen on one tick is committed on the third following
            // tick that finds the same tree. The entry stores the old baseline, the state to go
            // back to. A value moved and put back equals the baseline and leaves no entry.
            if (++h.stableTicks >= commitTicks)
            {
                pushHistory (h, { h.baseline, {}, settled });
                h.baseline = t;
                h.stableTicks = 0;
                changed();
            }
        }
        return;
    }

    h.pending = t;
    h.stableTicks = 0;
}

// A new edit empties the redo list, whose entries followed from a state that has now been left.
void Workspace::pushHistory (Snap& snap, HistoryEntry entry)
{
    snap.undoList.push_back (std::move (entry));
    trim (snap.undoList);
    snap.redoList.clear();
}

// Commits without waiting for steady ticks, so an operation about to change the live tree does not
// swallow an earlier edit.
void Workspace::commitLive()
{
    auto& h = historySnap();
    if (depth > 0 || ! h.baseline.isValid())
        return;

    const auto t = live();
    if (same (t, h.baseline))
        return;

    pushHistory (h, { h.baseline, {}, settled });
    h.pending = t;
    h.baseline = t;
    h.stableTicks = 0;
    changed();
}

// Accepts the live tree as it stands, so the next tick does not record it as a user's edit.
void Workspace::rebaseActiveSnap()
{
    const auto t = live();
    auto& h = historySnap();
    h.pending = t;
    h.baseline = t;
    h.stableTicks = 0;
}

void Workspace::beginGesture()
{
    if (busy)
        return;
    BusyScope guard (busy);

    if (depth == 0)
    {
        // Earlier changes become their own entry before the gesture starts; an open pending edit
        // covers them instead.
        if (pendingEdits == 0)
            commitLive();
        beforeLive = live();
        beforeWorkspace = toValueTree();
    }
    ++depth;
}

void Workspace::endGesture()
{
    if (busy)
        return;
    BusyScope guard (busy);

    if (depth == 0)
        return;
    if (--depth > 0)
        return;

    const auto liveChanged = beforeLive.isValid() && ! same (live(), beforeLive);
    const auto workspaceChanged = beforeWorkspace.isValid() && ! same (toValueTree(), beforeWorkspace);

    // The change leaves no undo entry, yet the redo entries no longer follow from the live tree.
    if (liveChanged)
        historySnap().redoList.clear();
    if (workspaceChanged)
        changed();
    // With a pending edit still open the old baseline has to survive, so that the edit's entry
    // includes what the gesture changed.
    if (pendingEdits == 0)
        rebaseActiveSnap();
}

void Workspace::beginPendingEdit (const juce::String& label)
{
    if (busy)
        return;
    BusyScope guard (busy);

    // Nested edits form one entry under the first label. Committing beforehand keeps earlier
    // changes out of it.
    if (pendingEdits++ == 0)
    {
        commitLive();
        rebaseActiveSnap();
        pendingLabel = label;
    }
}

void Workspace::endPendingEdit()
{
    if (busy)
        return;
    BusyScope guard (busy);

    if (pendingEdits != 0 && --pendingEdits == 0)
        flushPendingEdit();
}

void Workspace::flushPendingEdit()
{
    auto& h = historySnap();
    // Inside a gesture the edit leaves no entry; the gesture's end then rebases on the result.
    if (depth > 0 || ! h.baseline.isValid())
    {
        pendingLabel.clear();
        return;
    }

    const auto t = live();
    if (! same (t, h.baseline))
    {
        pushHistory (h, { h.baseline, pendingLabel, labelled });
        h.pending = t;
        h.baseline = t;
        h.stableTicks = 0;
        changed();
    }
    pendingLabel.clear();
}

void Workspace::undo()
{
    step (true);
}

void Workspace::redo()
{
    step (false);
}

// Moves the newest entry of one history onto the live tree, and the live tree onto the other history.
void Workspace::step (bool back)
{
    if (busy)
        return;
    BusyScope guard (busy);

    // Unrecorded changes become an entry first, so undo takes back the latest change. For redo,
    // such a commit empties the redo list and the step ends without effect.
    flushOpenPendingEdits();
    commitLive();

    auto& h = historySnap();
    auto& from = back ? h.undoList : h.redoList;
    auto& to = back ? h.redoList : h.undoList;
    if (from.empty())
        return;

    auto entry = std::move (from.back());
    from.pop_back();
    // From live tree B with A on the undo list, undo puts B on the redo list and makes A live; the
    // label and kind travel along.
    to.push_back ({ live(), entry.label, entry.kind });
    trim (to);

    if (liveSetter != nullptr)
        liveSetter (entry.tree);
    rebaseActiveSnap();
    changed (back ? undone : redone);
}

bool Workspace::canUndo() const
{
    return ! historySnap().undoList.empty();
}

bool Workspace::canRedo() const
{
    return ! historySnap().redoList.empty();
}

// The caller checks the index. A register never filled has no tree to load, so it starts from the
// live tree as it stands. The active slot is emptied because the live tree now holds its state.
void Workspace::switchTo (int index)
{
    snapTrees[static_cast<size_t> (active)] = live();
    active = index;
    auto& slot = snapTrees[static_cast<size_t> (index)];
    if (slot.has_value())
    {
        const auto tree = *slot;
        slot.reset();
        if (liveSetter != nullptr)
            liveSetter (tree);
    }
}

void Workspace::selectSnap (int index)
{
    if (busy)
        return;
    BusyScope guard (busy);

    if (index < 0 || index >= count || index == active)
        return;

    flushOpenPendingEdits();
    commitLive();
    switchTo (index);
    rebaseActiveSnap();
    changed (selected);
}

// Replaces one register's tree, through the setter when it is active and in its slot otherwise. An
// invalid tree or index is ignored, and a tree that changes nothing leaves no entry.
void Workspace::applyToSnap (int index, const juce::ValueTree& tree, const juce::String& label)
{
    if (index < 0 || index >= count || ! tree.isValid())
        return;

    if (index == active)
    {
        commitLive();
        const auto before = live();
        if (liveSetter != nullptr)
            liveSetter (tree);
        // Reads back what the setter really left, so the comparison and the baseline rest on the
        // live tree and not on the one handed in.
        const auto after = live();
        if (same (after, before))
            return;

        auto& h = historySnap();
        h.pending = after;
        h.baseline = after;
        h.stableTicks = 0;
        // Inside a gesture there is neither entry nor notice here; endGesture compares with its
        // starting state and reports the change.
        if (depth < 1)
        {
            pushHistory (h, { before, label, applied });
            changed (applied);
        }
        return;
    }

    commitLive();
    auto& slot = snapTrees[static_cast<size_t> (index)];
    if (slot.has_value() && same (*slot, tree))
        return;

    auto& target = snaps[static_cast<size_t> (index)];
    if (depth < 1)
    {
        // An empty register has no earlier state to return to, so its first fill cannot be undone.
        if (slot.has_value())
            pushHistory (target, { *slot, label, applied });
        slot = tree.createCopy();
        changed (applied);
        return;
    }

    target.redoList.clear();
    slot = tree.createCopy();
}

// The active register's node stays without a child because its tree is under "Live". Undo
// histories are not saved.
juce::ValueTree Workspace::toValueTree() const
{
    juce::ValueTree tree (workspaceType);
    tree.setProperty (schemaId, 1, nullptr);
    tree.setProperty (countId, count, nullptr);
    tree.setProperty (activeId, juce::jlimit (0, count - 1, active), nullptr);

    juce::ValueTree liveNode (liveType);
    const auto t = live();
    if (t.isValid())
        liveNode.appendChild (t, nullptr);
    tree.appendChild (liveNode, nullptr);

    juce::ValueTree snapsNode (snapsType);
    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree snap (snapType);
        snap.setProperty (indexId, i, nullptr);
        const auto& slot = snapTrees[static_cast<size_t> (i)];
        if (i != active && slot.has_value() && slot->isValid())
            snap.appendChild (slot->createCopy(), nullptr);
        snapsNode.appendChild (snap, nullptr);
    }
    tree.appendChild (snapsNode, nullptr);
    return tree;
}

void Workspace::restore (const juce::ValueTree& tree)
{
    if (! tree.hasType (workspaceType))
        return;

    // The active index is settled first, since the loop below skips that register's slot. An index
    // out of range, such as 7 of 4 registers, falls back to 0.
    active = static_cast<int> (tree.getProperty (activeId, 0));
    if (active < 0 || active >= count)
        active = 0;

    for (auto& slot : snapTrees)
        slot.reset();

    const auto snapsNode = tree.getChildWithName (snapsType);
    for (const auto& child : snapsNode)
    {
        const auto i = static_cast<int> (child.getProperty (indexId, -1));
        if (i >= 0 && i < count && i != active && child.getNumChildren() > 0)
            snapTrees[static_cast<size_t> (i)] = child.getChild (0).createCopy();
    }
    snapTrees[static_cast<size_t> (active)].reset();

    const auto liveNode = tree.getChildWithName (liveType);
    // The setter runs last, so whatever it triggers finds the registers already in place.
    if (liveNode.isValid() && liveNode.getNumChildren() > 0 && liveSetter != nullptr)
        liveSetter (liveNode.getChild (0).createCopy());
}

// Keeps the live tree, makes it register 0 and drops parked trees, histories, open gestures and
// pending edits.
void Workspace::resetToLive()
{
    if (busy)
        return;
    BusyScope guard (busy);

    pendingEdits = 0;
    depth = 0;
    pendingLabel.clear();
    active = 0;
    for (auto& slot : snapTrees)
        slot.reset();
    for (auto& snap : snaps)
        snap = Snap {};
    rebaseActiveSnap();
    changed();
}
} // namespace zephyramp
