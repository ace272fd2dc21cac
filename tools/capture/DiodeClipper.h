#pragma once

// A diode clipper: a series resistor into a capacitor to ground, shunted by two antiparallel
// silicon diodes (Shockley equation). C dv/dt = (vin - v)/R - 2 Is sinh(v / (n Vt)), discretised by
// the trapezoidal rule and solved by Newton iteration per sample. Capture tools only.

namespace zephyramp::capture
{
struct DiodeParts
{
    double seriesOhms = 2.2e3;
    double shuntFarads = 22e-9;
    double saturationAmps = 2.52e-9;
    double emission = 1.752;
    double thermalVolts = 25.85e-3;
};

class DiodeClipper
{
public:
    DiodeClipper() = default;
    DiodeClipper (const DiodeParts& parts, double sampleRate);

    void reset();
    /** One sample: input voltage in, capacitor voltage out. */
    double process (double inputVolts);

private:
    double slope (double vin, double v) const;

    DiodeParts parts;
    double halfStep = 0.0; // T / (2 C)
    double v = 0.0, lastIn = 0.0;
};
} // namespace zephyramp::capture
