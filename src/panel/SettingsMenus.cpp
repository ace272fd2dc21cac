// The settings, input, output, tuner and gate menus, and the MIDI panel the settings menu opens.

#include "panel/ConsoleMenus.h"

#include "panel/Console.h"

#include "panel/MenuSeams.h"
#include "panel/DspLoadPanel.h"
#include "panel/MidiPanel.h"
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

constexpr int tunerReferences[] { 432, 436, 437, 438, 439, 440, 441, 442, 443, 444, 445 };
// Neighbours lie at least 0.2 dB apart, which outputMenu's tolerance of 0.05 dB relies on to tick
// no more than one.
constexpr float limiterCeilings[] { -0.1f, -0.3f, -0.5f, -1.0f, -2.0f, -3.0f };

juce::String nameAt (const juce::StringArray& names, int i)
{
    // An index outside the list gives an empty text, so a caption built from an unknown mode
    // merely lacks its name.
    return i >= 0 && i < names.size() ? names[i] : juce::String();
}

/** The input modes apply: a bass product always, another one unless it plays in Stereo. */
bool inputModesApply (const FaceView& processor, float stereoMode)
{
    // The parameter is a float, so it is rounded before the comparison; 1 stands for Stereo.
    return processor.product().isBass() || juce::roundToInt (stereoMode) != 1;
}
} // namespace

//==============================================================================
bool ConsoleMenus::addInputLines (MenuRecord& menu, bool withHeader)
{
    // The application's input picker fills a JUCE menu of its own.
    if (auto& addInputs = standaloneLink().addInputList)
        if (juce::PopupMenu lines; addInputs (lines, withHeader))
        {
            // The lines are converted and appended to what the menu already holds. A picker that
            // returns false adds nothing, and the processor's own input modes follow instead.
            auto picked = recordOf (lines);
            menu.items.insert (menu.items.end(), picked.items.begin(), picked.items.end());
            return true;
        }
    // With a single input channel there is nothing to choose. The false result makes showInputMenu
    // open the settings menu and makes settingsMenu leave out its "IN" submenu.
    if (console.processor.audioProcessor().getTotalNumInputChannels() <= 1)
        return false;

    // When the modes do not apply they are still listed, but greyed and without a tick, and the
    // header says "both, in Stereo".
    const bool usable = inputModesApply (console.processor, console.realValue (Key::stereoMode));
    const int mode = console.processor.inputMode();
    if (withHeader)
        menu.addHeader ("IN  " + (usable ? nameAt (params::inputModeLabels, mode) : juce::String ("both, in Stereo")));
    for (int i = 0; i < params::inputModeLabels.size(); ++i)
        addChoice (
            menu, params::inputModeLabels[i] + ", combs a DI with a mic", usable && i == mode,
            [i] (Console& c) { c.processor.setInputMode (i); }, usable);
    return true;
}

void ConsoleMenus::showInputMenu()
{
    // Opening this menu is enough to end a tap run; the preset menu waits until an item is chosen.
    console.endTapTempo();
    MenuRecord menu;
    if (addInputLines (menu, true))
        toPopup (menu).showMenuAsync (atMouse());
    else
        showSettingsMenu();
}

MenuRecord ConsoleMenus::settingsMenu()
{
    MenuRecord menu;
    console.addWindowSections (menu);

    menu.addHeader ("INPUT");
    MenuRecord inputs;
    // The lines go into a record of their own first, because the submenu is added only if there
    // are any.
    if (addInputLines (inputs, false))
    {
        // The picker's own summary when it filled the lines, else the processor's input mode.
        juce::String summary;
        if (const auto& picked = standaloneExtras().inputSummary; standaloneLink().addInputList && picked)
            summary = picked();
        // A picker summary that comes back empty is replaced here as well, so the caption always
        // has a text after "IN".
        if (summary.isEmpty())
            summary = console.processor.audioProcessor().getTotalNumInputChannels() > 1 && inputModesApply (console.processor, console.realValue (Key::stereoMode))
                          ? nameAt (params::inputModeLabels, console.processor.inputMode())
                          : juce::String ("both, in Stereo");
        menu.addSubmenu ("IN  " + summary, std::move (inputs));
    }

    MenuRecord drive;
    // Each of the two items sets a fixed state instead of flipping the current one, so choosing
    // the ticked item asks for the same state again.
    addChoice (drive, "Smoothly", ! console.commands.drivesInSteps(), [] (Console& c) { c.setDriveSteps (false); });
    addChoice (drive, "In steps", console.commands.drivesInSteps(), [] (Console& c) { c.setDriveSteps (true); });
    menu.addSubmenu (juce::String ("DRIVE turns  ") + (console.commands.drivesInSteps() ? "In steps" : "Smoothly"), std::move (drive));

    menu.addHeader ("OUTPUT");
    // Without a stereo mode parameter the value counts as 0, and the first entry is ticked.
    const int stereo = console.parameter (Key::stereoMode) != nullptr ? juce::roundToInt (console.realValue (Key::stereoMode)) : 0;
    // The position in the list is the parameter's value: choosing the second entry writes 1.
    for (int i = 0; i < params::stereoModes.size(); ++i)
        addChoice (menu, params::stereoModes[i], stereo == i, [i] (Console& c) { c.setReal (Key::stereoMode, static_cast<float> (i)); });

    menu.addHeader ("GATE");
    // The tick shows that learning is running; choosing the item calls startGateLearning whether
    // it is ticked or not.
    addChoice (menu, "Learn", console.gateLearner.running, [] (Console& c) { c.commands.startGateLearning(); });
    const bool gate = console.realValue (Key::gateOn) > 0.5f;
    // The item writes the opposite of what the menu showed. If it opened with the gate on,
    // choosing it writes 0 even if the gate has been switched off in the meantime.
    addChoice (menu, "On", gate, [gate] (Console& c) { c.setReal (Key::gateOn, gate ? 0.0f : 1.0f); });

    if (console.isStandalone())
    {
        menu.addSeparator();
        addChoice (menu, "MIDI...", false, [] (Console& c) { c.showMidiPanel(); });
    }

    // Practice loops, offered only where a loop file of the product's kind is on this computer.
    if (const int first = console.processor.firstDemoLoop(); first >= 0)
    {
        // A negative number means that no loop is loaded.
        const int loaded = console.processor.loadedDemoLoop();
        menu.addHeader ("DEMO");
        // Unlike the gate switch, this item asks for the playing state when it is chosen, so it
        // stops a loop that was started after the menu opened.
        addChoice (menu, "Play", console.processor.demoLoopPlaying(), [first] (Console& c) {
            auto& p = c.processor;
            if (p.demoLoopPlaying())
            {
                p.setDemoLoopPlaying (false);
                return;
            }
            // Nothing loaded yet: the loop whose file made this section appear.
            if (p.loadedDemoLoop() < 0)
                p.loadDemoLoop (first);
            // Checked again after the load: if it left nothing loaded, playing is set to false.
            p.setDemoLoopPlaying (p.loadedDemoLoop() >= 0);
        });
        // Before any load, the loop "Play" would load. A loop whose file is not on this computer
        // is shown greyed.
        const int current = loaded >= 0 ? loaded : first;
        const auto titles = console.processor.demoLoopTitles();
        // The position in the title list is the loop's number, which the load, the tick and the
        // file check share.
        for (int i = 0; i < titles.size(); ++i)
            addChoice (
                menu, titles[i], i == current,
                [i] (Console& c) {
                    c.processor.loadDemoLoop (i);
                    // Playing starts only if the requested loop is now the loaded one; after a
                    // failed load, a loop that was there before is not started in its place.
                    if (c.processor.loadedDemoLoop() == i)
                        c.processor.setDemoLoopPlaying (true);
                },
                console.processor.demoLoopPresent (i));
    }
    return menu;
}

void ConsoleMenus::showSettingsMenu()
{
    console.endTapTempo();
    // The record is built anew at each opening, so ticks and captions show the values of that
    // moment.
    toPopup (settingsMenu()).showMenuAsync (atMouse());
}

void ConsoleMenus::showLoadReport()
{
    // The sheet's panel is handed over by unique_ptr, so the menus keep no pointer to it.
    console.showSheet (std::make_unique<LoadBreakdown> (console.processor));
}

void ConsoleMenus::showMidiPanel()
{
    console.showSheet (std::make_unique<MidiPanel> (juce::String (console.processor.product().id), console.midiText));
}

//==============================================================================
MenuRecord ConsoleMenus::outputMenu()
{
    MenuRecord menu;
    menu.addHeader ("LIMITER");
    const bool on = console.realValue (Key::limiterOn) > 0.5f;
    // Writes the opposite of the state shown, like the gate's switch.
    addChoice (menu, "On", on, [on] (Console& c) { c.setReal (Key::limiterOn, on ? 0.0f : 1.0f); });

    menu.addHeader ("CEILING");
    const float ceiling = console.realValue (Key::limiterCeiling);
    // The tolerance absorbs float rounding: -0.34 still ticks "-0.3 dB", while -0.7 ticks nothing.
    // With the limiter off the ceilings are listed but greyed.
    for (const float dB : limiterCeilings)
        addChoice (
            menu, juce::String (dB, 1) + " dB", std::abs (ceiling - dB) <= 0.05f, [dB] (Console& c) { c.setReal (Key::limiterCeiling, dB); },
            on);
    return menu;
}

void ConsoleMenus::showOutputMenu()
{
    console.endTapTempo();
    toPopup (outputMenu()).showMenuAsync (atMouse());
}

MenuRecord ConsoleMenus::tunerMenu()
{
    MenuRecord menu;
    menu.addHeader ("TUNER");
    const bool on = console.realValue (Key::tunerOn) > 0.5f, mute = console.realValue (Key::tunerMute) > 0.5f;
    addChoice (menu, "On", on, [on] (Console& c) { c.setReal (Key::tunerOn, on ? 0.0f : 1.0f); });
    // Mute can be chosen only while the tuner is on; its stored value still shows as the tick.
    addChoice (menu, "Mute the amp", mute, [mute] (Console& c) { c.setReal (Key::tunerMute, mute ? 0.0f : 1.0f); }, on);

    const int reference = console.processor.tunerReference();
    MenuRecord references;
    // The match is exact, so a reference outside the list, such as 434, ticks nothing but still
    // appears in the submenu's caption.
    for (const int hz : tunerReferences)
        addChoice (references, juce::String (hz) + " Hz", hz == reference, [hz] (Console& c) { c.processor.setTunerReference (hz); });
    menu.addSubmenu ("Reference  A = " + juce::String (reference) + " Hz", std::move (references));

    static const juce::StringArray displayNames { "Needle", "Strobe", "Poly", "Auto" };
    const int display = console.processor.tunerDisplay();
    MenuRecord displays;
    // Only the first two displays are offered. The caption looks the value up among all four
    // names, so a display of 2 reads "Poly" with neither item ticked.
    for (int mode = 0; mode < 2; ++mode)
        addChoice (displays, displayNames[mode], display == mode, [mode] (Console& c) { c.processor.setTunerDisplay (mode); });
    menu.addSubmenu ("Display  " + nameAt (displayNames, display), std::move (displays));
    return menu;
}

void ConsoleMenus::showTunerMenu()
{
    console.endTapTempo();
    toPopup (tunerMenu()).showMenuAsync (atMouse());
}

//==============================================================================
MenuRecord ConsoleMenus::gateMenu()
{
    MenuRecord menu;
    const bool on = console.realValue (Key::gateOn) > 0.5f;
    menu.addHeader ("GATE");
    addChoice (menu, "Learn", console.gateLearner.running, [] (Console& c) { c.commands.startGateLearning(); });
    addChoice (menu, "On", on, [on] (Console& c) { c.setReal (Key::gateOn, on ? 0.0f : 1.0f); });

    // Rounded to whole decibels, which the tick test below depends on.
    const int threshold = juce::roundToInt (console.realValue (Key::gateThreshold));
    MenuRecord thresholds;
    // Steps of 5 with a reach of 2 give each whole value from -82 to -8 exactly one tick: -57
    // ticks "-55 dB" and -58 ticks "-60 dB".
    for (int dB = -80; dB <= -10; dB += 5)
        addChoice (thresholds, juce::String (dB) + " dB", std::abs (threshold - dB) <= 2,
                   [dB] (Console& c) { c.setReal (Key::gateThreshold, static_cast<float> (dB)); });
    // The caption shows the real threshold, which may lie between the steps. With the gate off the
    // submenu is greyed.
    menu.addSubmenu ("Threshold  " + juce::String (threshold) + " dB", std::move (thresholds), on);

    // Builds one submenu for a parameter whose value is an index into the names. The items capture
    // the key and the index by value, because they run after this method and its locals are gone;
    // the references to the menu are used only during the build.
    auto choices = [this, on, &menu] (Key key, const juce::String& caption, const juce::StringArray& names) {
        const int current = juce::roundToInt (console.realValue (key));
        MenuRecord sub;
        for (int i = 0; i < names.size(); ++i)
            addChoice (sub, names[i], i == current, [key, i] (Console& c) { c.setReal (key, static_cast<float> (i)); });
        menu.addSubmenu (caption + "  " + nameAt (names, current), std::move (sub), on);
    };
    choices (Key::gateDecay, "Closes", params::gateDecays);
    choices (Key::gatePos, "Mutes at", params::gatePositions);
    return menu;
}

void ConsoleMenus::showGateMenu()
{
    console.endTapTempo();
    toPopup (gateMenu()).showMenuAsync (atMouse());
}
} // namespace zephyramp::face
