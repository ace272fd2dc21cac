#pragma once

// Saving the capture now playing as a .nam file: which capture that is, its bytes as .nam text
// (a NAMZ container unpacked), the file name with the capture's clock position, and the write.
// The dialog in between is the console's; everything here runs without it.

#include "processor/ConsoleViews.h"

#include <juce_core/juce_core.h>

namespace zephyramp::face
{
/** What an export would write, or why it cannot. */
struct CaptureExport
{
    juce::String fileName;  // the suggested name, "<product>-NamA2-<capture>[-<hour>h<mm>].nam"
    juce::MemoryBlock data; // the .nam text; empty when there is nothing to save
    juce::String problem;   // the explanation shown under "Not saved" when data is empty
};

/** The capture of the pair now played that the blend is nearer (the first at 0.5), read from the
    selected device and unpacked when it is a NAMZ container (at most 64 MiB of text). A selected
    index outside the device list exports nothing. */
CaptureExport planCaptureExport (const CaptureView& view, const juce::String& productId);

/** The clock position (hours) of a capture file: the swept control's value in the first file entry
    of that name with an input offset within 0.0005 dB; 0 when there is none. */
double captureHours (const CaptureView& view, const juce::String& fileName);

/** The folder the save dialog starts in: the setting "capture_folder" when it names a folder,
    else the user's documents. */
juce::File captureFolder (const juce::String& productId);

/** Writes the bytes, replacing the file; false when that failed. */
bool writeCapture (const juce::File& file, const juce::MemoryBlock& data);
} // namespace zephyramp::face
