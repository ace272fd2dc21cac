// The console built over the real processor with the test face: every widget placed and bound,
// gestures as undo steps, the registers and the history from keys and commands, the window's
// scaling, the first start of the standalone application and the readouts.

#include "ConsoleFixture.h"

#include "../appkit/ScriptedRequest.h"
#include "../panel/KitTestSupport.h"

#include "panel/AboutBadge.h"

#include "panel/Clock.h"
#include "panel/ConsoleProbe.h"
#include "panel/ConsoleSeams.h"
#include "panel/ConsoleText.h"
#include "panel/GpuLog.h"
#include "processor/Choices.h"
#include "testkit/Artefacts.h"
#include "testkit/FakeBrowser.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
using namespace consoletest;
using zephyramp::face::Console;
using Probe = zephyramp::face::ConsoleProbe;

// Position and size are rounded separately, and exact halves go to the even number in the default
// rounding mode: 2.5 becomes 2 and 3.5 becomes 4. Comparisons with widget bounds are exact, so
// another rounding here would differ by a pixel.
juce::Rectangle<int> rounded (juce::Rectangle<float> r)
{
    return { (int) std::nearbyint (r.getX()), (int) std::nearbyint (r.getY()), (int) std::nearbyint (r.getWidth()),
             (int) std::nearbyint (r.getHeight()) };
}

TEST (Console, EveryWidgetIsPlacedAndBoundBothWays)
{
    ConsoleFixture f;
    auto& c = *f.face;
    const auto places = facetest::testPlaces();

    // Widget -> parameter: the widget shows the processor's value, and the processor follows the widget.
    struct Binding
    {
        // One row for each bound widget. The values in shown and move are normalised to 0..1 like
        // the parameter's own, so sliders and switches can run through the same loop.
        const char* id;
        std::function<float()> shown;
        std::function<void (float)> move; // as a gesture of the widget
        juce::Rectangle<float> place;
        juce::Component* widget;
    };
    // Builds the move function for a slider-like widget: the change is wrapped in a gesture start
    // and end, as a hand on the widget would do it. It keeps a reference, so the widget must
    // outlive the row.
    auto slider = [] (auto& w) {
        return [&w] (float x) {
            w.onGestureStart();
            w.onChange (x);
            w.onGestureEnd();
        };
    };
    auto& inFader = face::ConsoleProbe::inFader (c);
    auto& outFader = face::ConsoleProbe::outFader (c);
    const Binding bindings[] = {
        { "preamp_gain", [&] { return Probe::driveKnob (c).getValue(); }, slider (Probe::driveKnob (c)), places.drive, &Probe::driveKnob (c) },
        { "in_trim", [&] { return inFader.getValue(); }, slider (inFader), places.inFader, &inFader },
        { "out_trim", [&] { return outFader.getValue(); }, slider (outFader), places.outFader, &outFader },
        { "reverb_mix", [&] { return Probe::sliders (c)[0]->getValue(); }, slider (*Probe::sliders (c)[0]), places.sliders[0], Probe::sliders (c)[0].get() },
        { "delay_mix", [&] { return Probe::sliders (c)[1]->getValue(); }, slider (*Probe::sliders (c)[1]), places.sliders[1], Probe::sliders (c)[1].get() },
        { "cab_hpf_on", [&] { return Probe::keys (c)[0]->isOn() ? 1.0f : 0.0f; }, [&] (float x) { Probe::keys (c)[0]->onToggle (x > 0.5f); },
          juce::Rectangle<float> (56, 56).withCentre (places.keys[0]), Probe::keys (c)[0].get() },
        { "cab_lpf_on", [&] { return Probe::keys (c)[1]->isOn() ? 1.0f : 0.0f; }, [&] (float x) { Probe::keys (c)[1]->onToggle (x > 0.5f); },
          juce::Rectangle<float> (56, 56).withCentre (places.keys[1]), Probe::keys (c)[1].get() },
    };
    for (const auto& b : bindings)
    {
        SCOPED_TRACE (b.id);
        auto& p = f.parameter (b.id);
        EXPECT_TRUE (b.widget->isVisible());
        EXPECT_EQ (b.widget->getBounds(), rounded (b.place));
        // Checked before anything moves: a new console must already show the value the processor
        // holds.
        EXPECT_NEAR (b.shown(), p.getValue(), 1e-6f);

        // The far end of the range, so the change is large and also valid for a switch. A value of
        // 0.7 goes to 0 from the processor's side, and then the widget moves it to 1.
        const float elsewhere = p.getValue() > 0.5f ? 0.0f : 1.0f;
        p.setValueNotifyingHost (elsewhere);
        EXPECT_NEAR (b.shown(), elsewhere, 1e-6f) << "follows the processor";

        const float back = elsewhere > 0.5f ? 0.0f : 1.0f;
        b.move (back);
        EXPECT_NEAR (p.getValue(), back, 1e-6f) << "moves the parameter";
    }

    // The tone knobs of the default channel (DIRT: Bass, Middle, Treble) on the device's knobs.
    const juce::StringArray ids { "preamp_meas1", "preamp_meas2", "preamp_meas3" };
    // The device has three tone knobs and the console six places for them. The unused ones must be
    // hidden with their spots and carry an empty id, which is what the string array returns for an
    // index past its end.
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        auto& knob = *Probe::toneKnobs (c)[(size_t) i];
        EXPECT_EQ (knob.isVisible(), i < 3);
        EXPECT_EQ (Probe::toneSpots (c)[(size_t) i]->isVisible(), i < 3);
        EXPECT_EQ (Probe::knobIds (c)[(size_t) i], ids[i]);
        if (i >= 3)
            continue;
        // One value from each side: 0.25 is set on the parameter and read on the knob, then 0.75
        // goes the other way.
        f.parameter (ids[i]).setValueNotifyingHost (0.25f);
        EXPECT_NEAR (knob.getValue(), 0.25f, 1e-6f);
        knob.onGestureStart();
        knob.onChange (0.75f);
        knob.onGestureEnd();
        EXPECT_NEAR (f.parameter (ids[i]).getValue(), 0.75f, 1e-6f);
    }

    // Captions that follow parameters.
    f.setReal ("reverb_type", 1.0f);
    EXPECT_EQ (Probe::sliderNames (c).getValueText(), "Room");
    f.setReal ("delay_div", 12.0f);
    EXPECT_EQ (face::ConsoleProbe::delayValue (c).getValueText(), "1/16T");
    f.setReal ("delay_bpm", 98.0f);
    EXPECT_EQ (face::ConsoleProbe::tempoMark (c).getValueText(), "98 BPM");
    // With the cabinet off the caption says so whatever is loaded. Switched on again it only has
    // to say something else.
    f.setReal ("cab_on", 0.0f);
    EXPECT_EQ (Probe::cabCaption (c).getValueText(), "OFF");
    f.setReal ("cab_on", 1.0f);
    EXPECT_NE (Probe::cabCaption (c).getValueText(), "OFF");
    // Mute is set while the tuner is still off. The face shows mute only together with the tuner,
    // so switching the tuner off clears both flags, although the mute parameter stays on.
    f.setReal ("tuner_mute", 1.0f);
    f.setReal ("tuner_on", 1.0f);
    EXPECT_TRUE (face::ConsoleProbe::tunerFace (c).on && face::ConsoleProbe::tunerFace (c).mute);
    f.setReal ("tuner_on", 0.0f);
    EXPECT_FALSE (face::ConsoleProbe::tunerFace (c).on || face::ConsoleProbe::tunerFace (c).mute);

    // Everything else sits where the Places put it.
    const std::pair<juce::Component*, juce::Rectangle<float>> placed[] = {
        { &face::ConsoleProbe::tunerFace (c), places.tuner },         { &face::ConsoleProbe::inMeter (c), places.inMeter }, { &face::ConsoleProbe::outMeter (c), places.outMeter },
        { face::ConsoleProbe::lamps (c)[0].get(), places.lamps[0] }, { face::ConsoleProbe::lamps (c)[3].get(), places.lamps[3] },
        { &face::ConsoleProbe::versionCaption (c), places.version },
        { &face::ConsoleProbe::loadCaption (c), places.load },
        { &face::ConsoleProbe::presetCaption (c), places.preset },
        { &face::ConsoleProbe::gateCaption (c), places.gateDoor },
        { &face::ConsoleProbe::limiterCaption (c), places.limiterDoor },
        { &Probe::sliderNames (c), places.sliderNames },
        { &Probe::cabCaption (c), places.cabCaption },   { Probe::sliders (c)[2].get(), places.sliders[2] },
        { face::ConsoleProbe::undoKey (c).get(), juce::Rectangle<float> (54, 54).withCentre (places.holes[0]) },
        { face::ConsoleProbe::registerKeys (c)[3].get(), juce::Rectangle<float> (54, 54).withCentre (places.holes[5]) },
    };
    // Keys are given by their centre point in the places, so their squares are built around it;
    // the other widgets take their rectangle as it is.
    for (const auto& [widget, place] : placed)
        EXPECT_EQ (widget->getBounds(), rounded (place)) << widget->getName();
    EXPECT_EQ (face::ConsoleProbe::versionCaption (c).getValueText(), "v1.0.0");
    EXPECT_EQ (face::ConsoleProbe::gateCaption (c).getValueText(), "GATE");
    EXPECT_EQ (face::ConsoleProbe::limiterCaption (c).getValueText(), "LIMIT");
    EXPECT_EQ (face::ConsoleProbe::picture (c).maker, "HERON'S WAKE");
    EXPECT_EQ (face::ConsoleProbe::picture (c).product, "MARIGOLD BASS");
    // The last child of a component is drawn in front, so the callout must stay last or a widget
    // could cover it.
    EXPECT_EQ (face::ConsoleProbe::stage (c).getChildComponent (face::ConsoleProbe::stage (c).getNumChildComponents() - 1), &face::ConsoleProbe::nameTag (c)); // the callout is on top
    // Three separate rates: the pulse every 10 ms, the console's readouts four times a second and
    // the tuner about thirty times a second.
    EXPECT_TRUE (face::ConsoleProbe::pulse (c).isTimerRunning());
    EXPECT_EQ (face::ConsoleProbe::pulse (c).getTimerInterval(), 10);
    EXPECT_EQ (c.getTimerInterval(), 250);
    EXPECT_EQ (face::ConsoleProbe::tunerFace (c).getTimerInterval(), 33);
    // Building the console installs the log function in a process-wide hook.
    EXPECT_EQ (zephyramp::face::gpuLogHook.load(), &zephyramp::face::writeGpuLog);
    EXPECT_EQ (face::ConsoleProbe::webPictures (c).size(), 4u); // no lamp pictures in this Look
}

TEST (Console, WidgetsAreFoundByTheirIds)
{
    ConsoleFixture f;
    auto& c = *f.face;
    // A sample from each group of widgets, with first and last numbers of several rows. An id that
    // is renamed or shifted breaks every lookup by that id.
    const std::pair<const char*, juce::Component*> widgets[] {
        { "stage", &face::ConsoleProbe::stage (c) },
        { "drive", &Probe::driveKnob (c) },
        { "tone-0", Probe::toneKnobs (c)[0].get() },
        { "tone-5", Probe::toneKnobs (c)[5].get() },
        { "key-0", Probe::keys (c)[0].get() },
        { "key-7", Probe::keys (c)[7].get() },
        { "undo", face::ConsoleProbe::undoKey (c).get() },
        { "redo", face::ConsoleProbe::redoKey (c).get() },
        { "register-3", face::ConsoleProbe::registerKeys (c)[3].get() },
        { "slider-2", Probe::sliders (c)[2].get() },
        { "in-fader", &face::ConsoleProbe::inFader (c) },
        { "out-meter", &face::ConsoleProbe::outMeter (c) },
        { "lamp-3", face::ConsoleProbe::lamps (c)[3].get() },
        { "tuner", &face::ConsoleProbe::tunerFace (c) },
        { "delay-value", &face::ConsoleProbe::delayValue (c) },
        { "preset-caption", &face::ConsoleProbe::presetCaption (c) },
        { "name-tag", &face::ConsoleProbe::nameTag (c) },
    };
    for (const auto& [id, widget] : widgets)
        EXPECT_EQ (Probe::find (c, id), widget) << id;
    // The typed lookup also checks the class: the right id with the wrong type gives null, not a
    // badly cast pointer.
    EXPECT_EQ (Probe::find<face::ArtKnob> (c, "drive"), &Probe::driveKnob (c));
    EXPECT_EQ (Probe::find<face::PushButton> (c, "drive"), nullptr) << "another kind of widget";
    EXPECT_EQ (Probe::find (c, "no-such-widget"), nullptr);

    // No id names two widgets.
    std::map<juce::String, int> seen;
    // A named std::function, because a lambda held in auto can't call itself. It walks the whole
    // tree, so a duplicate inside a nested component is found too.
    std::function<void (juce::Component&)> count = [&] (juce::Component& parent) {
        for (auto* child : parent.getChildren())
        {
            // Components without an id are skipped; they would all be counted under one empty name
            // and look like duplicates.
            if (child->getComponentID().isNotEmpty())
                ++seen[child->getComponentID()];
            count (*child);
        }
    };
    count (c);
    for (const auto& [id, times] : seen)
        EXPECT_EQ (times, 1) << id;
}

TEST (Console, ADragIsOneUndoStepAndUndoRestoresIt)
{
    ConsoleFixture f;
    auto& c = *f.face;
    // Commits whatever building the console left outstanding, so the count is a true starting
    // point.
    const auto before = f.undoSteps();
    const float start = f.parameter ("in_trim").getValue();

    kit::Mouse mouse (face::ConsoleProbe::inFader (c));
    const auto centre = face::ConsoleProbe::inFader (c).getLocalBounds().getCentre().toFloat();
    mouse.down (centre.x, centre.y);
    // Ten moves of 8 pixels, 80 in all. The many changes of one drag must end as a single step,
    // which is counted after the release.
    for (int step = 1; step <= 10; ++step)
        mouse.dragTo (centre.x, centre.y - 8.0f * (float) step);
    EXPECT_EQ (face::ConsoleProbe::nameTag (c).getText(), "INPUT  " + zephyramp::face::levelText (f.real ("in_trim"))) << "the callout follows the drag";
    mouse.up (centre.x, centre.y - 80.0f);
    EXPECT_TRUE (face::ConsoleProbe::nameTag (c).getText().isEmpty());

    const float moved = f.parameter ("in_trim").getValue();
    EXPECT_GT (moved, start + 0.05f);
    EXPECT_EQ (f.undoSteps(), before + 1);
    c.undo();
    EXPECT_NEAR (f.parameter ("in_trim").getValue(), start, 1e-6f);
    // Undo must reach the widget as well as the parameter, or the lever would show a stale place.
    EXPECT_NEAR (face::ConsoleProbe::inFader (c).getValue(), start, 1e-6f);
    c.redo();
    EXPECT_NEAR (f.parameter ("in_trim").getValue(), moved, 1e-6f);

    // A double click restores the factory value, as one more step.
    mouse.doubleClick (centre.x, centre.y);
    EXPECT_NEAR (f.real ("in_trim"), 0.0f, 1e-6f);
    // The undo and the redo above cancel each other, so the count stood at one more than at the
    // start and the double click makes it two.
    EXPECT_EQ (f.undoSteps(), before + 2);
}

TEST (Console, LeverCalloutsShowTheLevelAboveTheLever)
{
    ConsoleFixture f;
    auto& c = *f.face;
    f.setReal ("in_trim", 3.5f);
    face::ConsoleProbe::inFader (c).onGestureStart();
    EXPECT_EQ (face::ConsoleProbe::nameTag (c).getText(), "INPUT  +3.5 dB");
    // Rounded to one decimal this would be minus zero; the text must drop the sign.
    f.setReal ("in_trim", -0.04f);
    // Handing the lever its own value refreshes the callout without moving anything.
    face::ConsoleProbe::inFader (c).onChange (face::ConsoleProbe::inFader (c).getValue());
    EXPECT_EQ (face::ConsoleProbe::nameTag (c).getText(), "INPUT  0.0 dB");
    face::ConsoleProbe::inFader (c).onGestureEnd();
    EXPECT_TRUE (face::ConsoleProbe::nameTag (c).getText().isEmpty());
}

TEST (Console, RegistersUndoAndRedoFromKeysAndCommands)
{
    ConsoleFixture f;
    auto& c = *f.face;
    auto& ws = f.workspace();
    // Committed as a step of register A, so that undoing later has 4.0 to leave and 0.0 to return
    // to.
    f.setReal ("in_trim", 4.0f);
    ws.commitLive();

    // Returns whether the console consumed the key. An unused key has to be passed on, so the
    // result matters as much as the effect.
    auto press = [&] (int code, juce::ModifierKeys mods = {}, juce::juce_wchar text = 0) {
        return c.keyPressed (juce::KeyPress (code, mods, text));
    };
    const juce::ModifierKeys ctrl (juce::ModifierKeys::ctrlModifier), ctrlShift (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);

    EXPECT_TRUE (press ('b', {}, 'b'));
    EXPECT_EQ (ws.active, 1);
    EXPECT_TRUE (face::ConsoleProbe::registerKeys (c)[1]->isOn());
    EXPECT_FALSE (face::ConsoleProbe::registerKeys (c)[0]->isOn());
    EXPECT_NEAR (f.real ("in_trim"), 4.0f, 1e-4f); // a register chosen the first time keeps the sound
    // Left uncommitted on purpose of the switch: register B must still hold -2.0 when it is chosen
    // again by its button.
    f.setReal ("in_trim", -2.0f);
    EXPECT_TRUE (press (0x0424, {}, 0x0444)); // the Russian key on A
    EXPECT_EQ (ws.active, 0);
    EXPECT_NEAR (f.real ("in_trim"), 4.0f, 1e-4f);
    face::ConsoleProbe::registerKeys (c)[1]->onClick();
    EXPECT_NEAR (f.real ("in_trim"), -2.0f, 1e-4f);
    face::ConsoleProbe::registerKeys (c)[0]->onClick();

    // Each register has its own history. The edit in B and the switches between registers are not
    // steps here, so one undo in A goes straight from 4.0 to 0.0.
    EXPECT_TRUE (press ('Z', ctrl));
    EXPECT_NEAR (f.real ("in_trim"), 0.0f, 1e-4f);
    EXPECT_TRUE (press ('Z', ctrlShift)); // tested before Ctrl+Z
    EXPECT_NEAR (f.real ("in_trim"), 4.0f, 1e-4f);
    face::ConsoleProbe::undoKey (c)->onClick();
    EXPECT_NEAR (f.real ("in_trim"), 0.0f, 1e-4f);
    EXPECT_TRUE (press ('Y', ctrl));
    EXPECT_NEAR (f.real ("in_trim"), 4.0f, 1e-4f);
    EXPECT_TRUE (face::ConsoleProbe::picture (c).isUndoable());

    EXPECT_FALSE (press ('A', juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 'A'));
    EXPECT_EQ (ws.active, 0);
    // The registers end at D, so E is free, and F without Ctrl doesn't mean full screen.
    EXPECT_FALSE (press ('E', {}, 'e'));
    EXPECT_FALSE (press ('F', {}, 'f'));
    EXPECT_FALSE (press (juce::KeyPress::escapeKey)); // not full screen: only offered to the face

    // Compared with the state before the key, so the check doesn't depend on the default of the
    // gate.
    const bool gate = f.real ("gate_on") > 0.5f;
    EXPECT_TRUE (press ('g', {}, 'g'));
    EXPECT_EQ (f.real ("gate_on") > 0.5f, ! gate);
}

TEST (Console, TheRegisterMenuCopiesOneRegisterIntoAnother)
{
    ConsoleFixture f;
    auto& c = *f.face;
    auto& ws = f.workspace();
    const auto menu = c.registerMenu (1);
    // Every item is listed, headers and separators included, so the comparison also proves that
    // the menu holds nothing else and never offers a copy onto itself.
    juce::StringArray items;
    for (const auto& item : menu.items)
        items.add (item.text);
    EXPECT_EQ (items, juce::StringArray ({ "Copy B to A", "Copy B to C", "Copy B to D" }));

    // A's sound copied into C, then C chosen.
    f.setReal ("in_trim", 6.0f);
    const auto copyA = c.registerMenu (0);
    for (const auto& item : copyA.items)
        if (item.text == "Copy A to C")
            item.action();
    // A is changed after the copy. A register chosen for the first time takes over the current
    // sound, so without the copy C would show 1.0; 6.0 proves that it was filled, and at the
    // moment of the copy.
    f.setReal ("in_trim", 1.0f);
    c.selectRegister (2);
    EXPECT_NEAR (f.real ("in_trim"), 6.0f, 1e-4f);
    // The busy flag must be down again after the switch, or later edits would be handled as part
    // of it.
    EXPECT_FALSE (ws.busy);
}

TEST (Console, TheStageScalesAndLetterboxesWithoutClippedText)
{
    ConsoleFixture f;
    auto& c = *f.face;
    struct Size
    {
        int w, h;
        float scale;
        float tx, ty;
        bool bars;
    };
    // The scale is the smaller of width / 1672 and height / 941, but the width's is kept while the
    // height overshoots by less than a pixel: 1024 wide needs 576.3 of 576. Beyond that the rest
    // is split into two bars: (1100 - 941) / 2 = 79.5, placed at 80, and (2000 - 1672) / 2 = 164.
    const Size sizes[] = {
        { 1024, 576, 1024.0f / 1672.0f, 0, 0, false },
        { 1672, 941, 1.0f, 0, 0, false },
        { 2560, 1440, 2560.0f / 1672.0f, 0, 0, false },
        { 1673, 941, 1673.0f / 1672.0f, 0, 0, false }, // within the one-pixel allowance
        { 1672, 1100, 1.0f, 0, 80, true },             // bars above and below
        { 2000, 941, 1.0f, 164, 0, true },             // bars beside
    };
    for (const auto& s : sizes)
    {
        SCOPED_TRACE (juce::String (s.w) + " x " + juce::String (s.h));
        c.setSize (s.w, s.h);
        // The scale sits on the diagonal of the transform and the offset of the bars in its last
        // column.
        const auto t = face::ConsoleProbe::stage (c).getTransform();
        EXPECT_NEAR (t.mat00, s.scale, 1e-5f);
        EXPECT_NEAR (t.mat11, s.scale, 1e-5f);
        EXPECT_NEAR (t.mat02, s.tx, 1e-4f);
        EXPECT_NEAR (t.mat12, s.ty, 1e-4f);
        // The stage keeps its design size whatever the window does; only the transform changes.
        // Widgets can therefore be placed once in design coordinates.
        EXPECT_EQ (face::ConsoleProbe::stage (c).getBounds(), juce::Rectangle<int> (0, 0, 1672, 941));
        // The whole stage lies inside the window.
        const auto shown = face::ConsoleProbe::stage (c).getBoundsInParent();
        EXPECT_TRUE (c.getLocalBounds().expanded (1).contains (shown)) << shown.toString();

        // Bars paint black, the stage's art shows through.
        const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
        // The pixel at (2, 2) lies in a bar in both layouts, above the stage or to the left of it.
        if (s.bars)
        {
            EXPECT_EQ (image.getPixelAt (2, 2), juce::Colours::black);
        }
        EXPECT_NE (image.getPixelAt (s.w / 2, s.h / 2), juce::Colours::black);
    }

    // No caption clips its text: every visible one fits, or squeezes itself to fit.
    for (auto* child : face::ConsoleProbe::stage (c).getChildren())
        if (auto* legend = dynamic_cast<zephyramp::face::Legend*> (child); legend != nullptr && legend->isVisible())
        {
            SCOPED_TRACE (legend->getNameText() + " " + legend->getValueText());
            // Half a pixel is allowed for text measured in fractions against a width in whole
            // pixels.
            EXPECT_TRUE (legend->shrinkToFit || legend->measure().total <= (float) legend->getWidth() + 0.5f);
            EXPECT_TRUE (face::ConsoleProbe::stage (c).getLocalBounds().contains (legend->getBounds()));
        }
    for (auto* child : face::ConsoleProbe::stage (c).getChildren())
    {
        if (child->isVisible())
        {
            EXPECT_TRUE (face::ConsoleProbe::stage (c).getLocalBounds().contains (child->getBounds())) << child->getBounds().toString();
        }
    }

    // The window keeps the aspect ratio and its limits.
    auto* constrainer = c.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 1672.0 / 941.0, 1e-9);
    // Both requests have the wrong shape and break a limit. 500 wide is raised to 960, and 960 x
    // 941 / 1672 gives 540; 3000 is cut to 2048, which gives 1153.
    for (const auto& [asked, expected] : { std::pair { juce::Rectangle<int> (0, 0, 500, 300), juce::Point<int> (960, 540) },
                                           std::pair { juce::Rectangle<int> (0, 0, 3000, 2000), juce::Point<int> (2048, 1153) } })
    {
        auto bounds = asked;
        // The flags mean a drag of the bottom and right edges. The empty rectangle stands for the
        // screen limits.
        constrainer->checkBounds (bounds, c.getBounds(), {}, false, false, true, true);
        EXPECT_EQ (bounds.getWidth(), expected.x);
        EXPECT_NEAR (bounds.getHeight(), expected.y, 1);
    }
}

TEST (Console, FacesWithoutSlidersOrFilterKeys)
{
    ConsoleFixture f;
    facetest::FaceOptions options;
    options.hasSliders = false;
    options.hasFilterKeys = false;
    // The editor goes before another face is built on the same processor. From here f.face no
    // longer points to a living console, so the rest of the test uses the new one only.
    f.editor.reset();
    // Declared after the fixture, so it is destroyed before the processor it listens to.
    facetest::TestFace bare (*f.processor, options);
    // The casts give the list a single element type, which a braced list in a loop needs.
    for (auto* hidden : { (juce::Component*) Probe::sliders (bare)[0].get(), (juce::Component*) Probe::sliders (bare)[1].get(),
                          (juce::Component*) Probe::sliders (bare)[2].get(), (juce::Component*) &Probe::sliderNames (bare),
                          (juce::Component*) &face::ConsoleProbe::delayName (bare), (juce::Component*) &face::ConsoleProbe::delayValue (bare), (juce::Component*) &face::ConsoleProbe::tempoMark (bare),
                          (juce::Component*) &Probe::cabCaption (bare), (juce::Component*) Probe::keys (bare)[0].get(), (juce::Component*) Probe::keys (bare)[1].get() })
        EXPECT_FALSE (hidden->isVisible());
    for (auto* shown : { (juce::Component*) &Probe::driveKnob (bare), (juce::Component*) &face::ConsoleProbe::inFader (bare), (juce::Component*) &face::ConsoleProbe::outFader (bare),
                         (juce::Component*) &face::ConsoleProbe::inMeter (bare), (juce::Component*) face::ConsoleProbe::lamps (bare)[2].get() })
        EXPECT_TRUE (shown->isVisible());

    // The filter keys are unbound: toggling one moves nothing.
    const float hpf = f.parameter ("cab_hpf_on").getValue();
    // An unbound key has an empty handler, so a press has nothing to call.
    EXPECT_FALSE (static_cast<bool> (Probe::keys (bare)[0]->onToggle));
    EXPECT_EQ (f.parameter ("cab_hpf_on").getValue(), hpf);
    // With the filter keys gone, the switches either start at the first key or there are no keys
    // at all.
    EXPECT_TRUE (Probe::keyLayout (bare).keys.empty() || Probe::keyLayout (bare).firstSwitch == 0);
}

TEST (Console, FollowingAParameterTheTreeLacksBindsNothing)
{
    ConsoleFixture f;
    auto& c = *f.face;
    // The console may already follow many parameters, so only the difference counts: nothing is
    // added for an unknown id and exactly one for a known one.
    const auto kept = face::ConsoleProbe::attachments (c).size();
    bool called = false;
    EXPECT_EQ (c.follow ("no_such_parameter", [&] (float) { called = true; }), nullptr);
    EXPECT_EQ (face::ConsoleProbe::attachments (c).size(), kept);
    ASSERT_NE (c.follow ("in_trim", [&] (float) { called = true; }), nullptr);
    EXPECT_EQ (face::ConsoleProbe::attachments (c).size(), kept + 1);
    f.setReal ("in_trim", 3.0f);
    EXPECT_TRUE (called);
}

TEST (Console, TheFirstStandaloneStartKeepsTheBassProductMono)
{
    // Outlives the guard and the fixture, since the standalone link holds a reference to it.
    juce::PropertySet settings;
    {
        // Made before the fixture, because the processor type and the link are read while the
        // processor and the console are built. Being destroyed after the fixture, it puts the link
        // back only when nobody uses it any more.
        ScopedStandalone standalone;
        standalone.nextIsStandalone (settings);
        ConsoleFixture f;
        // The type applies to the next processor made, so it is reset as soon as this one exists.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        EXPECT_TRUE (f.face->isStandalone());
        // The mark that the first start has been handled. Later starts find it and leave the mode
        // alone.
        EXPECT_TRUE (settings.getBoolValue ("stereoSpaceSet"));
        EXPECT_EQ (juce::roundToInt (f.real ("stereo_mode")), 0); // a bass product's own mode: Mono
        EXPECT_TRUE (face::ConsoleProbe::memoryCaption (*f.face).isVisible()); // the standalone shows its memory
        EXPECT_TRUE (face::ConsoleProbe::memoryCaption (*f.face).getValueText().endsWith (" MB"));

        // The user's choice survives the next start.
        f.setReal ("stereo_mode", 1.0f);
        // Only the editor is rebuilt, over the same processor and settings, which is what a second
        // start looks like to the console. Without the mark the mode would fall back to 0. f.face
        // is stale after this line.
        f.editor.reset();
        f.editor.reset (f.processor->createEditorIfNeeded());
        EXPECT_EQ (juce::roundToInt (f.real ("stereo_mode")), 1);
    }

    // In a plug-in: no first-start rule and no memory readout.
    ConsoleFixture plugin;
    EXPECT_FALSE (plugin.face->isStandalone());
    EXPECT_FALSE (face::ConsoleProbe::memoryCaption (*plugin.face).isVisible());
}

TEST (Console, FullScreenAndTheWindowTitleOfTheStandalone)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    juce::PropertySet settings;
    {
        ScopedStandalone standalone;
        standalone.nextIsStandalone (settings);
        ConsoleFixture f;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        auto& c = *f.face;
        juce::DocumentWindow window ("Untitled", juce::Colours::black, juce::DocumentWindow::closeButton, true);
        // With a native title bar the system would draw it; JUCE's own has a height that can be
        // measured and must drop to 0 in full screen.
        window.setUsingNativeTitleBar (false);
        juce::TextButton options ("Options");
        // Called through Component because the button belongs to the window itself, beside the
        // content, not inside it.
        window.Component::addAndMakeVisible (options);
        // Non-owned: the fixture's editor still owns the console, and the window only shows it. It
        // must be taken out before the window goes.
        window.setContentNonOwned (&c, true);
        window.setTopLeftPosition (40, 30);
        window.setVisible (true);
        // The title is in place only after the messages have run.
        mbtest::drainMessages (100);
        EXPECT_EQ (window.getName(), juce::String::fromUTF8 ("Heron\xe2\x80\x99s Wake Marigold Bass"));
        const int titleBar = window.getTitleBarHeight();
        ASSERT_GT (titleBar, 0);

        struct Step
        {
            juce::KeyPress key;
            bool fullScreen;
        };
        // Every way in and out, in one sequence, so each row starts from the state the row before
        // has left. Ctrl+F and F11 toggle, while Escape only leaves.
        const Step steps[] = {
            { juce::KeyPress ('F', juce::ModifierKeys::ctrlModifier, 0), true },
            { juce::KeyPress (juce::KeyPress::F11Key), false },
            { juce::KeyPress (juce::KeyPress::F11Key), true },
            { juce::KeyPress (juce::KeyPress::escapeKey), false },
            { juce::KeyPress (juce::KeyPress::escapeKey), false }, // not consumed outside full screen
        };
        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.key.getTextDescription());
            const bool was = face::ConsoleProbe::fullScreen (c);
            // Escape is consumed only if there was a full screen to leave; the other keys are
            // consumed in either state.
            EXPECT_EQ (c.keyPressed (step.key), was || step.key.getKeyCode() != juce::KeyPress::escapeKey);
            mbtest::drainMessages (50);
            EXPECT_EQ (face::ConsoleProbe::fullScreen (c), step.fullScreen);
            EXPECT_EQ (window.getTitleBarHeight(), step.fullScreen ? 0 : titleBar);
            EXPECT_EQ (options.isVisible(), ! step.fullScreen);
            EXPECT_EQ (juce::Desktop::getInstance().getKioskModeComponent() == &window, step.fullScreen);
            // A ratio of 0 means no fixed shape. The window's usual one has to be lifted, or it
            // couldn't fill a display of other proportions, and must come back afterwards.
            EXPECT_NEAR (c.getConstrainer()->getFixedAspectRatio(), step.fullScreen ? 0.0 : 1672.0 / 941.0, 1e-9);
        }
        // Leaving full screen remembers where the window was.
        EXPECT_EQ (settings.getIntValue ("windowX", -1), 40);
        window.clearContentComponent();
    }

    // In a plug-in the keys do nothing to the host's window.
    ConsoleFixture plugin;
    // The same key in a window that belongs to a host: neither its state nor its title may change.
    juce::DocumentWindow window ("Host", juce::Colours::black, 0, true);
    window.setContentNonOwned (plugin.face, true);
    plugin.face->keyPressed (juce::KeyPress (juce::KeyPress::F11Key));
    EXPECT_FALSE (face::ConsoleProbe::fullScreen (*plugin.face));
    EXPECT_EQ (window.getName(), "Host");
    window.clearContentComponent();
}

TEST (Console, TheFourHertzReadouts)
{
    ConsoleFixture f;
    auto& c = *f.face;
    auto& report = probe (*f.processor).chain.report;
    const zephyramp::face::Ink ink;
    // One load for each colour: 91 takes the state colour, 80 the values colour and 37.4 the
    // dimmed words, shown as 37%. The load is stored directly and read at the tick made by hand.
    const std::pair<float, juce::Colour> loads[] = { { 91.0f, ink.state }, { 80.0f, ink.values }, { 37.4f, ink.words.withAlpha (0.85f) } };
    for (const auto& [load, colour] : loads)
    {
        report.dspLoad.store (load);
        c.timerCallback();
        EXPECT_EQ (face::ConsoleProbe::loadCaption (c).getNameText(), "CPU");
        EXPECT_EQ (face::ConsoleProbe::loadCaption (c).getValueText(), juce::String (juce::roundToInt (load)) + "%");
        EXPECT_EQ (face::ConsoleProbe::loadCaption (c).valuesColour, colour) << load;
    }

    // The drive knob's readout follows the stepped mapping once the steps are on.
    c.setDriveSteps (true);
    // The switch is kept in the smoothing parameter, so turning the steps on or off is visible to
    // the host and to the history.
    EXPECT_LT (f.real ("preamp_smooth"), 0.5f);
    c.setDriveSteps (false);
    EXPECT_GT (f.real ("preamp_smooth"), 0.5f);
}

TEST (Console, LampsShowClipsHoldsAndFades)
{
    ConsoleFixture f;
    auto& lamp = *face::ConsoleProbe::lamps (*f.face)[0];
    double now = 1000.0;
    // The lamp measures its hold and fade on this clock, so moving the variable and ticking the
    // lamp by hand replaces real waiting.
    zephyramp::face::ScopedClock clock ([&now] { return now; });
    probe (*f.processor).chain.meters.inputClip.store (true);
    // The tick takes the clip flag and clears it in one operation, so a clip lights the lamp once
    // and one arriving meanwhile isn't lost.
    lamp.timerCallback();
    EXPECT_FLOAT_EQ (lamp.getBrightness(), 1.0f);
    EXPECT_FALSE (probe (*f.processor).chain.meters.inputClip.load()); // taken by exchange
    // Full light holds for a second after the clip, then falls evenly over half a second. At 999
    // ms it is still 1, at 1250 ms a quarter second of fading leaves 0.5, and at 1550 ms it is
    // out.
    now += 999.0;
    lamp.timerCallback();
    EXPECT_FLOAT_EQ (lamp.getBrightness(), 1.0f);
    now += 251.0;
    lamp.timerCallback();
    EXPECT_NEAR (lamp.getBrightness(), 0.5f, 0.01f);
    now += 300.0;
    lamp.timerCallback();
    EXPECT_FLOAT_EQ (lamp.getBrightness(), 0.0f);

    // The gate lamp: half lit at 10 dB of attenuation; the limiter's dark while it does nothing.
    probe (*f.processor).chain.meters.gateLevelDb.store (-10.0f);
    face::ConsoleProbe::lamps (*f.face)[2]->timerCallback();
    EXPECT_NEAR (face::ConsoleProbe::lamps (*f.face)[2]->getBrightness(), 0.5f, 1e-6f);
    face::ConsoleProbe::lamps (*f.face)[3]->timerCallback();
    EXPECT_FLOAT_EQ (face::ConsoleProbe::lamps (*f.face)[3]->getBrightness(), 0.0f);
}

TEST (Console, TheFaceFollowsTheSmoothingAndRepairsOnlyAMissingChannel)
{
    ConsoleFixture f;
    auto& c = *f.face;
    auto& ws = f.workspace();
    // The starting point has to be smooth, or the change to steps below would prove nothing.
    ASSERT_FALSE (face::ConsoleProbe::driveSteps (c));
    ASSERT_GT (f.real ("preamp_smooth"), 0.5f);

    // The smoothing off, by a host or by undoing into a history that holds it: the face turns the
    // drive in steps and leaves the parameter as it is.
    f.setReal ("preamp_smooth", 0.0f);
    // Two commits after the smoothing went off, so one undo lands on a step that still holds it
    // off. The face must follow that step and not write the parameter back.
    f.setReal ("in_trim", 2.0f);
    ws.commitLive();
    f.setReal ("in_trim", 3.0f);
    ws.commitLive();
    mbtest::drainMessages (30);
    EXPECT_FALSE (face::ConsoleProbe::repairPending (c));
    EXPECT_LT (f.real ("preamp_smooth"), 0.5f);
    EXPECT_TRUE (face::ConsoleProbe::driveSteps (c));
    c.undo();
    mbtest::drainMessages (30);
    EXPECT_LT (f.real ("preamp_smooth"), 0.5f);
    EXPECT_NEAR (f.real ("in_trim"), 2.0f, 1e-4f);

    // A state without the channel's node is repaired once, absorbed into no step of its own.
    auto& state = f.processor->parameters.state;
    // Removed without an undo manager, so the tree records no undo action for it.
    state.removeChild (state.getChildWithName (f.engine().channels.lineup.world), nullptr);
    // Counted after the removal, because counting commits outstanding changes. Any step added
    // later could come only from the repair.
    const auto steps = f.undoSteps();
    // This finds the missing node and posts the repair instead of doing it in the call. The
    // pending flag keeps a second refresh from posting another.
    c.refreshHistory();
    EXPECT_TRUE (face::ConsoleProbe::repairPending (c));
    c.refreshHistory(); // another change before it runs posts nothing more
    mbtest::drainMessages (30);
    EXPECT_FALSE (face::ConsoleProbe::repairPending (c));
    EXPECT_TRUE (state.getChildWithName (f.engine().channels.lineup.world).isValid());
    EXPECT_EQ (f.undoSteps(), steps);
}

TEST (Console, FilesDroppedOnADrawnCabinetProductAreRefused)
{
    ConsoleFixture f;
    mbtest::TempDir dir;
    const auto wav = juce::File (juce::String (dir.path().string())).getChildFile ("cab.wav");
    // The file really exists and has a sound file's name, so the refusal comes from the product
    // and not from a missing file. Refusing at the drag stage means the drop is never delivered.
    wav.replaceWithText ("RIFF");
    EXPECT_FALSE (f.face->isInterestedInFileDrag ({ wav.getFullPathName() }));
}
} // namespace

namespace
{
TEST (Console, AFreshInstallAsksNoUpdateWhenTheConsoleOpens)
{
    // The product's badge over the processor's own (fresh) "update.settings", with a scripted
    // transport in place of the network.
    auto script = std::make_shared<requesttest::Script>();
    // The reply offers a version above the product's own 1.0.0, so it would count as an update if
    // anybody asked for it.
    script->body = requesttest::siteReply ("1.2.0");
    // Declared outside the scope of the fixture, because the badge keeps using this checker until
    // the console is gone.
    std::unique_ptr<brightloom::appkit::UpdateChecker> checker;
    // Set before the console is built, since it asks for its badge while being built.
    zephyramp::face::setBadgeMaker ([&] (const zephyramp::face::BadgeInfo& info) {
        // The processor's own configuration with only the transport exchanged, so the decision
        // whether to ask is still made from the real, fresh settings.
        auto config = info.checker->configuration();
        config.requestFactory = requesttest::scriptedFactory (script);
        checker = std::make_unique<brightloom::appkit::UpdateChecker> (config);
        auto scripted = info;
        scripted.checker = checker.get();
        return zephyramp::face::makeAboutBadge (scripted);
    });
    {
        ConsoleFixture f;
        // Proves that the badge maker was used at all. Without it the silence checked below would
        // mean nothing.
        ASSERT_NE (checker, nullptr);
        // Gives a request posted at opening the time to start; the script counts those made.
        mbtest::drainMessages (50);
        EXPECT_FALSE (checker->isChecking());
        EXPECT_EQ (script->made, 0);
    }
    // The maker refers to local variables of this test, so it has to be removed before they go.
    zephyramp::face::setBadgeMaker (nullptr);
}

/** Children of this process that ended and were never waited for. */
int zombieChildren()
{
    const auto me = std::to_string (::getpid());
    int count = 0;
    // With an error code, an unreadable directory gives no entries and a count of 0 instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc", error))
    {
        // Entries that aren't processes have no such file to read, and a process may end between
        // the listing and the opening. Both are simply skipped.
        std::ifstream in (entry.path() / "stat");
        std::string line;
        if (! std::getline (in, line) || line.rfind (')') == std::string::npos)
            continue;
        // The second field is the program's name in brackets and may itself contain spaces or
        // brackets, so reading starts after the last one. From "12 (a) b) Z 7" this leaves "Z 7":
        // the state, then the parent's id.
        std::istringstream rest (line.substr (line.rfind (')') + 1));
        std::string state, parent;
        rest >> state >> parent;
        count += state == "Z" && parent == me ? 1 : 0;
    }
    return count;
}

// The emblem opens its page through the one validated link launcher: an address that launcher
// refuses starts nothing, and a good one is xdg-open's only argument, waited for once it ends.
TEST (Console, TheEmblemOpensItsPageThroughTheLinkLauncher)
{
    ConsoleFixture f;
    mbtest::FakeBrowser browser;
    // Children of earlier tests may still be around, so the count is compared with this and not
    // with zero.
    const int zombies = zombieChildren();
    // A space, quotes and a shell expression, which the launcher must refuse as a whole rather
    // than clean up and open.
    face::ConsoleProbe::emblemLink (*f.face) = "https://heronswake.com/a b\"$(id)\"";
    face::ConsoleProbe::emblem (*f.face).onClick();
    // Nothing may arrive within the wait, so a refused address costs the full 300 ms.
    EXPECT_EQ (browser.recorded (300), std::nullopt);

    face::ConsoleProbe::emblemLink (*f.face) = "https://heronswake.com/amps/marigold-bass";
    face::ConsoleProbe::emblem (*f.face).onClick();
    EXPECT_EQ (browser.recorded(), "1\nhttps://heronswake.com/amps/marigold-bass\n");
    // Not more than before, rather than equal: an older child may be collected in the meantime.
    // The wait is needed because the program ends on its own time.
    EXPECT_TRUE (mbtest::drainUntil ([zombies] { return zombieChildren() <= zombies; }, 3000)) << "xdg-open left a zombie";
}

TEST (Console, SnapshotOfTheTestFace)
{
    ConsoleFixture f;
    auto& c = *f.face;
    // The design size, so the stage is drawn at scale 1 without bars.
    c.setSize (1672, 941);
    // One tick by hand fills the readouts before the picture is taken.
    c.timerCallback();
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getWidth(), 1672);
    EXPECT_TRUE (mbtest::saveArtefact (image, "console-snapshot.png"));
}

TEST (Console, OnTheScreenInAWindow)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    ConsoleFixture f;
    auto& c = *f.face;
    juce::DocumentWindow window ("Console", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar (false);
    // Without a title bar the content starts at the window's corner and takes the whole of it.
    window.setTitleBarHeight (0);
    // The window doesn't take its size from the console here; the content size set below decides,
    // and the console has to scale to it.
    window.setContentNonOwned (&c, false);
    window.setTopLeftPosition (0, 0);
    window.setContentComponentSize (1280, 720);
    window.setVisible (true);
    mbtest::drainMessages (400);
    EXPECT_TRUE (c.isShowing());
    EXPECT_NEAR (c.getWidth(), 1280, 2);
    // Compared with the width the console really got, which a window manager may have changed by a
    // pixel or two.
    EXPECT_NEAR (face::ConsoleProbe::stage (c).getTransform().mat00, (float) c.getWidth() / 1672.0f, 1e-5f);

    // What the X server shows, grabbed from the root window.
    const auto shot = juce::File (MB_ARTEFACTS).getChildFile ("console-screen.png");
    // A picture left by an earlier run would otherwise be read as this one if the grab failed.
    shot.deleteFile();
    juce::ChildProcess grab;
    if (! grab.start (juce::StringArray { "import", "-window", "root", shot.getFullPathName() }))
    {
        // Skipping returns at once, so the console is taken out of the window first, here as at
        // the end.
        window.clearContentComponent();
        GTEST_SKIP() << "no screen grabber";
    }
    grab.waitForProcessToFinish (20000);
    const auto image = juce::ImageFileFormat::loadFrom (shot);
    ASSERT_TRUE (image.isValid());
    // The same console drawn off screen is the reference, so the check needs no stored picture.
    const auto shown = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    // The window's middle on the screen is the console's middle.
    const auto centre = c.getScreenBounds().getCentre();
    const auto onScreen = image.getPixelAt (centre.x, centre.y);
    const auto drawn = shown.getPixelAt (shown.getWidth() / 2, shown.getHeight() / 2);
    // Each channel may differ by 8 of 255, since the path to the screen can alter a colour
    // slightly.
    EXPECT_NEAR (onScreen.getRed(), drawn.getRed(), 8);
    EXPECT_NEAR (onScreen.getGreen(), drawn.getGreen(), 8);
    EXPECT_NEAR (onScreen.getBlue(), drawn.getBlue(), 8);
    window.clearContentComponent();
}
} // namespace
