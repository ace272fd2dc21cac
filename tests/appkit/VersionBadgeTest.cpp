#include "AboutFixtures.h"

#include "appkit/TextTemplates.h"

using namespace abouttest;
using brightloom::appkit::translate;

namespace
{
const juce::Colour grey { 0xff8a8a92u };

/** What a badge shows: the colour of its version line and whether the update dot is drawn. */
struct Drawn
{
    juce::Colour version;
    bool dot = false;
};

Drawn drawnBadge (VersionBadge& badge)
{
    const auto picture = kit::snap (badge);
    const int lineHeight = static_cast<int> (0.56f * badge.getHeight());
    // The version text: every pixel it covers has the text's colour (drawn on a clear picture).
    juce::Colour seen = juce::Colours::transparentBlack;
    int most = 0;
    for (int y = 0; y < lineHeight; ++y)
        for (int x = 0; x < 40; ++x)
            if (const auto c = picture.getPixelAt (x, y); c.getAlpha() > most)
            {
                most = c.getAlpha();
                seen = c.withAlpha (1.0f);
            }
    const float textWidth = juce::Font (14.0f, juce::Font::bold).getStringWidthFloat ("v1.0.0");
    const auto dotCentre = picture.getPixelAt (juce::roundToInt (textWidth + 7.0f), juce::roundToInt (0.28f * badge.getHeight()));
    return { seen, dotCentre.getAlpha() > 200 && kit::near (dotCentre, juce::Colour (0xffff8a3du), 8) };
}

/** A top-level stand-in for the console, holding the badge. */
struct Host : juce::Component
{
    juce::Array<juce::KeyPress> keys;
    bool keyPressed (const juce::KeyPress& key) override
    {
        keys.add (key);
        return true;
    }
};

struct BadgeTest : ::testing::Test, Checked
{
    Host host;
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<VersionBadge> badge;

    void SetUp() override
    {
        noAutomaticCheck();
        host.setSize (1100, 700);
    }

    void TearDown() override
    {
        // Dismiss what is still open before the badge and its host go.
        for (auto* child : host.getChildren())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                box->dismiss();
        mbtest::drainMessages (30);
        badge.reset();
        checker.reset();
    }

    void make (const juce::String& format = "Standalone")
    {
        checker = std::make_unique<UpdateChecker> (checkerConfig());
        badge = std::make_unique<VersionBadge> (checker.get(), productConfig(), format);
        badge->setBounds (1000, 10, 96, 34);
        host.addAndMakeVisible (*badge);
    }

    juce::CallOutBox* callOut() const
    {
        for (auto* child : host.getChildren())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                return box;
        return nullptr;
    }

    static Panel* panelIn (juce::Component* c)
    {
        if (c == nullptr)
            return nullptr;
        if (auto* p = dynamic_cast<Panel*> (c))
            return p;
        for (auto* child : c->getChildren())
            if (auto* p = panelIn (child))
                return p;
        return nullptr;
    }
};
} // namespace

TEST_F (BadgeTest, ProductNameTooltipAndCursor)
{
    make();
    EXPECT_EQ (badge->getConfig().product, "Marigold Bass");
    EXPECT_EQ (badge->getTooltip(), translate ("{product} {version} ({format}). Click for updates")
                                        .replace ("{product}", "Marigold Bass")
                                        .replace ("{version}", "v1.0.0")
                                        .replace ("{format}", "Standalone"));
    if (brightloom::appkit::currentLanguage() == "en")
    {
        EXPECT_EQ (badge->getTooltip(), "Marigold Bass v1.0.0 (Standalone). Click for updates");
    }
    EXPECT_EQ (badge->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // A display name with an apostrophe shows the typographic one, in the tooltip and the table.
    auto config = productConfig();
    zephyramp::ProductInfo info = *config.productInfo;
    info.displayName = "Heron's Bass";
    config.productInfo = info;
    VersionBadge curly (checker.get(), config, "VST3");
    const auto curled = juce::String::fromUTF8 ("Heron\xe2\x80\x99s Bass");
    EXPECT_EQ (curly.getConfig().product, curled);
    EXPECT_TRUE (curly.getTooltip().startsWith (curled + " v1.0.0 (VST3)"));
    EXPECT_EQ (shown (curly.makePanel()->getRow (0).name), curled);

    // A product the table does not know keeps its id.
    VersionBadge unknown (checker.get(), zephyramp::aboutTheProduct ("SomeOtherAmp", {}, false), "AU");
    EXPECT_EQ (unknown.getConfig().product, "SomeOtherAmp");
    EXPECT_FALSE (unknown.getConfig().productInfo.has_value());
}

TEST_F (BadgeTest, StatesAreDrawnCurrentCheckingUpdateAndFailed)
{
    make();
    const juce::Colour lilac = badge->getConfig().highlightColour;

    // Current: no newer release known.
    auto drawn = drawnBadge (*badge);
    EXPECT_TRUE (kit::near (drawn.version, grey, 4)) << drawn.version.toDisplayString (true);
    EXPECT_FALSE (drawn.dot);
    EXPECT_FALSE (badge->refreshMark());

    // Checking: the badge stays as it was while the check runs.
    script->blockInConnect = true;
    script->gate.reset();
    script->body = siteReply ("1.2.0");
    auto panel = badge->makePanel();
    panel->runCheck();
    ASSERT_TRUE (mbtest::drainUntil ([&] { return script->made > 0; }));
    drawn = drawnBadge (*badge);
    EXPECT_TRUE (kit::near (drawn.version, grey, 4));
    EXPECT_FALSE (drawn.dot);

    // The answer names a newer release: the version turns lilac and the dot appears.
    script->gate.signal();
    ASSERT_TRUE (mbtest::drainUntil ([&] { return panel->getCheckButton().isEnabled(); }));
    drawn = drawnBadge (*badge);
    EXPECT_TRUE (kit::near (drawn.version, lilac, 4)) << drawn.version.toDisplayString (true);
    EXPECT_TRUE (drawn.dot);
    EXPECT_FALSE (badge->refreshMark());  // the panel already told it

    // Failed: the last known release stays shown.
    script->blockInConnect = false;
    script->status = 500;
    panel->runCheck();
    ASSERT_TRUE (mbtest::drainUntil ([&] { return panel->getCheckButton().isEnabled(); }));
    drawn = drawnBadge (*badge);
    EXPECT_TRUE (drawn.dot);

    // A later answer that the version is current takes the mark away.
    script->status = 200;
    script->body = siteReply ("1.0.0");
    panel->runCheck();
    ASSERT_TRUE (mbtest::drainUntil ([&] { return panel->getCheckButton().isEnabled(); }));
    drawn = drawnBadge (*badge);
    EXPECT_TRUE (kit::near (drawn.version, grey, 4));
    EXPECT_FALSE (drawn.dot);

    // Failed with nothing known: still current.
    script->status = 404;
    panel->runCheck();
    ASSERT_TRUE (mbtest::drainUntil ([&] { return panel->getCheckButton().isEnabled(); }));
    EXPECT_FALSE (drawnBadge (*badge).dot);
}

TEST_F (BadgeTest, TheHostsTimerFollowsAStoredRelease)
{
    make();
    EXPECT_FALSE (badge->refreshMark());
    settings.setValue ("updateLastSeenLatest", "1.3.0");  // another instance found it
    EXPECT_TRUE (badge->refreshMark());
    EXPECT_FALSE (badge->refreshMark());
    EXPECT_TRUE (drawnBadge (*badge).dot);
    settings.removeValue ("updateLastSeenLatest");
    EXPECT_TRUE (badge->refreshMark());
    EXPECT_FALSE (drawnBadge (*badge).dot);
}

TEST_F (BadgeTest, FormatNameOnTheSecondLine)
{
    make ("VST3");
    const auto picture = kit::snap (*badge);
    const auto second = picture.getClippedImage ({ 0, 20, 96, 14 });
    EXPECT_GT (kit::inkCount (second, 100), 20);
    const auto accent = kit::mean (second, second.getBounds());
    EXPECT_TRUE (kit::near (accent.withAlpha (1.0f), badge->getConfig().accentColour, 10));
}

TEST_F (BadgeTest, AReleaseOnTheBadgeOpensThePanelBesideIt)
{
    make();
    kit::Mouse mouse (*badge);
    mouse.down (20, 10);
    mouse.up (200, 10);  // released elsewhere: nothing
    EXPECT_EQ (callOut(), nullptr);

    mouse.click (20, 10);
    auto* box = callOut();
    ASSERT_NE (box, nullptr);
    auto* panel = panelIn (box);
    ASSERT_NE (panel, nullptr);
    EXPECT_FALSE (panel->isOverlayMode());
    EXPECT_FALSE (panel->getCloseButton().isVisible());
    // It points at the badge.
    EXPECT_TRUE (box->getBounds().expanded (30).intersects (badge->getBounds()));
    box->dismiss();
    mbtest::drainMessages (30);
    EXPECT_EQ (callOut(), nullptr);
}

TEST_F (BadgeTest, TheOverlayCoversTheHostWithThePanelCentred)
{
    make();
    badge->showAbout (&host);
    auto* overlay = badge->getOverlay();
    ASSERT_NE (overlay, nullptr);
    EXPECT_EQ (overlay->getParentComponent(), &host);
    EXPECT_EQ (overlay->getBounds(), host.getLocalBounds());
    EXPECT_TRUE (overlay->isVisible());
    auto& panel = overlay->getPanel();
    EXPECT_TRUE (panel.isOverlayMode());
    EXPECT_TRUE (panel.getCloseButton().isVisible());
    EXPECT_EQ (panel.getX(), (1100 - panel.getWidth()) / 2);
    EXPECT_EQ (panel.getY(), (700 - panel.getHeight()) / 2);
    EXPECT_EQ (host.getIndexOfChildComponent (overlay), host.getNumChildComponents() - 1);  // in front

    // The host dimmed behind, the panel painted on its own background.
    const auto picture = overlay->createComponentSnapshot (overlay->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (kit::near (picture.getPixelAt (5, 5), juce::Colours::black.withAlpha (0.22f), 3));
    EXPECT_TRUE (kit::near (picture.getPixelAt (panel.getX() + 20, panel.getY() + panel.getHeight() - 10),
                            badge->getConfig().backgroundColour, 3));

    // Opening it again leaves one overlay.
    badge->showAbout (&host);
    int overlays = 0;
    for (auto* child : host.getChildren())
        overlays += dynamic_cast<VersionBadge::AboutOverlay*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (overlays, 1);

    // Resizing the host keeps it covered and the panel centred; a host smaller than the panel too.
    for (const auto& size : { juce::Point<int> (1400, 900), juce::Point<int> (500, 400) })
    {
        host.setSize (size.x, size.y);
        overlay = badge->getOverlay();
        EXPECT_EQ (overlay->getBounds(), host.getLocalBounds());
        EXPECT_EQ (overlay->getPanel().getX(), (size.x - overlay->getPanel().getWidth()) / 2);
        EXPECT_EQ (overlay->getPanel().getY(), (size.y - overlay->getPanel().getHeight()) / 2);
    }
}

TEST_F (BadgeTest, EscapeAPressBesideThePanelOrTheCrossCloseTheOverlay)
{
    make();
    const auto escape = juce::KeyPress (juce::KeyPress::escapeKey);
    for (int way = 0; way < 3; ++way)
    {
        SCOPED_TRACE (way);
        badge->showAbout (&host);
        auto* overlay = badge->getOverlay();
        ASSERT_NE (overlay, nullptr);
        if (way == 0)
        {
            EXPECT_TRUE (overlay->keyPressed (escape));
        }
        else if (way == 1)
        {
            kit::Mouse (*overlay).click (5, 5);
        }
        else
        {
            auto& cross = overlay->getPanel().getCloseButton();
            kit::Mouse (cross).click (13, 13);
        }
        EXPECT_EQ (badge->getOverlay(), overlay);  // deferred, never inside its own handling
        mbtest::drainMessages (20);
        EXPECT_EQ (badge->getOverlay(), nullptr);
        EXPECT_EQ (host.getNumChildComponents(), 1);  // the badge alone
    }

    // Escape with a modifier, and other keys, are the host's.
    badge->showAbout (&host);
    auto* overlay = badge->getOverlay();
    for (const auto& key : { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0),
                             juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0),
                             juce::KeyPress ('a'), juce::KeyPress (juce::KeyPress::spaceKey) })
        EXPECT_FALSE (overlay->keyPressed (key)) << key.getTextDescription();
    mbtest::drainMessages (20);
    EXPECT_EQ (badge->getOverlay(), overlay);
}

TEST_F (BadgeTest, ADismissalAfterTheBadgeWentChangesNothing)
{
    make();
    // A dismissal that arrives after the badge was deleted does nothing.
    badge->showAbout (&host);
    badge->getOverlay()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    badge.reset();
    EXPECT_EQ (host.getNumChildComponents(), 0);  // the overlay went with the badge
    mbtest::drainMessages (20);
}

TEST_F (BadgeTest, WithoutAHostTheTopLevelComponentHostsIt)
{
    make();
    badge->showAbout (nullptr);
    ASSERT_NE (badge->getOverlay(), nullptr);
    EXPECT_EQ (badge->getOverlay()->getParentComponent(), &host);

    // A badge that is its own top level falls back to the call-out form, on the desktop.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;  // no display to put a call-out box on
    host.removeChildComponent (badge.get());
    for (auto* self : { static_cast<juce::Component*> (badge.get()), static_cast<juce::Component*> (nullptr) })
    {
        badge->showAbout (self);
        EXPECT_EQ (badge->getOverlay(), nullptr);
        bool boxOnDesktop = false;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)))
            {
                boxOnDesktop = true;
                box->dismiss();
            }
        EXPECT_TRUE (boxOnDesktop);
        mbtest::drainMessages (30);
    }
}
