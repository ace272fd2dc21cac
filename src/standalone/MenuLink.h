#pragma once

namespace zephyramp::standalone
{
/** Hands the console's menus and panels what only the application knows: the input picker's
    summary and the MIDI inputs of the holder's device manager. Message thread, once at start. */
void linkConsoleMenus();
} // namespace zephyramp::standalone
