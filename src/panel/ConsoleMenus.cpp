// The console's popup menus: drive (with the capture export), delay division, reverb type and
// place, register copies, and the small settings, tuner, input, output, gate and cabinet menus.

#include "panel/Console.h"

#include "appkit/ProductFolders.h"
#include "appkit/SettingsStore.h"
#include "panel/CaptureExport.h"
#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"
#include "processor/Choices.h"
#include "tuner/TunerSettings.h"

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
    const juce::String productId (processor.product.id);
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
        const float bpm = processor.hostTempoBpm.load (std::memory_order_relaxed);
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
    const int count = processor.workspace.count;
    for (int i = 0; i < count; ++i)
    {
        if (i == n)
            continue;
        menu.addItem (choiceItem (*this, "Copy " + registerLetter (n) + " to " + registerLetter (i), i + 1, false, [n, i] (Console& c) {
            auto& ws = c.processor.workspace;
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

//==============================================================================
// The smaller menus.

juce::PopupMenu Console::settingsMenu()
{
    juce::PopupMenu menu;
    addWindowSections (menu);
    juce::PopupMenu drive;
    addChoice (drive, "Smoothly", ! driveSteps, [] (Console& c) { c.setDriveSteps (false); });
    addChoice (drive, "In steps", driveSteps, [] (Console& c) { c.setDriveSteps (true); });
    menu.addSubMenu (juce::String ("DRIVE turns  ") + (driveSteps ? "In steps" : "Smoothly"), drive);
    menu.addSectionHeader ("GATE");
    addChoice (menu, "Learn", gateLearner.running, [] (Console& c) { c.startGateLearning(); });
    return menu;
}

void Console::showSettingsMenu()
{
    endTapTempo();
    settingsMenu().showMenuAsync (atMouse());
}

juce::PopupMenu Console::tunerMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("TUNER");
    const bool on = realValue ("tuner_on") > 0.5f, mute = realValue ("tuner_mute") > 0.5f;
    addChoice (menu, "On", on, [on] (Console& c) { c.setReal ("tuner_on", on ? 0.0f : 1.0f); });
    addChoice (menu, "Mute while tuning", mute, [mute] (Console& c) { c.setReal ("tuner_mute", mute ? 0.0f : 1.0f); });
    const tuner::TunerProduct product { processor.product.id, processor.product.isBass(), processor.product.tunerLowestHz };
    const int display = tuner::displaySetting (product);
    for (int mode = 0; mode < 2; ++mode)
        addChoice (menu, mode == 0 ? "Needle" : "Strobe", display == mode, [product, mode] (Console&) {
            tuner::displaySetting (product) = mode;
            brightloom::appkit::SettingsStore::forProduct (product.id).set ("tuner_display", mode);
        });
    return menu;
}

void Console::showTunerMenu()
{
    endTapTempo();
    tunerMenu().showMenuAsync (atMouse());
}

void Console::showInputMenu()
{
    endTapTempo();
    juce::PopupMenu menu;
    if (auto& addInputs = standaloneLink().addInputList; addInputs && addInputs (menu, true))
    {
        menu.showMenuAsync (atMouse());
        return;
    }
    showSettingsMenu();
}

juce::PopupMenu Console::outputMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("OUTPUT");
    const int mode = juce::roundToInt (realValue ("stereo_mode"));
    for (int i = 0; i < params::stereoModes.size(); ++i)
        addChoice (menu, params::stereoModes[i], mode == i, [i] (Console& c) { c.setReal ("stereo_mode", static_cast<float> (i)); });
    const bool limiter = realValue ("limiter_on") > 0.5f;
    addChoice (menu, "Limiter", limiter, [limiter] (Console& c) { c.setReal ("limiter_on", limiter ? 0.0f : 1.0f); });
    return menu;
}

void Console::showOutputMenu()
{
    endTapTempo();
    outputMenu().showMenuAsync (atMouse());
}

juce::PopupMenu Console::gateMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("GATE");
    const bool on = realValue ("gate_on") > 0.5f;
    addChoice (menu, "On", on, [on] (Console& c) { c.setReal ("gate_on", on ? 0.0f : 1.0f); });
    addChoice (menu, "Learn", gateLearner.running, [] (Console& c) { c.startGateLearning(); });
    return menu;
}

void Console::showGateMenu()
{
    endTapTempo();
    gateMenu().showMenuAsync (atMouse());
}

void Console::showPresetMenu()
{
    endTapTempo();
}

void Console::showLoadReport()
{
}

void Console::showCabs()
{
    endTapTempo();
}

void Console::showDrawnCabs()
{
    endTapTempo();
    if (channels == nullptr)
        return;
    juce::PopupMenu menu;
    menu.addSectionHeader ("CABINET");
    const int current = channels->cabinetIndex();
    for (int i = 0; i < static_cast<int> (channels->lineup.cabinets.size()); ++i)
        addChoice (menu, channels->cabinetRecipeName (i), i == current && channels->cabinetOn(), [i] (Console& c) {
            c.channels->selectCabinet (i);
            c.channels->setCabinetOn (true);
            c.refreshChannel();
        });
    menu.showMenuAsync (atMouse());
}

void Console::addCabinetFiles (const juce::StringArray& paths)
{
    if (channels == nullptr)
        return;
    const juce::String productId (processor.product.id);
    const auto target = userIrFolder (productId);
    const auto before = channels->irs;
    juce::StringArray refused;
    for (const auto& path : paths)
    {
        if (! juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        if (file.isAChildOf (target))
            continue;
        if (file.existsAsFile() && file.hasFileExtension ("wav;aif;aiff") && ! file.getFileName().startsWithChar ('.'))
        {
            if (file.getSize() > channels::maxIrFileBytes)
                refused.add (file.getFileName());
            else
                file.copyFileTo (channels::uniqueChildFile (target, file.getFileName()));
        }
        else if (file.isDirectory())
        {
            const auto folder = channels::uniqueChildFile (target, file.getFileName());
            if (folder.createDirectory().wasOk())
                channels::importIrFiles (file, folder);
        }
    }
    channels->scanUserIrs();
    int fresh = -1;
    for (int i = channels->factoryIrCount; i < channels->irs.size() && fresh < 0; ++i)
        if (! before.contains (channels->irs[i]))
            fresh = i;
    cabinetsChanged();
    if (fresh >= 0)
    {
        if (fresh != channels->userIrIndex())
            engine->host.loadUserIr (channels->irs[fresh]);
        channels->setCabinetOn (true);
        refreshChannel();
    }
    if (! refused.isEmpty())
        if (auto& warn = dialogs().warn)
            warn ("Not added", refused.joinIntoString ("\n") + "\n\nA cabinet is kept inside the session it plays in, and an IR over 8 MB does not fit.");
}
} // namespace zephyramp::face
