/*
 * Shows the plug-in's editor in a window, under a strip that appears when there is an audio
 * problem to report. MainContent listens to the editor, the mute setting and the device manager,
 * and refits itself when one of them changes; the window then follows its content's size. The
 * content uses the plug-in holder and its processor, so both teardown and reset stop playback
 * first, then delete the content, and only then the processor or holder. The window's position is
 * kept in the holder's settings.
 */
#include "standalone/StandaloneWindow.h"

namespace zephyramp::standalone
{
/** The editor below the notification strip, which says when no audio device is open (and why),
    when the one open has no output, or when input is muted to avoid a feedback loop. */
class StandaloneWindow::MainContent final : public juce::Component,
                                            private juce::Value::Listener,
                                            private juce::ChangeListener,
                                            private juce::ComponentListener
{
public:
    explicit MainContent (StandaloneWindow& w) : owner (w)
    {
        auto& holder = owner.getPluginHolder();
        // Captures the holder by reference, so this content must be deleted before the holder.
        notification.settingsButton.onClick = [&holder] { holder.showAudioSettingsDialog(); };
        // Added without being made visible; updateStrip shows it once there is a text.
        addChildComponent (notification);

        if (auto* processor = holder.processor.get())
        {
            // A processor without an editor of its own gets the generic parameter editor. The null
            // check below covers a createEditorIfNeeded that returns nothing.
            editor.reset (processor->hasEditor() ? processor->createEditorIfNeeded()
                                                 : new juce::GenericAudioProcessorEditor (*processor));
            if (editor != nullptr)
            {
                editor->addComponentListener (this);
                addAndMakeVisible (editor.get());
            }
        }

        mutedValue.referTo (holder.getMuteInputValue());
        mutedValue.addListener (this);
        holder.deviceManager.addChangeListener (this);
        // The content has no height yet, so this first call also sets the size. The listeners are
        // already registered, so later changes are not missed.
        updateStrip();
        fitToEditor();
    }

    ~MainContent() override
    {
        owner.getPluginHolder().deviceManager.removeChangeListener (this);
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            // The processor must forget its active editor before the editor is deleted, or it
            // would keep a pointer to a dead component.
            if (auto* processor = owner.getAudioProcessor())
                processor->editorBeingDeleted (editor.get());
            editor = nullptr;
        }
    }

    bool editorResizable() const { return editor != nullptr && editor->isResizable(); }

    void resized() override
    {
        auto r = getLocalBounds();
        if (showingStrip)
            notification.setBounds (r.removeFromTop (stripHeight));
        if (editor != nullptr)
        {
            // Setting the editor's bounds calls componentMovedOrResized. The guard marks the
            // change as ours, so it does not start another fitToEditor.
            const juce::ScopedValueSetter<bool> guard (resizingEditor, true);
            editor->setBounds (r);
        }
    }

private:
    static constexpr int stripHeight = 30;

    struct Strip final : public juce::Component
    {
        Strip()
        {
            settingsButton.setButtonText ("Settings...");
            addAndMakeVisible (settingsButton);
        }
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::darkgoldenrod);
            g.setColour (juce::Colours::white);
            g.setFont (15.0f);
            // Leaves the right end to the button: in a strip 600 wide the text spans 8 to 492 and
            // the button 506 to 594.
            g.drawText (text, getLocalBounds().reduced (8, 0).withTrimmedRight (100), juce::Justification::centredLeft, true);
        }
        void resized() override { settingsButton.setBounds (getLocalBounds().removeFromRight (100).reduced (6, 4)); }
        juce::TextButton settingsButton;
        juce::String text;
    };

    void valueChanged (juce::Value&) override { updateStrip(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { updateStrip(); }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // Reacts when the editor resizes itself, but not when resized() gave it new bounds.
        if (wasResized && ! resizingEditor)
            fitToEditor();
    }

    void updateStrip()
    {
        auto& holder = owner.getPluginHolder();
        const auto problem = holder.deviceProblem();
        const bool muted = holder.getProcessorHasPotentialFeedbackLoop() && static_cast<bool> (mutedValue.getValue());
        const auto* device = holder.deviceManager.getCurrentAudioDevice();
        // A device problem takes precedence over the mute notice. The prefix tells an open device
        // that gives no sound from having no device at all.
        const auto text = problem.isNotEmpty() ? (device != nullptr ? "Nothing is heard: " : "No audio device is open: ") + problem
                                               : muted ? juce::String ("Audio input is muted to avoid feedback loop") : juce::String();
        if (text != notification.text)
        {
            notification.text = text;
            notification.repaint();
        }
        const bool show = text.isNotEmpty();
        // A new message in a strip that is already showing needs just the repaint above. The
        // height test lets the constructor's first call through, when nothing has been laid out.
        if (show == showingStrip && getHeight() > 0)
            return;
        showingStrip = show;
        notification.setVisible (show);
        fitToEditor();
    }

    // Sizes the content from the editor, the reverse of resized(). A 600 by 400 editor with the
    // strip showing gives 600 by 430; resized() then takes 30 off the top and hands the editor its
    // 400 back. Without an editor the area is 400 by 300.
    void fitToEditor()
    {
        const int w = editor != nullptr ? editor->getWidth() : 400;
        const int h = editor != nullptr ? editor->getHeight() : 300;
        setSize (w, h + (showingStrip ? stripHeight : 0));
        // setSize calls resized() just when the size changes, so the layout is run here for the
        // case where it stays the same.
        resized();
    }

    StandaloneWindow& owner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    Strip notification;
    juce::Value mutedValue;
    bool showingStrip = false;
    bool resizingEditor = false;
};

StandaloneWindow::StandaloneWindow (const juce::String& title, juce::Colour backgroundColour,
                                    std::unique_ptr<PluginHolder> holder)
    : DocumentWindow (title, backgroundColour, DocumentWindow::minimiseButton | DocumentWindow::closeButton),
      pluginHolder (std::move (holder))
{
    setUsingNativeTitleBar (false);
    setTitleBarTextCentred (true);
    // The button belongs to the window frame, not to the content. Naming Component avoids
    // ResizableWindow's debug version, which objects to children added directly to the window.
    Component::addAndMakeVisible (optionsButton);
    optionsButton.addListener (this);
    optionsButton.setTriggeredOnMouseDown (true);

    auto* content = new MainContent (*this);
    // Passing true makes the window take the content's size. placeWindow must come later, as it
    // centres and clamps using that size.
    setContentOwned (content, true);
    setResizable (content->editorResizable(), false);
    placeWindow();
}

StandaloneWindow::~StandaloneWindow()
{
    if (auto* props = pluginHolder->settings.get())
    {
        // Read the settings pointer and store the position while the holder still exists.
        props->setValue ("windowX", getX());
        props->setValue ("windowY", getY());
    }
    pluginHolder->stopPlaying();
    // MainContent's destructor reaches the device manager and the processor through the holder, so
    // the content must go before the holder is released.
    clearContentComponent();
    pluginHolder = nullptr;
}

void StandaloneWindow::placeWindow()
{
    auto* props = pluginHolder->settings.get();
    // -100 stands for "nothing saved". If either coordinate has that value, the window is centred
    // on the primary display.
    const int x = props != nullptr ? props->getIntValue ("windowX", -100) : -100;
    const int y = props != nullptr ? props->getIntValue ("windowY", -100) : -100;
    auto& displays = juce::Desktop::getInstance().getDisplays();
    if (x != -100 && y != -100)
    {
        if (const auto* display = displays.getDisplayForPoint ({ x, y }))
        {
            setBoundsConstrained (getBounds().withPosition (x, y));
            const auto area = display->userArea;
            // Keeps the whole window inside the display's usable area. On an area from 0 to 1920,
            // a window 600 wide saved at x = 1800 moves to 1320. The jmax keeps the upper limit
            // from falling below the lower one when the window is larger than the area; it then
            // sits at the top left.
            setTopLeftPosition (juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - getWidth()), x),
                                juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - getHeight()), y));
            return;
        }
    }
    if (const auto* primary = displays.getPrimaryDisplay())
        setCentrePosition (primary->userArea.getCentre());
}

void StandaloneWindow::resized()
{
    DocumentWindow::resized();
    // The base class lays out the title bar first; the button is then placed at its left end.
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

void StandaloneWindow::closeButtonPressed()
{
    // Saved before quit is requested, while the processor is still there.
    pluginHolder->savePluginState();
    juce::JUCEApplicationBase::quit();
}

void StandaloneWindow::buttonClicked (juce::Button*)
{
    showOptionsMenu();
}

void StandaloneWindow::showOptionsMenu()
{
    juce::PopupMenu m;
    m.addItem (audioSettings, "Audio/MIDI Settings...");
    m.addSeparator();
    m.addItem (saveState, "Save current state...");
    m.addItem (loadState, "Load a saved state...");
    m.addSeparator();
    m.addItem (resetState, "Reset to default state");
    // The menu is asynchronous, so the window may be gone when a choice arrives. The safe pointer
    // is null by then and the result is dropped.
    juce::Component::SafePointer<StandaloneWindow> safe (this);
    m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (optionsButton), [safe] (int result) {
        if (safe != nullptr)
            safe->handleMenuResult (result);
    });
}

void StandaloneWindow::handleMenuResult (int result)
{
    switch (result)
    {
        case audioSettings: pluginHolder->showAudioSettingsDialog(); break;
        case saveState: pluginHolder->askUserToSaveState(); break;
        case loadState: pluginHolder->askUserToLoadState(); break;
        case resetState: resetToDefaultState(); break;
        // Dismissing the menu gives 0, which is why the item ids start at 1.
        default: break;
    }
}

// The order matters. Audio stops before the processor goes, and the editor is deleted before the
// processor it refers to. The saved state is removed before createPlugin, so there is no old state
// left to restore, and playback starts once the new content is in place. The window stays where it
// is.
void StandaloneWindow::resetToDefaultState()
{
    pluginHolder->stopPlaying();
    clearContentComponent();
    pluginHolder->deletePlugin();
    if (auto* props = pluginHolder->settings.get())
        props->removeValue ("filterState");
    pluginHolder->createPlugin();
    auto* content = new MainContent (*this);
    setContentOwned (content, true);
    setResizable (content->editorResizable(), false);
    pluginHolder->startPlaying();
}
} // namespace zephyramp::standalone
