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
    /** A component drawn in place of the text (a list with meters, say), which gets its own clicks
        and, unless it is triggered automatically, leaves the menu open. */
    juce::ReferenceCountedObjectPtr<juce::PopupMenu::CustomComponent> custom;
    /** The result id the item keeps in the shown menu; 0 numbers it with the others. Another part
        of the application that filled a JUCE menu chose these ids, and they stay. */
    int id = 0;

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

/** The JUCE menu of a record: every item numbered in its own menu from 1 (an item with its own id
    keeps it), its action run when it is chosen. */
juce::PopupMenu toPopup (const MenuRecord& record);

/** The record of a JUCE menu (the lines another part of the application fills in), custom rows and
    their ids kept. */
MenuRecord recordOf (const juce::PopupMenu& menu);
} // namespace zephyramp::face
