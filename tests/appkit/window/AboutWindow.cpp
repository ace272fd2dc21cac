// The version badge on a stand-in console, with the about overlay open over it, for a look by eye:
//   mb_about_window <snapshot.png> [<ready file> <quit file>]
// The update check is answered by a fake request (release 1.2.0), nothing goes to a network. The
// window writes its own snapshot once painted, then touches the ready file and waits, up to 30 s,
// for the quit file, so that a script can take a screenshot of the screen.
#include "appkit/AboutConfig.h"
#include "appkit/AboutPanel.h"
#include "appkit/UpdateChecker.h"
#include "panel/Typography.h"
#include "processor/UpdateStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <iostream>

namespace appkit = brightloom::appkit;

namespace
{
/** A release service in memory: every request is answered with release 1.2.0. */
class CannedRequest final : public appkit::UpdateChecker::Request
{
public:
    bool connect() override { return ! cancelled; }
    int statusCode() override { return 200; }
    int read (void* buffer, int maximumBytes) override
    {
        const auto n = std::min<std::size_t> (static_cast<std::size_t> (maximumBytes), body.size() - pos);
        std::memcpy (buffer, body.data() + pos, n);
        pos += n;
        return static_cast<int> (n);
    }
    bool finished() override { return pos == body.size(); }
    void cancel() override { cancelled = true; }

private:
    std::string body = R"({"schema":1,"latest":"1.2.0","outdated":true,"notes":"Quieter gate"})";
    std::size_t pos = 0;
    std::atomic<bool> cancelled { false };
};

/** A dark stand-in for the console, with the badge in its top right corner. */
class Console final : public juce::Component
{
public:
    explicit Console (appkit::UpdateChecker& checker)
        : badge (&checker, zephyramp::aboutTheProduct ("MarigoldBass", {}, true), "Standalone")
    {
        badge.setTypeface (zephyramp::face::faceTypeface());
        addAndMakeVisible (badge);
        setSize (1672, 941);  // the console's stage
    }

    void resized() override { badge.setBounds (getWidth() - 110, 14, 96, 34); }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff15141d));
        g.setColour (juce::Colour (0xff232130));
        for (int x = 0; x < getWidth(); x += 40)
            g.fillRect (x, 0, 1, getHeight());
        g.setColour (juce::Colour (0xffc9b8f5));
        g.setFont (zephyramp::face::faceFont (26.0f));
        g.drawText ("MARIGOLD BASS", 30, 16, 400, 34, juce::Justification::centredLeft);
    }

    appkit::VersionBadge badge;
};

/** The window program is an application of the framework's own, so that the framework handles the
    X errors of a display without a window manager as an application's. */
class AboutWindowApp final : public juce::JUCEApplication,
                             private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "About window"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        args = getCommandLineParameterArray();
        if (args.isEmpty())
        {
            std::cerr << "usage: mb_about_window <snapshot.png> [<ready file> <quit file>]\n";
            setApplicationReturnValue (2);
            quit();
            return;
        }
        store = zephyramp::prefs::UpdateStore::forProduct ("MarigoldBass");
        // A user who ticked "Automatically, once a day": a fresh install asks nothing by itself.
        store->file.setValue ("updateAutoCheck", true);
        appkit::UpdateChecker::Config config;
        config.agentName = "marigold-bass";
        config.version = "1.0.0";
        config.productId = "heronswake-marigold-bass";
        config.pageUrl = zephyramp::productPageLink ("MarigoldBass", true);
        config.settingsFile = [file = &store->file] { return file; };
        config.requestFactory = [] (const juce::String&, const juce::String&, int) { return std::make_unique<CannedRequest>(); };
        checker = std::make_unique<appkit::UpdateChecker> (config);

        // The console opens; its badge starts the day's check, which finds 1.2.0.
        console = std::make_unique<Console> (*checker);
        if (args.size() >= 3 && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        {
            console->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            console->setTopLeftPosition (10, 30);
            console->setVisible (true);
        }
        started = juce::Time::getMillisecondCounter();
        startTimer (50);
    }

    void shutdown() override
    {
        stopTimer();
        console = nullptr;
        checker = nullptr;
        store = nullptr;
    }

private:
    void timerCallback() override
    {
        const auto elapsed = juce::Time::getMillisecondCounter() - started;
        auto& badge = console->badge;
        if (! opened && (checker->updateAvailable() || elapsed > 5000))
        {
            badge.refreshMark();
            badge.showAbout (console.get());
            opened = true;
            openedAt = elapsed;
        }
        if (opened && snapshotAt == 0 && elapsed > openedAt + 800)
        {
            snapshotAt = elapsed;
            writeSnapshot();
            std::cout << "update known: " << (checker->updateAvailable() ? "yes" : "no")
                      << ", overlay: " << (badge.getOverlay() != nullptr ? "open" : "closed") << "\n";
            if (badge.getOverlay() == nullptr || ! checker->updateAvailable())
                setApplicationReturnValue (1);
            if (args.size() < 3 || ! console->isOnDesktop())
            {
                quit();
                return;
            }
            juce::File::getCurrentWorkingDirectory().getChildFile (args[1]).replaceWithText ("shown\n");
        }
        if (snapshotAt != 0 && (juce::File::getCurrentWorkingDirectory().getChildFile (args[2]).exists() || elapsed > 30000))
        {
            stopTimer();
            quit();
        }
    }

    void writeSnapshot()
    {
        const auto image = console->createComponentSnapshot (console->getLocalBounds(), true, 1.0f);
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
            setApplicationReturnValue (1);
    }

    juce::StringArray args;
    std::shared_ptr<zephyramp::prefs::UpdateStore> store;
    std::unique_ptr<appkit::UpdateChecker> checker;
    std::unique_ptr<Console> console;
    bool opened = false;
    juce::uint32 started = 0, openedAt = 0, snapshotAt = 0;
};
} // namespace

START_JUCE_APPLICATION (AboutWindowApp)
