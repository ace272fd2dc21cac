#pragma once

// A scripted update request for the tests of the checker, the badge and the about panel: it
// answers what its script says and never touches a network.

#include "appkit/UpdateChecker.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace requesttest
{
// What a faked request does. Every request of these tests is faked: nothing goes to a network.
struct Script
{
    bool connects = true;
    int status = 200;
    std::string body;
    bool finished = true;      // the transport's verdict once the body is used up
    bool blockInConnect = false;
    bool blockInRead = false;  // the first read waits
    juce::WaitableEvent gate { true };  // opened by the test or by a cancel

    std::atomic<int> made { 0 }, cancels { 0 }, destroyed { 0 };
    juce::String address, headers;
    int timeoutMs = 0;
};

class ScriptedRequest final : public brightloom::appkit::UpdateChecker::Request
{
public:
    explicit ScriptedRequest (std::shared_ptr<Script> s) : script (std::move (s)) {}
    ~ScriptedRequest() override { ++script->destroyed; }

    bool connect() override
    {
        if (script->blockInConnect)
            script->gate.wait (20000);
        return ! cancelled && script->connects;
    }

    int statusCode() override { return script->status; }

    int read (void* buffer, int maximumBytes) override
    {
        if (script->blockInRead && pos == 0)
            script->gate.wait (20000);
        if (cancelled)
            return 0;
        const auto n = std::min<std::size_t> (static_cast<std::size_t> (maximumBytes), script->body.size() - pos);
        std::memcpy (buffer, script->body.data() + pos, n);
        pos += n;
        return static_cast<int> (n);
    }

    bool finished() override { return ! cancelled && script->finished && pos == script->body.size(); }

    void cancel() override
    {
        cancelled = true;
        ++script->cancels;
        script->gate.signal();
    }

private:
    std::shared_ptr<Script> script;
    std::size_t pos = 0;
    std::atomic<bool> cancelled { false };
};

inline brightloom::appkit::UpdateChecker::RequestFactory scriptedFactory (std::shared_ptr<Script> script)
{
    return [script] (const juce::String& address, const juce::String& headers, int timeoutMs) {
        ++script->made;
        script->address = address;
        script->headers = headers;
        script->timeoutMs = timeoutMs;
        return std::make_unique<ScriptedRequest> (script);
    };
}

inline std::string siteReply (const std::string& latest, const std::string& extra = {})
{
    return R"({"schema":1,"latest":")" + latest + R"(","outdated":true)" + extra + "}";
}

inline constexpr const char* pageUrl = "https://heronswake.com/amps/marigold-bass?utm_source=marigold-bass&utm_medium=app";
} // namespace requesttest
