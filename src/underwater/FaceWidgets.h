#pragma once

// The product face's own widgets: a one-line readout that squeezes instead of shrinking, the
// compressor's gain-reduction column, the four-detent channel lever, the two-position slide
// switch and the cabinet strip with its slot slider. All in design units of the 1672 x 941
// stage, all drawn with the product ink. Message thread.

#include "panel/DetentLever.h"
#include "panel/Sliders.h"
#include "panel/Typography.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace zephyramp::harrow
{
/** The ink every product widget draws with. */
face::Ink productInk();

inline const juce::Colour handleBody { 0xff22222eu };
inline const juce::Colour handleRim { 0xff8b6cffu };
inline const juce::Colour amber { 0xffff8a3du };
inline const juce::Colour amberGlow { 0xccff8a3du };

/** The text in the colour centred in the box at the font height (tracking 0.04), with the ink's
    shadow one unit below it first. */
void drawShadowText (juce::Graphics& g, const face::Ink& ink, const juce::String& text, juce::Colour colour,
                     juce::Rectangle<float> box, float height);

/** A label centred on the anchor, squeezed horizontally to the width when it is wider. */
void drawFittedLabel (juce::Graphics& g, const face::Ink& ink, const juce::String& text, juce::Colour colour,
                      juce::Point<float> anchor, float maxWidth, float height);

/** The lever's label centres in design units: every name's left edge at x 247, on its stop. */
std::vector<juce::Point<float>> labelAnchorsFor (const juce::StringArray& names, const std::vector<float>& stops);

/** A one-line text that never wraps and never shrinks its font: too wide, it is squeezed. */
class Readout : public juce::Component
{
public:
    Readout();
    ~Readout() override;

    juce::Colour colour;
    face::Ink ink;
    float height = 19.59375f;
    juce::String text;

    /** Replaces the text and repaints, only when it differs. */
    void show (const juce::String& newText);
    void paint (juce::Graphics&) override;
};

/** The compressor's gain reduction as a column hanging from the top, polled at 30 Hz. */
class GrColumn : public juce::Component,
                 public juce::Timer
{
public:
    explicit GrColumn (std::function<float()> source);
    ~GrColumn() override;

    std::function<float()> source;
    float reduction = 0.0f; // dB, -24..0

    void paint (juce::Graphics&) override;
    void timerCallback() override;
};

/** The channel lever: PARK, CLEAN, DIRT, DRIVE. It reports through onDetent (a pick) and onRelease,
    and follows the channel through follow(), which reports nothing. */
class ChannelLever : public face::DetentLever
{
public:
    explicit ChannelLever (const juce::StringArray& names);
    ~ChannelLever() override;

    float labelWidth = 80.0f;
    float labelHeight = 21.2265625f;
    juce::Colour glow { 0x00000000u };
    face::Ink ink;
    juce::StringArray names;
    std::vector<float> stops;
    float handleX = 0.0f;
    std::vector<juce::Point<float>> labelAnchors;
    juce::Point<float> origin;

    /** Springs to a detent without reporting it; nothing while the user drags. */
    void follow (int detent);
    bool isDragging() const noexcept { return dragging; }
    /** Puts the handle on its target at once (the editor opens with the lever at rest). */
    void settle();

    float positionToCoordinate (float position) const override;
    float coordinateToPosition (float y) const override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    bool moved = false;
};

/** A two-position slide switch with a label at each end; a click anywhere toggles it. */
class SlideSwitch : public juce::Component
{
public:
    SlideSwitch();
    ~SlideSwitch() override;

    juce::Rectangle<float> track;
    juce::Image background;
    float labelTop = 0.0f;
    float labelWidth = 38.0f;
    float captionWidth = 40.0f;
    float textHeight = 21.2265625f;
    juce::Colour glow { 0x00000000u };
    std::function<void (int)> onChange;
    std::function<void (const juce::MouseEvent&)> onPopup;
    std::function<void (bool)> onHover;
    face::Ink ink;
    juce::String caption;
    juce::String leftLabel, rightLabel;
    int count = 2;
    bool reversed = false;
    int position = 0;

    /** The end shown: 0 left, count - 1 right. */
    int shownEnd() const noexcept { return reversed ? count - 1 - position : position; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
};

/** The cabinet strip: a slot slider that snaps to slots while held, previews (onSlotDrag) and
    picks (onSlotPick) them, and feeds its readouts from its sources four times a second. */
class CabinetScreen : public juce::Component,
                      public juce::Timer
{
public:
    CabinetScreen (const face::Ink& ink, const juce::Image* cap, float capLength, float capScale);
    ~CabinetScreen() override;

    std::function<juce::String()> nameSource;
    Readout* nameLabel = nullptr;
    Readout* slotLabel = nullptr;
    std::function<int()> slotSource;
    int slotCount = 6;
    std::function<void (int)> onSlotDrag, onSlotPick;
    std::function<void (const juce::MouseEvent&)> onOpen, onPopup;
    juce::Colour hoverColour { 0x00000000u };
    bool showTicks = true;
    face::Ink ink;
    face::ColumnFader slider;
    juce::String shownName;
    int dragSlot = -1;

    /** The labels and the slider from the sources (what the timer runs). */
    void refresh();

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    /** Slider steps between the first and the last slot. */
    int span() const noexcept;
    /** The slot at a slider value; -1 when there are no slots. */
    int slotAt (float value) const noexcept;
    void snapTo (int slot);
    bool overGear = false;
};
} // namespace zephyramp::harrow
