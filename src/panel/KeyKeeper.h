#pragma once

// Keeps the keyboard with the editor across menus and dialogs. On X11 a clicked menu item or a
// closed dialog takes the window's keyboard focus with it: the focus falls back to the screen's
// root window, where no key reaches the application, and a dialog opened from a menu may never get
// it at all; nothing brings it back until the user clicks a window. The keeper watches the
// framework's modal components (menus, message boxes, prompts, dialog windows): a moment after one
// opens or closes, when no component of the application has the keyboard although the editor had
// it when the first of them opened, it says so, and the editor hands the keyboard to the topmost
// dialog, or takes it back once none is left. It acts only on those changes, never while a dialog
// merely stays open, and only while the keyboard is still this application's (keysAreOurs): a
// user who moves to another application keeps it there, and the keeper never raises or activates
// a window of ours. Message thread.

namespace zephyramp::face
{
class KeyKeeper
{
public:
    /** A new window is mapped and has taken the keyboard itself, or not, within this time. */
    static constexpr double settleMs = 80.0;

    /** One look (the console looks on its 100 Hz pulse): the face clock, the number of modal
        components open, whether the editor has the keyboard and whether any component of the
        application has it. True when the keyboard must be given back now. */
    bool look (double nowMs, int modals, bool editorHasKeys, bool anyHasKeys);

private:
    int modalsBefore = 0;
    bool editorHadKeys = false; // at the last look without a modal component
    bool armed = false;         // the editor had the keyboard when this run of modal components began
    double dueAt = -1.0;        // the next check; below 0 for none
};

/** Whether the display's keyboard is still this application's: the active window of the display
    (the window manager's, or else the window with the X focus) is one of this application's
    windows (or a window inside one, or a plug-in host's window that holds one), or no window has
    the keyboard at all (the focus fell back to the screen, as a closed menu of ours leaves it).
    False once another application's window is active. True without a display. Message thread. */
bool keysAreOurs();
} // namespace zephyramp::face
