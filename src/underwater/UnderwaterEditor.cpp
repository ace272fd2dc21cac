/*
 * Lays the dashboard controls over the windscreen's scene and keeps both in step with the
 * processor. The constructor places the controls on a stage of 1672 x 941 units and binds them to
 * parameters; a move of the hand goes out through a control's callback to a parameter or the
 * engine, and followBypass, channelChanged and showBlend bring the resulting state back to the
 * face. The lever joins two things, bypass at detent 0 and the channels from detent 1, so the
 * bypassed flag has a say wherever its position is chosen. For the scene, publishGlass hands the
 * window rectangle to renderOpenGL, which runs on the OpenGL thread. The destructor unhooks
 * callbacks and detaches the context before it frees the windscreen they use.
 */
#include "underwater/UnderwaterEditor.h"

#include "appkit/ProductInfo.h"
#include "appkit/SettingsStore.h"
#include "panel/Art.h"
#include "panel/GpuLog.h"
#include "processor/ChannelEngine.h"
#include "processor/Channels.h"
#include "processor/Product.h"
#include "processor/Workspace.h"
#include "synth/Catalog.h"
#include "synth/Recipe.h"
#include "underwater/BassMenu.h"
#include "underwater/FaceSettings.h"
#include "underwater/SceneMenu.h"
#include "underwater/UnderwaterDrive.h"

#include <BinaryData.h>

#include <cmath>

namespace zephyramp::underwater
{
namespace
{
using juce::Point;
using params::Key;
using Box = juce::Rectangle<float>;

constexpr float readoutHeight = 19.59375f;
constexpr float secondaryHeight = 17.9609375f;
constexpr float doorHeight = 21.2265625f; // the console's door captions
const juce::Colour secondaryColour { 0xff8592a8u };
const juce::Colour ringColour { 0xff8b6cffu };

// The boxes below are in stage units, 1672 x 941, the same proportions that glassRectFor fits into
// the window. A box moved here has to stay in line with the dashboard picture.
const Box stageRect { 0, 0, 1672, 941 };
const Box tunerRect { 44, 698.5f, 446, 38 };
const Box emblemRect { 799, 661.5f, 74, 74 };
const Box gateLegendRect { 552, 670, 116, 28 };
const Box versionRect { 670, 670, 76, 28 };
// The PRESET legend stops short of the CPU legend beside it: a preset name squeezed to its box
// would run into "CPU".
const Box presetRect { 926, 670, 110, 28 };
const Box loadRect { 1050, 670, 72, 28 };
// The bottom corners' boxes: a lamp at the left, its name beside it.
const Box gateNameRect { 70, 895, 64, 24 };
const Box limiterNameRect { 1558, 895, 64, 24 };
// Stage heights of the lever's detents, top first: detent 0 is bypass, detents 1 to 3 are channels
// 0 to 2. The constructor takes off the lever's own top, so 815.5 becomes 815.5 - 797 = 18.5.
const std::vector<float> leverStops { 815.5f, 844.2f, 872.9f, 901.5f };
const Box leverRect { 188, 797, 104, 122 };
// This box and the next serve here to centre the readouts under their faders: 556 + 8 = 564 and
// 323 + 8 = 331, the middles of the fader bounds given in the constructor (544 + 20 and 311 + 20).
// Move a box and its fader together.
const Box blendRect { 556, 810.55f, 16, 78.5f };
const Box compRect { 323, 810.55f, 16, 78.5f };
const Box cabinetInner { 1244, 791.5f, 220, 38 };
const Box cabinetTitle { 1232, 768, 244, 20 };
const Box stringsRect { 1328, 843.2f, 52, 28 };
const Box touchRect { 1328, 884.9f, 52, 28 };

// Position and size are rounded separately, and with the default rounding mode a half goes to the
// even number: a top of 698.5 becomes 698, one of 791.5 becomes 792. The right and bottom edges
// may therefore differ by a unit from the rounded edges of the box.
juce::Rectangle<int> pixels (Box r)
{
    auto n = [] (float v) { return static_cast<int> (std::nearbyint (v)); };
    return { n (r.getX()), n (r.getY()), n (r.getWidth()), n (r.getHeight()) };
}

// Gives an empty string when the file can't be read, so a caller that needs the text has to test
// for that and bring its own substitute.
juce::String artText (const char* fileName)
{
    juce::MemoryBlock bytes;
    if (! face::readArtFile (face::artFile (productId, fileName, "UNDERWATER_ART_DIR"), bytes))
        return {};
    return juce::String::createStringFromData (bytes.getData(), static_cast<int> (bytes.getSize()));
}

face::ConsolePlaces facePlaces()
{
    face::ConsolePlaces p;
    // The centre is 416.5 + 48.5 = 465 by 801.3 + 48.5 = 849.8, the point at which the constructor
    // puts the drive knob's ring. The two have to move together.
    p.drive = { 416.5f, 801.3f, 97, 97 };
    // The row's middle is 653.5 + 261 / 2 = 784, the middle one of the three centres placeReadouts
    // compares knob boxes with. A row shifted by more than that method's tolerance would leave its
    // knobs without readouts.
    p.toneRow = { { 653.5f, 805.8f, 261, 80 }, 90.0f, 80.0f, 1.0f, true, false };
    // Knob size; the tone captions on the labels' line at 778.
    p.toneGeometry = { 80.0f, 778.0f, 0.0f, 0.0f, 16.0f };
    p.keys = { Point<float> (66, 778), Point<float> (66, 778) };
    p.keySize = readoutHeight;
    p.holes = { Point<float> (1232, 718.5f), Point<float> (1322, 718.5f), Point<float> (1399, 718.5f),
                Point<float> (1463, 718.5f), Point<float> (1527, 718.5f), Point<float> (1591, 718.5f) };
    p.holeKeySize = 30.0f;
    // Each box is centred on the hole of the same index: 1195 + 74 / 2 = 1232 and 703.5 + 30 / 2 =
    // 718.5 for the first. The order is the one of keyAt: undo, redo, then the four registers.
    p.holeBounds = { Box (1195, 703.5f, 74, 30), Box (1285, 703.5f, 74, 30), Box (1375, 703.5f, 48, 30),
                     Box (1439, 703.5f, 48, 30), Box (1503, 703.5f, 48, 30), Box (1567, 703.5f, 48, 30) };
    p.hasSliders = false;
    p.hasFilterKeys = false;
    p.delayArea = { 1232, 791.5f, 244, 38 };
    p.sliderCapAngle = 1.5707963f;
    p.sliderCapLength = 0.0f;
    p.faderCapLength = 16.0f;
    p.faderCapSquash = 0.5f;
    p.inMeter = { 109, 783.5f, 10, 80 };
    p.inFader = { 50, 779.5f, 40, 88 };
    p.outMeter = { 1553, 783.5f, 10, 80 };
    p.outFader = { 1582, 779.5f, 40, 88 };
    // The meters are 80 units tall: too short for the console's bar of 26 segments, which would draw
    // nothing. Ten dots, one between each pair of the dashboard's graduations.
    p.meterDots = 10;
    p.meterDotSize = 6.0f;
    p.lampDot = 8.0f;
    p.tuner = { 50, 701.5f, 434, 32 };
    p.lamps = { Box (107, 763.5f, 14, 14), Box (1551, 763.5f, 14, 14), Box (52, 900, 14, 14), Box (1540, 900, 14, 14) };
    p.emblemFace = { { 790, 645 }, { 882, 645 }, { 897, 662 }, { 897, 735 }, { 880, 752 }, { 792, 752 }, { 775, 735 }, { 775, 662 } };
    p.emblemMark = emblemRect;
    p.version = versionRect;
    p.load = loadRect;
    p.preset = presetRect;
    p.gateDoor = gateLegendRect;
    p.limiterDoor = limiterNameRect;
    p.doorsFit = true;
    p.limiterText = "LIMIT";
    p.readingPx = 21.2265625f;
    p.readingsFit = true;
    p.presetNamed = true;
    p.tunerStrip = true;
    return p;
}

// The look keeps addresses of faceArt's elements, not copies, so that storage has to outlast the
// console, and the order of the pictures matters: 1 is the drive knob, 2 the tone knob, 3 the cap
// of faders and sliders, 4 the lamps. Picture 0, the dashboard, is used by placeSwitch.
face::ConsoleLook faceLook()
{
    const auto& art = faceArt();
    face::ConsoleLook look;
    look.knobDrive = &art[1];
    look.drivePointer = { 0.3f, 0.66f, 0.06f };
    look.knobTone = &art[2];
    look.tonePointer = { 0.3f, 0.64f, 0.07f };
    look.sliderCap = &art[3];
    look.faderCap = &art[3];
    look.lampPictures = { &art[4], &art[4], &art[4], &art[4] };
    look.markSvg = artText ("mark.svg");
    // The mark has a built-in substitute for a missing or empty file; the MIDI text has none and
    // stays empty.
    if (look.markSvg.isEmpty())
        look.markSvg = juce::String::fromUTF8 (BinaryData::heronlogo_svg, BinaryData::heronlogo_svgSize);
    look.midiText = artText ("midi.txt");
    look.handLight = harrow::amberGlow;
    look.ink = harrow::productInk();
    look.emblemLamp = juce::Colour (0xff9a7affu);
    return look;
}

/** "12: REST" shows as "REST". */
juce::String withoutNumber (const juce::String& text)
{
    const int at = text.indexOf (": ");
    // A prefix goes only if it is digits from the very start: "A1: REST" and ": REST" stay whole,
    // the latter because its colon is at 0.
    if (at > 0 && text.substring (0, at).containsOnly ("0123456789"))
        return text.substring (at + 2);
    return text;
}

/** The signed deviation of a knob from its captured position: -1 at the low end, 0 at the
    position, 1 at the high end. 0 for a knob without a numeric reference. */
double deviation (const channels::ToneKnob& knob, double value)
{
    // The test for an empty reference is needed beside containsOnly, which is true for an empty
    // string. A reference with a sign or a decimal point counts as not numeric.
    if (knob.sweep <= 0 || knob.reference.isEmpty() || ! knob.reference.containsOnly ("0123456789"))
        return 0.0;
    const int r = knob.reference.getIntValue();
    if (r > knob.sweep)
        return 0.0;
    const double p = std::clamp (std::isfinite (value) ? value : 0.0, 0.0, 1.0);
    // g is the captured position as a fraction of the sweep. With reference 3 and sweep 10 it is
    // 0.3; a knob at 0.15 then gives (0.15 - 0.3) / 0.3 = -0.5, and one at 0.65 gives (0.65 - 0.3)
    // / 0.7 = 0.5.
    const double g = static_cast<double> (r) / knob.sweep;
    if (std::abs (p - g) < 1e-12)
        return 0.0;
    // Below and above the position the distance is divided by the room on that side, so both ends
    // reach full size however far off centre the position lies. The tests for 0 and 1 keep the
    // divisors from being zero.
    if (p < g)
        return g == 0.0 ? 0.0 : (p - g) / g;
    return g == 1.0 ? 0.0 : (p - g) / (1.0 - g);
}
} // namespace

// Rounds to tenths before the sign is chosen, so -0.04 shows as "0.0 dB" rather than as a signed
// zero, and 2.96 shows as "+3.0 dB". A value that isn't finite shows as zero.
juce::String dbText (float db)
{
    if (! std::isfinite (db))
        db = 0.0f;
    const double tenths = std::round (static_cast<double> (db) * 10.0);
    if (tenths == 0.0)
        return "0.0 dB";
    return (tenths > 0.0 ? "+" : "") + juce::String (tenths / 10.0, 1) + " dB";
}

// Takes a fraction, so callers divide by the parameter's range first: a reverb mix of 50 in a
// range of 100 arrives as 0.5 and shows as "50%".
juce::String percentText (float fraction)
{
    return juce::String (static_cast<int> (std::nearbyint (fraction * 100.0f))) + "%";
}

// Fits the 1672 x 941 stage into the window at one scale and centres what is left over. A window
// of 1672 x 1000 keeps scale 1 and gets a top margin of 29.5, rounded to 30; one of 2000 x 941 is
// bound by its height and gets 164 at the left.
juce::Rectangle<int> glassRectFor (int width, int height)
{
    const float w = static_cast<float> (width), h = static_cast<float> (height);
    float s = w / 1672.0f;
    // The width sets the scale unless the stage would then be more than one pixel too tall. That
    // pixel of tolerance can make the margin below negative, which is why the offsets are held at
    // zero or more.
    if (941.0f * s > h + 1.0f)
        s = h / 941.0f;
    const auto half = [] (float v) { return static_cast<float> (std::round (v)); }; // half away from zero
    const float ox = half (std::max ((w - 1672.0f * s) / 2.0f, 0.0f));
    const float oy = half (std::max ((h - 941.0f * s) / 2.0f, 0.0f));
    auto n = [] (float v) { return static_cast<int> (std::nearbyint (v)); };
    return { n (ox), n (oy), n (1672.0f * s), n (941.0f * s) };
}

//==================================================================================================
UnderwaterEditor::GlassClicks::~GlassClicks() = default;

// Hears the presses on the windscreen and passes on the ones that ask for a menu: the platform's
// popup button, or a click with Ctrl held.
void UnderwaterEditor::GlassClicks::mouseDown (const juce::MouseEvent& e)
{
    if ((e.mods.isPopupMenu() || e.mods.isCtrlDown()) && onClick)
        onClick();
}

//==================================================================================================
UnderwaterEditor::UnderwaterEditor (FaceView& p)
    : face::Console (p, std::make_unique<Cabin>(), facePlaces(), faceLook()),
      windscreen (std::make_unique<bramble::Windscreen> (makeScene())),
      blendFader (&faceArt()[3]),
      octaveFader (&faceArt()[3]),
      chorusFader (&faceArt()[3]),
      reverbFader (&faceArt()[3]),
      compFader (&faceArt()[3]),
      squeeze ([&p] { return p.compressorDb(); }),
      gateName (doorHeight),
      spareKnob (&faceArt()[2], { 0.3f, 0.64f }, 0.07f),
      lever (juce::StringArray (leverNames.data(), static_cast<int> (leverNames.size()))),
      cabinetScreen (harrow::productInk(), &faceArt()[3], 16.0f, 0.5f)
{
    const auto ink = harrow::productInk();

    lever.ink = ink;
    // The lever's stops, handle and label anchors are relative to its own top left corner, while
    // the constants are stage positions; hence the subtractions here and below, such as 214 - 188
    // = 26 for the handle.
    for (auto s : leverStops)
        lever.stops.push_back (s - leverRect.getY());
    lever.handleX = 214.0f - leverRect.getX();
    lever.origin = leverRect.getPosition();
    for (auto anchor : harrow::labelAnchorsFor (lever.names, leverStops))
        lever.labelAnchors.push_back (anchor - lever.origin);

    stringsSwitch.ink = touchSwitch.ink = ink;
    stringsSwitch.caption = touchSwitch.caption = {};
    stringsSwitch.leftLabel = "4 STR";
    stringsSwitch.rightLabel = "5 STR";
    stringsSwitch.reversed = true;
    touchSwitch.leftLabel = "FING";
    touchSwitch.rightLabel = "SLAP";
    touchSwitch.reversed = false;

    // Making the attachment doesn't call followBypass yet. The first value is sent near the end of
    // the constructor, when the lever has its stops, names and bounds.
    bypassAttachment = std::make_unique<juce::ParameterAttachment> (processor.bypassSwitch(), [this] (float v) { followBypass (v); });

    // Nothing the construction does lands in the undo history.
    processor.workspace().beginGesture();
    // Ends the gesture opened above when the constructor's scope is left, by an exception as well,
    // so the workspace isn't left inside a gesture.
    struct Close
    {
        Workspace& ws;
        ~Close() { ws.endGesture(); }
    } close { processor.workspace() };

    // The painters hold this editor and the bare key pointer, and the keys belong to the console,
    // which outlives the editor's own part; the destructor therefore clears them.
    for (int i = 0; i < 6; ++i)
        if (auto* key = keyAt (i))
            key->painter = [this, i, key] (juce::Graphics& g, juce::Rectangle<float> area, bool, float) {
                paintKey (i, g, area, key->isPressed());
            };

    // The drive's ring has to be added first: placeReadouts takes rings[0] as the drive's and
    // rings[j] as that of tone knob j - 1. The tone rings start at one common place and get their
    // real ones from placeReadouts below.
    addRing (driveKnob(), { 465.0f, 849.8f }, 112.0f, 3.0f);
    for (auto& knob : toneKnobs())
        addRing (*knob, { 694.0f, 845.8f }, 80.0f, 2.5f);
    // A dimmed dummy that takes no clicks, to fill the middle place (751 + 33 = 784) when a
    // channel has tone knobs at both sides of it and none there. It and its ring stay hidden until
    // placeReadouts finds that case.
    spareKnob.setEnabled (false);
    spareKnob.setInterceptsMouseClicks (false, false);
    spareKnob.setAlpha (0.4f);
    spareKnob.setBounds (751, 813, 66, 66);
    stage.addChildComponent (spareKnob);
    spareRing = std::make_unique<face::KnobRing> (spareKnob, ringColour, Point<float> (784.0f, 845.8f), 36.5f, 2.5f);
    spareRing->setAlpha (0.4f);
    stage.addChildComponent (*spareRing);

    struct FaderPlace
    {
        face::ColumnFader& fader;
        juce::Rectangle<int> bounds;
        const char* id;
        int ticks;
    };
    // The elements of this list are const and die with the loop, but their reference members still
    // reach the editor's faders, so the settings below land on the real controls.
    for (auto& f : { FaderPlace { blendFader, { 544, 811, 40, 78 }, "blend", 4 }, FaderPlace { octaveFader, { 971, 811, 44, 78 }, "octave", 6 },
                     FaderPlace { chorusFader, { 1046, 811, 44, 78 }, "chorus", 6 }, FaderPlace { reverbFader, { 1121, 811, 44, 78 }, "reverb", 6 },
                     FaderPlace { compFader, { 311, 811, 40, 78 }, "comp", 6 } })
    {
        f.fader.capWidth = 16.0f;
        f.fader.capAspect = 0.5f;
        f.fader.glowColour = harrow::amberGlow;
        f.fader.ticks = f.ticks;
        f.fader.majorTick = -1;
        f.fader.setComponentID (f.id);
        stage.addAndMakeVisible (f.fader);
        f.fader.setBounds (f.bounds);
    }
    squeeze.setComponentID ("squeeze");
    stage.addAndMakeVisible (squeeze);
    // Starts at the right edge of the compressor fader, 311 + 40 = 351, and so has to move with
    // it.
    squeeze.setBounds (351, 815, 10, 70);

    auto& driveReadout = addReadout (true, { 405, 903.5f, 120, 26 });
    blendReadout = &addReadout (true, { blendRect.getCentreX() - 42.0f, 888, 84, 26 });
    auto& inReadout = addReadout (true, { 40, 868, 104, 26 });
    auto& outReadout = addReadout (true, { 1528, 868, 104, 26 });
    auto& octaveReadout = addReadout (true, { 948, 888, 90, 26 });
    auto& chorusReadout = addReadout (true, { 1023, 888, 90, 26 });
    auto& reverbReadout = addReadout (true, { 1098, 888, 90, 26 });
    // The three readouts are centred on 694, 784 and 874 (644 + 50 and so on), the same places, in
    // the same order, as the centres in placeReadouts; the index into knobReadouts is that place,
    // not the tone knob's number.
    knobReadouts[0] = &addReadout (true, { 644, 888, 100, 26 });
    knobReadouts[1] = &addReadout (true, { 734, 888, 100, 26 });
    knobReadouts[2] = &addReadout (true, { 824, 888, 100, 26 });
    auto& compReadout = addReadout (true, { compRect.getCentreX() - 42.0f, 888, 84, 26 });

    // Needs the rings, the spare knob's ring and knobReadouts in place, since it rebuilds or hides
    // the first, shows or hides the second and fills the third.
    placeReadouts (keyLayout());

    // Bindings.
    if (auto* gain = parameter (Key::preampGain))
        if (auto* link = follow (Key::preampGain, [gain, &driveReadout] (float) { driveReadout.show (juce::String (gain->getValue() * 10.0f, 1)); }))
            link->sendInitialUpdate();
    if (channels != nullptr)
    {
        // Channels may share a knob parameter. Each id is followed once, so a change doesn't
        // refresh the readouts several times over; one refresh brings all three up to date
        // whichever knob moved.
        juce::StringArray followed;
        for (int c = 0; c < channels->count(); ++c)
            for (int k = 0; k < 6; ++k)
                if (const auto id = channels->knobParameterId (c, k); id.isNotEmpty() && ! followed.contains (id))
                {
                    followed.add (id);
                    follow (id, [this] (float) { updateKnobReadouts(); });
                }
    }
    updateKnobReadouts();

    auto percentOf = [] (float range) { return [range] (float v) { return percentText (v / range); }; };
    auto show = [] (harrow::Readout& r, std::function<juce::String (float)> text) { return [&r, text] (float v) { r.show (text (v)); }; };

    // Blend goes through showBlend instead of straight to its readout, because a channel with a
    // locked blend has to show its own value, not the parameter's.
    bindTravel (blendFader, Key::ampBlendWet, [] (float v) { return v; }, [] (float t) { return t; }, [this] (float v) { showBlend (v); });
    sayLeverAs (blendFader, "BLEND", [this] { return percentText (realValue (Key::ampBlendWet)); });
    blendFader.onPopup = [this] (const juce::MouseEvent&) { bass::show (bass::blendCrossoverMenu (processor.parameters()), &blendFader); };

    struct Column
    {
        face::ColumnFader& fader;
        params::Key key;
        float range;
        harrow::Readout& readout;
        const char* name;
    };
    for (auto& c : { Column { octaveFader, Key::octave, 1.0f, octaveReadout, "OCTAVE" }, Column { chorusFader, Key::chorus, 1.0f, chorusReadout, "CHORUS" },
                     Column { reverbFader, Key::reverbMix, 100.0f, reverbReadout, "REVERB" } })
    {
        // Range and key are copied into locals because the callbacks outlive c, which is gone
        // after the loop. With a range of 100 a reverb mix of 25 puts the fader at 0.25, and the
        // way back gives 100 x 0.25 = 25.
        const float range = c.range;
        bindTravel (c.fader, c.key, [range] (float v) { return v / range; }, [range] (float t) { return range * t; }, show (c.readout, percentOf (range)));
        const auto key = c.key;
        sayLeverAs (c.fader, c.name, [this, key, range] { return percentText (realValue (key) / range); });
    }
    auto compText = [] (float v) { return juce::String (static_cast<int> (std::nearbyint (v))) + " dB"; };
    // The travel runs against the value: 0 dB is travel 0 and -48 dB is travel 1, so pushing the
    // fader up lowers the threshold. A threshold of -12 dB sits at 0.25 and shows as "-12 dB".
    bindTravel (compFader, Key::compThreshold, [] (float v) { return v / -48.0f; }, [] (float t) { return -48.0f * t; }, show (compReadout, compText));
    sayLeverAs (compFader, "COMP", [this, compText] { return compText (realValue (Key::compThreshold)); });

    for (const auto& trim : { std::pair<params::Key, harrow::Readout*> { Key::inTrim, &inReadout }, { Key::outTrim, &outReadout } })
    {
        auto* readout = trim.second;
        if (auto* link = follow (trim.first, [readout] (float v) { readout->show (dbText (v)); }))
            link->sendInitialUpdate();
    }

    // The gate lamp's name in its box, opening the gate menu as the limiter's opens the output
    // menu; a preset name too long for its legend is cut short rather than squeezed unreadable.
    placeDoor (gateName, "GATE", gateNameRect, 0.0f);
    gateName.onClick = [this] { showGateMenu(); };
    presetCaption.readableSqueeze = 0.6f;

    // The lever.
    stage.addAndMakeVisible (lever);
    lever.setBounds (pixels (leverRect));
    lever.labelWidth = 39.0f;
    lever.labelHeight = readoutHeight;
    lever.glow = harrow::amberGlow;
    lever.onDetent = [this] (int detent) { leverPicked (detent); };
    // While the lever is dragged, followBypass and channelChanged leave it alone, so it may have
    // missed a change; the release asks for a refresh to bring the face back in line.
    lever.onRelease = [this] { refreshChannel(); };
    lever.setComponentID ("lever");

    // The slide switches.
    placeSwitch (stringsSwitch, stringsRect);
    placeSwitch (touchSwitch, touchRect);
    stringsSwitch.onHover = [this] (bool in) { hover (stringsSwitch, bass::stringsHelp(), in); };
    touchSwitch.onHover = [this] (bool in) { hover (touchSwitch, bass::touchHelp(), in); };
    bindSwitch (stringsSwitch, Key::bassHpf);
    bindSwitch (touchSwitch, Key::bassLpf);
    stringsSwitch.onPopup = [this] (const juce::MouseEvent&) { bass::show (bass::hpfMenu (processor.parameters()), &stringsSwitch); };
    touchSwitch.onPopup = [this] (const juce::MouseEvent&) { bass::show (bass::lpfMenu (processor.parameters()), &touchSwitch); };
    stringsSwitch.setComponentID ("lowCut");
    touchSwitch.setComponentID ("highCut");

    // The cabinet screen.
    cabinetScreen.nameSource = [this] { return cabinetText(); };
    cabinetScreen.slotSource = [this] { return channels != nullptr ? channels->cabinetIndex() : -1; };
    // A drag over the slots lets the engine build the cabinet under the hand without selecting it.
    // previewSlot is what makes cabinetText name that slot meanwhile; a recipe that doesn't parse
    // changes the name but asks for no build.
    cabinetScreen.onSlotDrag = [this] (int slot) {
        previewSlot = slot;
        if (channels == nullptr)
            return;
        const auto parsed = cabir::parseRecipeOrDefault (channels->cabinetRecipeText (slot));
        if (parsed.valid)
            engine->host.requestCabSynth (parsed.recipe, true);
    };
    cabinetScreen.onSlotPick = [this] (int slot) {
        // Commits only after a drag has set previewSlot, and also switches the cabinet on, so that
        // the one just previewed stays in use. The preview ends here in either case, or
        // cabinetText would go on naming the dragged slot.
        if (previewSlot >= 0 && channels != nullptr)
        {
            channels->selectCabinet (slot);
            channels->setCabinetOn (true);
        }
        previewSlot = -1;
    };
    cabinetScreen.slotCount = channels != nullptr ? static_cast<int> (channels->lineup.cabinets.size()) : 0;
    cabinetScreen.hoverColour = harrow::amberGlow;
    stage.addAndMakeVisible (cabinetScreen);
    // Components added later lie above earlier ones, so the name tag is raised again after such an
    // addition, here and in the helpers, or its callouts would be covered. The false keeps it from
    // taking the keyboard.
    nameTag.toFront (false);
    cabinetScreen.setBounds (pixels (cabinetInner));
    cabinetScreen.setComponentID ("cabinet");
    cabinetScreen.nameLabel = &addReadout (false, cabinetTitle);
    cabinetScreen.refresh();

    // The gate-learn glass over the tuner strip.
    stage.addAndMakeVisible (learnGlass);
    nameTag.toFront (false);
    learnGlass.setBounds (pixels (tunerRect));
    learnGlass.inset = { 10, 4 };
    // The glass and the tuner share one place, so the tuner is made fully transparent while the
    // glass is shown.
    learnGlass.onShown = [this] (bool shown) { tunerFace.setAlpha (shown ? 0.0f : 1.0f); };

    // The windscreen behind everything.
    stage.addAndMakeVisible (*windscreen, 0);
    windscreen->setBounds (pixels (stageRect));
    // The false limits the listener to presses on the windscreen itself, not on its children. The
    // destructor removes it again while both still exist.
    windscreen->addMouseListener (&glassClicks, false);
    glassClicks.onClick = [this] {
        toPopup (glassMenu()).showMenuAsync (juce::PopupMenu::Options());
    };
    cabin().coversDashboard = [this] {
        // True only when the scene really is on screen: frames have a way there, the OpenGL
        // landscape is chosen and hasn't failed, and the view is showing it. The cabin reads this
        // to decide about drawing the dashboard, so a missing condition could leave neither of
        // them drawn.
        return (attachedGl || windscreen->readsFramesBack()) && windscreen->isVisible()
               && windscreen->currentLandscape() == bramble::Windscreen::glLandscape
               && windscreen->usesGl() && ! windscreen->stats().glFailed && windscreen->isShowingScene();
    };
    cabin().blendDimmed = [this] {
        if (channels == nullptr)
            return false;
        return channels->plainEntry (activeChannel()).ampBlendLocked;
    };

    loadWatch.action = [this] { sayLoading(); };

    // The bypass comes before the channel: followBypass sets bypassed, which channelChanged reads
    // to choose between detent 0 and the channel's own. In the other order the lever could first
    // take the channel's place.
    if (bypassAttachment != nullptr)
        bypassAttachment->sendInitialUpdate();
    refreshChannel();
    lever.settle(); // the face opens with the lever at rest on its detent

    // The windscreen's name in the GPU log.
    {
        const auto* info = findProductInfo (processor.product().id);
        juce::String name = info != nullptr ? toString (info->displayName) : juce::String (processor.product().id);
        name << "  " << juce::AudioProcessor::getWrapperTypeDescription (processor.audioProcessor().wrapperType);
        if (! isStandalone())
        {
            // A host that JUCE doesn't recognise is named by its executable file instead, and left
            // out of the name if that is empty too.
            juce::PluginHostType host;
            if (host.type != juce::PluginHostType::UnknownHost)
                name << " in " << host.getHostDescription();
            else if (const auto app = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileNameWithoutExtension(); app.isNotEmpty())
                name << " in " << app;
        }
        windscreen->setName (name);
    }
    windscreen->setHeardSource ([this] { return heard(); });
    windscreen->setLitSource ([this] { return lit(); });
    windscreen->setExtraSource ([this] { return hostTempo(); });

    // The hook is loaded once into a local, so the test and the call see the same pointer even if
    // another thread changes it between them. The callback captures nothing of the editor.
    windscreen->setGpuLog ([] (const std::string& name, const std::string& context, const std::string& message) {
        if (auto* write = face::gpuLogHook.load())
            write (juce::String (name), juce::String (context), juce::String (message));
    });

    // The scene renders through the editor's context, under the component layer: the dashboard's
    // open glass shows it. The context is attached only while the view uses it (the sea, a still
    // being made): composing the face through it costs a frame on every repaint, which a
    // software renderer pays on the CPU. Without OpenGL the view falls back to the software
    // landscape itself, and its still is the sea picture.
    if (bramble::displayRunsGl())
    {
        // Version, renderer and painting are set while the context is still detached, since JUCE
        // wants the first two before attachTo. The callback that attaches it comes last. With
        // continuous repainting off, a frame is drawn on request, as publishGlass does by
        // triggerRepaint.
        windscreen->useSharedContext (gl);
        gl.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        gl.setRenderer (this);
        gl.setComponentPaintingEnabled (true);
        gl.setContinuousRepainting (false);
        windscreen->setGlUse ([this] (bool use) { useGl (use); });
    }
    else
    {
        windscreen->setStillSource ([] { return face::loadArt (productId, "sea.webp"); });
    }

    auto& store = brightloom::appkit::SettingsStore::forProduct (productId);
    // The saved choices are applied after the context callback or the still source is in place,
    // because setting a landscape may need them at once.
    windscreen->setFps (landscapeFpsSetting (store));
    windscreen->setLandscape (landscapeSetting (store));

    publishGlass();
}

UnderwaterEditor::~UnderwaterEditor()
{
    loadWatch.stopTimer();
    windscreen->removeMouseListener (&glassClicks);
    // Cleared before the detach, so the windscreen can't ask for the context again while it is
    // being taken down.
    windscreen->setGlUse (nullptr);
    // Has to come before windscreen.reset: detaching ends the rendering and calls
    // openGLContextClosing, which still passes the call on to the windscreen.
    gl.detach();
    // The cabin lives on in the console a little longer; its answers read this editor.
    cabin().coversDashboard = nullptr;
    cabin().blendDimmed = nullptr;
    bypassAttachment.reset();
    for (int i = 0; i < 6; ++i)
        if (auto* key = keyAt (i))
            key->painter = nullptr;
    rings.clear();
    spareRing.reset();
    readouts.clear();
    if (windscreen != nullptr)
        stage.removeChildComponent (windscreen.get());
    windscreen.reset();
}

//==================================================================================================
// Building.

void UnderwaterEditor::addRing (face::ArtKnob& knob, Point<float> centre, float size, float thickness)
{
    // size is the knob's diameter. The ring's radius lies 3.5 units inside its edge: 80 / 2 - 3.5
    // = 36.5, the same figure used for the spare ring and in placeReadouts.
    auto ring = std::make_unique<face::KnobRing> (knob, ringColour, centre, size / 2.0f - 3.5f, thickness);
    stage.addAndMakeVisible (*ring);
    nameTag.toFront (false);
    rings.push_back (std::move (ring));
}

// Makes a readout in one of two styles: the smaller, greyer one for values, the larger in the
// ink's own colour for names.
harrow::Readout& UnderwaterEditor::addReadout (bool valueStyle, Box place)
{
    auto readout = std::make_unique<harrow::Readout>();
    readout->ink = harrow::productInk();
    readout->colour = valueStyle ? secondaryColour : readout->ink.values;
    readout->height = valueStyle ? secondaryHeight : readoutHeight;
    stage.addAndMakeVisible (*readout);
    nameTag.toFront (false);
    readout->setBounds (pixels (place));
    readouts.push_back (std::move (readout));
    // The reference may be kept by callbacks: the vector holds pointers, so its growth moves those
    // and not the readouts. It ends when the destructor clears the list.
    return *readouts.back();
}

void UnderwaterEditor::placeSwitch (harrow::SlideSwitch& s, Box track)
{
    s.labelWidth = 48.0f;
    s.captionWidth = 0.0f;
    // The track lies 54 units in and 3 down because the component is made larger than it by that
    // much on every side, for the labels: a track of 52 x 28 gives bounds of 160 x 34. The bounds
    // set at the end have to use the same margins.
    s.track = { 54.0f, 3.0f, track.getWidth(), track.getHeight() };
    const auto& dashboard = faceArt()[0];
    if (dashboard.isValid())
    {
        // The dashboard picture may have another resolution than the stage. At 3344 pixels wide k
        // is 2, and the strip under a track at x 1328 is cut from x 2656. The intersection keeps
        // the cut inside the picture, and createCopy frees the strip from the large picture's
        // pixels.
        const float k = static_cast<float> (dashboard.getWidth()) / 1672.0f;
        const auto cut = pixels (track * k).getIntersection (dashboard.getBounds());
        if (! cut.isEmpty())
            s.background = dashboard.getClippedImage (cut).createCopy();
    }
    s.textHeight = readoutHeight;
    s.glow = harrow::amberGlow;
    stage.addAndMakeVisible (s);
    nameTag.toFront (false);
    s.setBounds (pixels ({ track.getX() - 54.0f, track.getY() - 3.0f, track.getWidth() + 108.0f, track.getHeight() + 6.0f }));
}

// Ties a fader to a parameter in both directions. toTravel maps the real value to 0..1 and toValue
// maps it back, so the two have to be inverses, or the fader would jump under the hand. Without
// the parameter or its link the fader stays unbound.
void UnderwaterEditor::bindTravel (face::ColumnFader& fader, params::Key key, std::function<float (float)> toTravel,
                                   std::function<float (float)> toValue, std::function<void (float)> onValue)
{
    auto* p = parameter (key);
    if (p == nullptr)
        return;
    auto* link = follow (key, [&fader, toTravel, onValue] (float v) {
        const float t = juce::jlimit (0.0f, 1.0f, toTravel (v));
        // Skips the repaint when the travel is the same, as it is when the fader itself caused the
        // change. onValue runs regardless, so the readout follows even then.
        if (std::abs (t - fader.getValue()) >= 1.0e-6f)
        {
            fader.setValue (t);
            fader.repaint();
        }
        if (onValue)
            onValue (v);
    });
    if (link == nullptr)
        return;
    // The handlers keep link as a bare pointer, so it has to live as long as the fader can call
    // them. Start and end enclose the changes between them, which makes one drag a single gesture
    // for the host.
    fader.onGestureStart = [link] { link->beginGesture(); };
    fader.onChange = [link, toValue] (float t) { link->setValueAsPartOfGesture (toValue (t)); };
    fader.onGestureEnd = [link] { link->endGesture(); };
    // The default goes from the normalised range to the real value and then to travel: a
    // compressor default of -12 dB would become 0.25.
    fader.defaultValue = juce::jlimit (0.0f, 1.0f, toTravel (p->convertFrom0to1 (defaultValueOf (*p))));
    link->sendInitialUpdate();
}

void UnderwaterEditor::bindSwitch (harrow::SlideSwitch& s, params::Key key)
{
    auto* link = follow (key, [&s] (float v) {
        // The value is rounded and held within the switch's positions, so a parameter between two
        // steps still picks one of them.
        const int position = juce::jlimit (0, s.count - 1, static_cast<int> (std::nearbyint (v)));
        if (position != s.position)
        {
            s.position = position;
            s.repaint();
        }
    });
    if (link == nullptr)
        return;
    // A click is a whole gesture in one call, unlike a fader's drag with its separate start and
    // end.
    s.onChange = [link] (int position) { link->setValueAsCompleteGesture (static_cast<float> (position)); };
    link->sendInitialUpdate();
}

//==================================================================================================
// Controls.

void UnderwaterEditor::leverPicked (int detent)
{
    // Detent 0 sets the bypass and leaves the channel as it is, so that lifting the bypass later
    // can return the lever to it.
    if (detent == 0)
    {
        if (bypassAttachment != nullptr)
            bypassAttachment->setValueAsCompleteGesture (1.0f);
        return;
    }
    // The bypass is lifted before the channel is looked at, so a detent without a channel behind
    // it still ends the bypass.
    if (bypassed && bypassAttachment != nullptr)
        bypassAttachment->setValueAsCompleteGesture (0.0f);
    // Detent n stands for channel n - 1, and the lever may have more detents than there are
    // channels.
    if (channels == nullptr || detent - 1 >= channels->count())
        return;
    // Not inside a workspace gesture: the channel change is one step of the history.
    endTapTempo();
    engine->switchChannel (detent - 1);
    refreshChannel();
}

// Keeps the scene and the lever with the bypass parameter, whoever changed it. The lever is
// settled at once rather than left to travel, and isn't touched under the hand. With channel 1
// active, lifting the bypass sends it from detent 0 to 2.
void UnderwaterEditor::followBypass (float v)
{
    bypassed = v > 0.5f;
    windscreen->setStopped (bypassed);
    const int wanted = bypassed ? 0 : activeChannel() + 1;
    if (! lever.isDragging() && wanted != lever.getDetent())
    {
        lever.follow (wanted);
        lever.settle();
    }
    lever.repaint();
}

// Starts the quiet count afresh, so a new change gets a full second even if the watch was already
// running, and looks once immediately instead of waiting for the first tick.
void UnderwaterEditor::watchLoading()
{
    loadQuietTicks = 0;
    if (! loadWatch.isTimerRunning())
        loadWatch.startTimerHz (20);
    sayLoading();
}

void UnderwaterEditor::sayLoading()
{
    const auto view = processor.captureView();
    if (view.loading)
    {
        loadQuietTicks = 0;
        const auto text = "LOADING " + (view.device != nullptr ? view.device->name : juce::String()).toUpperCase().trim();
        // Said over nothing else: a hover or drag callout keeps the tag until it ends.
        if (nameTag.getText().isEmpty() || nameTag.getText() == loadSaid)
        {
            if (nameTag.getText() != text)
                nameTag.say (text, { lever.getBounds().toFloat().getCentreX(), static_cast<float> (lever.getY()) - 16.0f });
            loadSaid = text;
        }
        return;
    }
    if (loadSaid.isNotEmpty())
    {
        // The tag is cleared only if it still shows the loading text; a callout that has replaced
        // it meanwhile belongs to someone else.
        if (nameTag.getText() == loadSaid)
            nameTag.say ({}, {});
        loadSaid.clear();
    }
    // A load starts within an audio block of a change; without one for a second, none is coming.
    if (++loadQuietTicks >= 20)
        loadWatch.stopTimer();
}

void UnderwaterEditor::hover (harrow::SlideSwitch& s, const juce::String& help, bool entering)
{
    nameTag.say (entering ? help : juce::String(),
                 { static_cast<float> (s.getX()) + static_cast<float> (s.getWidth()) / 2.0f, static_cast<float> (s.getY()) - 16.0f });
}

// Gives null for an index outside 0 to 5 and for a key that doesn't exist, so callers can loop
// over the indices and test the result.
face::PushButton* UnderwaterEditor::keyAt (int index) const
{
    if (index == 0)
        return undoKey.get();
    if (index == 1)
        return redoKey.get();
    if (index >= 2 && index < 6)
        return registerKeys[static_cast<size_t> (index - 2)].get();
    return nullptr;
}

void UnderwaterEditor::paintKey (int index, juce::Graphics& g, Box area, bool pressed)
{
    auto* key = keyAt (index);
    if (key == nullptr)
        return;
    const auto& snap = processor.workspace().historySnap();
    // Undo and redo count as enabled while their list has entries; the register keys do so without
    // a condition. The lists can change without a press on the key, hence the repaint in
    // channelChanged.
    const bool enabled = index == 0 ? ! snap.undoList.empty() : index == 1 ? ! snap.redoList.empty() : true;
    const bool lit = index >= 2 && key->isOn();
    const auto ink = harrow::productInk();

    const Box inner (area.getX() + 1.5f, area.getY() + 1.5f, std::max (area.getWidth() - 3.0f, 0.0f), std::max (area.getHeight() - 3.0f, 0.0f));
    const bool down = enabled && pressed;
    auto body = harrow::handleBody;
    // Dividing by 1.35 darkens the pressed body to about 74% of its brightness and leaves the
    // alpha as it is.
    if (down)
        body = juce::Colour::fromFloatRGBA (body.getFloatRed() / 1.35f, body.getFloatGreen() / 1.35f, body.getFloatBlue() / 1.35f, body.getFloatAlpha());
    g.setColour (body);
    g.fillRoundedRectangle (inner, 6.0f);
    g.setColour (lit || down ? harrow::amber : harrow::handleRim.withAlpha (enabled ? 1.0f : 0.45f));
    g.drawRoundedRectangle (inner, 6.0f, 1.4f);

    const auto colour = lit ? harrow::amber : ink.values.withAlpha (std::max (ink.leastAlpha, enabled ? 0.92f : 0.35f));
    const float height = index < 2 ? readoutHeight : 21.2265625f;
    face::drawPressedText (ink, g, key->label, colour, down ? inner.translated (0.0f, 1.0f) : inner, height, 0.04f);

    if (key->isMouseOver (false) && enabled)
    {
        juce::Path outline;
        outline.addRoundedRectangle (inner.getX() - 1.0f, inner.getY() - 1.0f, inner.getWidth() + 2.0f, inner.getHeight() + 2.0f, 7.0f, 7.0f);
        face::glowStroke (g, outline, harrow::amberGlow);
    }
}

//==================================================================================================
// Hooks.

void UnderwaterEditor::channelChanged (int index)
{
    // A channel that comes with a loaded sound (a preset, undo, a register, a program change)
    // shows at once; the lever travels only under the hand or the digit keys, which move it first.
    const int wanted = bypassed ? 0 : index + 1;
    // A lever already at the wanted detent is left alone, which lets a travel begun by
    // faceKeyPressed run on; settling it here would cut that short.
    if (! lever.isDragging() && lever.getDetent() != wanted)
    {
        lever.follow (wanted);
        lever.settle();
    }
    lever.repaint();
    watchLoading();

    cabinetScreen.refresh();

    const int gears = 3;
    // Channels map to gears 1 to 3: index 0 gives 1, index 2 and above give 3, and no channel (-1)
    // gives 1.
    gear = index < 0 ? 1 : std::min (index + 1, gears);
    if (windscreen != nullptr)
        windscreen->setGear (gear.load());

    bool fixed = false;
    if (channels != nullptr && index >= 0)
    {
        const auto& entry = channels->plainEntry (index);
        fixed = entry.ampBlendLocked;
        // The value the fader resets to belongs to the channel, so it replaces the parameter's
        // general default set by bindTravel.
        blendFader.defaultValue = juce::jlimit (0.0f, 1.0f, channels->channelDefaultValue (index, params::idOf (Key::ampBlendWet)));
    }
    showBlend (realValue (Key::ampBlendWet, 0.0f));
    blendFader.setEnabled (! fixed);
    blendFader.setInterceptsMouseClicks (! fixed, ! fixed);
    blendFader.setAlpha (fixed ? 0.35f : 1.0f);
    if (blendReadout != nullptr)
        blendReadout->setAlpha (fixed ? 0.35f : 1.0f);

    if (picture != nullptr)
        picture->repaint();
    // The history keys paint the workspace's undo and redo lists.
    for (int i = 0; i < 2; ++i)
        if (auto* key = keyAt (i))
            key->repaint();
}

// Shows the blend in force: a locked channel's own value replaces the parameter's, so a parameter
// at 0.2 on a channel locked at 1 reads "100%". The parameter isn't written, and its value shows
// again on an unlocked channel. A value that isn't finite shows as 0.
void UnderwaterEditor::showBlend (float value)
{
    if (channels != nullptr)
    {
        const auto& entry = channels->plainEntry (activeChannel());
        if (entry.ampBlend.has_value() && entry.ampBlendLocked)
            value = *entry.ampBlend;
    }
    const float v = juce::jlimit (0.0f, 1.0f, std::isfinite (value) ? value : 0.0f);
    if (std::abs (v - blendFader.getValue()) >= 1.0e-6f)
    {
        blendFader.setValue (v);
        blendFader.repaint();
    }
    if (blendReadout != nullptr)
        blendReadout->show (percentText (v));
}

bool UnderwaterEditor::faceKeyPressed (const juce::KeyPress& key)
{
    const int c = key.getKeyCode();
    const int count = channels != nullptr ? channels->count() : 0;
    // Takes as many digits as there are channels, from 1 up, and leaves other keys to the caller;
    // with no channels the range is empty.
    if (c < '1' || c >= '1' + count)
        return false;
    // The digit is swallowed during a drag, so the hand keeps the lever.
    if (lever.isDragging())
        return true;
    const int detent = std::min (c - '0', lever.getDetentCount() - 1);
    const int before = lever.getDetent();
    // The lever moves first, so that channelChanged finds it at its detent and doesn't jump it
    // there. onDetent is then called by hand to make the change, unless the lever already was at
    // that detent.
    lever.follow (detent);
    if (detent != before && lever.onDetent)
        lever.onDetent (detent);
    return true;
}

// Builds the window and scene entries, which glassMenu offers alone. The scene actions use the
// console they are called with and cast it to this class, so these entries may be run on an
// UnderwaterEditor only.
void UnderwaterEditor::addWindowSections (face::MenuRecord& menu)
{
    if (isStandalone())
    {
        menu.addHeader ("WINDOW");
        addChoice (menu, "Full screen", fullScreen, [this] (Console&) { setFullScreen (! fullScreen); });
    }
    for (const auto& item : sceneMenuItems (*windscreen, viewLitByGuitarFlag (processor.product())))
    {
        if (item.header.isNotEmpty())
            menu.addHeader (item.header);
        std::function<void (Console&)> action;
        switch (item.choice)
        {
            case SceneChoice::sea: action = [] (Console& c) { static_cast<UnderwaterEditor&> (c).chooseLandscape (0); }; break;
            case SceneChoice::landscape1993: action = [] (Console& c) { static_cast<UnderwaterEditor&> (c).chooseLandscape (1); }; break;
            case SceneChoice::still: action = [] (Console& c) { static_cast<UnderwaterEditor&> (c).chooseLandscape (2); }; break;
            case SceneChoice::fps60: action = [] (Console& c) { static_cast<UnderwaterEditor&> (c).chooseFrameRate (60); }; break;
            case SceneChoice::fps30: action = [] (Console& c) { static_cast<UnderwaterEditor&> (c).chooseFrameRate (30); }; break;
            case SceneChoice::lighting:
            {
                // The new state is fixed when the menu is built, so the entry does what it offered
                // even if the setting changes while the menu is open.
                const bool next = ! viewLitByGuitarFlag (processor.product());
                action = [next] (Console& c) { static_cast<UnderwaterEditor&> (c).turnLighting (next); };
                break;
            }
        }
        addChoice (menu, item.text, item.ticked, std::move (action), item.enabled);
    }
}

face::MenuRecord UnderwaterEditor::glassMenu()
{
    face::MenuRecord menu;
    addWindowSections (menu);
    return menu;
}

void UnderwaterEditor::chooseLandscape (int index)
{
    keyWatchTicks = 0; // a context's window may be mapped over the editor again
    // The namespace is written out because the member of the same name would hide the free
    // function, which sets the view and reports whether the choice was stored.
    const bool stored = underwater::chooseLandscape (brightloom::appkit::SettingsStore::forProduct (productId), *windscreen, index);
    if (picture != nullptr)
        picture->repaint(); // the cabin draws the dashboard unless the scene does
    sayNotSaved (stored, landscapeNames[static_cast<size_t> (juce::jlimit (0, static_cast<int> (landscapeNames.size()) - 1, index))]);
}

void UnderwaterEditor::chooseFrameRate (int framesPerSecond)
{
    const bool stored = underwater::chooseFrameRate (brightloom::appkit::SettingsStore::forProduct (productId), *windscreen, framesPerSecond);
    // The rate is read back from the windscreen, so the message names the one in force rather than
    // the one asked for.
    sayNotSaved (stored, juce::String (windscreen->frameRate()) + " frames a second");
}

void UnderwaterEditor::turnLighting (bool on)
{
    // The state before the change goes into this call, so it has to come before the processor is
    // switched.
    const bool stored = underwater::turnLighting (brightloom::appkit::SettingsStore::forProduct (productId),
                                                  viewLitByGuitarFlag (processor.product()), on);
    processor.setViewLitByGuitar (on);
    sayNotSaved (stored, on ? "Lit by the bass" : "Not lit by the bass");
}

void UnderwaterEditor::sayNotSaved (bool stored, const juce::String& choice)
{
    if (stored)
        return;
    if (auto& warn = face::dialogs().warn)
        warn ("Not saved", choice + "\n\nThe settings file could not be written: the choice holds until the application quits.");
}

void UnderwaterEditor::layoutFace()
{
    publishGlass();
}

// Writes the rectangle and the window size as one value, so a frame can't pair the rectangle of
// one size with the window of another. The units are the component's own; renderOpenGL applies the
// display scale. The repaint is asked for because the context doesn't repaint by itself.
void UnderwaterEditor::publishGlass()
{
    const auto r = glassRectFor (getWidth(), getHeight());
    glassArea.write ({ r.getX(), r.getY(), r.getWidth(), r.getHeight(), getWidth(), getHeight() });
    if (attachedGl)
        gl.triggerRepaint();
}

// Moves the tone rings to the layout's knobs and works out which knob, if any, stands above each
// of the three readouts. The result in knobParams and knobSlots is what updateKnobReadouts reads,
// so that is called last.
void UnderwaterEditor::placeReadouts (const face::KeyLayout& layout)
{
    // Starts at 1 because rings[0] belongs to the drive knob. Rings beyond the layout's tones are
    // hidden, not removed, so the indices still match the knobs.
    for (size_t j = 1; j < rings.size(); ++j)
    {
        auto& ring = rings[j];
        if (j - 1 < layout.tones.size())
        {
            const auto area = layout.tones[j - 1].box;
            const float k = layout.toneScale;
            // A ring is placed by its knob's centre; it is made anew for the new geometry.
            ring = std::make_unique<face::KnobRing> (*toneKnobs()[j - 1], ringColour, area.getCentre(), 36.5f * k, 2.5f * k);
            stage.addAndMakeVisible (*ring);
            ring->toBehind (toneKnobs()[j - 1].get());
        }
        else
        {
            ring->setVisible (false);
        }
    }

    knobParams = {};
    knobSlots = { -1, -1, -1 };
    const float centres[3] { 694.0f, 784.0f, 874.0f };
    for (const auto& tone : layout.tones)
    {
        const float cx = tone.box.getX() + tone.box.getWidth() / 2.0f;
        for (size_t s = 0; s < 3; ++s)
            if (std::abs (cx - centres[s]) < 22.5f)
            {
                knobParams[s] = tone.param;
                knobSlots[s] = tone.tone;
            }
    }
    const bool spare = knobParams[1].isEmpty() && knobParams[0].isNotEmpty() && knobParams[2].isNotEmpty();
    spareKnob.setVisible (spare);
    if (spareRing != nullptr)
        spareRing->setVisible (spare);
    updateKnobReadouts();
}

void UnderwaterEditor::updateKnobReadouts()
{
    std::vector<channels::ToneKnob> controls;
    std::vector<ToneControlView> views;
    if (channels != nullptr)
    {
        const int c = activeChannel();
        controls = channels->deviceControls (c);
        views = processor.toneControls (c);
    }
    for (size_t i = 0; i < 3; ++i)
    {
        auto* readout = knobReadouts[i];
        if (readout == nullptr)
            continue;
        if (knobParams[i].isEmpty())
        {
            readout->setAlpha (0.35f);
            readout->show (dbText (0.0f));
            continue;
        }
        readout->setAlpha (1.0f);
        const float v = realValue (knobParams[i], 0.0f);
        double db = 0.0;
        const int slot = knobSlots[i];
        if (slot >= 0 && static_cast<size_t> (slot) < controls.size() && static_cast<size_t> (slot) < views.size()
            && ! views[static_cast<size_t> (slot)].bands.empty())
        {
            const auto& band = views[static_cast<size_t> (slot)].bands.front();
            // The first band gives the gain at both ends of the knob, and the deviation scales
            // toward the end it points to. With gainDb 12 and altGainDb 24 the low end is -12: a
            // deviation of -0.5 gives -6 dB, one of 0.5 gives +6 dB, and the captured position
            // gives 0.
            const double high = band.gainDb, low = band.gainDb - band.altGainDb;
            const double d = deviation (controls[static_cast<size_t> (slot)], v);
            db = d < 0.0 ? -d * low : d * high;
        }
        readout->show (dbText (static_cast<float> (db)));
    }
}

//==================================================================================================
// Sources.

worlds::Ear::Heard UnderwaterEditor::heard()
{
    worlds::Ear::Heard h;
    // Level and ratio are both taken before either is judged, so one call reads the pair together.
    const float level = processor.takeHeardPeak();
    const float ratio = processor.takeHeardRatio();
    // A negative level means there is no heard peak, and the input meter stands in: -20 dB becomes
    // 0.1, and -90 dB or less becomes silence. A negative ratio becomes 1 in the same way.
    if (level < 0.0f)
    {
        const float db = processor.inputLevelDb();
        h.level = db > -90.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
    }
    else
    {
        h.level = level;
    }
    h.ratio = ratio < 0.0f ? 1.0f : ratio;
    return h;
}

bool UnderwaterEditor::lit() const { return processor.viewLitByGuitar(); }

double UnderwaterEditor::hostTempo() const { return static_cast<double> (processor.hostTempoBpm()); }

// Prefers the name stored with the slot and falls back to a caption made from its recipe; without
// channels it is empty.
juce::String UnderwaterEditor::slotName (int slot) const
{
    if (channels == nullptr)
        return {};
    const auto name = channels->cabinetRecipeName (slot);
    if (name.isNotEmpty())
        return name;
    return cabir::caption (cabir::parseRecipeOrDefault (channels->cabinetRecipeText (slot)));
}

// Picks the name in order of urgency: a slot under the hand comes before the cabinet in use, and
// "OFF" is left for a cabinet switched off or no channels.
juce::String UnderwaterEditor::cabinetText()
{
    juce::String text;
    if (channels == nullptr)
        text = "OFF";
    else if (previewSlot >= 0)
        text = slotName (previewSlot);
    else if (channels->cabinetOn())
    {
        const auto current = cabir::parseRecipeOrDefault (channels->requestedRecipeText());
        const int slot = channels->cabinetIndex();
        const auto chosen = cabir::parseRecipeOrDefault (channels->cabinetRecipeText (slot));
        // The slot's name is used only if its recipe is the one requested. Otherwise the requested
        // recipe differs from the slot's, and the slot's name would be misleading, so the caption
        // is made from the recipe itself.
        text = (slot >= 0 && chosen.valid && chosen.recipe == current.recipe) ? slotName (slot) : cabir::caption (current);
    }
    else
        text = "OFF";
    return "CAB: " + withoutNumber (text);
}

//==================================================================================================
// OpenGL.

void UnderwaterEditor::newOpenGLContextCreated() { windscreen->newOpenGLContextCreated(); }

void UnderwaterEditor::timerCallback()
{
    face::Console::timerCallback();
    // Catches loads that began without a call to channelChanged; a running watch is left to its
    // own ticks.
    if (! loadWatch.isTimerRunning() && processor.captureView().loading)
        watchLoading();
    // On X11 the editor can lose the keyboard while the context's own window is mapped over it
    // and the scene's programs are built, and then gets no key until a click activates the window
    // again: the digit keys and the full-screen key would wait for that click. For its first ten
    // seconds on screen, and ten seconds after a landscape is chosen or its context attached, the
    // standalone window takes the keyboard back whenever it lost it, unless a menu or dialog is open
    // or another application has the keyboard (it is never taken from there, nor the window raised).
    if (! (attachedGl || windscreen->usesGl()) || ! isShowing() || ! isStandalone() || keyWatchTicks >= 40)
        return;
    // Counted after the tests above, so ticks while the window is hidden don't use up the period,
    // but ticks with a menu or dialog open do.
    ++keyWatchTicks;
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0 || ! face::keysAreOurs())
        return;
    // The window comes first, then the component: keyboard focus inside a window without focus
    // would bring no keys.
    if (auto* peer = getPeer(); peer != nullptr && ! peer->isFocused())
        peer->grabFocus();
    if (! hasKeyboardFocus (true))
        grabKeyboardFocus();
}

// Runs on the OpenGL thread, so it takes its sizes from the published glass and not from the
// components, which belong to the message thread.
void UnderwaterEditor::renderOpenGL()
{
    const double r = gl.getRenderingScale();
    juce::gl::glClearColor (0.0f, 0.0f, 0.0f, 1.0f);
    juce::gl::glClear (juce::gl::GL_COLOR_BUFFER_BIT | juce::gl::GL_DEPTH_BUFFER_BIT | juce::gl::GL_STENCIL_BUFFER_BIT);
    // Converts to physical pixels: at a scale of 1.5 a top margin of 30 becomes 45. The whole view
    // is cleared first, so the margins around the glass are black.
    auto n = [r] (double v) { return static_cast<int> (std::nearbyint (v * r)); };
    glassArea.tryRead (glassDrawn); // while a resize writes it, the last glass serves one frame more
    const Glass& g = glassDrawn;
    windscreen->renderFrame (n (g.x), n (g.y), n (g.width), n (g.height), n (g.viewWidth), n (g.viewHeight));
}

void UnderwaterEditor::openGLContextClosing() { windscreen->openGLContextClosing(); }

// Attaches or detaches the context as the windscreen asks. A repeated request does nothing, so the
// context isn't attached twice.
void UnderwaterEditor::useGl (bool use)
{
    if (use == attachedGl)
        return;
    // Set before the context changes, because coversDashboard and publishGlass read it and may be
    // asked during the attachment.
    attachedGl = use;
    if (use)
    {
        gl.attachTo (*this);
        keyWatchTicks = 0; // the context's window may take the keyboard again
    }
    else
    {
        gl.detach();
        // Without the context the face is painted by the normal route again, and this asks for
        // that first picture.
        repaint();
    }
}
} // namespace zephyramp::underwater
