// The console's input menu in the standalone application, made from the real input picker over a
// holder on a fake three-input device: every input row of the picker's list is in the menu as it
// is shown, and a click on a row in the shown menu changes which device input plays.
#include "../FakeDevice.h"

#include "ConsoleFixture.h"

#include "appkit/InputList.h"
#include "panel/Console.h"
#include "standalone/InputPicker.h"
#include "standalone/MenuLink.h"
#include "standalone/PluginHolder.h"

#include <testkit/Artefacts.h>

#include <gtest/gtest.h>

namespace
{
namespace inputs = zephyramp::standaloneInputs;
using mbtest::FakeDevice;

/** The popup menu window on the desktop, or null. */
juce::Component* shownMenu()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isShowing())
            return c;
    return nullptr;
}

template <typename Type>
Type* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child))
            return found;
        if (auto* found = findChild<Type> (*child))
            return found;
    }
    return nullptr;
}

TEST (StandaloneInputMenu, ShowsEveryInputOfThePickerAndAClickChangesWhatPlays)
{
    consoletest::ScopedStandalone standalone;
    mbtest::ScopedHome home;
    juce::PropertySet settings;
    settings.setValue ("shouldMuteInput", false);
    zephyramp::standalone::PluginHolder holder (&settings, false);
    holder.processor->getBypassParameter()->setValueNotifyingHost (1.0f); // the routed input, unchanged
    holder.deviceManager.addAudioDeviceType (std::make_unique<mbtest::FakeDeviceType> (std::vector<int> { 3 }));
    holder.deviceManager.setCurrentAudioDeviceType ("Fake", true);
    auto& device = *dynamic_cast<FakeDevice*> (holder.deviceManager.getCurrentAudioDevice());
    zephyramp::standalone::linkConsoleMenus(); // as the application links the console
    consoletest::ConsoleFixture f;             // its construction makes the picker
    ASSERT_TRUE (inputs::hasPicker());
    ASSERT_EQ (inputs::inputCount(), 3);
    const auto playing = [&] {
        for (int b = 0; b < 6; ++b)
            device.pump (256);
        return device.output (0, 100);
    };
    EXPECT_FLOAT_EQ (playing(), FakeDevice::inputValue (0));

    // The settings menu's input submenu holds the picker's list and its help line.
    const auto menu = f.face->settingsMenu();
    const auto in = std::find_if (menu.items.begin(), menu.items.end(), [] (const auto& item) { return item.text == "IN  IN 1"; });
    ASSERT_NE (in, menu.items.end());
    ASSERT_EQ (in->submenu.size(), 2u);
    EXPECT_EQ (in->submenu[1].text, "Shift-click adds a second input: the two together, which combs a DI with a mic");
    EXPECT_FALSE (in->submenu[1].enabled);

    // The input menu as it is shown: its header, then the list with a row for every input.
    zephyramp::face::MenuRecord inputMenu;
    ASSERT_TRUE (f.face->addInputLines (inputMenu, true));
    auto popup = zephyramp::face::toPopup (inputMenu);
    juce::PopupMenu::MenuItemIterator it (popup);
    ASSERT_TRUE (it.next());
    EXPECT_TRUE (it.getItem().isSectionHeader);
    EXPECT_EQ (it.getItem().text, "IN  IN 1");
    ASSERT_TRUE (it.next());
    ASSERT_NE (it.getItem().customComponent, nullptr) << "the list of inputs is missing from the shown menu";
    EXPECT_NE (it.getItem().itemID, 0);
    EXPECT_FALSE (it.getItem().customComponent->isTriggeredAutomatically());

    // Shown from a window of the application that has the keyboard, as the face's menus are (a
    // menu closes when the application loses the keyboard).
    juce::Component anchor;
    anchor.setBounds (200, 200, 300, 200);
    anchor.setWantsKeyboardFocus (true);
    anchor.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    anchor.setVisible (true);
    anchor.toFront (true);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return anchor.getPeer()->isFocused(); }));
    popup.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor));
    juce::Component* window = nullptr;
    ASSERT_TRUE (mbtest::drainUntil ([&] { return (window = shownMenu()) != nullptr; }));
    auto* list = findChild<brightloom::appkit::InputList> (*window);
    ASSERT_NE (list, nullptr);
    mbtest::drainMessages (100);
    EXPECT_EQ (list->getRowCount(), 3);
    EXPECT_GE (list->getHeight(), 3 * brightloom::appkit::InputList::cellHeight);
    const auto rowShade = [&] (const juce::Image& image, int row) {
        const auto cell = list->cellArea (row);
        return image.getPixelAt (cell.getX() + 30, cell.getY() + 4);
    };
    auto image = list->createComponentSnapshot (list->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (rowShade (image, 0), juce::Colour (0xff15151f)) << "the chosen input is highlighted";
    EXPECT_EQ (rowShade (image, 1), juce::Colour (0xff111119));
    EXPECT_EQ (rowShade (image, 2), juce::Colour (0xff111119));

    // A click on IN 2 in the shown menu: input 2 plays, and the menu stays open for another click.
    const auto at = list->cellArea (1).getCentre().toFloat();
    list->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0, 0, 0, 0, list, list,
                                       juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false));
    EXPECT_EQ (settings.getValue ("inputOf Fake 3 in"), "2");
    EXPECT_EQ (inputs::inputSummary(), "IN 2");
    EXPECT_FLOAT_EQ (playing(), FakeDevice::inputValue (1));
    mbtest::drainMessages (100);
    EXPECT_EQ (shownMenu(), window);
    image = list->createComponentSnapshot (list->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (rowShade (image, 0), juce::Colour (0xff111119));
    EXPECT_EQ (rowShade (image, 1), juce::Colour (0xff15151f));
    mbtest::saveArtefact (window->createComponentSnapshot (window->getLocalBounds()), "standalone-input-menu.png");

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (mbtest::drainUntil ([] { return shownMenu() == nullptr; }));
}
} // namespace
