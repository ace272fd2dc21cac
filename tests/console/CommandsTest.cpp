// The console's commands and menus: the tap-tempo run and the BPM drag, the delay readout in a host,
// the gate key's callout, the drive, delay and reverb menus with the drive snapping, and sheets.

#include "ConsoleFixture.h"

#include "panel/Clock.h"
#include "panel/ConsoleProbe.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
using namespace consoletest;

/** The items of a menu record that can be chosen or read (no headers, no separators). */
std::vector<zephyramp::face::MenuItem> itemsOf (const zephyramp::face::MenuRecord& menu)
{
    // Headers and separators are dropped, so an index counts only lines a user could pick or read
    // and stays valid when the grouping of a menu changes. The items are copied out because
    // callers pass a menu built on the spot.
    std::vector<zephyramp::face::MenuItem> items;
    for (const auto& item : menu.items)
        if (! item.separator && ! item.header)
            items.push_back (item);
    return items;
}

/** Runs the action of the n-th such item (from 0). */
void choose (const zephyramp::face::MenuRecord& menu, size_t n)
{
    // A failed ASSERT returns from this helper only, not from the calling test, which then runs on
    // with nothing chosen. Both checks come before the call: an index past the end or a line
    // without an action is reported instead of being run.
    const auto items = itemsOf (menu);
    ASSERT_LT (n, items.size());
    ASSERT_TRUE (items[n].action) << items[n].text;
    items[n].action();
}

// Taps run on a hand-set clock, so no test waits in real time. As a member of the derived class
// the clock is installed after the console is built and goes before the console is destroyed.
class TapFixture : public ConsoleFixture
{
public:
    void tapAt (double ms)
    {
        // The time is set before the tap because the run is measured from the clock at the moment
        // of the call.
        now = ms;
        face->tapTempo();
    }
    // Declared ahead of the clock that reads it, so it is initialised first and destroyed last.
    double now = 0.0;
    zephyramp::face::ScopedClock clock { [this] { return now; } };
};

TEST (ConsoleTapTempo, TapsSetTheTempoAndMakeOneLabelledStep)
{
    struct Case
    {
        std::vector<double> taps;
        int bpm;
    };
    // The tempo is 60000 divided by the mean gap: 500 ms gives 120 and 400 ms gives 150. Gaps of
    // 1600 ms would give 37.5 and 200 ms would give 300, so those are held at 40 and 240. In the
    // last case 137 fits the mean of the latest four gaps, (500 + 500 + 500 + 250) / 4 = 437.5 ms;
    // all five would give 133.
    const Case cases[] = {
        { { 0, 500, 1000, 1500 }, 120 },
        { { 0, 400, 800 }, 150 },
        { { 0, 1600, 3200 }, 40 },
        { { 0, 200, 400, 600 }, 240 },
        { { 0, 500, 1000, 1500, 2000, 2250 }, 137 },
    };
    for (const auto& c : cases)
    {
        TapFixture f;
        // 100 is none of the expected results, so a case can't pass without its taps taking
        // effect.
        f.setReal ("delay_bpm", 100.0f);
        // Counting also commits the 100 just set, which keeps that change out of the step the taps
        // will make.
        const auto before = f.undoSteps();
        for (const double t : c.taps)
            f.tapAt (t);
        EXPECT_EQ (juce::roundToInt (f.real ("delay_bpm")), c.bpm);
        EXPECT_TRUE (face::ConsoleProbe::tapping (*f.face));
        EXPECT_EQ (face::ConsoleProbe::tapEnd (*f.face).getTimerInterval(), 2000);
        EXPECT_TRUE (face::ConsoleProbe::delayName (*f.face).isFlashing());

        // 2000 ms after the last tap the run closes into one step.
        face::ConsoleProbe::tapEnd (*f.face).timerCallback();
        EXPECT_FALSE (face::ConsoleProbe::tapping (*f.face));
        auto& history = f.workspace().historySnap().undoList;
        // Asserted rather than expected, since the next line reads the last entry of the list.
        ASSERT_EQ (history.size(), before + 1);
        EXPECT_EQ (history.back().label, "Tap tempo");
        EXPECT_EQ (f.workspace().pendingEdits, 0);
    }
}

TEST (ConsoleTapTempo, UndoRightAfterTappingUndoesTheTaps)
{
    TapFixture f;
    f.setReal ("delay_bpm", 100.0f);
    f.setReal ("in_trim", 2.0f);
    // The commit draws the line between the setup and the taps. Without it the undo below could
    // take the trim and the first tempo back as well.
    f.workspace().commitLive();
    f.tapAt (0);
    f.tapAt (500);
    EXPECT_EQ (juce::roundToInt (f.real ("delay_bpm")), 120);
    // The run is still open here, so the key has to close it into a step before undoing; otherwise
    // there would be no tap step to take back.
    EXPECT_TRUE (f.face->keyPressed (juce::KeyPress ('Z', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (face::ConsoleProbe::tapping (*f.face));
    EXPECT_EQ (juce::roundToInt (f.real ("delay_bpm")), 100);
    EXPECT_NEAR (f.real ("in_trim"), 2.0f, 1e-4f); // only the taps were undone
    EXPECT_EQ (f.workspace().historySnap().redoList.back().label, "Tap tempo");
}

TEST (ConsoleTapTempo, ARunOpenedWhileBusyClosesNoOtherEdit)
{
    TapFixture f;
    auto& ws = f.workspace();
    // A tap while the workspace is busy starts a run but opens no pending edit. The run has to
    // remember that, or its end would close an edit belonging to someone else.
    ws.busy = true;
    f.tapAt (0);
    ws.busy = false;
    EXPECT_TRUE (face::ConsoleProbe::tapping (*f.face));
    EXPECT_EQ (ws.pendingEdits, 0);
    ws.beginPendingEdit ("Other");
    f.face->endTapTempo();
    EXPECT_EQ (ws.pendingEdits, 1); // the other edit stays open
    // Balances the begin above, so no edit is left open when the fixture goes.
    ws.endPendingEdit();
}

TEST (ConsoleTapTempo, TheBpmMarkDragsInWholeSteps)
{
    ConsoleFixture f;
    auto& mark = face::ConsoleProbe::tempoMark (*f.face);
    f.setReal ("delay_bpm", 120.0f);
    mark.onDragStart();
    // Each call passes a movement since the last one, not a total, and three units make one BPM.
    // Ten units are three steps with a third kept; the rest is carried over so that slow drags
    // aren't lost.
    mark.onDrag (10.0f);
    EXPECT_EQ (juce::roundToInt (f.real ("delay_bpm")), 123);
    mark.onDrag (4.0f); // the third left over and four thirds more: one step, two thirds left
    EXPECT_EQ (juce::roundToInt (f.real ("delay_bpm")), 124);
    mark.onDrag (1.5f);
    EXPECT_EQ (juce::roundToInt (f.real ("delay_bpm")), 125);
    // Far more than the range allows, about 333 steps down, so the value stops at the lowest
    // tempo, 40.
    mark.onDrag (-1000.0f);
    EXPECT_EQ (juce::roundToInt (f.real ("delay_bpm")), 40);
    mark.onDragEnd();
    mark.onDoubleClick();
    EXPECT_EQ (juce::roundToInt (f.real ("delay_bpm")), 120);
}

TEST (ConsoleTapTempo, InAHostWithATempoTheDelayFollowsTheHost)
{
    ConsoleFixture f;
    auto& c = *f.face;
    ASSERT_FALSE (c.isStandalone());
    EXPECT_TRUE (face::ConsoleProbe::ownTempo (c)); // no host tempo yet
    // The host's tempo is written straight into the processor, whose own timer is stopped. The
    // console learns of it only at its next tick, which is made by hand.
    probe (*f.processor).hostTempoBpm.store (128.0f);
    c.timerCallback(); // the readout notices
    EXPECT_FALSE (face::ConsoleProbe::ownTempo (c));
    EXPECT_FALSE (face::ConsoleProbe::tempoMark (c).isVisible());
    // Hiding the mark isn't enough: it must also give up its width, or the remaining pair would
    // sit off centre.
    EXPECT_EQ (face::ConsoleProbe::tempoMark (c).getWidth(), 0);
    // DELAY and the division centred as a pair in the delay area.
    const auto area = facetest::testPlaces().delayArea;
    // Measured from the left edge of the name to the right edge of the value. One pixel is allowed
    // because widget bounds are whole numbers.
    const float pair = (float) (face::ConsoleProbe::delayValue (c).getRight() - face::ConsoleProbe::delayName (c).getX());
    EXPECT_NEAR (face::ConsoleProbe::delayName (c).getX() + pair / 2.0f, area.getCentreX(), 1.0f);

    face::ConsoleProbe::delayName (c).onHover (true);
    EXPECT_EQ (face::ConsoleProbe::nameTag (c).getText(), "HOST TEMPO");
    const float bpm = f.real ("delay_bpm");
    // Two taps would be enough to set a tempo, but with the host in charge they neither open a run
    // nor touch the parameter, hence the exact comparison below.
    c.tapTempo();
    c.tapTempo();
    EXPECT_FALSE (face::ConsoleProbe::tapping (c));
    EXPECT_EQ (f.real ("delay_bpm"), bpm);
    const auto items = itemsOf (c.delayMenu());
    // Thirteen divisions at 0 to 12, then the host line, which is disabled and has no action.
    ASSERT_EQ (items.size(), 14u);
    EXPECT_EQ (items.back().text, "HOST  128.0 BPM");
    EXPECT_FALSE (items.back().enabled);
    EXPECT_FALSE (items.back().action) << "a line that only informs";
}

TEST (ConsoleMenus, DelayAndReverbMenusTickAndChoose)
{
    ConsoleFixture f;
    auto& c = *f.face;
    // The position of a division in the menu equals the parameter's value, so 5 ticks item 5, and
    // choosing item 12 below sets 12.
    f.setReal ("delay_div", 5.0f);
    auto delay = itemsOf (c.delayMenu());
    ASSERT_EQ (delay.size(), 14u); // not standalone: the host line follows
    EXPECT_EQ (delay[5].text, "1/4");
    EXPECT_TRUE (delay[5].ticked);
    EXPECT_EQ (delay.back().text, "HOST  (no tempo)");
    choose (c.delayMenu(), 12);
    EXPECT_EQ (juce::roundToInt (f.real ("delay_div")), 12);
    EXPECT_EQ (face::ConsoleProbe::delayValue (c).getValueText(), "1/16T");
    toPopup (c.delayMenu()); // built and dismissed: nothing chosen
    EXPECT_EQ (juce::roundToInt (f.real ("delay_div")), 12);

    f.setReal ("reverb_type", 4.0f);
    f.parameter ("reverb_place").setValueNotifyingHost (1.0f);
    const auto reverb = itemsOf (c.reverbMenu());
    // Items 0 to 5 are the reverb types, and 6 and 7 are the two places. Ticks are worked out when
    // a menu is built, so each choice below asks for a new one.
    ASSERT_EQ (reverb.size(), 8u);
    EXPECT_TRUE (reverb[4].ticked);
    EXPECT_EQ (reverb[4].text, "Spring");
    EXPECT_EQ (reverb[6].text, "PRE, before the cabinet");
    EXPECT_FALSE (reverb[6].ticked);
    EXPECT_EQ (reverb[7].text, "POST, after the cabinet");
    EXPECT_TRUE (reverb[7].ticked);
    choose (c.reverbMenu(), 6);
    EXPECT_EQ (f.parameter ("reverb_place").getValue(), 0.0f);
    choose (c.reverbMenu(), 1);
    EXPECT_EQ (face::ConsoleProbe::sliderNames (c).getValueText(), "Room");
}

TEST (ConsoleMenus, TheDriveMenuAndTheSteppedDrive)
{
    ConsoleFixture f;
    auto& c = *f.face;
    auto items = itemsOf (c.driveMenu());
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].text, "Smoothly");
    EXPECT_TRUE (items[0].ticked);
    EXPECT_EQ (items[1].text, "In steps");
    EXPECT_EQ (items[2].text, "Save the nearest capture as .nam...");

    // Unstepped the knob goes where it is turned.
    EXPECT_FLOAT_EQ (c.snapDrive (0.52f), 0.52f);
    // Choosing steps writes the smoothing parameter below one half, and choosing the smooth mode
    // puts it back above. The last line of the menu changes its wording with the mode, so the menu
    // is built again to read it.
    choose (c.driveMenu(), 1);
    EXPECT_TRUE (face::ConsoleProbe::driveSteps (c));
    EXPECT_LT (f.real ("preamp_smooth"), 0.5f);
    EXPECT_EQ (itemsOf (c.driveMenu())[2].text, "Save the current sound as .nam...");

    // The test devices capture the gain at 2 and 8 of 10: the knob snaps to the nearer, the first on a tie.
    const std::pair<float, float> snaps[] = { { 0.52f, 0.8f }, { 0.45f, 0.2f }, { 0.5f, 0.2f }, { 0.0f, 0.2f }, { 1.3f, 0.8f } };
    for (const auto& [turned, shown] : snaps)
        EXPECT_FLOAT_EQ (c.snapDrive (turned), shown) << turned;

    // Turning the knob moves the gain to the capture.
    auto& drive = face::ConsoleProbe::driveKnob (c);
    drive.onGestureStart();
    drive.onChange (c.snapDrive (0.56f));
    drive.onGestureEnd();
    EXPECT_NEAR (f.real ("preamp_gain"), 8.0f, 1e-4f);
    choose (c.driveMenu(), 0);
    EXPECT_FALSE (face::ConsoleProbe::driveSteps (c));
    EXPECT_GT (f.real ("preamp_smooth"), 0.5f);
}

TEST (ConsoleCommands, TheGateKeySaysItsStateForAMoment)
{
    ConsoleFixture f;
    auto& c = *f.face;
    f.setReal ("gate_on", 0.0f);
    c.toggleGate();
    EXPECT_EQ (face::ConsoleProbe::nameTag (c).getText(), "GATE ON");
    c.toggleGate();
    EXPECT_EQ (face::ConsoleProbe::nameTag (c).getText(), "GATE OFF");
    EXPECT_FLOAT_EQ (f.real ("gate_on"), 0.0f);
    // The second message restarts the hide: it stays up 1500 ms from the second press.
    EXPECT_EQ (face::ConsoleProbe::calloutHide (c).getTimerInterval(), 1500);
    EXPECT_TRUE (face::ConsoleProbe::calloutHide (c).isTimerRunning());
    // Fires the hide by hand instead of waiting. It clears the text and stops its own timer, so it
    // runs once for each message.
    face::ConsoleProbe::calloutHide (c).timerCallback();
    EXPECT_TRUE (face::ConsoleProbe::nameTag (c).getText().isEmpty());
    EXPECT_FALSE (face::ConsoleProbe::calloutHide (c).isTimerRunning());
}

TEST (ConsoleCommands, AnotherSheetReplacesTheFirstAndDismissIsPosted)
{
    ConsoleFixture f;
    auto& c = *f.face;
    // A safe pointer turns null when its component is deleted, which shows the moment the first
    // panel dies without owning it.
    juce::Component::SafePointer<juce::Component> first;
    {
        auto panel = std::make_unique<juce::Component>();
        panel->setSize (200, 100);
        first = panel.get();
        c.showSheet (std::move (panel));
    }
    ASSERT_NE (face::ConsoleProbe::sheet (c), nullptr);
    EXPECT_EQ (face::ConsoleProbe::sheet (c)->getBounds(), c.getLocalBounds());
    auto second = std::make_unique<juce::Component>();
    second->setSize (300, 100);
    // Taken before the move, after which the unique pointer is empty and the console's sheet owns
    // the panel.
    auto* secondPanel = second.get();
    c.showSheet (std::move (second));
    EXPECT_EQ (first, nullptr); // destroyed at once
    EXPECT_EQ (face::ConsoleProbe::sheet (c)->getContent(), secondPanel);

    // The sheet owns the handler that is running, so deleting it here would destroy the function
    // in mid-call. The removal is posted and happens once the messages are drained.
    face::ConsoleProbe::sheet (c)->onDismiss();
    EXPECT_NE (face::ConsoleProbe::sheet (c), nullptr); // not while its own handler runs
    mbtest::drainMessages (20);
    EXPECT_EQ (face::ConsoleProbe::sheet (c), nullptr);
}

TEST (ConsoleCommands, AGateLampDoubleClickStartsLearning)
{
    ConsoleFixture f;
    auto& c = *f.face;
    // Lamp 2 is the gate's. Its bounds are in stage coordinates, so the event below names the
    // stage as its component, although the console receives the call.
    const auto lamp = face::ConsoleProbe::lamps (c)[2]->getBounds().getCentre();
    juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), lamp.toFloat(), {}, 1.0f, 0, 0, 0, 0, &face::ConsoleProbe::stage (c), &face::ConsoleProbe::stage (c),
                        juce::Time::getCurrentTime(), lamp.toFloat(), juce::Time::getCurrentTime(), 2, false);
    c.mouseDoubleClick (e);
    EXPECT_TRUE (zephyramp::face::ConsoleProbe::gateLearner (c).running);
    EXPECT_TRUE (zephyramp::face::ConsoleProbe::learnGlass (c).shown);
    // Stops the learning before the console and the processor are taken down.
    zephyramp::face::ConsoleProbe::gateLearner (c).cancel();
}
} // namespace
