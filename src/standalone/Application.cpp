// The application object: opens the standalone window over a plug-in holder, or the holder alone
// when there is no display, keeps "standalone.settings", and saves everything when asked to quit.
#include "standalone/Application.h"

#include "appkit/ProductInfo.h"
#include "panel/Titles.h"
#include "standalone/InputPicker.h"
#include "standalone/MenuLink.h"
#include "standalone/PluginHolder.h"
#include "standalone/StandaloneSettings.h"
#include "standalone/StandaloneWindow.h"

namespace zephyramp::standalone
{
namespace
{
// Timer and framework callbacks both drive this on the message thread. After initialise, either
// mainWindow or pluginHolder is set, depending on the display, so the quit path tests each for
// null.
class StandaloneApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    ~StandaloneApp() override
    {
        // The holder works through a raw pointer to the settings, so the settings must be
        // destroyed last.
        pluginHolder = nullptr;
        mainWindow = nullptr;
        settings = nullptr;
    }

    const juce::String getApplicationName() override { return "Marigold Bass"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        linkConsoleMenus();
        standalone::installQuitSignals();
        // Has timerCallback poll for a quit signal, which is then noticed within about 50 ms while
        // the message loop runs.
        startTimer (50);

        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            pluginHolder = createPluginHolder();
        }
        else
        {
            const auto* info = findProductInfo (std::string_view ("MarigoldBass"));
            const auto title = info != nullptr ? face::curlApostrophes (*info) : getApplicationName();
            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
                title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                createPluginHolder());
            mainWindow->setVisible (true);
        }

        // The console installs the picker when it is built; the application does it too, so
        // that inputs are picked with any editor and without a window.
        standaloneInputs::ensurePicker();
    }

    std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder()
    {
        // Opened on the first call and owned by the application: the false after the pointer tells
        // the holder not to delete it.
        if (settings == nullptr)
            settings = standalone::openStandaloneSettings (standalone::standaloneSettingsFile());
        return std::make_unique<juce::StandalonePluginHolder> (settings.get(), false, juce::String(), nullptr,
                                                               juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
    }

    void systemRequestedQuit() override
    {
        // State is saved before dialogs are dealt with, so it is stored even if the quit is
        // delayed; a repeated pass simply saves again.
        if (pluginHolder != nullptr)
            pluginHolder->savePluginState();
        if (mainWindow != nullptr)
            mainWindow->getPluginHolder().savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            // Cancelled modal components need the message loop to finish closing, so the quit
            // starts over 100 ms later. The lambda looks the application up again instead of
            // capturing this, since it may be gone by then.
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

    void shutdown() override
    {
        stopTimer();
        // Holder and window go before saveIfNeeded(), so whatever they change in the settings
        // while closing still reaches the file.
        pluginHolder = nullptr;
        mainWindow = nullptr;
        if (settings != nullptr)
            settings->saveIfNeeded();
    }

private:
    void timerCallback() override
    {
        // Sends a signal down the same path as a quit requested by the system, so state is saved
        // and dialogs are closed first.
        if (standalone::takeQuitSignal())
            systemRequestedQuit();
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
};

} // namespace

juce::JUCEApplicationBase* createStandaloneApp()
{
    return new StandaloneApp();
}
} // namespace zephyramp::standalone

