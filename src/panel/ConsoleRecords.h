#pragma once

// The records a product face hands to the console: where every widget sits on the 1672 x 941
// stage (the Places) and how it looks (the Look), and the switch-key assignment the console
// computes from them. Plain values; rectangles and points in design pixels.

#include "panel/Emblem.h"
#include "panel/Typography.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cmath>
#include <vector>

namespace zephyramp::face
{
/** A row of keys laid by the key layout: the strip, the distance between key centres and the
    extent of a key along the row at scale 1 (both must be above 0), the smallest scale, and two
    ways of filling the room. */
struct ConsoleRow
{
    juce::Rectangle<float> area;
    float keyWidth = 0.0f;
    float keyHeight = 0.0f;
    float minScale = 1.0f;
    bool spread = false;    // spread the keys over the room when all of them fit at scale 1
    bool evenCells = false; // cut the strip into equal cells instead of packing the keys
};

/** Sizes and placement of the switch keys' frame and captions. */
struct KeyGeometry
{
    /** [0] frame margin left, [1] frame margin right, [2] frame height, [3] second caption line,
        [4] caption line, [5] caption width. */
    std::array<float, 6> values {};
    bool staggerOdd = false; // odd keys without a group word take the second caption line
    bool onKey = false;      // each key's caption sits on the key itself
};

/** Where a face puts the console's widgets. Copied by value into the console. */
struct ConsolePlaces
{
    juce::Rectangle<float> drive;
    ConsoleRow toneRow;
    /** [0] tone knob diameter at scale 1; [1] + [3] the centre line of the tone captions; [4] handed on. */
    std::array<float, 5> toneGeometry { 0.0f, 0.0f, 0.0f, 0.0f, 16.0f };
    std::array<juce::Point<float>, 2> keys;        // centres of HIGHPASS and LOWPASS
    float keySize = 0.0f;
    float keyWidth = 0.0f, keyHeight = 0.0f;       // not above 0: keySize
    ConsoleRow keyRow;
    KeyGeometry keyGeometry;
    std::vector<juce::StringArray> channelWords;   // per channel the names of its switches
    juce::String keyNote;
    std::array<juce::Point<float>, 6> holes;       // UNDO, REDO, A, B, C, D
    float holeKeySize = 0.0f;
    std::array<juce::Rectangle<float>, 6> holeBounds; // used when both width and height are above 0
    bool hasSliders = true;
    bool hasFilterKeys = true;
    std::array<juce::Rectangle<float>, 3> sliders; // reverb mix, delay mix, cabinet steps
    juce::Rectangle<float> sliderNames;
    juce::Rectangle<float> delayArea;
    juce::Rectangle<float> cabCaption;
    float sliderCapAngle = juce::MathConstants<float>::halfPi;
    float sliderCapLength = 0.0f;
    float faderCapLength = 0.0f;
    float faderCapSquash = 1.0f;
    juce::Rectangle<float> inMeter, inFader, outMeter, outFader;
    int meterDots = 0;
    float meterDotSize = 0.0f;
    float lampDot = 0.0f;
    juce::Rectangle<float> tuner;
    std::array<juce::Rectangle<float>, 4> lamps;   // input clip, output clip, gate, limiter
    std::vector<juce::Point<float>> emblemFace;
    juce::Rectangle<float> emblemMark;
    juce::Rectangle<float> version, load, memory, preset;
    juce::Rectangle<float> gateDoor, limiterDoor;
    float gateDoorAngle = 0.0f, limiterDoorAngle = 0.0f; // radians about the centre; 0: none
    bool doorsFit = false;
    juce::String limiterText { "LIMIT" };
    float readingPx = 21.2265625f;
    bool readingsFit = false;
    juce::Colour readingColour { 0x00000000u }; // transparent: the ink's fallback
    juce::Colour versionColour { 0x00000000u }; // transparent: readingColour
    bool presetNamed = false;
    bool tunerStrip = false;
    juce::Point<float> pivot;
    float reach = 0.0f;
    float sweep = 0.0f;
    juce::Rectangle<float> window;
    bool tunerClickMenu = false;
};

/** The text height of the console's captions, in stage units. */
inline constexpr float captionHeight = 21.2265625f;

/** A Places rectangle as component bounds: every number to the nearest integer, ties to even. */
inline juce::Rectangle<int> pixels (juce::Rectangle<float> r)
{
    auto n = [] (float v) { return static_cast<int> (std::nearbyint (v)); };
    return { n (r.getX()), n (r.getY()), n (r.getWidth()), n (r.getHeight()) };
}

/** A w x h rectangle around a centre of the Places. */
inline juce::Rectangle<float> centred (juce::Point<float> centre, float w, float h)
{
    return juce::Rectangle<float> (w, h).withCentre (centre);
}

/** How a face's console looks. The pictures belong to the face and outlive the console; only
    the lamp pictures may be null. */
struct ConsoleLook
{
    /** Pointer geometry of a knob: inner radius, outer radius and width, as fractions of its radius. */
    using Pointer = std::array<float, 3>;

    const juce::Image* knobDrive = nullptr;
    Pointer drivePointer { 0.3f, 0.9f, 0.08f };
    const juce::Image* knobTone = nullptr;
    Pointer tonePointer { 0.3f, 0.9f, 0.08f };
    const juce::Image* sliderCap = nullptr;
    const juce::Image* faderCap = nullptr;
    std::array<const juce::Image*, 4> lampPictures {};
    juce::String markSvg;
    juce::String midiText;
    juce::Colour handLight { 0xffac93ffu };
    Ink ink;
    juce::Colour emblemLamp { 0x00000000u };
    EmblemGlow emblemGlow;
};

/** What one switch key stands for. */
struct SwitchSpot
{
    int button = 2;      // key button 2..7
    int control = -1;    // the device switch's selector index; -1 for none
    int litValue = -1;   // the selector value at which the key is lit; -1 for none
    int offIndex = -1;   // the selector's off value; -1 when not applicable
    juce::String label;  // the switch's name
    juce::String text;   // the key's word, upper case
    juce::String sub;    // a group word before it, upper case; may be empty
    bool dead = false;   // the face names a switch this device lacks

    bool operator== (const SwitchSpot&) const = default;
};
} // namespace zephyramp::face
