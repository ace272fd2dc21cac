// The saved state: blob format, throttled refresh, restore on and off the message thread, migrations.

#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"
#include "ProcessorFixtures.h"

#include "testkit/JuceTest.h"
#include "testkit/TempDir.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace
{
using namespace zephyramp;

// Takes the value in the parameter's own units and scales it to 0..1, which is what
// setValueNotifyingHost expects. An unknown id fails the test, but ASSERT_NE only leaves this
// helper, so the calling test runs on.
void setParam (AmpProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Reads the raw atomic, which holds the value in real units and follows a parameter change at
// once. The "value" property in the parameter tree lags behind, so tests that need the tree must
// wait or save first. The id has to exist, as the pointer is not checked.
float paramValue (AmpProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Gives an invalid tree when the bytes hold no readable XML. Properties come back as text from the
// XML attributes, which is why the tests cast them before comparing.
juce::ValueTree treeOf (const juce::MemoryBlock& blob)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// The inverse of treeOf, so a test can save, edit the tree and hand the result back. The tree must
// be valid, because the XML pointer is dereferenced unchecked.
juce::MemoryBlock blobOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return block;
}

// Runs on whichever thread calls it; the tests of pending restores use that to play a host calling
// from a thread of its own.
void restore (AmpProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
}

// Looks at direct children only. The returned ValueTree is a handle to the same node, so setting a
// property on it edits the state it was found in. Without a match the result is an invalid tree.
juce::ValueTree paramNode (const juce::ValueTree& state, const juce::String& id)
{
    for (auto child : state)
        if (child.hasType ("PARAM") && child["id"].toString() == id)
            return child;
    return {};
}

// Pins the layout that other tests navigate by index: a Workspace root, Live as child 0 with one
// "state" inside, and Snaps as child 1 with one child for each of the four registers.
TEST (ProcessorState, BlobFormatAndRoundTrip)
{
    mbtest::ScopedHome home;
    juce::MemoryBlock blob;
    {
        AmpProcessor source (underwater::product);
        setParam (source, "comp_ratio", 7.0f);
        setParam (source, "octave", 0.4f);
        // A property that belongs to no parameter, to show that the whole state tree is saved and
        // not just the parameter values.
        source.parameters.state.setProperty ("note", "kept", nullptr);
        // Mode 2 is written as the text "both". The tests below use the other two values: 0 is
        // what a fresh processor holds and 1 is written as "right".
        probe (source).inputMode.store (2);
        source.getStateInformation (blob);
    }
    const auto tree = treeOf (blob);
    ASSERT_TRUE (tree.hasType ("Workspace"));
    EXPECT_EQ (static_cast<int> (tree["schema"]), 1);
    EXPECT_EQ (static_cast<int> (tree["count"]), 4);
    EXPECT_EQ (static_cast<int> (tree["active"]), 0);
    EXPECT_EQ (tree["product"].toString(), "MarigoldBass");
    EXPECT_EQ (tree["chain"].toString(), "bass");
    EXPECT_EQ (tree["input"].toString(), "both");
    EXPECT_EQ (tree.getChild (0).getType().toString(), "Live");
    EXPECT_EQ (tree.getChild (1).getType().toString(), "Snaps");
    EXPECT_EQ (tree.getChild (1).getNumChildren(), 4);
    const auto live = tree.getChild (0).getChild (0);
    ASSERT_TRUE (live.hasType ("state"));
    EXPECT_EQ (static_cast<int> (live["cab_opening"]), 29);

    AmpProcessor target (underwater::product);
    restore (target, blob);
    // Called on the message thread, the restore is finished when the call returns, so the values
    // can be checked without draining messages.
    EXPECT_EQ (target.stateKeeper().pendingRestores(), 0);
    EXPECT_FLOAT_EQ (paramValue (target, "comp_ratio"), 7.0f);
    // The value goes through the 0..1 scale and through text on its way, hence a tolerance instead
    // of an exact match.
    EXPECT_NEAR (paramValue (target, "octave"), 0.4f, 1.0e-6f);
    EXPECT_EQ (target.parameters.state["note"].toString(), "kept");
    EXPECT_EQ (probe (target).inputMode.load(), 2);
    EXPECT_TRUE (target.stateKeeper().stateHandedIn());

    // The rebuild that ends the restore describes the same live tree.
    juce::MemoryBlock again;
    target.getStateInformation (again);
    EXPECT_TRUE (treeOf (again).getChild (0).getChild (0).isEquivalentTo (live));
}

TEST (ProcessorState, UserCabinetTravelsInsideTheBlob)
{
    juce::MemoryBlock blob;
    juce::String key;
    {
        // The home lasts only as long as this block, so the cabinet file is out of reach later and
        // the blob is all that is carried over.
        mbtest::ScopedHome home;
        proctest::writeRenderedCabinet();
        AmpProcessor source (underwater::product);
        key = source.parameters.state["cab_ir_user"].toString();
        ASSERT_TRUE (key.isNotEmpty());
        ASSERT_NE (probe (source).irStore.find (key), nullptr);
        source.getStateInformation (blob);
    }
    const auto tree = treeOf (blob);
    const auto irs = tree.getChildWithName ("EmbeddedIRs");
    ASSERT_EQ (irs.getNumChildren(), 1);
    const auto* data = irs.getChild (0)["data"].getBinaryData();
    ASSERT_NE (data, nullptr);
    // The key is derived from the IR's bytes, so recomputing it from the embedded data shows that
    // they are the very bytes the state refers to.
    EXPECT_EQ (irKey (*data), key);

    // Another computer without the file: the IR comes from the blob, nothing is missing.
    mbtest::ScopedHome elsewhere;
    AmpProcessor target (underwater::product);
    // With the timer stopped, ticks happen only where the test calls timerCallback itself.
    target.stopTimer();
    restore (target, blob);
    EXPECT_EQ (target.parameters.state["cab_ir_user"].toString(), key);
    ASSERT_NE (probe (target).irStore.find (key), nullptr);
    // The tick comes before the check on purpose: in the next test the same sequence, without the
    // embedded IR, reports the cabinet as missing.
    target.timerCallback();
    EXPECT_FALSE (target.cabIrMissing());
    EXPECT_TRUE (target.missingFileMessage().isEmpty());

    // Saved again, the blob carries the same IR once.
    juce::MemoryBlock again;
    target.getStateInformation (again);
    EXPECT_EQ (treeOf (again).getChildWithName ("EmbeddedIRs").getNumChildren(), 1);
}

// The counterpart of the test above: the state names a user cabinet whose IR is neither in the
// blob nor on disk. The key must survive, so that the user can be told which file is gone.
TEST (ProcessorState, MissingUserCabinetStaysNamedAcrossChannelSwitches)
{
    juce::MemoryBlock blob;
    {
        mbtest::ScopedHome home;
        proctest::writeRenderedCabinet();
        AmpProcessor source (underwater::product);
        juce::MemoryBlock full;
        source.getStateInformation (full);
        auto tree = treeOf (full);
        tree.removeChild (tree.getChildWithName ("EmbeddedIRs"), nullptr); // the IR travels nowhere
        blob = blobOf (tree);
    }

    mbtest::ScopedHome elsewhere;
    AmpProcessor target (underwater::product);
    target.stopTimer();
    restore (target, blob);
    // The key is kept although nothing can be loaded for it; dropping it would lose the link to
    // the user's file at the next save.
    const auto key = target.parameters.state["cab_ir_user"].toString();
    ASSERT_TRUE (key.isNotEmpty());
    target.timerCallback();
    EXPECT_TRUE (target.cabIrMissing());
    EXPECT_TRUE (target.missingFileMessage().isNotEmpty());

    // A channel switch keeps naming the missing file instead of rendering the channel's cabinet.
    const auto requests = probe (target).cabRequests->newestGeneration();
    setParam (target, "underwater_channel", 2.0f);
    // Several ticks and a message drain give a cabinet request the chance to appear; checking
    // right after setParam could pass simply because nothing had run yet.
    for (int i = 0; i < 3; ++i)
        target.timerCallback();
    mbtest::drainMessages (5);
    EXPECT_EQ (probe (target).cabRequests->newestGeneration(), requests);
    EXPECT_EQ (target.parameters.state["cab_ir_user"].toString(), key);
    EXPECT_TRUE (target.cabIrMissing());
}

// Each refreshStateBlob (false) call stands for one timer tick, and blobBuilds counts the real
// rebuilds. The argument true forces a rebuild at once, whether or not something changed.
TEST (ProcessorState, TimerRebuildsOnEveryTenthTickAfterAChange)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    // The drains below dispatch messages, so a running timer would add ticks of its own and upset
    // the exact counts.
    processor.stopTimer();
    for (int i = 0; i < 12; ++i)
        processor.stateKeeper().refreshStateBlob (false); // nothing changed: no rebuild however long
    // Later expectations are relative to this count, so it does not matter how often construction
    // built the blob.
    const int built = processor.stateKeeper().blobBuilds();
    processor.stateKeeper().refreshStateBlob (true);
    EXPECT_EQ (processor.stateKeeper().blobBuilds(), built + 1);

    setParam (processor, "comp_ratio", 5.0f);
    // The parameter tree takes parameter values on its own timer; its listeners then mark the state.
    ASSERT_TRUE (mbtest::drainUntil ([&] { return processor.stateKeeper().stateDirty(); }));
    // The forced rebuild also restarts the spacing: nine ticks after it still build nothing, and
    // the tenth writes the pending change, which takes the count from built + 1 to built + 2.
    for (int i = 0; i < 9; ++i)
        processor.stateKeeper().refreshStateBlob (false);
    EXPECT_EQ (processor.stateKeeper().blobBuilds(), built + 1);
    processor.stateKeeper().refreshStateBlob (false);
    EXPECT_EQ (processor.stateKeeper().blobBuilds(), built + 2);
    EXPECT_FALSE (processor.stateKeeper().stateDirty());

    // After a quiet spell the next change is written on the next tick.
    for (int i = 0; i < 20; ++i)
        processor.stateKeeper().refreshStateBlob (false);
    setParam (processor, "comp_ratio", 6.0f);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return processor.stateKeeper().stateDirty(); }));
    processor.stateKeeper().refreshStateBlob (false);
    EXPECT_EQ (processor.stateKeeper().blobBuilds(), built + 3);

    // Ticking through the timer itself drives the same refresh.
    setParam (processor, "comp_ratio", 8.0f);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return processor.stateKeeper().stateDirty(); }));
    // The last rebuild was only just made, so the full ten ticks are needed before the new value
    // is certain to be in the blob.
    for (int i = 0; i < 10; ++i)
        processor.timerCallback();
    const auto blob = processor.stateKeeper().stateBlob();
    EXPECT_FLOAT_EQ (static_cast<float> (paramNode (treeOf (blob).getChild (0).getChild (0), "comp_ratio")["value"]), 8.0f);
}

// A blob for another chain, one with an empty Live node, one without a chain tag and one that is
// no state at all must each be turned down as a whole, with nothing applied and nothing left
// pending.
TEST (ProcessorState, RefusedBlobsChangeNothing)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    setParam (processor, "comp_ratio", 5.0f);
    juce::MemoryBlock good;
    processor.getStateInformation (good);

    auto guitar = treeOf (good);
    guitar.setProperty ("chain", "guitar", nullptr);
    // Asks for another input mode as well, so that a blob applied in part would show.
    guitar.setProperty ("input", "right", nullptr);
    auto noLive = treeOf (good);
    noLive.getChildWithName ("Live").removeAllChildren (nullptr);
    auto bareUntagged = treeOf (good).getChild (0).getChild (0).createCopy(); // no "chain": refused

    const juce::MemoryBlock garbage ("not a state", 11);
    for (const auto& blob : { blobOf (guitar), blobOf (noLive), blobOf (bareUntagged), garbage })
    {
        setParam (processor, "comp_ratio", 5.0f);
        restore (processor, blob);
        EXPECT_FLOAT_EQ (paramValue (processor, "comp_ratio"), 5.0f);
        // This check is the telling one for the guitar blob: it carries the same ratio of 5, but
        // its "right" would turn the mode into 1.
        EXPECT_EQ (probe (processor).inputMode.load(), 0);
        EXPECT_EQ (processor.stateKeeper().pendingRestores(), 0);
    }
}

TEST (ProcessorState, HostileBlobsAreRefusedBeforeTheFrameworkParsesThem)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    setParam (processor, "comp_ratio", 5.0f);
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    // Writes the header by hand, because copyXmlToBinary would always produce a matching length.
    // Here the declared length can differ from the text that follows, as in the cases with 0 and
    // with 0x80000000, which is 2^31 and no longer fits a signed 32-bit int.
    const auto blobOfText = [] (const std::string& text, std::uint32_t length) {
        juce::MemoryBlock b;
        const std::uint32_t header[] { 0x21324356, length };
        b.append (header, sizeof header);
        b.append (text.data(), text.size());
        return b;
    };
    // For the cases where only the text is at fault: the declared length is the true one.
    const auto blobOfXml = [&] (const std::string& text) { return blobOfText (text, std::uint32_t (text.size())); };
    const struct
    {
        // Names the case in the failure output through SCOPED_TRACE.
        const char* what;
        juce::MemoryBlock blob;
    } cases[] {
        { "processing instruction inside the root, then text", blobOfXml (R"(<state chain="bass"><?a?>x</s>)") },
        { "text ending inside a UTF-8 sequence", blobOfText ("<a\xF0\x9F", 4) },
        { "entity of a document type", blobOfXml (R"(<!DOCTYPE s [<!ENTITY e "x">]><state chain="bass">&e;</state>)") },
        { "parameter value NaN", blobOfXml (R"(<state chain="bass"><PARAM id="comp_ratio" value="nan"/></state>)") },
        { "parameter value infinite", blobOfXml (R"(<state chain="bass"><PARAM id="comp_ratio" value="-inf"/></state>)") },
        { "empty binary value", blobOfXml (R"(<state chain="bass" base64:x="0."><PARAM id="comp_ratio" value="3"/></state>)") },
        { "binary value claiming 4 GB", blobOfXml (R"(<state chain="bass" base64:x="4294967295.AAAA"/>)") },
        { "a length beyond 2 GiB", blobOfText (R"(<state chain="bass"/>)", 0x80000000u) },
        { "a length of 0", blobOfText (R"(<state chain="bass"/>)", 0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        restore (processor, c.blob);
        EXPECT_FLOAT_EQ (paramValue (processor, "comp_ratio"), 5.0f);
        EXPECT_EQ (processor.stateKeeper().pendingRestores(), 0);
        juce::MemoryBlock after;
        processor.getStateInformation (after);
        // Compares the whole live state, since a single parameter would not reveal a partly
        // applied blob. The case with the empty binary value, for example, also carries a
        // perfectly good ratio of 3, which must not get through.
        EXPECT_TRUE (treeOf (after).getChild (0).getChild (0).isEquivalentTo (treeOf (before).getChild (0).getChild (0)));
    }

    // A blob whose length stops before a NUL and trailing bytes reads only its text.
    auto text = std::string (R"(<state chain="bass"><PARAM id="comp_ratio" value="3"/></state>)");
    // This is also the control for the cases above: the same bare shape with one parameter is
    // accepted, so they were refused for their defects and not for being short.
    auto tail = blobOfXml (text);
    // The two extra bytes lie beyond the declared length. The second would be broken UTF-8 if it
    // were read as part of the text.
    tail.append ("\0\xF0", 2);
    restore (processor, tail);
    EXPECT_FLOAT_EQ (paramValue (processor, "comp_ratio"), 3.0f);
}

// Covers a state whose root is the parameter tree itself, with no Workspace around it. The chain
// tag is what makes it acceptable; the same tree without the tag is refused in
// RefusedBlobsChangeNothing.
TEST (ProcessorState, BareStateTreeWithTheBassTag)
{
    mbtest::ScopedHome home;
    AmpProcessor source (underwater::product);
    setParam (source, "comp_threshold", -30.0f);
    auto bare = source.parameters.copyState();
    bare.setProperty ("chain", "bass", nullptr);

    AmpProcessor target (underwater::product);
    // Construction may already have counted resyncs, so only the difference made by the restore is
    // checked.
    const int before = target.resyncs();
    restore (target, blobOf (bare));
    EXPECT_FLOAT_EQ (paramValue (target, "comp_threshold"), -30.0f);
    EXPECT_FALSE (target.parameters.state.hasProperty ("chain")); // tags are stripped before applying
    EXPECT_EQ (target.resyncs() - before, 1);
    // The restore's own device sync found nothing left to reconcile.
    EXPECT_EQ (target.deviceSyncCountdown(), 0);
}

// A choice equal to the opening cabinet of its time counts as untouched and follows to 29, as with
// 7 and 7, or 21 with no property. A differing choice such as 5 or 3 stays. The pair 40 and 40
// also stays, yet the property still ends as 29.
TEST (ProcessorState, LegacyCabinetChoiceMigrates)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);

    // (cab_opening property or none, "cab_ir" value) -> "cab_ir" afterwards.
    struct Case
    {
        int opening; // -1: property absent (an older state, read as DARK MATTER)
        double cabIr;
        double expected;
    };
    for (const auto& c : { Case { -1, 21.0, 29.0 }, Case { -1, 5.0, 5.0 }, Case { 7, 7.0, 29.0 },
                           Case { 29, 3.0, 3.0 }, Case { 40, 40.0, 40.0 } })
    {
        SCOPED_TRACE (juce::String (c.opening) + " / " + juce::String (c.cabIr));
        auto state = processor.parameters.copyState();
        if (c.opening < 0)
            state.removeProperty ("cab_opening", nullptr);
        else
            state.setProperty ("cab_opening", c.opening, nullptr);
        // paramNode returns a handle into the state, so this changes the copy that is about to be
        // migrated.
        paramNode (state, "cab_ir").setProperty ("value", c.cabIr, nullptr);
        state.setProperty ("cab_ir_name", "02-dark-matter", nullptr);
        juce::ValueTree workspace ("Workspace");
        workspace.appendChild (juce::ValueTree ("Snaps"), nullptr);
        // Appending shares the node instead of copying it, so the migration's result can be read
        // through `state` below.
        workspace.getChild (0).appendChild (state, nullptr);

        processor.migrateLegacyCabinet (workspace);
        EXPECT_DOUBLE_EQ (static_cast<double> (paramNode (state, "cab_ir")["value"]), c.expected);
        EXPECT_EQ (static_cast<int> (state["cab_opening"]), 29);
        EXPECT_EQ (state["cab_ir_name"].toString(), "02-dark-matter"); // a bass product keeps its cabinet names
    }
}

// A NaN or infinity must reach neither the blob nor the next session. The cases vary how the bad
// value gets in and whether a timer tick comes before the save, because the save has to repair it
// on its own when no tick did.
TEST (ProcessorState, NonFiniteHostValuesAreSavedAsTheLastGoodOnes)
{
    mbtest::ScopedHome home;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // A value written by a host through the parameter (a float: a choice turns a NaN into item 0
    // itself), and one stored straight into the raw value.
    struct Case
    {
        const char* id;
        float good;
        float bad;
        bool throughParameter;
        bool timerTick; // saved after a timer tick, or right away
    };
    for (const auto& c : { Case { "in_trim", -20.0f, nan, true, true }, Case { "comp_ratio", 6.0f, inf, false, false },
                           Case { "delay_div", 2.0f, nan, false, false }, Case { "gate_on", 1.0f, nan, false, true } })
    {
        SCOPED_TRACE (c.id);
        juce::MemoryBlock blob;
        {
            AmpProcessor source (underwater::product);
            source.stopTimer();
            source.prepareToPlay (48000.0, 256);
            setParam (source, c.id, c.good);
            source.timerCallback();
            auto* p = source.parameters.getParameter (c.id);
            // This call expects a 0..1 value, but the bad value needs no scaling: a NaN is a NaN
            // in either unit.
            if (c.throughParameter)
                p->setValueNotifyingHost (c.bad);
            else
                source.parameters.getRawParameterValue (c.id)->store (c.bad);
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            buffer.clear();
            source.processBlock (buffer, midi); // the audio thread plays the last good value, stores nothing
            if (c.timerTick)
                source.timerCallback();
            source.getStateInformation (blob);
            // Read after the save, so it shows that the live value is repaired too and not just
            // the copy in the blob.
            EXPECT_FLOAT_EQ (paramValue (source, c.id), c.good);
            EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getValue()), c.good) << "the host reads the repaired value";
            source.releaseResources();
        }
        const auto live = treeOf (blob).getChild (0).getChild (0);
        // Checks every parameter in the saved state, not only the one that was spoilt.
        for (auto child : live)
        {
            if (child.hasType ("PARAM"))
            {
                EXPECT_TRUE (std::isfinite (static_cast<float> (child["value"]))) << child["id"].toString();
            }
        }

        EXPECT_FLOAT_EQ (static_cast<float> (paramNode (live, c.id)["value"]), c.good);

        AmpProcessor target (underwater::product);
        restore (target, blob);
        EXPECT_FLOAT_EQ (paramValue (target, c.id), c.good);
    }
}

// Works on a bare tree, with no processor needed. The sums are 20 + 10 = 30, limited to 24, and
// then 24 - 6.5 = 17.5, which is inside the range.
TEST (ProcessorState, NudgeClampsAndIgnoresUnknownIds)
{
    juce::ValueTree state ("state");
    juce::ValueTree param ("PARAM");
    param.setProperty ("id", "in_trim", nullptr).setProperty ("value", 20.0, nullptr);
    state.appendChild (param, nullptr);
    StateKeeper::nudgeParamValue (state, "in_trim", 10.0f, -24.0f, 24.0f);
    EXPECT_DOUBLE_EQ (static_cast<double> (param["value"]), 24.0);
    StateKeeper::nudgeParamValue (state, "in_trim", -6.5f, -24.0f, 24.0f);
    EXPECT_DOUBLE_EQ (static_cast<double> (param["value"]), 17.5);
    StateKeeper::nudgeParamValue (state, "gate_threshold", 1.0f, -80.0f, -10.0f);
    // An id that is not in the state must not be added as a new node.
    EXPECT_EQ (state.getNumChildren(), 1);
}

// A restore from a foreign thread has two steps: the call keeps the blob and takes the input mode,
// and the parameters follow once the message thread runs. In between, a save must return the blob
// handed in, or the host would store the old state over the new one.
TEST (ProcessorState, RestoreFromAnotherThreadIsAppliedOnTheMessageThread)
{
    mbtest::ScopedHome home;
    AmpProcessor source (underwater::product);
    setParam (source, "comp_ratio", 9.0f);
    auto tree = treeOf ([&] { juce::MemoryBlock b; source.getStateInformation (b); return b; }());
    tree.setProperty ("input", "right", nullptr);
    const auto blob = blobOf (tree);

    AmpProcessor target (underwater::product);
    std::thread host ([&] { restore (target, blob); });
    // Joining dispatches no messages, so the apply step cannot have run yet and the pending count
    // below is exactly 1.
    host.join();

    // Pending: the input mode is already taken, the host gets back exactly what it handed in.
    EXPECT_EQ (probe (target).inputMode.load(), 1);
    EXPECT_EQ (target.stateKeeper().pendingRestores(), 1);
    juce::MemoryBlock during;
    target.getStateInformation (during);
    // Compares bytes, not trees: while the restore waits, the blob is handed back as it came and
    // not rebuilt.
    EXPECT_EQ (during, blob);
    target.stateKeeper().refreshStateBlob (true); // a forced rebuild waits as well
    target.getStateInformation (during);
    EXPECT_EQ (during, blob);

    // Only here do messages run, which lets the waiting restore be applied.
    ASSERT_TRUE (mbtest::drainUntil ([&] { return target.stateKeeper().pendingRestores() == 0; }));
    EXPECT_FLOAT_EQ (paramValue (target, "comp_ratio"), 9.0f);
}

TEST (ProcessorState, PostedRestoreToADeletedProcessorDoesNothing)
{
    mbtest::ScopedHome home;
    juce::MemoryBlock blob;
    // Held by pointer so that it can be destroyed while the apply step is still waiting in the
    // message queue.
    auto target = std::make_unique<AmpProcessor> (underwater::product);
    target->getStateInformation (blob);
    std::thread host ([&] { restore (*target, blob); });
    // The thread has to be finished before the reset, or it could still be inside the processor
    // while that is being destroyed.
    host.join();
    target.reset();
    mbtest::drainMessages (30); // the posted apply step finds no processor
    // There is nothing left to inspect; the test passes by getting through the drain without a
    // crash.
    SUCCEED();
}

// Even on the message thread a restore has to wait while the workspace is busy. The timer tick is
// what retries it, so the tick after the flag clears applies it.
TEST (ProcessorState, RestoreWhileBusyIsAppliedLater)
{
    mbtest::ScopedHome home;
    AmpProcessor source (underwater::product);
    setParam (source, "comp_ratio", 3.0f);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    AmpProcessor target (underwater::product);
    target.stopTimer();
    probe (target).workspace.busy = true;
    restore (target, blob);
    EXPECT_EQ (target.stateKeeper().pendingRestores(), 1);
    // Relies on the default ratio not being 3; otherwise a restore applied too early would go
    // unnoticed.
    EXPECT_NE (paramValue (target, "comp_ratio"), 3.0f);
    target.timerCallback(); // still busy: keeps waiting
    EXPECT_EQ (target.stateKeeper().pendingRestores(), 1);

    probe (target).workspace.busy = false;
    target.timerCallback();
    EXPECT_EQ (target.stateKeeper().pendingRestores(), 0);
    EXPECT_FLOAT_EQ (paramValue (target, "comp_ratio"), 3.0f);
}

// Restores a workspace whose registers differ from the live state, then the same blob marked as
// schema 2, to pin how many resyncs each schema costs: two for schema 1, one for schema 2.
TEST (ProcessorState, RegistersAndSchema)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    auto tree = treeOf (blob);
    tree.setProperty ("active", 2, nullptr);
    // Register 0 holds a tree of its own; the blob declares more registers than the workspace has.
    auto other = tree.getChildWithName ("Live").getChild (0).createCopy();
    // `other` is a deep copy, so the 11 ends up in register 0 only and the Live state keeps its
    // own ratio.
    paramNode (other, "comp_ratio").setProperty ("value", 11.0, nullptr);
    tree.getChildWithName ("Snaps").getChild (0).appendChild (other, nullptr);
    tree.setProperty ("count", 8, nullptr);
    std::pair<int, int> mismatch { 0, 0 };
    // The callback gets the saved count first and the workspace's own second, so 8 declared
    // against 4 present arrives as (8, 4).
    probe (processor).workspace.onCountMismatch = [&] (int saved, int own) { mismatch = { saved, own }; };

    int before = processor.resyncs();
    restore (processor, blobOf (tree)); // schema 1: once through the live setter, once more
    EXPECT_EQ (processor.resyncs() - before, 2);
    EXPECT_EQ (probe (processor).workspace.active, 2);
    ASSERT_TRUE (probe (processor).workspace.snapTrees[0].has_value());
    EXPECT_DOUBLE_EQ (static_cast<double> (paramNode (*probe (processor).workspace.snapTrees[0], "comp_ratio")["value"]), 11.0);
    EXPECT_EQ (mismatch, std::make_pair (8, 4));
    // A restored workspace counts as saved: its revision and the saved one agree, so nothing
    // appears changed right after loading.
    EXPECT_EQ (processor.savedRevision(), probe (processor).workspace.revision);

    tree.setProperty ("schema", 2, nullptr);
    before = processor.resyncs();
    restore (processor, blobOf (tree));
    EXPECT_EQ (processor.resyncs() - before, 1);
    // Saves once more to show that the active register survives a full round trip.
    EXPECT_EQ (static_cast<int> (treeOf ([&] { juce::MemoryBlock b; processor.getStateInformation (b); return b; }())["active"]), 2);
}
} // namespace
