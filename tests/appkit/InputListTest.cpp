#include "appkit/InputList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using brightloom::appkit::InputList;
using brightloom::appkit::InputListStyle;

namespace
{
juce::Image snap (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

/** The lit length of a row's meter: pixels along its middle line in the meter or hot colour. */
int litLength (const juce::Image& image, juce::Rectangle<int> cell, const InputListStyle& style)
{
    int n = 0;
    for (int x = cell.getX() + 58; x < cell.getX() + 144; ++x)
    {
        const auto p = image.getPixelAt (x, cell.getY() + 14);
        n += near (p, style.meter, 8) || near (p, style.meterHot, 8) ? 1 : 0;
    }
    return n;
}
} // namespace

TEST (InputList, SpreadsTheRowsOverColumnsOfAtMostEight)
{
    struct Case { int inputs, rows, columns, perColumn; };
    const Case cases[] = { { 2, 2, 1, 2 }, { 8, 8, 1, 8 }, { 9, 9, 2, 5 }, { 20, 20, 3, 7 }, { 64, 64, 8, 8 },
                           { 0, 1, 1, 1 }, { 100, 64, 8, 8 } };
    for (const auto& c : cases)
    {
        InputList list ("Fake", c.inputs, {}, {});
        EXPECT_EQ (list.getRowCount(), c.rows) << c.inputs;
        EXPECT_EQ (list.getColumns(), c.columns) << c.inputs;
        EXPECT_EQ (list.getRowsPerColumn(), c.perColumn) << c.inputs;
        EXPECT_EQ (list.getWidth(), c.columns * 156 + 20) << c.inputs; // a short title
        EXPECT_EQ (list.getHeight(), c.perColumn * 28 + 48) << c.inputs;
        EXPECT_EQ (list.getLeftOffset(), 10);
        EXPECT_TRUE (list.isTimerRunning());
    }
    InputList twenty ("Fake", 20, {}, {});
    EXPECT_EQ (twenty.cellArea (6), juce::Rectangle<int> (10, 38 + 6 * 28, 156, 28)); // 7, 7 and 6 a column
    EXPECT_EQ (twenty.cellArea (7), juce::Rectangle<int> (166, 38, 156, 28));
    EXPECT_EQ (twenty.cellArea (19), juce::Rectangle<int> (322, 38 + 5 * 28, 156, 28));

    // A long device name widens the list; the grid stays centred under it.
    InputListStyle style;
    const juce::String name ("A very long name of an audio interface with many many inputs");
    InputList wide (name, 2, style, {});
    const int titleWidth = juce::roundToInt (style.textWidth (name, style.font (13.0f)));
    ASSERT_GT (titleWidth + 36, 176);
    EXPECT_EQ (wide.getWidth(), titleWidth + 36);
    EXPECT_EQ (wide.getLeftOffset(), (wide.getWidth() - 156) / 2);
}

TEST (InputList, DrawsTheGridWithLiveMetersForTwoAndNineInputs)
{
    InputListStyle style; // the colours addTo gives
    for (const int inputs : { 2, 9 })
    {
        std::vector<float> levels (static_cast<size_t> (inputs), 0.0f);
        levels[0] = 1.0f;                                   // 0 dB: full and hot
        levels[1] = std::pow (10.0f, -59.9f / 20.0f);       // just above the floor: the 6-pixel minimum
        if (inputs == 9)
        {
            levels[4] = 0.1f;                               // -20 dB: two thirds
            levels[8] = std::numeric_limits<float>::quiet_NaN(); // a broken meter reads as silence
        }
        InputList::Rows rows;
        rows.isChosen = [] (int i) { return i == 1; };
        rows.mark = [] (int i) { return i == 1 ? juce::String ("LR") : juce::String(); };
        rows.level = [&] (int i) { return levels[static_cast<size_t> (i)]; };
        InputList list ("Fake", inputs, style, rows);
        auto image = snap (list);

        EXPECT_TRUE (near (image.getPixelAt (3, 3), style.background));
        const auto first = list.cellArea (0), second = list.cellArea (1);
        EXPECT_NEAR (litLength (image, first, style), 86, 2) << inputs; // the rounded ends are smoothed
        EXPECT_TRUE (near (image.getPixelAt (first.getX() + 100, first.getY() + 14), style.meterHot, 2));
        // The chosen row: highlighted, outlined in the accent, its meter shortened by its mark.
        EXPECT_TRUE (near (image.getPixelAt (second.getX() + 30, second.getY() + 4), style.highlight, 2));
        EXPECT_GT (image.getPixelAt (second.getX() + 30, second.getY() + 2).getRed(), 110); // the 1-pixel outline over two rows
        EXPECT_NEAR (litLength (image, second, style), 6, 1) << inputs;
        EXPECT_TRUE (near (image.getPixelAt (second.getX() + 58 + 61, second.getY() + 14), style.meterBackground, 2));
        EXPECT_TRUE (near (image.getPixelAt (second.getX() + 58 + 70, second.getY() + 14), style.highlight, 2)); // the mark's room
        // Row texts: the chosen one in the accent, the others in the row colour.
        auto brightest = [&] (juce::Rectangle<int> cell) {
            juce::Colour best = style.background;
            for (int y = cell.getY() + 6; y < cell.getY() + 22; ++y)
                for (int x = cell.getX() + 10; x < cell.getX() + 54; ++x)
                    if (image.getPixelAt (x, y).getBrightness() > best.getBrightness())
                        best = image.getPixelAt (x, y);
            return best;
        };
        EXPECT_TRUE (near (brightest (first), style.rowText, 30));
        EXPECT_TRUE (near (brightest (second), style.accent, 40));

        if (inputs == 9)
        {
            EXPECT_EQ (list.getColumns(), 2);
            const auto quiet = list.cellArea (2), fifth = list.cellArea (4), last = list.cellArea (8);
            EXPECT_EQ (litLength (image, quiet, style), 0);
            EXPECT_TRUE (near (image.getPixelAt (quiet.getX() + 100, quiet.getY() + 14), style.meterBackground, 2));
            EXPECT_NEAR (litLength (image, fifth, style), 57, 2);
            EXPECT_TRUE (near (image.getPixelAt (fifth.getX() + 80, fifth.getY() + 14), style.meter, 2));
            EXPECT_EQ (litLength (image, last, style), 0);
            EXPECT_EQ (last.getX(), list.getLeftOffset() + 156); // the second column
        }

        // The meters follow the levels on the next paint.
        levels[0] = 0.0f;
        image = snap (list);
        EXPECT_EQ (litLength (image, first, style), 0);
    }
}

TEST (InputList, APressOnARowRunsItsClickAndPressesBetweenCellsDoNothing)
{
    std::vector<std::pair<int, bool>> clicks;
    InputList::Rows rows;
    rows.click = [&] (int i, juce::ModifierKeys mods) { clicks.emplace_back (i, mods.isShiftDown()); };
    InputList list ("Fake", 9, {}, rows);
    auto press = [&] (int x, int y, juce::ModifierKeys mods) {
        list.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, (float) y }, mods, 1.0f,
                                          0, 0, 0, 0, &list, &list, juce::Time(), { (float) x, (float) y }, juce::Time(), 1, false));
    };
    const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    press (20, 40, {});                    // IN 1
    press (180, 38 + 28 + 5, shift);       // IN 7: second column, second row
    press (5, 40, {});                     // the margin left of the grid
    press (20, 20, {});                    // the title
    press (180, 38 + 4 * 28 + 5, {});      // the empty tenth cell
    EXPECT_EQ (clicks, (std::vector<std::pair<int, bool>> { { 0, false }, { 6, true } }));
    EXPECT_EQ (list.rowAt ({ 10 + 155, 38 }), 0);
    EXPECT_EQ (list.rowAt ({ 10 + 156, 38 }), 5);
}
