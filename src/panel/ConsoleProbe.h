#pragma once

// What the tests read of a console: its widgets by component id, and its private parts. Not for
// product code.

#include "panel/Console.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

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

    // What the console was built over and what it owns.
    static const Console::Places& places (const Console& console) { return console.places; }
    /** The channel engine and its view; null for a processor without one. */
    static channels::Engine* engine (const Console& console) { return console.engine; }
    static channels::Channels* channels (const Console& console) { return console.channels; }
    /** The saved presets; null without a channel engine. */
    static channels::Presets* presets (const Console& console) { return console.presets.get(); }
    /** The fixed-size stage every widget sits on. */
    static juce::Component& stage (Console& console) { return console.stage; }
    static Picture& picture (Console& console) { return *console.picture; }
    static NameTag& nameTag (Console& console) { return console.nameTag; }
    /** The sheet on show; null when none is. */
    static Sheet* sheet (const Console& console) { return console.sheet.get(); }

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
    static bool driveSteps (const Console& console) { return console.commands.drivesInSteps(); }
    /** Whether a state repair is posted and not yet run. */
    static bool repairPending (const Console& console) { return console.commands.repairPending; }
    /** The one-shot that hides a callout said for a moment. */
    static juce::Timer& calloutHide (Console& console) { return console.commands.calloutHide; }

    // The channel strip's state.
    static ArtKnob& driveKnob (Console& console) { return console.strip.driveKnob; }
    static const auto& toneKnobs (const Console& console) { return console.strip.toneKnobs; }
    static const auto& toneSpots (const Console& console) { return console.strip.toneSpots; }
    /** HIGHPASS, LOWPASS, then the six switch keys. */
    static const auto& keys (const Console& console) { return console.strip.keys; }
    /** The words each key's callout says. */
    static const auto& keyNames (const Console& console) { return console.strip.keyNames; }
    static const KeyLayout& keyLayout (const Console& console) { return console.strip.keyLayout; }
    /** Reverb mix, delay mix and the cabinet steps. */
    static const auto& sliders (const Console& console) { return console.strip.sliders; }
    static Legend& sliderNames (Console& console) { return console.strip.sliderNames; }
    static Legend& cabCaption (Console& console) { return console.strip.cabCaption; }
    /** The parameter each tone knob is bound to; empty for none. */
    static const auto& knobIds (const Console& console) { return console.strip.knobIds; }
    static const auto& knobLinks (const Console& console) { return console.strip.knobLinks; }

    // The helpers and bindings only the console and its faces call, by id or by key.
    template <typename... Args>
    static auto parameter (const Console& console, Args&&... args) { return console.parameter (std::forward<Args> (args)...); }
    template <typename... Args>
    static auto realValue (const Console& console, Args&&... args) { return console.realValue (std::forward<Args> (args)...); }
    template <typename... Args>
    static void setReal (Console& console, Args&&... args) { console.setReal (std::forward<Args> (args)...); }
    template <typename Widget, typename Id>
    static auto attach (Console& console, Widget& widget, Id id) { return console.attach (widget, id); }
    template <typename Id>
    static void bindButton (Console& console, PushButton& key, Id id) { console.bindButton (key, id); }
};
} // namespace zephyramp::face
