/*
 * Shows the IR files as titled sections of columns and keeps that picture in step with the channel
 * state. A timer calls refresh, which compares the channel's file list, selection and cabinet
 * state with the panel's copies; only a changed list leads to layout, which rebuilds the sections
 * and column widths and sizes the panel. Lists draws and hit-tests from those same sections,
 * widths and rows, so they must be rebuilt together. Clicks go out through the hooks, and their
 * effect comes back through refresh.
 */
#include "panel/IrCabinetPanel.h"

#include "panel/Typography.h"
#include "processor/Channels.h"

namespace zephyramp::face
{
namespace
{
const juce::Colour violetInk (0xff9778ff), saffronInk (0xffff8a3d), brightText (0xffece9f6);
const juce::Colour plainText = juce::Colour (0xffc9b8f5).withAlpha (0.85f);
const juce::Colour dimText = juce::Colour (0xffc9b8f5).withAlpha (0.45f);
const juce::Colour dotColour (0xff3a2a22);
constexpr int rowHeight = 28, listTop = 34, scrollThickness = 8;

juce::Font listFont (float height)
{
    return faceFont (height).withExtraKerningFactor (0.08f);
}

void say (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, float height, juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (listFont (height));
    g.drawText (text.toUpperCase(), box, juce::Justification::centredLeft, true);
}

/** The viewport's scroll bar in violet. */
struct ThinBarLook : juce::LookAndFeel_V4
{
    ThinBarLook() { setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff9778ff).withAlpha (0.6f)); }
};
} // namespace

// The pieces meet without a jump: 128 gives 176 and 272 gives 320. The 48 added pixels cover the
// 46 that paint takes from the column for the marker and margins; text too long for a 320 column
// is shortened with an ellipsis.
int cabColumnWidth (int d)
{
    return d < 128 ? 176 : d < 272 ? d + 48 : 320;
}

//==============================================================================
int CabPanel::Lists::columns (int s) const
{
    const auto& section = panel.sections[static_cast<size_t> (s)];
    // Rounds up, so 13 entries in 6 rows take 3 columns. An empty section still gets one column,
    // which leaves room for the title and the drop hint.
    return std::max (1, (section.count + rows - 1) / rows);
}

int CabPanel::Lists::leftOf (int s) const
{
    int x = 0;
    for (int t = 0; t < s; ++t)
        x += columns (t) * widths[static_cast<size_t> (t)] + 24;
    return x;
}

// Finds the first section that ends after entry e, which relies on the sections covering the
// entries in order without gaps. Empty sections are passed over. An index past the end gives the
// last section, and no sections at all give -1.
int CabPanel::Lists::sectionOf (int e) const
{
    const int n = static_cast<int> (panel.sections.size());
    for (int s = 0; s < n; ++s)
        if (panel.sections[static_cast<size_t> (s)].first + panel.sections[static_cast<size_t> (s)].count > e)
            return s;
    return n - 1;
}

juce::Rectangle<int> CabPanel::Lists::cellOf (int e) const
{
    const int s = sectionOf (e);
    if (s < 0)
        return {};
    const int k = e - panel.sections[static_cast<size_t> (s)].first;
    const int w = widths[static_cast<size_t> (s)];
    // Entries run down a column before moving to the next: with 6 rows, k = 8 lands in column 1,
    // row 2, at y = 34 + 2 * 28 = 90. The cell is 8 pixels narrower than its column, so the gap
    // between columns belongs to no entry.
    return { leftOf (s) + (k / rows) * w, listTop + rowHeight * (k % rows), w - 8, rowHeight };
}

int CabPanel::Lists::entryAt (juce::Point<int> p) const
{
    for (int e = 0; e < panel.names.size(); ++e)
        if (cellOf (e).contains (p))
            return e;
    return -1;
}

void CabPanel::Lists::paint (juce::Graphics& g)
{
    const auto& sections = panel.sections;
    if (sections.empty())
        return;
    for (int s = 0; s < static_cast<int> (sections.size()); ++s)
        say (g, sections[static_cast<size_t> (s)].title, { leftOf (s) + 8, 4, widths[static_cast<size_t> (s)] - 16, 26 }, 13.0f, dimText);

    const int last = static_cast<int> (sections.size()) - 1;
    if (sections.size() >= 2)
    {
        g.setColour (violetInk.withAlpha (0.28f));
        // The divider stands in the middle of the 24 pixel gap that leftOf puts before the user's
        // section.
        g.fillRect (leftOf (last) - 12, 2, 1, getHeight() - 4);
    }
    // Equal counts mean the user has no files yet. The hint fills the places of the first two
    // rows, which is why layout reserves a height of at least two rows.
    if (panel.names.size() == panel.factoryCount)
    {
        const int x = sections.size() > 1 ? leftOf (last) + 8 : 8;
        const int w = widths[static_cast<size_t> (last)] - 16;
        say (g, "Drop IR files here", { x, 34, w, 28 }, 13.0f, plainText);
        say (g, "or press Add", { x, 62, w, 28 }, 13.0f, plainText);
    }
    for (int e = 0; e < panel.names.size(); ++e)
    {
        const auto cell = cellOf (e);
        if (e == hovered)
        {
            g.setColour (violetInk.withAlpha (0.14f));
            g.fillRoundedRectangle (cell.toFloat(), 5.0f);
        }
        g.setColour (e == panel.selected ? saffronInk : dotColour);
        g.fillRoundedRectangle (static_cast<float> (cell.getX() + 10), static_cast<float> (cell.getY() + 11), 12.0f, 6.0f, 2.0f);
        const int column = widths[static_cast<size_t> (sectionOf (e))];
        say (g, channels::irDisplayName (panel.names[e]), { cell.getX() + 32, cell.getY(), column - 46, rowHeight }, 15.0f,
             e == panel.selected ? brightText : plainText);
    }
}

void CabPanel::Lists::mouseMove (const juce::MouseEvent& e)
{
    const int at = entryAt (e.getPosition());
    // Only a change of entry repaints, not every movement inside one cell.
    if (at == hovered)
        return;
    hovered = at;
    setMouseCursor (at >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void CabPanel::Lists::mouseExit (const juce::MouseEvent&)
{
    if (hovered < 0)
        return;
    hovered = -1;
    repaint();
}

void CabPanel::Lists::mouseDown (const juce::MouseEvent& e)
{
    const int at = entryAt (e.getPosition());
    if (at >= 0 && panel.pick)
    {
        panel.pick (at);
        // Shows the new selection at once instead of at the next timer tick, up to a quarter of a
        // second later.
        panel.refresh();
    }
}

//==============================================================================
CabPanel::CabPanel (channels::Channels& c, int w, int h) : channels (c), roomWidth (w), roomHeight (h)
{
    // One look serves every panel and outlives them all; the destructor detaches it from the
    // viewport.
    static ThinBarLook look;
    viewport.setLookAndFeel (&look);
    // The false leaves ownership with the panel: lists is a member and must not be deleted by the
    // viewport.
    viewport.setViewedComponent (&lists, false);
    viewport.setScrollBarsShown (false, true);
    viewport.setScrollBarThickness (scrollThickness);
    addAndMakeVisible (viewport);
    for (auto* key : { &addKey, &bypassKey, &saveKey, &renameKey, &removeKey, &okKey })
        addAndMakeVisible (*key);
    addKey.onClick = [this] { if (add) add(); };
    bypassKey.onClick = [this] {
        if (bypass)
            bypass();
        refresh();
    };
    saveKey.onClick = [this] { if (save) save(); };
    renameKey.onClick = [this] { if (rename) rename(); };
    removeKey.onClick = [this] { if (remove) remove(); };
    okKey.onClick = [this] { if (close) close(); };

    // This first refresh also runs layout, because the height is still 0. The scroll position
    // below needs the widths and bounds it sets.
    refresh();
    if (selected >= 0)
    {
        const auto cell = lists.cellOf (selected);
        const int columnRight = cell.getX() + lists.widths[static_cast<size_t> (lists.sectionOf (selected))];
        // Brings the right edge of the selected column to the right edge of the view: a column
        // ending at 900 in a 620 wide view scrolls to 280. Columns that already fit stay at
        // position 0.
        viewport.setViewPosition (std::max (0, columnRight - viewport.getWidth()), 0);
    }
    startTimerHz (4);
}

CabPanel::~CabPanel()
{
    stopTimer();
    viewport.setLookAndFeel (nullptr);
}

void CabPanel::timerCallback()
{
    refresh();
}

void CabPanel::refresh()
{
    const int cur = channels.userIrIndex();
    bool changed = names.size() != channels.irs.size() || factoryCount != channels.factoryIrCount || getHeight() == 0;
    // Equal counts are not enough, since a renamed or replaced file leaves the count as it was.
    for (int i = 0; ! changed && i < names.size(); ++i)
        changed = names[i] != channels.irs[i];

    const bool off = ! channels.cabinetOn();
    if (off != bypassed || changed)
    {
        bypassed = off;
        if (bypassKey.accent != off)
        {
            bypassKey.accent = off;
            bypassKey.repaint();
        }
        lists.setAlpha (off ? 0.4f : 1.0f);
    }
    // The bypass state is handled above this return, so toggling it dims the list without a new
    // layout.
    if (! changed && cur == selected)
        return;
    if (changed)
        names = channels.irs;
    factoryCount = channels.factoryIrCount;
    selected = cur;
    saveKey.setEnabled (cur >= 0);
    // Entries below factoryCount are factory files, which can be saved but neither renamed nor
    // removed.
    renameKey.setEnabled (selected >= 0 && selected >= factoryCount);
    removeKey.setEnabled (selected >= 0 && selected >= factoryCount);
    // layout reads names and factoryCount, so both must be updated before it runs.
    if (changed)
        layout();
    lists.repaint();
}

void CabPanel::layout()
{
    sections.clear();
    for (int i = 0; i < factoryCount && i < names.size(); ++i)
    {
        auto title = channels.factoryIrGroup (i);
        if (title.isEmpty())
            title = "Factory";
        // Only neighbours with the same title share a section. A title that returns later starts a
        // new one, which keeps each section a contiguous range as sectionOf requires.
        if (sections.empty() || sections.back().title != title)
            sections.push_back ({ title, i, 0 });
        ++sections.back().count;
    }
    if (sections.empty())
        sections.push_back ({ "Factory", 0, 0 });
    sections.push_back ({ "Yours", factoryCount, names.size() - factoryCount });

    // 108 is the panel's height apart from the rows: 10 above the viewport, 34 for the titles, 12
    // for the scroll bar and 52 below. A room of 500 gives 14 rows, and 108 + 14 * 28 is 500
    // again. Below 276 the minimum of 6 rows wins and the panel is taller than its room.
    lists.rows = std::max (6, (roomHeight - 108) / rowHeight);
    lists.hovered = -1;
    lists.widths.clear();
    const auto font = listFont (15.0f);
    int largest = 0;
    for (const auto& s : sections)
    {
        float d = 0.0f;
        // Measures upper case text in the 15 point list font, exactly as paint draws it.
        for (int e = s.first; e < s.first + s.count; ++e)
            d = std::max (d, font.getStringWidthFloat (channels::irDisplayName (names[e]).toUpperCase()));
        lists.widths.push_back (cabColumnWidth (static_cast<int> (std::ceil (d))));
        largest = std::max (largest, s.count);
    }
    const int last = static_cast<int> (sections.size()) - 1;
    const int listsWidth = lists.leftOf (last) + lists.columns (last) * lists.widths.back();
    const int listsHeight = rowHeight * std::min (std::max (2, largest), lists.rows) + listTop;
    lists.setSize (listsWidth, listsHeight);

    const int wide = roomWidth < 653 ? 620 : roomWidth - 32;
    // At 620, the least width, the key row just fits: Save starts at 220, 10 pixels after Bypass
    // ends. Lists wider than the room scroll, and only then is height added for the bar.
    const int F = std::max (620, std::min (wide, listsWidth));
    const int extra = wide < listsWidth ? scrollThickness + 4 : 0;
    viewport.setBounds (16, 10, F, listsHeight + extra);
    const int y = viewport.getBottom() + 14;
    addKey.setBounds (16, y, 92, 28);
    bypassKey.setBounds (addKey.getRight() + 10, y, 92, 28);
    okKey.setBounds (F - 76, y, 92, 28);
    removeKey.setBounds (okKey.getX() - 120, y, 92, 28);
    renameKey.setBounds (removeKey.getX() - 102, y, 92, 28);
    saveKey.setBounds (renameKey.getX() - 102, y, 92, 28);
    setSize (F + 32, viewport.getBottom() + 52);
}
} // namespace zephyramp::face
