/*
 * Drives the controls of the product face from both ends. Parameters are set and the faders,
 * readouts, lever, switches and cabinet screen are read back; then the controls are worked through
 * their callbacks or made-up mouse events and the parameters are read back. Each test builds its
 * own fixture, whose face opens on channel 1, DIRT, and several tests rely on that start. Undo
 * counts are taken just before a gesture, so that setting up a value is not counted with it.
 */
#include "FaceFixture.h"

#include "panel/ConsoleProbe.h"

namespace facetests
{
namespace
{
using Fader = face::ColumnFader;

/** Moves a fader through its own gesture hooks, as a drag does. */
void drag (Fader& fader, float travel)
{
    // The change sits between start and end, as in a real drag; the callers expect the whole
    // sequence to be one undo step.
    fader.onGestureStart();
    fader.setValue (travel);
    fader.onChange (travel);
    fader.onGestureEnd();
}
} // namespace

// control -> parameter -> value -> travel -> readout text, and travel -> value as one undo step.
TEST (ProductFaceControls, FadersFollowTheirParametersAndMoveThemAsOneStep)
{
    FaceFixture f;
    struct Case
    {
        // A pointer to member, so one table can name different faders and each fixture's face
        // supplies the object.
        Fader underwater::UnderwaterEditor::*fader;
        const char* id;
        // The value is in the parameter's own units, the travel is the fader's position from 0 to
        // 1.
        float value, travel;
        // A point on the face by which the readout is looked up.
        juce::Point<int> readout;
        const char* text;
        // The travel to drag to, and the parameter value it must produce.
        float dragTo, dragValue;
    };
    // The threshold runs downwards over 48 dB: travel is -value / 48, so -12.5 dB sits at about
    // 0.26 and a travel of 0.5 gives -24 dB. The reverb mix is a percentage, so 37.5 sits at
    // 0.375. Octave, chorus and blend use the travel unchanged. Values halfway between two whole
    // numbers are included to fix the text: -12.5 reads "-12 dB", 37.5 reads "38%".
    const Case cases[] {
        { &underwater::UnderwaterEditor::compFader, "comp_threshold", -48.0f, 1.0f, { 289, 888 }, "-48 dB", 0.5f, -24.0f },
        { &underwater::UnderwaterEditor::compFader, "comp_threshold", -12.5f, 12.5f / 48.0f, { 289, 888 }, "-12 dB", 0.25f, -12.0f },
        { &underwater::UnderwaterEditor::reverbFader, "reverb_mix", 37.5f, 0.375f, { 1098, 888 }, "38%", 0.25f, 25.0f },
        { &underwater::UnderwaterEditor::octaveFader, "octave", 0.245f, 0.245f, { 948, 888 }, "24%", 0.6f, 0.6f },
        { &underwater::UnderwaterEditor::chorusFader, "chorus", 0.5f, 0.5f, { 1023, 888 }, "50%", 0.1f, 0.1f },
        { &underwater::UnderwaterEditor::blendFader, "amp_blend_wet", 0.8f, 0.8f, { 522, 888 }, "80%", 0.3f, 0.3f },
    };
    // On channel 0 the blend is fixed, so the last case needs another channel.
    ASSERT_EQ (f.face->activeChannel(), 1) << "DIRT: a channel whose blend moves";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& fader = f.face->*c.fader;
        f.setReal (c.id, c.value);
        EXPECT_NEAR (fader.getValue(), c.travel, 1e-5f);
        EXPECT_EQ (f.readoutAt (c.readout.x, c.readout.y)->text, juce::String (c.text));

        const auto before = f.undoSteps();
        drag (fader, c.dragTo);
        EXPECT_NEAR (f.real (c.id), c.dragValue, 1e-3f);
        EXPECT_EQ (f.undoSteps(), before + 1);
        // Undo has to return to the value set above, not to a default or to an earlier case, so
        // the drag must not merge with that edit.
        f.face->undo();
        EXPECT_NEAR (f.real (c.id), c.value, 1e-3f);
        EXPECT_EQ (f.readoutAt (c.readout.x, c.readout.y)->text, juce::String (c.text)) << "the readout follows undo";
    }
}

TEST (ProductFaceControls, AMouseDragOnAFaderIsOneUndoStep)
{
    FaceFixture f;
    auto& fader = f.face->reverbFader;
    f.setReal ("reverb_mix", 0.0f);
    const auto before = f.undoSteps();
    const auto geo = fader.geometry();
    // The press has to land on the cap, so the point is taken from the fader's own geometry.
    const juce::Point<float> cap (fader.getWidth() / 2.0f, geo.capPosition);
    fader.mouseDown (mouseAt (fader, cap));
    // Upwards is negative y and raises the value. Two moves are sent because a step per mouse
    // event would only show with more than one.
    fader.mouseDrag (mouseAt (fader, cap.translated (0, -20), juce::ModifierKeys::leftButtonModifier, cap, true));
    fader.mouseDrag (mouseAt (fader, cap.translated (0, -40), juce::ModifierKeys::leftButtonModifier, cap, true));
    fader.mouseUp (mouseAt (fader, cap.translated (0, -40), juce::ModifierKeys(), cap, true));
    // A loose bound, because the exact value depends on the fader's height.
    EXPECT_GT (f.real ("reverb_mix"), 10.0f);
    EXPECT_EQ (f.undoSteps(), before + 1);
    EXPECT_EQ (zephyramp::face::ConsoleProbe::nameTag (*f.face).getText(), juce::String()) << "the callout goes with the release";
}

TEST (ProductFaceControls, ReadoutsFollowTrimsAndDrive)
{
    FaceFixture f;
    struct Case
    {
        const char* id;
        float value;
        juce::Point<int> readout;
        const char* text;
    };
    // Positive trims carry a plus sign and zero carries none. -0.04 rounds to zero and must lose
    // its minus sign as well, giving "0.0 dB" and not "-0.0 dB".
    const Case cases[] {
        { "in_trim", 2.5f, { 40, 868 }, "+2.5 dB" },   { "in_trim", 0.0f, { 40, 868 }, "0.0 dB" },
        { "out_trim", -6.0f, { 1528, 868 }, "-6.0 dB" }, { "out_trim", -0.04f, { 1528, 868 }, "0.0 dB" },
    };
    for (const auto& c : cases)
    {
        f.setReal (c.id, c.value);
        EXPECT_EQ (f.readoutAt (c.readout.x, c.readout.y)->text, juce::String (c.text)) << c.id << " " << c.value;
    }
    // The gain is set by its normalised value, not in real units, and reads as ten times that with
    // one decimal: 0.123 gives 1.23, shown as "1.2".
    auto& gain = f.parameter ("preamp_gain");
    for (auto [normalised, text] : { std::pair { 0.5f, "5.0" }, std::pair { 1.0f, "10.0" }, std::pair { 0.0f, "0.0" }, std::pair { 0.123f, "1.2" } })
    {
        gain.setValueNotifyingHost (normalised);
        EXPECT_EQ (f.readoutAt (405, 904)->text, juce::String (text)) << normalised;
    }
}

TEST (ProductFaceControls, BlendIsFixedOnClean)
{
    FaceFixture f;
    // A stored blend of one half, so that the "100%" below cannot come from the parameter.
    f.setReal ("amp_blend_wet", 0.5f);
    f.face->selectChannel (0);
    EXPECT_FALSE (f.face->blendFader.isEnabled());
    EXPECT_NEAR (f.face->blendFader.getAlpha(), 0.35f, 0.01f);
    EXPECT_NEAR (f.face->blendReadout->getAlpha(), 0.35f, 0.01f);
    EXPECT_EQ (f.face->blendReadout->text, "100%");
    // The bit of value 2 in the art key marks the dimmed label; the other bits are masked out.
    EXPECT_EQ (f.face->cabin().artKey() & 2, 2) << "the BLEND label dims";

    // Leaving the clean channel must bring everything back: the fader works, its alpha is full,
    // the readout follows the parameter again and the bit is cleared.
    f.face->selectChannel (1);
    f.setReal ("amp_blend_wet", 0.8f);
    EXPECT_TRUE (f.face->blendFader.isEnabled());
    EXPECT_FLOAT_EQ (f.face->blendFader.getAlpha(), 1.0f);
    EXPECT_EQ (f.face->blendReadout->text, "80%");
    EXPECT_EQ (f.face->cabin().artKey() & 2, 0);
}

TEST (ProductFaceControls, LeverFollowsTheChannelAndTheBypass)
{
    FaceFixture f;
    auto& lever = f.face->lever;
    // Detents are channel index plus one, with 0 for PARK, so channel 1 rests on detent 2.
    EXPECT_EQ (lever.getDetent(), 2) << "DIRT";
    EXPECT_EQ (lever.getPosition(), 2.0f) << "the face opens with the lever at rest";
    f.face->selectChannel (2);
    EXPECT_EQ (lever.getDetent(), 3);
    EXPECT_EQ (f.face->sceneGear(), 3);

    f.bypass().setValueNotifyingHost (1.0f);
    EXPECT_TRUE (f.face->isBypassed());
    EXPECT_EQ (lever.getDetent(), 0) << "the host's bypass parks the lever";
    // A channel report during bypass must not pull the lever off PARK. The scene's gear follows
    // the channel, not the bypass, so it stays at 3 throughout.
    f.face->channelChanged (2);
    EXPECT_EQ (lever.getDetent(), 0) << "bypassed: stays on PARK";
    EXPECT_EQ (f.face->sceneGear(), 3);

    // The channel was kept during the bypass, so the lever returns to 2 + 1 = 3.
    f.bypass().setValueNotifyingHost (0.0f);
    EXPECT_EQ (lever.getDetent(), 3);
    // With no channel (-1) the lever parks, but the gear becomes 1 rather than 0.
    f.face->channelChanged (-1);
    EXPECT_EQ (f.face->sceneGear(), 1);
    EXPECT_EQ (lever.getDetent(), 0);
}

TEST (ProductFaceControls, LeverPicksChannelsAndParks)
{
    FaceFixture f;
    auto& lever = f.face->lever;
    const auto before = f.undoSteps();
    // Calls the lever's callback directly, without a mouse gesture.
    lever.onDetent (1);
    EXPECT_EQ (f.face->activeChannel(), 0);
    EXPECT_EQ (f.undoSteps(), before + 1) << "a channel picked is one undo step";
    f.face->undo();
    EXPECT_EQ (f.face->activeChannel(), 1) << "undo goes back to DIRT";
    EXPECT_EQ (f.face->lever.getDetent(), 2) << "and the lever follows";
    // The undo above went back to channel 1, so channel 0 is picked again before parking.
    lever.onDetent (1);
    lever.onDetent (0);
    EXPECT_TRUE (f.bypass().get());
    EXPECT_EQ (f.face->activeChannel(), 0) << "parking keeps the channel";
    // Parking twice must leave the bypass on; the detent sets it and does not toggle it.
    lever.onDetent (0);
    EXPECT_TRUE (f.bypass().get());
    // One detent does two things here: it ends the bypass and picks channel 3 - 1 = 2.
    lever.onDetent (3);
    EXPECT_FALSE (f.bypass().get()) << "a channel detent ends the bypass";
    EXPECT_EQ (f.face->activeChannel(), 2);
}

TEST (ProductFaceControls, DigitKeysPickChannels)
{
    FaceFixture f;
    int picks = 0;
    // The face's own callback is copied before it is replaced, so the wrapper can count the picks
    // and still let them take effect.
    auto pick = f.face->lever.onDetent;
    f.face->lever.onDetent = [&] (int d) { ++picks; pick (d); };

    EXPECT_TRUE (f.face->faceKeyPressed (juce::KeyPress ('3')));
    EXPECT_EQ (f.face->activeChannel(), 2);
    EXPECT_EQ (picks, 1);
    // The key is still reported as handled, although it changes nothing.
    EXPECT_TRUE (f.face->faceKeyPressed (juce::KeyPress ('3')));
    EXPECT_EQ (picks, 1) << "the same channel again reports nothing";
    // Digits without a channel are left unhandled; 0 does not park.
    EXPECT_FALSE (f.face->faceKeyPressed (juce::KeyPress ('4')));
    EXPECT_FALSE (f.face->faceKeyPressed (juce::KeyPress ('0')));

    auto& lever = f.face->lever;
    // The press must hit the handle for the lever to count as held, so the point is worked out
    // from its present position.
    const juce::Point<float> handle (lever.handleX, lever.positionToCoordinate (lever.getPosition()));
    lever.mouseDown (mouseAt (lever, handle));
    // A key pressed during the hold is swallowed: it returns true, yet the channel stays.
    EXPECT_TRUE (f.face->faceKeyPressed (juce::KeyPress ('1')));
    EXPECT_EQ (f.face->activeChannel(), 2) << "ignored while the lever is held";
    lever.mouseUp (mouseAt (lever, handle));
    EXPECT_TRUE (f.face->faceKeyPressed (juce::KeyPress ('1')));
    EXPECT_EQ (f.face->activeChannel(), 0);
}

TEST (ProductFaceControls, SwitchesFollowAndSetTheirPositions)
{
    FaceFixture f;
    for (auto [s, id] : { std::pair { &f.face->stringsSwitch, "bass_hpf" }, std::pair { &f.face->touchSwitch, "bass_lpf" } })
    {
        SCOPED_TRACE (id);
        // Goes to 1 and back to 0, so that following is seen both ways and the click below starts
        // from 0.
        f.setReal (id, 1.0f);
        EXPECT_EQ (s->position, 1);
        f.setReal (id, 0.0f);
        EXPECT_EQ (s->position, 0);

        const auto before = f.undoSteps();
        // A plain click flips the switch, from 0 to 1, and writes the parameter as one undo step.
        s->mouseDown (mouseAt (*s, { 10, 10 }));
        EXPECT_EQ (s->position, 1);
        EXPECT_FLOAT_EQ (f.real (id), 1.0f);
        EXPECT_EQ (f.undoSteps(), before + 1);

        int popups = 0;
        // Counts the popup requests in place of the handler that was set.
        s->onPopup = [&] (const juce::MouseEvent&) { ++popups; };
        s->mouseDown (mouseAt (*s, { 10, 10 }, juce::ModifierKeys::rightButtonModifier));
        EXPECT_EQ (popups, 1);
        EXPECT_EQ (s->position, 1) << "a right click moves nothing";
    }
    // The loop left this switch at position 1. The position and the end shown run opposite ways:
    // position 1 is shown at end 0.
    EXPECT_EQ (f.face->stringsSwitch.shownEnd(), 0) << "position 1 is four strings, at the left";
}

TEST (ProductFaceControls, SwitchHoverNamesWhatItDoes)
{
    FaceFixture f;
    // Hovering is reported through the callback; the text appears in the face's name tag and is
    // emptied when the pointer leaves.
    f.face->stringsSwitch.onHover (true);
    EXPECT_EQ (zephyramp::face::ConsoleProbe::nameTag (*f.face).getText(), "STR:   4 or 5 strings, where the low cut sits   (right click: its frequencies)");
    f.face->stringsSwitch.onHover (false);
    EXPECT_EQ (zephyramp::face::ConsoleProbe::nameTag (*f.face).getText(), juce::String());
    f.face->touchSwitch.onHover (true);
    EXPECT_EQ (zephyramp::face::ConsoleProbe::nameTag (*f.face).getText(), "STYL:   F fingers, S slap, where the high cut sits   (right click: its frequencies)");
}

TEST (ProductFaceControls, CabinetScreenNamesAndPicksSlots)
{
    FaceFixture f;
    auto& screen = f.face->cabinetScreen;
    // Later lines read through this pointer, so the test has to stop here if it is null.
    ASSERT_NE (screen.nameLabel, nullptr);
    EXPECT_EQ (screen.slotCount, static_cast<int> (zephyramp::face::ConsoleProbe::channels (*f.face)->lineup.cabinets.size()));
    screen.refresh();
    EXPECT_TRUE (screen.nameLabel->text.startsWith ("CAB: ")) << screen.nameLabel->text;
    EXPECT_EQ (screen.nameLabel->text, f.face->cabinetText());
    EXPECT_FALSE (screen.nameLabel->text.contains ("OFF"));

    const int before = zephyramp::face::ConsoleProbe::channels (*f.face)->cabinetIndex();
    // Any slot but the current one, since picking the current slot would prove nothing: 2 if the
    // first is 1, otherwise 1.
    const int other = before == 1 ? 2 : 1;
    screen.onSlotPick (other);
    EXPECT_EQ (zephyramp::face::ConsoleProbe::channels (*f.face)->cabinetIndex(), before) << "a release without a preview picks nothing";
    // Dragging only previews: the screen shows the slot's name while the chosen cabinet stays,
    // until the release commits it and resets the preview to -1.
    screen.onSlotDrag (other);
    EXPECT_EQ (f.face->previewSlot, other);
    const auto shown = f.face->cabinetText().fromFirstOccurrenceOf ("CAB: ", false, false);
    // Needed before the next check, because every string ends with an empty one.
    EXPECT_TRUE (shown.isNotEmpty());
    EXPECT_TRUE (f.face->slotName (other).endsWith (shown)) << "the previewed slot's name, without a number: " << shown;
    screen.onSlotPick (other);
    EXPECT_EQ (zephyramp::face::ConsoleProbe::channels (*f.face)->cabinetIndex(), other);
    EXPECT_EQ (f.face->previewSlot, -1);

    f.setReal ("cab_on", 0.0f);
    // The refresh comes after the parameter change, so that the label and the slider are read in
    // their new state.
    screen.refresh();
    EXPECT_EQ (screen.nameLabel->text, "CAB: OFF");
    EXPECT_NEAR (screen.nameLabel->colour.getFloatAlpha(), 0.45f, 0.01f) << "OFF dims the name";
    EXPECT_NEAR (screen.slider.getAlpha(), 0.5f, 0.01f);
}

TEST (ProductFaceControls, HistoryKeysShowWhetherTheyCanAct)
{
    FaceFixture f;
    // The keys need a size before they can be drawn into a snapshot.
    f.face->setSize (1672, 941);
    // Draws a key by itself and reads the blue of one pixel, two in from the left at half height,
    // as a measure of how bright its rim is.
    auto rimAlpha = [] (juce::Component& key) {
        const auto shot = key.createComponentSnapshot (key.getLocalBounds(), true, 1.0f);
        return shot.getPixelAt (2, shot.getHeight() / 2).getFloatBlue(); // the rim over the key's body
    };
    ASSERT_TRUE (f.workspace().historySnap().undoList.empty());
    const float idle = rimAlpha (*zephyramp::face::ConsoleProbe::undoKey (*f.face));
    const float register_ = rimAlpha (*zephyramp::face::ConsoleProbe::registerKeys (*f.face)[1]);
    // Compared with another key of the same face rather than with a fixed colour, so a change of
    // palette need not break the test.
    EXPECT_LT (idle, register_ * 0.75f) << "an undo key with nothing to undo is dimmed";
    f.setReal ("reverb_mix", 55.0f);
    f.undoSteps();
    // The keys are refreshed before the second snapshot, which must be at least a quarter brighter
    // than the idle one.
    f.face->refreshHistory();
    EXPECT_GT (rimAlpha (*zephyramp::face::ConsoleProbe::undoKey (*f.face)), idle * 1.25f);
}

TEST (ProductFaceControls, KnobReadoutsFollowTheKnobs)
{
    FaceFixture f;
    f.face->selectChannel (1); // three knobs: BASS, MIDDLE, TREBLE
    // With three knobs each slot has a parameter, full alpha and a readout in dB.
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (f.face->knobParams[i].isNotEmpty()) << i;
        EXPECT_FLOAT_EQ (f.face->knobReadouts[i]->getAlpha(), 1.0f);
        EXPECT_TRUE (f.face->knobReadouts[i]->text.endsWith (" dB")) << f.face->knobReadouts[i]->text;
    }
    EXPECT_FALSE (f.face->spareKnob.isVisible());
    f.face->selectChannel (0); // two knobs: BASS and TREBLE, the middle slot is the spare knob
    // An empty id marks a slot without a parameter; its readout stays in place, dimmed and at "0.0
    // dB".
    EXPECT_TRUE (f.face->knobParams[1].isEmpty());
    EXPECT_EQ (f.face->knobReadouts[1]->text, "0.0 dB");
    EXPECT_NEAR (f.face->knobReadouts[1]->getAlpha(), 0.35f, 0.01f);
    EXPECT_TRUE (f.face->spareKnob.isVisible());
}
} // namespace facetests

namespace facetests
{
TEST (ProductFaceControls, PopupClicksOnTheGlassOpenTheGlassMenu)
{
    FaceFixture f;
    int opened = 0;
    // Replaces the click handler with a counter, so what is tested is which clicks get through.
    f.face->glassClicks.onClick = [&] { ++opened; };
    auto& glass = *f.face->windscreen;
    // A plain left click must not open the menu; a right click and a left click with ctrl held
    // must.
    const std::pair<juce::ModifierKeys, int> cases[] {
        { juce::ModifierKeys::leftButtonModifier, 0 },
        { juce::ModifierKeys::rightButtonModifier, 1 },
        { juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier), 1 },
    };
    for (auto [mods, expected] : cases)
    {
        // Reset for each case, so the expected number is that of a single click.
        opened = 0;
        f.face->glassClicks.mouseDown (mouseAt (glass, { 400, 200 }, mods));
        EXPECT_EQ (opened, expected) << mods.getRawFlags();
    }
    EXPECT_GE (f.face->glassMenu().items.size(), 7u) << "the window sections";
}
} // namespace facetests

namespace facetests
{
TEST (ProductFaceControls, KnobReadoutsShowTheGainAwayFromTheCapturedPosition)
{
    FaceFixture f;
    f.face->selectChannel (1);
    // The id is taken from the face, so the test follows the knob in the first slot.
    const auto id = f.face->knobParams[0]; // BASS: captured at 50 of 100, -12 to +12 dB
    ASSERT_TRUE (id.isNotEmpty());
    auto& knob = f.parameter (id);
    // The middle of the knob is 0 dB and the whole range is 24 dB, so the gain is (position - 0.5)
    // * 24: 0.75 gives +6.0 and 0 gives -12.0. Zero carries no sign.
    const std::pair<float, const char*> cases[] { { 0.5f, "0.0 dB" }, { 1.0f, "+12.0 dB" }, { 0.0f, "-12.0 dB" }, { 0.75f, "+6.0 dB" } };
    for (auto [position, text] : cases)
    {
        knob.setValueNotifyingHost (position);
        EXPECT_EQ (f.face->knobReadouts[0]->text, juce::String (text)) << position;
    }
}
} // namespace facetests
