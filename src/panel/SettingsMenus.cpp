// The settings, input, output, tuner and gate menus, and the MIDI panel the settings menu opens.

#include "panel/Console.h"

#include "panel/MenuSeams.h"
#include "panel/DspLoadPanel.h"
#include "panel/MidiPanel.h"
#include "processor/Choices.h"

namespace zephyramp::face
{
namespace
{
juce::PopupMenu::Options atMouse()
{
    return juce::PopupMenu::Options().withMousePosition();
}

constexpr int tunerReferences[] { 432, 436, 437, 438, 439, 440, 441, 442, 443, 444, 445 };
constexpr float limiterCeilings[] { -0.1f, -0.3f, -0.5f, -1.0f, -2.0f, -3.0f };

juce::String nameAt (const juce::StringArray& names, int i)
{
    return i >= 0 && i < names.size() ? names[i] : juce::String();
}

/** The input modes apply: a bass product always, another one unless it plays in Stereo. */
bool inputModesApply (const Console& c)
{
    return c.processor.product().isBass() || juce::roundToInt (c.realValue ("stereo_mode")) != 1;
}
} // namespace

//==============================================================================
bool Console::addInputLines (juce::PopupMenu& menu, bool withHeader)
{
    if (auto& addInputs = standaloneLink().addInputList; addInputs && addInputs (menu, withHeader))
        return true;
    if (processor.audioProcessor().getTotalNumInputChannels() <= 1)
        return false;

    const bool usable = inputModesApply (*this);
    const int mode = processor.inputMode();
    if (withHeader)
        menu.addSectionHeader ("IN  " + (usable ? nameAt (params::inputModeLabels, mode) : juce::String ("both, in Stereo")));
    for (int i = 0; i < params::inputModeLabels.size(); ++i)
        addChoice (
            menu, params::inputModeLabels[i] + ", combs a DI with a mic", usable && i == mode,
            [i] (Console& c) { c.processor.setInputMode (i); }, usable);
    return true;
}

void Console::showInputMenu()
{
    endTapTempo();
    juce::PopupMenu menu;
    if (addInputLines (menu, true))
        menu.showMenuAsync (atMouse());
    else
        showSettingsMenu();
}

juce::PopupMenu Console::settingsMenu()
{
    juce::PopupMenu menu;
    addWindowSections (menu);

    menu.addSectionHeader ("INPUT");
    juce::PopupMenu inputs;
    if (addInputLines (inputs, false))
    {
        // The picker's own summary when it filled the lines, else the processor's input mode.
        juce::String summary;
        if (const auto& picked = standaloneExtras().inputSummary; standaloneLink().addInputList && picked)
            summary = picked();
        if (summary.isEmpty())
            summary = processor.audioProcessor().getTotalNumInputChannels() > 1 && inputModesApply (*this)
                          ? nameAt (params::inputModeLabels, processor.inputMode())
                          : juce::String ("both, in Stereo");
        menu.addSubMenu ("IN  " + summary, inputs);
    }

    juce::PopupMenu drive;
    addChoice (drive, "Smoothly", ! driveSteps, [] (Console& c) { c.setDriveSteps (false); });
    addChoice (drive, "In steps", driveSteps, [] (Console& c) { c.setDriveSteps (true); });
    menu.addSubMenu (juce::String ("DRIVE turns  ") + (driveSteps ? "In steps" : "Smoothly"), drive);

    menu.addSectionHeader ("OUTPUT");
    const int stereo = parameter ("stereo_mode") != nullptr ? juce::roundToInt (realValue ("stereo_mode")) : 0;
    for (int i = 0; i < params::stereoModes.size(); ++i)
        addChoice (menu, params::stereoModes[i], stereo == i, [i] (Console& c) { c.setReal ("stereo_mode", static_cast<float> (i)); });

    menu.addSectionHeader ("GATE");
    addChoice (menu, "Learn", gateLearner.running, [] (Console& c) { c.startGateLearning(); });
    const bool gate = realValue ("gate_on") > 0.5f;
    addChoice (menu, "On", gate, [gate] (Console& c) { c.setReal ("gate_on", gate ? 0.0f : 1.0f); });

    if (isStandalone())
    {
        menu.addSeparator();
        addChoice (menu, "MIDI...", false, [] (Console& c) { c.showMidiPanel(); });
    }

    // Practice loops, offered only where a loop file of the product's kind is on this computer.
    if (const int first = processor.firstDemoLoop(); first >= 0)
    {
        const int loaded = processor.loadedDemoLoop();
        menu.addSectionHeader ("DEMO");
        addChoice (menu, "Play", processor.demoLoopPlaying(), [first] (Console& c) {
            auto& p = c.processor;
            if (p.demoLoopPlaying())
            {
                p.setDemoLoopPlaying (false);
                return;
            }
            // Nothing loaded yet: the loop whose file made this section appear.
            if (p.loadedDemoLoop() < 0)
                p.loadDemoLoop (first);
            p.setDemoLoopPlaying (p.loadedDemoLoop() >= 0);
        });
        // Before any load, the loop "Play" would load.
        const int current = loaded >= 0 ? loaded : first;
        const auto titles = processor.demoLoopTitles();
        for (int i = 0; i < titles.size(); ++i)
            addChoice (menu, titles[i], i == current, [i] (Console& c) {
                c.processor.loadDemoLoop (i);
                if (c.processor.loadedDemoLoop() == i)
                    c.processor.setDemoLoopPlaying (true);
            });
    }
    return menu;
}

void Console::showSettingsMenu()
{
    endTapTempo();
    settingsMenu().showMenuAsync (atMouse());
}

void Console::showLoadReport()
{
    showSheet (std::make_unique<LoadBreakdown> (processor));
}

void Console::showMidiPanel()
{
    showSheet (std::make_unique<MidiPanel> (juce::String (processor.product().id), midiText));
}

//==============================================================================
juce::PopupMenu Console::outputMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("LIMITER");
    const bool on = realValue ("limiter_on") > 0.5f;
    addChoice (menu, "On", on, [on] (Console& c) { c.setReal ("limiter_on", on ? 0.0f : 1.0f); });

    menu.addSectionHeader ("CEILING");
    const float ceiling = realValue ("limiter_ceiling");
    for (const float dB : limiterCeilings)
        addChoice (
            menu, juce::String (dB, 1) + " dB", std::abs (ceiling - dB) <= 0.05f, [dB] (Console& c) { c.setReal ("limiter_ceiling", dB); },
            on);
    return menu;
}

void Console::showOutputMenu()
{
    endTapTempo();
    outputMenu().showMenuAsync (atMouse());
}

juce::PopupMenu Console::tunerMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("TUNER");
    const bool on = realValue ("tuner_on") > 0.5f, mute = realValue ("tuner_mute") > 0.5f;
    addChoice (menu, "On", on, [on] (Console& c) { c.setReal ("tuner_on", on ? 0.0f : 1.0f); });
    addChoice (menu, "Mute the amp", mute, [mute] (Console& c) { c.setReal ("tuner_mute", mute ? 0.0f : 1.0f); }, on);

    const int reference = processor.tunerReference();
    juce::PopupMenu references;
    for (const int hz : tunerReferences)
        addChoice (references, juce::String (hz) + " Hz", hz == reference, [hz] (Console& c) { c.processor.setTunerReference (hz); });
    menu.addSubMenu ("Reference  A = " + juce::String (reference) + " Hz", references);

    static const juce::StringArray displayNames { "Needle", "Strobe", "Poly", "Auto" };
    const int display = processor.tunerDisplay();
    juce::PopupMenu displays;
    for (int mode = 0; mode < 2; ++mode)
        addChoice (displays, displayNames[mode], display == mode, [mode] (Console& c) { c.processor.setTunerDisplay (mode); });
    menu.addSubMenu ("Display  " + nameAt (displayNames, display), displays);
    return menu;
}

void Console::showTunerMenu()
{
    endTapTempo();
    tunerMenu().showMenuAsync (atMouse());
}

//==============================================================================
juce::PopupMenu Console::gateMenu()
{
    juce::PopupMenu menu;
    const bool on = realValue ("gate_on") > 0.5f;
    menu.addSectionHeader ("GATE");
    addChoice (menu, "Learn", gateLearner.running, [] (Console& c) { c.startGateLearning(); });
    addChoice (menu, "On", on, [on] (Console& c) { c.setReal ("gate_on", on ? 0.0f : 1.0f); });

    const int threshold = juce::roundToInt (realValue ("gate_threshold"));
    juce::PopupMenu thresholds;
    for (int dB = -80; dB <= -10; dB += 5)
        addChoice (thresholds, juce::String (dB) + " dB", std::abs (threshold - dB) <= 2,
                   [dB] (Console& c) { c.setReal ("gate_threshold", static_cast<float> (dB)); });
    menu.addSubMenu ("Threshold  " + juce::String (threshold) + " dB", thresholds, on);

    auto choices = [this, on, &menu] (const char* id, const juce::String& caption, const juce::StringArray& names) {
        const int current = juce::roundToInt (realValue (id));
        juce::PopupMenu sub;
        for (int i = 0; i < names.size(); ++i)
            addChoice (sub, names[i], i == current, [id, i] (Console& c) { c.setReal (id, static_cast<float> (i)); });
        menu.addSubMenu (caption + "  " + nameAt (names, current), sub, on);
    };
    choices ("gate_decay", "Closes", params::gateDecays);
    choices ("gate_pos", "Mutes at", params::gatePositions);
    return menu;
}

void Console::showGateMenu()
{
    endTapTempo();
    gateMenu().showMenuAsync (atMouse());
}
} // namespace zephyramp::face
