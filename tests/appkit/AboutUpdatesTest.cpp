/*
 * Checks what the panel says before, during and after an update check, and when the daily
 * automatic check is due or started. A scripted connection stands in for the network: a test sets
 * its status, body or failure first, starts a check by a click, runCheck, startDailyCheck or a new
 * badge, then runs messages until the answer has been delivered. The settings link the parts: the
 * checker stores the release it found and the time of the check, and later panels and daily checks
 * go by them. The script counts the connections made, which is how the tests prove that nothing
 * was asked.
 */
#include "AboutFixtures.h"

#include "appkit/DailyCheck.h"
#include "appkit/TextTemplates.h"

using namespace abouttest;
using brightloom::appkit::fillPlaceholders;
using brightloom::appkit::translate;

namespace
{
// Milliseconds in 24 hours, the unit of the stored check time.
constexpr juce::int64 day = 86400000;

struct UpdateSection : ::testing::Test, Checked
{
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<VersionBadge> badge;

    void SetUp() override { noAutomaticCheck(); }

    // Replaces the fixture's checker and badge, so settings that matter at opening have to be
    // stored before this call.
    std::unique_ptr<Panel> open (const juce::String& version = "1.0.0")
    {
        checker = std::make_unique<UpdateChecker> (checkerConfig (version));
        badge = std::make_unique<VersionBadge> (checker.get(), productConfig(), "Standalone");
        auto panel = badge->makePanel();
        panel->setSize (panel->getWidth(), panel->getHeight());
        return panel;
    }

    /** Presses "Check for updates" and waits for the answer. */
    static void check (Panel& panel)
    {
        kit::Mouse (panel.getCheckButton()).click (10, 10);
        // The click turns the button off at once, so this cannot pass before the answer. An
        // assertion in a helper ends only the helper; the calling test goes on.
        ASSERT_TRUE (mbtest::drainUntil ([&] { return panel.getCheckButton().isEnabled(); }));
    }

    static juce::String availableText (const juce::String& version)
    {
        return fillPlaceholders (translate ("Update available: v{version}, download"), { { "version", version } });
    }
};
} // namespace

TEST_F (UpdateSection, CheckingThenNewerThenCurrentThenFailed)
{
    auto panel = open();
    EXPECT_FALSE (panel->getResultLink().isVisible());
    EXPECT_EQ (shown (panel->getStatusLabel()), "");

    // Pressed: "Checking for updates", the button off until the answer.
    script->blockInConnect = true;
    // Closes the gate before the click, or a signal left from earlier would let the request
    // through.
    script->gate.reset();
    script->body = siteReply ("1.2.0", R"(,"url":"https://heronswake.com/amps/marigold-bass/1.2.0")");
    kit::Mouse (panel->getCheckButton()).click (10, 10);
    EXPECT_FALSE (panel->getCheckButton().isEnabled());
    EXPECT_EQ (shown (panel->getStatusLabel()), translate ("Checking for updates"));
    EXPECT_TRUE (panel->getStatusLabel().isVisible());
    EXPECT_EQ (ink (panel->getStatusLabel()), juce::Colour (0xff9a9aa4u));

    // A newer release: the result link to its address, the status hidden, the release stored.
    script->gate.signal();
    ASSERT_TRUE (mbtest::drainUntil ([&] { return panel->getCheckButton().isEnabled(); }));
    script->blockInConnect = false;
    EXPECT_TRUE (panel->getResultLink().isVisible());
    EXPECT_FALSE (panel->getStatusLabel().isVisible());
    EXPECT_EQ (shown (panel->getResultLink()), availableText ("1.2.0"));
    EXPECT_EQ (panel->getResultLink().getURL().toString (true), "https://heronswake.com/amps/marigold-bass/1.2.0");
    EXPECT_EQ (ink (panel->getResultLink()), juce::Colour (0xffff8a3du));
    EXPECT_EQ (settings.getValue ("updateLastSeenLatest"), "1.2.0");
    EXPECT_EQ (script->address, "https://heronswake.com/api/latest?product=heronswake-marigold-bass&v=1.0.0");
    // The status line's place goes to the link; the status keeps its last bounds, hidden.
    EXPECT_EQ (panel->getResultLink().getY(), panel->getPrivacyLabel().getBottom() + 2);

    // A failure keeps the known release.
    script->status = 503;
    check (*panel);
    EXPECT_TRUE (panel->getResultLink().isVisible());
    EXPECT_EQ (shown (panel->getResultLink()), availableText ("1.2.0"));

    // Current: the link goes, "Up to date" in green.
    script->status = 200;
    // The same version as the running one, which also removes the stored release.
    script->body = siteReply ("1.0.0");
    check (*panel);
    EXPECT_FALSE (panel->getResultLink().isVisible());
    EXPECT_TRUE (panel->getStatusLabel().isVisible());
    EXPECT_EQ (shown (panel->getStatusLabel()), translate ("Up to date"));
    EXPECT_EQ (ink (panel->getStatusLabel()), juce::Colour (0xff7be29au));
    EXPECT_TRUE (panel->getLatestVersion().isEmpty());
    // The fallback text tells a removed key from one stored with an empty value.
    EXPECT_EQ (settings.getValue ("updateLastSeenLatest", "<absent>"), "<absent>");

    // A failure with nothing known.
    script->connects = false;
    check (*panel);
    EXPECT_EQ (shown (panel->getStatusLabel()), translate ("Could not check (offline?)"));
    EXPECT_EQ (ink (panel->getStatusLabel()), juce::Colour (0xffb0b0b8u));
    EXPECT_FALSE (panel->getResultLink().isVisible());
}

TEST_F (UpdateSection, AReplyWithoutAnAddressLinksTheProductPage)
{
    auto panel = open();
    // The reply does carry an address, but on another site, so the product's page takes its place.
    script->body = siteReply ("1.2.0", R"(,"url":"https://elsewhere.example/get")");
    check (*panel);
    EXPECT_EQ (panel->getResultLink().getURL().toString (true), pageUrl);
    EXPECT_EQ (panel->getReleasesAddress(), pageUrl);
}

TEST_F (UpdateSection, APreReleaseNamesTheLatestRelease)
{
    auto panel = open ("1.0.0-beta.2");
    // The row shows the version without its suffix; that this is a pre-release shows only in
    // isPlainRelease and in the wording of the link.
    EXPECT_EQ (shown (panel->getRow (0).version), "v1.0.0");
    EXPECT_FALSE (panel->isPlainRelease());
    script->body = siteReply ("1.2.0");
    check (*panel);
    EXPECT_EQ (shown (panel->getResultLink()),
               fillPlaceholders (translate ("Latest release: v{version}, download"), { { "version", "1.2.0" } }));
}

TEST_F (UpdateSection, AStoredReleaseIsShownAtOpening)
{
    settings.setValue ("updateLastSeenLatest", "1.4.0");
    auto panel = open();
    EXPECT_TRUE (panel->getResultLink().isVisible());
    EXPECT_EQ (shown (panel->getResultLink()), availableText ("1.4.0"));
    // Only the version is stored, not its address, so the link goes to the product's page.
    EXPECT_EQ (panel->getResultLink().getURL().toString (true), pageUrl);
    EXPECT_EQ (script->made, 0);  // nothing asked the network
}

TEST_F (UpdateSection, ThePanelClosedDuringACheckIsLeftAlone)
{
    auto panel = open();
    script->blockInConnect = true;
    script->gate.reset();
    script->body = siteReply ("1.3.0");
    panel->runCheck();
    // Closing the panel sooner could come before the connection was made, and no check would be
    // held open.
    ASSERT_TRUE (mbtest::drainUntil ([&] { return script->made > 0; }));
    panel.reset();
    script->gate.signal();
    // With the panel gone there is no button to watch, so the checker itself is asked.
    ASSERT_TRUE (mbtest::drainUntil ([&] { return ! checker->isChecking(); }));
    EXPECT_EQ (settings.getValue ("updateLastSeenLatest"), "1.3.0");  // the checker still records it
    // True means that this call changed the mark: the badge had not yet taken in the answer.
    EXPECT_TRUE (badge->refreshMark());
}

TEST_F (UpdateSection, TheToggleStoresItsStateAtOnce)
{
    auto panel = open();
    EXPECT_FALSE (panel->getAutoCheckToggle().getToggleState());  // stored off by the fixture
    kit::Mouse (panel->getAutoCheckToggle()).click (5, 5);
    EXPECT_TRUE (panel->getAutoCheckToggle().getToggleState());
    // A second object reads the file afresh, which proves that the click wrote to disk and not
    // only to memory.
    juce::PropertiesFile onDisk (settingsPath, {});
    EXPECT_TRUE (onDisk.getBoolValue ("updateAutoCheck", false));
    EXPECT_EQ (panel->getAutoCheckToggle().getButtonText(), translate ("Automatically, once a day"));

    // Unset means off: a fresh install shows the toggle unticked.
    settings.removeValue ("updateAutoCheck");
    settings.saveIfNeeded();
    EXPECT_FALSE (open()->getAutoCheckToggle().getToggleState());

    // Without a settings file the toggle starts off and stores nothing.
    auto config = checkerConfig();
    // Separate checker and badge with no settings file behind them; the fixture's own stay in
    // place.
    config.settingsFile = nullptr;
    UpdateChecker fileless (config);
    VersionBadge fileBadge (&fileless, productConfig(), "Standalone");
    auto filePanel = fileBadge.makePanel();
    EXPECT_FALSE (filePanel->getAutoCheckToggle().getToggleState());
    kit::Mouse (filePanel->getAutoCheckToggle()).click (5, 5);
    // The key was removed above, so a click that reached the fixture's settings would show here.
    EXPECT_FALSE (settings.containsKey ("updateAutoCheck"));
    // Runs waiting messages while the local checker and badge still exist.
    mbtest::drainMessages (10);
}

TEST (DailyCheck, DueWhenTheUserTurnedItOnAndADayHasPassed)
{
    mbtest::TempDir dir;
    juce::PropertiesFile settings (juce::File (juce::String ((dir.path() / "update.settings").string())), {});
    const UpdateChecker::Config config;
    // A fixed time handed in, so the outcome does not depend on the clock of the machine.
    const juce::int64 now = 1767225600000;  // 2026-01-01

    struct Case
    {
        const char* autoCheck;  // nullptr: unset
        const char* lastCheck;
        bool due;
    };
    const auto at = [] (juce::int64 ms) { return juce::String (ms); };
    // recent is one millisecond short of a day and old exactly a day, so the limit itself counts
    // as due. The strings have names because the cases keep raw pointers into them.
    const juce::String recent = at (now - day + 1), old = at (now - day), future = at (now + 1000);
    const Case cases[] = {
        { nullptr, nullptr, false },  // a fresh install: only the user's tick turns it on
        { nullptr, old.toRawUTF8(), false },
        { "1", nullptr, true },
        { "0", nullptr, false },
        { "1", recent.toRawUTF8(), false },
        { "1", old.toRawUTF8(), true },
        { "0", old.toRawUTF8(), false },
        { "1", future.toRawUTF8(), true },  // a clock set back
        { "1", "yesterday", true },
        { "1", "-5", true },
    };
    for (const auto& c : cases)
    {
        // Each case starts from empty settings; a nullptr then leaves its key unset, which is not
        // the same as false or zero.
        settings.clear();
        if (c.autoCheck != nullptr)
            settings.setValue (config.keyAutoCheck, juce::String (c.autoCheck) == "1");
        if (c.lastCheck != nullptr)
            settings.setValue (config.keyLastCheck, c.lastCheck);
        EXPECT_EQ (brightloom::appkit::isDailyCheckDue (settings, config, now), c.due)
            << (c.autoCheck ? c.autoCheck : "-") << " " << (c.lastCheck ? c.lastCheck : "-");
    }
}

TEST (DailyCheck, StartsOnceADayAProcessAndNotWhileOneIsOpen)
{
    // Used as a plain object here, so each test has settings and a script of its own.
    Checked a;
    a.chooseAutomaticCheck (true);
    a.script->body = siteReply ("1.2.0");
    UpdateChecker checker (a.checkerConfig());
    const juce::int64 now = juce::Time::currentTimeMillis();
    int answers = 0;
    const auto count = [&] (const UpdateChecker::Result&) { ++answers; };

    EXPECT_TRUE (brightloom::appkit::startDailyCheck (checker, count, now));
    EXPECT_FALSE (brightloom::appkit::startDailyCheck (checker, count, now));  // one is open
    ASSERT_TRUE (mbtest::drainUntil ([&] { return answers == 1; }));
    // Both times are in milliseconds and are compared in whole seconds.
    EXPECT_EQ (a.settings.getValue ("updateLastCheckEpoch").getLargeIntValue() / 1000, now / 1000);

    // Answered: not again within the day, even with the stored time gone.
    a.settings.removeValue ("updateLastCheckEpoch");
    EXPECT_FALSE (brightloom::appkit::startDailyCheck (checker, count, now + day - 1));
    EXPECT_TRUE (brightloom::appkit::startDailyCheck (checker, count, now + day));
    ASSERT_TRUE (mbtest::drainUntil ([&] { return answers == 2; }));
    EXPECT_EQ (a.script->made, 2);
}

TEST (DailyCheck, AnUnreachableServiceIsAskedOnceADayAProcess)
{
    Checked a;
    a.chooseAutomaticCheck (true);
    a.script->connects = false;
    UpdateChecker checker (a.checkerConfig());
    const juce::int64 now = juce::Time::currentTimeMillis();
    int answers = 0;
    EXPECT_TRUE (brightloom::appkit::startDailyCheck (checker, [&] (const UpdateChecker::Result&) { ++answers; }, now));
    ASSERT_TRUE (mbtest::drainUntil ([&] { return answers == 1; }));
    // A failed check reports to its callback but leaves no time behind, so the refusal a minute
    // later comes from the process's own memory.
    EXPECT_FALSE (a.settings.containsKey ("updateLastCheckEpoch"));  // nothing answered
    EXPECT_FALSE (brightloom::appkit::startDailyCheck (checker, [&] (const UpdateChecker::Result&) { ++answers; }, now + 60000));
    EXPECT_EQ (a.script->made, 1);
}

TEST (DailyCheck, AFreshInstallAsksNothingUntilTheUserTicksTheToggle)
{
    Checked fresh;  // no "update.settings" yet
    fresh.script->body = siteReply ("1.2.0");
    UpdateChecker checker (fresh.checkerConfig());
    {
        VersionBadge badge (&checker, productConfig(), "Standalone");  // the console opens
        // The badge starts its check from a message, so messages have to run before a count of
        // zero proves anything.
        mbtest::drainMessages (50);
        EXPECT_EQ (fresh.script->made, 0);
        auto panel = badge.makePanel();
        EXPECT_FALSE (panel->getAutoCheckToggle().getToggleState());
        kit::Mouse (panel->getAutoCheckToggle()).click (5, 5);
        EXPECT_EQ (fresh.script->made, 0);  // ticking it asks nothing yet
    }

    // Ticked: the next opening makes the day's check.
    VersionBadge again (&checker, productConfig(), "Standalone");
    ASSERT_TRUE (mbtest::drainUntil ([&] { return fresh.script->made == 1; }));
    // Lets the check finish before the badge and the checker are destroyed.
    ASSERT_TRUE (mbtest::drainUntil ([&] { return ! checker.isChecking(); }));
}

TEST (DailyCheck, TheConsoleOpeningStartsItAndTheBadgeShowsTheAnswer)
{
    Checked a;
    a.chooseAutomaticCheck (true);
    a.script->body = siteReply ("1.2.0");
    UpdateChecker checker (a.checkerConfig());
    VersionBadge badge (&checker, productConfig(), "Standalone");
    badge.setSize (96, 34);
    // No messages have run since the badge was made, so its check cannot have started yet.
    EXPECT_EQ (a.script->made, 0);  // not inside the console's construction
    ASSERT_TRUE (mbtest::drainUntil ([&] { return checker.updateAvailable(); }));
    EXPECT_EQ (a.script->made, 1);
    // False means there was nothing left to change.
    EXPECT_FALSE (badge.refreshMark());  // the badge already took the answer

    // Opened again soon after: nothing more.
    VersionBadge again (&checker, productConfig(), "Standalone");
    // Long enough for a second check to start if the badge did not hold to one a day.
    mbtest::drainMessages (50);
    EXPECT_EQ (a.script->made, 1);

    // With automatic checks off, opening asks nothing.
    Checked b;
    b.noAutomaticCheck();
    UpdateChecker quiet (b.checkerConfig());
    VersionBadge off (&quiet, productConfig(), "Standalone");
    mbtest::drainMessages (50);
    EXPECT_EQ (b.script->made, 0);

    // A badge gone before its first message starts nothing either.
    Checked c;
    c.chooseAutomaticCheck (true);
    UpdateChecker lone (c.checkerConfig());
    // Made and destroyed with no messages run in between, so the start it had posted must find its
    // badge gone and do nothing.
    std::make_unique<VersionBadge> (&lone, productConfig(), "Standalone").reset();
    mbtest::drainMessages (50);
    EXPECT_EQ (c.script->made, 0);
}
