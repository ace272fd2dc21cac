#pragma once

// What the version badge and about panel tests share: a scripted request that never touches a
// network, a checker over a settings file of the test, and the product's badge Config.

#include "../panel/KitTestSupport.h"

#include "appkit/AboutConfig.h"
#include "appkit/AboutPanel.h"
#include "appkit/UpdateChecker.h"

#include <testkit/JuceTest.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace abouttest
{
using brightloom::appkit::UpdateChecker;
using brightloom::appkit::VersionBadge;
using Panel = brightloom::appkit::VersionBadge::Panel;

/** What the scripted requests answer. */
struct Script
{
    bool connects = true;
    int status = 200;
    std::string body;
    bool hold = false;                   // connect waits until released or cancelled
    juce::WaitableEvent released { true };
    std::atomic<int> made { 0 };
    juce::String address, headers;
};

class ScriptedRequest final : public UpdateChecker::Request
{
public:
    explicit ScriptedRequest (std::shared_ptr<Script> s) : script (std::move (s)) {}

    bool connect() override
    {
        if (script->hold)
            script->released.wait (20000);
        return ! cancelled && script->connects;
    }
    int statusCode() override { return script->status; }
    int read (void* buffer, int maximumBytes) override
    {
        if (cancelled)
            return 0;
        const auto n = std::min<std::size_t> (static_cast<std::size_t> (maximumBytes), script->body.size() - pos);
        std::memcpy (buffer, script->body.data() + pos, n);
        pos += n;
        return static_cast<int> (n);
    }
    bool finished() override { return ! cancelled && pos == script->body.size(); }
    void cancel() override
    {
        cancelled = true;
        script->released.signal();
    }

private:
    std::shared_ptr<Script> script;
    std::size_t pos = 0;
    std::atomic<bool> cancelled { false };
};

inline std::string siteReply (const std::string& latest, const std::string& extra = {})
{
    return R"({"schema":1,"latest":")" + latest + R"(","outdated":true)" + extra + "}";
}

inline constexpr const char* pageUrl = "https://heronswake.com/amps/marigold-bass?utm_source=marigold-bass&utm_medium=app";

/** A checker of this product over a settings file of its own, answered by the script. */
struct Checked
{
    mbtest::TempDir dir;
    juce::File settingsPath { juce::String ((dir.path() / "update.settings").string()) };
    juce::PropertiesFile settings { settingsPath, juce::PropertiesFile::Options {} };
    std::shared_ptr<Script> script = std::make_shared<Script>();

    UpdateChecker::Config checkerConfig (const juce::String& version = "1.0.0")
    {
        UpdateChecker::Config c;
        c.agentName = "marigold-bass";
        c.version = version;
        c.productId = "heronswake-marigold-bass";
        c.pageUrl = pageUrl;
        c.timeoutMs = 1000;
        c.settingsFile = [this] { return &settings; };
        c.requestFactory = [s = script] (const juce::String& address, const juce::String& headers, int) {
            ++s->made;
            s->address = address;
            s->headers = headers;
            return std::make_unique<ScriptedRequest> (s);
        };
        return c;
    }

    /** Automatic checks off, so that a badge made in a test starts nothing by itself. */
    void noAutomaticCheck()
    {
        settings.setValue ("updateAutoCheck", false);
        settings.saveIfNeeded();
    }
};

/** The about Config of this product, as its console makes it. */
inline VersionBadge::Config productConfig() { return zephyramp::aboutTheProduct ("MarigoldBass", {}, true); }

/** The text a label or link shows. */
inline juce::String shown (const juce::Label& label) { return label.getText(); }
inline juce::String shown (const juce::Button& button) { return button.getButtonText(); }

inline juce::Colour ink (const juce::Label& label) { return label.findColour (juce::Label::textColourId); }
inline juce::Colour ink (const juce::HyperlinkButton& link) { return link.findColour (juce::HyperlinkButton::textColourId); }
} // namespace abouttest
