/*
 * Keeps the standalone link, the badge maker and the dialogs as function-local statics, built on
 * first use and handed out by reference, so that the application or a test can replace them in
 * place.
 */
#include "panel/ConsoleSeams.h"

#include "panel/Alerts.h"

namespace zephyramp::face
{
StandaloneLink& standaloneLink()
{
    static StandaloneLink link;
    return link;
}

void BadgeSlot::showAbout (juce::Component&)
{
}

namespace
{
BadgeMaker& badgeMaker()
{
    static BadgeMaker maker;
    return maker;
}

Dialogs frameworkDialogs()
{
    Dialogs d;
    d.warn = [] (const juce::String& title, const juce::String& message) {
        showAlert (juce::MessageBoxIconType::WarningIcon, title, message, { { "OK", 0 } });
    };
    return d;
}
} // namespace

void setBadgeMaker (BadgeMaker maker)
{
    badgeMaker() = std::move (maker);
}

std::unique_ptr<BadgeSlot> makeBadge (const BadgeInfo& info)
{
    // An unset maker and one that returns null both end in the plain BadgeSlot, so the result is
    // never null.
    if (auto& maker = badgeMaker())
        if (auto badge = maker (info))
            return badge;
    return std::make_unique<BadgeSlot>();
}

Dialogs& dialogs()
{
    static Dialogs current = frameworkDialogs();
    return current;
}

// Saves the dialogs in use before the body replaces them; nested scopes must therefore end in
// reverse order.
ScopedDialogs::ScopedDialogs (Dialogs replacement) : previous (dialogs())
{
    dialogs() = std::move (replacement);
}

ScopedDialogs::~ScopedDialogs()
{
    dialogs() = std::move (previous);
}
} // namespace zephyramp::face
