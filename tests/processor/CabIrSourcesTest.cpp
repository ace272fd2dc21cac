/*
 * Follows a cabinet impulse response (IR) from its bytes to the stage that plays it. The bytes get
 * a key from their content and go into an EmbeddedIrStore, a state tree names the key, and
 * CabIrSources::syncCabIr turns that key or a factory row into a label and samples in CabIrStage.
 * The label records the choice and keeps a repeated sync from loading again, while a prepare arms
 * one reload. Most outcomes are read from the label and the number of samples in the stage, so the
 * fixtures use IRs of different lengths.
 */
#include "processor/CabIrSlot.h"
#include "processor/CabIrSources.h"

#include "testkit/IrFixtures.h"
#include "testkit/LogLines.h"
#include "appkit/ProductFolders.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
using namespace zephyramp;

// Copies by size and not up to a zero byte, so audio data with zeros in it compares in full.
std::string asString (const juce::MemoryBlock& bytes)
{
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

// An empty key or name leaves the property out instead of storing empty text, so a state without a
// user IR has no such property for hasProperty to find.
juce::ValueTree stateWithUser (const juce::String& key, const juce::String& name = {})
{
    juce::ValueTree state ("state");
    if (key.isNotEmpty())
        state.setProperty ("cab_ir_user", key, nullptr);
    if (name.isNotEmpty())
        state.setProperty ("cab_ir_name", name, nullptr);
    return state;
}

// A guitar-style factory folder for a product id of its own (the factory cache lives per process).
struct FactoryFixture
{
    // Constructed before the constructor body asks for the factory folder and kept as long as the
    // fixture, so the writes here and the lookups in the test see the same home.
    mbtest::ScopedHome home;
    juce::File folder;

    // The set file names what is listed, while present says which files are really written.
    // Keeping the two apart lets a test have a row that is listed without a file, or a file
    // without a set. With nothing listed, no set file is written at all.
    FactoryFixture (const juce::String& productId, const juce::StringArray& listed, const juce::StringArray& present)
    {
        folder = factoryFolder (productId);
        folder.createDirectory();
        if (! listed.isEmpty())
        {
            auto set = folder.getChildFile ("sets").getChildFile (productId + ".txt");
            set.getParentDirectory().createDirectory();
            set.replaceWithText (listed.joinIntoString ("\n"));
        }
        // Each file is made from its own seed but has 400 samples, so 400 samples in the stage
        // mean that a factory IR was loaded.
        int seed = 1;
        for (const auto& path : present)
        {
            auto file = folder.getChildFile (path);
            file.getParentDirectory().createDirectory();
            const auto bytes = irtest::audioFile (irtest::testIr (400, static_cast<unsigned> (seed++)), 48000);
            file.replaceWithData (bytes.getData(), bytes.getSize());
        }
    }
};

//==============================================================================
TEST (CabIrKey, Fnv1aOfTheBytesAndTheirCount)
{
    // States name an IR by this text, so its exact form matters: with another hash or layout, keys
    // already saved would match nothing. The part after the dash is the byte count, 3 for "abc".
    // The empty row mixes nothing in and so pins the hash's starting value.
    struct Case
    {
        std::string bytes, key;
    };
    const Case cases[] {
        { "abc", "e71fa2190541574b-3" },
        { "", "cbf29ce484222325-0" },
        { "a", "af63dc4c8601ec8c-1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (irKey (c.bytes.data(), c.bytes.size()), juce::String (c.key)) << c.bytes;
}

TEST (CabIrTable, FactoryRowsAndIndices)
{
    juce::StringArray files;
    for (int i = 0; i < numFactoryIrs; ++i)
    {
        // Repeats are dropped here, so a list as long as the table proves that no two rows lead to
        // the same file.
        files.addIfNotAlreadyThere (factoryIrPath (factoryIrs[i].folder, factoryIrs[i].fileName));
    }
    EXPECT_EQ (files.size(), numFactoryIrs);
    EXPECT_STREQ (factoryIrs[defaultFactoryIr].fileName, "11-red-giant.wav");

    struct Case
    {
        float value;
        int index;
    };
    // The value is rounded to the nearest row and held inside the table: 3.4 gives 3, 3.6 gives 4,
    // 35 stops at 30 and -2 at 0. Not-a-number has no nearest row and gives 29, the red giant's.
    for (const auto& c : { Case { 35.0f, 30 }, Case { -2.0f, 0 }, Case { 3.4f, 3 }, Case { 3.6f, 4 },
                           Case { std::numeric_limits<float>::quiet_NaN(), 29 } })
        EXPECT_EQ (factoryIrIndex (c.value), c.index) << c.value;
}

TEST (CabIrLabel, MissingThenUserThenFactory)
{
    juce::MemoryBlock bytes ("x", 1);
    // With no bytes and no missing name set, a fresh reference is a factory one, at row 29.
    CabIrRef factory;
    EXPECT_EQ (cabIrLabel (factory), "factory:29");
    CabIrRef user;
    user.bytes = &bytes;
    user.userKey = "k-1";
    EXPECT_EQ (cabIrLabel (user), "user:k-1");
    // Bytes and key are still set, so this shows that a missing name wins over both.
    user.missingName = "Gone";
    EXPECT_EQ (cabIrLabel (user), "missing:Gone");
}

//==============================================================================
TEST (EmbeddedIrStore, TakesOneToEightMebibytesOnceEach)
{
    EmbeddedIrStore store;
    // The limit is inclusive: a block of exactly maxIrBytes is stored, and one byte more gives
    // back an empty key. Zero-filled blocks will do because the store judges the size, not the
    // content.
    juce::MemoryBlock largest (EmbeddedIrStore::maxIrBytes, true);
    const auto key = store.add (largest);
    EXPECT_EQ (key, irKey (largest));
    ASSERT_NE (store.find (key), nullptr);
    EXPECT_EQ (store.find (key)->getSize(), EmbeddedIrStore::maxIrBytes);

    juce::MemoryBlock tooLarge (EmbeddedIrStore::maxIrBytes + 1, true);
    EXPECT_TRUE (store.add (tooLarge).isEmpty());
    EXPECT_TRUE (store.add (juce::MemoryBlock()).isEmpty());
    // A refused empty block must not leave an entry behind, not even under the key that zero bytes
    // hash to.
    EXPECT_EQ (store.find (irKey (nullptr, 0)), nullptr);

    // The pointer is compared and not just the content, because the sources hand out pointers to
    // stored blocks (currentEmbeddedBytes). Replacing a block on a repeated add would leave such a
    // pointer dangling.
    const auto* first = store.find (key);
    EXPECT_EQ (store.add (largest), key);
    EXPECT_EQ (store.find (key), first); // an existing entry stays as it is
    EXPECT_EQ (store.size(), 1u);
}

TEST (EmbeddedIrStore, RefusesNewEntriesPastItsCapacity)
{
    // Six and four bytes fill the ten exactly, so a single byte more is refused. The repeated
    // "abcd" must be recognised before room is checked, or 10 + 4 would refuse it too; the total
    // stays at 10.
    EmbeddedIrStore store (10);
    EXPECT_TRUE (store.add ("123456", 6).isNotEmpty());
    EXPECT_TRUE (store.add ("abcd", 4).isNotEmpty());
    EXPECT_TRUE (store.add ("z", 1).isEmpty());
    EXPECT_TRUE (store.add ("abcd", 4).isNotEmpty()); // already there
    EXPECT_EQ (store.totalBytes(), 10u);
}

TEST (EmbeddedIrStore, StateRoundTripCarriesOnlyReferencedIrs)
{
    EmbeddedIrStore store;
    const auto used = irtest::audioFile (irtest::testIr (300), 48000);
    const auto other = irtest::audioFile (irtest::testIr (300, 5), 48000);
    const auto key = store.add (used);
    // The store holds this one too, but only a place that the search skips names it. Its absence
    // from the tree shows that embedding follows the references and not the store's content.
    store.add (other);

    // A workspace whose live state and both snapshots name the same IR, and one a key nobody holds.
    juce::ValueTree workspace ("Workspace");
    juce::ValueTree live ("Live"), snap ("Snap");
    live.appendChild (stateWithUser (key), nullptr);
    snap.appendChild (stateWithUser (key), nullptr);
    snap.appendChild (stateWithUser ("0000000000000000-9"), nullptr);
    auto nested = stateWithUser (key);
    nested.appendChild (stateWithUser (irKey (other)), nullptr); // inside a state: not searched
    workspace.appendChild (live, nullptr);
    workspace.appendChild (snap, nullptr);
    workspace.appendChild (nested, nullptr);

    embedCabIrs (workspace, store);
    const auto embedded = workspace.getChildWithName ("EmbeddedIRs");
    ASSERT_TRUE (embedded.isValid());
    // Live, snap and nested all name the same key, yet it is written once, and the key that the
    // store lacks adds no node.
    ASSERT_EQ (embedded.getNumChildren(), 1);
    EXPECT_TRUE (embedded.getChild (0).hasType ("IR"));
    EXPECT_EQ (asString (*embedded.getChild (0).getProperty ("data").getBinaryData()), asString (used));

    // Through the binary state form and back, twice, into a fresh store.
    juce::MemoryOutputStream blob;
    workspace.writeToStream (blob);
    EmbeddedIrStore restored;
    // The second pass meets a store that already holds the IR and must not add it again. The tree
    // is read anew each time because a restore takes the embedded node out of it.
    for (int pass = 0; pass < 2; ++pass)
    {
        auto tree = juce::ValueTree::readFromData (blob.getData(), blob.getDataSize());
        // Bytes nothing references, an empty value and a text value are not stored.
        auto extra = tree.getChildWithName ("EmbeddedIRs");
        // A ValueTree is a handle to a shared node, so what is appended to extra is part of the
        // tree that the restore below reads.
        juce::ValueTree stray ("Blob");
        stray.setProperty ("data", juce::var (other), nullptr);
        extra.appendChild (stray, nullptr);
        juce::ValueTree empty ("IR");
        empty.setProperty ("data", juce::var (juce::MemoryBlock()), nullptr);
        extra.appendChild (empty, nullptr);
        juce::ValueTree text ("IR");
        text.setProperty ("data", "RIFF", nullptr);
        extra.appendChild (text, nullptr);

        restoreEmbeddedIrs (tree, restored);
        EXPECT_FALSE (tree.getChildWithName ("EmbeddedIRs").isValid());
        // Live, snap and nested are what remains once the embedded node is gone.
        EXPECT_EQ (tree.getNumChildren(), 3);
    }
    EXPECT_EQ (restored.size(), 1u);
    ASSERT_NE (restored.find (key), nullptr);
    EXPECT_EQ (asString (*restored.find (key)), asString (used));

    // A tree the store has nothing for gets no "EmbeddedIRs" node.
    juce::ValueTree lonely ("Workspace");
    lonely.appendChild (stateWithUser ("0000000000000000-9"), nullptr);
    embedCabIrs (lonely, store);
    EXPECT_EQ (lonely.getNumChildren(), 1);
}

//==============================================================================
TEST (FactoryCabIr, ListedFilesAreReadOnceAndUnlistedRowsFallBackToTheDefault)
{
    const juce::String id ("CabTestListed");
    const auto red = factoryIrPath ("Orange PPC212V", "11-red-giant.wav");
    const auto wumbo = factoryIrPath ("Other", "11-wumbo.wav");
    const auto kill = factoryIrPath ("Other", "21-kill-dill.wav");
    // In the table red is row 29, wumbo row 10 and kill row 20. All three are listed but kill has
    // no file, which gives the cases below: loaded, fallen back, and listed without bytes.
    FactoryFixture fx (id, { red, wumbo, kill }, { red, wumbo });

    const auto r = factoryCabIr (id, false, 10);
    ASSERT_NE (r.data, nullptr);
    EXPECT_TRUE (r.expected);
    EXPECT_STREQ (r.folder, "Other");
    // The entry holds the file as it is on disk, not decoded samples, so its size is the file's
    // size.
    EXPECT_EQ (r.size, static_cast<int> (fx.folder.getChildFile (wumbo).getSize()));

    const auto def = factoryCabIr (id, false, 29);
    const auto unlisted = factoryCabIr (id, false, 3);
    // Comparing pointers shows that the fallback shares the cached entry and makes no second copy.
    EXPECT_EQ (unlisted.data, def.data); // not in the set: row 29's entry
    EXPECT_EQ (factoryCabIr (id, false, 99).data, factoryCabIr (id, false, 30).data);

    // Listed but absent: expected without bytes, until bytes turn up later.
    const auto absent = factoryCabIr (id, false, 20);
    EXPECT_EQ (absent.data, nullptr);
    EXPECT_TRUE (absent.expected);
    const auto later = irtest::audioFile (irtest::testIr (100), 48000);
    fx.folder.getChildFile (kill).replaceWithData (later.getData(), later.getSize());
    EXPECT_EQ (factoryCabIr (id, false, 20).data, nullptr); // the cache is not re-read
    // Since the cache remembers that the file was absent, it takes this call to look at the disk
    // again. It returns true once bytes are there, and the plain lookup then serves them.
    EXPECT_TRUE (retryMissingFactoryIr (id, false, 20));
    const auto found = factoryCabIr (id, false, 20);
    ASSERT_NE (found.data, nullptr);
    EXPECT_EQ (found.size, static_cast<int> (later.getSize()));

    // Row 10 has bytes for the guitar product under this same id, but a bass product expects no
    // factory IR, so their absence must not count as missing.
    const auto bass = factoryCabIr (id, true, 10);
    EXPECT_EQ (bass.data, nullptr);
    EXPECT_FALSE (bass.expected);
}

//==============================================================================
struct Rig
{
    // Members are built in this order and destroyed in reverse, so the stage and the store exist
    // before the sources made from them and outlive them.
    CabIrStage stage;
    EmbeddedIrStore store;
    CabIrSources sources;
    juce::ValueTree state { "state" };

    Rig (const juce::String& productId, bool bass) : sources (stage, store, productId, bass)
    {
        // Prepared at once so that the first sync of a test knows the host rate; tests call it
        // again when they want a reload.
        sources.prepareToPlay (dsp::ChainSpec::of (48000, 64, 1));
    }

    // Empties the stage's IR so a later sync that loads can be seen.
    void forgetIr()
    {
        // This clears nothing but the samples. The sources keep their label, so a sync with the
        // same choice leaves the stage empty.
        const std::lock_guard<std::mutex> lock (stage.mutex);
        stage.irSamples.clear();
    }

    // One zero sample plays silence. It differs from an empty vector, which means nothing was
    // loaded since the clear, and from a single 1, which passes the input.
    bool silent() const { return stage.irSamples == std::vector<float> { 0.0f }; }
};

TEST (CabIrSources, GuitarWithoutAnIrSetReportsTheChosenFactoryIrMissing)
{
    // The red giant's file exists, but no set lists it, so it is the absent set that makes the row
    // missing.
    FactoryFixture fx ("CabTestNoSet", {}, { factoryIrPath ("Orange PPC212V", "11-red-giant.wav") });
    Rig rig ("CabTestNoSet", false);
    rig.sources.syncCabIr (rig.state, 29.0f, false);
    EXPECT_EQ (rig.sources.lastLoadedLabel(), "missing:11-red-giant.wav");
    EXPECT_TRUE (rig.sources.isMissing());
    EXPECT_TRUE (rig.silent());
    EXPECT_EQ (rig.sources.installedIr().label, "missing:11-red-giant.wav");

    // With the product's lineup in charge, no factory IR is looked up for a missing name.
    EXPECT_TRUE (rig.sources.currentCabIr (rig.state, 29.0f, true).missingName.isEmpty());
}

TEST (CabIrSources, UserIrLoadsOnceAndReloadsAfterPrepare)
{
    FactoryFixture fx ("CabTestUser", { factoryIrPath ("Orange PPC212V", "11-red-giant.wav") },
                       { factoryIrPath ("Orange PPC212V", "11-red-giant.wav") });
    Rig rig ("CabTestUser", false);
    rig.sources.syncCabIr (rig.state, 3.0f, false); // unlisted row: plays the red giant
    // The label keeps the row that was chosen, 3, although the bytes are those of row 29. It
    // stands for the choice, so the next sync can see that nothing changed.
    EXPECT_EQ (rig.sources.lastLoadedLabel(), "factory:3");
    EXPECT_EQ (rig.stage.irSamples.size(), 400u);

    // The file is at 44.1 kHz and the host at 48 kHz, yet 250 samples are expected in the stage:
    // irSamples holds the IR at its own rate.
    const auto bytes = irtest::audioFile (irtest::testIr (250), 44100);
    const auto key = rig.store.add (bytes);
    // The name loses folder and extension, and the origin is kept relative to the root given:
    // "/irs/Cabs/My Cab.wav" under "/irs" becomes "Cabs/My Cab.wav".
    setCabIrProperties (rig.state, juce::File ("/irs/Cabs/My Cab.wav"), juce::File ("/irs"), key);
    EXPECT_EQ (rig.state["cab_ir_name"].toString(), "My Cab");
    EXPECT_EQ (rig.state["cab_ir_from"].toString(), "Cabs/My Cab.wav");

    rig.sources.syncCabIr (rig.state, 3.0f, false);
    EXPECT_EQ (rig.sources.lastLoadedLabel(), "user:" + key);
    EXPECT_EQ (rig.stage.irSamples.size(), 250u);
    EXPECT_EQ (rig.sources.currentEmbeddedBytes(), rig.store.find (key));
    // The generation goes up with an install, so an unchanged number later proves that nothing was
    // installed again, not even the same IR.
    const auto generation = rig.sources.installedIr().generation;
    ASSERT_NE (rig.sources.installedIr().bytes, nullptr);
    EXPECT_EQ (asString (*rig.sources.installedIr().bytes), asString (bytes));

    rig.forgetIr();
    rig.sources.syncCabIr (rig.state, 3.0f, false); // same label: nothing loads
    EXPECT_TRUE (rig.stage.irSamples.empty());
    EXPECT_EQ (rig.sources.installedIr().generation, generation);

    // The prepare arms one reload: the next sync loads although the label is the same, and the
    // sync after that finds the reload used up.
    rig.sources.prepareToPlay (dsp::ChainSpec::of (44100, 64, 1));
    rig.sources.syncCabIr (rig.state, 3.0f, false);
    EXPECT_EQ (rig.stage.irSamples.size(), 250u);
    rig.forgetIr();
    rig.sources.syncCabIr (rig.state, 3.0f, false);
    EXPECT_TRUE (rig.stage.irSamples.empty());

    // Off the message thread only a pending reload loads, from the embedded bytes.
    rig.sources.reloadOffMessageThread (3.0f);
    EXPECT_TRUE (rig.stage.irSamples.empty());
    rig.sources.prepareToPlay (dsp::ChainSpec::of (48000, 64, 1));
    // This call gets the row value but no state tree, so the user IR has to come from what the
    // last sync kept.
    rig.sources.reloadOffMessageThread (3.0f);
    EXPECT_EQ (rig.stage.irSamples.size(), 250u);

    // Choosing a factory IR drops the user IR (a guitar product adopts nothing).
    rig.sources.syncCabIr (rig.state, 29.0f, false);
    // The row went from 3 to 29 between two syncs, and that change is what counts as a choice. The
    // properties are removed from the caller's own tree, so a state saved later no longer names
    // the user IR.
    EXPECT_FALSE (rig.state.hasProperty ("cab_ir_user"));
    EXPECT_FALSE (rig.state.hasProperty ("cab_ir_name"));
    EXPECT_EQ (rig.sources.lastLoadedLabel(), "factory:29");
    EXPECT_EQ (rig.stage.irSamples.size(), 400u);
}

TEST (CabIrSources, UnknownUserIrIsMissingAndARefusedOneLeavesThePreviousPlaying)
{
    mbtest::ScopedHome home;
    Rig rig ("CabTestMissing", false);
    const auto good = irtest::audioFile (irtest::testIr (300), 48000);
    rig.state = stateWithUser (rig.store.add (good));
    rig.sources.syncCabIr (rig.state, 29.0f, false);
    ASSERT_EQ (rig.stage.irSamples.size(), 300u);

    // A key the store lacks: its name, or the key itself when there is none.
    rig.state = stateWithUser ("0123456789abcdef-77");
    rig.sources.syncCabIr (rig.state, 29.0f, false);
    EXPECT_EQ (rig.sources.lastLoadedLabel(), "missing:0123456789abcdef-77");
    EXPECT_TRUE (rig.sources.isMissing());
    EXPECT_TRUE (rig.silent());
    EXPECT_EQ (rig.state["cab_ir_user"].toString(), "0123456789abcdef-77"); // kept for when it arrives

    // Stored bytes the stage refuses: the IR before keeps playing, the choice is recorded under
    // its own label, nothing is called missing, and the log says so once.
    rig.state = stateWithUser (rig.store.add (good));
    // The missing key has just silenced the stage, so the good IR is loaded again: the refusal
    // below needs something playing that it must leave alone.
    rig.sources.syncCabIr (rig.state, 29.0f, false);
    ASSERT_EQ (rig.stage.irSamples.size(), 300u);
    const char junk[] = "this is no wave file";
    // The store takes these bytes because it does not look at their content; the refusal comes
    // later, when the stage is to load them. The size includes the text's closing zero.
    const auto bad = rig.store.add (junk, sizeof junk);
    rig.state = stateWithUser (bad, "Broken");
    // Created after the set-up, so the count below starts with the refused load.
    mbtest::LogLines log;
    rig.sources.syncCabIr (rig.state, 29.0f, false);
    EXPECT_EQ (rig.sources.lastLoadedLabel(), "user:" + bad);
    EXPECT_EQ (rig.sources.installedIr().label, "user:" + bad);
    EXPECT_FALSE (rig.sources.isMissing());
    EXPECT_EQ (rig.stage.irSamples.size(), 300u);
    // The current bytes follow the choice and not the sound: they are the refused ones, while the
    // 300 samples of the earlier IR play on.
    EXPECT_EQ (rig.sources.currentEmbeddedBytes(), rig.store.find (bad));
    ASSERT_EQ (log.copy().size(), 1);
    EXPECT_TRUE (log.copy()[0].contains ("Broken")) << log.copy()[0];

    rig.forgetIr();
    rig.sources.syncCabIr (rig.state, 29.0f, false); // not tried again
    // The label was recorded in spite of the refusal, and that stops a second try. Otherwise each
    // sync would fail and log again.
    EXPECT_TRUE (rig.stage.irSamples.empty());

    // A prepare for playback empties the stage; the reload puts the playing IR back, on either thread.
    rig.sources.prepareToPlay (dsp::ChainSpec::of (48000, 64, 1));
    rig.sources.syncCabIr (rig.state, 29.0f, false);
    // The state still names the broken IR, so these 300 samples cannot come from its key; the
    // sources must remember what was last accepted.
    EXPECT_EQ (rig.stage.irSamples.size(), 300u);
    rig.sources.prepareToPlay (dsp::ChainSpec::of (48000, 64, 1));
    rig.sources.reloadOffMessageThread (29.0f);
    EXPECT_EQ (rig.stage.irSamples.size(), 300u);
    // Two reloads later there is still one line, so putting the earlier IR back does not report
    // the refusal again.
    EXPECT_EQ (log.copy().size(), 1);

    // A bass product that had nothing playing yet passes its input.
    Rig bass ("CabTestMissingBass", true);
    // With no earlier IR to keep, the fallback is a single sample of 1, which leaves the signal
    // unchanged where silence would mute the instrument.
    bass.state = stateWithUser (bass.store.add (junk, sizeof junk), "Broken");
    bass.sources.syncCabIr (bass.state, 29.0f, false);
    EXPECT_EQ (bass.stage.irSamples, std::vector<float> { 1.0f });
    EXPECT_FALSE (bass.sources.isMissing());
}

TEST (CabIrSources, BassAdoptsTheFirstUsableUserIrFile)
{
    mbtest::ScopedHome home;
    const juce::String id ("CabTestBass");
    const auto folder = userIrFolder (id);
    const auto good = irtest::audioFile (irtest::testIr (320), 48000);
    // The names sort in the order of the search: a folder without audio, a text file named as a
    // wave, a file one byte over the limit, then two good ones. That "d-cab" wins shows that
    // unusable entries are skipped and do not end the search.
    folder.getChildFile ("a-folder").createDirectory();
    folder.getChildFile ("a-folder/x.txt").replaceWithText ("not listed");
    folder.getChildFile ("b-not-audio.wav").replaceWithText ("RIFF but not really");
    juce::MemoryBlock huge (EmbeddedIrStore::maxIrBytes + 1, true);
    folder.getChildFile ("c-huge.wav").replaceWithData (huge.getData(), huge.getSize());
    folder.getChildFile ("d-cab.wav").replaceWithData (good.getData(), good.getSize());
    folder.getChildFile ("e-later.wav").replaceWithData (good.getData(), good.getSize());

    EmbeddedIrStore store;
    juce::ValueTree workspace ("Workspace");
    juce::ValueTree live ("Live");
    live.appendChild (juce::ValueTree ("state"), nullptr);
    workspace.appendChild (live, nullptr);
    // This state already names a user IR and must keep it, while the empty one under live gets the
    // adopted file.
    workspace.appendChild (stateWithUser ("kept-1", "Kept"), nullptr);

    EXPECT_FALSE (adoptLegacyCabIr (workspace, id, false, store)); // guitar: nothing
    ASSERT_TRUE (adoptLegacyCabIr (workspace, id, true, store));
    const auto adopted = live.getChild (0);
    EXPECT_EQ (adopted["cab_ir_name"].toString(), "d-cab");
    EXPECT_EQ (adopted["cab_ir_from"].toString(), "d-cab.wav");
    EXPECT_EQ (adopted["cab_ir_user"].toString(), irKey (good));
    EXPECT_EQ (workspace.getChild (1)["cab_ir_user"].toString(), "kept-1");
    EXPECT_EQ (store.size(), 1u);

    // The chain sync plays it; a bass product never plays factory IRs.
    CabIrStage stage;
    CabIrSources sources (stage, store, id, true);
    sources.prepareToPlay (dsp::ChainSpec::of (48000, 64, 1));
    auto state = live.getChild (0);
    sources.syncCabIr (state, 29.0f, false);
    EXPECT_EQ (sources.lastLoadedLabel(), "user:" + irKey (good));
    EXPECT_EQ (stage.irSamples.size(), 320u);

    // Choosing a factory IR removes the user IR and adopts the first file again.
    state.setProperty ("cab_ir_user", "other-3", nullptr);
    // The store has nothing under "other-3", yet the key stays in the state: a key that cannot be
    // found is no reason to adopt a file in its place.
    sources.syncCabIr (state, 29.0f, false); // the same index: not a choice
    EXPECT_EQ (state["cab_ir_user"].toString(), "other-3");
    sources.syncCabIr (state, 5.0f, false);
    // Going from row 29 to 5 is a choice. A guitar product would be left without a user IR here,
    // but the bass product goes back to "d-cab".
    EXPECT_EQ (state["cab_ir_user"].toString(), irKey (good));

    // Without any usable file the bass product's cabinet passes its input: a unit impulse at the
    // host rate, on either thread.
    EmbeddedIrStore empty;
    CabIrStage unitStage;
    CabIrSources none (unitStage, empty, "CabTestBassNone", true);
    none.prepareToPlay (dsp::ChainSpec::of (44100, 64, 1));
    juce::ValueTree bare ("state");
    none.syncCabIr (bare, 29.0f, false);
    // The label names the row although no factory IR is loaded for it, and passing the input does
    // not count as missing.
    EXPECT_EQ (none.lastLoadedLabel(), "factory:29");
    EXPECT_EQ (unitStage.irSamples, std::vector<float> { 1.0f });
    // The impulse takes the host's rate, so there is no difference in rate to convert.
    EXPECT_EQ (unitStage.irRate, 44100.0);
    EXPECT_FALSE (none.isMissing());
    none.prepareToPlay (dsp::ChainSpec::of (48000, 64, 1));
    none.reloadOffMessageThread (29.0f);
    EXPECT_EQ (unitStage.irSamples, std::vector<float> { 1.0f });
}

TEST (CabIrSources, RestoreDoesNotCountAsAChoiceAndLivePreviewsReloadAfterIt)
{
    mbtest::ScopedHome home;
    Rig rig ("CabTestRestore", false);
    const auto bytes = irtest::audioFile (irtest::testIr (260), 48000);
    const auto key = rig.store.add (bytes);
    rig.state = stateWithUser (key, "Mine");
    rig.sources.syncCabIr (rig.state, 4.0f, false);

    // After this the next sync takes its row as the new starting point. Without it, going from 4
    // to 9 would count as a choice and drop the user IR.
    rig.sources.noteRestored();
    rig.sources.syncCabIr (rig.state, 9.0f, false); // the restored index is no user choice
    EXPECT_EQ (rig.state["cab_ir_user"].toString(), key);

    const auto preview = irtest::audioFile (irtest::testIr (123), 48000);
    const int generation = rig.sources.installedIr().generation;
    // A preview goes straight to the stage and leaves the state alone. Its label comes from the
    // number passed, 7, and it is not marked as installed, though the generation still goes up by
    // one.
    ASSERT_TRUE (rig.sources.installLivePreview (preview.getData(), preview.getSize(), 7));
    EXPECT_EQ (rig.sources.installedIr().label, "live:7");
    EXPECT_FALSE (rig.sources.installedIr().installed);
    EXPECT_EQ (rig.sources.installedIr().generation, generation + 1);
    EXPECT_EQ (rig.stage.irSamples.size(), 123u);
    rig.sources.syncCabIr (rig.state, 9.0f, false); // the preview keeps playing
    EXPECT_EQ (rig.stage.irSamples.size(), 123u);

    // A restore also ends the preview: the next sync loads the state's own 260 samples although
    // neither key nor row has changed.
    rig.sources.noteRestored();
    rig.sources.syncCabIr (rig.state, 9.0f, false);
    EXPECT_EQ (rig.stage.irSamples.size(), 260u);
    EXPECT_EQ (rig.sources.installedIr().label, "user:" + key);
    EXPECT_TRUE (rig.sources.installedIr().installed);

    // A drawn cabinet's parts go with the install of its key.
    auto parts = std::make_shared<int> (42);
    rig.sources.rememberDrawnCabinet (key, parts);
    // Moves the current label away from the user's key. Otherwise the sync below would find its
    // label unchanged and install nothing, and the remembered parts would never be attached. The
    // parts are compared by pointer, so an int is enough for them.
    rig.sources.installCabIr (nullptr, "factory:0", nullptr);
    rig.sources.syncCabIr (rig.state, 9.0f, false);
    EXPECT_EQ (rig.sources.installedIr().parts, parts);
}
TEST (CabIrSlot, ChainPrepareArmsTheStageForTheCabinetChannels)
{
    struct Case
    {
        bool bass;
        int bassChannels, outputs, channels;
    };
    // A bass product takes its channel count from bassChannels, so the first row gives 1 in spite
    // of two outputs. A guitar product takes it from the outputs, two at most: 6 gives 2 and 1
    // gives 1.
    for (const auto& c : { Case { true, 1, 2, 1 }, Case { true, 2, 2, 2 }, Case { false, 1, 6, 2 }, Case { false, 1, 1, 1 } })
    {
        CabIrStage stage;
        EmbeddedIrStore store;
        CabIrSources sources (stage, store, "CabTestSlot", c.bass);
        CabIrSlot slot (sources, stage, c.bass);
        dsp::ChainSpec spec;
        spec.sampleRate = 44100;
        spec.maxBlock = 128;
        spec.bassChannels = c.bassChannels;
        spec.totalOutputs = c.outputs;
        // The sources are not prepared by hand here, so this one call must make the stage ready
        // and pass on the rate and the block size.
        slot.prepare (spec);
        EXPECT_TRUE (stage.ready);
        EXPECT_EQ (stage.preparedChannels, c.channels);
        EXPECT_EQ (stage.hostRate, 44100.0);
        // The working buffer gets its full size in prepare, one sample for each of the largest
        // block's 128.
        EXPECT_EQ (stage.scratch.size(), 128u);
        EXPECT_EQ (stage.bassWeighting, c.bass ? 1 : 0);
    }
}
} // namespace
