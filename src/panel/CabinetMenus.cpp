// The cabinet menus and dialogs: the drawn-cabinet menu, the IR cabinet panel with its hooks, and
// behind them adding, saving, renaming and removing IR files.

#include "panel/ConsoleMenus.h"

#include "panel/Console.h"

#include "appkit/ProductFolders.h"
#include "appkit/SettingsStore.h"
#include "panel/CabinetDrop.h"
#include "panel/IrCabinetPanel.h"
#include "panel/MenuSeams.h"
#include "processor/ChannelEngine.h"
#include "processor/Workspace.h"

namespace zephyramp::face
{
namespace
{
void warn (const juce::String& title, const juce::String& message)
{
    // Without a warn hook the message is dropped.
    if (auto& w = dialogs().warn)
        w (title, message);
}

/** The folder last saved to, else the user's Documents. */
juce::File cabinetStartFolder (const char* productId)
{
    // The stored folder may have been deleted or unmounted since the last save, so it is used only
    // while it still exists.
    const auto stored = brightloom::appkit::SettingsStore::forProduct (productId).get ("cab_folder", juce::var()).toString();
    if (juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
        return juce::File (stored);
    return documentsFolder();
}

/** A user IR entry of the list: inside the IR folder and not the folder itself. */
bool isOwnIrFile (const juce::File& file, const juce::File& folder)
{
    return file.exists() && file != folder && file.isAChildOf (folder);
}
} // namespace

//==============================================================================
MenuRecord ConsoleMenus::drawnCabMenu()
{
    MenuRecord menu;
    menu.addHeader ("CABINET");
    // Before there are channels the menu is its header alone, which can still be shown.
    if (console.channels == nullptr)
        return menu;
    const bool on = console.channels->cabinetOn();
    const int current = console.channels->cabinetIndex();
    // No cabinet is ticked while the cabinet is off; the tick is then on CABINET OFF. Each choice
    // captures its index by value and is handed the console when it runs.
    for (int i = 0; i < static_cast<int> (console.channels->lineup.cabinets.size()); ++i)
        addChoice (menu, console.channels->cabinetRecipeName (i), on && i == current, [i] (Console& c) {
            c.channels->selectCabinet (i);
            c.channels->setCabinetOn (true);
            c.refreshChannel();
        });
    menu.addSeparator();
    // A toggle, not a plain off: picking it while ticked switches the cabinet on again.
    addChoice (menu, "CABINET OFF", ! on, [] (Console& c) {
        c.channels->setCabinetOn (! c.channels->cabinetOn());
        c.refreshCabCaption();
    });
    return menu;
}

void ConsoleMenus::showDrawnCabs()
{
    console.endTapTempo();
    toPopup (drawnCabMenu()).showMenuAsync (juce::PopupMenu::Options().withMousePosition());
}

void ConsoleMenus::showCabs()
{
    console.endTapTempo();
    if (console.channels == nullptr)
        return;
    auto panel = std::make_unique<CabPanel> (*console.channels, console.getWidth() - 72, console.getHeight() - 72);
    // The panel's hooks capture this directly, so these menus must outlive the panel. They are all
    // set before the panel is handed over to the sheet.
    panel->pick = [this] (int a) {
        // The IR already in use is not loaded a second time, but picking it still switches the
        // cabinet on, which ends a bypass. The range test covers a row that is no longer in the
        // list.
        if (a >= 0 && a < console.channels->irs.size() && a != console.channels->userIrIndex())
            console.engine->host.loadUserIr (console.channels->irs[a]);
        console.channels->setCabinetOn (true);
        console.refreshChannel();
    };
    panel->add = [this] { chooseCabsToAdd(); };
    panel->save = [this] { saveCab(); };
    panel->rename = [this] { renameCab(); };
    panel->remove = [this] { removeCab(); };
    panel->close = [this] {
        if (console.sheet != nullptr && console.sheet->onDismiss)
            console.sheet->onDismiss();
    };
    panel->bypass = [this] { console.channels->setCabinetOn (! console.channels->cabinetOn()); };
    console.showSheet (std::move (panel));
}

//==============================================================================
void ConsoleMenus::chooseCabsToAdd()
{
    const auto start = cabinetStartFolder (console.processor.product().id);
    // The answer comes after this method has returned, and the console may be gone by then; the
    // safe pointer turns null in that case. A cancelled dialog gives no paths and changes nothing.
    auto done = [safe = juce::Component::SafePointer<Console> (&console)] (const juce::StringArray& paths) {
        if (safe != nullptr && ! paths.isEmpty())
            safe->addCabinetFiles (paths);
    };
    // A hook, when set, takes the place of the system dialog. The answer is moved into one of the
    // two and runs from there.
    if (auto& open = menuDialogs().openFiles)
    {
        open ("Add cabinets", start, "*.wav;*.aif;*.aiff;*.zip", std::move (done));
        return;
    }
    // Kept in a member because launchAsync() returns at once and the chooser must live until its
    // answer arrives.
    fileChooser = std::make_unique<juce::FileChooser> ("Add cabinets", start, "*.wav;*.aif;*.aiff;*.zip", true, false, nullptr);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::canSelectDirectories | juce::FileBrowserComponent::canSelectMultipleItems,
                              [done = std::move (done)] (const juce::FileChooser& chooser) {
                                  juce::StringArray paths;
                                  for (const auto& f : chooser.getResults())
                                      paths.add (f.getFullPathName());
                                  done (paths);
                              });
}

void ConsoleMenus::saveCab()
{
    if (console.channels == nullptr)
        return;
    const int index = console.channels->userIrIndex();
    // With no IR in use there is nothing to save. Factory IRs pass here, unlike in renameCab() and
    // removeCab(), as saving only copies.
    if (index < 0 || index >= console.channels->irs.size())
        return;
    const auto source = console.channels->irs[index];
    const auto start = cabinetStartFolder (console.processor.product().id);
    const auto suggested = start.getChildFile (juce::File::createLegalFileName (
        juce::String (console.processor.product().id) + "-IR-" + channels::stripNumberPrefix (source) + source.getFileExtension()));

    // The answer holds the product record, never the console.
    auto write = [source, productId = console.processor.product().id] (const juce::File& chosen) {
        // A cancelled dialog answers with an empty File.
        if (chosen == juce::File())
            return;
        // Remembered before the copy, so the next dialog opens in this folder even when the copy
        // fails.
        brightloom::appkit::SettingsStore::forProduct (productId).set ("cab_folder", chosen.getParentDirectory().getFullPathName());
        // Choosing the source itself counts as saved, because replaceWithCopy() is true for equal
        // paths.
        if (! replaceWithCopy (source, chosen))
            warn ("Not saved", chosen.getFullPathName());
    };
    // The copy keeps the source's format, so only its own extension is offered.
    const auto pattern = "*" + source.getFileExtension();
    if (auto& saveFile = dialogs().saveFile)
    {
        saveFile ("Save the cabinet", suggested, pattern, std::move (write));
        return;
    }
    fileChooser = std::make_unique<juce::FileChooser> ("Save the cabinet", suggested, pattern, true, false, nullptr);
    // The dialog has to ask about an existing file, since the copy replaces it without a question.
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [write = std::move (write)] (const juce::FileChooser& chooser) { write (chooser.getResult()); });
}

void ConsoleMenus::renameCab()
{
    if (console.channels == nullptr)
        return;
    const int index = console.channels->userIrIndex();
    // Factory IRs come first in the list, so an index below their count is not the user's to
    // rename.
    if (index < console.channels->factoryIrCount || index >= console.channels->irs.size())
        return;
    auto& prompt = menuDialogs().prompt;
    if (! prompt)
        return;
    // The path is kept rather than the index, because the list may be scanned again while the
    // prompt is open.
    const auto path = console.channels->irs[index];
    prompt ("Rename the cabinet", path.getFileNameWithoutExtension(), [safe = juce::Component::SafePointer<Console> (&console), path] (juce::String t) {
        if (safe == nullptr || safe->channels == nullptr)
            return;
        auto& c = *safe->channels;
        const auto folder = userIrFolder (juce::String (safe->processor.product().id));
        bool ok = false;
        {
            // The inner block ends the gesture before the console is told of the change or a
            // warning appears.
            const ScopedGesture gesture (&safe->processor.workspace());
            // Everything is checked again on the answer: a path that has left the list gives -1
            // and fails the range test below.
            const int at = c.irs.indexOf (path);
            auto base = juce::File::createLegalFileName (t.trim());
            const auto& old = path;
            // A typed extension is cut and the file's own put back, so "Hall.wav" for an aif file
            // gives "Hall.aif". A folder keeps its dots.
            if (! old.isDirectory() && base.containsChar ('.'))
                base = base.upToLastOccurrenceOf (".", false, false);
            base = base.trim();
            if (at >= c.factoryIrCount && at < c.irs.size() && base.isNotEmpty() && ! base.startsWithChar ('.') && isOwnIrFile (old, folder))
            {
                const auto target = old.getSiblingFile (old.isDirectory() ? base : base + old.getFileExtension());
                // An unchanged name counts as done, so it brings no warning.
                if (target == old)
                    ok = true;
                else if (target.getParentDirectory() == old.getParentDirectory() && ! target.exists())
                    ok = old.moveFileTo (target);
                if (ok)
                {
                    // Channels store their cabinet by name without extension. Every channel with
                    // the old name is changed, not just the current one, or it would look for a
                    // file that is gone. The null undo manager keeps these edits out of any undo
                    // history.
                    const auto oldName = old.getFileNameWithoutExtension(), newName = target.getFileNameWithoutExtension();
                    for (auto child : c.channelNode())
                        if (child.hasType (channels::ids::channel) && child[channels::ids::cabinet].toString() == oldName)
                            child.setProperty (channels::ids::cabinet, newName, nullptr);
                    if (c.userIrName() == oldName)
                        c.setUserIr (target);
                    c.scanUserIrs();
                }
            }
        }
        if (ok)
            safe->cabinetsChanged();
        else
            warn ("Not renamed", t + "\n\nThere is a cabinet of that name already, or the file would not move.");
    });
}

void ConsoleMenus::removeCab()
{
    if (console.channels == nullptr)
        return;
    const int index = console.channels->userIrIndex();
    if (index < console.channels->factoryIrCount || index >= console.channels->irs.size())
        return;
    auto& confirm = menuDialogs().confirm;
    if (! confirm)
        return;
    const auto path = console.channels->irs[index];
    confirm ("Remove the cabinet?", channels::irDisplayName (path) + "\n\nIts file goes to the Trash.", "Remove",
             [safe = juce::Component::SafePointer<Console> (&console), path] (int answer) {
                 // Only 1, the Remove button, goes on; any other answer leaves the file alone.
                 if (answer != 1 || safe == nullptr || safe->channels == nullptr)
                     return;
                 auto& c = *safe->channels;
                 // Looked up before the file moves, because after the new scan the path is gone
                 // and its old place is needed to choose the next IR.
                 const int b = c.irs.indexOf (path);
                 const auto folder = userIrFolder (juce::String (safe->processor.product().id));
                 if (b < c.factoryIrCount || b >= c.irs.size() || ! isOwnIrFile (path, folder))
                     return;
                 const auto& trashHome = menuDialogs().trashHome;
                 // Without a trash folder the file is kept and a warning shown; it is never
                 // deleted outright.
                 if (! trashHome || ! moveToTrash (path, trashHome()))
                 {
                     warn ("Not removed", channels::irDisplayName (path) + "\n\nIts file would not move to the Trash.");
                     return;
                 }
                 c.scanUserIrs();
                 safe->cabinetsChanged();
                 // With the list empty there is no neighbour to load.
                 if (c.irs.isEmpty())
                     return;
                 // The entry after the removed one slides into its place. Of five, removing index
                 // 2 selects the new index 2, and removing the last, 4, selects 3.
                 const int m = std::min (b, c.irs.size() - 1);
                 if (m != c.userIrIndex())
                     safe->engine->host.loadUserIr (c.irs[m]);
                 safe->refreshChannel();
             });
}

} // namespace zephyramp::face
