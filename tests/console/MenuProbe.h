#pragma once

// Reads a menu (a console's menu record, or a built popup menu) as a flat list of lines and
// chooses items by text, as a click would.

#include "panel/MenuRecord.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <vector>

namespace menuprobe
{
struct Line
{
    juce::String text;
    bool ticked = false, enabled = true, header = false, separator = false, submenu = false;
    int id = 0;
    int depth = 0;
};

inline void collect (const juce::PopupMenu& menu, int depth, std::vector<Line>& out)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        Line line;
        line.text = item.text;
        line.ticked = item.isTicked;
        line.enabled = item.isEnabled;
        line.header = item.isSectionHeader;
        line.separator = item.isSeparator;
        line.submenu = item.subMenu != nullptr;
        line.id = item.itemID;
        line.depth = depth;
        out.push_back (line);
        if (item.subMenu != nullptr)
            collect (*item.subMenu, depth + 1, out);
    }
}

inline std::vector<Line> lines (const juce::PopupMenu& menu)
{
    std::vector<Line> out;
    collect (menu, 0, out);
    return out;
}

/** A record's lines as the menu shown from it has them. */
inline std::vector<Line> lines (const zephyramp::face::MenuRecord& menu)
{
    return lines (zephyramp::face::toPopup (menu));
}

/** "text" for an item, "[text]" for a header, "-" for a separator, "text >" for a submenu, with
    "*" in front of ticked items, "~" in front of disabled ones and two spaces per level. */
template <typename Menu>
juce::StringArray outline (const Menu& menu)
{
    juce::StringArray out;
    for (const auto& l : lines (menu))
    {
        juce::String s = juce::String::repeatedString ("  ", l.depth);
        if (l.separator)
            s << "-";
        else if (l.header)
            s << "[" << l.text << "]";
        else
            s << (l.enabled ? "" : "~") << (l.ticked ? "*" : "") << l.text << (l.submenu ? " >" : "");
        out.add (s);
    }
    return out;
}

inline const juce::PopupMenu::Item* find (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text && it.getItem().subMenu == nullptr)
            return &it.getItem();
    return nullptr;
}

inline const zephyramp::face::MenuItem* find (const std::vector<zephyramp::face::MenuItem>& items, const juce::String& text)
{
    for (const auto& item : items)
    {
        if (item.opensSubmenu())
        {
            if (const auto* inner = find (item.submenu, text))
                return inner;
        }
        else if (item.text == text && ! item.header && ! item.separator)
            return &item;
    }
    return nullptr;
}

inline const zephyramp::face::MenuItem* find (const zephyramp::face::MenuRecord& menu, const juce::String& text)
{
    return find (menu.items, text);
}

/** Runs the action of the item with the text; fails the test when there is none. */
template <typename Menu>
void choose (const Menu& menu, const juce::String& text)
{
    const auto* item = find (menu, text);
    ASSERT_NE (item, nullptr) << text;
    ASSERT_TRUE (item->action) << text;
    item->action();
}
} // namespace menuprobe
