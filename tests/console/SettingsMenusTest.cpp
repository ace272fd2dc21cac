// The settings, input, output, tuner and gate menus: their items, ticks and enabled states for a
// table of states, and what each item sets (one undo step for a parameter).

#include "ConsoleFixture.h"
#include "MenuProbe.h"

#include "appkit/SettingsStore.h"
#include "panel/ConsoleProbe.h"
#include "panel/ConsoleSeams.h"
#include "panel/MenuSeams.h"
#include "panel/MidiPanel.h"
#include "tuner/TunerSettings.h"

#include "testkit/IrFixtures.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace consoletest;
using menuprobe::choose;
using menuprobe::outline;

// The record is built once, as a copy of the test product with only its kind set to 0, and kept in
// a static, so the returned reference stays valid for the rest of the run.
const zephyramp::Product& guitarRecord()
{
    static const zephyramp::Product product = [] {
        auto p = facetest::testProduct();
        p.kind = 0;
        return p;
    }();
    return product;
}

// Compares whole outlines, so a missing, extra or moved line fails as much as a wrong tick. In an
// outline "[...]" is a section header, "*" a tick, "~" a greyed item, ">" a submenu, and two
// leading spaces a line inside one.
TEST (SettingsMenus, TheSettingsMenuForATableOfStates)
{
    struct Case
    {
        bool steps;
        int stereo, input;
        bool gate;
        juce::StringArray expected;
    };
    const Case cases[] = {
        { false, 0, 0, false,
          { "[INPUT]", "IN  Left >", "  *Left, combs a DI with a mic", "  Right, combs a DI with a mic", "  L+R, combs a DI with a mic",
            "DRIVE turns  Smoothly >", "  *Smoothly", "  In steps", "[OUTPUT]", "*Mono", "Stereo", "Stereo Space", "[GATE]", "Learn",
            "On" } },
        { true, 2, 2, true,
          { "[INPUT]", "IN  L+R >", "  Left, combs a DI with a mic", "  Right, combs a DI with a mic", "  *L+R, combs a DI with a mic",
            "DRIVE turns  In steps >", "  Smoothly", "  *In steps", "[OUTPUT]", "Mono", "Stereo", "*Stereo Space", "[GATE]", "Learn",
            "*On" } },
        // A bass product keeps its input modes in Stereo.
        { false, 1, 1, false,
          { "[INPUT]", "IN  Right >", "  Left, combs a DI with a mic", "  *Right, combs a DI with a mic", "  L+R, combs a DI with a mic",
            "DRIVE turns  Smoothly >", "  *Smoothly", "  In steps", "[OUTPUT]", "Mono", "*Stereo", "Stereo Space", "[GATE]", "Learn",
            "On" } },
    };
    // One console serves all rows, so each row has to set all four values; one left out would
    // carry over from the row before.
    ConsoleFixture f;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.expected.joinIntoString (" | "));
        // The parameter is the inverse of the row's flag: steps true writes 0 to preamp_smooth and
        // the caption reads "DRIVE turns  In steps".
        f.setReal ("preamp_smooth", k.steps ? 0.0f : 1.0f);
        f.setReal ("stereo_mode", static_cast<float> (k.stereo));
        f.setReal ("gate_on", k.gate ? 1.0f : 0.0f);
        // The input mode is no parameter, so it is written straight into the processor: 0 is Left,
        // 1 is Right, 2 is L+R.
        probe (*f.processor).inputMode = k.input;
        EXPECT_EQ (outline (f.face->settingsMenu()), k.expected);
    }
}

// "On" stands twice in the table because the item toggles: from 0 it must give 1, and from 1 it
// must give 0. The two stereo items set a fixed value instead.
TEST (SettingsMenus, SettingsItemsSetTheirParameterAsOneStep)
{
    ConsoleFixture f;
    auto& c = *f.face;
    struct Case
    {
        const char* item;
        const char* id;
        float before, after;
    };
    const Case cases[] = {
        { "Stereo", "stereo_mode", 0.0f, 1.0f },
        { "Stereo Space", "stereo_mode", 0.0f, 2.0f },
        { "On", "gate_on", 0.0f, 1.0f },
        { "On", "gate_on", 1.0f, 0.0f },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (juce::String (k.item) + " " + k.id);
        f.setReal (k.id, k.before);
        // Counted after the starting value is set, so that an undo step made by the setup is not
        // taken for the item's own.
        const auto steps = f.undoSteps();
        choose (c.settingsMenu(), k.item);
        EXPECT_FLOAT_EQ (f.real (k.id), k.after);
        EXPECT_EQ (f.undoSteps(), steps + 1);
    }
}

// Choosing an input mode must mark the saved state as dirty, since no parameter change does it;
// choosing the current mode again must not.
TEST (SettingsMenus, InputModesAreStateNotParameters)
{
    ConsoleFixture f;
    auto& p = *f.processor;
    probe (p).inputMode = 0;
    // Refreshing the state first clears the dirty flag, so that finding it set below can only come
    // from the menu choice.
    p.stateKeeper().refreshStateBlob (true);
    choose (f.face->settingsMenu(), "Right, combs a DI with a mic");
    EXPECT_EQ (probe (p).inputMode.load(), 1);
    EXPECT_TRUE (p.stateKeeper().stateDirty());

    // The mode already current changes nothing.
    p.stateKeeper().refreshStateBlob (true);
    // The input lines are asked for directly here, with a header: the caption then comes as a
    // section title at index 0, not as a submenu as in the settings menu.
    face::MenuRecord menu;
    ASSERT_TRUE (f.face->addInputLines (menu, true));
    EXPECT_EQ (outline (menu)[0], "[IN  Right]");
    choose (menu, "Right, combs a DI with a mic");
    EXPECT_FALSE (p.stateKeeper().stateDirty());
}

// In Stereo the caption says both inputs and the three modes are greyed with no tick. The mode set
// before is kept all the same: back in Mono, Right is shown and ticked again.
TEST (SettingsMenus, AGuitarProductInStereoTakesBothInputs)
{
    ConsoleFixture f (guitarRecord());
    f.setReal ("stereo_mode", 1.0f);
    probe (*f.processor).inputMode = 1;
    const auto stereo = outline (f.face->settingsMenu());
    EXPECT_EQ (stereo[1], "IN  both, in Stereo >");
    EXPECT_EQ (stereo[2], "  ~Left, combs a DI with a mic");
    EXPECT_EQ (stereo[3], "  ~Right, combs a DI with a mic");
    EXPECT_EQ (stereo[4], "  ~L+R, combs a DI with a mic");

    f.setReal ("stereo_mode", 0.0f);
    const auto mono = outline (f.face->settingsMenu());
    EXPECT_EQ (mono[1], "IN  Right >");
    EXPECT_EQ (mono[3], "  *Right, combs a DI with a mic");
}

TEST (SettingsMenus, ThePickersLinesAndSummary)
{
    ConsoleFixture f;
    ScopedStandalone standalone;
    auto& link = standalone.link;
    auto& extras = standalone.extras;
    juce::StringArray asked;
    link.addInputList = [&] (juce::PopupMenu& menu, bool header) {
        asked.add (header ? "header" : "plain");
        if (header)
            menu.addSectionHeader ("IN  IN 2");
        menu.addItem (1, "inputs");
        return true;
    };
    extras.inputSummary = [] { return juce::String ("IN 2"); };

    auto menu = outline (f.face->settingsMenu());
    EXPECT_EQ (menu[1], "IN  IN 2 >");
    EXPECT_EQ (menu[2], "  inputs");
    // Without a summary from the picker the caption falls back to the input mode.
    extras.inputSummary = [] { return juce::String(); };
    EXPECT_EQ (outline (f.face->settingsMenu())[1], "IN  Left >");
    face::MenuRecord inputs;
    EXPECT_TRUE (f.face->addInputLines (inputs, true));
    EXPECT_EQ (outline (inputs), juce::StringArray ({ "[IN  IN 2]", "inputs" }));
    // The two settings menus ask without a header, because their submenu caption already names the
    // input; the direct call asks with one.
    EXPECT_EQ (asked, juce::StringArray ({ "plain", "plain", "header" }));
}

TEST (SettingsMenus, AMonoInputHasNoInputLines)
{
    ConsoleFixture f;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // Must hold before going on: with the layout refused, the console would keep its input lines
    // and the checks below would test the wrong case.
    ASSERT_TRUE (f.processor->setBusesLayout (mono));
    face::MenuRecord menu;
    EXPECT_FALSE (f.face->addInputLines (menu, true));
    EXPECT_TRUE (menu.items.empty());
    const auto settings = outline (f.face->settingsMenu());
    EXPECT_EQ (settings[0], "[INPUT]");
    EXPECT_EQ (settings[1], "DRIVE turns  Smoothly >");
}

TEST (SettingsMenus, TheStandaloneAddsTheMidiPanel)
{
    // JUCE reads this type in the processor's constructor, so it has to be set before the fixture
    // is made. It is reset right after, or processors made later on this thread would count as
    // standalone too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    ConsoleFixture f;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    const auto menu = outline (f.face->settingsMenu());
    // Guards the indices counted back from the end below.
    ASSERT_GE (menu.size(), 3);
    EXPECT_EQ (menu[0], "[WINDOW]");
    EXPECT_EQ (menu[menu.size() - 2], "-");
    EXPECT_EQ (menu[menu.size() - 1], "MIDI...");
    choose (f.face->settingsMenu(), "MIDI...");
    ASSERT_NE (face::ConsoleProbe::sheet (*f.face), nullptr);
    EXPECT_NE (dynamic_cast<zephyramp::face::MidiPanel*> (face::ConsoleProbe::sheet (*f.face)->getContent()), nullptr);
}

/** Writes loop n of a kind's demo loops below the fixture's home: a quarter second of E1. */
void writeDemoLoop (bool bass, int n)
{
    // 11025 samples at 44100 Hz last 0.25 s, about ten periods of 41.2 Hz.
    std::vector<float> samples (11025);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 41.2f * static_cast<float> (i) / 44100.0f);
    const auto bytes = irtest::audioFile (samples, 44100.0, 16);
    const auto file = zephyramp::demoLoopFile (bass, n);
    // The folder has to exist before the file can be written into it.
    file.getParentDirectory().createDirectory();
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // fails at its own checks.
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

TEST (SettingsMenus, TheDemoSectionPlaysTheLoopsOfThisComputer)
{
    ConsoleFixture f;
    auto& p = *f.processor;
    // Takes everything from the "[DEMO]" header to the end of the menu, so it relies on that
    // section being the last one here. Without the header the index is -1 and the result is empty.
    const auto demoSection = [&] {
        const auto menu = outline (f.face->settingsMenu());
        const int at = menu.indexOf ("[DEMO]");
        return at < 0 ? juce::StringArray() : juce::StringArray (menu.begin() + at, menu.size() - at);
    };

    // No loop file of the product's kind: no section (a guitar loop is not one).
    writeDemoLoop (false, 0);
    EXPECT_TRUE (demoSection().isEmpty());

    // One loop file: every title is listed, those without their file greyed.
    writeDemoLoop (true, 0);
    EXPECT_EQ (demoSection(), juce::StringArray ({ "[DEMO]", "Play", "*Root Walk", "~Octave Pump", "~Slow Groove", "~Sixteenths", "~Ballad" }));

    // "Play" loads the first loop and plays it through the chain: sound with no input.
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Runs blocks, the processor's timer and the message queue by hand until a capture shows up in
    // stage 0 or stage 1. The limit of 600 blocks ends the wait if none ever does; the ASSERT
    // below then reports it.
    for (int i = 0; i < 600 && probe (p).captured.stageModel (0).empty() && probe (p).captured.stageModel (1).empty(); ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        p.timerCallback();
        mbtest::drainMessages (2);
    }
    ASSERT_FALSE (probe (p).captured.stageModel (0).empty() && probe (p).captured.stageModel (1).empty()) << "the channel's capture plays";
    // Returns the highest level on the left channel over 40 blocks, 10240 samples or about 0.21 s
    // at 48 kHz. The buffer is cleared each time because processBlock writes its output into it,
    // and that would otherwise be the next block's input.
    const auto peakWithoutInput = [&] {
        float peak = 0.0f;
        for (int b = 0; b < 40; ++b)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, 0, 256));
        }
        return peak;
    };
    // The silent baseline: with no input and no loop the chain gives nothing, so the level
    // measured after "Play" comes from the loop.
    EXPECT_LT (peakWithoutInput(), 1.0e-6f);
    choose (f.face->settingsMenu(), "Play");
    EXPECT_EQ (p.loadedDemoLoop(), 0);
    EXPECT_TRUE (probe (p).chain.demoLoop.isPlaying());
    EXPECT_EQ (demoSection()[1], "*Play");
    EXPECT_GT (peakWithoutInput(), 0.01f);

    // "Play" again stops it; a loop whose file is absent neither loads nor plays.
    choose (f.face->settingsMenu(), "Play");
    EXPECT_FALSE (probe (p).chain.demoLoop.isPlaying());
    choose (f.face->settingsMenu(), "Ballad");
    EXPECT_EQ (p.loadedDemoLoop(), 0);
    EXPECT_FALSE (probe (p).chain.demoLoop.isPlaying());

    // A loop that is there loads, plays and is the ticked one.
    writeDemoLoop (true, 3);
    choose (f.face->settingsMenu(), "Sixteenths");
    EXPECT_EQ (p.loadedDemoLoop(), 3);
    EXPECT_TRUE (probe (p).chain.demoLoop.isPlaying());
    EXPECT_EQ (demoSection(), juce::StringArray ({ "[DEMO]", "*Play", "Root Walk", "~Octave Pump", "~Slow Groove", "*Sixteenths", "~Ballad" }));
}

TEST (SettingsMenus, DriveStepsAreOneHistoryEntry)
{
    ConsoleFixture f;
    // Starts from smooth turning, so that choosing "In steps" is a real change.
    f.face->setDriveSteps (false);
    ASSERT_FLOAT_EQ (f.real ("preamp_smooth"), 1.0f);
    const auto steps = f.undoSteps();
    // The change runs inside one workspace gesture: it never makes more than one step.
    choose (f.face->settingsMenu(), "In steps");
    EXPECT_TRUE (face::ConsoleProbe::driveSteps (*f.face));
    EXPECT_FLOAT_EQ (f.real ("preamp_smooth"), 0.0f);
    const auto after = f.undoSteps();
    EXPECT_LE (after, steps + 1);
    // Choosing the mode already set must leave the history as it was.
    choose (f.face->settingsMenu(), "In steps");
    EXPECT_FLOAT_EQ (f.real ("preamp_smooth"), 0.0f);
    EXPECT_EQ (f.undoSteps(), after);
    EXPECT_TRUE (brightloom::appkit::SettingsStore::forProduct (f.processor->product.id).get ("drive_steps", false));
    // The choice is also kept in the product's settings store, so it is put back at the end.
    f.face->setDriveSteps (false);
}

TEST (SettingsMenus, TheOutputMenu)
{
    struct Case
    {
        bool limiter;
        float ceiling;
        juce::StringArray expected;
    };
    const Case cases[] = {
        { true, -0.3f, { "[LIMITER]", "*On", "[CEILING]", "-0.1 dB", "*-0.3 dB", "-0.5 dB", "-1.0 dB", "-2.0 dB", "-3.0 dB" } },
        { false, -3.0f, { "[LIMITER]", "On", "[CEILING]", "~-0.1 dB", "~-0.3 dB", "~-0.5 dB", "~-1.0 dB", "~-2.0 dB", "~*-3.0 dB" } },
        // The parameter's 0.1 dB grid: -0.98 is -1.0 and ticks it, -1.06 is -1.1 and ticks nothing.
        { true, -0.98f, { "[LIMITER]", "*On", "[CEILING]", "-0.1 dB", "-0.3 dB", "-0.5 dB", "*-1.0 dB", "-2.0 dB", "-3.0 dB" } },
        { true, -1.06f, { "[LIMITER]", "*On", "[CEILING]", "-0.1 dB", "-0.3 dB", "-0.5 dB", "-1.0 dB", "-2.0 dB", "-3.0 dB" } },
    };
    ConsoleFixture f;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.ceiling);
        f.setReal ("limiter_on", k.limiter ? 1.0f : 0.0f);
        f.setReal ("limiter_ceiling", k.ceiling);
        EXPECT_EQ (outline (f.face->outputMenu()), k.expected);
    }
    f.setReal ("limiter_on", 1.0f);
    const auto steps = f.undoSteps();
    choose (f.face->outputMenu(), "-2.0 dB");
    EXPECT_NEAR (f.real ("limiter_ceiling"), -2.0f, 1e-4f);
    EXPECT_EQ (f.undoSteps(), steps + 1);
    choose (f.face->outputMenu(), "On");
    EXPECT_FLOAT_EQ (f.real ("limiter_on"), 0.0f);
}

TEST (SettingsMenus, TheTunerMenu)
{
    ConsoleFixture f;
    const zephyramp::tuner::TunerProduct product { f.processor->product.id, true, f.processor->product.tunerLowestHz };
    // Both settings are held by reference: the menu's choices show up in them directly. They are
    // set to known values first and put back at the end.
    auto& reference = zephyramp::tuner::referenceSetting (product);
    auto& display = zephyramp::tuner::displaySetting (product);
    reference = 440;
    display = 0;

    f.setReal ("tuner_on", 0.0f);
    f.setReal ("tuner_mute", 1.0f);
    auto menu = outline (f.face->tunerMenu());
    EXPECT_EQ (menu[0], "[TUNER]");
    EXPECT_EQ (menu[1], "On");
    EXPECT_EQ (menu[2], "~*Mute the amp") << "greyed, still ticked";
    EXPECT_EQ (menu[3], "Reference  A = 440 Hz >");
    EXPECT_EQ (menu[4], "  432 Hz");
    // Index 3 is the reference caption, 4 to 14 are its eleven pitches, and 15 to 17 are the
    // display caption with its two items.
    EXPECT_EQ (menu[9], "  *440 Hz");
    EXPECT_EQ (menu[15], "Display  Needle >");
    EXPECT_EQ (menu[16], "  *Needle");
    EXPECT_EQ (menu[17], "  Strobe");
    EXPECT_EQ (menu.size(), 18);

    choose (f.face->tunerMenu(), "On");
    EXPECT_FLOAT_EQ (f.real ("tuner_on"), 1.0f);
    EXPECT_EQ (outline (f.face->tunerMenu())[2], "*Mute the amp");
    choose (f.face->tunerMenu(), "Mute the amp");
    EXPECT_FLOAT_EQ (f.real ("tuner_mute"), 0.0f);

    choose (f.face->tunerMenu(), "436 Hz");
    EXPECT_EQ (reference, 436);
    EXPECT_EQ (outline (f.face->tunerMenu())[3], "Reference  A = 436 Hz >");
    auto& store = brightloom::appkit::SettingsStore::forProduct (f.processor->product.id);
    EXPECT_EQ (static_cast<int> (store.get ("tuner_reference_hz", 0)), 436);

    choose (f.face->tunerMenu(), "Strobe");
    EXPECT_EQ (display, 1);
    EXPECT_EQ (outline (f.face->tunerMenu())[15], "Display  Strobe >");
    // The fallback is -1 because 0 is a real value, Needle; a setting that was never stored would
    // then show.
    EXPECT_EQ (static_cast<int> (store.get ("tuner_display", -1)), 1);
    reference = 440;
    display = 0;
}

// The caption gives the exact threshold while the tick goes to the nearest item: -52 is 2 dB from
// -50 and 3 from -55, so -50 is ticked; -53 ticks -55.
TEST (SettingsMenus, TheGateMenu)
{
    struct Case
    {
        bool on;
        float threshold;
        int decay, pos;
        juce::String ticked; // the ticked threshold item
        juce::StringArray captions;
    };
    const Case cases[] = {
        { true, -52.0f, 0, 1, "-50 dB", { "Threshold  -52 dB >", "Closes  Normal >", "Mutes at  End >" } },
        { true, -53.0f, 1, 0, "-55 dB", { "Threshold  -53 dB >", "Closes  Metal >", "Mutes at  Start >" } },
        { false, -80.0f, 0, 0, "-80 dB", { "~Threshold  -80 dB >", "~Closes  Normal >", "~Mutes at  Start >" } },
    };
    ConsoleFixture f;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.threshold);
        f.setReal ("gate_on", k.on ? 1.0f : 0.0f);
        f.setReal ("gate_threshold", k.threshold);
        f.setReal ("gate_decay", static_cast<float> (k.decay));
        f.setReal ("gate_pos", static_cast<float> (k.pos));
        const auto lines = menuprobe::lines (f.face->gateMenu());
        const auto menu = outline (f.face->gateMenu());
        EXPECT_EQ (menu[0], "[GATE]");
        EXPECT_EQ (menu[1], "Learn");
        EXPECT_EQ (menu[2], k.on ? "*On" : "On");
        juce::StringArray captions, ticked;
        for (const auto& l : lines)
        {
            if (l.submenu)
                captions.add ((l.enabled ? "" : "~") + l.text + " >");
            // The depth keeps out the submenu caption, which also ends in " dB"; the ending keeps
            // out the ticked items of the other two submenus.
            if (l.depth == 1 && l.ticked && l.text.endsWith (" dB"))
                ticked.add (l.text);
        }
        EXPECT_EQ (captions, k.captions);
        EXPECT_EQ (ticked, juce::StringArray (k.ticked));
        // Header, Learn and On, then three captions with 15, 2 and 2 items: 25 lines.
        EXPECT_EQ (menu.size(), 3 + 1 + 15 + 1 + 2 + 1 + 2);
    }

    // The last row left the gate off, which greys the submenus, so it is switched on before
    // choosing from them.
    f.setReal ("gate_on", 1.0f);
    struct Choice
    {
        const char* item;
        const char* id;
        float value;
    };
    // Each value differs from what the last row left (-80, 0 and 0), so each choice is a real
    // change and must add exactly one step.
    const Choice choices[] = { { "-30 dB", "gate_threshold", -30.0f }, { "Metal", "gate_decay", 1.0f }, { "End", "gate_pos", 1.0f } };
    for (const auto& k : choices)
    {
        SCOPED_TRACE (k.item);
        const auto steps = f.undoSteps();
        choose (f.face->gateMenu(), k.item);
        EXPECT_FLOAT_EQ (f.real (k.id), k.value);
        EXPECT_EQ (f.undoSteps(), steps + 1);
    }
    // Learn sets no value to read back; its effect is the running learner, which the menu shows as
    // a tick.
    choose (f.face->gateMenu(), "Learn");
    EXPECT_TRUE (zephyramp::face::ConsoleProbe::gateLearner (*f.face).running);
    EXPECT_EQ (outline (f.face->gateMenu())[1], "*Learn");
}
} // namespace
