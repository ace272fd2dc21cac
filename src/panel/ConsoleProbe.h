#pragma once

// What the tests read of a console: its widgets by component id, and its private parts. Not for
// product code.

#include "panel/Console.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zephyramp::face
{
struct ConsoleProbe
{
    /** The component with the id at or below root (depth first), as a T; null when there is none
        or it is no T. */
    template <typename T = juce::Component>
    static T* find (juce::Component& root, juce::StringRef id)
    {
        if (root.getComponentID() == id)
            return dynamic_cast<T*> (&root);
        for (auto* child : root.getChildren())
            if (auto* found = find<juce::Component> (*child, id))
                return dynamic_cast<T*> (found);
        return nullptr;
    }

    /** The pictures of the Look the web export writes as sprites. */
    static const auto& webPictures (const Console& console) { return console.webPictures; }
    /** The console's latest web export; null before its first. */
    static WebExportRun* webRun (Console& console) { return console.webRun.get(); }

    // Widgets only the console places.
    static Legend& delayName (Console& console) { return console.delayName; }
    static Legend& delayValue (Console& console) { return console.delayValue; }
    static Legend& tempoMark (Console& console) { return console.tempoMark; }
    static SegmentMeter& inMeter (Console& console) { return console.inMeterWidget; }
    static SegmentMeter& outMeter (Console& console) { return console.outMeterWidget; }
    static Legend& gateCaption (Console& console) { return console.gateCaption; }
    static Legend& limiterCaption (Console& console) { return console.limiterCaption; }
    static Legend& versionCaption (Console& console) { return console.versionCaption; }
    static Legend& loadCaption (Console& console) { return console.loadCaption; }
    static Legend& memoryCaption (Console& console) { return console.memoryCaption; }
    static Legend& presetCaption (Console& console) { return console.presetCaption; }
    static auto& undoKey (Console& console) { return console.undoKey; }
    static auto& redoKey (Console& console) { return console.redoKey; }
    static auto& registerKeys (Console& console) { return console.registerKeys; }
    static ColumnFader& inFader (Console& console) { return console.inFader; }
    static ColumnFader& outFader (Console& console) { return console.outFader; }
    static TunerFace& tunerFace (Console& console) { return console.tunerFace; }
    static Emblem& emblem (Console& console) { return console.emblem; }
    /** The input and output clip lamps, the gate's and the limiter's. */
    static auto& lamps (Console& console) { return console.lampWidgets; }

    /** Whether the standalone window is full screen. */
    static bool fullScreen (const Console& console) { return console.fullScreen; }
    /** The MIDI panel's text, from the Look; a test may put its own. */
    static juce::String& midiText (Console& console) { return console.midiText; }
    /** The address the emblem opens; a test may put its own. */
    static juce::String& emblemLink (Console& console) { return console.emblemLink; }
    /** The 100 Hz poll of the MIDI commands and the key keeper. */
    static juce::Timer& pulse (Console& console) { return console.pulse; }

    static GateLearner& gateLearner (Console& console) { return console.gateLearner; }
    static LearnGlass& learnGlass (Console& console) { return console.learnGlass; }

    /** The attachments the bindings keep for the console's life (follows, bound widgets and keys). */
    static const auto& attachments (const Console& console) { return console.bindings.attachments; }

    /** Number of cabinet imports still copying off the message thread. */
    static int importsRunning (const Console& console) { return console.menus.importsRunning; }

    // The commands' state.
    /** Whether a tap-tempo run is open. */
    static bool tapping (const Console& console) { return console.commands.tapping; }
    /** The one-shot that ends a tap-tempo run two seconds after its last tap. */
    static juce::Timer& tapEnd (Console& console) { return console.commands.after; }
    /** Whether the tempo is the console's own (no host tempo). */
    static bool ownTempo (const Console& console) { return console.commands.ownTempo; }
    static bool driveSteps (const Console& console) { return console.commands.driveSteps; }
    /** Sets the drive steps flag alone: no setting stored, no parameter moved. */
    static void setDriveStepsFlag (Console& console, bool steps) { console.commands.driveSteps = steps; }
    /** Whether a state repair is posted and not yet run. */
    static bool repairPending (const Console& console) { return console.commands.repairPending; }
    /** The one-shot that hides a callout said for a moment. */
    static juce::Timer& calloutHide (Console& console) { return console.commands.calloutHide; }
};
} // namespace zephyramp::face
