#pragma once

// What the version badge and about panel tests share: a scripted request that never touches a
// network, a checker over a settings file of the test, and the product's badge Config.

#include "../panel/KitTestSupport.h"
#include "ScriptedRequest.h"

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

using requesttest::pageUrl;
using requesttest::Script;
using requesttest::ScriptedRequest;
using requesttest::siteReply;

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
        c.requestFactory = requesttest::scriptedFactory (script);
        return c;
    }

    /** Automatic checks off, so that a badge made in a test starts nothing by itself. */
    void noAutomaticCheck() { chooseAutomaticCheck (false); }

    /** The user's own choice of the "Automatically, once a day" toggle, as the about panel stores it. */
    void chooseAutomaticCheck (bool on)
    {
        settings.setValue ("updateAutoCheck", on);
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
