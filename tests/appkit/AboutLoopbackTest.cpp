// The about panel's update section against a release list served by an HTTP server of the test on
// 127.0.0.1, through the checker's real web transport (the code-host form, releases by tag prefix).
#include "AboutFixtures.h"
#include "LoopbackServer.h"

#include "appkit/BackgroundGet.h"
#include "appkit/TextTemplates.h"

using namespace abouttest;
using brightloom::appkit::fillPlaceholders;
using brightloom::appkit::translate;
using Reply = mbtest::LoopbackServer::Reply;

namespace
{
// Text in extra goes in just before the closing brace, so it has to start with its own comma. A
// key already written can be given again this way: `,"prerelease":true` then stands after the
// false one, and the tests count on the later value being taken.
std::string release (const std::string& version, const std::string& extra = {})
{
    return R"({"tag_name":"marigold-bass-)" + version + R"(","draft":false,"prerelease":false,)"
         + R"("html_url":"https://github.com/heronswake/marigold-bass/releases/tag/marigold-bass-)" + version
         + R"(","name":"Marigold Bass )" + version + "\"" + extra + "}";
}

// The text starts as "[", so a size above 1 means an entry is already in and a comma is due. No
// entries give "[]".
std::string list (std::initializer_list<std::string> releases)
{
    std::string out = "[";
    for (const auto& r : releases)
        out += (out.size() > 1 ? "," : "") + r;
    return out + "]";
}

const juce::String releasesPage = "https://github.com/heronswake/marigold-bass/releases";

// Members are declared in the order they depend on each other: the server's handler reads served,
// the settings lie in dir, and the checker's Config reaches both settings and server through this
// fixture.
struct ReleaseList : ::testing::Test
{
    // Copied by the handler for each request, so it has to be set before the click that sends one.
    Reply served;
    mbtest::LoopbackServer server { [this] (const std::string&) { return served; } };
    mbtest::TempDir dir;
    juce::PropertiesFile settings { juce::File (juce::String ((dir.path() / "update.settings").string())), {} };
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<VersionBadge> badge;
    std::unique_ptr<Panel> panel;

    void SetUp() override
    {
        // With the automatic check off, making the badge sends nothing, and the only requests the
        // server sees are those the tests click for.
        settings.setValue ("updateAutoCheck", false);
        UpdateChecker::Config c;
        c.agentName = "marigold-bass";
        c.version = "1.0.0";
        c.repository = "heronswake/marigold-bass";
        c.tagPrefix = "marigold-bass-";
        c.timeoutMs = 2000;
        c.settingsFile = [this] { return &settings; };
        c.requestFactory = mbtest::toLoopback (server);
        checker = std::make_unique<UpdateChecker> (c);
        badge = std::make_unique<VersionBadge> (checker.get(), productConfig(), "Standalone");
        panel = badge->makePanel();
    }

    // Takes the objects down in reverse of their making, as the panel comes from the badge and the
    // badge holds the checker's pointer. Waiting for the background threads then keeps a request
    // from running on after the server and settings are destroyed.
    void TearDown() override
    {
        panel.reset();
        badge.reset();
        checker.reset();
        EXPECT_TRUE (mbtest::drainUntil ([] { return brightloom::appkit::BackgroundGet::runningThreads() == 0; }, 10000));
    }

    // The button is off while a check is open, so its coming back on marks the answer, good or
    // bad. The wait is longer than the checker's own timeout of 2000.
    bool answered() { return mbtest::drainUntil ([&] { return panel->getCheckButton().isEnabled(); }, 10000); }

    void checkWith (const Reply& reply)
    {
        served = reply;
        kit::Mouse (panel->getCheckButton()).click (10, 10);
        ASSERT_TRUE (answered());
    }
};
} // namespace

TEST_F (ReleaseList, TheListIsAskedForAsTheCodeHostWantsIt)
{
    checkWith ({ 200, list ({ release ("1.2.0") }) });
    const auto heads = server.heads();
    // Asserted, not expected, because heads[0] is read next.
    ASSERT_EQ (heads.size(), 1u);
    const juce::String head (heads[0]);
    EXPECT_TRUE (head.startsWith ("GET /repos/heronswake/marigold-bass/releases?per_page=20 HTTP/1.1\r\n")) << head;
    EXPECT_TRUE (head.contains ("\r\nUser-Agent: marigold-bass-UpdateChecker\r\n"));
    EXPECT_TRUE (head.contains ("\r\nAccept: application/vnd.github+json\r\n"));
    EXPECT_TRUE (head.contains ("\r\nX-GitHub-Api-Version: 2022-11-28\r\n"));

    // The code-host form's texts and links.
    EXPECT_EQ (shown (panel->getPrivacyLabel()), translate ("Asks GitHub for the latest release. Nothing is sent to us."));
    EXPECT_EQ (panel->getReleasesAddress(), releasesPage);
    EXPECT_EQ (panel->getRow (0).versionLink.getURL().toString (true), releasesPage + "/tag/v1.0.0");
}

TEST_F (ReleaseList, NewerSameOlderMalformedAndTruncatedReplies)
{
    const auto available = [] (const char* v) {
        return fillPlaceholders (translate ("Update available: v{version}, download"), { { "version", v } });
    };
    struct Case
    {
        const char* what;
        int status;
        // Sent as it stands, so it need not be valid JSON.
        std::string body;
        juce::String text;  // of the result link when it shows, else of the status
        bool link;
        juce::String address;
        // Left at npos except in the truncated case, which sets 40.
        std::size_t sendBytes = std::string::npos;
    };
    const juce::String upToDate = translate ("Up to date"), offline = translate ("Could not check (offline?)");
    // The answer has to be 1.2.0: 1.3.0 is marked as a prerelease and passed over, and 1.1.0
    // stands first, so taking the first entry would fail.
    const auto newest = list ({ release ("1.1.0"), release ("1.3.0", R"(,"prerelease":true)"), release ("1.2.0") });
    // A link to another site is not followed: the repository's releases page stands in.
    auto elsewhere = release ("1.5.0");
    // Inserting at size() - 1 puts a second html_url before the closing brace, after the
    // repository's own.
    elsewhere.insert (elsewhere.size() - 1, R"(,"html_url":"https://evil.example/marigold-bass-1.5.0")");
    std::vector<Case> cases;
    cases.push_back ({ "newer", 200, newest, available ("1.2.0"), true, releasesPage + "/tag/marigold-bass-1.2.0" });
    cases.push_back ({ "same", 200, list ({ release ("1.0.0") }), upToDate, false, {} });
    cases.push_back ({ "older", 200, list ({ release ("0.9.0"), release ("0.8.1") }), upToDate, false, {} });
    // The text holds a complete newer tag, but ends in a stray comma and lacks the closing
    // bracket, so nothing in it may be used.
    cases.push_back ({ "malformed", 200, R"([{"tag_name":"marigold-bass-1.2.0",})", offline, false, {} });
    // A valid object naming a newer release, but not inside an array.
    cases.push_back ({ "not a list", 200, release ("1.2.0"), offline, false, {} });
    // The first 40 bytes end inside the key "draft", just after the whole tag 1.2.0. A reader
    // content with partial text would report an update here.
    cases.push_back ({ "truncated", 200, list ({ release ("1.2.0") }), offline, false, {}, 40 });
    cases.push_back ({ "an error status", 500, "{}", offline, false, {} });
    cases.push_back ({ "newer, linked elsewhere", 200, "[" + elsewhere + "]", available ("1.5.0"), true, releasesPage });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new panel for each case, since a panel that knows a release keeps showing it when a
        // later check fails.
        panel = badge->makePanel();
        Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        reply.sendBytes = c.sendBytes;
        checkWith (reply);
        if (c.link)
        {
            EXPECT_TRUE (panel->getResultLink().isVisible());
            EXPECT_FALSE (panel->getStatusLabel().isVisible());
            EXPECT_EQ (shown (panel->getResultLink()), c.text);
            EXPECT_EQ (panel->getResultLink().getURL().toString (true), c.address);
        }
        else
        {
            EXPECT_FALSE (panel->getResultLink().isVisible());
            EXPECT_EQ (shown (panel->getStatusLabel()), c.text);
        }
        // The stored release would otherwise be shown by the next case's panel as soon as it
        // opens.
        settings.removeValue ("updateLastSeenLatest");
    }
}

TEST_F (ReleaseList, AStalledReplyIsCancelledWhenTheProgramQuits)
{
    served = { 200, list ({ release ("1.2.0") }), 30, true };
    kit::Mouse (panel->getCheckButton()).click (10, 10);
    // Waits until the request has reached the server, so that the quit below cuts off a running
    // exchange and not one still to start.
    ASSERT_TRUE (mbtest::drainUntil ([&] { return ! server.heads().empty(); }));
    // Well under the timeout of 2000, so the check is still open when the button and status are
    // read.
    mbtest::drainMessages (300);
    EXPECT_FALSE (panel->getCheckButton().isEnabled());
    EXPECT_EQ (shown (panel->getStatusLabel()), translate ("Checking for updates"));

    // Quitting: the console goes, then the processor with its checker, without waiting for the network.
    panel.reset();
    badge.reset();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    checker.reset();
    // A destructor that waited for the network would take up to the timeout of 2000 and miss this
    // limit.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 250.0);
    // Gives a late answer the chance to arrive; a cancelled check must not store a time.
    mbtest::drainMessages (50);
    EXPECT_FALSE (settings.containsKey ("updateLastCheckEpoch"));
    server.release();
}
