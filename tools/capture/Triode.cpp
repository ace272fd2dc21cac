/*
 * Computes a triode stage's plate voltage for each source sample by solving the plate, grid and
 * cathode node equations together. Construction finds the resting point with the capacitor open
 * and stores it as the state reset() restores. Each process() call then starts Newton iteration
 * from the previous solution and carries the capacitor's voltage and current forward, so samples
 * must arrive in order.
 */
#include "Triode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zephyramp::capture
{
namespace
{
double softplus (double u)
{
    // Above 30 the exponential could overflow, and the dropped term is below 1e-13; below -30,
    // log1p(x) is practically x.
    return u > 30.0 ? u : (u < -30.0 ? std::exp (u) : std::log1p (std::exp (u)));
}

double logistic (double u)
{
    return 1.0 / (1.0 + std::exp (-u));
}

constexpr int maxIterations = 60;
constexpr double tolerance = 1e-10; // volts
constexpr double maxStep = 10.0;    // volts per iteration, keeps Newton inside the valve's range
} // namespace

TriodeStage::TriodeStage (const TriodeParts& p, double sampleRate) : parts (p)
{
    // For example, 22 uF at 48 kHz gives 2 * 22e-6 * 48000 = 2.112 siemens.
    gC = parts.cathodeFarads > 0.0 ? 2.0 * parts.cathodeFarads * sampleRate : 0.0;

    // Quiescent point with the bypass capacitor open, from a guess inside the valve's range.
    double p0 = parts.supplyVolts * 0.6, g0 = 0.0, k0 = 1.0;
    int iterations = 0;
    if (! solve (0.0, p0, g0, k0, true, iterations))
        throw std::runtime_error ("triode stage: no quiescent point");
    restPlate = p0;
    restGrid = g0;
    restCathode = k0;
    reset();
}

void TriodeStage::reset()
{
    vp = restPlate;
    vg = restGrid;
    vk = restCathode;
    // At rest the capacitor voltage is steady, so it carries no current.
    iC = 0.0;
    worst = 0;
}

TriodeStage::Currents TriodeStage::currents (double vpk, double vgk) const
{
    const auto& v = valve;
    const double u = v.C * (vpk / v.mu + vgk);
    const double s = softplus (u) / v.C;
    const double ik = v.G * std::pow (s, v.gamma);
    // The factor C cancels, so this slope is taken against vpk / mu + vgk, not against u itself.
    const double dIkDu = s > 0.0 ? v.G * v.gamma * std::pow (s, v.gamma - 1.0) * logistic (u) : 0.0;

    const double ug = v.Cg * vgk;
    const double sg = softplus (ug) / v.Cg;
    const double ig = v.Gg * std::pow (sg, v.xi) + v.Ig0;
    const double dIg = sg > 0.0 ? v.Gg * v.xi * std::pow (sg, v.xi - 1.0) * logistic (ug) : 0.0;
    return { ik, dIkDu, ig, dIg };
}

bool TriodeStage::solve (double source, double& p, double& g, double& k, bool capacitorOpen, int& iterations) const
{
    const double ra = parts.plateOhms, rg = parts.gridOhms, rk = parts.cathodeOhms;
    // Here vk is the member from the previous sample, while k is the iterate; callers must pass a
    // local copy.
    const double gc = capacitorOpen ? 0.0 : gC;
    // Trapezoidal capacitor: i = gc (vk - vk_prev) - i_prev.
    const double history = capacitorOpen ? 0.0 : gc * vk + iC;

    for (iterations = 1; iterations <= maxIterations; ++iterations)
    {
        const auto c = currents (p - k, g - k);
        const double a = c.dIkDu, mu = valve.mu, b = c.dIgDvgk;

        // Residuals are currents into the plate, grid and cathode nodes, each zero at the
        // solution.
        const double f1 = (parts.supplyVolts - p) / ra - (c.ik - c.ig);
        const double f2 = (source - g) / rg - c.ig;
        const double f3 = c.ik - k / rk - (gc * k - history);

        // Jacobian rows: d/dVp, d/dVg, d/dVk.
        const double j11 = -1.0 / ra - a / mu, j12 = -(a - b), j13 = a / mu + a - b;
        const double j21 = 0.0, j22 = -1.0 / rg - b, j23 = b;
        const double j31 = a / mu, j32 = a, j33 = -a / mu - a - 1.0 / rk - gc;

        const double det = j11 * (j22 * j33 - j23 * j32) - j12 * (j21 * j33 - j23 * j31) + j13 * (j21 * j32 - j22 * j31);
        if (! std::isfinite (det) || det == 0.0)
            return false;
        // Cramer's rule for J d = -f.
        const double r1 = -f1, r2 = -f2, r3 = -f3;
        double dp = (r1 * (j22 * j33 - j23 * j32) - j12 * (r2 * j33 - j23 * r3) + j13 * (r2 * j32 - j22 * r3)) / det;
        double dg = (j11 * (r2 * j33 - j23 * r3) - r1 * (j21 * j33 - j23 * j31) + j13 * (j21 * r3 - r2 * j31)) / det;
        double dk = (j11 * (j22 * r3 - r2 * j32) - j12 * (j21 * r3 - r2 * j31) + r1 * (j21 * j32 - j22 * j31)) / det;

        const double largest = std::max ({ std::abs (dp), std::abs (dg), std::abs (dk) });
        if (largest > maxStep)
        {
            // One factor scales all three steps, keeping the Newton direction: a largest step of
            // 40 V gives 0.25.
            const double scale = maxStep / largest;
            dp *= scale;
            dg *= scale;
            dk *= scale;
        }
        p += dp;
        g += dg;
        k += dk;
        // Tests the unscaled step, so a clamped iteration can't pass as converged.
        if (largest < tolerance)
            return true;
    }
    return false;
}

double TriodeStage::process (double source)
{
    double p = vp, g = vg, k = vk;
    int iterations = 0;
    // Throwing here leaves the stored state at the previous sample.
    if (! solve (source, p, g, k, false, iterations))
        throw std::runtime_error ("triode stage: Newton iteration did not converge");
    worst = std::max (worst, iterations);
    // Needs the old vk and iC, so it must run before vk is overwritten.
    if (gC > 0.0)
        iC = gC * (k - vk) - iC;
    vp = p;
    vg = g;
    vk = k;
    return vp;
}
} // namespace zephyramp::capture
