#pragma once

// The product face of Marigold Bass: the console over the dashboard art, with its five column
// faders, the gain-reduction column, readouts, knob rings, the channel lever, the two slide
// switches and the cabinet screen, and the windscreen behind the dashboard's glass.
// Message thread, except the OpenGL renderer operations and the scene sources.

#include "dsp/SequencedRecord.h"
#include "panel/Console.h"
#include "underwater/Cabin.h"
#include "underwater/Ear.h"
#include "underwater/FaceWidgets.h"
#include "underwater/Windscreen.h"

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace zephyramp::underwater
{
/** A gain as the face shows it: "+2.5 dB", "0.0 dB", "-6.0 dB". Rounded to one decimal before the
    sign is chosen, so nothing shows as "+0.0 dB" or "-0.0 dB". */
juce::String dbText (float db);

/** A value in 0..1 as a whole percentage (ties to even): 0.8 gives "80%". */
juce::String percentText (float fraction);

/** The letterboxed stage in an editor of w x h: the design stage scaled to fit (one pixel of
    tolerance on the height) and centred, each coordinate to the nearest integer. */
juce::Rectangle<int> glassRectFor (int width, int height);

class UnderwaterEditor : public face::Console,
                         public juce::OpenGLRenderer
{
public:
    /** Pop-up clicks on the windscreen open the glass menu; others go on to the scene. */
    class GlassClicks : public juce::MouseListener
    {
    public:
        ~GlassClicks() override;
        std::function<void()> onClick;
        void mouseDown (const juce::MouseEvent&) override;
    };

    explicit UnderwaterEditor (FaceView& processor);
    ~UnderwaterEditor() override;

    // Console hooks.
    void channelChanged (int channel) override;
    bool faceKeyPressed (const juce::KeyPress& key) override;
    void addWindowSections (face::MenuRecord& menu) override;
    void layoutFace() override;
    void placeReadouts (const face::KeyLayout& layout) override;
    /** The console's 4 Hz refresh, and the keyboard kept while the OpenGL context comes up. */
    void timerCallback() override;

    // OpenGL (render thread).
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    /** Shows a blend value on the BLEND fader and readout (the channel's own when it is fixed). */
    void showBlend (float value);
    void updateKnobReadouts();

    /** Binds a column fader both ways through a value-to-travel and a travel-to-value mapping;
        onValue gets every new value. Nothing for a parameter the tree lacks. */
    void bindTravel (face::ColumnFader& fader, params::Key key, std::function<float (float)> toTravel,
                     std::function<float (float)> toValue, std::function<void (float)> onValue);
    void bindSwitch (harrow::SlideSwitch& slideSwitch, params::Key key);

    /** The scene sources (any thread: they read the processor's atomics only). */
    worlds::Ear::Heard heard();
    bool lit() const;
    double hostTempo() const;

    /** The cabinet screen's text: "CAB: " and the cabinet in use (or previewed), or "OFF". */
    juce::String cabinetText();
    /** A slot's name: its recipe's catalogue name, else the caption of its recipe. */
    juce::String slotName (int slot) const;

    /** The lever's choice: 0 parks (bypass), n picks channel n - 1. */
    void leverPicked (int detent);
    /** The glass menu: the window sections. */
    face::MenuRecord glassMenu();
    void chooseLandscape (int index);
    void chooseFrameRate (int framesPerSecond);
    void turnLighting (bool on);
    /** The "Not saved" warning for a window-menu choice the settings file did not take. */
    void sayNotSaved (bool stored, const juce::String& choice);

    Cabin& cabin() { return static_cast<Cabin&> (*picture); }
    int sceneGear() const noexcept { return gear.load(); }
    bool isBypassed() const noexcept { return bypassed; }

    //==============================================================================================
    std::unique_ptr<bramble::Windscreen> windscreen;
    juce::OpenGLContext gl;
    /** The windscreen rectangle and the editor's size, in editor pixels. */
    struct Glass
    {
        int x, y, width, height, viewWidth, viewHeight;
    };
    /** Written on the message thread, read whole by the render thread. */
    dsp::SequencedRecord<Glass> glassArea;
    GlassClicks glassClicks;
    face::ColumnFader blendFader, octaveFader, chorusFader, reverbFader, compFader;
    harrow::GrColumn squeeze;
    std::vector<std::unique_ptr<face::KnobRing>> rings;
    std::vector<std::unique_ptr<harrow::Readout>> readouts;
    harrow::Readout* blendReadout = nullptr;
    std::array<juce::String, 3> knobParams;
    std::array<int, 3> knobSlots { -1, -1, -1 };
    std::array<harrow::Readout*, 3> knobReadouts {};
    face::Legend gateName; // "GATE" beside the gate lamp
    face::ArtKnob spareKnob;
    std::unique_ptr<face::KnobRing> spareRing;
    harrow::ChannelLever lever;
    harrow::SlideSwitch stringsSwitch, touchSwitch;
    harrow::CabinetScreen cabinetScreen;
    std::unique_ptr<juce::ParameterAttachment> bypassAttachment;
    bool bypassed = false;
    int previewSlot = -1;

private:
    void addRing (face::ArtKnob& knob, juce::Point<float> centre, float size, float thickness);
    harrow::Readout& addReadout (bool valueStyle, juce::Rectangle<float> place);
    void placeSwitch (harrow::SlideSwitch& slideSwitch, juce::Rectangle<float> trackPlace);
    void bindControls();
    void followBypass (float value);
    /** Watches for a device load for a second from now (20 times a second). */
    void watchLoading();
    /** "LOADING " and the device's name above the lever while its first capture loads. */
    void sayLoading();
    void hover (harrow::SlideSwitch& slideSwitch, const juce::String& help, bool entering);
    void paintKey (int index, juce::Graphics& g, juce::Rectangle<float> area, bool pressed);
    face::PushButton* keyAt (int index) const;
    void publishGlass();
    /** Attaches the editor's context while the windscreen renders through it, detaches it after. */
    void useGl (bool use);

    face::Console::Pulse loadWatch;
    juce::String loadSaid; // the loading callout while it shows
    int loadQuietTicks = 0;
    std::atomic<int> gear { 1 };
    Glass glassDrawn {}; // render thread: the last glass read whole
    bool attachedGl = false;
    int keyWatchTicks = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UnderwaterEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnderwaterEditor)
};
} // namespace zephyramp::underwater
