#pragma once

// Web addresses handed to the desktop's browser. Every link of the app kit opens through here:
// the address is checked first, then `xdg-open` is started with it as its one argument, never
// through a shell, so no character of an address can become a command.

#include <juce_core/juce_core.h>

namespace brightloom::appkit
{
/** "https://", a host of letters, digits, "-" and "." (no user part, no port, not starting with
    "-" or "."), then nothing, or "/", "?" or "#" and more of the URL-safe ASCII characters
    (letters, digits and # % & + , - . / : = ? @ _ ~); at most 2048 bytes. */
bool isOpenableAddress (const juce::String& address);

/** Starts `xdg-open <address>` (found on PATH, given an argument vector) when the address is
    openable; the finished process is reaped in the background. False when the address is refused
    or the program could not be started. Returns at once; any thread. */
bool openInBrowser (const juce::String& address);
bool openInBrowser (const juce::URL& address);
} // namespace brightloom::appkit
