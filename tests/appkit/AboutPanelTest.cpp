/*
 * Opens the about panel on chosen or real build facts and checks its rows, copy text, links,
 * privacy and donation texts, hover line and fallback title, along with the text helpers behind
 * them. PanelTest::open makes a checker, a badge and a panel in that order, then swaps the panel's
 * launcher and clipboard for recorders, so a test compares lists of texts and no browser opens.
 * The tests act through mouse events and call timerCallback by hand, which makes time pass in
 * counted ticks. Where a build time is compared with a fixed text, a ScopedZone has to be in place
 * before the panel is made.
 */
#include "AboutFixtures.h"

#include "appkit/BuildFacts.h"
#include "appkit/TextTemplates.h"

#include <cstdlib>
#include <ctime>

using namespace abouttest;
using brightloom::appkit::BuildText;
using brightloom::appkit::buildTimeText;
using brightloom::appkit::parseBuildText;
using brightloom::appkit::translate;
using brightloom::appkit::withV;

namespace
{
/** Sets the local time zone (a POSIX TZ text) for the life of the object. */
class ScopedZone
{
public:
    // The old value is copied into a string first, because setenv may change the storage getenv
    // points to. tzset makes the C library read TZ again. The environment belongs to the whole
    // process, so two of these must be nested, not overlapped from different threads.
    explicit ScopedZone (const char* zone)
    {
        if (const char* old = std::getenv ("TZ"))
            previous = old;
        ::setenv ("TZ", zone, 1);
        ::tzset();
    }
    // Removes TZ if it was not set before, which differs from setting it to an empty text, and
    // calls tzset so that later tests get their old zone back.
    ~ScopedZone()
    {
        if (previous)
            ::setenv ("TZ", previous->c_str(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at construction.
    std::optional<std::string> previous;
};

// Checked supplies the settings, the scripted network and checkerConfig. The panels are locals of
// the tests, so they go before the lists their recorders write to.
struct PanelTest : ::testing::Test, Checked
{
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<VersionBadge> badge;
    // Addresses in the order they were opened, which the launcher test compares as a whole.
    std::vector<juce::String> launched;
    std::vector<juce::String> copiedTexts;

    // Otherwise making a badge could start the daily check in the middle of a test.
    void SetUp() override { noAutomaticCheck(); }
    // Runs messages still waiting while the checker and badge exist; both are destroyed only after
    // this.
    void TearDown() override { mbtest::drainMessages (10); }

    // Each call replaces the checker and badge of the call before, so these members belong to the
    // panel opened last.
    std::unique_ptr<Panel> open (VersionBadge::Config config = productConfig(), const juce::String& version = "1.0.0",
                                 const juce::String& format = "Standalone")
    {
        checker = std::make_unique<UpdateChecker> (checkerConfig (version));
        badge = std::make_unique<VersionBadge> (checker.get(), std::move (config), format);
        auto panel = badge->makePanel();
        // Returning true tells the panel that the address was opened.
        panel->launch = [this] (const juce::URL& url) {
            launched.push_back (url.toString (true));
            return true;
        };
        panel->copyToClipboard = [this] (const juce::String& text) { copiedTexts.push_back (text); };
        return panel;
    }

    /** The product's Config with these credited rows and nothing else that varies by build. */
    static VersionBadge::Config fixedConfig (std::vector<VersionBadge::ComponentRow> rows)
    {
        auto c = productConfig();
        c.commit = "1803587c";
        // Year to second in UTC as one number: 2026-12-01 15:35:44.
        c.buildStamp = 20261201153544;
        c.dirty = false;
        c.platform = "Linux";
        c.architecture = "x86-64-v3";
        c.components = std::move (rows);
        return c;
    }
};
} // namespace

TEST (AboutTexts, WithVAndDescribeTexts)
{
    // Blanks at the ends go, and a "v" is put only before a digit: " 1.2 " becomes "v1.2", while
    // "V1" and "beta" stay as they are.
    const std::pair<const char*, const char*> vs[] = {
        { "1.0.0", "v1.0.0" }, { " 1.2 ", "v1.2" }, { "v1.0.0", "v1.0.0" }, { "V1", "V1" }, { "", "" }, { "  ", "" }, { "beta", "beta" },
    };
    for (const auto& [given, expected] : vs)
        EXPECT_EQ (withV (given), expected) << given;

    struct Case
    {
        const char* text;
        BuildText parts;
    };
    // The first case traced: "(local)" and "-dirty" leave the text and join as the kind
    // "local+dirty", the last "-g" starts the commit "g3c07d21", and the count 12 is dropped,
    // which leaves "v0.9.0" as the version.
    const Case cases[] = {
        { "v0.9.0-12-g3c07d21-dirty (local)", { "v0.9.0", "local+dirty", "g3c07d21", "" } },
        { "v1.2-3-gabc123-dirty", { "v1.2", "dirty", "gabc123", "" } },
        { "v0.70.0", { "v0.70.0", "", "", "" } },
        { "  v2.0.0 (local) ", { "v2.0.0", "local", "", "" } },
        { "gdeadbee", { "gdeadbee", "", "", "" } },  // no "-g" after the start
        { "v1-g1-g2", { "v1", "", "g2", "" } },      // the last "-g" counts
        { "", { "", "", "", "" } },
    };
    for (const auto& c : cases)
    {
        const auto got = parseBuildText (c.text);
        EXPECT_EQ (got.version, c.parts.version) << c.text;
        EXPECT_EQ (got.kind, c.parts.kind) << c.text;
        EXPECT_EQ (got.commit, c.parts.commit) << c.text;
        // The parsed text has no build time in it, so this field stays empty in every case.
        EXPECT_TRUE (got.time.isEmpty());
    }
}

TEST (AboutTexts, BuildTimeInTheLocalZone)
{
    struct Case
    {
        const char* zone;
        std::int64_t stamp;
        const char* text;
    };
    // POSIX counts zones west of Greenwich as positive, so "CET-1" is an hour ahead of UTC and
    // "BRT3" three hours behind: 01:35 on 1 December becomes 22:35 on 30 November. A stamp that is
    // no real date and time comes back as its bare digits, not rounded to a near date.
    const Case cases[] = {
        { "UTC0", 20261201153544, "2026-12-01 15:35 (UTC)" },
        { "CET-1", 20261201153544, "2026-12-01 16:35 (UTC+1)" },
        { "IST-5:30", 20261201153544, "2026-12-01 21:05 (UTC+5:30)" },
        { "BRT3", 20261201013544, "2026-11-30 22:35 (UTC-3)" },
        { "UTC0", 20240229235959, "2024-02-29 23:59 (UTC)" },
        { "UTC0", 20260230120000, "20260230120000" },   // 30 February
        { "UTC0", 20250229120000, "20250229120000" },   // not a leap year
        { "UTC0", 2026120115354, "2026120115354" },     // 13 digits
        { "UTC0", 20261301000000, "20261301000000" },   // month 13
        { "UTC0", 20261201240000, "20261201240000" },   // hour 24
        { "UTC0", 0, "0" },
    };
    for (const auto& c : cases)
    {
        // Lives for one case, so the zone is put back before the next is set.
        ScopedZone zone (c.zone);
        EXPECT_EQ (buildTimeText (c.stamp), c.text) << c.zone << " " << c.stamp;
    }
}

TEST_F (PanelTest, TheProductRowShowsTheRunningBuild)
{
    auto panel = open();
    // The product row comes from the build that runs the test, so the expected texts are made from
    // the same facts and hold for a dirty or unknown build too.
    const auto& facts = brightloom::appkit::buildFacts();
    // Row 1 is read further down, so the test stops here if it does not exist.
    ASSERT_GE (panel->getRowCount(), 2);
    auto& product = panel->getRow (0);
    EXPECT_EQ (shown (product.name), "Marigold Bass");
    EXPECT_EQ (shown (product.version), "v1.0.0");
    // A cell has both a label and a link; the one not in use has no parent, which is how these
    // tests tell the two apart.
    EXPECT_EQ (product.versionLink.getParentComponent(), nullptr);  // the site form has no repository
    EXPECT_EQ (shown (product.kind), facts.dirty ? "dirty" : "");
    const juce::String commit (facts.commit);
    // The "g" goes only before a real hash; "unknown" stays bare.
    EXPECT_EQ (shown (product.commit), commit == "unknown" ? commit : "g" + commit);
    EXPECT_EQ (shown (product.time), buildTimeText (facts.stamp));
    EXPECT_EQ (ink (product.name), juce::Colour (0xffece9f6u));
    EXPECT_TRUE (panel->isPlainRelease());

    // JUCE as built, its version a link to its release.
    auto& framework = panel->getRow (1);
    EXPECT_EQ (shown (framework.name), "JUCE");
    // Built from JUCE's own macros, so the test follows a change of the framework's version.
    const auto juceVersion = "v" + juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION) + "."
                           + juce::String (JUCE_BUILDNUMBER);
    EXPECT_EQ (shown (framework.versionLink), juceVersion);
    EXPECT_EQ (framework.versionLink.getURL().toString (true),
               "https://github.com/juce-framework/JUCE/releases/tag/" + juceVersion);
    EXPECT_EQ (shown (framework.kind), "system");
    EXPECT_EQ (ink (framework.name), juce::Colour (0xff9a9aa4u));

    // The platform line: format, system and target of this build.
    EXPECT_EQ (shown (panel->getPlatformLabel()),
               juce::String::fromUTF8 ("Standalone \xc2\xb7 Linux ") + facts.architecture);
    EXPECT_TRUE (panel->hasPageLink());
    EXPECT_EQ (shown (panel->getPageLink()), "https://heronswake.com/amps/marigold-bass");
    EXPECT_EQ (panel->getPageLink().getURL().toString (true), pageUrl);
}

TEST_F (PanelTest, CreditedRowsCoreRowAndTheirLinks)
{
    auto config = fixedConfig ({ { "nam-engine", "v0.9.0-12-g3c07d21-dirty (local)", "heronswake/nam-engine", "", "pin" },
                                 { "namz", "v5.3.0", "", "", "" },
                                 { "plain", "", "heronswake/plain", "", "" } });
    config.coreVersion = "v0.70.0";
    config.coreLabel = "core  ";
    config.coreRepo = "heronswake/core";
    auto panel = open (config);
    // The product, the core and the three credited rows, in this order. The row numbers below rest
    // on it.
    ASSERT_EQ (panel->getRowCount(), 5);

    auto& core = panel->getRow (1);
    EXPECT_EQ (shown (core.name), "core");
    // The release link is made of the repository and the version, which is used as the tag.
    EXPECT_EQ (core.versionLink.getURL().toString (true), "https://github.com/heronswake/core/releases/tag/v0.70.0");

    auto& engine = panel->getRow (2);
    EXPECT_EQ (shown (engine.versionLink), "v0.9.0");
    EXPECT_EQ (shown (engine.kind), "pin");  // its own kind beats the parsed one
    EXPECT_EQ (shown (engine.commitLink), "g3c07d21");
    // The "g" is shown in the row but is not part of the hash, so the address leaves it out.
    EXPECT_EQ (engine.commitLink.getURL().toString (true), "https://github.com/heronswake/nam-engine/commit/3c07d21");
    EXPECT_EQ (ink (engine.commitLink), juce::Colour (0xff6f6f79u).brighter (0.35f));

    auto& namz = panel->getRow (3);
    // Without a repository there is nowhere to link to, so the version is a plain label.
    EXPECT_EQ (namz.versionLink.getParentComponent(), nullptr);
    EXPECT_EQ (shown (namz.version), "v5.3.0");
    EXPECT_EQ (ink (namz.version), juce::Colour (0xff9a9aa4u));

    auto& plain = panel->getRow (4);  // a repository but no version: labels
    EXPECT_EQ (plain.versionLink.getParentComponent(), nullptr);
    EXPECT_EQ (plain.commitLink.getParentComponent(), nullptr);

    // The product row's commit and time from the Config.
    {
        // Set before the panel is made and kept until the texts are read, so the time is in this
        // zone at whichever point it is formatted.
        ScopedZone zone ("CET-1");
        auto again = open (config);
        EXPECT_EQ (shown (again->getRow (0).commit), "g1803587c");
        EXPECT_EQ (shown (again->getRow (0).time), "2026-12-01 16:35 (UTC+1)");
    }
    // Only now does the product row get a kind: fixedConfig had set dirty to false.
    config.dirty = true;
    EXPECT_EQ (shown (open (config)->getRow (0).kind), "dirty");
}

TEST_F (PanelTest, TheCopyTextLinesUpTheTable)
{
    ScopedZone zone ("UTC0");
    auto config = fixedConfig ({ { "JUCE", "v7.0.5", "juce-framework/JUCE", "", "system" }, { "Eigen", "v3.4.0", "", "", "" } });
    // The note ends up at the end of the platform line, behind a second dot.
    config.buildNote = "Ada";
    auto panel = open (config);
    // Columns as wide as their longest cell and two blanks; the product row has no kind.
    EXPECT_EQ (panel->getCopyText(), juce::String::fromUTF8 ("Marigold Bass  v1.0.0          g1803587c  2026-12-01 15:35 (UTC)\n"
                                                             "JUCE           v7.0.5  system\n"
                                                             "Eigen          v3.4.0\n"
                                                             "Standalone \xc2\xb7 Linux x86-64-v3 \xc2\xb7 Ada\n"
                                                             "https://heronswake.com/amps/marigold-bass"));
}

TEST_F (PanelTest, AClickInTheTableCopiesTheBuildFactsAndFlashes)
{
    auto panel = open();
    // Lays the panel out, so that the table box used for the clicks is filled in.
    panel->resized();
    const auto box = panel->getTableBox();
    kit::Mouse mouse (*panel);

    // Four pixels right of the table at the height of its middle, so only the side decides that
    // nothing is copied.
    mouse.click (static_cast<float> (box.getRight() + 4), static_cast<float> (box.getCentreY()));  // beside the table
    EXPECT_TRUE (copiedTexts.empty());

    mouse.click (static_cast<float> (box.getCentreX()), static_cast<float> (box.getCentreY()));
    ASSERT_EQ (copiedTexts.size(), 1u);
    EXPECT_EQ (copiedTexts[0], panel->getCopyText());
    EXPECT_TRUE (panel->isCopied());
    auto picture = kit::snap (*panel);
    // A strip of 50 by 18 pixels in the table's lower right corner, ending 10 pixels from its
    // right edge and 4 from its bottom.
    const auto flash = juce::Rectangle<int> (box.getRight() - 60, box.getBottom() - 22, 50, 18);
    EXPECT_GT (kit::inkCount (picture.getClippedImage (flash), 100), 10);
    // A tick stands for 24 ms, so 26 of them make 624 ms and the flash is still on.
    for (int tick = 0; tick < 26; ++tick)
        panel->timerCallback();
    EXPECT_TRUE (panel->isCopied());
    panel->timerCallback();  // the 27th tick: 648 ms
    EXPECT_FALSE (panel->isCopied());

    // The popup click offers "Copy build stamp".
    juce::PopupMenu offered;
    std::function<void (int)> choose;
    // Keeps the menu and its callback instead of showing anything, so the test can answer when it
    // likes, even after the panel is gone.
    panel->showMenu = [&] (juce::PopupMenu menu, std::function<void (int)> chosen) {
        offered = menu;
        choose = std::move (chosen);
    };
    mouse.down (static_cast<float> (box.getCentreX()), static_cast<float> (box.getCentreY()), {}, true);
    ASSERT_TRUE (choose);
    juce::PopupMenu::MenuItemIterator items (offered);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().itemID, 1);
    EXPECT_EQ (items.getItem().text, translate ("Copy build stamp"));
    EXPECT_FALSE (items.next());
    // Opening the menu copies nothing by itself; the count is still that of the left click.
    EXPECT_EQ (copiedTexts.size(), 1u);
    // JUCE reports 0 for a menu closed without a choice.
    choose (0);  // dismissed
    EXPECT_EQ (copiedTexts.size(), 1u);
    choose (1);
    EXPECT_EQ (copiedTexts.size(), 2u);
    EXPECT_TRUE (panel->isCopied());

    // Control and the left button count as a popup click too; a menu answered after the panel went does nothing.
    choose = nullptr;
    mouse.down (static_cast<float> (box.getCentreX()), static_cast<float> (box.getCentreY()), kit::ctrl);
    ASSERT_TRUE (choose);
    // The callback outlives the panel here, so it has to notice that the panel is gone before it
    // copies or flashes.
    panel.reset();
    choose (1);
    EXPECT_EQ (copiedTexts.size(), 2u);
}

TEST_F (PanelTest, PrivacyTextsFollowTheChecksForm)
{
    auto panel = open();
    EXPECT_EQ (shown (panel->getPrivacyLabel()),
               brightloom::appkit::fillPlaceholders (translate ("Asks {site} for the latest release."), { { "site", "heronswake.com" } }));
    EXPECT_TRUE (panel->getPrivacyLabel().getTooltip().contains ("heronswake.com"));
    // The label and the toggle share the long text, so both places explain the check alike.
    EXPECT_EQ (panel->getPrivacyLabel().getTooltip(), panel->getAutoCheckToggle().getTooltip());
    EXPECT_EQ (ink (panel->getPrivacyLabel()), juce::Colour (0xff60606au));

    // The code-host form asks GitHub.
    const auto codeHost = Panel::privacyText ("Asks GitHub for the latest release. Nothing is sent to us.",
                                              "Asks GitHub for the latest release. Nothing is sent to us.", "Asks {site} for the latest release.",
                                              nullptr);
    EXPECT_EQ (codeHost, translate ("Asks GitHub for the latest release. Nothing is sent to us."));

    // A text of the product's own is shown as it is, in any language.
    auto config = productConfig();
    config.privacyShort = "Checks heronswake.com once you ask.";
    config.privacyLong = "Ein eigener Text.";
    // The assignment destroys the first panel only after open has made the new one.
    panel = open (config);
    EXPECT_EQ (shown (panel->getPrivacyLabel()), "Checks heronswake.com once you ask.");
    EXPECT_EQ (panel->getPrivacyLabel().getTooltip(), "Ein eigener Text.");
}

TEST_F (PanelTest, DonationAddressAndSection)
{
    // Both values are put in lower case and lose characters such as blanks and apostrophes;
    // hyphens in a row become one and those at the ends go. So "-marigold--bass-" gives
    // "marigold-bass". If nothing is left, as with "!!!" or an empty format, the parameter is left
    // out altogether.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "marigold-bass", "Standalone", "https://heronswake.com/feed?from=marigold-bass&platform=linux&format=standalone" },
        { "--Heron's  Wake--", "VST3", "https://heronswake.com/feed?from=heronswake&platform=linux&format=vst3" },
        { "-marigold--bass-", "LV2", "https://heronswake.com/feed?from=marigold-bass&platform=linux&format=lv2" },
        { "Marigold Bass", "Audio Unit v3", "https://heronswake.com/feed?from=marigoldbass&platform=linux&format=audiounitv3" },
        { "!!!", "", "https://heronswake.com/feed?platform=linux" },
    };
    for (const auto& [from, format, expected] : cases)
        EXPECT_EQ (Panel::donationUrl (from, "https://heronswake.com/feed", format).toString (true), expected) << from;

    auto panel = open();
    ASSERT_TRUE (panel->hasDonation());
    // The configured address has a query already, so the parameters are joined on with "&" and the
    // utm ones are kept in front.
    EXPECT_EQ (panel->getDonationAddress().toString (true),
               "https://heronswake.com/feed-the-heron?utm_source=marigold-bass&utm_medium=app&from=marigold-bass&platform=linux&format=standalone");
    EXPECT_EQ (panel->getDonationLink().getURL(), panel->getDonationAddress());
    EXPECT_EQ (shown (panel->getDonationLink()), "Feed the Heron");
    EXPECT_EQ (shown (panel->getPromptLabel()), translate ("Like the app?"));
    // Kept for the comparison with the panel that has no donation section.
    const int height = panel->getHeight();

    // The pulse: the link's brightness follows the phase, 0.14 a tick, wrapping at 2 pi.
    const auto action = juce::Colour (0xffff8a3du);
    // 34 ticks reach a phase of 4.76, close to 3/2 pi (4.71), where the sine is nearly -1. The
    // brightness factor is then about 0.86, its lowest, which gives the comparison with action -
    // 0.1 room to hold.
    for (int i = 0; i < 34; ++i)
        panel->timerCallback();
    EXPECT_NEAR (panel->getPhase(), 34 * 0.14f, 1e-4f);
    EXPECT_EQ (ink (panel->getDonationLink()),
               action.withMultipliedBrightness (0.86f + 0.14f * (0.5f + 0.5f * std::sin (panel->getPhase()))));
    EXPECT_LT (ink (panel->getDonationLink()).getBrightness(), action.getBrightness() - 0.1f);
    // 84 ticks make 11.76, past 2 pi once, so about 5.48 remains. The tolerance is wider than
    // before because the rounding of many float additions builds up.
    for (int i = 0; i < 50; ++i)
        panel->timerCallback();
    EXPECT_NEAR (panel->getPhase(), 84 * 0.14f - juce::MathConstants<float>::twoPi, 1e-3f);

    // A prompt of the product's own is shown as it is.
    auto config = productConfig();
    config.donationPrompt = "Enjoying it?";
    EXPECT_EQ (shown (open (config)->getPromptLabel()), "Enjoying it?");

    // No donation address: no prompt, no link, no emblem, 72 pixels less.
    config = productConfig();
    config.donationUrl.clear();
    auto without = open (config);
    EXPECT_FALSE (without->hasDonation());
    // The parts are left out of the panel, not merely hidden, and the height shrinks with them.
    EXPECT_EQ (without->getDonationLink().getParentComponent(), nullptr);
    EXPECT_EQ (without->getPromptLabel().getParentComponent(), nullptr);
    EXPECT_EQ (without->getDonationHit().getParentComponent(), nullptr);
    EXPECT_TRUE (without->getEmblemBox().isEmpty());
    EXPECT_EQ (without->getHeight(), height - 72);
}

TEST_F (PanelTest, EveryLinkOpensThroughTheLauncher)
{
    // Stored before the panel opens, so that the result link is there to click without a check.
    settings.setValue ("updateLastSeenLatest", "1.2.0");
    auto config = fixedConfig ({ { "JUCE", "v7.0.5", "juce-framework/JUCE", "", "system" } });
    auto panel = open (config);
    panel->resized();

    // In JUCE triggerClick only posts a message, so nothing is launched until messages run.
    // Draining them before the mouse clicks below keeps the recorded order equal to the order in
    // the test.
    panel->getRow (1).versionLink.triggerClick();
    panel->getPageLink().triggerClick();
    panel->getDonationLink().triggerClick();
    panel->getResultLink().triggerClick();
    mbtest::drainMessages (10);
    kit::Mouse (panel->getDonationHit()).click (5, 5);
    auto* brand = panel->getBrandMark();
    // Asserted because the next line follows the pointer.
    ASSERT_NE (brand, nullptr);
    kit::Mouse (*brand).click (60, 20);

    const std::vector<juce::String> expected {
        "https://github.com/juce-framework/JUCE/releases/tag/v7.0.5",
        pageUrl,
        panel->getDonationAddress().toString (true),
        pageUrl,  // the stored release, at the product's page
        panel->getDonationAddress().toString (true),
        "https://heronswake.com/amps/marigold-bass",
    };
    EXPECT_EQ (launched, expected);

    // The built-in launcher refuses what is not a plain web address.
    EXPECT_FALSE (badge->makePanel()->launch (juce::URL ("file:///etc/passwd")));
}

TEST_F (PanelTest, HoveringALinkShowsItsAddressInTheFooter)
{
    auto panel = open();
    panel->resized();
    auto& page = panel->getPageLink();
    kit::Mouse (page).enter();
    EXPECT_EQ (panel->getHoverText(), pageUrl);
    const auto footer = panel->getFooter();
    // Checks the drawn picture as well as the stored text: bright pixels have to appear in the
    // footer while the mouse is on the link.
    EXPECT_GT (kit::inkCount (kit::snap (*panel).getClippedImage (footer), 60), 20);
    kit::Mouse (page).exit();
    EXPECT_TRUE (panel->getHoverText().isEmpty());
    // With no link under the mouse the footer is blank, so the count has to be exactly zero.
    EXPECT_EQ (kit::inkCount (kit::snap (*panel).getClippedImage (footer), 60), 0);

    kit::Mouse (panel->getDonationHit()).enter();
    EXPECT_EQ (panel->getHoverText(), panel->getDonationAddress().toString (true));
    // Enters the brand mark before the emblem is left, an order in which the late exit could wipe
    // out the newer text.
    kit::Mouse (*panel->getBrandMark()).enter();
    EXPECT_EQ (panel->getHoverText(), "https://heronswake.com/amps/marigold-bass");
    // An exit clears the line only if it comes from the link that set it.
    kit::Mouse (panel->getDonationHit()).exit();  // not the one that set the text
    EXPECT_EQ (panel->getHoverText(), "https://heronswake.com/amps/marigold-bass");
    kit::Mouse (*panel->getBrandMark()).exit();
    EXPECT_TRUE (panel->getHoverText().isEmpty());

    // Links carry no tooltip of their own: the footer shows the address.
    EXPECT_TRUE (page.getTooltip().isEmpty());
    EXPECT_TRUE (panel->getRow (1).versionLink.getTooltip().isEmpty());
}

TEST_F (PanelTest, TheFallbackTitleForAProductOutsideTheTable)
{
    // A name without a brand mark of its own, so the header falls back to a text title.
    auto config = zephyramp::aboutTheProduct ("SomeOtherAmp", {}, false);
    auto panel = open (config);
    EXPECT_EQ (panel->getBrandMark(), nullptr);
    EXPECT_EQ (shown (panel->getTitleLink()), "by Heron's Wake");
    EXPECT_EQ (panel->getTitleLink().getURL().toString (true), "https://heronswake.com?utm_source&utm_medium=plugin");
    EXPECT_TRUE (panel->getTitleLink().isVisible());
    EXPECT_TRUE (panel->getTitleHit().isVisible());
    EXPECT_FALSE (panel->hasPageLink());
    EXPECT_EQ (shown (panel->getRow (0).name), "SomeOtherAmp");

    // Its product name is drawn beside the emblem and brightens under the mouse.
    panel->resized();
    // Starts four pixels right of the mark, so the emblem stays out of the mean colour.
    const auto nameArea = juce::Rectangle<int> (juce::roundToInt (panel->getMarkBox().getRight() + 4), panel->getHeader().getY(),
                                                panel->getHeader().getWidth() / 2 - 80, panel->getHeader().getHeight());
    // Only the change under the mouse is compared, not a fixed colour, because the mean also
    // depends on how the glyphs are drawn.
    const auto plainName = kit::mean (kit::snap (*panel), nameArea);
    kit::Mouse (panel->getTitleHit()).enter();
    const auto litName = kit::mean (kit::snap (*panel), nameArea);
    EXPECT_GT (litName.getBrightness(), plainName.getBrightness());
    kit::Mouse (panel->getTitleHit()).exit();
}
