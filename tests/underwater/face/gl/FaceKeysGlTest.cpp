// The keys after menus, dialogs and sheets, in the product face's window as the standalone shows
// it, with mouse and keys sent through the X server: a clicked menu item or a closed dialog took
// the window's keyboard focus with it, and the keys did nothing until the panel was clicked.
#include "GlWindow.h"

#include "panel/ConsoleProbe.h"
#include "panel/PresetMenus.h"
#include "processor/Presets.h"

#if MB_XTEST
#include "../shots/XInput.h"
#endif

namespace facetests
{
namespace
{
#if MB_XTEST
template <typename Type>
Type* findChild (juce::Component& parent, const std::function<bool (Type&)>& wanted)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* c = dynamic_cast<Type*> (child); c != nullptr && wanted (*c))
            return c;
        if (auto* found = findChild<Type> (*child, wanted))
            return found;
    }
    return nullptr;
}

// The look-ups below test isVisible, not isShowing: isShowing asks the X server about a window,
// and that round trip on the framework's connection reads the next events into Xlib's queue, where
// the framework's loop does not see them until more arrive (a key sent then waits for ever).

/** The open popup menu's window. */
juce::Component* openMenu()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isVisible())
            return c;
    return nullptr;
}

template <typename Type>
Type* onDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = dynamic_cast<Type*> (desktop.getComponent (i)); c != nullptr && c->isVisible())
            return c;
    return nullptr;
}

/** The screen centre of the item with the text in the open menu, whose items are the menu
    window's children in the built menu's order. */
std::optional<juce::Point<int>> itemOnScreen (const juce::PopupMenu& built, const juce::String& text)
{
    auto* menu = openMenu();
    if (menu == nullptr)
        return {};
    int index = 0;
    for (juce::PopupMenu::MenuItemIterator it (built); it.next(); ++index)
        if (it.getItem().text == text && index < menu->getNumChildComponents())
            return menu->getChildComponent (index)->getScreenBounds().getCentre();
    return {};
}
#endif
} // namespace

TEST (ProductFaceKeysGl, KeysComeBackAfterMenusDialogsAndSheets)
{
#if ! MB_XTEST
    GTEST_SKIP() << "built without the XTest extension";
#else
    if (! bramble::displayRunsGl())
        GTEST_SKIP() << "this display runs no OpenGL";
    FaceFixture f;
    XInput input;
    ASSERT_TRUE (input.ready());
    InWindow shown (*f.editor, 1280, 720);
    ASSERT_TRUE (sceneRuns (*f.face)) << f.face->windscreen->stats().status;
    auto& face = *f.face;

    auto at = [&] (juce::Component& c) { return c.getScreenBounds().getCentre(); };
    const auto bare = zephyramp::face::ConsoleProbe::stage (face).localPointToGlobal (juce::Point<int> (1000, 930)); // panel without a control
    auto click = [&] (juce::Point<int> p, int button = 1) {
        input.click (p.x, p.y, button);
        mbtest::drainMessages (300);
    };
    // A digit key picks its channel when the keys reach the face. The keeper hands them back a
    // moment after a dialog closes (longer on a loaded machine): the key waits for that moment.
    auto keyPicks = [&] (int channel) {
        mbtest::drainUntil ([&] { return face.hasKeyboardFocus (true); }, 3000);
        input.key (juce::String (channel + 1).toRawUTF8());
        return mbtest::drainUntil ([&] { return face.activeChannel() == channel; }, 2000);
    };
    auto choose = [&] (const juce::PopupMenu& built, const juce::String& text) {
        ASSERT_TRUE (mbtest::drainUntil ([] { return openMenu() != nullptr; }, 5000)) << "no menu for " << text;
        mbtest::drainMessages (400); // a menu takes no click in its first moments
        const auto item = itemOnScreen (built, text);
        ASSERT_TRUE (item.has_value()) << text;
        click (*item);
        ASSERT_TRUE (mbtest::drainUntil ([] { return openMenu() == nullptr; }, 5000));
    };

    click (bare);
    ASSERT_TRUE (keyPicks (1)) << "the clicked window has the keys";

    // The window around the editor holding the keyboard (the framework hands it to the window it
    // activates again): the keys go on to the face.
    shown.window.grabKeyboardFocus();
    ASSERT_TRUE (shown.window.hasKeyboardFocus (false));
    EXPECT_TRUE (keyPicks (0)) << "with the keyboard on the window";

    // A menu item chosen with the mouse.
    click (bare, 3);
    choose (face::toPopup (face.settingsMenu()), "60 frames a second");
    EXPECT_TRUE (keyPicks (2)) << "after a menu choice";

    // A warning, closed with its button.
    face::dialogs().warn ("Not saved", "The file could not be written.");
    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE (mbtest::drainUntil ([&] { return (alert = onDesktop<juce::AlertWindow>()) != nullptr; }, 5000));
    mbtest::drainMessages (300);
    auto* ok = findChild<juce::TextButton> (*alert, [] (juce::TextButton& b) { return b.getButtonText() == "OK"; });
    ASSERT_NE (ok, nullptr);
    click (at (*ok));
    ASSERT_TRUE (mbtest::drainUntil ([] { return onDesktop<juce::AlertWindow>() == nullptr; }, 5000));
    EXPECT_TRUE (keyPicks (0)) << "after a warning";

    // Save preset: the prompt typed into and closed with Return.
    click (at (zephyramp::face::ConsoleProbe::presetCaption (face)));
    choose (face::toPopup (face.presetMenu()), juce::String::fromUTF8 ("Save as\xe2\x80\xa6"));
    ASSERT_TRUE (mbtest::drainUntil ([] { return onDesktop<juce::AlertWindow>() != nullptr; }, 5000));
    mbtest::drainMessages (300);
    input.type ("REEF");
    mbtest::drainMessages (300);
    input.key ("Return");
    ASSERT_TRUE (mbtest::drainUntil ([] { return onDesktop<juce::AlertWindow>() == nullptr; }, 5000));
    EXPECT_TRUE (zephyramp::face::ConsoleProbe::presets (face)->exists ("REEF"));
    EXPECT_TRUE (keyPicks (1)) << "after saving a preset";

    // A dialog window of its own (as the standalone's settings dialog), closed with Escape.
    {
        juce::DialogWindow::LaunchOptions o;
        auto content = std::make_unique<juce::Label> ("settings", "Audio settings");
        content->setSize (320, 200);
        o.content.setOwned (content.release());
        o.dialogTitle = "Settings";
        o.escapeKeyTriggersCloseButton = true;
        o.useNativeTitleBar = false;
        o.launchAsync();
    }
    ASSERT_TRUE (mbtest::drainUntil ([] { return onDesktop<juce::DialogWindow>() != nullptr; }, 5000));
    mbtest::drainMessages (300);
    input.key ("Escape");
    EXPECT_TRUE (mbtest::drainUntil ([] { return onDesktop<juce::DialogWindow>() == nullptr; }, 5000)) << "Escape closes the dialog";
    EXPECT_TRUE (keyPicks (2)) << "after a dialog window";

    // The DSP load panel: Escape closes it, and the keys go on to the face.
    click (at (zephyramp::face::ConsoleProbe::loadCaption (face)));
    ASSERT_TRUE (mbtest::drainUntil ([&] { return zephyramp::face::ConsoleProbe::sheet (face) != nullptr; }, 2000));
    input.key ("Escape");
    EXPECT_TRUE (mbtest::drainUntil ([&] { return zephyramp::face::ConsoleProbe::sheet (face) == nullptr; }, 2000)) << "Escape closes the load panel";
    EXPECT_TRUE (keyPicks (0)) << "after the load panel";

    // Escape closes a sheet even while the keys sit on the console behind it.
    face.showLoadReport();
    mbtest::drainMessages (200);
    face.grabKeyboardFocus();
    input.key ("Escape");
    EXPECT_TRUE (mbtest::drainUntil ([&] { return zephyramp::face::ConsoleProbe::sheet (face) == nullptr; }, 2000)) << "Escape with the keys on the console";
#endif
}
} // namespace facetests
