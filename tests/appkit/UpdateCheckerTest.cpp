/*
 * Drives UpdateChecker through a scripted request, so that replies, failures and blocking calls
 * are decided by the test and no network is needed. The plain cases run check() directly and look
 * at its Result; others go through checkNow(), whose answer arrives by the message queue and is
 * stored in a settings file. Version rules, reply parsing, link and notes filtering come first,
 * then what is stored after each outcome. The last tests destroy the checker at awkward moments,
 * where a pending request must be cancelled and no callback may follow.
 */
#include "ScriptedRequest.h"

#include "appkit/UpdateChecker.h"

#include <testkit/JuceTest.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using brightloom::appkit::UpdateChecker;
using Result = UpdateChecker::Result;

namespace
{
using namespace requesttest;

// Holds the settings file and the script that a checker under test works with. The members build
// on one another in order: the path needs the folder, and the properties file needs the path.
struct UpdateCheck : ::testing::Test
{
    mbtest::TempDir dir;
    juce::File settingsPath { juce::String ((dir.path() / "update.settings").string()) };
    // Optional so that a test can close the file and open it anew, which discards values held just
    // in memory.
    std::optional<juce::PropertiesFile> file { std::in_place, settingsPath, juce::PropertiesFile::Options {} };
    // Shared with the requests made by the factory, so its counters can still be read after the
    // checker and its requests are gone.
    std::shared_ptr<Script> script = std::make_shared<Script>();

    // A complete configuration in the site form, at version 1.0.0; tests alter single fields of
    // the copy they get.
    UpdateChecker::Config config()
    {
        UpdateChecker::Config c;
        c.agentName = "marigold-bass";
        c.version = "1.0.0";
        c.productId = "heronswake-marigold-bass";
        c.pageUrl = pageUrl;
        c.timeoutMs = 1000;
        // Looks the file up at each call and not once, so it follows a file that was reopened. The
        // optional must hold a value whenever a checker asks.
        c.settingsFile = [this] { return &*file; };
        c.requestFactory = scriptedFactory (script);
        return c;
    }

    // Uses a new checker for each call and waits for the answer on the calling thread. The script
    // is kept between calls, so its settings and counters carry over until a test changes them.
    Result checkWith (const std::string& body, UpdateChecker::Config c)
    {
        script->body = body;
        UpdateChecker checker (std::move (c));
        return checker.check();
    }

    Result checkWith (const std::string& body) { return checkWith (body, config()); }

    /** The file as another process would read it now. */
    juce::String onDisk (const juce::String& key) const
    {
        // A separate object reads from disk, so a value that was set but not saved does not show.
        // The "<absent>" default tells a missing key from a stored empty string.
        juce::PropertiesFile fresh (settingsPath, juce::PropertiesFile::Options {});
        return fresh.getValue (key, "<absent>");
    }

    // Runs one check through the message queue, pumping it for up to 5000 ms. An empty return
    // means that no callback came in that time.
    static std::optional<Result> deliver (UpdateChecker& checker)
    {
        // Owned jointly with the callback, so a callback that runs after the wait has ended still
        // writes to valid memory.
        auto got = std::make_shared<std::optional<Result>>();
        checker.checkNow ([got] (const Result& r) { *got = r; });
        mbtest::drainUntil ([&] { return got->has_value(); }, 5000);
        return *got;
    }
};
} // namespace

TEST (UpdateCheckerVersions, IsNewerComparesThreeNumberVersions)
{
    struct Case
    {
        const char* current;
        const char* latest;
        bool newer;
    };
    const Case cases[] = {
        { "1.0.0", "1.0.1", true },      { "1.0.0", "1.0.0", false },     { "1.0.1", "1.0.0", false },
        { "1.9.9", "2.0.0", true },      { "1.10.0", "1.9.0", false },    { "1.0.0", "v1.1.0", true },
        { "1.0.0", "V1.1.0", true },     { "v1.2.0", "1.1.9", false },    { "1.0.0", "01.0.1", true },
        { "1.0.0", "", false },          { "1.0.0", "v", false },         { "1.0.0", "0.0.0", false },
        { "1.0.0", "1.0", false },       { "1.0.0", "1.0.1.2", false },   { "1.0.0", "1.0.1-beta", false },
        { "1.0.0", "1234567.0.0", false }, { "1.0.0", " 1.0.1", false },  { "1.0.0", "vv1.0.1", false },
        { "", "0.0.1", true },           { "v", "0.0.1", true },          { "1.0", "0.0.1", true },
        { "garbage", "0.0.1", true },    { "", "", false },               { "999999.0.0", "999999.0.1", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (UpdateChecker::isNewer (c.current, c.latest), c.newer) << c.current << " -> " << c.latest;
}

TEST (UpdateCheckerVersions, ParseAndStrictForms)
{
    using V = UpdateChecker::Version;
    EXPECT_EQ (UpdateChecker::parseVersion ("v"), V {});
    // The lenient reading fills missing numbers with 0 and stops at foreign text, so "V2.5x"
    // becomes 2.5.0.
    EXPECT_EQ (UpdateChecker::parseVersion ("V2.5x"), (V { { 2, 5, 0 } }));
    EXPECT_EQ (UpdateChecker::parseVersion ("1.2.3.4"), (V { { 1, 2, 3 } }));
    // One number of seven digits voids the whole version; the 1 in front of it is not kept.
    EXPECT_EQ (UpdateChecker::parseVersion ("1.1234567.1"), V {});
    EXPECT_EQ (UpdateChecker::parseVersion ("999999.0.12"), (V { { 999999, 0, 12 } }));

    for (const char* strict : { "0.0.1", "1.0.0", "10.20.30", "999999.999999.999999" })
        EXPECT_TRUE (UpdateChecker::isStrictVersion (strict)) << strict;
    // The strict form allows no prefix, no leading zeros, no blanks and not 0.0.0. isNewer is more
    // tolerant and accepts "01.0.1" as the latest version.
    for (const char* loose : { "", "0.0.0", "1.02.3", "01.2.3", "1.2.03", "v1.2.3", "1.2", "1.2.3.", "1..3", "1.2.3 ",
                               "1234567.0.0" })
        EXPECT_FALSE (UpdateChecker::isStrictVersion (loose)) << loose;
}

TEST_F (UpdateCheck, ConfigDefaultsAndTimeoutClamping)
{
    const UpdateChecker::Config defaults;
    EXPECT_EQ (defaults.keyLatest, "updateLastSeenLatest");
    EXPECT_EQ (defaults.keyLastCheck, "updateLastCheckEpoch");
    EXPECT_EQ (defaults.keyAutoCheck, "updateAutoCheck");
    // 24 * 60 * 60 * 1000, one day in milliseconds.
    EXPECT_EQ (defaults.intervalMs, 86400000);
    EXPECT_EQ (defaults.timeoutMs, 5000);
    EXPECT_EQ (defaults.site, "https://heronswake.com");
    EXPECT_FALSE (defaults.requestFactory);
    EXPECT_EQ (UpdateChecker (config()).getThreadName(), "marigold-bass UpdateChecker");

    // The timeout is held between 1000 and 30000 ms: 200 and -1 are raised to 1000, 60000 is
    // lowered to 30000, and 5000 passes unchanged.
    const std::pair<int, int> clamps[] = { { 200, 1000 }, { 60000, 30000 }, { 5000, 5000 }, { -1, 1000 } };
    for (auto [given, used] : clamps)
    {
        auto c = config();
        c.timeoutMs = given;
        checkWith ("", c);
        // The clamped value must reach the request itself and also be the one that configuration()
        // reports below.
        EXPECT_EQ (script->timeoutMs, used) << given;
        EXPECT_EQ (UpdateChecker (c).configuration().timeoutMs, used) << given;
    }

    // The view shows what the checker was given.
    auto c = config();
    c.repository = "heronswake/marigold-bass";
    c.tagPrefix = "bass-";
    UpdateChecker checker (c);
    const auto& seen = checker.configuration();
    EXPECT_EQ (seen.version, "1.0.0");
    EXPECT_EQ (seen.productId, "heronswake-marigold-bass");
    EXPECT_EQ (seen.pageUrl, pageUrl);
    EXPECT_EQ (seen.repository, "heronswake/marigold-bass");
    EXPECT_EQ (seen.tagPrefix, "bass-");
    ASSERT_TRUE (seen.settingsFile);
    EXPECT_EQ (seen.settingsFile(), &*file);
}

TEST_F (UpdateCheck, ConstructionDropsAStoredVersionTheProgramHasReached)
{
    struct Case
    {
        const char* stored;
        const char* after;
    };
    // The program is at 1.0.0, so a stored version stays just when it is newer, as 1.0.1 is. An
    // equal, older or unreadable one is removed, while a stored empty string is left as it is.
    for (const auto& c : { Case { "1.0.0", "<absent>" }, Case { "0.9.9", "<absent>" }, Case { "v1.0.0", "<absent>" },
                           Case { "garbage", "<absent>" }, Case { "1.0.1", "1.0.1" }, Case { "", "" } })
    {
        SCOPED_TRACE (c.stored);
        file->setValue ("updateLastSeenLatest", c.stored);
        file->save();
        file.reset();  // the checker reloads what another process left
        file.emplace (settingsPath, juce::PropertiesFile::Options {});
        // Set in memory without a save, so c.stored can only be judged if the constructor reads
        // the disk again.
        file->setValue ("updateLastSeenLatest", "stale in memory");

        UpdateChecker checker (config());
        EXPECT_EQ (file->getValue ("updateLastSeenLatest", "<absent>"), c.after);
        EXPECT_EQ (onDisk ("updateLastSeenLatest"), c.after);
        // True for the 1.0.1 row alone; the empty string that stays in the file does not count as
        // an update.
        EXPECT_EQ (checker.updateAvailable(), juce::String (c.after) == "1.0.1");
        EXPECT_EQ (script->made, 0);  // built idle
    }
}

TEST_F (UpdateCheck, ConstructionSetsAsideAFileTheFrameworkCannotRead)
{
    file->setValue ("updateLastSeenLatest", "1.0.1");
    file->save();
    // Another process left a file that hangs the framework's XML parser.
    settingsPath.replaceWithText ("<PROPERTIES><?a?>x</PROPERTIES>");
    // The constructor reloads the settings, so this content has to be moved aside before the
    // parser gets to it.
    UpdateChecker checker (config());
    const auto backup = settingsPath.getSiblingFile (settingsPath.getFileName() + ".bad");
    EXPECT_EQ (backup.loadFileAsString(), "<PROPERTIES><?a?>x</PROPERTIES>");
    EXPECT_EQ (file->getValue ("updateLastSeenLatest"), "1.0.1"); // what was read before stays
    backup.deleteFile();
}

TEST_F (UpdateCheck, RequestsOfBothForms)
{
    checkWith (siteReply ("1.0.1"));
    // The site form names the product and the running version in the query, and asks for plain
    // JSON.
    EXPECT_EQ (script->address, "https://heronswake.com/api/latest?product=heronswake-marigold-bass&v=1.0.0");
    EXPECT_EQ (script->headers, "User-Agent: marigold-bass-UpdateChecker\r\nAccept: application/json");

    auto c = config();
    // Sent as 2.5.0: the version goes through the lenient parser, which drops the "v" and adds the
    // missing number. The blank in the agent name below is dropped too, so the header stays a
    // single product token.
    c.version = "v2.5";
    c.agentName = "Marigold Bass";
    checkWith (siteReply ("1.0.1"), c);
    EXPECT_EQ (script->address, "https://heronswake.com/api/latest?product=heronswake-marigold-bass&v=2.5.0");
    EXPECT_TRUE (script->headers.startsWith ("User-Agent: MarigoldBass-UpdateChecker\r\n"));

    c = config();
    // Without a product id the checker turns to the repository and asks the GitHub API.
    c.productId = {};
    c.repository = "heronswake/marigold";
    checkWith ("{}", c);
    EXPECT_EQ (script->address, "https://api.github.com/repos/heronswake/marigold/releases/latest");
    EXPECT_EQ (script->headers, "User-Agent: marigold-bass-UpdateChecker\r\nAccept: application/vnd.github+json\r\n"
                                "X-GitHub-Api-Version: 2022-11-28");
    // A tag prefix means that one repository may hold releases of several products. The single
    // latest release could belong to another one, so a list of 20 is fetched and searched.
    c.tagPrefix = "bass-";
    checkWith ("[]", c);
    EXPECT_EQ (script->address, "https://api.github.com/repos/heronswake/marigold/releases?per_page=20");
}

TEST_F (UpdateCheck, BadSiteOrProductIdEndsBeforeAnyRequest)
{
    struct Case
    {
        const char* site;
        const char* productId;
    };
    const Case cases[] = {
        { "https://Heronswake.com", "heronswake-marigold-bass" },
        { "https://heronswake.com/amps/updates", "heronswake-marigold-bass" },
        { "https://heronswake.com:8443", "heronswake-marigold-bass" },
        { "http://heronswake.com", "heronswake-marigold-bass" },
        { "https://user@heronswake.com", "heronswake-marigold-bass" },
        { "https://heronswake.com.", "heronswake-marigold-bass" },
        { "https://-heronswake.com", "heronswake-marigold-bass" },
        { "https://", "heronswake-marigold-bass" },
        { "https://heronswake.com", "Heronswake-Marigold" },
        { "https://heronswake.com", "-marigold" },
        { "https://heronswake.com", "marigold&v=9.9.9" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.site) + " " + c.productId);
        auto conf = config();
        conf.site = c.site;
        conf.productId = c.productId;
        UpdateChecker checker (conf);
        const auto r = checker.check();
        // reached stays false because no request was made, unlike a reply that arrived and was
        // refused.
        EXPECT_FALSE (r.ok || r.reached || r.newer);
        EXPECT_EQ (script->made, 0);
        // In the rows with a good product id the site is the bad part, and a refused site has no
        // host to show.
        if (juce::String (c.productId) == "heronswake-marigold-bass")
        {
            EXPECT_EQ (checker.siteHost(), "");
        }
    }

    auto conf = config();
    // A product id of 64 characters is still accepted. The count of 1 below also confirms that
    // none of the rows above made a request.
    conf.productId = std::string (64, 'a');
    checkWith (siteReply ("1.0.1"), conf);
    EXPECT_EQ (script->made, 1);

    EXPECT_EQ (UpdateChecker (config()).siteHost(), "heronswake.com");
    conf.productId = {};
    // Without a product id the links belong to the code host, so its public name is given and not
    // that of the API.
    EXPECT_EQ (UpdateChecker (conf).siteHost(), "github.com");
}

TEST_F (UpdateCheck, FlatReplyRules)
{
    std::string members;
    // These 29 members and the three that siteReply writes make 32, the most a reply may have; one
    // more refuses it.
    for (int i = 0; i < 29; ++i)
        members += ",\"k" + std::to_string (i) + "\":" + std::to_string (i);

    struct Case
    {
        std::string body;
        bool ok;
    };
    // A reply must be one flat object, with unknown members allowed as long as they are plain
    // values. The schema has to be written as the integer 1, so 1.0, 1e0 and "1" are refused.
    // Integers end at 9007199254740991, which is 2^53 - 1, the last one before doubles skip
    // values. Repeated keys, lone surrogates, raw control characters and invalid UTF-8 refuse the
    // whole reply. The last row appends the null as a char, since a string literal would end
    // there.
    const Case cases[] = {
        { siteReply ("1.0.1"), true },
        { " \t\r\n" + siteReply ("1.0.1", R"(,"extra":-0.5e+3,"n":null,"b":false,"big":9007199254740991)") + "\n ", true },
        { siteReply ("1.0.1", members), true },  // 32 members
        { siteReply ("1.0.1", R"(,"notes":null)"), true },
        { R"({"latest":"1.0.1","outdated":false,"schema":1})", true },
        { siteReply ("1.0.1", members + R"(,"one":1)"), false },  // 33 members
        { "not json", false },
        { "", false },
        { R"({"schema":1.0,"latest":"1.0.1","outdated":true})", false },
        { R"({"schema":1e0,"latest":"1.0.1","outdated":true})", false },
        { R"({"schema":"1","latest":"1.0.1","outdated":true})", false },
        { R"({"schema":2,"latest":"1.0.1","outdated":true})", false },
        { siteReply ("1.02.3"), false },
        { siteReply ("01.2.3"), false },
        { siteReply ("0.0.0"), false },
        { siteReply ("v1.0.1"), false },
        { R"({"schema":1,"latest":"1.0.1"})", false },
        { R"({"schema":1,"latest":"1.0.1","outdated":"yes"})", false },
        { siteReply ("1.0.1", R"(,"more":{"a":1})"), false },
        { siteReply ("1.0.1", R"(,"more":[1])"), false },
        { siteReply ("1.0.1", R"(,"schema":1)"), false },  // repeated key
        { siteReply ("1.0.1", ","), false },
        { siteReply ("1.0.1") + "x", false },
        { siteReply ("1.0.1") + siteReply ("1.0.1"), false },
        { siteReply ("1.0.1", R"(,"notes":5)"), false },
        { siteReply ("1.0.1", R"(,"big":9007199254740992)"), false },
        { siteReply ("1.0.1", R"(,"lead":01)"), false },
        { siteReply ("1.0.1", R"(,"dot":1.)"), false },
        { siteReply ("1.0.1", R"(,"s":"\u0000")"), false },
        { siteReply ("1.0.1", R"(,"s":"\udc00")"), false },
        { siteReply ("1.0.1", R"(,"s":"\ud800x")"), false },
        { siteReply ("1.0.1", R"(,"s":"\ud800\u0041")"), false },
        { siteReply ("1.0.1", R"(,"s":"\x")"), false },
        { siteReply ("1.0.1", R"(,"s":"\u12g4")"), false },
        { siteReply ("1.0.1", ",\"s\":\"tab\there\""), false },
        { siteReply ("1.0.1", ",\"s\":\"\xC0\xAF\""), false },        // overlong
        { siteReply ("1.0.1", ",\"s\":\"\xED\xA0\x80\""), false },    // surrogate
        { siteReply ("1.0.1", ",\"s\":\"\xF4\x90\x80\x80\""), false },  // above U+10FFFF
        { siteReply ("1.0.1", ",\"s\":\"\xE2\x82\""), false },        // cut sequence
        { R"({"schema":1,"latest":"1.0.1","outdated":true,"s":"open)", false },
        { R"({"schema":1,"latest":"1.0.1","outdated":tru})", false },
        { std::string (R"({"schema":1,"latest":"1.0.1","outdated":true,"s":"a)") + '\0' + "\"}", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body.substr (0, 200));
        const auto r = checkWith (c.body);
        EXPECT_EQ (r.ok, c.ok);
        // A refused reply still counts as reached, because the service did answer.
        EXPECT_TRUE (r.reached);
        if (c.ok)
        {
            EXPECT_EQ (r.latest, "1.0.1");
            // Found by comparing 1.0.1 with the program's own 1.0.0. The reply's "outdated" must
            // be a boolean but does not decide, as the row with false shows.
            EXPECT_TRUE (r.newer);
        }
        else
        {
            EXPECT_FALSE (r.newer);
            // A refused reply leaves no partial result, even where latest had been read before the
            // fault.
            EXPECT_TRUE (r.latest.isEmpty() && r.url.isEmpty() && r.notes.isEmpty());
        }
    }
}

TEST_F (UpdateCheck, TransportFailuresAreNotAnswers)
{
    const auto good = siteReply ("1.0.1");
    // Blanks plus the reply come to maximumBodyBytes - 1, the largest body accepted. The row with
    // one more blank hits the limit exactly and is refused.
    std::string atLimit (UpdateChecker::maximumBodyBytes - good.size() - 1, ' ');
    atLimit += good;

    struct Case
    {
        const char* name;
        // The next four fields set up the script; ok and reached are what the check should then
        // report.
        bool connects;
        int status;
        std::string body;
        bool finished;
        bool ok;
        bool reached;
    };
    // reached follows the connection alone, so a 404, an empty body and a cut-off transfer all
    // have it set. ok needs status 200 and a body that was received to its end: the last row
    // carries a good reply and still fails.
    const Case cases[] = {
        { "answer", true, 200, good, true, true, true },
        { "just below 1 MiB", true, 200, atLimit, true, true, true },
        { "1 MiB", true, 200, " " + atLimit, true, false, true },
        { "no connection", false, 200, good, true, false, false },
        { "not found", true, 404, good, true, false, true },
        { "redirect status", true, 301, good, true, false, true },
        { "empty body", true, 200, "", true, false, true },
        { "cut off", true, 200, good, false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        script->connects = c.connects;
        script->status = c.status;
        script->finished = c.finished;
        const auto r = checkWith (c.body);
        EXPECT_EQ (r.ok, c.ok);
        EXPECT_EQ (r.reached, c.reached);
        // Both counters run on through all rows, so a request left alive by any earlier row would
        // show here too.
        EXPECT_EQ (script->destroyed, script->made);
    }

    auto c = config();
    // A factory may return no request at all; this is treated like a failed connection.
    c.requestFactory = [] (const juce::String&, const juce::String&, int) { return std::unique_ptr<UpdateChecker::Request>(); };
    const auto r = checkWith (good, c);
    EXPECT_FALSE (r.ok || r.reached);
}

TEST_F (UpdateCheck, LinksAndNotesFromTheReply)
{
    // The address is put into the JSON text as it stands, so a row that needs a quote in it writes
    // the JSON escape.
    const auto withUrl = [] (const std::string& url) { return siteReply ("1.0.1", R"(,"url":")" + url + "\""); };
    struct Case
    {
        std::string url;
        bool kept;
    };
    const Case cases[] = {
        { "https://heronswake.com", true },
        { "https://heronswake.com/amps/marigold-bass/download?os=linux#v1.0.1", true },
        { "HTTPS://HERONSWAKE.COM/x", false },
        { "https://HeronsWake.com/x", true },
        { "https://other.example/x", false },
        { "https://heronswake.com.other.example/x", false },
        { "https://heronswake.com@other.example/x", false },
        { "https://heronswake.com:444/x", false },
        { "http://heronswake.com/x", false },
        { "https://heronswake.com/a b", false },
        { "https://heronswake.com/\\\"quoted\\\"", false },
        { "https://heronswake.com/$(reboot)", false },
        { "https://heronswake.com/" + std::string (2048 - 23, 'a'), true },
        { "https://heronswake.com/" + std::string (2049 - 23, 'a'), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url.substr (0, 80));
        const auto r = checkWith (withUrl (c.url));
        // A refused link does not spoil the reply; the configured page takes its place.
        ASSERT_TRUE (r.ok);
        if (c.kept)
            EXPECT_EQ (r.url.toStdString(), c.url);
        else
            EXPECT_EQ (r.url, pageUrl);
    }
    // A url that is no string also falls back to the page, whereas notes of the wrong type refuse
    // the whole reply.
    EXPECT_EQ (checkWith (siteReply ("1.0.1", R"(,"url":7)")).url, pageUrl);
    auto noPage = config();
    // With no page to fall back on, the site address itself is the last resort.
    noPage.pageUrl = {};
    EXPECT_EQ (checkWith (withUrl ("https://other.example/"), noPage).url, "https://heronswake.com");

    // Direction overrides, zero-width and control characters go; the rest stays.
    const auto notes = checkWith (siteReply ("1.0.1", R"(,"notes":" \n Fixes\u202E the \u200Btuner\tand\r\u0007clicks \ud83c\udfb8\n\n ")"));
    // Runs of white space become one blank and the ends are trimmed, so the tab, the line breaks
    // and the carriage return leave single blanks. The escaped surrogate pair is joined into one
    // character of four UTF-8 bytes.
    EXPECT_EQ (notes.notes, juce::String::fromUTF8 ("Fixes the tuner and clicks \xF0\x9F\x8E\xB8"));

    std::string long1500;
    // Alternates characters of two bytes and one byte, 1500 characters in 2250 bytes, so a cut at
    // 1000 shows that characters are counted and not bytes.
    for (int i = 0; i < 1500; ++i)
        long1500 += (i % 2 == 0) ? "\\u00e9" : "x";
    const auto cut = checkWith (siteReply ("1.0.1", R"(,"notes":")" + long1500 + "\""));
    EXPECT_EQ (cut.notes.length(), 1000);

    // The three bytes after "ok " are a direction override and are dropped; the invalid byte \xFF
    // ends the text, so "then more" is lost.
    EXPECT_EQ (brightloom::appkit::cleanReleaseNotes ("ok \xE2\x80\xAE!\xFF then more"), "ok !");
}

TEST_F (UpdateCheck, CodeHostReleases)
{
    auto c = config();
    c.productId = {};
    c.repository = "heronswake/marigold";

    const auto latest = checkWith (R"({"tag_name":" v1.2.3 ","html_url":"https://github.com/heronswake/marigold/releases/tag/v1.2.3","name":"Spring"})", c);
    EXPECT_TRUE (latest.ok && latest.reached && latest.newer);
    // The tag " v1.2.3 " is trimmed and loses its "v" before it is compared and reported.
    EXPECT_EQ (latest.latest, "1.2.3");
    EXPECT_EQ (latest.url, "https://github.com/heronswake/marigold/releases/tag/v1.2.3");
    EXPECT_EQ (latest.notes, "Spring");

    // A link that is not a plain address on the code host is replaced by the release page.
    const auto hostile = checkWith (R"({"tag_name":"1.0.0","html_url":"https://github.com/x\"; reboot; \""})", c);
    // The release is still usable without its link. Its version equals the program's, so it is not
    // newer.
    EXPECT_TRUE (hostile.ok);
    EXPECT_FALSE (hostile.newer);
    EXPECT_EQ (hostile.url, "https://github.com/heronswake/marigold/releases/latest");

    // A version of two numbers, a tag that is no string, a list where an object is due, plain text
    // and an object without its closing brace.
    for (const char* bad : { R"({"tag_name":"1.2"})", R"({"tag_name":7})", "[]", "nonsense", R"({"tag_name":"1.2.3")" })
    {
        SCOPED_TRACE (bad);
        const auto r = checkWith (bad, c);
        EXPECT_FALSE (r.ok);
        EXPECT_TRUE (r.reached);
    }

    c.tagPrefix = "bass-";
    // The highest eligible version wins wherever it stands in the list. Drafts and prereleases are
    // passed over, so 1.4.0 and 1.5.0 do not count, nor do tags with another prefix, including
    // "Bass-" with a capital. Of 1.1.0, 1.3.1 and 1.2.0 the second is taken, along with its own
    // name and link. Entries that are no objects are skipped without refusing the list.
    const auto listed = checkWith (R"([
        {"tag_name":"bass-v1.4.0","draft":true},
        {"tag_name":"bass-1.5.0","prerelease":true},
        {"tag_name":"guitar-9.0.0"},
        {"tag_name":"bass-"},
        {"tag_name":"bass-0.0.0"},
        {"tag_name":"bass-1.1.0","name":"first"},
        {"tag_name":"bass-v1.3.1","name":"best","html_url":"https://github.com/heronswake/marigold/releases/tag/bass-v1.3.1"},
        {"tag_name":"bass-1.2.0","name":"older"},
        {"tag_name":"Bass-2.0.0"},
        null, 5
    ])", c);
    EXPECT_TRUE (listed.ok && listed.newer);
    EXPECT_EQ (listed.latest, "1.3.1");
    EXPECT_EQ (listed.notes, "best");

    const auto none = checkWith (R"([{"tag_name":"bass-1.4.0","draft":true}])", c);
    // A list without any eligible release is a failed check and not an answer that nothing is
    // newer.
    EXPECT_FALSE (none.ok);
    const auto noLink = checkWith (R"([{"tag_name":"bass-1.0.1"}])", c);
    // The list form falls back to the page of all releases, since the latest one may belong to
    // another product.
    EXPECT_EQ (noLink.url, "https://github.com/heronswake/marigold/releases");

    // Integers past 64 bits anywhere in the reply read without overflow.
    const auto longNumber = checkWith (R"([{"tag_name":"bass-1.0.1","id":9223372036854775808,"n":-)" + std::string (40, '9') + "}]", c);
    EXPECT_TRUE (longNumber.ok);
    EXPECT_EQ (longNumber.latest, "1.0.1");

    // A deeply nested reply is refused instead of recursing through the parser.
    const auto deep = checkWith (std::string (200000, '[') + std::string (200000, ']'), c);
    EXPECT_FALSE (deep.ok);
    const auto notUtf8 = checkWith ("[{\"tag_name\":\"bass-1.0.1\",\"name\":\"\xC0\xAF\"}]", c);
    EXPECT_FALSE (notUtf8.ok);
    // The body is complete and valid, yet the check must fail because the request reports that it
    // did not finish.
    script->finished = false;
    EXPECT_FALSE (checkWith (R"([{"tag_name":"bass-1.0.1"}])", c).ok);
}

TEST_F (UpdateCheck, NewerReplyIsStoredAndDelivered)
{
    script->body = siteReply ("1.0.1", R"(,"url":"https://heronswake.com/get","notes":"Tuner fixes")");
    UpdateChecker checker (config());
    EXPECT_FALSE (checker.updateAvailable());

    const auto before = juce::Time::currentTimeMillis();
    const auto r = deliver (checker);
    const auto after = juce::Time::currentTimeMillis();
    ASSERT_TRUE (r.has_value());
    EXPECT_TRUE (r->ok && r->newer && r->reached);
    EXPECT_EQ (r->latest, "1.0.1");
    EXPECT_EQ (r->url, "https://heronswake.com/get");
    EXPECT_EQ (r->notes, "Tuner fixes");

    EXPECT_EQ (onDisk ("updateLastSeenLatest"), "1.0.1");
    const auto stamp = onDisk ("updateLastCheckEpoch");
    // Plain digits show that the time was written as an integer, with no fraction or exponent.
    EXPECT_TRUE (stamp.containsOnly ("0123456789"));
    // Milliseconds since the epoch, taken between the two readings around the check.
    EXPECT_GE (stamp.getLargeIntValue(), before);
    EXPECT_LE (stamp.getLargeIntValue(), after);
    EXPECT_TRUE (checker.updateAvailable());
    // A check writes the version and the time but not the auto-check setting, which stays absent.
    EXPECT_EQ (onDisk ("updateAutoCheck"), "<absent>");
}

TEST_F (UpdateCheck, ReplyWithNothingNewerRemovesTheStoredVersion)
{
    file->setValue ("updateLastSeenLatest", "1.2.0");
    UpdateChecker checker (config());
    // 1.2.0 is above the program's 1.0.0, so construction has kept it and there is something for
    // the reply to remove.
    ASSERT_TRUE (checker.updateAvailable());

    script->body = siteReply ("1.0.0");
    const auto r = deliver (checker);
    ASSERT_TRUE (r.has_value());
    EXPECT_TRUE (r->ok);
    EXPECT_FALSE (r->newer);
    // A valid answer replaces what was seen earlier, so 1.2.0 goes even though it is higher than
    // the 1.0.0 now reported.
    EXPECT_EQ (onDisk ("updateLastSeenLatest"), "<absent>");
    EXPECT_NE (onDisk ("updateLastCheckEpoch"), "<absent>");
    EXPECT_FALSE (checker.updateAvailable());
}

TEST_F (UpdateCheck, FailedCheckKeepsTheStoredVersion)
{
    struct Case
    {
        const char* name;
        bool connects;
        const char* body;
        bool stampsCheck;  // the service answered, though not usably
    };
    for (const auto& c : { Case { "no connection", false, "", false }, Case { "garbage", true, "<html>oops</html>", true },
                           Case { "bad version", true, R"({"schema":1,"latest":"1.02.3","outdated":true})", true } })
    {
        SCOPED_TRACE (c.name);
        file->setValue ("updateLastSeenLatest", "1.2.0");
        // Clears the time left by the round before, so that its presence below can only come from
        // this check.
        file->removeValue ("updateLastCheckEpoch");
        file->save();
        script->connects = c.connects;
        script->body = c.body;

        UpdateChecker checker (config());
        const auto r = deliver (checker);
        ASSERT_TRUE (r.has_value());
        EXPECT_FALSE (r->ok || r->newer);
        EXPECT_EQ (r->reached, c.connects);
        // Nothing but a valid answer may change the stored version; a failure says nothing about
        // whether 1.2.0 still exists.
        EXPECT_EQ (onDisk ("updateLastSeenLatest"), "1.2.0");
        EXPECT_EQ (onDisk ("updateLastCheckEpoch") != "<absent>", c.stampsCheck);
    }
}

TEST_F (UpdateCheck, OneCheckAtATimeAnswersTheNewestCallback)
{
    // Holds the first check inside connect until the gate is signalled, so the second checkNow
    // surely arrives while it is running.
    script->blockInConnect = true;
    script->body = siteReply ("1.0.1");
    UpdateChecker checker (config());

    int firstCalls = 0, secondCalls = 0;
    EXPECT_FALSE (checker.isChecking());
    checker.checkNow ([&] (const Result&) { ++firstCalls; });
    EXPECT_TRUE (checker.isChecking());
    // Joins the running check and takes over its answer; the first callback is dropped and no
    // second request is made.
    checker.checkNow ([&] (const Result& r) {
        ++secondCalls;
        EXPECT_TRUE (r.ok);
    });
    script->gate.signal();
    EXPECT_TRUE (mbtest::drainUntil ([&] { return secondCalls > 0; }));
    // Gives a wrongly kept first callback, or a second delivery, time to arrive before the counts
    // are read.
    mbtest::drainMessages (50);
    EXPECT_EQ (firstCalls, 0);
    EXPECT_EQ (secondCalls, 1);
    EXPECT_EQ (script->made, 1);
    EXPECT_FALSE (checker.isChecking());

    // Checking again from the callback starts a fresh check even while the old thread winds down.
    int again = 0;
    checker.checkNow ([&] (const Result&) { checker.checkNow ([&] (const Result&) { ++again; }); });
    EXPECT_TRUE (mbtest::drainUntil ([&] { return again > 0; }));
    // One request from the first part, one for the outer check and one for the check started
    // inside its callback.
    EXPECT_EQ (script->made, 3);
}

TEST_F (UpdateCheck, DestroyingWhileARequestBlocksReturnsAndDeliversNothing)
{
    for (const bool inConnect : { true, false })
    {
        SCOPED_TRACE (inConnect ? "blocked in connect" : "blocked in read");
        // A new script for each pass starts the counters at zero, so cancels and destroyed can be
        // compared with exactly 1.
        script = std::make_shared<Script>();
        script->blockInConnect = inConnect;
        script->blockInRead = ! inConnect;
        script->body = siteReply ("1.0.1");
        file->removeValue ("updateLastSeenLatest");

        // The callback holds its own share of the counter, so even a delivery after the checker is
        // gone would be counted and not touch freed memory.
        auto delivered = std::make_shared<std::atomic<int>> (0);
        auto checker = std::make_unique<UpdateChecker> (config());
        checker->checkNow ([delivered] (const Result&) { ++*delivered; });
        // Let the check reach its blocking call.
        mbtest::drainUntil ([&] { return script->made > 0; });
        // made rises when the request is created, shortly before the call that blocks, so the
        // thread gets a moment to enter it.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The destructor has to cancel the blocked request and wait for the thread to end.
        checker.reset();
        const auto took = juce::Time::getMillisecondCounterHiRes() - start;
        // Staying below the limit shows that the cancel freed the blocked call and the destructor
        // did not just wait its time out.
        EXPECT_LT (took, UpdateChecker::stopLimitMs);

        mbtest::drainMessages (100);
        EXPECT_EQ (*delivered, 0);
        EXPECT_EQ (script->cancels, 1);
        EXPECT_EQ (script->destroyed, 1);
        EXPECT_EQ (file->getValue ("updateLastSeenLatest", "<absent>"), "<absent>");
    }
}

TEST (UpdateCheckerWeb, CancelledRequestNeverConnects)
{
    // The address is never contacted: the request is cancelled before connect.
    UpdateChecker::WebRequest request ("https://heronswake.com/api/latest?product=heronswake-marigold-bass&v=1.0.0",
                                       "Accept: application/json", 1000);
    // A cancel that comes before connect must stick, since the checker may be destroyed between
    // creating a request and connecting it.
    request.cancel();
    EXPECT_FALSE (request.connect());
    char buffer[16];
    EXPECT_EQ (request.read (buffer, sizeof (buffer)), 0);
    // With finished false, the zero bytes read above cannot pass for a complete but empty body.
    EXPECT_FALSE (request.finished());
}

// Destruction racing a check at every stage: no lost cancel, no delivery after the end, no race.
TEST (UpdateCheckerConcurrency, DestroyRacesTheCheck)
{
    // One script serves all rounds, so made and destroyed add up and can be compared at the end.
    auto script = std::make_shared<Script>();
    script->body = siteReply ("1.0.1");
    int delivered = 0;
    for (int i = 0; i < 24; ++i)
    {
        // No settings file is given, so these checks also run without a place to store their
        // outcome.
        UpdateChecker::Config c;
        c.agentName = "marigold-bass";
        c.version = "1.0.0";
        c.productId = "heronswake-marigold-bass";
        c.requestFactory = scriptedFactory (script);
        // Rounds 2, 5, 8 and so on block in read and can end only through the destructor's cancel.
        script->blockInRead = i % 3 == 2;

        auto checker = std::make_unique<UpdateChecker> (c);
        checker->checkNow ([&] (const Result& r) {
            ++delivered;
            EXPECT_TRUE (r.ok);
        });
        // Waits from 0 to 1750 microseconds in steps of 250, so the destruction meets the check at
        // different stages.
        std::this_thread::sleep_for (std::chrono::microseconds ((i % 8) * 250));
        // Every fourth round pumps messages before the checker goes, so a finished check can
        // deliver. In the others an answer may still be queued at destruction and must then come
        // to nothing.
        if (i % 4 == 0)
            mbtest::drainMessages (5);
        checker.reset();
        // Otherwise a signal left from this round could let a later blocking read straight
        // through.
        script->gate.reset();
    }
    mbtest::drainMessages (50);
    EXPECT_EQ (script->made, script->destroyed);
    // How many checks deliver depends on timing, so just the upper bound of one for each round is
    // certain.
    EXPECT_LE (delivered, 24);

    // And an undisturbed check still delivers.
    UpdateChecker::Config c;
    c.version = "1.0.0";
    c.productId = "heronswake-marigold-bass";
    c.requestFactory = scriptedFactory (script);
    // The last round had i = 23, and 23 % 3 is 2, so blocking is still on and would hold this
    // check for good.
    script->blockInRead = false;
    UpdateChecker checker (c);
    bool done = false;
    checker.checkNow ([&] (const Result& r) { done = r.ok; });
    EXPECT_TRUE (mbtest::drainUntil ([&] { return done; }));
}
