#pragma once

// One common-cathode triode gain stage, solved sample by sample.
//
// The valve follows the triode equations of Dempwolf and Zölzer ("A physically-motivated triode
// model for circuit simulations", DAFx 2011): a cathode current
//     Ik = G (ln(1 + e^(C (Vpk/mu + Vgk))) / C)^gamma
// and a grid current
//     Ig = Gg (ln(1 + e^(Cg Vgk)) / Cg)^xi + Ig0,
// the plate taking Ik - Ig. Around it: the plate resistor to the supply, a grid stopper from the
// driving source, and a cathode resistor with an optional bypass capacitor (trapezoidal companion).
// Each sample solves the three node equations (plate, grid, cathode) by Newton iteration from the
// previous sample's solution. Not real-time code: it runs in the capture tools and their tests.

namespace zephyramp::capture
{
struct TriodeParts
{
    double supplyVolts = 250.0;
    double plateOhms = 100e3;
    double cathodeOhms = 1.5e3;
    double cathodeFarads = 0.0; // 0: unbypassed
    double gridOhms = 68e3;
};

class TriodeStage
{
public:
    /** Valve constants of a high-mu twin triode. */
    struct Valve
    {
        double G = 2.242e-3, mu = 103.2, gamma = 1.26, C = 3.40;
        double Gg = 6.177e-4, xi = 1.314, Cg = 9.901, Ig0 = 8.025e-8;
    };

    TriodeStage() = default;
    TriodeStage (const TriodeParts& parts, double sampleRate);

    /** Returns to the quiescent point (no input, bypass capacitor charged). */
    void reset();

    /** One sample: source voltage at the grid stopper in, plate voltage out. */
    double process (double sourceVolts);

    double quiescentPlate() const { return restPlate; }
    double quiescentCathode() const { return restCathode; }
    /** Largest Newton iteration count seen since the last reset. */
    int worstIterations() const { return worst; }

private:
    struct Currents
    {
        double ik, dIkDu, ig, dIgDvgk;
    };
    Currents currents (double vpk, double vgk) const;
    bool solve (double source, double& vp, double& vg, double& vk, bool capacitorOpen, int& iterations) const;

    TriodeParts parts;
    Valve valve;
    double gC = 0.0; // companion conductance of the bypass capacitor
    double vp = 0.0, vg = 0.0, vk = 0.0, iC = 0.0;
    double restPlate = 0.0, restGrid = 0.0, restCathode = 0.0;
    int worst = 0;
};
} // namespace zephyramp::capture
