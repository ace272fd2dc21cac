#pragma once

namespace zephyramp::standalone
{
/** Hands the console, its menus and panels what only the application knows: the holder's
    settings, the input picker (made, its lines in the input menu, its summary) and the MIDI inputs
    of the holder's device manager. Message thread, once at start. */
void linkConsoleMenus();
} // namespace zephyramp::standalone
