// The preset menu over a temporary "Presets" folder: its items for a table of states, natural
// order, round trips through save, load, rename and delete, and every failure path leaving the
// files and the shown name true.

#include "ConsoleFixture.h"
#include "MenuProbe.h"

#include "panel/ConsoleProbe.h"
#include "panel/ConsoleSeams.h"
#include "panel/MenuSeams.h"
#include "panel/PresetMenus.h"
#include "processor/Presets.h"

#include <gtest/gtest.h>

namespace
{
using namespace consoletest;
using namespace zephyramp::face;
using menuprobe::outline;

const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

juce::StringArray list (std::initializer_list<juce::String> texts)
{
    juce::StringArray out;
    for (const auto& t : texts)
        out.add (t);
    return out;
}

/** The console with its dialogs answered by the test: the prompt types `typed` (nothing when it is
    empty, as Cancel), questions are kept until the test answers them, warnings are recorded. */
struct PresetFixture : ConsoleFixture
{
    PresetFixture()
        : dialogs ({ [this] (const juce::String& t, const juce::String& m) { warnings.add (t + ": " + m); }, {} }),
          menus ([this] {
              MenuDialogs d;
              d.prompt = [this] (const juce::String& title, const juce::String&, std::function<void (juce::String)> done) {
                  prompts.add (title);
                  if (typed.isNotEmpty())
                      done (typed);
              };
              d.confirm = [this] (const juce::String& title, const juce::String& message, const juce::String& yes, std::function<void (int)> done) {
                  prompts.add (title + ": " + message + " [" + yes + "]");
                  answer = std::move (done);
              };
              return d;
          }())
    {
    }

    channels::Presets& presets() { return *zephyramp::face::ConsoleProbe::presets (*face); }
    /** The preset name the PRESET legend shows. */
    juce::String current()
    {
        return channels::channelNodeProperty (presets().host, presets().channels.lineup.world, channels::ids::preset).toString();
    }
    juce::StringArray files()
    {
        juce::StringArray names;
        for (const auto& f : presets().folder().findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }
    void run (int id) { applyPresetChoice (*face, presetMenuState (*face), id); }
    void saveAs (const juce::String& name)
    {
        typed = name;
        run (presetSaveAs);
        typed = {};
    }
    int idOf (const juce::String& name) { return presetFirst + presetMenuState (*face).names.indexOf (name); }

    juce::StringArray warnings, prompts;
    juce::String typed;
    std::function<void (int)> answer;
    ScopedDialogs dialogs;
    ScopedMenuDialogs menus;
};

TEST (PresetMenu, ItemsForATableOfStates)
{
    PresetFixture f;
    EXPECT_EQ (outline (f.face->presetMenu()),
               list ({ juce::String ("[No preset]"), "-", "Save", "Save as" + ellipsis, "~Rename" + ellipsis, "~Delete", "-", "Init" }));

    for (const auto* name : { "Bass 10", "bass 2", "Bass 1" })
        f.saveAs (name);
    auto state = presetMenuState (*f.face);
    EXPECT_EQ (state.names, list ({ "Bass 1", "bass 2", "Bass 10" })) << "natural order, case ignored";
    EXPECT_EQ (outline (f.face->presetMenu()), list ({ juce::String ("[Bass 1]"), "*Bass 1", "bass 2", "Bass 10", "-", "Save", "Save as" + ellipsis,
                                                        "Rename" + ellipsis, "Delete", "-", "Init" }));
    // Each name's item loads that preset.
    for (const auto* name : { "Bass 10", "Bass 1" })
    {
        menuprobe::choose (f.face->presetMenu(), name);
        EXPECT_EQ (f.current(), juce::String (name));
    }

    f.setReal ("reverb_mix", 77.0f);
    EXPECT_EQ (outline (f.face->presetMenu())[0], "[Bass 1  (changed)]");

    // A current preset whose file went away outside the program: Rename and Delete grey out and
    // Save asks for a name instead of writing.
    f.presets().fileOf ("Bass 1").deleteFile();
    const auto gone = outline (f.face->presetMenu());
    EXPECT_EQ (gone[6], "~Rename" + ellipsis);
    EXPECT_EQ (gone[7], "~Delete");
    f.run (presetSave);
    EXPECT_EQ (f.prompts.joinIntoString ("|").fromLastOccurrenceOf ("|", false, false), "Save preset");
    EXPECT_FALSE (f.presets().fileOf ("Bass 1").existsAsFile());
}

TEST (PresetMenu, SaveLoadRenameAndDeleteRoundTrip)
{
    PresetFixture f;
    f.setReal ("reverb_mix", 20.0f);
    f.saveAs ("Low");
    f.setReal ("reverb_mix", 60.0f);
    f.saveAs ("High");
    EXPECT_EQ (f.files(), list ({ "High.marigoldbass", "Low.marigoldbass" }));
    EXPECT_EQ (f.current(), "High");

    // Loading keeps the input trim.
    f.setReal ("in_trim", 4.0f);
    f.run (f.idOf ("Low"));
    EXPECT_EQ (f.current(), "Low");
    EXPECT_NEAR (f.real ("reverb_mix"), 20.0f, 1e-3f);
    EXPECT_NEAR (f.real ("in_trim"), 4.0f, 1e-3f);

    // Save writes the current preset at once.
    f.setReal ("reverb_mix", 25.0f);
    f.run (presetSave);
    f.run (f.idOf ("High"));
    f.run (f.idOf ("Low"));
    EXPECT_NEAR (f.real ("reverb_mix"), 25.0f, 1e-3f);

    f.typed = "Lower";
    f.run (presetRename);
    EXPECT_EQ (f.files(), list ({ "High.marigoldbass", "Lower.marigoldbass" }));
    EXPECT_EQ (f.current(), "Lower");

    f.run (presetDelete);
    EXPECT_TRUE (f.prompts.contains ("Delete preset: Delete \"Lower\"? Its file is removed for good. [Delete]"));
    ASSERT_TRUE (f.answer);
    f.answer (1);
    EXPECT_EQ (f.files(), list ({ "High.marigoldbass" }));
    EXPECT_EQ (f.current(), "");
    EXPECT_TRUE (f.warnings.isEmpty()) << f.warnings.joinIntoString ("\n");

    f.run (presetInit);
    EXPECT_NEAR (f.real ("reverb_mix"), 30.0f, 1e-3f);
}

TEST (PresetMenu, DeleteRemovesThePresetTheUserConfirmed)
{
    PresetFixture f;
    f.saveAs ("First");
    f.saveAs ("Second");
    f.run (f.idOf ("First"));
    f.run (presetDelete); // asks about First
    ASSERT_TRUE (f.answer);
    f.run (f.idOf ("Second")); // the current preset changes before the answer comes
    f.answer (1);
    EXPECT_EQ (f.files(), list ({ "Second.marigoldbass" }));
    EXPECT_EQ (f.current(), "Second");

    // Cancel keeps the file.
    f.run (presetDelete);
    f.answer (0);
    EXPECT_EQ (f.files(), list ({ "Second.marigoldbass" }));
}

TEST (PresetMenu, FailuresLeaveFilesAndTheNameTrue)
{
    PresetFixture f;
    f.saveAs ("Kept");
    f.saveAs ("Other");
    f.run (f.idOf ("Kept"));
    const auto files = f.files();

    struct Case
    {
        int id;
        juce::String typed;
        juce::String warning;
    };
    // A folder where the preset file would go makes the write fail.
    f.presets().folder().getChildFile ("Blocked.marigoldbass").getChildFile ("inside").create();
    const Case cases[] = {
        { presetSaveAs, "Blocked", "Not saved: Blocked\n\nThe preset file could not be written." },
        { presetSaveAs, "///", "Not saved: ///\n\nThe preset file could not be written." },
        { presetRename, "Other", "Not renamed: Other\n\nThere is a preset of that name already, or the file would not move." },
        { presetRename, "Kept", "Not renamed: Kept\n\nThere is a preset of that name already, or the file would not move." },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.typed);
        f.warnings.clear();
        f.typed = k.typed;
        f.run (k.id);
        EXPECT_EQ (f.warnings, juce::StringArray (k.warning));
        EXPECT_EQ (f.current(), "Kept") << "the legend names the preset that was written";
        auto now = f.files();
        now.removeString ("Blocked.marigoldbass");
        EXPECT_EQ (now, files);
    }

    // A file that is not a preset is refused with "Not loaded" and changes nothing.
    f.warnings.clear();
    f.presets().folder().getChildFile ("Junk.marigoldbass").replaceWithText ("not xml");
    const auto steps = f.undoSteps();
    f.run (f.idOf ("Junk"));
    EXPECT_EQ (f.warnings, juce::StringArray ("Not loaded: Junk\n\n" + channels::Presets::unreadableText));
    EXPECT_EQ (f.current(), "Kept");
    EXPECT_EQ (f.undoSteps(), steps);
}

TEST (PresetMenu, ALoadRefusedWhileTheWorkspaceIsBusyIsNotRecorded)
{
    PresetFixture f;
    f.setReal ("reverb_mix", 20.0f);
    f.saveAs ("Soft");
    f.setReal ("reverb_mix", 70.0f);
    f.saveAs ("Loud");
    const auto steps = f.undoSteps();

    f.workspace().busy = true;
    f.run (f.idOf ("Soft"));
    f.workspace().busy = false;
    EXPECT_EQ (f.warnings, juce::StringArray ("Not loaded: Soft\n\n" + channels::Presets::busyText));
    EXPECT_EQ (f.current(), "Loud");
    EXPECT_NEAR (f.real ("reverb_mix"), 70.0f, 1e-3f);
    EXPECT_EQ (f.undoSteps(), steps);
}
} // namespace

// A save cut short by a crash leaves its complete hidden temporary file beside the presets: the
// menu lists no such file, and the next start removes it once it is stale.
TEST (PresetMenu, TemporaryFilesOfACutSaveAreNoPresets)
{
    PresetFixture f;
    f.saveAs ("Deep Reef");
    const auto stale = f.presets().folder().getChildFile (".Deep Reef_temp9324d471.marigoldbass");
    ASSERT_TRUE (f.presets().fileOf ("Deep Reef").copyFileTo (stale));
    ASSERT_TRUE (stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2.0)));
    EXPECT_EQ (presetMenuState (*f.face).names, list ({ "Deep Reef" }));

    {
        const AmpProcessor started (facetest::testProduct());
    }
    EXPECT_EQ (f.files(), list ({ "Deep Reef.marigoldbass" }));
}
