#pragma once

// What the console reaches outside its own subsystem through narrow seams, so that the floors
// stay one-way: the standalone application's holder (its settings file and the input picker),
// the version badge with its about panel, and the dialogs (message boxes and save choosers),
// which tests replace to see what the user would be shown.

#include "appkit/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace zephyramp::face
{
/** The standalone application's services. Set once by the application; empty in a plug-in. */
struct StandaloneLink
{
    /** The holder's settings file ("standalone.settings"); null without a holder. */
    std::function<juce::PropertySet*()> settings;
    /** Makes and installs the process's one input picker, unless one lives or there is no holder. */
    std::function<void()> installInputPicker;
    /** Adds the input picker's lines to a menu; false when it has none to add. */
    std::function<bool (juce::PopupMenu&, bool withHeader)> addInputList;
};

/** The process's standalone link. Message thread. */
StandaloneLink& standaloneLink();

/** What the console hands a version badge. */
struct BadgeInfo
{
    juce::String productId;
    juce::String productName;
    juce::String version;          // the update checker's current version
    juce::String format;           // the plug-in format's name
    juce::String markSvg;
    brightloom::appkit::UpdateChecker::Config update;
    brightloom::appkit::UpdateChecker* checker = nullptr;
    juce::Typeface::Ptr typeface;
};

/** The console's slot for the version badge: a hidden child that carries the update mark and
    opens the about panel over a host component. This base keeps the mark and opens nothing. */
class BadgeSlot : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    ~BadgeSlot() override = default;

    bool updateMark = false;
    /** Opens the about panel over the host. */
    virtual void showAbout (juce::Component& host);
};

/** Makes the badge of a console; the default makes a plain BadgeSlot. */
using BadgeMaker = std::function<std::unique_ptr<BadgeSlot> (const BadgeInfo&)>;
void setBadgeMaker (BadgeMaker maker);
std::unique_ptr<BadgeSlot> makeBadge (const BadgeInfo& info);

/** The dialogs the console opens. The warning defaults to the framework's asynchronous message
    box (warning icon, one "OK" button); without a saveFile function the console opens its own
    native save chooser. */
struct Dialogs
{
    std::function<void (const juce::String& title, const juce::String& message)> warn;
    /** Asks where to save (title, start file, pattern); the callback gets the file, or none when
        the dialog was cancelled. */
    std::function<void (const juce::String& title, const juce::File& start, const juce::String& pattern,
                        std::function<void (const juce::File&)> done)>
        saveFile;
};

/** The dialogs in use. Message thread. */
Dialogs& dialogs();

/** Replaces the dialogs for the life of the object (tests). */
class ScopedDialogs
{
public:
    explicit ScopedDialogs (Dialogs replacement);
    ~ScopedDialogs();
    ScopedDialogs (const ScopedDialogs&) = delete;
    ScopedDialogs& operator= (const ScopedDialogs&) = delete;

private:
    Dialogs previous;
};
} // namespace zephyramp::face
