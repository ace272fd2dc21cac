/*
 * Exercises saving, loading, renaming and resetting presets against a fake host, with real files
 * in a temporary home folder. A preset file is the host's parameter state as XML plus product
 * tags. The name and the sound last applied are kept as properties on the host's channel node, and
 * the modified flag is judged against that sound. Saving and resetting also mark the workspace
 * revision as saved, while loading and resetting each add an undo entry. The refusal tests
 * therefore check the file, the recorded name, the revision or the undo list, not just the
 * returned result.
 */
#include "ChannelFixture.h"

#include "processor/ChannelEngine.h"
#include "processor/Presets.h"
#include "testkit/FileSizeLimit.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp::channels;

// The member order is the construction order and must stay: the home folder comes first, the
// engine takes the host, and the presets take both the host and the engine's channels.
struct PresetFixture
{
    mbtest::ScopedHome home;
    mbtest::FakeHost host;
    Engine engine { host, zephyramp::underwater::lineup() };
    Presets presets { host, engine.channels };

    PresetFixture() { host.ws.resetToLive(); }

    // Reads as an empty string when nothing is recorded, and also when the channel node does not
    // exist, since an invalid ValueTree returns a void property.
    juce::String recorded() { return host.node()["preset"].toString(); }
};

TEST (Presets, SavedFileIsTheStateAsXmlWithCrLf)
{
    PresetFixture f;
    // The colon, slash and question mark are dropped by createLegalFileName, giving "Low EndDeep"
    // as the file name, while the state records the name as typed.
    const juce::String name ("Low: End/Deep?");
    ASSERT_TRUE (f.presets.save (name));

    const auto file = f.presets.folder().getChildFile (juce::File::createLegalFileName (name) + ".marigoldbass");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), f.presets.folder());
    EXPECT_TRUE (f.presets.exists (name));
    EXPECT_EQ (f.presets.fileOf ("Low End").getFileName(), "Low End.marigoldbass");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    // Every line feed must follow a carriage return. Testing i > 0 first keeps a line feed at the
    // very start from reading index -1.
    for (int i = 0; i < text.length(); ++i)
    {
        if (text[i] == '\n')
        {
            ASSERT_TRUE (i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }
    }

    // Byte for byte the state (which now records the preset) with its product tags.
    auto expected = f.host.apvts.copyState();
    // The tags go onto this copy only. The copy is taken after the save because saving writes the
    // preset's name into the state; an earlier copy would not match the file.
    f.host.addProductTags (expected);
    EXPECT_EQ (text, expected.createXml()->toString());
    EXPECT_EQ (f.recorded(), name);
    EXPECT_EQ (f.host.savedRevision, f.host.ws.revision);

    // Names without a legal form, or empty, are refused.
    EXPECT_FALSE (f.presets.save (""));
    EXPECT_FALSE (f.presets.save ("/?*"));
    // Dots are not among the characters createLegalFileName removes, so this name would not become
    // empty the way "/?*" does.
    EXPECT_FALSE (f.presets.save (".."));
    // Whatever separators a name holds, its file must stay a direct child of the preset folder.
    EXPECT_EQ (f.presets.fileOf ("../../etc/x").getParentDirectory(), f.presets.folder());
}

// A failed save keeps the last good name on record but shows "Not saved" as the current one, until
// a later save succeeds.
TEST (Presets, FailedWriteIsNotRecorded)
{
    PresetFixture f;
    ASSERT_TRUE (f.presets.save ("Keeper"));
    // Cleared after the good save, so the 0 expected below shows that the failed save did not mark
    // the revision.
    f.host.savedRevision = 0;
    // A folder with something in it stands where the file would go: the write fails.
    f.presets.fileOf ("Blocked").getChildFile ("inside").create();

    EXPECT_FALSE (f.presets.save ("Blocked"));
    EXPECT_EQ (f.recorded(), "Keeper");
    EXPECT_EQ (f.presets.currentName(), "Not saved");
    EXPECT_EQ (f.host.savedRevision, 0u);

    ASSERT_TRUE (f.presets.save ("Keeper"));
    EXPECT_EQ (f.presets.currentName(), "Keeper");
}

TEST (Presets, FullDiskKeepsTheOldFile)
{
    PresetFixture f;
    ASSERT_TRUE (f.presets.save ("Keeper"));
    const auto file = f.presets.fileOf ("Keeper");
    const auto before = file.loadFileAsString();
    f.host.savedRevision = 0;

    // The disk fills up part way through the new file.
    {
        // Half the length of the existing file, so a new file of about the same size starts to be
        // written and then fails. The inner block ends the limit's lifetime before the checks that
        // follow.
        mbtest::FileSizeLimit limit (static_cast<rlim_t> (before.length() / 2));
        EXPECT_FALSE (f.presets.save ("Keeper"));
    }
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (f.presets.folder().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left";
    EXPECT_EQ (f.host.savedRevision, 0u);
}

TEST (Presets, ModifiedFlagFollowsTheSound)
{
    PresetFixture f;
    EXPECT_FALSE (f.presets.isModified()); // nothing recorded
    // Records the present sound under a name without writing a file, which makes it the reference
    // for the comparisons below.
    f.presets.markApplied ("Thump");
    EXPECT_FALSE (f.presets.isModified());

    // Input trim, smoothing and the channel choice alone are not sound.
    f.host.set ("in_trim", 6.0f);
    f.host.set ("preamp_smooth", 1.0f);
    EXPECT_FALSE (f.presets.isModified());

    // The default ratio is 4, so this is a real change to the sound.
    f.host.set ("comp_ratio", 9.0f);
    EXPECT_TRUE (f.presets.isModified());

    // A channel's kept settings count even while another channel plays.
    f.presets.markApplied ("Thump");
    f.engine.switchChannel (0);
    f.host.set ("preamp_gain", 9.0f);
    // Marked after both the switch and the gain edit, so channel 0 with its new gain is the
    // reference and the switch to channel 1 is the only difference left.
    f.presets.markApplied ("Thump");
    EXPECT_FALSE (f.presets.isModified());
    f.engine.switchChannel (1);
    EXPECT_TRUE (f.presets.isModified()); // another active channel is another sound

    // An empty name clears the stored sound, and without a reference nothing counts as modified.
    f.presets.markApplied ("");
    EXPECT_TRUE (f.host.node()["presetSound"].toString().isEmpty());
    EXPECT_FALSE (f.presets.isModified());
}

// Rename works on the preset recorded last, here "Two", and moves its file to the new name.
TEST (Presets, Rename)
{
    PresetFixture f;
    ASSERT_TRUE (f.presets.save ("One"));
    ASSERT_TRUE (f.presets.save ("Two"));
    EXPECT_FALSE (f.presets.rename ("Two")); // the current name
    EXPECT_FALSE (f.presets.rename ("One")); // taken
    EXPECT_FALSE (f.presets.rename (""));

    // Taken before the rename: a new name must leave the recorded sound as it was, or the preset
    // would appear modified.
    const auto sound = f.host.node()["presetSound"].toString();
    ASSERT_TRUE (f.presets.rename ("Three"));
    EXPECT_EQ (f.recorded(), "Three");
    EXPECT_EQ (f.host.node()["presetSound"].toString(), sound);
    EXPECT_FALSE (f.presets.exists ("Two"));
    EXPECT_TRUE (f.presets.exists ("Three"));

    // With its file gone there is nothing to move, so the rename is refused although the preset is
    // still recorded.
    f.presets.fileOf ("Three").deleteFile();
    EXPECT_FALSE (f.presets.rename ("Four"));
}

TEST (Presets, InitRestoresFactoryValuesAsOneStep)
{
    PresetFixture f;
    // The edits cover different kinds of state: the active channel, ordinary parameters, the
    // device choice and a property that is no parameter. All but the input trim must go back.
    f.engine.switchChannel (0);
    f.host.set ("in_trim", 3.0f);
    f.host.set ("comp_ratio", 9.0f);
    f.host.set ("preamp_device", 3.0f);
    f.host.apvts.state.setProperty ("cab_ir_user", "abc-1", nullptr);
    // Committed before the entries are counted, so that these edits are not folded into the one
    // step expected from the reset.
    f.host.ws.commitLive();
    const auto entries = f.host.ws.historySnap().undoList.size();

    f.presets.applyInit();
    EXPECT_FLOAT_EQ (f.host.value ("in_trim"), 3.0f);
    EXPECT_FLOAT_EQ (f.host.value ("comp_ratio"), f.host.apvts.getParameter ("comp_ratio")->convertFrom0to1 (
                                                    f.host.apvts.getParameter ("comp_ratio")->getDefaultValue()));
    EXPECT_FLOAT_EQ (f.host.value ("preamp_device"), 0.0f);
    EXPECT_FALSE (f.host.apvts.state.hasProperty ("cab_ir_user"));
    // The reset removes the channel node altogether; it stays invalid until the engine's next tick
    // creates it again.
    EXPECT_FALSE (f.host.node().isValid());
    ASSERT_EQ (f.host.ws.historySnap().undoList.size(), entries + 1);
    EXPECT_EQ (f.host.ws.historySnap().undoList.back().label, "Init");
    EXPECT_EQ (f.host.savedRevision, f.host.ws.revision);

    f.engine.tick(); // the channel node comes back on the default channel
    ASSERT_TRUE (f.host.node().isValid());
    EXPECT_EQ (activeChannelIndex (f.host, f.engine.channels.lineup), 1);
    EXPECT_TRUE (f.presets.currentName().isEmpty());
}

TEST (Presets, LoadPutsTheFileIntoTheActiveRegisterKeepingTrimAndSmoothing)
{
    PresetFixture f;
    f.host.set ("comp_ratio", 9.0f);
    f.host.set ("in_trim", 2.0f);
    ASSERT_TRUE (f.presets.save ("Punch"));
    // Both values now differ from the file's 9 and 2. After the load a ratio of 9 comes from the
    // file, and a trim of -4 shows that the live one was kept.
    f.host.set ("comp_ratio", 3.0f);
    f.host.set ("in_trim", -4.0f);
    f.host.ws.commitLive();

    const auto result = f.presets.load ("Punch");
    EXPECT_TRUE (result.loaded);
    EXPECT_TRUE (result.message.isEmpty());
    EXPECT_FLOAT_EQ (f.host.value ("comp_ratio"), 9.0f);
    EXPECT_FLOAT_EQ (f.host.value ("in_trim"), -4.0f);
    EXPECT_EQ (f.recorded(), "Punch");
    EXPECT_FALSE (f.presets.isModified());
    // The product tag identifies the file and must not remain in the live state after loading.
    EXPECT_FALSE (f.host.apvts.state.hasProperty ("chain"));
    EXPECT_EQ (f.host.ws.historySnap().undoList.back().label, "Load Punch");
}

TEST (Presets, NumberFormsOfTheFrameworkLoad)
{
    PresetFixture f;
    // The values lie inside the ratio's range of 1.5 to 10, so clamping cannot hide a misread
    // number. Neighbouring cases differ, so a load that changed nothing would fail. ".5e1" is 0.5
    // times 10, and "4E0000" has an exponent of zero.
    const struct { const char* text; float value; } cases[] {
        { "2", 2.0f }, { "+2.5", 2.5f }, { " 3.0 ", 3.0f }, { ".5e1", 5.0f }, { "2.000000e+00", 2.0f }, { "4E0000", 4.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto text = juce::String (R"(<state chain="bass"><PARAM id="comp_ratio" value=")") + c.text + "\"/></state>";
        ASSERT_TRUE (f.presets.fileOf ("Forms").replaceWithText (text));
        EXPECT_TRUE (f.presets.load ("Forms").loaded);
        EXPECT_FLOAT_EQ (f.host.value ("comp_ratio"), c.value);
    }
}

TEST (Presets, RefusedFilesChangeNothing)
{
    PresetFixture f;
    // The files below carry 2 or 3 where they hold a plain ratio, so a 5 afterwards shows that
    // nothing of them was applied, not even in part.
    f.host.set ("comp_ratio", 5.0f);
    f.host.ws.commitLive();
    const auto entries = f.host.ws.historySnap().undoList.size();

    const struct
    {
        const char* what;
        // A byte string rather than a juce::String, because one case ends in the middle of a UTF-8
        // sequence and has to reach the disk unchanged.
        std::string text;
        const juce::String& message;
    } cases[] {
        { "processing instruction inside the root, then text", R"(<state chain="bass"><?a?>x</state>)", Presets::unreadableText },
        { "ends inside a UTF-8 sequence", "<state chain=\"bass\" a=\"\xE2\x82", Presets::unreadableText },
        { "not XML", "comp_ratio = 2", Presets::unreadableText },
        { "NaN parameter", R"(<state chain="bass"><PARAM id="comp_ratio" value="nan"/></state>)", Presets::unreadableText },
        { "exponent too long for the framework's reader", R"(<state chain="bass"><PARAM id="comp_ratio" value="2e6666666666"/></state>)", Presets::unreadableText },
        { "parameter value not a number", R"(<state chain="bass"><PARAM id="comp_ratio" value="2x"/></state>)", Presets::unreadableText },
        { "infinite parameter", R"(<state chain="bass"><PARAM id="comp_ratio" value="1e999"/></state>)", Presets::unreadableText },
        { "empty binary value", R"(<state chain="bass" base64:x="0."/>)", Presets::unreadableText },
        { "binary value of a negative size", R"(<state chain="bass" base64:x="-1.AAAA"/>)", Presets::unreadableText },
        { "binary value claiming 2 GB", R"(<state chain="bass" base64:x="2000000000.AAAA"/>)", Presets::unreadableText },
        { "binary value of more characters than its bytes", R"(<state chain="bass" base64:x="1.AAAAAAAA"/>)", Presets::unreadableText },
        { "one attribute twice", R"(<state chain="bass" a="1" a="2"><PARAM id="comp_ratio" value="2"/></state>)", Presets::unreadableText },
        { "a parameter twice", R"(<state chain="bass"><PARAM id="comp_ratio" value="2"/><PARAM id="comp_ratio" value="3"/></state>)", Presets::unreadableText },
        { "257 attributes on one element", [] {
              std::string t = R"(<state chain="bass")";
              // The names a0 to a256 are all different, so the rule against repeated attributes
              // cannot be what refuses this file.
              for (int i = 0; i < 257; ++i)
                  t += " a" + std::to_string (i) + "=\"1\"";
              return t + "/>";
          }(), Presets::unreadableText },
        { "another amp's", R"(<state chain="guitar"><PARAM id="comp_ratio" value="2"/></state>)", Presets::otherAmpText },
        { "no chain tag", R"(<state><PARAM id="comp_ratio" value="2"/></state>)", Presets::otherAmpText },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (f.presets.fileOf ("Odd").replaceWithData (c.text.data(), c.text.size()));
        const auto result = f.presets.load ("Odd");
        EXPECT_FALSE (result.loaded);
        EXPECT_EQ (result.message, c.message);
        EXPECT_FLOAT_EQ (f.host.value ("comp_ratio"), 5.0f);
        EXPECT_EQ (f.host.ws.historySnap().undoList.size(), entries);
        EXPECT_TRUE (f.recorded().isEmpty());
    }
    // A file that does not exist gives the same message as one that cannot be read.
    EXPECT_EQ (f.presets.load ("Missing").message, Presets::unreadableText);
    EXPECT_EQ (Presets::notLoadedTitle, "Not loaded");
}

TEST (Presets, StoredParameterEditsOnlyTheMatchingChild)
{
    juce::ValueTree t ("state");
    juce::ValueTree a ("PARAM");
    a.setProperty ("id", "gain", nullptr);
    a.setProperty ("value", 1.0, nullptr);
    t.appendChild (a, nullptr);
    setStoredParameter (t, "gain", 0.25f);
    setStoredParameter (t, "missing", 3.0f);
    // A ValueTree is a handle to shared data, so "a" sees the edit made through "t". The value
    // 0.25 is exact in float, which lets the double comparison hold.
    EXPECT_DOUBLE_EQ (static_cast<double> (a["value"]), 0.25);
    // Still one child: an unknown id is ignored, not added.
    EXPECT_EQ (t.getNumChildren(), 1);
}
} // namespace
