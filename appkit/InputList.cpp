/*
 * Lays out numbered inputs in a grid and draws a level meter for each. The constructor fixes the
 * grid and the size; after that cellArea() is the one source of cell positions, used by paint()
 * for drawing and by rowAt() for presses, so the two agree. Levels, marks and choices are not
 * stored: each paint asks the row functions again, and the timer keeps the paints coming.
 */
#include "appkit/InputList.h"

#include <cmath>

namespace brightloom::appkit
{
InputList::InputList (juce::String titleIn, int count, InputListStyle styleIn, Rows rowsIn)
    : title (std::move (titleIn)), rowCount (juce::jlimit (1, 64, count)), style (std::move (styleIn)), rows (std::move (rowsIn))
{
    // Both divisions round up: 9 inputs give 2 columns of at most 5 rows, so the columns hold 5
    // and 4.
    columns = (rowCount + 7) / 8;
    rowsPerColumn = (rowCount + columns - 1) / columns;
    const float titleWidth = style.textWidth && style.font ? style.textWidth (title, style.font (style.fontSize)) : 0.0f;
    // The wider of the title with 18 on each side and the cells with 10 on each side; a long title
    // leaves the grid centred.
    const int width = juce::jmax (juce::roundToInt (titleWidth) + 36, columns * cellWidth + 20);
    leftOffset = (width - columns * cellWidth) / 2;
    setSize (width, rowsPerColumn * cellHeight + 48);
    startTimerHz (30);
}

InputList::~InputList() { stopTimer(); }

juce::Rectangle<int> InputList::cellArea (int i) const
{
    // Rows run down a column before the next one starts: with 5 rows a column, row 7 is column 1,
    // row 2.
    const int c = i / rowsPerColumn, r = i % rowsPerColumn;
    return { leftOffset + c * cellWidth, titleHeight + r * cellHeight, cellWidth, cellHeight };
}

int InputList::rowAt (juce::Point<int> point) const
{
    for (int i = 0; i < rowCount; ++i)
        if (cellArea (i).contains (point))
            return i;
    return -1;
}

void InputList::timerCallback() { repaint(); }

void InputList::mouseDown (const juce::MouseEvent& e)
{
    const int row = rowAt (e.getPosition());
    if (row < 0)
        return;
    // The click function may delete this list, so no member is touched afterwards unless the
    // pointer still holds.
    const juce::Component::SafePointer<InputList> alive (this);
    if (rows.click)
        rows.click (row, e.mods);
    if (alive != nullptr)
        repaint();
}

void InputList::paint (juce::Graphics& g)
{
    g.fillAll (style.background);
    const auto font = style.font ? style.font (style.fontSize) : juce::Font (style.fontSize);
    auto text = [&] (const juce::String& t, juce::Rectangle<float> area, juce::Justification j) {
        if (style.drawText)
            style.drawText (g, t, area, font, j);
    };

    g.setColour (style.titleText);
    text (title, { 18.0f, 0.0f, static_cast<float> (getWidth() - 36), static_cast<float> (juce::jmin (getHeight(), titleHeight)) },
          juce::Justification::centredLeft);

    for (int i = 0; i < rowCount; ++i)
    {
        const auto cell = cellArea (i).toFloat();
        const float x0 = cell.getX(), y0 = cell.getY();
        const bool chosen = rows.isChosen && rows.isChosen (i);
        if (chosen)
        {
            const juce::Rectangle<float> box (x0 + 2.0f, y0 + 2.0f, 152.0f, 24.0f);
            g.setColour (style.highlight);
            g.fillRoundedRectangle (box, 4.0f);
            g.setColour (style.accent);
            g.drawRoundedRectangle (box, 4.0f, 1.0f);
        }
        const auto ink = chosen ? style.accent : style.rowText;
        g.setColour (ink);
        text ("IN " + juce::String (i + 1), { x0 + 10.0f, y0, 44.0f, 28.0f }, juce::Justification::centredLeft);

        float meterWidth = 86.0f;
        const auto mark = rows.mark ? rows.mark (i) : juce::String();
        if (mark.isNotEmpty())
        {
            g.setColour (ink);
            text (mark, { x0 + 58.0f + 86.0f - 18.0f, y0, 18.0f, 28.0f }, juce::Justification::centredRight);
            // The shorter meter ends at 120 within the cell and the mark's area starts at 126,
            // which keeps them 6 apart.
            meterWidth = 62.0f;
        }

        const juce::Rectangle<float> meter (x0 + 58.0f, y0 + 11.0f, meterWidth, 6.0f);
        g.setColour (style.meterBackground);
        g.fillRoundedRectangle (meter, 3.0f);

        const float level = rows.level ? rows.level (i) : 0.0f;
        // Zero, negative, infinite and NaN levels count as -200 dB, which leaves the meter empty
        // at the default floor.
        const float db = std::isfinite (level) && level > 0.0f ? 20.0f * std::log10 (level) : -200.0f;
        const float floor = style.meterFloorDb;
        // Maps the floor to 0 and 0 dB to 1: a level of 0.1 is -20 dB, so a floor of -60 gives 40
        // / 60, about 0.67. A floor of 0 or above leaves no range to divide by, so the meter is
        // then either full or empty.
        const float fraction = floor < 0.0f ? juce::jlimit (0.0f, 1.0f, (db - floor) / (0.0f - floor)) : (db >= 0.0f ? 1.0f : 0.0f);
        if (fraction > 0.0f)
        {
            g.setColour (db >= style.hotThresholdDb ? style.meterHot : style.meter);
            // At least as wide as it is high, so that a very low level still shows as a round dot.
            g.fillRoundedRectangle (meter.withWidth (juce::jmax (6.0f, fraction * meterWidth)), 3.0f);
        }
    }
}
} // namespace brightloom::appkit
