// The DSP load panel: the slots each product shows, the text report, RESET and COPY, and a
// screenshot of the panel over the console.

#include "ConsoleFixture.h"
#include "SheetShots.h"

#include "../panel/KitTestSupport.h"

#include "panel/ConsoleProbe.h"
#include "panel/DspLoadPanel.h"
#include "panel/MenuSeams.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
using namespace consoletest;
using zephyramp::LoadBreakdown;

TEST (LoadPanel, TheSlotsEachProductShows)
{
    // The sixteen slots are numbered 0 to 15. The bass record leaves out 6 (DRIVE) and 10
    // (PHASER), so 14 rows remain, and heightFor (14) is the 472 that the open panel must measure
    // in ResetAndCopy.
    const auto& bass = facetest::testProduct();
    EXPECT_EQ (zephyramp::shownLoadSlots (bass),
               (std::vector<int> { 0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 14, 15 }));
    EXPECT_EQ (LoadBreakdown::heightFor (14), 472);

    struct Case
    {
        bool comp, octave, drive, phaser;
        std::vector<int> slots;
    };
    // Guitars show neither ENVELOPE (5) nor CHORUS (9). Each flag adds one slot: comp 3, octave 4,
    // drive 6, phaser 10. The third case sets octave and phaser, so 4 and 10 join the ten basic
    // slots.
    const Case cases[] = {
        { false, false, false, false, { 0, 1, 2, 7, 8, 11, 12, 13, 14, 15 } },
        { true, true, true, true, { 0, 1, 2, 3, 4, 6, 7, 8, 10, 11, 12, 13, 14, 15 } },
        { false, true, false, true, { 0, 1, 2, 4, 7, 8, 10, 11, 12, 13, 14, 15 } },
    };
    for (const auto& k : cases)
    {
        // Copying the bass record and changing just the kind and the four flags ties any
        // difference in the slots to those fields.
        auto guitar = bass;
        guitar.kind = 0;
        guitar.guitarComp = k.comp;
        guitar.guitarOctave = k.octave;
        guitar.guitarDrive = k.drive;
        guitar.guitarPhaser = k.phaser;
        EXPECT_EQ (zephyramp::shownLoadSlots (guitar), k.slots);
        // A bass record ignores the flags.
        auto flagged = bass;
        // Drive and phaser are the two slots a bass lacks, so a flag that was wrongly honoured
        // would raise the count above 14.
        flagged.guitarDrive = k.drive;
        flagged.guitarPhaser = k.phaser;
        EXPECT_EQ (zephyramp::shownLoadSlots (flagged).size(), 14u);
    }

    juce::StringArray one, two;
    // A name's place in the joined text is its slot number. The second argument adds "x2" to
    // CHORUS (9), CAB (13) and LIMIT (14) and leaves the other names alone.
    for (int s = 0; s < 16; ++s)
    {
        one.add (zephyramp::loadSlotName (s, false));
        two.add (zephyramp::loadSlotName (s, true));
    }
    EXPECT_EQ (one.joinIntoString (","), "TOTAL,TUNER,GATE,COMP,OCTAVE,ENVELOPE,DRIVE,AMP,AMP EQ,CHORUS,PHASER,DELAY,REVERB,CAB,LIMIT,OUT");
    EXPECT_EQ (two.joinIntoString (","),
               "TOTAL,TUNER,GATE,COMP,OCTAVE,ENVELOPE,DRIVE,AMP,AMP EQ,CHORUS x2,PHASER,DELAY,REVERB,CAB x2,LIMIT x2,OUT");
}

TEST (LoadPanel, TheTextReport)
{
    zephyramp::LoadSnapshot s;
    s.productName = "Marigold Bass";
    s.sampleRate = 48000.0;
    s.blockSize = 256;
    s.stereoMode = 0;
    // A row's name is printed as given, so "CAB x2" may stand under a MONO title, and a row that
    // is off is still listed. Means have one decimal and worsts none: 101.6 becomes 102%. The
    // figures end at columns 17 and 26 whatever their length.
    s.rows = { { 0, "TOTAL", true, 12.34f, 40.0f }, { 13, "CAB x2", false, 3.05f, 101.6f } };
    s.overruns = 3;
    EXPECT_EQ (zephyramp::loadReportText (s), "Marigold Bass DSP report  |  48.0 kHz  |  block 256  |  MONO\n"
                                              "STAGE        MEAN    WORST\n"
                                              "TOTAL       12.3%      40%\n"
                                              "CAB x2       3.0%     102%\n"
                                              "OVERRUNS 3\n");
    // The stereo mode is clamped to its names.
    for (const auto& [mode, name] : { std::pair { -3, "MONO" }, { 1, "STEREO" }, { 2, "STEREO SPACE" }, { 9, "STEREO SPACE" } })
    {
        s.stereoMode = mode;
        // The line end belongs to the prefix; without it "STEREO" would also match "STEREO SPACE".
        EXPECT_TRUE (zephyramp::loadReportText (s).startsWith ("Marigold Bass DSP report  |  48.0 kHz  |  block 256  |  " + juce::String (name) + "\n"));
    }
}

TEST (LoadPanel, TheReportOfTheRealProcessor)
{
    ConsoleFixture f;
    f.processor->setRateAndBufferSizeDetails (48000.0, 256);
    f.processor->prepareToPlay (48000.0, 256);
    f.setReal ("stereo_mode", 0.0f);
    f.setReal ("delay_on", 0.0f);
    auto& report = probe (*f.processor).chain.report;
    // The figures are written straight into the chain's report, so the expected text doesn't
    // depend on how fast the machine runs.
    report.mean[zephyramp::slotDelay] = 7.25f;
    report.worst[zephyramp::slotDelay] = 9.6f;
    const auto s = f.processor->faceView().loadSnapshot();
    const auto lines = juce::StringArray::fromLines (zephyramp::loadReportText (s));
    EXPECT_EQ (lines[0], "Marigold Bass DSP report  |  48.0 kHz  |  block 256  |  MONO");
    EXPECT_EQ (lines.size(), 2 + 14 + 1 + 1); // title, header, rows, overruns, the empty end
    ASSERT_EQ (s.rows.size(), 14u);
    // Rows are indexed by position, not by slot: with 6 and 10 left out, DELAY, slot 11, is row 9.
    // Its switch is off, yet its figures are still reported.
    EXPECT_EQ (s.rows[9].name, "DELAY");
    EXPECT_FALSE (s.rows[9].on);
    EXPECT_TRUE (s.rows[0].on);
    EXPECT_EQ (lines[2 + 9], "DELAY        7.2%      10%");

    // The graph's history comes out of the ring oldest first: the slot after the newest leads.
    report.historyIndex = 5;
    report.history[6] = 11.0f;
    report.history[5] = 22.0f;
    // A new snapshot is needed because s was taken before the history was written. With 5 as the
    // newest entry, reading starts at 6 and wraps round to end at 5.
    const auto graph = f.processor->faceView().loadSnapshot().history;
    ASSERT_EQ (graph.size(), static_cast<size_t> (zephyramp::dsp::DspReport::historySize));
    EXPECT_FLOAT_EQ (graph.front(), 11.0f);
    EXPECT_FLOAT_EQ (graph.back(), 22.0f);
}

TEST (LoadPanel, EachRowIsLitByItsStagesSwitch)
{
    ConsoleFixture f;
    // One switch can light several rows: preamp_on governs both AMP and AMP EQ. DRIVE and PHASER
    // are absent because the bass has no such rows.
    const std::pair<const char*, std::vector<juce::String>> switches[] {
        { "tuner_on", { "TUNER" } },   { "gate_on", { "GATE" } },        { "comp_on", { "COMP" } },
        { "octave_on", { "OCTAVE" } }, { "filter_on", { "ENVELOPE" } },  { "preamp_on", { "AMP", "AMP EQ" } },
        { "chorus_on", { "CHORUS" } }, { "delay_on", { "DELAY" } },      { "reverb_on", { "REVERB" } },
        { "cab_on", { "CAB" } },       { "limiter_on", { "LIMIT" } },
    };
    // Each call takes a fresh snapshot, so the names follow the switches as they stand at that
    // moment.
    auto unlit = [&] {
        juce::StringArray names;
        for (const auto& row : f.processor->faceView().loadSnapshot().rows)
            if (! row.on)
                names.add (row.name);
        return names;
    };
    // Everything is switched on first, so the loop below doesn't depend on the parameters'
    // defaults.
    for (const auto& [id, rows] : switches)
        f.setReal (id, 1.0f);
    EXPECT_EQ (unlit(), juce::StringArray()) << "TOTAL and OUT have no switch and stay lit";
    for (const auto& [id, rows] : switches)
    {
        f.setReal (id, 0.0f);
        juce::StringArray expected;
        for (const auto& name : rows)
            expected.add (name);
        EXPECT_EQ (unlit(), expected) << id;
        // Switching back on keeps one stage off at a time; otherwise unlit rows would pile up from
        // pass to pass.
        f.setReal (id, 1.0f);
    }
}

TEST (LoadPanel, ResetAndCopy)
{
    ConsoleFixture f;
    juce::StringArray copied;
    zephyramp::face::MenuDialogs d;
    // COPY's text lands in this list, where the test can read it.
    d.copyText = [&] (const juce::String& t) { copied.add (t); };
    zephyramp::face::ScopedMenuDialogs dialogs (d);

    auto& report = probe (*f.processor).chain.report;
    for (int s = 0; s < 16; ++s)
    {
        report.mean[s] = 5.0f;
        report.worst[s] = 50.0f;
    }
    report.overruns = 4;
    report.history[17] = 80.0f;

    f.face->showLoadReport();
    ASSERT_NE (zephyramp::face::ConsoleProbe::sheet (*f.face), nullptr);
    auto* panel = dynamic_cast<LoadBreakdown*> (zephyramp::face::ConsoleProbe::sheet (*f.face)->getContent());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getWidth(), 360);
    EXPECT_EQ (panel->getHeight(), 472);
    // Integer division makes this 66 ms, about 15 ticks a second.
    EXPECT_EQ (panel->getTimerInterval(), 1000 / 15);

    kit::Mouse mouse (*panel);
    const float y = static_cast<float> (panel->getHeight() - 20);
    // Neither click may reset anything: the first is level with the buttons but beside them, the
    // second is in RESET's column but at the top of the panel.
    mouse.down (200.0f, y); // beside both buttons
    mouse.down (20.0f, 10.0f);
    EXPECT_FLOAT_EQ (report.worst[0].load(), 50.0f);

    mouse.down (20.0f, y); // RESET
    for (int s = 0; s < 16; ++s)
    {
        EXPECT_FLOAT_EQ (report.worst[s].load(), 0.0f);
        EXPECT_FLOAT_EQ (report.mean[s].load(), 5.0f) << "the means keep their values";
    }
    EXPECT_EQ (report.overruns.load(), 0);
    EXPECT_FLOAT_EQ (report.history[17].load(), 0.0f);

    mouse.down (100.0f, y); // COPY
    ASSERT_EQ (copied.size(), 1);
    EXPECT_TRUE (copied[0].startsWith ("Marigold Bass DSP report  |  "));
    // At 66 ms a tick, 24 ticks last about 1.6 seconds. The test calls timerCallback itself
    // instead of waiting, so ten calls leave 14.
    EXPECT_EQ (panel->copiedTicks, 24);
    for (int i = 0; i < 10; ++i)
        panel->timerCallback();
    EXPECT_EQ (panel->copiedTicks, 14);
    mouse.down (100.0f, y);
    EXPECT_EQ (panel->copiedTicks, 24) << "a second COPY restarts the countdown";
    // Thirty calls are more than the 24 left, which shows that the countdown stops at 0 and
    // doesn't go negative.
    for (int i = 0; i < 30; ++i)
        panel->timerCallback();
    EXPECT_EQ (panel->copiedTicks, 0);
}

TEST (LoadPanel, Screenshot)
{
    ConsoleFixture f;
    f.editor->setSize (1000, 563);
    f.processor->prepareToPlay (48000.0, 256);
    auto& report = probe (*f.processor).chain.report;
    const float means[16] = { 38.0f, 0.4f, 0.6f, 2.1f, 0.0f, 1.4f, 0.0f, 24.0f, 0.9f, 3.3f, 0.0f, 1.1f, 4.6f, 5.2f, 0.7f, 0.2f };
    for (int s = 0; s < 16; ++s)
    {
        report.mean[s] = means[s];
        report.worst[s] = means[s] * 1.8f;
    }
    // This replaces the 68.4 from the loop, so the picture includes a total above 100%.
    report.worst[0] = 117.0f;
    report.overruns = 2;
    // The curve swings between 20 and 40, with a single spike of about 189 at entry 200.
    for (int i = 0; i < 360; ++i)
        report.history[i] = 30.0f + 10.0f * std::sin (static_cast<float> (i) * 0.1f) + (i == 200 ? 150.0f : 0.0f);
    // Naming the last filled entry as the newest keeps the curve in the order it was written.
    report.historyIndex = 359;
    f.setReal ("delay_on", 0.0f);
    f.face->showLoadReport();
    // The test passes when the picture is saved; its pixels are not compared with anything.
    EXPECT_TRUE (sheetshots::save (*f.editor, "dsp-load-panel.png"));
}
} // namespace
