#pragma once

#include "standalone/PluginHolder.h"

namespace zephyramp::standalone
{
/** The application window: a title bar with an "Options" button, the processor's editor and a
    strip that says when input is muted to avoid a feedback loop. It owns its plug-in holder.
    Message thread only. */
class StandaloneWindow : public juce::DocumentWindow, private juce::Button::Listener
{
public:
    StandaloneWindow (const juce::String& title, juce::Colour backgroundColour, std::unique_ptr<PluginHolder> holder);
    ~StandaloneWindow() override;

    PluginHolder& getPluginHolder() noexcept { return *pluginHolder; }
    juce::AudioProcessor* getAudioProcessor() const noexcept { return pluginHolder->processor.get(); }
    juce::AudioDeviceManager& getDeviceManager() const noexcept { return pluginHolder->deviceManager; }

    /** Deletes the processor, forgets "filterState" and starts again with a fresh processor. */
    void resetToDefaultState();

    void closeButtonPressed() override;
    void resized() override;

    /** The options menu item ids. */
    enum MenuItem
    {
        audioSettings = 1,
        saveState = 2,
        loadState = 3,
        resetState = 4
    };

private:
    class MainContent;

    void buttonClicked (juce::Button*) override;
    void showOptionsMenu();
    void handleMenuResult (int result);
    void placeWindow();

    juce::TextButton optionsButton { "Options" };
    std::unique_ptr<PluginHolder> pluginHolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneWindow)
};
} // namespace zephyramp::standalone

namespace juce
{
using StandaloneFilterWindow = zephyramp::standalone::StandaloneWindow;
} // namespace juce
