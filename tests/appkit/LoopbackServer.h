#pragma once

// A tiny HTTP server on 127.0.0.1 for the tests of the real web transport: one connection at a
// time, each answered by the test's handler, whole, cut short, or stalled until released.

#include "appkit/UpdateChecker.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mbtest
{
class LoopbackServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        /** Body bytes actually sent (the announced length stays the whole body's); all by default. */
        std::size_t sendBytes = std::string::npos;
        /** After sending, hold the connection open until the server is released or destroyed. */
        bool stall = false;
    };

    /** Given the request's head (request line and headers), the reply. */
    using Handler = std::function<Reply (const std::string& head)>;

    explicit LoopbackServer (Handler handler);
    ~LoopbackServer();

    LoopbackServer (const LoopbackServer&) = delete;
    LoopbackServer& operator= (const LoopbackServer&) = delete;

    /** "http://127.0.0.1:<port>". */
    std::string base() const;
    /** The heads of the requests received so far. */
    std::vector<std::string> heads() const;
    /** Lets go of a stalled connection (it is closed). */
    void release();

private:
    void serve();
    void answer (int client);

    Handler handler;
    int listener = -1;
    int wake[2] { -1, -1 };
    int port = 0;
    std::atomic<bool> stopping { false };
    mutable std::mutex lock;
    std::vector<std::string> received;
    std::thread thread;
};
/** The update checker's requests sent to the server instead, by the built-in web transport (the
    checker only builds "https://" addresses; the path and the headers are kept). */
inline brightloom::appkit::UpdateChecker::RequestFactory toLoopback (const LoopbackServer& server)
{
    using brightloom::appkit::UpdateChecker;
    return [base = server.base()] (const juce::String& address, const juce::String& headers, int timeoutMs) {
        const auto path = address.fromFirstOccurrenceOf ("://", false, false).fromFirstOccurrenceOf ("/", true, false);
        return std::make_unique<UpdateChecker::WebRequest> (juce::String (base) + path, headers, timeoutMs);
    };
}
} // namespace mbtest
