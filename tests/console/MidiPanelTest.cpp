// The MIDI panel: the layout of the command text, the panel's geometry in both builds, the
// input rows, Copy and Save, and a screenshot.

#include "ConsoleFixture.h"
#include "SheetShots.h"

#include "../panel/KitTestSupport.h"

#include "panel/ConsoleProbe.h"
#include "panel/ConsoleSeams.h"
#include "panel/MidiPanel.h"

#include <gtest/gtest.h>

namespace
{
using namespace consoletest;
using namespace zephyramp::face;

/** kind:x,y,h per line. */
juce::String shape (const MidiText& t)
{
    juce::StringArray parts;
    for (const auto& l : t.lines)
        parts.add (juce::String (l.kind) + ":" + juce::String (l.x) + "," + juce::String (l.y) + "," + juce::String (l.height));
    return parts.joinIntoString (" ");
}

TEST (MidiPanel, TheCommandTextLayout)
{
    struct Case
    {
        const char* text;
        const char* shape;
        int height;
    };
    const Case cases[] = {
        // Three pairs: two rows in the first column, one in the second; the next row 40 lower.
        { "PC 1\tClean\nPC 2\tDirt\nPC 3\tDrive\nKNOBS", "3:0,0,20 3:0,20,20 3:184,0,20 1:0,40,22", 62 },
        // Seven pairs: four and three; the heading after them 80 below the group's top.
        { "HEAD\na\t1\nb\t2\nc\t3\nd\t4\ne\t5\nf\t6\ng\t7\nTAIL",
          "1:0,0,22 3:0,22,20 3:0,42,20 3:0,62,20 3:0,82,20 3:184,22,20 3:184,42,20 3:184,62,20 1:0,102,22", 124 },
        // An empty line is a spacer; CR and CR LF end lines too; trailing blanks are dropped.
        { "ONE\r\rTWO\r\nTHREE  \n\n\n", "1:0,0,22 0:0,22,10 1:0,32,22 1:0,54,22", 76 },
        // A tab makes a table row even with a full stop; an open group closes at the end.
        { "CC 23\tGain.\nCC 24\tBass", "3:0,0,20 3:184,0,20", 20 },
        { "", "", 0 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.text);
        const auto t = layoutMidiText (k.text);
        EXPECT_EQ (shape (t), juce::String (k.shape));
        EXPECT_EQ (t.height, k.height);
    }

    const auto pairs = layoutMidiText ("  CC 21 \t  High cut  ");
    EXPECT_EQ (pairs.lines[0].left, "CC 21");
    EXPECT_EQ (pairs.lines[0].right, "High cut");

    // The same words are a wrapped upper-case paragraph with a full stop and a heading without.
    const juce::String words = "Program changes pick the channel and every controller moves one switch or knob of the amp";
    const auto paragraph = layoutMidiText (words + ".");
    ASSERT_EQ (paragraph.lines.size(), 1u);
    EXPECT_EQ (paragraph.lines[0].kind, MidiLine::paragraph);
    EXPECT_GT (paragraph.lines[0].layout.getNumLines(), 1);
    EXPECT_EQ (paragraph.lines[0].height, static_cast<int> (std::ceil (paragraph.lines[0].layout.getHeight())) + 2);
    EXPECT_TRUE (paragraph.lines[0].layout.getLine (0).runs[0]->glyphs.size() > 0);
    const auto heading = layoutMidiText (words);
    EXPECT_EQ (heading.lines[0].kind, MidiLine::heading);
    EXPECT_EQ (heading.lines[0].left, words) << "a heading keeps its own case";
    EXPECT_EQ (heading.lines[0].height, 22);
}

TEST (MidiPanel, TheGeometryOfBothBuilds)
{
    struct Case
    {
        bool standalone;
        int inputs, textHeight;
        int width, height;
        juce::Rectangle<int> copy, save;
    };
    const Case cases[] = {
        { false, 0, 100, 400, 158, { 202, 120, 86, 28 }, { 298, 120, 86, 28 } },
        { false, 0, 0, 400, 58, { 202, 20, 86, 28 }, { 298, 20, 86, 28 } },
        { true, 0, 0, 720, 74, { 522, 36, 86, 28 }, { 618, 36, 86, 28 } },   // one row kept for "None found"
        { true, 6, 100, 720, 224, { 522, 186, 86, 28 }, { 618, 186, 86, 28 } }, // the list is taller than the text
        { true, 2, 300, 720, 358, { 522, 320, 86, 28 }, { 618, 320, 86, 28 } },
    };
    for (const auto& k : cases)
    {
        const auto g = midiPanelGeometry (k.standalone, k.inputs, k.textHeight);
        EXPECT_EQ (g.width, k.width);
        EXPECT_EQ (g.height, k.height);
        EXPECT_EQ (g.copyKey, k.copy);
        EXPECT_EQ (g.saveKey, k.save);
    }
}

TEST (MidiPanel, CopyAndSave)
{
    ConsoleFixture f;
    juce::StringArray copied;
    std::function<void (const juce::File&)> answer;
    MenuDialogs menus;
    menus.copyText = [&] (const juce::String& t) { copied.add (t); };
    ScopedMenuDialogs scopedMenus (menus);
    Dialogs d;
    juce::String asked;
    d.saveFile = [&] (const juce::String& title, const juce::File& start, const juce::String& pattern, std::function<void (const juce::File&)> done) {
        asked = title + "|" + start.getFileName() + "|" + pattern;
        answer = std::move (done);
    };
    ScopedDialogs scopedDialogs (d);

    const juce::String text = "MIDI\r\nPC 1\tClean\r\n";
    MidiPanel panel ("MarigoldBass", text);
    EXPECT_EQ (panel.getWidth(), 400) << "no standalone holder";
    EXPECT_EQ (panel.getTimerInterval(), 500);
    panel.copyKey.onClick();
    EXPECT_EQ (copied, juce::StringArray (text));
    EXPECT_EQ (panel.copyKey.said, "Copied");

    panel.saveKey.onClick();
    EXPECT_EQ (asked, "Save the MIDI commands|MarigoldBass MIDI commands.txt|*.txt");
    ASSERT_TRUE (answer);
    answer (juce::File()); // cancelled
    EXPECT_TRUE (panel.saveKey.said.isEmpty());

    mbtest::TempDir dir;
    const juce::File out (juce::String ((dir.path() / "commands.txt").string()));
    out.replaceWithText ("old");
    answer (out);
    EXPECT_EQ (panel.saveKey.said, "Saved");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (out.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), "MIDI\nPC 1\tClean\n") << "\\n line ends, no byte-order mark";

    // A folder in the way: the key says so and nothing else happens.
    const juce::File blocked (juce::String ((dir.path() / "blocked").string()));
    blocked.getChildFile ("inside").create();
    panel.saveKey.onClick();
    answer (blocked);
    EXPECT_EQ (panel.saveKey.said, "Not saved");
}

/** Fake MIDI inputs of a standalone device manager. */
struct FakeMidi
{
    FakeMidi()
    {
        auto& extras = standaloneExtras();
        saved = extras;
        extras.midiInputs = [this] { return inputs; };
        extras.setMidiInput = [this] (const juce::String& id, bool on) {
            for (auto& i : inputs)
                if (i.identifier == id)
                    i.on = on;
            ++switches;
        };
    }
    ~FakeMidi() { standaloneExtras() = saved; }

    std::vector<MidiInputState> inputs { { "Pedal board", "a1", true }, { "Keys 49", "b2", false } };
    int switches = 0;
    StandaloneExtras saved;
};

TEST (MidiPanel, TheStandaloneListsAndSwitchesInputs)
{
    FakeMidi midi;
    MidiPanel panel ("MarigoldBass", "MIDI\nPC 1\tClean");
    EXPECT_EQ (panel.getWidth(), 720);
    EXPECT_EQ (panel.getHeight(), 104);
    ASSERT_EQ (panel.inputs.size(), 2u);

    const struct
    {
        int x, y, row;
    } hits[] = { { 8, 34, 0 }, { 311, 63, 0 }, { 100, 64, 1 }, { 100, 93, 1 }, { 100, 94, -1 }, { 7, 40, -1 }, { 312, 40, -1 }, { 100, 20, -1 } };
    for (const auto& h : hits)
        EXPECT_EQ (panel.rowAt ({ h.x, h.y }), h.row) << h.x << "," << h.y;

    kit::Mouse mouse (panel);
    panel.mouseMove (mouse.event ({ 100.0f, 70.0f }, {}));
    EXPECT_EQ (panel.hoveredRow, 1);
    mouse.down (100.0f, 70.0f);
    EXPECT_TRUE (midi.inputs[1].on);
    EXPECT_TRUE (panel.inputs[1].on) << "refreshed after the switch";
    EXPECT_EQ (panel.hoveredRow, 1);
    mouse.down (100.0f, 200.0f);
    EXPECT_EQ (midi.switches, 1);
    panel.mouseExit (mouse.event ({ -5.0f, -5.0f }, {}));
    EXPECT_EQ (panel.hoveredRow, -1);

    // A new device appears on the next refresh.
    midi.inputs.push_back ({ "Drum pads", "c3", false });
    panel.timerCallback();
    EXPECT_EQ (panel.inputs.size(), 3u);
    EXPECT_EQ (panel.getHeight(), 44 + 90);
}

TEST (MidiPanel, Screenshot)
{
    FakeMidi midi;
    ConsoleFixture f;
    f.editor->setSize (1000, 563);
    zephyramp::face::ConsoleProbe::midiText (*f.face) = "CHANNELS\nPC 1\tClean\nPC 2\tDirt\nPC 3\tDrive\nPC 4\tOctave\nPC 5\tFuzz\n\nSWITCHES\nCC 21\tHigh cut\nCC 22\tLow cut\n"
                                                           "CC 23\tAmp gain\nCC 24\tBass\nCC 25\tMiddle\nCC 26\tTreble\n\n"
                                                           "A program change picks the channel of its number; the controllers switch on from 64.";
    f.face->showMidiPanel();
    ASSERT_NE (zephyramp::face::ConsoleProbe::sheet (*f.face), nullptr);
    EXPECT_TRUE (sheetshots::save (*f.editor, "midi-panel.png"));
}
} // namespace
