#pragma once

// The layout of a channel's tone knobs and keys on the stage, as pure functions of the face's
// Places and of the channel's device: rows of keys, which device switch each switch key stands
// for, the knobs' small tone curves and the whole key layout. Nothing here changes a parameter.

#include "panel/ConsoleRecords.h"
#include "panel/KeyLayout.h"
#include "processor/ConsoleViews.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace zephyramp::face
{
/** The centres a row lays its keys at (n' <= n of them, on the row's horizontal centre line) and
    the scale it lays them at. */
struct RowPlacement
{
    std::vector<juce::Point<float>> centres;
    float scale = 1.0f;
};

/** Lays n keys in a row; no keys and scale 1 for n <= 0 or a key width or height not above 0. A
    row too narrow even at its smallest scale places fewer keys, never smaller ones. */
RowPlacement layRow (const ConsoleRow& row, int n);

/** One switch of a device, as the channel state describes it. A held switch (the channel holds it
    at one value) is never put on a key. */
struct DeviceSwitch
{
    int control = 0; // the selector index: its parameter is "preamp_sel" + (control + 1)
    juce::String name;
    juce::StringArray values;
    int opening = 0;
    bool held = false;
};

/** "off", "0", "false" or "no", trimmed and in any case. */
bool isOffWord (const juce::String& value);
/** "off" or "on" in any case, or a non-empty run of "0123456789.+-" (trimmed). */
bool isPlainValue (const juce::String& value);

/** The switch keys of a channel: the face's own switch names for it when it names any (a name the
    device lacks gives a dead key), otherwise the device's switches in order, each on one key (an
    on/off switch) or one key per value, and only when all of its keys fit. Buttons 2 to 7. */
std::vector<SwitchSpot> switchSpots (const std::vector<juce::StringArray>& channelWords, int channel,
                                     const std::vector<DeviceSwitch>& switches);

/** The 40-point tone curve of a control, 30 Hz to 16 kHz evenly in log frequency, normalised to
    0..1 (0.5 everywhere when it spans less than 0.1 dB): the sum of its bands' responses, or
    without bands its last position's bands, or failing those that position's correction table. */
std::vector<float> toneCurve (const ToneControlView& control);

/** What the key layout needs of a channel's device: its knob names (upper-cased on the knobs),
    the parameter id of each knob and its tone controls in knob order. */
struct ChannelKnobs
{
    juce::StringArray names;
    juce::StringArray parameterIds;
    std::vector<ToneControlView> controls;
};

/** The key layout of a channel: tone knobs laid on the tone row with their captions and curves,
    the filter keys when the face shows them, the switch keys of the spots on the key row with
    their captions, one caption over each group of keys that share a switch word, and the frame
    behind the switch keys. */
KeyLayout keyLayout (const ConsolePlaces& places, const ChannelKnobs& knobs, const std::vector<SwitchSpot>& spots);
} // namespace zephyramp::face
