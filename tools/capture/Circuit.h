#pragma once

// The Revolt bass preamp of Heron's Wake: the circuit our factory captures are taken from.
//
//   input buffer -> triode V1 -> coupling -> gain pot -> triode V2 -> coupling
//     -> (DRIVE: diode clipper) -> tone stack -> recovery gain -> blend with the buffered dry
//     signal -> level
//
// The valves and the clipper run four times oversampled through the project's polyphase FIR;
// everything from the tone stack on is linear and runs at the base rate. Offline code for the
// capture tools and their tests: whole signals in, whole signals out, in double precision inside.

#include "DiodeClipper.h"
#include "ToneStack.h"
#include "Triode.h"

#include <string>
#include <vector>

namespace zephyramp::capture
{
enum class Voicing
{
    clean,
    dirt,
    drive,
};

/** Knob positions 0..10, as the front panel shows them. */
struct Controls
{
    double gain = 5.0;
    double bass = 5.0, middle = 5.0, treble = 5.0;
    double blend = 10.0; // 10: all preamp, 0: all dry
    double level = 5.0;  // 5: unity
};

/** The fixed parts of one voicing. */
struct VoicingParts
{
    const char* id;         // "clean", "dirt", "drive"
    TriodeParts first, second;
    double gainLowDb, gainHighDb; // gain pot attenuation at 0 and 10, linear in dB between
    bool diode;
    double diodeDriveDb;          // into the clipper, per plate volt
    double outputDb;              // volts to full scale after the valves (and clipper)
    double dryDb;                 // dry path level against the input
};

const VoicingParts& partsOf (Voicing v);
const char* nameOf (Voicing v); // "CLEAN", "DIRT", "DRIVE"

class Circuit
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int oversampling = 4;
    /** Volts at the input jack for a full-scale sample. */
    static constexpr double inputVolts = 2.0;
    /** Corner of the input buffer's coupling high-pass (first order), which the dry path shares. */
    static constexpr double inputCouplingHz = 10.0;

    /** The circuit sampled at a rate: the product's, or a capture's own when it runs oversampled. */
    Circuit (Voicing voicing, const Controls& controls, double rate = sampleRate);

    /** Plays a whole signal (at the circuit's rate) from the quiescent state; the result has the
        input's length and no latency (the oversampler's delay is taken out). */
    std::vector<float> render (const std::vector<float>& input);

    /** Linear parts, for the tone and blend maps: the tone stack with its recovery gain, as the
        discrete filter's magnitude at hz, for any tone settings of this voicing. */
    static double toneMagnitude (const ToneSettings& tone, double hz);
    /** Gains of the dry and the preamp path into the output at a blend position (linear law). */
    static double dryShare (double blend);
    static double wetShare (double blend);
    static double levelGain (double level);
    /** Linear gain of the dry path (before its blend share) for this voicing. */
    double dryGain() const;

    /** Largest Newton iteration count of the valve stages in the last render. */
    int worstIterations() const { return worst; }

private:
    Voicing voicing;
    Controls controls;
    double rate;
    int worst = 0;
};

/** The tone stack values of the family. */
const ToneStackParts& toneStackParts();
/** Recovery gain after the tone stack: the stack's largest gain at the middle settings, inverted. */
double recoveryGain();
} // namespace zephyramp::capture
