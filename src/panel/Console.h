#pragma once

// The console: the editor every product face is built on. It lays every widget on a 1672 x 941
// stage scaled and letterboxed in its window, binds them both ways to the processor's parameters,
// shows the undo history and the four registers, switches channels, shows the tuner, refreshes its
// readouts four times a second and applies MIDI commands from a 100 Hz poll.
//
// A product face hands its Places and Look (and its background picture) to the constructor and
// changes the console's behaviour only through the virtual hooks. Everything runs on the message
// thread; the console reads the audio side only through the processor's published atomics.

#include "panel/ArtKnob.h"
#include "panel/ChannelStrip.h"
#include "panel/ConsoleBindings.h"
#include "panel/ConsoleCommands.h"
#include "panel/ConsoleMenus.h"
#include "panel/ConsoleRecords.h"
#include "panel/ConsoleSeams.h"
#include "panel/Emblem.h"
#include "panel/GateLearner.h"
#include "panel/KeyLayout.h"
#include "panel/KeyPlan.h"
#include "panel/Lamp.h"
#include "panel/Legend.h"
#include "panel/MenuRecord.h"
#include "panel/NameTag.h"
#include "panel/Picture.h"
#include "panel/PresetMenus.h"
#include "panel/PushButton.h"
#include "panel/SegmentMeter.h"
#include "panel/Sheet.h"
#include "panel/Sliders.h"
#include "panel/TunerFace.h"
#include "panel/WebExportSeam.h"
#include "params/ParameterRef.h"
#include "processor/FaceView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zephyramp
{
struct ProductInfo;

namespace channels
{
class Engine;
class Channels;
class Presets;
} // namespace channels
} // namespace zephyramp

namespace zephyramp::face
{
class Console : public juce::AudioProcessorEditor,
                public juce::FileDragAndDropTarget,
                public juce::Timer
{
public:
    using Row = ConsoleRow;
    using Places = ConsolePlaces;
    using Look = ConsoleLook;
    using SwitchSpot = face::SwitchSpot;

    static constexpr int stageWidth = 1672, stageHeight = 941;

    using HoverSpot = face::HoverSpot;

    /** A timer that runs its action on every tick. */
    class Pulse : public juce::Timer
    {
    public:
        ~Pulse() override;
        std::function<void()> action;
        void timerCallback() override;
    };

    using After = face::After;

    /** Builds the whole console over the processor's face view (the processor must have a
        channel engine). The picture is owned; the Look is read only while this runs. */
    Console (FaceView& processor, std::unique_ptr<Picture> picture, const Places& places, const Look& look);
    ~Console() override;

    //==========================================================================
    // Hooks a face overrides.

    /** The active channel at the start of every channel refresh. */
    virtual void channelChanged (int channel);
    /** A key press without modifiers that the console did not use; true when the face used it. */
    virtual bool faceKeyPressed (const juce::KeyPress& key);
    /** Switches the channel (MIDI program changes come here). */
    virtual void selectChannel (int channel);
    /** MIDI controller 20 (value above 63). */
    virtual void midiSwitch (bool on);
    /** The settings menu's window sections: "WINDOW" with "Full screen" in the standalone. */
    virtual void addWindowSections (MenuRecord& menu);
    /** A left click on the bare stage outside the tuner; true when the face used it. */
    virtual bool faceClicked (juce::Point<int> stagePoint);
    /** A popup click on the bare stage; true when the face handled it (nothing else opens). */
    virtual bool facePopup (juce::Point<int> stagePoint);
    /** After every resize, with the stage transform set. */
    virtual void layoutFace();
    /** The face's share of the developer web export. */
    virtual void webExtras (const juce::File& folder, juce::DynamicObject& description, juce::DynamicObject& extra);
    /** The 4 Hz refresh. */
    void timerCallback() override;
    /** After every key layout pass. */
    virtual void placeReadouts (const KeyLayout& layout);

    //==========================================================================
    // Framework overrides.
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    //==========================================================================
    // Bindings (ConsoleBindings).

    /** An attachment whose callback gets every change of the parameter (in its own units); kept
        for the console's life, no first update. Null for an id the tree lacks. */
    juce::ParameterAttachment* follow (const juce::String& id, std::function<void (float)> onChange)
    {
        return bindings.follow (id, std::move (onChange));
    }
    juce::ParameterAttachment* follow (params::Key key, std::function<void (float)> onChange)
    {
        return follow (params::idOf (key), std::move (onChange));
    }

    //==========================================================================
    // Channel strip (ChannelStrip).

    /** The tone knobs, the keys and the cabinet slider and caption for the active channel. */
    void refreshChannel() { strip.refreshChannel(); }
    /** The cabinet slider remade for a new number of cabinets, then the channel refreshed. */
    void cabinetsChanged() { strip.cabinetsChanged(); }
    /** Imports the files as user cabinets off the message thread and selects the first new one. */
    void addCabinetFiles (const juce::StringArray& paths) { strip.addCabinetFiles (paths); }
    std::vector<SwitchSpot> switchSpotsFor (int channel) { return strip.switchSpotsFor (channel); }
    KeyLayout keyLayoutFor (int channel) { return strip.keyLayoutFor (channel); }

    //==========================================================================
    // Commands (ConsoleCommands).

    void endTapTempo() { commands.endTapTempo(); }
    void tapTempo() { commands.tapTempo(); }
    void toggleGate() { commands.toggleGate(); }
    /** The history display, the register keys and the channel; posts a state repair when needed. */
    void refreshHistory() { commands.refreshHistory(); }
    void undo() { commands.undo(); }
    void redo() { commands.redo(); }
    void selectRegister (int index) { commands.selectRegister (index); }
    void setDriveSteps (bool steps) { commands.setDriveSteps (steps); }
    /** The drive knob's display mapping: with drive steps on, the nearest capture position. */
    float snapDrive (float position) const { return commands.snapDrive (position); }
    void applyMidiCommands() { commands.applyMidiCommands(); }

    /** A door caption (the gate's, the limiter's): the reading colour, a heavier stroke, fitted
        to its place on the stage (rotated about its centre by a non-zero angle). */
    void placeDoor (Legend& legend, const juce::String& text, juce::Rectangle<float> area, float angle);
    void showSheet (std::unique_ptr<juce::Component> panel);
    void setFullScreen (bool on);

    //==========================================================================
    // Menus (ConsoleMenus). Each builder makes the menu's record anew; each show opens it
    // (toPopup) at the mouse or its widget.

    MenuRecord driveMenu() { return menus.driveMenu(); }
    MenuRecord delayMenu() { return menus.delayMenu(); }
    MenuRecord reverbMenu() { return menus.reverbMenu(); }
    MenuRecord registerMenu (int index) { return menus.registerMenu (index); }
    MenuRecord settingsMenu() { return menus.settingsMenu(); }
    MenuRecord tunerMenu() { return menus.tunerMenu(); }
    MenuRecord outputMenu() { return menus.outputMenu(); }
    MenuRecord gateMenu() { return menus.gateMenu(); }
    MenuRecord drawnCabMenu() { return menus.drawnCabMenu(); }
    MenuRecord presetMenu() { return menus.presetMenu(); }
    /** Adds the input lines to a menu; false when there are none. */
    bool addInputLines (MenuRecord& menu, bool withHeader) { return menus.addInputLines (menu, withHeader); }
    void showDriveMenu() { menus.showDriveMenu(); }
    void showRegisterMenu (int index) { menus.showRegisterMenu (index); }
    void showSettingsMenu() { menus.showSettingsMenu(); }
    void showTunerMenu() { menus.showTunerMenu(); }
    void showInputMenu() { menus.showInputMenu(); }
    void showOutputMenu() { menus.showOutputMenu(); }
    void showGateMenu() { menus.showGateMenu(); }
    void showPresetMenu() { menus.showPresetMenu(); }
    void showCabs() { menus.showCabs(); }
    void showLoadReport() { menus.showLoadReport(); }
    void showMidiPanel() { menus.showMidiPanel(); }
    void saveCapture() { menus.saveCapture(); }
    void saveCab() { menus.saveCab(); }
    void renameCab() { menus.renameCab(); }
    void removeCab() { menus.removeCab(); }

    //==========================================================================
    // Developer web export (a target of its own, see WebExportSeam.h).

    /** Writes the face for the web into the folder when the build has the web export installed;
        nothing otherwise. A new export ends the one before. */
    void exportForWeb (const juce::File& folder);

    //==========================================================================
    // Helpers the faces use.

    bool isStandalone() const;
    int activeChannel() const;
    /** The stage scale for the editor's size. */
    float stageScale() const;
    /** A point in the editor's coordinates in stage coordinates. */
    juce::Point<int> toStage (juce::Point<int> editorPoint) const;

    //==========================================================================
    // Members, in construction order: what the faces read first, then the widgets.

protected:
    FaceView& processor;
    bool fullScreen = false;
    juce::String midiText;
    Ink ink;

private:
    GateLearner gateLearner; // before the glass that shows it

protected:
    LearnGlass learnGlass;
    Legend presetCaption;
    std::unique_ptr<PushButton> undoKey, redoKey;
    std::array<std::unique_ptr<PushButton>, 4> registerKeys;
    TunerFace tunerFace;

public:
    /** What the web export reads of the Look, which is gone once the console is built. */
    struct WebLook
    {
        Look::Pointer drivePointer {}, tonePointer {};
        juce::Colour handLight;
        Ink ink;
    };

private:
    const Places places;

protected:
    channels::Engine* engine = nullptr;
    channels::Channels* channels = nullptr;

private:
    std::unique_ptr<channels::Presets> presets;

protected:
    juce::Component stage;
    std::unique_ptr<Picture> picture;
    NameTag nameTag;

private:
    std::unique_ptr<Sheet> sheet;

private:
    // The channel strip's widgets and state, before the bindings that hold attachments to them.
    ChannelStrip strip;

protected:
    // Bindings the console and its faces make (ConsoleBindings).

    /** Binds a knob, plate slider or lever both ways: the parameter moves the widget, the widget's
        gestures move the parameter, a double click restores the factory value; the widget shows
        the value at once. Empty (the widget unbound) for an id the tree lacks. */
    template <typename Widget>
    std::unique_ptr<juce::ParameterAttachment> attach (Widget& widget, const juce::String& id)
    {
        return bindings.attach (widget, id);
    }
    /** Binds a toggling key to a bool parameter: lit above 0.5; a click sets 1 or 0 as one gesture. */
    void bindButton (PushButton& key, const char* id) { bindings.bindButton (key, id); }
    /** The name and the level in dB in the name tag while the lever is dragged. */
    void sayLever (ColumnFader& lever, const juce::String& name, std::function<float()> valueDb)
    {
        bindings.sayLever (lever, name, std::move (valueDb));
    }
    void sayLeverAs (ColumnFader& lever, const juce::String& name, std::function<juce::String()> text)
    {
        bindings.sayLeverAs (lever, name, std::move (text));
    }
    juce::RangedAudioParameter* parameter (const juce::String& id) const { return bindings.parameter (id); }
    /** The factory value of a parameter, normalised: the double-click value of the widgets. */
    float defaultValueOf (const juce::RangedAudioParameter& p) const { return bindings.defaultValueOf (p); }
    /** A parameter's value in its own units; the fallback when it is missing. */
    float realValue (const juce::String& id, float fallback = 0.0f) const { return bindings.realValue (id, fallback); }
    /** Sets a parameter (own units) as a host-notified change; nothing when it is missing. */
    void setReal (const juce::String& id, float value) { bindings.setReal (id, value); }

    // The helpers and bindings by key: each calls its version by id.
    juce::RangedAudioParameter* parameter (params::Key key) const { return parameter (params::idOf (key)); }
    float realValue (params::Key key, float fallback = 0.0f) const { return realValue (params::idOf (key), fallback); }
    void setReal (params::Key key, float value) { setReal (params::idOf (key), value); }
    template <typename Widget>
    std::unique_ptr<juce::ParameterAttachment> attach (Widget& widget, params::Key key)
    {
        return attach (widget, params::idOf (key));
    }
    void bindButton (PushButton& button, params::Key key) { bindButton (button, params::id (key)); }

    // Menus only the console and its faces open (ConsoleMenus).

    /** Adds an item whose action runs on the console (nothing once the console is gone). */
    void addChoice (MenuRecord& menu, const juce::String& text, bool ticked, std::function<void (Console&)> action,
                    bool enabled = true)
    {
        menus.addChoice (menu, text, ticked, std::move (action), enabled);
    }
    void showDelayMenu() { menus.showDelayMenu(); }
    void showReverbMenu() { menus.showReverbMenu(); }
    void showDrawnCabs() { menus.showDrawnCabs(); }
    void chooseCabsToAdd() { menus.chooseCabsToAdd(); }

    // Commands only the console and its faces call (ConsoleCommands).
    void sayForAMoment (juce::Point<float> stagePoint, const juce::String& text) { commands.sayForAMoment (stagePoint, text); }
    void refreshDelay() { commands.refreshDelay(); }
    void refreshTunerFlags() { commands.refreshTunerFlags(); }
    void repairChannelState() { commands.repairChannelState(); }

    // The channel strip's functions only the console and its faces call, and the widgets a face
    // places its own art around (ChannelStrip).
    void attachChannelKnobs() { strip.attachChannelKnobs(); }
    void layoutKeys() { strip.layoutKeys(); }
    void refreshCabCaption() { strip.refreshCabCaption(); }
    /** The device switches of a channel as the key layout reads them. */
    std::vector<DeviceSwitch> deviceSwitches (int channel) { return strip.deviceSwitches (channel); }
    ArtKnob& driveKnob() { return strip.drive(); }
    const std::array<std::unique_ptr<ArtKnob>, 6>& toneKnobs() const { return strip.tones(); }
    /** The key layout of the active channel, as last laid out. */
    const KeyLayout& keyLayout() const { return strip.layout(); }

private:
    friend struct ConsoleProbe;
    friend class FaceExport;
    friend class ConsoleCommands;
    friend class ChannelStrip;
    friend class ConsoleBindings;
    friend class ConsoleMenus;
    friend PresetMenuState presetMenuState (Console&);
    friend void applyPresetChoice (Console&, const PresetMenuState&, int);

    struct SavedWindow
    {
        int x = 0, y = 0, titleBarHeight = 0;
    } savedWindow;
    Pulse pulse;
    juce::String emblemLink;
    int tickCount = 0;
    After focusCall; // takes the keyboard focus once the window shows
    const juce::Image* sliderCapPicture = nullptr;
    Legend delayName, delayValue, tempoMark;
    SegmentMeter inMeterWidget, outMeterWidget;
    std::array<std::unique_ptr<Lamp>, 4> lampWidgets;
    Legend gateCaption, limiterCaption, versionCaption, loadCaption, memoryCaption;
    ColumnFader inFader, outFader;
    Emblem emblem;
    std::unique_ptr<BadgeSlot> badge;

    // The parts, after the widgets they bind: they go first.
    ConsoleBindings bindings { *this };
    ConsoleCommands commands { *this };
    ConsoleMenus menus { *this };

    std::vector<std::pair<juce::String, const juce::Image*>> webPictures;
    WebLook webLook;
    std::shared_ptr<WebExportRun> webRun; // the latest web export, ended with the console

    /** Builds the console from the look: the steps below, in this order (it is the stage's
        z-order and the order of the bindings' first updates). */
    void build (const Look& look);
    void restoreUnderGesture();   // the drive steps, the channel's defaults and the first start's stereo mode
    void buildStage (const juce::String& productId, const ProductInfo* info); // the stage and its picture
    void buildHistoryKeys();      // the undo, redo and register keys, following the workspace's history
    void followChannel();         // the engine's channel changes and the reverb type's legend
    void buildDelayLegends();     // the delay's name, value and tempo mark with their gestures
    void buildLevels (const Look& look); // the level faders, the meters and the tuner face
    void buildLamps();            // the four lamps
    void bindLevels();            // the faders' bindings and menus, the tuner flags, the levers' readings
    void buildEmblemAndBadge (const Look& look, const juce::String& productId, const ProductInfo* info); // the emblem and the badge
    void buildCaptionsAndDoors(); // the version, load, memory and preset captions; the gate and limiter doors
    void startTimersAndFocus();   // the refresh timer, the pulse and the keyboard focus
    void setWindowLimits();       // resizable within limits, at the stage's aspect, at its first size
    void keepWebPictures (const Look& look); // what the web export needs of the look
    void postWebExport();         // the web export the environment asks for, posted
    /** Gives the console's widgets their component ids ("drive", "tone-0", "key-3", ...), by
        which a face or a test finds them. */
    void nameWidgets();
    void setKeyLit (PushButton& key, bool lit) { bindings.setKeyLit (key, lit); }
    void refreshReadouts();
    juce::Point<float> above (const juce::Component& c, float gap) const;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Console)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Console)
};
} // namespace zephyramp::face
