/*
 * Process-wide holders for dialogs and standalone callbacks are created on first use and handed
 * out by reference. The default dialogs forward to the alert box, the text prompt, the clipboard
 * and the file system.
 */
#include "panel/MenuSeams.h"

#include "appkit/TextPrompt.h"
#include "panel/Alerts.h"

namespace zephyramp::face
{
namespace
{
MenuDialogs frameworkDialogs()
{
    // openFiles is left empty here, so a caller has to test it before calling.
    MenuDialogs d;
    d.confirm = [] (const juce::String& title, const juce::String& message, const juce::String& yes, std::function<void (int)> done) {
        showAlert (juce::MessageBoxIconType::QuestionIcon, title, message, { { yes, 1 }, { "Cancel", 0 } }, std::move (done));
    };
    d.prompt = [] (const juce::String& title, const juce::String& initial, std::function<void (juce::String)> done) {
        brightloom::appkit::textPrompt (title, initial, std::move (done));
    };
    d.copyText = [] (const juce::String& text) { juce::SystemClipboard::copyTextToClipboard (text); };
    d.trashHome = [] {
        const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
        // An unset variable arrives as an empty string, which is not absolute, so it takes the
        // home folder path just as a relative value does.
        if (juce::File::isAbsolutePath (xdg))
            return juce::File (xdg).getChildFile ("Trash");
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash");
    };
    return d;
}
} // namespace

MenuDialogs& menuDialogs()
{
    static MenuDialogs current = frameworkDialogs();
    return current;
}

// The current dialogs are copied before the body overwrites them. Nested replacements must end in
// reverse order, or an older set is put back too late.
ScopedMenuDialogs::ScopedMenuDialogs (MenuDialogs replacement) : previous (menuDialogs())
{
    menuDialogs() = std::move (replacement);
}

ScopedMenuDialogs::~ScopedMenuDialogs()
{
    menuDialogs() = std::move (previous);
}

StandaloneExtras& standaloneExtras()
{
    static StandaloneExtras extras;
    return extras;
}

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Documents");
}
} // namespace zephyramp::face
