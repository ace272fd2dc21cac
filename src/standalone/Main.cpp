// The application entry point: opens the default audio device and runs the processor on it.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

juce::AudioProcessor* createPluginFilter();

namespace
{
class MainWindow final : public juce::DocumentWindow
{
public:
    MainWindow (juce::AudioProcessor& processor)
        : DocumentWindow (MB_APP_NAME, juce::Colours::black, DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        if (auto* editor = processor.createEditorIfNeeded())
            setContentOwned (editor, true);
        setResizable (true, false);
        centreWithSize (juce::jmax (getWidth(), 640), juce::jmax (getHeight(), 360));
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class Application final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return MB_APP_NAME; }
    const juce::String getApplicationVersion() override { return MB_APP_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        processor.reset (createPluginFilter());
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        const auto error = devices.initialiseWithDefaultDevices (2, 2);
        if (error.isNotEmpty())
            juce::Logger::writeToLog ("Audio device: " + error);
        player.setProcessor (processor.get());
        devices.addAudioCallback (&player);

        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
            window = std::make_unique<MainWindow> (*processor);
    }

    void shutdown() override
    {
        window.reset();
        devices.removeAudioCallback (&player);
        player.setProcessor (nullptr);
        devices.closeAudioDevice();
        processor.reset();
    }

private:
    juce::AudioDeviceManager devices;
    juce::AudioProcessorPlayer player;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<MainWindow> window;
};
} // namespace

START_JUCE_APPLICATION (Application)
