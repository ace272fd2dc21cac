#pragma once

// The console's small rules for texts and numbers: level callouts, the CPU and memory readouts,
// the tap tempo, the exported capture's file name, the face's product caption and the cabinet
// file test. Pure functions except residentMegabytes, which reads the process's status.

#include "panel/Typography.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace zephyramp::face
{
/** A level for a callout: one decimal and " dB", "+" before a positive value; a value that shows
    as zero is "0.0 dB" (never "-0.0 dB" or "+0.0 dB"), and so is anything within 0.05 dB of 0. */
juce::String levelText (float db);

/** The CPU readout's value: the nearest integer percent, "37%". */
juce::String loadText (float percent);

/** The CPU readout's colour: the ink's state colour above 80 %; above 50 % the values colour, or
    the reading colour halfway to the state colour; otherwise the fallback (the ink's words colour at
    alpha max(leastAlpha, 0.85)) or the reading colour. A transparent reading colour means none. */
juce::Colour loadColour (float percent, const Ink& ink, juce::Colour readingColour);

/** The ink's words colour at alpha max(leastAlpha, 0.85): the readouts' fallback colour. */
juce::Colour readingFallback (const Ink& ink);

/** The MEM readout's value: "412 MB" below 1000 MB, else "1.2 GB" (MB / 1024, one decimal). */
juce::String memoryText (double megabytes);

/** The process's resident memory in MB (VmRSS of /proc/self/status); 0 when it cannot be read. */
double residentMegabytes();

/** The tempo the last tap intervals (ms) give: 60000 over their mean, rounded half away from zero
    and held to 40..240; 0 for no intervals. */
int tapTempo (const std::vector<double>& intervalsMs);

/** The clock position suffix of an exported capture: "" for hours <= 0, else "-" hour "h" and, when
    the minutes are not 0, the minutes in two digits ("-12h30"); the minutes round halves to even. */
juce::String clockSuffix (double hours);

/** The hours a knob's captured value stands at on a clock: the middle of the sweep at 12, 30 units
    an hour; in (0, 12]. */
double clockHours (double value, int sweep);

/** product id + "-NamA2-" + capture name + clock suffix + ".nam". */
juce::String captureFileName (const juce::String& productId, const juce::String& captureName, double hours);

/** The text with a space before every upper-case letter that follows a lower-case one, upper-cased:
    MarigoldBass gives MARIGOLD BASS. */
juce::String spacedUpper (const juce::String& text);

/** A dropped file the console can take as a cabinet: a WAV or AIFF file whose name does not begin
    with a dot, a folder, or a zip archive. */
bool isCabinetCandidate (const juce::File& file);
} // namespace zephyramp::face
