/*
 * Simulates a passive treble, middle and bass network one sample at a time by nodal analysis with
 * the trapezoidal rule. The constructor turns the knob positions into conductances, stamps them
 * and the capacitors into one matrix and stores its inverse, so process() only multiplies that
 * inverse by the currents fed into the nodes. What carries over between samples is one companion
 * current per capacitor, kept in history. response() rebuilds the same network with complex
 * admittances and leaves that state alone.
 */
#include "ToneStack.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zephyramp::capture
{
namespace
{
// The values index matrix rows and columns. Ground has no row and is written as -1.
enum Node
{
    input = 0, // after the source resistance
    trebleTop,
    slope,
    bassTop, // bottom of the treble pot
    middleTop,
    output,
};

constexpr double minimumOhms = 10.0; // a pot at its end still has its wiper contact

// Gaussian elimination with partial pivoting. Matrix and right-hand side are taken by value, so
// the constructor can solve the same m again for each column.
template <typename T>
std::array<T, ToneStack::nodes> solveLinear (std::array<std::array<T, ToneStack::nodes>, ToneStack::nodes> m,
                                             std::array<T, ToneStack::nodes> rhs)
{
    constexpr int n = ToneStack::nodes;
    for (int col = 0; col < n; ++col)
    {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::abs (m[r][col]) > std::abs (m[pivot][col]))
                pivot = r;
        if (std::abs (m[pivot][col]) == 0.0)
            throw std::runtime_error ("tone stack: singular network");
        std::swap (m[col], m[pivot]);
        std::swap (rhs[col], rhs[pivot]);
        for (int r = col + 1; r < n; ++r)
        {
            const T f = m[r][col] / m[col][col];
            for (int c = col; c < n; ++c)
                m[r][c] -= f * m[col][c];
            rhs[r] -= f * rhs[col];
        }
    }
    // Back-substitution starts at the last row, because each row needs the unknowns after it.
    std::array<T, n> x {};
    for (int r = n - 1; r >= 0; --r)
    {
        T s = rhs[r];
        for (int c = r + 1; c < n; ++c)
            s -= m[r][c] * x[c];
        x[r] = s / m[r][r];
    }
    return x;
}

/** Adds a conductance (or admittance) between nodes a and b; -1 is ground. */
template <typename T>
void stamp (std::array<std::array<T, ToneStack::nodes>, ToneStack::nodes>& m, int a, int b, T g)
{
    // An element to ground only adds to the diagonal of its other node.
    if (a >= 0)
        m[static_cast<size_t> (a)][static_cast<size_t> (a)] += g;
    if (b >= 0)
        m[static_cast<size_t> (b)][static_cast<size_t> (b)] += g;
    if (a >= 0 && b >= 0)
    {
        m[static_cast<size_t> (a)][static_cast<size_t> (b)] -= g;
        m[static_cast<size_t> (b)][static_cast<size_t> (a)] -= g;
    }
}
} // namespace

double ToneStack::audioTaper (double position)
{
    // Position 0 gives 0, 5 gives (9 - 1) / 80 = 0.1 and 10 gives (81 - 1) / 80 = 1.
    const double p = std::clamp (position / 10.0, 0.0, 1.0);
    return (std::pow (9.0, 2.0 * p) - 1.0) / 80.0;
}

ToneStack::ToneStack (const ToneStackParts& p, const ToneSettings& s, double sampleRate) : parts (p), rate (sampleRate)
{
    const double treble = audioTaper (s.treble);
    const double bass = audioTaper (s.bass);
    const double middle = std::clamp (s.middle / 10.0, 0.0, 1.0);
    // The floor keeps conductances finite: treble at 10 leaves 0 ohms above the wiper, which
    // becomes 0.1 siemens.
    const auto ohms = [] (double r) { return 1.0 / std::max (r, minimumOhms); };

    resistors = {
        { input, -1, 1.0 / p.sourceOhms }, // the source's Norton conductance
        { input, slope, ohms (p.slopeOhms) },
        { trebleTop, output, ohms ((1.0 - treble) * p.treblePotOhms) },
        { output, bassTop, ohms (treble * p.treblePotOhms) },
        { bassTop, middleTop, ohms (bass * p.bassPotOhms) },
        { middleTop, -1, ohms (middle * p.middlePotOhms) },
        { output, -1, ohms (p.loadOhms) },
    };
    capacitors = {
        { input, trebleTop, p.trebleFarads },
        { slope, bassTop, p.bassFarads },
        { slope, middleTop, p.middleFarads },
    };

    std::array<std::array<double, nodes>, nodes> m {};
    for (const auto& r : resistors)
        stamp (m, r.a, r.b, r.value);
    // Trapezoidal companion conductance: 1 nF at 48 kHz counts as 9.6e-5 siemens. It depends on
    // the rate, so the inverse holds for one rate only.
    for (const auto& c : capacitors)
        stamp (m, c.a, c.b, 2.0 * rate * c.value);

    // The inverse, column by column; the network is small and fixed per setting.
    for (int col = 0; col < nodes; ++col)
    {
        std::array<double, nodes> unit {};
        unit[static_cast<size_t> (col)] = 1.0;
        const auto x = solveLinear (m, unit);
        for (int r = 0; r < nodes; ++r)
            inverse[static_cast<size_t> (r)][static_cast<size_t> (col)] = x[static_cast<size_t> (r)];
    }
    // Sized here because reset() only fills what is already there.
    history.assign (capacitors.size(), 0.0);
    reset();
}

void ToneStack::reset()
{
    std::fill (history.begin(), history.end(), 0.0);
    voltage.fill (0.0);
}

double ToneStack::process (double in)
{
    std::array<double, nodes> rhs {};
    // Norton form of the input: a current into the node whose source conductance is already in the
    // matrix.
    rhs[input] = in / parts.sourceOhms;
    // Companion current sources of the capacitors: J flows into node a, out of node b.
    for (size_t i = 0; i < capacitors.size(); ++i)
    {
        const auto& c = capacitors[i];
        if (c.a >= 0)
            rhs[static_cast<size_t> (c.a)] += history[i];
        if (c.b >= 0)
            rhs[static_cast<size_t> (c.b)] -= history[i];
    }
    for (int r = 0; r < nodes; ++r)
    {
        double s = 0.0;
        for (int c = 0; c < nodes; ++c)
            s += inverse[static_cast<size_t> (r)][static_cast<size_t> (c)] * rhs[static_cast<size_t> (c)];
        voltage[static_cast<size_t> (r)] = s;
    }
    // i = gc v - J, next J = gc v + i.
    for (size_t i = 0; i < capacitors.size(); ++i)
    {
        const auto& c = capacitors[i];
        const double va = c.a >= 0 ? voltage[static_cast<size_t> (c.a)] : 0.0;
        const double vb = c.b >= 0 ? voltage[static_cast<size_t> (c.b)] : 0.0;
        const double gc = 2.0 * rate * c.value;
        // Both formulas combined, with the old J still in history. At a steady voltage J settles
        // at gc v and the capacitor current is zero.
        history[i] = 2.0 * gc * (va - vb) - history[i];
    }
    return voltage[output];
}

std::complex<double> ToneStack::response (double hz) const
{
    using Complex = std::complex<double>;
    // Bilinear frequency warping, so the result matches process() rather than the analogue
    // network: at a quarter of the rate w is 1. The clamp stays below half the rate, where the
    // tangent has its pole.
    const double w = std::tan (3.14159265358979323846 * std::clamp (hz / rate, 0.0, 0.4999));
    const Complex s (0.0, 2.0 * rate * w);

    std::array<std::array<Complex, nodes>, nodes> m {};
    for (const auto& r : resistors)
        stamp (m, r.a, r.b, Complex (r.value, 0.0));
    for (const auto& c : capacitors)
        stamp (m, c.a, c.b, s * c.value);
    std::array<Complex, nodes> rhs {};
    // One volt in, so the output node's voltage is the complex gain itself.
    rhs[input] = 1.0 / parts.sourceOhms;
    return solveLinear (m, rhs)[output];
}
} // namespace zephyramp::capture
