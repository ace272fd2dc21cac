// The state keeper against a fake processor: what it asks of its host around saves and restores.

#include "ChannelFixture.h"

#include "dsp/EmbeddedIrStore.h"
#include "processor/StateKeeper.h"

#include "testkit/JuceTest.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace zephyramp;

// Stands in for the processor: it counts the keeper's calls and holds posted trees without running
// them, so a test decides when a restore is applied.
struct KeeperHost : StateKeeper::Host
{
    mbtest::BareProcessor processor;
    juce::AudioProcessorValueTreeState apvts { processor, nullptr, "state", mbtest::bassLayout() };
    // Both directions copy the tree, so the workspace and the live parameters never share nodes.
    // The lambdas use apvts, which is therefore declared first.
    Workspace ws { 4, 64, 12, [this] { return apvts.copyState(); },
                   [this] (const juce::ValueTree& t) { apvts.replaceState (t.createCopy()); } };
    EmbeddedIrStore store;
    int mode = 0;
    bool acceptPosts = true;
    std::vector<juce::ValueTree> posted;
    int saves = 0, resyncs = 0, deviceSyncs = 0;

    const Product& product() const override { return underwater::product; }
    juce::AudioProcessorValueTreeState& parameters() override { return apvts; }
    Workspace& workspace() override { return ws; }
    EmbeddedIrStore& irStore() override { return store; }
    int inputMode() const override { return mode; }
    void setInputMode (int m) override { mode = m; }
    void syncBeforeSave() override { ++saves; }
    void resyncAfterStateChange() override { ++resyncs; }
    void syncDeviceSelection() override { ++deviceSyncs; }
    // The result tells the keeper whether the tree was taken; on false it is dropped and no later
    // applyRestore will come.
    bool postRestore (juce::ValueTree tree) override
    {
        if (acceptPosts)
            posted.push_back (std::move (tree));
        return acceptPosts;
    }
};

// The keeper is built on the host, so the host is declared first and destroyed last.
struct KeeperFixture
{
    KeeperHost host;
    StateKeeper keeper { host };

    KeeperFixture()
    {
        host.ws.resetToLive();
        keeper.listenToLiveTree();
    }
    // Runs before the members are destroyed, while the keeper and the tree it listens to both
    // still exist.
    ~KeeperFixture() { keeper.stopListening(); }

    juce::MemoryBlock savedBlob()
    {
        juce::MemoryBlock blob;
        keeper.getState (blob);
        return blob;
    }

    // The join makes the call synchronous, so the test can read the host's plain fields afterwards
    // without a lock.
    void handInFromAnotherThread (const juce::MemoryBlock& blob)
    {
        std::thread ([&] { keeper.setState (blob.getData(), static_cast<int> (blob.getSize())); }).join();
    }
};

// The same getState call takes two paths: on the test's thread it raises saves from 0 to 1, on a
// second thread the count stays at 1.
TEST (StateKeeper, SavesSyncOnlyOnTheMessageThread)
{
    KeeperFixture f;
    const auto blob = f.savedBlob();
    EXPECT_EQ (f.host.saves, 1);
    EXPECT_GT (blob.getSize(), 0u);
    juce::MemoryBlock copied;
    std::thread ([&] { f.keeper.getState (copied); }).join();
    EXPECT_EQ (f.host.saves, 1); // a host thread only copies the cached blob
    EXPECT_EQ (copied, f.keeper.stateBlob());
}

TEST (StateKeeper, RestoreFromAHostThreadIsPostedAndAppliedOnce)
{
    KeeperFixture f;
    f.host.mode = 2; // saved as "both"
    const auto blob = f.savedBlob();
    // Moved away from the saved mode, so the 2 seen after the hand-in can only come from the blob.
    f.host.mode = 0;

    f.handInFromAnotherThread (blob);
    EXPECT_TRUE (f.keeper.stateHandedIn());
    // The input mode is already in place when setState returns, ahead of the posted tree.
    EXPECT_EQ (f.host.mode, 2);
    ASSERT_EQ (f.host.posted.size(), 1u);
    EXPECT_EQ (f.keeper.pendingRestores(), 1);
    const int built = f.keeper.blobBuilds();
    f.keeper.refreshStateBlob (true); // no rebuild while the restore is pending
    EXPECT_EQ (f.keeper.blobBuilds(), built);

    // Plays the message loop's part: pending falls from 1 to 0, and the blob is rebuilt once,
    // matching the workspace's current revision.
    f.keeper.applyRestore (f.host.posted.front());
    EXPECT_EQ (f.keeper.pendingRestores(), 0);
    EXPECT_EQ (f.host.deviceSyncs, 1);
    EXPECT_EQ (f.keeper.blobBuilds(), built + 1);
    EXPECT_EQ (f.keeper.savedRevision(), f.host.ws.revision);
}

TEST (StateKeeper, RefusedPostLeavesNothingPending)
{
    KeeperFixture f;
    const auto blob = f.savedBlob();
    f.host.acceptPosts = false; // the message loop is gone: nothing will apply it
    f.handInFromAnotherThread (blob);
    EXPECT_EQ (f.keeper.pendingRestores(), 0);
    EXPECT_EQ (f.host.deviceSyncs, 0);
    // A restore still counted as pending would block this forced rebuild, as in the test above,
    // and the count would not rise.
    const int built = f.keeper.blobBuilds();
    f.keeper.refreshStateBlob (true); // saves work again
    EXPECT_EQ (f.keeper.blobBuilds(), built + 1);
}

TEST (StateKeeper, TreeOfTheOtherChainKindIsRefusedWhole)
{
    KeeperFixture f;
    auto tree = f.keeper.buildStateTree();
    tree.setProperty ("chain", "guitar", nullptr);
    // Changed along with the chain so that a partly applied tree would show in the host's mode.
    tree.setProperty ("input", "right", nullptr);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), blob);
    const auto before = f.savedBlob();

    f.keeper.setState (blob.getData(), static_cast<int> (blob.getSize()));
    // Set even though the tree is refused: it records that a state arrived, not that it was
    // applied.
    EXPECT_TRUE (f.keeper.stateHandedIn());
    EXPECT_EQ (f.host.mode, 0);
    EXPECT_EQ (f.keeper.pendingRestores(), 0);
    EXPECT_EQ (f.host.deviceSyncs, 0);
    EXPECT_EQ (f.keeper.stateBlob(), before);
}
} // namespace
