// The console's popup menus: drive (with the capture export), delay division, reverb type and
// place, register copies, and the menu items that run on the console. The settings, preset and
// cabinet menus have files of their own.

#include "panel/ConsoleMenus.h"

#include "panel/Console.h"

#include "appkit/ProductFolders.h"
#include "appkit/SettingsStore.h"
#include "panel/CaptureExport.h"
#include "processor/ChannelEngine.h"
#include "processor/Choices.h"

namespace zephyramp::face
{
using params::Key;

namespace
{
juce::PopupMenu::Options atMouse()
{
    return juce::PopupMenu::Options().withMousePosition();
}

/** At a control's place on the screen, at the size of every menu: a menu given the control as its
    target would be scaled with the stage, which is drawn smaller than its design. */
juce::PopupMenu::Options at (juce::Component& control)
{
    return juce::PopupMenu::Options().withTargetScreenArea (control.getScreenBounds());
}

// Counts from zero: 0 gives A and 3 gives D.
juce::String registerLetter (int i)
{
    return juce::String::charToString (static_cast<juce::juce_wchar> ('A' + i));
}
} // namespace

//==============================================================================
ConsoleMenus::ConsoleMenus (Console& c) : console (c) {}

// The ticks show the state at the moment of building, so the menu is built anew for each opening.
MenuRecord ConsoleMenus::driveMenu()
{
    MenuRecord menu;
    menu.addHeader ("DRIVE TURNS");
    addChoice (menu, "Smoothly", ! console.commands.drivesInSteps(), [] (Console& c) { c.setDriveSteps (false); });
    addChoice (menu, "In steps", console.commands.drivesInSteps(), [] (Console& c) { c.setDriveSteps (true); });
    menu.addSeparator();
    // Both labels run the same export. Turning smoothly, the drive can stand between two captures,
    // so the label then promises the nearest one.
    addChoice (menu, console.commands.drivesInSteps() ? "Save the current sound as .nam..." : "Save the nearest capture as .nam...", false,
               [] (Console& c) { c.saveCapture(); });
    return menu;
}

void ConsoleMenus::showDriveMenu()
{
    console.endTapTempo();
    toPopup (driveMenu()).showMenuAsync (atMouse());
}

void ConsoleMenus::saveCapture()
{
    const juce::String productId (console.processor.product().id);
    auto plan = planCaptureExport (console.processor.captureView(), productId);
    // The plan is made before a file is asked for, so a sound that cannot be exported is reported
    // without opening a dialog.
    if (plan.data.isEmpty())
    {
        if (auto& warn = dialogs().warn)
            warn ("Not saved", plan.problem);
        return;
    }

    // The name is taken from the plan before its data is moved into the answer below.
    const auto start = captureFolder (productId).getChildFile (plan.fileName);
    // The answer owns what it writes and the product, never the console.
    auto write = [data = std::move (plan.data), productId] (const juce::File& chosen) {
        // A cancelled dialog answers with an empty File; then neither the folder nor a capture is
        // written.
        if (chosen == juce::File())
            return;
        // The folder is remembered before the write, so the choice is kept even when writing
        // fails.
        brightloom::appkit::SettingsStore::forProduct (productId.toRawUTF8()).set ("capture_folder", chosen.getParentDirectory().getFullPathName());
        if (! writeCapture (chosen, data))
            if (auto& warn = dialogs().warn)
                warn ("Not saved", chosen.getFullPathName());
    };
    // When a saveFile handler is set it takes the place of the file chooser and receives the same
    // answer, so both ways remember the folder and report a failure alike.
    if (auto& saveFile = dialogs().saveFile)
    {
        saveFile ("Save the capture", start, "*.nam", std::move (write));
        return;
    }
    // The chooser is a member because launchAsync returns at once and the object must live until
    // its answer comes. A later save replaces it.
    fileChooser = std::make_unique<juce::FileChooser> ("Save the capture", start, "*.nam", true, false, nullptr);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [write = std::move (write)] (const juce::FileChooser& chooser) { write (chooser.getResult()); });
}

//==============================================================================
MenuRecord ConsoleMenus::delayMenu()
{
    MenuRecord menu;
    // The rounded parameter value is used as an index into the division names; a value outside the
    // list ticks nothing.
    const int current = juce::roundToInt (console.realValue (Key::delayDiv));
    for (int i = 0; i < params::delayDivisions.size(); ++i)
        addChoice (menu, params::delayDivisions[i], i == current, [i] (Console& c) {
            // The index is written as the parameter's value, so the order of the names must match
            // the parameter's. The binding is looked up when the item is chosen, and without one
            // the choice does nothing.
            if (auto* division = c.bindings.delayDivision())
                division->setValueAsCompleteGesture (static_cast<float> (i));
        });
    if (! console.isStandalone())
    {
        menu.addSeparator();
        const float bpm = console.processor.hostTempoBpm();
        // This line is for reading only: it is disabled and has no action. A host tempo of 120
        // shows as 120.0, and zero or less as no tempo.
        menu.add (bpm > 0.0f ? "HOST  " + juce::String (bpm, 1) + " BPM" : juce::String ("HOST  (no tempo)"), false, {}, false);
    }
    return menu;
}

void ConsoleMenus::showDelayMenu()
{
    console.endTapTempo();
    toPopup (delayMenu()).showMenuAsync (at (console.delayValue));
}

MenuRecord ConsoleMenus::reverbMenu()
{
    MenuRecord menu;
    const int current = juce::roundToInt (console.realValue (Key::reverbType));
    for (int i = 0; i < params::reverbTypes.size(); ++i)
        addChoice (menu, params::reverbTypes[i], i == current, [i] (Console& c) {
            if (auto* type = c.bindings.reverbType())
                type->setValueAsCompleteGesture (static_cast<float> (i));
        });
    // A processor without this parameter gets the menu without the PLACE section.
    if (auto* place = console.parameter (Key::reverbPlace))
    {
        menu.addSeparator();
        menu.addHeader ("PLACE");
        for (const bool post : { false, true })
        {
            // Added without addChoice, so the item carries its own guard against a console that is
            // gone, and it keeps the menu's own colour.
            std::function<void()> choose = [safe = juce::Component::SafePointer<Console> (&console), post] {
                if (safe == nullptr)
                    return;
                if (auto* p = safe->parameter (Key::reverbPlace))
                {
                    // The begin and end calls mark the write as one complete change for the host,
                    // which the bindings' complete gesture does for the types above.
                    p->beginChangeGesture();
                    p->setValueNotifyingHost (post ? 1.0f : 0.0f);
                    p->endChangeGesture();
                }
            };
            // getValue() runs from 0 to 1 and is split at one half, the same way for both items,
            // so exactly one of them is ticked.
            menu.add (post ? "POST, after the cabinet" : "PRE, before the cabinet", (place->getValue() > 0.5f) == post, std::move (choose));
        }
    }
    return menu;
}

void ConsoleMenus::showReverbMenu()
{
    console.endTapTempo();
    toPopup (reverbMenu()).showMenuAsync (at (console.strip.sliderNamesLegend()));
}

// Offers register n as the source and every other register as a target. With four registers and n
// at 1, the items are B to A, B to C and B to D.
MenuRecord ConsoleMenus::registerMenu (int n)
{
    MenuRecord menu;
    const int count = console.processor.workspace().count;
    for (int i = 0; i < count; ++i)
    {
        if (i == n)
            continue;
        addChoice (menu, "Copy " + registerLetter (n) + " to " + registerLetter (i), false, [n, i] (Console& c) {
            auto& ws = c.processor.workspace();
            // Tested when the item is chosen, not when the menu is built, because the workspace
            // may have become busy while the menu was open.
            if (ws.busy || n < 0 || n == i || n >= ws.count)
                return;
            // Held until the copy is done, so a tap-tempo run cannot open a pending edit in the
            // middle of it.
            ws.busy = true;
            if (ws.pendingEdits != 0)
            {
                // Edits still pending are settled before the source is read, so they stay a step
                // of their own and do not run into the copy.
                ws.pendingEdits = 0;
                ws.flushPendingEdit();
            }
            juce::ValueTree tree;
            // The active register is read from the live state, the others from their stored trees.
            // A register with nothing stored leaves the tree invalid, and it is handed on like
            // that.
            if (n == ws.active)
                tree = ws.liveGetter ? ws.liveGetter() : juce::ValueTree();
            else if (const auto& stored = ws.snapTrees[static_cast<size_t> (n)]; stored.has_value())
                tree = *stored;
            ws.applyToSnap (i, tree, {});
            ws.busy = false;
        });
    }
    return menu;
}

void ConsoleMenus::showRegisterMenu (int index)
{
    console.endTapTempo();
    // Checked before the index reaches registerKeys, which is read at four places.
    if (index < 0 || index >= 4)
        return;
    toPopup (registerMenu (index)).showMenuAsync (at (*console.registerKeys[static_cast<size_t> (index)]));
}

// A popup closes later and may outlast the console, so the item holds a SafePointer and tests it
// when chosen. Actions receive the console as an argument and should not capture it themselves, or
// that test would not protect them.
void ConsoleMenus::addChoice (MenuRecord& menu, const juce::String& text, bool ticked, std::function<void (Console&)> action, bool enabled)
{
    menu.add (
            text, ticked,
            [safe = juce::Component::SafePointer<Console> (&console), action = std::move (action)] {
                if (safe != nullptr && action)
                    action (*safe);
            },
            enabled)
        .colour = lilac;
}
} // namespace zephyramp::face
