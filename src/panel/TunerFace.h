#pragma once

// The tuner display of the console: the tuner's state, the note, the needle or the strobe, the
// reference when it is not 440 Hz and a steady mains hum, drawn 30 times a second from the
// processor's tuner records as a dial, a strip, a wide panel or, while the polyphonic analysis
// shows, one cell per string.

#include "processor/FaceView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zephyramp::face
{
class TunerFace : public juce::Component,
                  public juce::Timer
{
public:
    /** records gives a copy of the processor's tuner records (an empty one without it); it is
        asked once per reading. */
    explicit TunerFace (std::function<TunerView()> records);
    ~TunerFace() override;

    std::function<TunerView()> records;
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
        /** The records the reading was worked out from. */
        TunerView records;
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
    Layout layoutFor (const TunerView&) const;
    void paintDial (juce::Graphics&, const Reading&);
    void paintStrip (juce::Graphics&, const Reading&);
    void paintWide (juce::Graphics&, const Reading&);
    void paintStrings (juce::Graphics&, const Reading&);
    void paintBars (juce::Graphics&, const Reading&, juce::Rectangle<float> area, float basePeriod, float gap);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerFace)
};
} // namespace zephyramp::face
