// The input picker's lines of the input menu. The picker lives for the whole process, so these
// tests run after the holder tests and work with whichever holder is current.
#include "FakeDevice.h"

#include "appkit/InputList.h"
#include "standalone/InputChoice.h"
#include "standalone/InputPicker.h"
#include "standalone/PluginHolder.h"

#include <testkit/TempDir.h>

#include <gtest/gtest.h>

namespace inputs = zephyramp::standaloneInputs;
using inputs::Choice;

namespace
{
// A plugin holder on a fake device type, with the picker made after the holder exists. Menus are
// read as data and never shown on screen.
struct MenuRig
{
    explicit MenuRig (std::vector<int> inputCounts)
    {
        holder = std::make_unique<zephyramp::standalone::PluginHolder> (&settings, false);
        holder->deviceManager.addAudioDeviceType (std::make_unique<mbtest::FakeDeviceType> (std::move (inputCounts)));
        // Selected by name, so the type has to be added first.
        holder->deviceManager.setCurrentAudioDeviceType ("Fake", true);
        inputs::ensurePicker();
    }

    // Changes only the device names in the current setup, then refreshes the picker directly, so
    // the checks that follow need no message loop.
    void useDevice (const juce::String& name)
    {
        auto setup = holder->deviceManager.getAudioDeviceSetup();
        setup.outputDeviceName = setup.inputDeviceName = name;
        holder->deviceManager.setAudioDeviceSetup (setup, true);
        inputs::refreshNow();
    }

    /** The menu's items: (result id, text, enabled) and the input list of the custom item. */
    struct Lines
    {
        std::vector<std::tuple<int, juce::String, bool>> items;
        std::vector<juce::String> headers;
        // Both pointers are borrowed from the menu's item, so they are valid only while the menu
        // that was read is alive.
        brightloom::appkit::InputList* list = nullptr;
        juce::PopupMenu::CustomComponent* item = nullptr;
    };
    static Lines read (juce::PopupMenu& menu)
    {
        Lines lines;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            auto& item = it.getItem();
            if (item.isSectionHeader)
                lines.headers.push_back (item.text);
            else
                lines.items.emplace_back (item.itemID, item.text, item.isEnabled);
            // Tested apart from the header branch, so the item that carries the list is also
            // counted in items.
            if (item.customComponent != nullptr)
            {
                lines.item = item.customComponent.get();
                // The list is expected as the first child of the custom component; with another
                // type there the cast gives null, which the tests assert against.
                lines.list = dynamic_cast<brightloom::appkit::InputList*> (lines.item->getChildComponent (0));
            }
        }
        return lines;
    }

    // Declaration order matters: the holder is given a pointer to settings, so it is declared last
    // and destroyed first.
    mbtest::ScopedHome home;
    juce::PropertySet settings;
    std::unique_ptr<zephyramp::standalone::PluginHolder> holder;
};
} // namespace

TEST (InputMenu, MarksAndChoicesOfTheRows)
{
    // Indices count from zero, and chosen and marks need one entry for each of the three rows. For
    // the pair { 2, 0 }, the third input is left and marked "L", the first is right and marked
    // "R"; a single input is highlighted without a mark.
    struct Case { Choice choice; std::vector<bool> chosen; std::vector<juce::String> marks; };
    const Case cases[] = {
        { { Choice::single, 1, 0 }, { false, true, false }, { "", "", "" } },
        { { Choice::sum, 0, 2 }, { true, false, true }, { "+", "", "+" } },
        { { Choice::pair, 2, 0 }, { true, false, true }, { "R", "", "L" } },
        { { Choice::pair, 1, 1 }, { false, true, false }, { "", "LR", "" } }, // one input twice: highlighted once
    };
    for (const auto& c : cases)
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (inputs::usesInput (c.choice, i), c.chosen[static_cast<size_t> (i)]) << inputs::summaryOf (c.choice) << " " << i;
            EXPECT_EQ (inputs::inputMark (c.choice, i), c.marks[static_cast<size_t> (i)]) << inputs::summaryOf (c.choice) << " " << i;
        }
}

TEST (InputMenu, TheListOfDeviceInputsFollowsThePicker)
{
    MenuRig rig ({ 2, 9 });
    rig.useDevice ("Fake 2 in");
    ASSERT_EQ (inputs::inputCount(), 2);
    EXPECT_EQ (inputs::inputDeviceName(), "Fake 2 in");

    juce::PopupMenu menu;
    ASSERT_TRUE (inputs::addInputList (menu, true));
    auto lines = MenuRig::read (menu);
    // The header holds the summary from when the menu was filled, so it is compared before any
    // click changes the choice.
    EXPECT_EQ (lines.headers, (std::vector<juce::String> { "IN  " + inputs::inputSummary() }));
    ASSERT_EQ (lines.items.size(), 2u);
    EXPECT_EQ (std::get<0> (lines.items[0]), 0x7f000000);
    EXPECT_EQ (std::get<0> (lines.items[1]), 0x7f000001);
    EXPECT_EQ (std::get<1> (lines.items[1]), "Shift-click adds a second input: the two together, which combs a DI with a mic");
    EXPECT_FALSE (std::get<2> (lines.items[1]));
    ASSERT_NE (lines.list, nullptr);
    // An automatically triggered item would close the menu on a click, and a Shift-click could not
    // follow.
    EXPECT_FALSE (lines.item->isTriggeredAutomatically());
    int w = 0, h = 0;
    lines.item->getIdealSize (w, h);
    EXPECT_EQ (juce::Rectangle<int> (w, h), lines.list->getLocalBounds());
    EXPECT_EQ (lines.list->getRowCount(), 2);
    EXPECT_EQ (lines.list->getColumns(), 1);
    EXPECT_TRUE (lines.list->isTimerRunning());

    // A plain click and a Shift-click in the list choose through the picker; the menu stays.
    auto press = [&] (int row, juce::ModifierKeys mods) {
        const auto at = lines.list->cellArea (row).getCentre().toFloat();
        // Calls the handler directly with a made-up event, since the menu has no window to click
        // in.
        lines.list->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0, 0, 0, 0,
                                                 lines.list, lines.list, juce::Time(), at, juce::Time(), 1, false));
    };
    press (0, {});
    EXPECT_EQ (rig.settings.getValue ("inputOf Fake 2 in"), "1");
    // Builds on the plain click before it: input 1 is chosen, so Shift on the second row stores
    // "1+2".
    press (1, juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (rig.settings.getValue ("inputOf Fake 2 in"), "1+2");
    EXPECT_EQ (inputs::currentChoice().mode, Choice::sum);

    // The list's rows read the picker now: both inputs highlighted, each with its "+" mark.
    const auto image = lines.list->createComponentSnapshot (lines.list->getLocalBounds(), true, 1.0f);
    for (int row = 0; row < 2; ++row)
    {
        // The snapshot has scale 1, so cell coordinates are also pixel coordinates. The sampled
        // point shows the row's shade, which is the highlight colour for a chosen input.
        const auto cell = lines.list->cellArea (row);
        EXPECT_EQ (image.getPixelAt (cell.getX() + 30, cell.getY() + 4), juce::Colour (0xff15151f)) << row;
    }

    // Nine inputs: two columns of five and four, without a header when none is wanted.
    rig.useDevice ("Fake 9 in");
    juce::PopupMenu nine;
    ASSERT_TRUE (inputs::addInputList (nine, false));
    // The press lambda captured lines by reference, so from here on it would click the nine-input
    // list.
    lines = MenuRig::read (nine);
    EXPECT_TRUE (lines.headers.empty());
    ASSERT_NE (lines.list, nullptr);
    // Counts inputs, not visible lines: nine here, though a column holds five.
    EXPECT_EQ (lines.list->getRowCount(), 9);
    EXPECT_EQ (lines.list->getColumns(), 2);
    EXPECT_EQ (lines.list->getRowsPerColumn(), 5);

    // Without a device the picker reports no inputs and adds nothing.
    rig.holder.reset();
    // The menus above still own their lists at this point, so those lists outlive the holder.
    inputs::refreshNow();
    juce::PopupMenu none;
    // A header is asked for, yet none may be added when there are no inputs to list.
    EXPECT_FALSE (inputs::addInputList (none, true));
    EXPECT_EQ (none.getNumItems(), 0);
}
