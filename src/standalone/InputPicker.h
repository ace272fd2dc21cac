#pragma once

#include "standalone/InputChoice.h"
#include "standalone/PluginHolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zephyramp::standaloneInputs
{
/** Makes the process's one input picker over the current standalone holder and installs it into
    the holder, unless a picker already lives or there is no holder. The picker remembers the
    input choice per device in the standalone settings, switches the chosen inputs on at the
    device and routes them into the processor on the audio thread. It is deleted at the end of
    the process. Message thread. */
void ensurePicker();

/** True while a picker lives. */
bool hasPicker() noexcept;

/** Text naming the current choice ("IN 1", "IN 1 + IN 2", "IN 1, IN 2"); empty when there is no
    picker or the device reports no inputs. Message thread. */
juce::String inputSummary();

/** Inputs of the current device (at most 64); 0 without a picker or device. */
int inputCount();

/** The meter level of device input i, decaying, updated 30 times a second. */
float displayLevel (int input);

/** Whether the stereo choice applies (the processor takes a left/right pair). */
bool stereoChoiceApplies();

/** The click on device input i in the input list: plain, or with Shift to add a second input. */
void clickInput (int input, const juce::ModifierKeys& modifiers);

/** Reads the device and applies the remembered choice now instead of on the next timer tick. */
void refreshNow();

/** The choice now routed (single input 0 without a picker). Message thread. */
Choice currentChoice();

/** The input device name the picker saw at its last refresh; empty without a picker. */
juce::String inputDeviceName();

/** Adds the picker's lines to the input menu: with a header, "IN  " and the input summary; the
    list of device inputs with their live meters as one item that stays open while it is clicked;
    a line of help. Adds nothing and returns false without a live picker that reports inputs.
    Message thread. */
bool addInputList (juce::PopupMenu& menu, bool withHeader);
} // namespace zephyramp::standaloneInputs
