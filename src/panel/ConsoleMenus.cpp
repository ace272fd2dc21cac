// The console's popup menus: drive (with the capture export), delay division, reverb type and
// place, and register copies. The settings, preset and cabinet menus have files of their own.

#include "panel/Console.h"

#include "appkit/ProductFolders.h"
#include "appkit/SettingsStore.h"
#include "panel/CaptureExport.h"
#include "processor/ChannelEngine.h"
#include "processor/Choices.h"

namespace zephyramp::face
{
namespace
{
/** An item with its own id whose action runs on the console while it lives. */
juce::PopupMenu::Item choiceItem (Console& console, const juce::String& text, int id, bool ticked, std::function<void (Console&)> action,
                                  bool enabled = true)
{
    juce::PopupMenu::Item item (text);
    item.itemID = id;
    item.isTicked = ticked;
    item.isEnabled = enabled;
    item.colour = lilac;
    item.action = [safe = juce::Component::SafePointer<Console> (&console), action = std::move (action)] {
        if (safe != nullptr && action)
            action (*safe);
    };
    return item;
}

juce::PopupMenu::Options atMouse()
{
    return juce::PopupMenu::Options().withMousePosition();
}

juce::String registerLetter (int i)
{
    return juce::String::charToString (static_cast<juce::juce_wchar> ('A' + i));
}
} // namespace

//==============================================================================
juce::PopupMenu Console::driveMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("DRIVE TURNS");
    menu.addItem (choiceItem (*this, "Smoothly", 1, ! driveSteps, [] (Console& c) { c.setDriveSteps (false); }));
    menu.addItem (choiceItem (*this, "In steps", 2, driveSteps, [] (Console& c) { c.setDriveSteps (true); }));
    menu.addSeparator();
    menu.addItem (choiceItem (*this, driveSteps ? "Save the current sound as .nam..." : "Save the nearest capture as .nam...", 3, false,
                              [] (Console& c) { c.saveCapture(); }));
    return menu;
}

void Console::showDriveMenu()
{
    endTapTempo();
    driveMenu().showMenuAsync (atMouse());
}

void Console::saveCapture()
{
    const juce::String productId (processor.product().id);
    auto plan = planCaptureExport (processor.captureView(), productId);
    if (plan.data.isEmpty())
    {
        if (auto& warn = dialogs().warn)
            warn ("Not saved", plan.problem);
        return;
    }

    const auto start = captureFolder (productId).getChildFile (plan.fileName);
    // The answer owns what it writes and the product, never the console.
    auto write = [data = std::move (plan.data), productId] (const juce::File& chosen) {
        if (chosen == juce::File())
            return;
        brightloom::appkit::SettingsStore::forProduct (productId.toRawUTF8()).set ("capture_folder", chosen.getParentDirectory().getFullPathName());
        if (! writeCapture (chosen, data))
            if (auto& warn = dialogs().warn)
                warn ("Not saved", chosen.getFullPathName());
    };
    if (auto& saveFile = dialogs().saveFile)
    {
        saveFile ("Save the capture", start, "*.nam", std::move (write));
        return;
    }
    fileChooser = std::make_unique<juce::FileChooser> ("Save the capture", start, "*.nam", true, false, nullptr);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [write = std::move (write)] (const juce::FileChooser& chooser) { write (chooser.getResult()); });
}

//==============================================================================
juce::PopupMenu Console::delayMenu()
{
    juce::PopupMenu menu;
    const int current = juce::roundToInt (realValue ("delay_div"));
    for (int i = 0; i < params::delayDivisions.size(); ++i)
    {
        juce::PopupMenu::Item item (params::delayDivisions[i]);
        item.itemID = i + 1;
        item.isTicked = i == current;
        item.colour = lilac;
        menu.addItem (std::move (item));
    }
    if (! isStandalone())
    {
        menu.addSeparator();
        const float bpm = processor.hostTempoBpm();
        menu.addItem (-1, bpm > 0.0f ? "HOST  " + juce::String (bpm, 1) + " BPM" : juce::String ("HOST  (no tempo)"), false, false);
    }
    return menu;
}

void Console::applyDelayChoice (int result)
{
    if (result >= 1 && result <= params::delayDivisions.size() && delayDivLink != nullptr)
        delayDivLink->setValueAsCompleteGesture (static_cast<float> (result - 1));
}

void Console::showDelayMenu()
{
    endTapTempo();
    delayMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&delayValue),
                               [safe = juce::Component::SafePointer<Console> (this)] (int result) {
                                   if (safe != nullptr && result > 0)
                                       safe->applyDelayChoice (result);
                               });
}

juce::PopupMenu Console::reverbMenu()
{
    juce::PopupMenu menu;
    const int current = juce::roundToInt (realValue ("reverb_type"));
    for (int i = 0; i < params::reverbTypes.size(); ++i)
    {
        juce::PopupMenu::Item item (params::reverbTypes[i]);
        item.itemID = i + 1;
        item.isTicked = i == current;
        item.colour = lilac;
        menu.addItem (std::move (item));
    }
    if (auto* place = parameter ("reverb_place"))
    {
        menu.addSeparator();
        menu.addSectionHeader ("PLACE");
        menu.addItem (9001, "PRE, before the cabinet", true, place->getValue() <= 0.5f);
        menu.addItem (9002, "POST, after the cabinet", true, place->getValue() > 0.5f);
    }
    return menu;
}

void Console::applyReverbChoice (int result)
{
    if (result < 1)
        return;
    if (auto* place = parameter ("reverb_place"); place != nullptr && (result == 9001 || result == 9002))
    {
        place->beginChangeGesture();
        place->setValueNotifyingHost (result == 9002 ? 1.0f : 0.0f);
        place->endChangeGesture();
        return;
    }
    if (reverbTypeLink != nullptr && result <= params::reverbTypes.size())
        reverbTypeLink->setValueAsCompleteGesture (static_cast<float> (result - 1));
}

void Console::showReverbMenu()
{
    endTapTempo();
    reverbMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&sliderNames),
                                [safe = juce::Component::SafePointer<Console> (this)] (int result) {
                                    if (safe != nullptr && result > 0)
                                        safe->applyReverbChoice (result);
                                });
}

juce::PopupMenu Console::registerMenu (int n)
{
    juce::PopupMenu menu;
    const int count = processor.workspace().count;
    for (int i = 0; i < count; ++i)
    {
        if (i == n)
            continue;
        menu.addItem (choiceItem (*this, "Copy " + registerLetter (n) + " to " + registerLetter (i), i + 1, false, [n, i] (Console& c) {
            auto& ws = c.processor.workspace();
            if (ws.busy || n < 0 || n == i || n >= ws.count)
                return;
            ws.busy = true;
            if (ws.pendingEdits != 0)
            {
                ws.pendingEdits = 0;
                ws.flushPendingEdit();
            }
            juce::ValueTree tree;
            if (n == ws.active)
                tree = ws.liveGetter ? ws.liveGetter() : juce::ValueTree();
            else if (const auto& stored = ws.snapTrees[static_cast<size_t> (n)]; stored.has_value())
                tree = *stored;
            ws.applyToSnap (i, tree, {});
            ws.busy = false;
        }));
    }
    return menu;
}

void Console::showRegisterMenu (int index)
{
    endTapTempo();
    if (index < 0 || index >= 4)
        return;
    registerMenu (index).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (registerKeys[static_cast<size_t> (index)].get()));
}

} // namespace zephyramp::face
