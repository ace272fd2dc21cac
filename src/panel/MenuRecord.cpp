/*
 * Menu lines are gathered in a plain vector and converted to and from JUCE menus, one level at a
 * time, with submenus handled by recursion. Actions and custom components are carried across in
 * both directions.
 */
#include "panel/MenuRecord.h"

namespace zephyramp::face
{
// The reference returned is for setting further fields at once; the next line added may move the
// vector's storage and leave it dangling.
MenuItem& MenuRecord::add (const juce::String& text, bool ticked, std::function<void()> action, bool enabled)
{
    auto& item = items.emplace_back();
    item.text = text;
    item.ticked = ticked;
    item.enabled = enabled;
    item.action = std::move (action);
    return item;
}

void MenuRecord::addHeader (const juce::String& text)
{
    auto& item = items.emplace_back();
    item.text = text;
    item.header = true;
}

void MenuRecord::addSeparator() { items.emplace_back().separator = true; }

void MenuRecord::addSubmenu (const juce::String& text, MenuRecord submenu, bool enabled)
{
    auto& item = items.emplace_back();
    item.text = text;
    item.enabled = enabled;
    item.submenu = std::move (submenu.items);
}

juce::PopupMenu toPopup (const MenuRecord& record)
{
    juce::PopupMenu menu;
    int id = 0;
    for (const auto& entry : record.items)
    {
        if (entry.separator)
        {
            menu.addSeparator();
            continue;
        }
        // Headers use up a number although they cannot be chosen, and separators do not: header,
        // item, separator, item gives the items 2 and 3. Numbering restarts in each submenu, so a
        // result id alone does not identify an item.
        ++id;
        if (entry.header)
        {
            menu.addSectionHeader (entry.text);
            continue;
        }
        juce::PopupMenu::Item item (entry.text);
        item.itemID = entry.id != 0 ? entry.id : id;
        item.isTicked = entry.ticked;
        item.isEnabled = entry.enabled;
        item.colour = entry.colour;
        item.action = entry.action;
        item.customComponent = entry.custom;
        if (entry.opensSubmenu())
            item.subMenu = std::make_unique<juce::PopupMenu> (toPopup (MenuRecord { entry.submenu }));
        menu.addItem (std::move (item));
    }
    return menu;
}

MenuRecord recordOf (const juce::PopupMenu& menu)
{
    MenuRecord record;
    // The iterator stays on this level by default; the recursive call below collects the submenus.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& from = it.getItem();
        auto& item = record.items.emplace_back();
        item.text = from.text;
        item.ticked = from.isTicked;
        item.enabled = from.isEnabled;
        item.header = from.isSectionHeader;
        item.separator = from.isSeparator;
        item.action = from.action;
        item.colour = from.colour;
        item.custom = from.customComponent;
        // Keeping the id lets a later toPopup return the same result for this item instead of
        // renumbering it.
        item.id = from.isSectionHeader || from.isSeparator ? 0 : from.itemID;
        if (from.subMenu != nullptr)
            item.submenu = recordOf (*from.subMenu).items;
    }
    return record;
}
} // namespace zephyramp::face
