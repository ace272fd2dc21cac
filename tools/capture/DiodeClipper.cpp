/*
 * Advances the capacitor voltage by solving an implicit equation for each sample from the previous
 * voltage and input, so samples must arrive in order and reset begins a new signal.
 */
#include "DiodeClipper.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zephyramp::capture
{
DiodeClipper::DiodeClipper (const DiodeParts& p, double sampleRate)
    : parts (p), halfStep (1.0 / (2.0 * p.shuntFarads * sampleRate))
{
}

void DiodeClipper::reset()
{
    v = 0.0;
    lastIn = 0.0;
}

double DiodeClipper::slope (double vin, double x) const
{
    const double nvt = parts.emission * parts.thermalVolts;
    return (vin - x) / parts.seriesOhms - 2.0 * parts.saturationAmps * std::sinh (x / nvt);
}

double DiodeClipper::process (double vin)
{
    const double nvt = parts.emission * parts.thermalVolts;
    // The past half of the trapezoidal step stays fixed during the iteration.
    const double known = v + halfStep * slope (lastIn, v);
    double x = v;
    bool converged = false;
    // Sixty steps of at most 0.1 V can cover 6 V within one sample.
    for (int i = 0; i < 60; ++i)
    {
        const double f = x - known - halfStep * slope (vin, x);
        // With positive parts df stays above 1, so the division is defined.
        const double df = 1.0 + halfStep * (1.0 / parts.seriesOhms + 2.0 * parts.saturationAmps / nvt * std::cosh (x / nvt));
        double step = -f / df;
        step = std::clamp (step, -0.1, 0.1); // the exponential makes large steps overshoot
        x += step;
        if (std::abs (step) < 1e-12)
        {
            converged = true;
            break;
        }
    }
    if (! converged)
        throw std::runtime_error ("diode clipper: Newton iteration did not converge");
    v = x;
    lastIn = vin;
    return v;
}
} // namespace zephyramp::capture
