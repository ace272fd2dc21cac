#pragma once

// A popup menu as plain data: the console's menu builders return one, tests read and choose in it
// without a window, and toPopup turns it into the JUCE menu that is shown. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace zephyramp::face
{
struct MenuItem
{
    juce::String text;
    bool ticked = false, enabled = true;
    bool header = false, separator = false;
    /** The items of a submenu; an item with none is a plain one. */
    std::vector<MenuItem> submenu;
    /** What choosing the item does; none for a line that only informs. */
    std::function<void()> action;
    /** The text's colour; transparent keeps the look's. */
    juce::Colour colour;

    bool opensSubmenu() const noexcept { return ! submenu.empty(); }
};

struct MenuRecord
{
    std::vector<MenuItem> items;

    MenuItem& add (const juce::String& text, bool ticked, std::function<void()> action, bool enabled = true);
    void addHeader (const juce::String& text);
    void addSeparator();
    void addSubmenu (const juce::String& text, MenuRecord submenu, bool enabled = true);
};

/** The JUCE menu of a record: every item numbered in its own menu from 1, its action run when it is
    chosen. */
juce::PopupMenu toPopup (const MenuRecord& record);

/** The record of a JUCE menu (the lines another part of the application fills in). */
MenuRecord recordOf (const juce::PopupMenu& menu);
} // namespace zephyramp::face
