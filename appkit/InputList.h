#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace brightloom::appkit
{
/** How an input list draws itself; copied into the list when it is made. The text hooks let a
    product set the list in its own typeface. */
struct InputListStyle
{
    juce::Colour background { 0xff111119u };
    juce::Colour titleText { 0xff6f6b86u };
    juce::Colour rowText { 0xffa6a2bdu };
    juce::Colour accent { 0xffff8a3du };    // text and outline of chosen rows
    juce::Colour highlight { 0xff15151fu }; // fill of chosen rows
    juce::Colour meterBackground { 0xff050509u };
    juce::Colour meter { 0xff9778ffu };
    juce::Colour meterHot { 0xffff8a3du };
    float meterFloorDb = -60.0f;
    float hotThresholdDb = -3.0f;
    float fontSize = 13.0f;

    /** The font of a size; default: the framework's default font at that height. */
    std::function<juce::Font (float)> font = [] (float size) { return juce::Font (size); };
    /** Draws one text; default: the font set and the text drawn with the justification, no ellipsis. */
    std::function<void (juce::Graphics&, const juce::String&, juce::Rectangle<float>, const juce::Font&, juce::Justification)>
        drawText = [] (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& f,
                       juce::Justification justification) {
            g.setFont (f);
            g.drawText (text, area, justification, false);
        };
    /** The width of a text; default: the bounding box of its glyphs laid out on one line. */
    std::function<float (const juce::String&, const juce::Font&)> textWidth = [] (const juce::String& text, const juce::Font& f) {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (f, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    };
};

/** A grid of device inputs, "IN 1" to "IN n", each with a live level meter, a highlight on the
    chosen inputs and a mark saying how each is used; at most 8 rows a column, the rows spread
    evenly over the columns. A press on a row runs its click function; the list repaints 30 times a
    second so the meters move. The row functions are read at paint time. Message thread. */
class InputList : public juce::Component,
                  public juce::Timer
{
public:
    /** What the list asks about each row (0-based). */
    struct Rows
    {
        std::function<bool (int)> isChosen;
        std::function<juce::String (int)> mark;
        std::function<float (int)> level; // linear peak
        std::function<void (int, juce::ModifierKeys)> click;
    };

    static constexpr int cellWidth = 156, cellHeight = 28, titleHeight = 38;

    /** The row count is kept to 1..64; the list sizes itself from it and the title. */
    InputList (juce::String title, int rowCount, InputListStyle style, Rows rows);
    ~InputList() override;

    int getRowCount() const noexcept { return rowCount; }
    int getColumns() const noexcept { return columns; }
    int getRowsPerColumn() const noexcept { return rowsPerColumn; }
    int getLeftOffset() const noexcept { return leftOffset; }

    /** The cell of row i. */
    juce::Rectangle<int> cellArea (int i) const;
    /** The row whose cell holds the point, or -1. */
    int rowAt (juce::Point<int> point) const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void timerCallback() override;

private:
    juce::String title;
    int rowCount, columns, rowsPerColumn, leftOffset;
    InputListStyle style;
    Rows rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputList)
};
} // namespace brightloom::appkit
