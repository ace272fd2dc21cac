// A menu record turned into the JUCE menu that is shown, and a JUCE menu read back into a record:
// every line keeps its text, tick, enablement, kind, colour and action, submenus included.

#include "MenuProbe.h"

#include "panel/MenuRecord.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp::face;

TEST (MenuRecord, TheShownMenuIsTheRecordAndRunsItsActions)
{
    juce::StringArray ran;
    MenuRecord menu;
    menu.addHeader ("TOP");
    menu.add ("one", true, [&] { ran.add ("one"); }).colour = juce::Colours::orange;
    menu.add ("informs", false, {}, false);
    menu.addSeparator();
    MenuRecord inner;
    inner.add ("deep", false, [&] { ran.add ("deep"); });
    menu.addSubmenu ("more", std::move (inner), false);

    const juce::StringArray expected { "[TOP]", "*one", "~informs", "-", "~more >", "  deep" };
    EXPECT_EQ (menuprobe::outline (menu), expected);

    const auto popup = toPopup (menu);
    EXPECT_EQ (menuprobe::outline (popup), expected);
    std::vector<int> ids;
    for (const auto& line : menuprobe::lines (popup))
        ids.push_back (line.id);
    EXPECT_EQ (ids, (std::vector<int> { 0, 2, 3, 0, 4, 1 })) << "numbered from 1 in each menu; a separator has no number";
    for (juce::PopupMenu::MenuItemIterator it (popup); it.next();)
        if (it.getItem().text == "one")
        {
            EXPECT_EQ (it.getItem().colour, juce::Colours::orange);
        }
    menuprobe::choose (popup, "one");
    menuprobe::choose (popup, "deep");
    EXPECT_EQ (ran, juce::StringArray ({ "one", "deep" }));

    const auto back = recordOf (popup);
    EXPECT_EQ (menuprobe::outline (back), expected);
    EXPECT_EQ (back.items[1].colour, juce::Colours::orange);
    menuprobe::choose (back, "deep");
    EXPECT_EQ (ran.size(), 3);
}

// Lines another part fills into a JUCE menu (a custom row, items with ids of their own) come back
// in the shown menu as they were.
TEST (MenuRecord, CustomRowsAndTheirIdsSurviveTheRecord)
{
    struct Row final : juce::PopupMenu::CustomComponent
    {
        Row() : CustomComponent (false) {}
        void getIdealSize (int& w, int& h) override { w = 100, h = 20; }
    };
    juce::PopupMenu filled;
    filled.addSectionHeader ("IN");
    auto row = std::make_unique<Row>();
    auto* rowPointer = row.get();
    filled.addCustomItem (0x7f000000, std::move (row));
    filled.addItem (0x7f000001, "help", false);

    MenuRecord menu;
    menu.add ("first", false, [] {});
    const auto lines = recordOf (filled);
    menu.items.insert (menu.items.end(), lines.items.begin(), lines.items.end());

    std::vector<std::pair<int, juce::PopupMenu::CustomComponent*>> shown;
    const auto popup = toPopup (menu);
    for (juce::PopupMenu::MenuItemIterator it (popup); it.next();)
        shown.emplace_back (it.getItem().itemID, it.getItem().customComponent.get());
    const std::vector<std::pair<int, juce::PopupMenu::CustomComponent*>> expected {
        { 1, nullptr }, { 0, nullptr }, { 0x7f000000, rowPointer }, { 0x7f000001, nullptr }
    };
    EXPECT_EQ (shown, expected);
}
} // namespace
