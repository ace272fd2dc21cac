// Every menu of the product face, opened over the OpenGL scene in a document window as the
// standalone shows it, is seen on the real screen (a menu placed inside the window sits under the
// editor's OpenGL surface and opens unseen, clicks still reach it), at the size of every menu.
#include "GlWindow.h"

#include "panel/ConsoleProbe.h"
#include "underwater/BassMenu.h"

namespace facetests
{
namespace
{
/** The open popup menu: a window of its own, or a child somewhere inside the given window. */
juce::Component* openMenu (juce::Component& window)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isVisible())
            return c;
    std::function<juce::Component* (juce::Component&)> inside = [&] (juce::Component& parent) -> juce::Component* {
        for (auto* child : parent.getChildren())
        {
            if (child->getName() == "menu" && child->isVisible())
                return child;
            if (auto* found = inside (*child))
                return found;
        }
        return nullptr;
    };
    return inside (window);
}

/** The share of the area's pixels on the screenshot that have the colour (within a small
    tolerance per channel). */
double shareOf (const juce::Image& shot, juce::Rectangle<int> area, juce::Colour colour)
{
    area = area.getIntersection (shot.getBounds());
    if (area.isEmpty())
        return 0.0;
    int same = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = shot.getPixelAt (x, y);
            same += std::abs (p.getRed() - colour.getRed()) <= 10 && std::abs (p.getGreen() - colour.getGreen()) <= 10
                            && std::abs (p.getBlue() - colour.getBlue()) <= 10
                        ? 1
                        : 0;
        }
    return static_cast<double> (same) / static_cast<double> (area.getWidth() * area.getHeight());
}

/** A press of the right button on a component's centre. */
juce::MouseEvent rightClickOn (juce::Component& c)
{
    return mouseAt (c, c.getLocalBounds().getCentre().toFloat(), juce::ModifierKeys::rightButtonModifier);
}
} // namespace

TEST (ProductFaceMenusGl, EveryMenuIsSeenOverTheScene)
{
    if (! bramble::displayRunsGl())
        GTEST_SKIP() << "this display runs no OpenGL";
    FaceFixture f;
    InWindow shown (*f.editor, 1280, 720);
    ASSERT_TRUE (sceneRuns (*f.face)) << f.face->windscreen->stats().status;
    auto& face = *f.face;

    // Menus that open at the mouse open over the panel, on the OpenGL surface.
    const auto panel = zephyramp::face::ConsoleProbe::stage (face).localPointToGlobal (juce::Point<int> (760, 860));

    struct Opener
    {
        const char* name;
        std::function<void()> open;
    };
    const Opener openers[] {
        { "strings", [&] { face.stringsSwitch.onPopup (rightClickOn (face.stringsSwitch)); } },
        { "touch", [&] { face.touchSwitch.onPopup (rightClickOn (face.touchSwitch)); } },
        { "blend", [&] { face.blendFader.onPopup (rightClickOn (face.blendFader)); } },
        { "glass", [&] { face.glassClicks.onClick(); } },
        { "settings", [&] { face.showSettingsMenu(); } },
        { "drive", [&] { face.showDriveMenu(); } },
        { "register", [&] { face.showRegisterMenu (1); } },
        { "delay", [&] { zephyramp::face::ConsoleProbe::delayValue (face).onClick(); } },
        { "reverb", [&] { zephyramp::face::ConsoleProbe::find<zephyramp::face::Legend> (face, "slider-names")->onClick(); } },
        { "tuner", [&] { face.showTunerMenu(); } },
        { "input", [&] { face.showInputMenu(); } },
        { "output", [&] { face.showOutputMenu(); } },
        { "gate", [&] { face.showGateMenu(); } },
        { "preset", [&] { face.showPresetMenu(); } },
    };
    for (const auto& opener : openers)
    {
        SCOPED_TRACE (opener.name);
        juce::Desktop::setMousePosition (panel);
        mbtest::drainMessages (100);
        opener.open();
        juce::Component* menu = nullptr;
        ASSERT_TRUE (mbtest::drainUntil ([&] { return (menu = openMenu (shown.window)) != nullptr; }, 5000)) << "no menu opened";
        mbtest::drainMessages (600); // the menu's window mapped and a frame of the scene drawn around it
        const auto area = menu->getScreenBounds().reduced (4);
        const auto background = menu->findColour (juce::PopupMenu::backgroundColourId);
        const auto shot = screenshot (juce::String ("product-face-menu-") + opener.name + ".png");
        ASSERT_TRUE (shot.isValid());
        EXPECT_GT (shareOf (shot, area, background), 0.5) << "the menu at " << area.toString() << " is not on the screen";
        // At the size of every menu, not at the scale the face's stage is drawn at.
        EXPECT_FLOAT_EQ (menu->getDesktopScaleFactor(), juce::Desktop::getInstance().getGlobalScaleFactor())
            << "the menu is drawn at the stage's scale";

        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (mbtest::drainUntil ([&] { return openMenu (shown.window) == nullptr; }, 5000));
    }
}
} // namespace facetests
