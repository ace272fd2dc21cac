#pragma once

// The console's menus and the panels and dialogs they open: each builder makes its menu's record
// anew from the console's state, each show opens one (toPopup) at the mouse or its widget. The
// file chooser and the count of running cabinet imports are private to this part; the console owns
// it by value and forwards the named menus to it. Message thread only.

#include "panel/MenuRecord.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace zephyramp::face
{
class Console;

class ConsoleMenus
{
public:
    /** Reads and drives the console's widgets, parameters and parts; the console must outlive it. */
    explicit ConsoleMenus (Console& console);

    MenuRecord driveMenu();
    MenuRecord delayMenu();
    MenuRecord reverbMenu();
    MenuRecord registerMenu (int index);
    MenuRecord settingsMenu();
    MenuRecord tunerMenu();
    MenuRecord outputMenu();
    MenuRecord gateMenu();
    MenuRecord drawnCabMenu();
    /** The saved presets, Save, Save as, Rename, Delete and Init; every item acts on what the menu
        showed when it was built. */
    MenuRecord presetMenu();
    /** Adds the input lines to a menu; false when there are none. */
    bool addInputLines (MenuRecord& menu, bool withHeader);
    /** Adds an item whose action runs on the console (nothing once the console is gone). */
    void addChoice (MenuRecord& menu, const juce::String& text, bool ticked, std::function<void (Console&)> action,
                    bool enabled = true);

    void showDriveMenu();
    void showDelayMenu();
    void showReverbMenu();
    void showRegisterMenu (int index);
    void showSettingsMenu();
    void showTunerMenu();
    void showInputMenu();
    void showOutputMenu();
    void showGateMenu();
    void showPresetMenu();
    void showCabs();
    void showDrawnCabs();
    void showLoadReport();
    void showMidiPanel();

    void saveCapture();
    void chooseCabsToAdd();
    void saveCab();
    void renameCab();
    void removeCab();

    /** A cabinet import starts copying off the message thread, or has ended. */
    void importStarted() { ++importsRunning; }
    void importEnded() { --importsRunning; }

private:
    friend struct ConsoleProbe;

    Console& console;

    /** Number of cabinet imports still copying off the message thread. */
    int importsRunning = 0;
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE (ConsoleMenus)
};
} // namespace zephyramp::face
