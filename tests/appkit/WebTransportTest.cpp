// The update checker's built-in transport against a real HTTP server of the test on 127.0.0.1.
#include "LoopbackServer.h"

#include "appkit/BackgroundGet.h"
#include "appkit/UpdateChecker.h"

#include <testkit/JuceTest.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using brightloom::appkit::BackgroundGet;
using brightloom::appkit::UpdateChecker;
using Reply = mbtest::LoopbackServer::Reply;

namespace
{
// Reads in pieces of up to 1024 bytes until a read gives 0 or less. A reply that broke off ends
// the loop just as a whole one does, so the caller has to ask finished() to tell them apart.
std::string readAll (UpdateChecker::WebRequest& request)
{
    std::string body;
    char piece[1024];
    for (int got; (got = request.read (piece, sizeof (piece))) > 0;)
        body.append (piece, static_cast<std::size_t> (got));
    return body;
}

// The count covers the whole process, so each test ends by waiting for zero; a transfer still
// running would otherwise be counted in the next test.
bool transferThreadsEnd() { return mbtest::drainUntil ([] { return BackgroundGet::runningThreads() == 0; }, 10000); }

} // namespace

TEST (WebTransport, WholeCutShortAndRefusedReplies)
{
    const std::string body = R"({"schema":1,"latest":"1.2.0","outdated":true})";
    struct Case
    {
        const char* what;
        Reply reply;
        bool finished;
    };
    // The second row sends 10 of the body's bytes, so the reader gets {"schema": with status 200
    // and still must not count as finished.
    const Case cases[] = {
        { "whole", { 200, body }, true },
        { "cut short", { 200, body, 10 }, false },
        { "not found", { 404, "{}" }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new server for each case, so its list of heads holds this case's request alone.
        mbtest::LoopbackServer server ([&] (const std::string&) { return c.reply; });
        UpdateChecker::WebRequest request (server.base() + "/api/latest?product=heronswake-marigold-bass&v=1.0.0",
                                           "User-Agent: marigold-bass-UpdateChecker\r\nAccept: application/json", 2000);
        // A 404 reply connects too: connect() tells that an answer came, and the status is judged
        // apart from it.
        ASSERT_TRUE (request.connect());
        EXPECT_EQ (request.statusCode(), c.reply.status);
        const auto got = readAll (request);
        if (c.reply.status == 200)
            EXPECT_EQ (got, c.reply.body.substr (0, c.reply.sendBytes));
        else
            EXPECT_TRUE (got.empty());  // only a 200 body is fetched
        EXPECT_EQ (request.finished(), c.finished);

        // Exactly one head means the request was sent once, with no retry after the short or
        // refused reply.
        const auto heads = server.heads();
        ASSERT_EQ (heads.size(), 1u);
        EXPECT_TRUE (juce::String (heads[0]).startsWith ("GET /api/latest?product=heronswake-marigold-bass&v=1.0.0 HTTP/1.1"));
        EXPECT_TRUE (juce::String (heads[0]).contains ("User-Agent: marigold-bass-UpdateChecker\r\n"));
        EXPECT_TRUE (juce::String (heads[0]).contains ("Accept: application/json\r\n"));
    }
    EXPECT_TRUE (transferThreadsEnd());
}

TEST (WebTransport, NothingListeningIsNoConnection)
{
    // The address outlives the server, which is gone at the end of the block, so the connection
    // below goes to a port that was just given up.
    std::string base;
    {
        mbtest::LoopbackServer closed ([] (const std::string&) { return Reply {}; });
        base = closed.base();
    }
    UpdateChecker::WebRequest request (base + "/api/latest", "Accept: application/json", 2000);
    EXPECT_FALSE (request.connect());
    char piece[16];
    EXPECT_EQ (request.read (piece, sizeof (piece)), 0);
    // An empty body after a failed connection must not pass for a complete one.
    EXPECT_FALSE (request.finished());
    EXPECT_TRUE (transferThreadsEnd());
}

TEST (WebTransport, CancelFreesAReadThatWaitsOnAStalledReply)
{
    // The reply stops after its first bytes and the connection stays open.
    mbtest::LoopbackServer server ([] (const std::string&) { return Reply { 200, std::string (4000, ' ') + "{}", 100, true }; });
    // The timeout is far above the 100 ms allowed below, so a read that only ended by timing out
    // would fail the test.
    UpdateChecker::WebRequest request (server.base() + "/stalls", "Accept: application/json", 5000);
    ASSERT_TRUE (request.connect());
    EXPECT_EQ (request.statusCode(), 200);

    std::atomic<double> cancelledAt { 0.0 };
    std::thread canceller ([&] {
        // Gives the main thread time to be waiting inside read() before the cancel comes.
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        cancelledAt = juce::Time::getMillisecondCounterHiRes();
        request.cancel();
    });
    char piece[1024];
    // The 100 bytes that did arrive are not handed out once the request is cancelled. The check is
    // not a fatal one, so the join below is always reached.
    EXPECT_EQ (request.read (piece, sizeof (piece)), 0);
    const auto returned = juce::Time::getMillisecondCounterHiRes();
    canceller.join();
    EXPECT_GT (cancelledAt.load(), 0.0);
    EXPECT_LT (returned - cancelledAt.load(), 100.0);
    EXPECT_FALSE (request.finished());

    // The transfer left behind ends by itself.
    EXPECT_TRUE (transferThreadsEnd());
}

TEST (WebTransport, QuittingDuringAStalledCheckDoesNotWaitForTheNetwork)
{
    mbtest::LoopbackServer server ([] (const std::string&) { return Reply { 200, R"({"schema":1,"latest":"1.2.0",)", 10, true }; });
    UpdateChecker::Config config;
    config.agentName = "marigold-bass";
    config.version = "1.0.0";
    config.productId = "heronswake-marigold-bass";
    config.timeoutMs = 30000;  // the stall would hold a check for a minute
    config.requestFactory = mbtest::toLoopback (server);

    // Shared with the callback by value, so the counter stays valid even if a result were
    // delivered after the checker is gone.
    auto delivered = std::make_shared<int> (0);
    auto checker = std::make_unique<UpdateChecker> (config);
    checker->checkNow ([delivered] (const UpdateChecker::Result&) { ++*delivered; });
    // A head on the server proves the check is under way; the pause after it lets the check reach
    // the stalled body.
    ASSERT_TRUE (mbtest::drainUntil ([&] { return ! server.heads().empty(); }));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    checker.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 250.0);
    // Runs messages still queued, so a result posted before the checker went would show up in the
    // count.
    mbtest::drainMessages (50);
    EXPECT_EQ (*delivered, 0);
    // The server is still alive here, so the transfer has to end without the connection being
    // closed by the server's destruction.
    EXPECT_TRUE (transferThreadsEnd());
}
