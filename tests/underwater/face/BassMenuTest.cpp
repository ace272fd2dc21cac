/*
 * Checks the menus that list filter frequencies: which rows they show for given parameter values,
 * and what choosing a row writes back. A fixture supplies the processor, a menu function builds a
 * record from its parameters, and the record is flattened to text so that a whole menu compares as
 * one string. Choices go through the menu probe, after which the tests read parameters, undo count
 * and switch position again.
 */
#include "FaceFixture.h"

#include "MenuProbe.h"

#include "underwater/BassMenu.h"

namespace facetests
{
namespace
{
using params::Key;

/** A menu as the lines of the menu shown from it: "# HEADER", "[x] TEXT" (ticked), "[ ] TEXT",
    "-[x] TEXT" for a disabled item. */
juce::StringArray linesOf (const face::MenuRecord& menu)
{
    juce::StringArray lines;
    for (const auto& line : menuprobe::lines (menu))
    {
        // The tick and enabled flags of a header are not printed, so these tests say nothing about
        // them.
        if (line.header)
            lines.add ("# " + line.text);
        else
            lines.add (juce::String (line.enabled ? "" : "-") + (line.ticked ? "[x] " : "[ ] ") + line.text);
    }
    return lines;
}
} // namespace

TEST (BassMenus, StepLabels)
{
    // Kilohertz keep one decimal, so 12000 reads "12.0 kHz". In hertz, 18 drops the decimal while
    // 5 and 0 keep it.
    const std::pair<float, const char*> cases[] {
        { 3500.0f, "3.5 kHz" }, { 12000.0f, "12.0 kHz" }, { 18.0f, "18 Hz" }, { 62.5f, "62.5 Hz" }, { 5.0f, "5.0 Hz" }, { 0.0f, "0.0 Hz" },
    };
    for (auto [hz, text] : cases)
        EXPECT_EQ (bass::stepLabel (hz), juce::String (text)) << hz;
}

TEST (BassMenus, StepsTickTheCurrentValueOrShowItAsCustom)
{
    FaceFixture f;
    struct Case
    {
        bool lowCut;
        // Picks the active section: 0 is five strings or fingers, 1 is four strings or slap.
        float position;
        const char* id;
        float value;
        juce::StringArray lines;
    };
    const juce::StringArray fourStr { "# 4 STR", "[ ] 28 Hz", "[ ] 30 Hz", "[ ] 32 Hz", "[ ] 35 Hz", "[ ] 40 Hz" };
    // Takes the first list by value, so the shared four-string rows are appended to a copy.
    auto with = [] (juce::StringArray a, const juce::StringArray& b) { a.addArray (b); return a; };
    // A value off the steps gets a disabled, ticked row in numeric order: 19 goes between 18 and
    // 20. 30 is custom under "5 STR" although the other section lists it, since only the active
    // section is searched. 22.1 still ticks 22 but 22.2 does not, so the tolerance there lies
    // between 0.1 and 0.2 Hz.
    const Case cases[] {
        { true, 0, "bass_hpf_hz_5", 22.0f, with ({ "# 5 STR", "[ ] 18 Hz", "[ ] 20 Hz", "[x] 22 Hz", "[ ] 25 Hz", "[ ] 28 Hz" }, fourStr) },
        { true, 0, "bass_hpf_hz_5", 19.0f,
          with ({ "# 5 STR", "[ ] 18 Hz", "-[x] 19 Hz (custom)", "[ ] 20 Hz", "[ ] 22 Hz", "[ ] 25 Hz", "[ ] 28 Hz" }, fourStr) },
        { true, 0, "bass_hpf_hz_5", 30.0f,
          with ({ "# 5 STR", "[ ] 18 Hz", "[ ] 20 Hz", "[ ] 22 Hz", "[ ] 25 Hz", "[ ] 28 Hz", "-[x] 30 Hz (custom)" }, fourStr) },
        { true, 0, "bass_hpf_hz_5", 22.1f, with ({ "# 5 STR", "[ ] 18 Hz", "[ ] 20 Hz", "[x] 22 Hz", "[ ] 25 Hz", "[ ] 28 Hz" }, fourStr) },
        { true, 0, "bass_hpf_hz_5", 22.2f,
          with ({ "# 5 STR", "[ ] 18 Hz", "[ ] 20 Hz", "[ ] 22 Hz", "-[x] 22.2 Hz (custom)", "[ ] 25 Hz", "[ ] 28 Hz" }, fourStr) },
        { false, 1, "bass_lpf_hz_slap", 10000.0f,
          { "# FINGERS", "[ ] 3.5 kHz", "[ ] 4.0 kHz", "[ ] 4.5 kHz", "[ ] 5.0 kHz", "[ ] 6.0 kHz", "# SLAP", "[ ] 8.0 kHz", "[ ] 9.0 kHz",
            "[ ] 9.5 kHz", "-[x] 10.0 kHz (custom)", "[ ] 10.5 kHz", "[ ] 12.0 kHz" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        f.setReal (c.lowCut ? "bass_hpf" : "bass_lpf", c.position);
        // 33 Hz and 4200 Hz match no step, so a custom row would appear if the menu looked at this
        // section.
        f.setReal (c.lowCut ? "bass_hpf_hz_4" : "bass_lpf_hz_fingers", c.lowCut ? 33.0f : 4200.0f); // the inactive section: no tick, no custom
        f.setReal (c.id, c.value);
        const auto menu = (c.lowCut ? bass::hpfMenu : bass::lpfMenu) (f.processor->parameters);
        EXPECT_EQ (linesOf (menu).joinIntoString (" | "), c.lines.joinIntoString (" | "));
    }
}

TEST (BassMenus, ChoosingAStepMovesTheSwitchAndTurnsTheFilterOn)
{
    FaceFixture f;
    // Starts on four strings with the filter off, so that both have to change when a five-string
    // step is chosen.
    f.setReal ("bass_hpf", 1.0f);
    f.setReal ("bass_hpf_on", 0.0f);
    const auto menu = bass::hpfMenu (f.processor->parameters);
    // An active value off the steps would add a thirteenth row, so this also shows that there is
    // no custom row.
    ASSERT_EQ (linesOf (menu).size(), 12) << "two headers, ten steps";
    const auto before = f.undoSteps();
    menuprobe::choose (menu, "20 Hz"); // under "5 STR"
    EXPECT_EQ (f.undoSteps(), before + 1) << "frequency, position and filter: one step";
    EXPECT_FLOAT_EQ (f.real ("bass_hpf_hz_5"), 20.0f);
    EXPECT_FLOAT_EQ (f.real ("bass_hpf"), 0.0f);
    EXPECT_FLOAT_EQ (f.real ("bass_hpf_on"), 1.0f);
    EXPECT_EQ (f.face->stringsSwitch.position, 0) << "the switch moved to five strings";

    // Shown from a switch that is gone by the time a step is chosen: nothing.
    f.setReal ("bass_hpf_hz_4", 33.0f);
    auto target = std::make_unique<juce::Component>();
    // The wrapped menu outlives its component here: the target is destroyed before the choice,
    // which must then change neither the frequency nor the position.
    const auto shown = bass::whileAlive (bass::hpfMenu (f.processor->parameters), target.get());
    target.reset();
    menuprobe::choose (shown, "35 Hz");
    EXPECT_FLOAT_EQ (f.real ("bass_hpf_hz_4"), 33.0f);
    EXPECT_FLOAT_EQ (f.real ("bass_hpf"), 0.0f);
    // A null component is treated like one that is gone.
    const auto unowned = bass::whileAlive (bass::hpfMenu (f.processor->parameters), nullptr);
    menuprobe::choose (unowned, "35 Hz");
    EXPECT_FLOAT_EQ (f.real ("bass_hpf_hz_4"), 33.0f);

    // While the switch lives, the step is taken.
    juce::Component alive;
    // "35 Hz" stands only under "4 STR", so taking it also moves the position from 0 to 1.
    menuprobe::choose (bass::whileAlive (bass::hpfMenu (f.processor->parameters), &alive), "35 Hz");
    EXPECT_FLOAT_EQ (f.real ("bass_hpf_hz_4"), 35.0f);
    EXPECT_FLOAT_EQ (f.real ("bass_hpf"), 1.0f);
}

TEST (BassMenus, BlendCrossoverListsItsSteps)
{
    FaceFixture f;
    f.setReal ("amp_blend_hz", 150.0f);
    const auto menu = bass::blendCrossoverMenu (f.processor->parameters);
    EXPECT_EQ (linesOf (menu).joinIntoString (" | "),
               "# BLEND CROSSOVER | [ ] 80 Hz | [ ] 100 Hz | [ ] 120 Hz | [x] 150 Hz | [ ] 180 Hz | [ ] 200 Hz | [ ] 250 Hz");
    menuprobe::choose (menu, "250 Hz");
    EXPECT_FLOAT_EQ (f.real ("amp_blend_hz"), 250.0f);
}

TEST (BassMenus, AMissingParameterReadsAsZero)
{
    FaceFixture f;
    face::MenuRecord menu;
    // The missing parameter reads as 0, which matches neither 18 nor 20, so a custom row of 0.0 Hz
    // sorts in front of them.
    bass::addSteps (menu, f.processor->parameters, Key::driveTone, { 18, 20 }, bass::stepLabel, true, {}); // no bass product has it
    EXPECT_EQ (linesOf (menu).joinIntoString (" | "), "-[x] 0.0 Hz (custom) | [ ] 18 Hz | [ ] 20 Hz");
    // No check follows: the test passes if the call returns.
    menuprobe::choose (menu, "18 Hz"); // setting a missing parameter does nothing
}
} // namespace facetests
