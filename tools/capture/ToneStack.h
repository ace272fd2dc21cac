#pragma once

// The passive bass / middle / treble network, solved as its linear circuit: nodal analysis with
// the capacitors as trapezoidal companion models, which is the bilinear transform of the network.
// The same matrices give the exact frequency response of the discrete filter (at s = 2 fs tan(w/2)),
// which the capture tools measure their tone maps from. Capture tools only.
//
// Topology: the source (through its output resistance) feeds the treble capacitor into the top of
// the treble pot and the slope resistor into the node of the bass and middle capacitors; the bass
// capacitor goes to the bottom of the treble pot, which is the top of the bass pot (a variable
// resistor); the middle capacitor goes to the bottom of the bass pot, which is the top of the middle
// pot (a variable resistor to ground). The output is the treble pot's wiper, into the next stage.

#include <array>
#include <complex>
#include <vector>

namespace zephyramp::capture
{
struct ToneStackParts
{
    double sourceOhms = 1.0e3;
    double trebleFarads = 470e-12;
    double slopeOhms = 100e3;
    double bassFarads = 47e-9;
    double middleFarads = 22e-9;
    double treblePotOhms = 250e3; // audio taper
    double bassPotOhms = 1.0e6;   // audio taper
    double middlePotOhms = 25e3;  // linear
    double loadOhms = 1.0e6;
};

/** Knob positions 0..10. */
struct ToneSettings
{
    double bass = 5.0, middle = 5.0, treble = 5.0;
};

class ToneStack
{
public:
    static constexpr int nodes = 6;

    ToneStack() = default;
    ToneStack (const ToneStackParts& parts, const ToneSettings& settings, double sampleRate);

    void reset();
    double process (double input);

    /** The discrete filter's complex response at frequency hz. */
    std::complex<double> response (double hz) const;

    /** Audio taper: share of the track at position 0..10 (10 % at the middle). */
    static double audioTaper (double position);

private:
    struct Element
    {
        int a, b;     // nodes, -1 = ground
        double value; // conductance (resistor) or capacitance
    };

    ToneStackParts parts;
    double rate = 48000.0;
    std::vector<Element> resistors, capacitors;
    std::array<std::array<double, nodes>, nodes> inverse {}; // of G + (2 fs) C
    std::vector<double> history;                             // companion currents J per capacitor
    std::array<double, nodes> voltage {};
};
} // namespace zephyramp::capture
