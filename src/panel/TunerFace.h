#pragma once

// The tuner display of the console: the tuner's state, the note, the needle or the strobe, the
// reference when it is not 440 Hz and a steady mains hum, drawn 30 times a second from the
// processor's tuner records as a dial, a strip, a wide panel or, while the polyphonic analysis
// shows, one cell per string.

#include "tuner/PitchState.h"
#include "tuner/StrobeState.h"
#include "tuner/Tuner.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zephyramp::face
{
class TunerFace : public juce::Component,
                  public juce::Timer
{
public:
    /** The records belong to the processor and outlive the face; the face only reads them. */
    TunerFace (const tuner::PitchState* pitch, const tuner::StrobeState* strobe, const tuner::Tuner* tuner);
    ~TunerFace() override;

    const tuner::PitchState* pitch;
    const tuner::StrobeState* strobe;
    const tuner::Tuner* tuner;
    bool on = true;
    bool mute = false;
    bool strip = false;
    // Dial geometry in stage coordinates (the console's stage); reach 0: no dial.
    juce::Point<float> pivot;
    float reach = 0.0f;
    float sweep = 0.0f;
    juce::Rectangle<float> window;

    /** What a paint shows, worked out from the records and the flags. */
    struct Reading
    {
        bool showNote = false;
        int note = 0;
        bool strobeActive = false;
        bool humShown = false;
        float cents = 0.0f;
        juce::String state;     // "ON", "MUTE", "OFF"
        juce::Colour stateColour;
        juce::String reference; // "A 432"; empty at 440
        juce::String noteText;  // the note with its octave ("E1"); empty without a note
        juce::String humText;   // "HUM 50"; empty without a hum
        juce::Colour noteColour, indicator, strobeColour;
    };
    Reading reading() const;

    enum class Layout
    {
        dial,
        strip,
        wide,
        strings,
    };
    Layout layout() const;

    /** "C" .. "B" of a MIDI note, and the name with its octave (note / 12 - 1): 40 is E2. */
    static juce::String pitchClass (int note);
    static juce::String noteName (int note);

    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    void paintDial (juce::Graphics&, const Reading&);
    void paintStrip (juce::Graphics&, const Reading&);
    void paintWide (juce::Graphics&, const Reading&);
    void paintStrings (juce::Graphics&, const Reading&);
    void paintBars (juce::Graphics&, const Reading&, juce::Rectangle<float> area, float basePeriod, float gap);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerFace)
};
} // namespace zephyramp::face
