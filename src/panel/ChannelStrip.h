#pragma once

// The console's channel strip: the drive knob, the six tone knobs bound to the active channel's
// device, the filter and switch keys placed, worded and lit by the key layout, the three plate
// sliders (reverb mix, delay mix, cabinet steps) with their captions, and the key keeper that hands
// the keyboard back after menus and dialogs. The state is private to this part; the console owns
// it by value, builds it in its own build step and forwards the named functions to it.
// Message thread only.

#include "panel/ArtKnob.h"
#include "panel/ConsoleRecords.h"
#include "panel/KeyKeeper.h"
#include "panel/KeyLayout.h"
#include "panel/KeyPlan.h"
#include "panel/Legend.h"
#include "panel/PushButton.h"
#include "panel/Sliders.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace zephyramp::face
{
class Console;

/** An invisible area that reports the mouse entering (true) and leaving (false). */
class HoverSpot : public juce::Component
{
public:
    std::function<void (bool)> onHover;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
};

class ChannelStrip
{
public:
    /** Reads and writes the console's stage, parameters and channels; the console must outlive
        it. The Look is read only while this runs. */
    ChannelStrip (Console& console, const ConsoleLook& look);
    ~ChannelStrip();

    /** Makes the widgets, places them on the stage, binds the drive knob, the filter keys and the
        follows of the device switches and the cabinet, and hooks the callouts and menus. */
    void build (const ConsoleLook& look);
    /** Gives the strip's widgets their component ids: "drive", "tone-0".."tone-5", "key-0".."key-7",
        "slider-0".."slider-2", "slider-names" and "cab-caption". */
    void nameWidgets();

    /** The tone knobs attached, the keys laid out and the cabinet slider and caption shown for
        the active channel. */
    void refreshChannel();
    /** Binds each tone knob to the active channel's knob parameter; a knob whose id is unchanged
        keeps its attachment. */
    void attachChannelKnobs();
    /** Words, lights and places the switch keys and the tone knobs from the channel's layout. */
    void layoutKeys();
    void refreshCabCaption();
    /** The cabinet slider remade for a new number of cabinets, then the channel refreshed. */
    void cabinetsChanged();
    /** Copies the files into the user IR folder off the message thread, then selects the first
        new cabinet and reports what was not added. */
    void addCabinetFiles (const juce::StringArray& paths);
    std::vector<SwitchSpot> switchSpotsFor (int channel);
    KeyLayout keyLayoutFor (int channel);
    /** The device switches of a channel as the key layout reads them. */
    std::vector<DeviceSwitch> deviceSwitches (int channel);

    /** Takes the keyboard back into the open sheet, or the console, while the keyboard is still
        this application's (a closed menu or dialog of ours took it); never from another
        application, and without raising or activating the window. */
    void takeKeysBack();
    /** The key keeper's look on the pulse: hands the keyboard to the topmost dialog, or back to
        the console, after a menu or dialog took it away. */
    void keepKeys();

    /** Repaints the drive knob when the position it draws is no longer its mapping's (the drive
        steps changed). */
    void redrawDrive();

    ArtKnob& drive() { return driveKnob; }
    const std::array<std::unique_ptr<ArtKnob>, 6>& tones() const { return toneKnobs; }
    const KeyLayout& layout() const { return keyLayout; }
    /** The caption under the sliders ("REVERB" and the reverb type). */
    Legend& sliderNamesLegend() { return sliderNames; }
    /** The caption of the cabinet slider ("CAB" and the cabinet). */
    Legend& cabCaptionLegend() { return cabCaption; }

private:
    friend struct ConsoleProbe;

    Console& console;

    ArtKnob driveKnob;
    std::array<std::unique_ptr<ArtKnob>, 6> toneKnobs;
    std::array<std::unique_ptr<HoverSpot>, 6> toneSpots;
    std::array<std::unique_ptr<PushButton>, 8> keys; // HIGHPASS, LOWPASS, then the six switch keys
    std::array<std::unique_ptr<PlateSlider>, 3> sliders;
    Legend sliderNames;
    Legend cabCaption;
    std::array<std::unique_ptr<juce::ParameterAttachment>, 6> knobLinks;
    std::array<juce::String, 6> knobIds; // the parameter each tone knob is bound to; empty for none
    std::vector<SwitchSpot> switchEntries;
    std::array<juce::String, 8> keyNames;
    KeyLayout keyLayout;
    KeyKeeper keyKeeper;

    juce::String keyCallout (int index) const;
    void keyHover (int index, bool inside);
    void toggleSwitchKey (int button, bool on);

    JUCE_DECLARE_NON_COPYABLE (ChannelStrip)
};
} // namespace zephyramp::face
