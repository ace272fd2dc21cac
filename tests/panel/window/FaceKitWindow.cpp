// Shows every widget of the face kit in one window, in their states, for a look by eye:
//   mb_face_kit_window <snapshot.png> [<ready file> <quit file>]
// It writes its own snapshot (createComponentSnapshot) once the window is painted, then touches the
// ready file and waits, up to 30 s, for the quit file, so that a script can screenshot the screen.
#include "../KitTestSupport.h"

#include "appkit/InputList.h"
#include "panel/ArtKnob.h"
#include "panel/DetentLever.h"
#include "panel/Emblem.h"
#include "panel/Lamp.h"
#include "panel/Legend.h"
#include "panel/NameTag.h"
#include "panel/Picture.h"
#include "panel/PushButton.h"
#include "panel/SegmentMeter.h"
#include "panel/Sheet.h"
#include "panel/Sliders.h"
#include "panel/Typography.h"
#include "panel/WordKey.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

namespace face = zephyramp::face;

namespace
{
// Builds one board holding the widgets of the kit, drives them into chosen states, and writes the
// result as a PNG. The constructor of the board does the staging: it places the widgets, sets
// their values, sends fake mouse events and steps animations by hand, so everything is in its
// state before the first paint. The application then snapshots the board and, when two more file
// names are given and a display exists, shows it in a window. From there a timer polls, announcing
// the window through one file and leaving on the other or after a time limit.
constexpr float stageScale = 0.75f; // the 1672 x 941 stage in a 1254 x 706 window

/** A knob body: a dark disc with a rim and a soft highlight, on a transparent margin. */
juce::Image knobPicture (int size, juce::Colour tint)
{
    return kit::drawn (size, size, [&] (juce::Graphics& g) {
        // The margin grows with the picture: at size 160 it is 9.6 pixels a side, leaving a disc
        // 140.8 wide.
        const auto disc = juce::Rectangle<float> (0, 0, (float) size, (float) size).reduced (size * 0.06f);
        // A radial gradient centred up and left of the middle, which puts the highlight there and
        // lets the tint darken towards the lower right.
        g.setGradientFill (juce::ColourGradient (tint.brighter (0.6f), disc.getX() + disc.getWidth() * 0.3f, disc.getY() + disc.getHeight() * 0.25f,
                                                 tint.darker (0.8f), disc.getRight(), disc.getBottom(), true));
        g.fillEllipse (disc);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawEllipse (disc.reduced (1.0f), 2.0f);
        g.setColour (juce::Colour (0xff101018));
        g.fillEllipse (disc.reduced (size * 0.16f));
        g.setColour (tint.withAlpha (0.5f));
        g.drawEllipse (disc.reduced (size * 0.16f), 1.5f);
    });
}

/** A fader cap: a ridged grey block, taller than wide. */
juce::Image capPicture()
{
    return kit::drawn (40, 72, [] (juce::Graphics& g) {
        const juce::Rectangle<float> body (6, 4, 28, 64);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffd8d4e2), 6, 4, juce::Colour (0xff4a4756), 34, 68, false));
        g.fillRoundedRectangle (body, 4.0f);
        g.setColour (juce::Colour (0xff1a1822));
        // Ridges start at y 20, 28, 36, 44 and 52. The saffron line is drawn after them, from 35
        // to 37, so it lies across the middle of the 72 pixel picture and over the upper half of
        // the third ridge.
        for (int i = 0; i < 5; ++i)
            g.fillRect (9.0f, 20.0f + i * 8.0f, 22.0f, 2.0f);
        g.setColour (face::saffron);
        g.fillRect (8.0f, 35.0f, 24.0f, 2.0f);
    });
}

/** The background: the stage art, drawn once into the picture's cache. */
class BoardPicture final : public face::Picture
{
public:
    // Everything here is in stage units, 1672 x 941. The transform the board sets on the picture
    // shrinks it to the window, so a frame at x 1100 lands at 825.
    void drawArt (juce::Graphics& g, float) override
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1c1a2a), 0, 0, juce::Colour (0xff07060c), 0, 941, false));
        g.fillRect (0, 0, stageWidth, stageHeight);
        g.setColour (juce::Colour (0xff2a2640));
        for (auto r : { juce::Rectangle<float> (20, 90, 520, 430), juce::Rectangle<float> (560, 90, 520, 430),
                        juce::Rectangle<float> (1100, 90, 552, 430), juce::Rectangle<float> (20, 540, 1632, 380) })
            g.drawRoundedRectangle (r, 14.0f, 2.0f);

        face::Ink ink;
        ink.edge = juce::Colour (0xaa000000);
        face::drawPressedText (ink, g, maker, ink.words, { 20, 10, 800, 40 }, 26.0f, 0.2f);
        face::drawTrackedText (g, product, face::faceFont (44.0f), juce::Justification::centredLeft, { 40, 40, 900, 48 }, 0.12f);
        g.setColour (face::saffron);
        face::drawCaption (g, "OUTLINED 1.5", face::saffron, { 1100, 20, 540, 50 }, 30.0f, 0.05f, 1.5f);
        const auto label = face::labelFont (face::faceTypeface());
        g.setColour (ink.values);
        face::drawTrackedText (g, "DSP LOAD", label, 33, { 1110, 470, 300, 30 }, 0.1f);
        face::drawTrackedText (g, "MEAN / WORST", label, 34, { 1330, 470, 300, 30 }, 0.08f);
        juce::Path glow;
        glow.addRoundedRectangle (1120.0f, 560.0f, 500.0f, 340.0f, 16.0f);
        face::glowStroke (g, glow, face::violet);
    }
};

/** A lever drawn as a slot with a handle, 30 pixels a detent. */
class SlotLever final : public face::DetentLever
{
public:
    SlotLever() : DetentLever (4) {}
    // Detent 0 sits at y 20 and each further one 36 lower, so detent 3 is at 128. This and
    // coordinateToPosition must stay exact inverses, or a coordinate would turn into a position
    // other than the one painted there.
    float positionToCoordinate (float p) const override { return 20.0f + 36.0f * p; }
    float coordinateToPosition (float y) const override { return (y - 20.0f) / 36.0f; }
    void paint (juce::Graphics& g) override
    {
        const float cx = getWidth() / 2.0f;
        g.setColour (juce::Colour (0xff020205));
        // The slot runs from y 12 to 136, which is 8 beyond the first and last detent. That is
        // half the height of the handle, so the handle stays within the slot at both ends.
        g.fillRoundedRectangle (cx - 4, 12, 8, positionToCoordinate (3) - 4, 4);
        for (int d = 0; d < getDetentCount(); ++d)
        {
            // The bright tick follows the detent, while the handle below follows the position,
            // which can be fractional. In travel the two therefore need not line up.
            g.setColour (d == getDetent() ? face::saffron : face::lilac.withAlpha (0.5f));
            g.fillRect (cx + 12, positionToCoordinate ((float) d) - 1, 10.0f, 2.0f);
        }
        const float y = positionToCoordinate (getPosition());
        g.setColour (juce::Colour (0xffb9b5c6));
        g.fillRoundedRectangle (cx - 16, y - 8, 32, 16, 5);
    }
};

// Owns the widgets and the pictures they draw with. Widgets are laid out in window pixels; only
// the background picture works in stage units. Several members hold pointers or references to
// others, so the order of declaration below matters.
class Board final : public juce::Component
{
public:
    // Runs in a fixed order: place and configure the widgets, then send mouse events, then step
    // the animations. The steps at the end rely on values and bounds set before them.
    Board()
        : driveArt (knobPicture (160, juce::Colour (0xff6050a0))), toneArt (knobPicture (96, juce::Colour (0xff406080))),
          cap (capPicture()), drive (&driveArt, { 0.25f, 0.78f }, 0.1f), tone (&toneArt, { 0.3f, 0.8f }, 0.12f),
          bare (nullptr, { 0.3f, 0.8f }, 0.12f), reverb (&cap, face::violet.darker (0.6f), face::violet, 0),
          cabinet (&cap, face::saffron.darker (0.6f), face::saffron, 5), inFader (&cap), outFader (&cap),
          meterBar ([] { return 0.0f; }), meterDots ([] { return -20.0f; }),
          clipLamp (nullptr, [] { return 1.0f; }, 1000, 500), gateLamp (nullptr, [] { return 0.45f; }, 150, 350),
          darkLamp (nullptr, [] { return 0.0f; }, 300, 400), off ("A"), lit ("B"), disabled ("C"), pressed ("D"),
          copy ("Copy"), save ("Save"), copied ("Copy"), dead ("Off"), caption (21.2265625f), reading (21.2265625f)
    {
        setSize (juce::roundToInt (1672 * stageScale), juce::roundToInt (941 * stageScale));
        picture.maker = "HERON'S WAKE";
        picture.product = "MARIGOLD BASS";
        // The bounds are the full stage and the transform scales them, giving 1254 x 705.75 on the
        // board.
        picture.setTransform (juce::AffineTransform::scale (stageScale));
        picture.setBounds (0, 0, face::Picture::stageWidth, face::Picture::stageHeight);
        addAndMakeVisible (picture);

        // Each call adds its component in front of those added before, so the order of the calls
        // is also the stacking order.
        auto place = [this] (juce::Component& c, int x, int y, int w, int h) {
            addAndMakeVisible (c);
            c.setBounds (x, y, w, h);
        };

        // Knobs: the drive knob hovered with its ring, a tone knob, a knob without a picture.
        place (drive, 40, 110, 150, 150);
        drive.setValue (0.68f);
        // The centre is that of the drive knob: 40 + 75 across and 110 + 75 down. Moving the knob
        // means moving this point too.
        ring = std::make_unique<face::KnobRing> (drive, face::saffron, juce::Point<float> (115, 185), 88, 5);
        addAndMakeVisible (*ring);
        // The order of these two calls matters: the ring goes behind the knob, then the picture
        // behind the ring. The other way round, the picture, which fills the board, would cover
        // the ring.
        ring->toBack();
        picture.toBack();
        place (tone, 250, 130, 90, 90);
        tone.setValue (0.25f);
        place (bare, 250, 250, 70, 70);
        bare.setValue (1.0f);
        place (lever, 350, 90, 60, 160);

        // Push buttons: off, lit, disabled and held down.
        place (off, 40, 290, 50, 50);
        place (lit, 100, 290, 50, 50);
        lit.setOn (true);
        place (disabled, 160, 290, 50, 50);
        disabled.setEnabled (false);
        place (pressed, 220, 290, 50, 50);

        // Word keys: rest, accent, a feedback word, disabled.
        place (copy, 40, 355, 90, 28);
        place (save, 140, 355, 90, 28);
        save.accent = true;
        place (copied, 240, 355, 90, 28);
        copied.say ("Copied", 30000);
        place (dead, 340, 355, 60, 28);
        dead.setEnabled (false);

        // Legends: a name and value with the changed mark, and a squeezed one.
        place (caption, 30, 390, 360, 30);
        caption.setTexts ("Preset", "Deep Dub");
        caption.changedMark = true;
        place (reading, 430, 300, 130, 30);
        reading.setTexts ("Reverb", "Cathedral");
        reading.shrinkToFit = true;

        // Emblem: the maker's logo lit by its lamp.
        emblem.setBounds (430, 120, 110, 110);
        // The shape is given in the coordinates of the board, matching the bounds above, not
        // relative to the emblem. The mark area is the same square inset by 20 on each side.
        emblem.face.addEllipse (430, 120, 110, 110);
        emblem.markArea = { 450, 140, 70, 70 };
        emblem.setLook (face::violet, {});
        addAndMakeVisible (emblem);

        // Sliders and faders.
        place (reverb, 430, 340, 250, 34);
        reverb.setValue (0.6f);
        reverb.capSize = 20.0f;
        reverb.glowColour = face::violet;
        place (cabinet, 430, 378, 250, 34);
        cabinet.capSize = 20.0f;
        cabinet.setValue (0.5f);
        place (inFader, 700, 90, 60, 300);
        inFader.setValue (0.75f);
        inFader.glowColour = face::violet;
        place (outFader, 560, 420, 230, 52);
        outFader.sideways = true;
        outFader.setValue (0.3f);

        // Meters and lamps.
        place (meterBar, 780, 90, 34, 300);
        place (meterDots, 830, 90, 20, 300);
        meterDots.dots = 12;
        meterDots.dotSize = 8.0f;
        place (clipLamp, 870, 100, 30, 30);
        clipLamp.size = 18;
        clipLamp.colour = juce::Colour (0xffff4646);
        place (gateLamp, 870, 140, 30, 30);
        gateLamp.size = 18;
        gateLamp.colour = juce::Colour (0xff40ff90);
        place (darkLamp, 870, 180, 30, 30);
        darkLamp.size = 18;

        // The input list of a nine-input interface, with live-looking meters.
        brightloom::appkit::InputListStyle style;
        style.font = [] (float size) { return face::faceFont (size); };
        brightloom::appkit::InputList::Rows rows;
        // Inputs 0 and 3 are the chosen pair and carry the marks L and R below, so both functions
        // must name the same rows.
        rows.isChosen = [] (int i) { return i == 0 || i == 3; };
        rows.mark = [] (int i) { return i == 0 ? juce::String ("L") : (i == 3 ? juce::String ("R") : juce::String()); };
        // Levels are linear gains made from decibels, rising 6 dB a row from -50: row 5 is at -20
        // dB, which gives 0.1, and row 8 at -2 dB, about 0.79. Row 6 is silent, to show an empty
        // meter among moving ones.
        rows.level = [] (int i) { return i == 6 ? 0.0f : std::pow (10.0f, (-50.0f + 6.0f * (float) i) / 20.0f); };
        inputList = std::make_unique<brightloom::appkit::InputList> ("Fake Interface 9 in", 9, style, rows);
        inputList->setTopLeftPosition (20, 420);
        addAndMakeVisible (*inputList);

        // A sheet hosting a small panel in its own corner of the board.
        sheetHost.setBounds (920, 420, 330, 280);
        addAndMakeVisible (sheetHost);
        auto panel = std::make_unique<juce::Component>();
        panel->setSize (200, 120);
        auto key = std::make_unique<face::panel::WordKey> ("Close");
        key->setBounds (50, 46, 100, 28);
        panel->addAndMakeVisible (*key);
        // addAndMakeVisible does not take ownership, so the key is kept here while the panel,
        // which only refers to it, moves into the sheet.
        sheetKey = std::move (key);
        sheet = std::make_unique<face::Sheet> (std::move (panel));
        sheet->setBounds (sheetHost.getLocalBounds());
        sheetHost.addAndMakeVisible (*sheet);

        // The name tag, last and in front.
        addChildComponent (tag);
        // Points at the drive knob: x 115 is its centre and y 100 is 10 above its top edge.
        tag.say ("DRIVE", { 115, 100 });

        // States that need the mouse or time.
        kit::Mouse (drive).enter();
        kit::Mouse (reverb).enter();
        kit::Mouse (inFader).enter();
        kit::Mouse (emblem).enter();
        kit::Mouse (pressed).down (25, 25);
        // Timers cannot fire while this constructor holds the message thread, and the snapshot
        // follows without a return to the message loop. The callbacks are therefore called
        // directly, after the mouse events whose effects they animate.
        for (int i = 0; i < 120; ++i)
        {
            ring->timerCallback();
            emblem.timerCallback();
            lit.timerCallback();
            pressed.timerCallback();
            meterBar.timerCallback();
            meterDots.timerCallback();
            clipLamp.timerCallback();
            gateLamp.timerCallback();
        }
        // The lever is left out of the loop above and gets only a few ticks after its two wheel
        // steps, so that it does not come to rest before the snapshot.
        kit::Mouse (lever).wheel (-1.0f);
        kit::Mouse (lever).wheel (-1.0f);
        for (int i = 0; i < 12; ++i)
            lever.timerCallback(); // caught in travel between detents 1 and 2
    }

    // Shows where the picture does not fully cover: the scaled art ends at 705.75 in a board 706
    // high. The colour equals the lower end of the gradient, so no seam appears.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff07060c)); }

private:
    BoardPicture picture;
    // Declared ahead of the knobs, sliders and faders that are given their addresses, so they are
    // built first and destroyed last. The one cap picture is shared by both sliders and both
    // faders.
    juce::Image driveArt, toneArt, cap;
    face::ArtKnob drive, tone, bare;
    std::unique_ptr<face::KnobRing> ring;
    SlotLever lever;
    face::PlateSlider reverb, cabinet;
    face::ColumnFader inFader, outFader;
    face::SegmentMeter meterBar, meterDots;
    face::Lamp clipLamp, gateLamp, darkLamp;
    face::PushButton off, lit, disabled, pressed;
    face::panel::WordKey copy, save, copied, dead;
    face::Legend caption, reading;
    face::Emblem emblem;
    std::unique_ptr<brightloom::appkit::InputList> inputList;
    juce::Component sheetHost;
    // Declared before the sheet, so the sheet and the panel inside it are destroyed while the key
    // still exists.
    std::unique_ptr<face::panel::WordKey> sheetKey;
    std::unique_ptr<face::Sheet> sheet;
    face::NameTag tag;
};

/** The window program is an application of the framework's own, so that the framework handles the
    X errors of a display without a window manager as an application's. */
class KitWindowApp final : public juce::JUCEApplication,
                           private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "Face kit"; }
    const juce::String getApplicationVersion() override { return "1"; }
    // With false, JUCE would pass a second launch's command line to the running instance and end
    // the new one, which would then write no snapshot.
    bool moreThanOneInstanceAllowed() override { return true; }

    // Does the snapshot first and the window second, so a run without a display still leaves its
    // picture. The exit code is 2 for missing arguments, 1 when the picture could not be written
    // and 0 otherwise.
    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        if (args.isEmpty())
        {
            std::cerr << "usage: mb_face_kit_window <snapshot.png> [<ready file> <quit file>]\n";
            setApplicationReturnValue (2);
            quit();
            return;
        }
        board = std::make_unique<Board>();
        // getChildFile returns an absolute path as it is, so both relative and absolute arguments
        // work.
        const auto snapshot = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
        snapshot.getParentDirectory().createDirectory();
        const auto image = board->createComponentSnapshot (board->getLocalBounds(), true, 1.0f);
        // FileOutputStream appends to an existing file, so an old picture has to go first or the
        // new one would land behind it.
        snapshot.deleteFile();
        {
            juce::FileOutputStream out (snapshot);
            juce::PNGImageFormat png;
            // A failure only sets the exit code; the window is still shown if it was asked for.
            if (! out.openedOk() || ! png.writeImageToStream (image, out))
                setApplicationReturnValue (1);
        }
        // The ready and quit files come as a pair: with only one of them given, the run ends after
        // the snapshot.
        if (args.size() < 3 || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            quit();
            return;
        }
        ready = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
        quitFile = juce::File::getCurrentWorkingDirectory().getChildFile (args[2]);
        board->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        board->setTopLeftPosition (10, 30);
        board->setVisible (true);
        started = juce::Time::getMillisecondCounter();
        startTimer (50);
    }

    void shutdown() override
    {
        // The timer stops first, and the board goes here because JUCE needs its components deleted
        // before the GUI side is shut down.
        stopTimer();
        board = nullptr;
    }

private:
    void timerCallback() override
    {
        // Unsigned subtraction stays right when the millisecond counter wraps: from 0xffffff00 to
        // 0x00000100 gives 512.
        const auto elapsed = juce::Time::getMillisecondCounter() - started;
        if (elapsed > 1500 && ! ready.exists())
            ready.replaceWithText ("shown\n"); // painted by now
        // Files left from an earlier run mislead this exchange: an old quit file ends the run at
        // the first tick, and an old ready file is seen before the window is up. The caller has to
        // remove both beforehand.
        if (quitFile.exists() || elapsed > 30000)
        {
            stopTimer();
            quit();
        }
    }

    std::unique_ptr<Board> board;
    juce::File ready, quitFile;
    juce::uint32 started = 0;
};
} // namespace

START_JUCE_APPLICATION (KitWindowApp)
