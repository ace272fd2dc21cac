/*
 * Fits decaying sinusoids to a windowed spectrum and ties each string's partials together as a
 * stretched harmonic series. regroup sorts the candidates and cuts them into bands of near
 * neighbours; fitStep then takes one band per call, derives priors from the other partials of each
 * string and hands the band to fitGroup. After three sweeps evaluationPrepare takes over. Groups
 * are index ranges into the candidates, so reordering those invalidates them. The model, residual
 * and matrix buffers in w are shared scratch that the next fit overwrites.
 */
#include "tuner/PolyAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zephyramp::tuner
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr int maxParams = 4 * PolyWork::maxMembers;

// std::clamp is undefined when lo exceeds hi, which a band clipped to nothing can produce; the
// midpoint is used then, so bounds 3 and 2 give 2.5.
double clampInto (double v, double lo, double hi) noexcept { return lo <= hi ? std::clamp (v, lo, hi) : 0.5 * (lo + hi); }
} // namespace

// Peak level of the real sinusoid halfway through the window. The factor 2 joins the positive and
// negative frequency halves, and the exponential applies half a window of decay.
double PolyEngine::strength (const Candidate& c) const noexcept
{
    return 2.0 * std::abs (c.amplitude) * std::exp (-0.5 * w.subLength * c.decay);
}

// Squared distance from the priors in units of their widths, so omega two widths off costs 4. A
// width of zero means that there is no prior and adds nothing.
double PolyEngine::priorPenalty (const Candidate& c) const noexcept
{
    double p = 0.0;
    if (c.priorWidth > 0.0)
        p += ((c.omega - c.priorOmega) / c.priorWidth) * ((c.omega - c.priorOmega) / c.priorWidth);
    if (c.priorDecayWidth > 0.0)
        p += ((c.decay - c.priorDecay) / c.priorDecayWidth) * ((c.decay - c.priorDecay) / c.priorDecayWidth);
    return p;
}

// Returns -1 for a candidate that belongs to no group, which happens when regroup runs out of
// room.
int PolyEngine::groupOf (int candidate) const noexcept
{
    for (int g = 0; g < w.groupCount; ++g)
        if (candidate >= w.groups[g].first && candidate < w.groups[g].first + w.groups[g].count)
            return g;
    return -1;
}

//==============================================================================
void PolyEngine::hannSum (Complex z, Complex& s, Complex& ts) const noexcept
{
    // z^L is the same for z and z e^(+-i theta) because L theta = 2 pi; callers pass it in s.
    const Complex zL = s;
    const double L = w.subLength;
    // Sums x^t and t * x^t over t = 0 .. L - 1 in closed form, so the cost does not grow with the
    // window length.
    auto sums = [&] (Complex x, Complex& S, Complex& Ts)
    {
        const Complex d = x - 1.0;
        // At x = 1 the closed form is 0 / 0, so a first-order expansion takes over close to it.
        // For L = 4 and d = 0 it gives S = 4 and Ts = 0 + 1 + 2 + 3 = 6.
        if (std::norm (d) < 1e-20)
        {
            S = L + L * (L - 1.0) / 2.0 * d;
            Ts = L * (L - 1.0) / 2.0 + L * (L - 1.0) * (2.0 * L - 1.0) / 6.0 * d;
            return;
        }
        const Complex om = 1.0 - x;
        S = (1.0 - zL) / om;
        Ts = (x - L * zL + (L - 1.0) * zL * x) / (om * om);
    };
    const Complex up (w.cosTheta, w.sinTheta);
    Complex s0, t0, s1, t1, s2, t2;
    sums (z, s0, t0);
    sums (z * up, s1, t1);
    sums (z * std::conj (up), s2, t2);
    // The Hann window 0.5 - 0.5 cos (theta t) splits into the plain sum and two copies shifted by
    // theta. s brought z^L in and is overwritten here, which is why zL was copied first.
    s = 0.5 * s0 - 0.25 * (s1 + s2);
    ts = 0.5 * t0 - 0.25 * (t1 + t2);
}

// Gives the spectrum of a unit-amplitude, Hann-windowed decaying exponential at consecutive bins.
// derivative is the same sum weighted by t: times i it is the slope in omega, times -1 the slope
// in decay.
void PolyEngine::partialSpectrum (int firstBin, int bins, double omega, double decay, Complex* value, Complex* derivative) noexcept
{
    const double L = w.subLength;
    const double binStep = 2.0 * pi / w.fftSize;
    for (int i = 0; i < bins; ++i)
    {
        const double phi = omega - binStep * (firstBin + i);
        const Complex z = std::polar (std::exp (-decay), phi);
        // z^L is computed directly, and fmod reduces the angle before its sine and cosine are
        // taken. hannSum expects the value in s.
        Complex s = std::polar (std::exp (-L * decay), std::fmod (L * phi, 2.0 * pi));
        Complex ts;
        hannSum (z, s, ts);
        value[i] = s;
        derivative[i] = ts;
    }
    w.workDone += 16.0 * bins;
}

// Fills one slot of four blocks, each maxBand long: the partial P, its t-weighted sum, the mirror
// image Q at -omega and the t-weighted sum of Q. A real signal is then A * P + conj (A) * Q.
void PolyEngine::memberModel (int slot, const Candidate& c, int binLow, int bins) noexcept
{
    Complex* base = w.memberModels.data() + static_cast<std::size_t> (slot) * 4 * PolyWork::maxBand;
    partialSpectrum (binLow, bins, c.omega, c.decay, base, base + PolyWork::maxBand);
    // The image matters only while it is less than 80 theta away, that is for fewer than 40
    // periods per window. Otherwise the blocks are zeroed so that users need no special case.
    if (2.0 * c.omega / w.theta < 80.0)
        partialSpectrum (binLow, bins, -c.omega, c.decay, base + 2 * PolyWork::maxBand, base + 3 * PolyWork::maxBand);
    else
        std::fill (base + 2 * PolyWork::maxBand, base + 4 * PolyWork::maxBand, Complex {});
}

// Leaves in bandResidual what this group has to explain: the band's spectrum minus the partials of
// other groups. The group's own members are not subtracted. Returns the energy of that remainder.
double PolyEngine::bandBase (int g) noexcept
{
    const Group& G = w.groups[g];
    const int bins = G.binHigh - G.binLow + 1;
    Complex* r = w.bandResidual.data();
    for (int k = 0; k < bins; ++k)
        r[k] = w.passSpectrum[static_cast<std::size_t> (G.binLow + k)];
    const double step = 2.0 * pi / w.fftSize;
    // Partials more than 16 theta outside the band are ignored, as the side lobes of a Hann window
    // have become tiny there.
    const double lo = G.binLow * step - 16.0 * w.theta, hi = G.binHigh * step + 16.0 * w.theta;
    const Complex* P = w.memberModels.data();
    const Complex* Q = P + 2 * PolyWork::maxBand;
    for (int i = 0; i < w.candidateCount; ++i)
    {
        const Candidate& c = w.candidates[i];
        if (i >= G.first && i < G.first + G.count)
            continue;
        if (! c.active || c.amplitude == Complex {} || c.omega < lo || c.omega > hi)
            continue;
        // Slot 0 is used as scratch, so models computed earlier are lost; fitGroup calls this
        // before it evaluates its own members.
        memberModel (0, c, G.binLow, bins);
        for (int k = 0; k < bins; ++k)
            r[k] -= c.amplitude * P[k] + std::conj (c.amplitude) * Q[k];
    }
    double energy = 0.0;
    for (int k = 0; k < bins; ++k)
        energy += std::norm (r[k]);
    return energy;
}

// Solves a * x = b for a symmetric positive definite, row-major matrix. It reads only the lower
// triangle, overwrites it with the factor and leaves x in b. For a = {4, 2, 2, 5} and b = {8, 8}
// the factor is 2, 1, 2 and x = {1.5, 1}.
bool PolyEngine::choleskySolve (double* a, double* b, int n) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        double d = a[j * n + j];
        for (int k = 0; k < j; ++k)
            d -= a[j * n + k] * a[j * n + k];
        // Also catches NaN. At this point b is still unchanged but a is partly overwritten, so
        // callers retry from a fresh copy.
        if (! (d > 0.0))
            return false;
        d = std::sqrt (d);
        a[j * n + j] = d;
        for (int i = j + 1; i < n; ++i)
        {
            double s = a[i * n + j];
            for (int k = 0; k < j; ++k)
                s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / d;
        }
    }
    for (int i = 0; i < n; ++i)
    {
        double s = b[i];
        for (int k = 0; k < i; ++k)
            s -= a[i * n + k] * b[k];
        b[i] = s / a[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i)
    {
        double s = b[i];
        for (int k = i + 1; k < n; ++k)
            s -= a[k * n + i] * b[k];
        b[i] = s / a[i * n + i];
    }
    return true;
}

//==============================================================================
void PolyEngine::fitGroup (int g, int iterations, bool amplitudeOnly) noexcept
{
    Group& G = w.groups[g];
    const int bins = G.binHigh - G.binLow + 1;
    // A band clipped to nothing has no data, so the members keep their values.
    if (bins <= 0)
    {
        G.energy = G.residual = G.total = 0.0;
        return;
    }
    const double energy = bandBase (g);
    G.energy = energy;
    const Complex* r0 = w.bandResidual.data();
    double largest = 0.0;
    for (int k = 0; k < bins; ++k)
        largest = std::max (largest, std::abs (r0[k]));
    // A partial of amplitude A peaks at about A * L / 2 under a Hann window, so K is twice the
    // amplitude that the largest bin suggests. ridge charges 1 for an amplitude of K, which stops
    // close neighbours from growing huge opposite amplitudes; the floor of 1e-30 covers an
    // all-zero band.
    const double K = 2.0 * largest / (w.subLength / 2.0);
    const double ridge = 1.0 / (std::max (1e-30, K) * std::max (1e-30, K));
    const double cs = w.costScale;

    int members[PolyWork::maxMembers];
    int m = 0;
    for (int i = G.first; i < G.first + G.count && m < PolyWork::maxMembers; ++i)
        if (w.candidates[i].active)
            members[m++] = i;
    // With no active member the whole band energy stays unexplained.
    if (m == 0)
    {
        G.residual = energy;
        G.total = energy / cs;
        return;
    }

    Candidate cur[PolyWork::maxMembers];
    // The fit works on copies; the shared candidates change only in writeBack and when the
    // variances are stored.
    for (int j = 0; j < m; ++j)
        cur[j] = w.candidates[members[j]];

    Complex e[PolyWork::maxBand];
    const int np = 4 * m;
    auto model = [&] (int j, int k)
    {
        const Complex* base = w.memberModels.data() + static_cast<std::size_t> (j) * 4 * PolyWork::maxBand;
        return cur[j].amplitude * base[k] + std::conj (cur[j].amplitude) * base[2 * PolyWork::maxBand + k];
    };
    // Models of every member, the residual e and its energy.
    auto evaluate = [&]
    {
        for (int j = 0; j < m; ++j)
            memberModel (j, cur[j], G.binLow, bins);
        double sum = 0.0;
        for (int k = 0; k < bins; ++k)
        {
            Complex v = r0[k];
            for (int j = 0; j < m; ++j)
                v -= model (j, k);
            e[k] = v;
            sum += std::norm (v);
        }
        return sum;
    };
    auto costOf = [&] (double residualEnergy)
    {
        // Minimised quantity: residual in units of costScale, plus prior penalties and the ridge
        // on amplitudes.
        double c = residualEnergy / cs;
        for (int j = 0; j < m; ++j)
            c += priorPenalty (cur[j]) + ridge * std::norm (cur[j].amplitude);
        return c;
    };
    // Derivative columns: Re A, Im A, omega, decay of every member.
    auto columns = [&]
    {
        double* cr = w.columnsRe.data();
        double* ci = w.columnsIm.data();
        const Complex I (0.0, 1.0);
        for (int j = 0; j < m; ++j)
        {
            const Complex* base = w.memberModels.data() + static_cast<std::size_t> (j) * 4 * PolyWork::maxBand;
            const Complex A = cur[j].amplitude;
            for (int k = 0; k < bins; ++k)
            {
                const Complex P = base[k], TP = base[PolyWork::maxBand + k];
                const Complex Q = base[2 * PolyWork::maxBand + k], TQ = base[3 * PolyWork::maxBand + k];
                // Slopes of A * P + conj (A) * Q. Q depends on -omega, hence the opposite sign in
                // the omega column. The blocks must come from the current cur, so evaluate has to
                // run before columns.
                const Complex c[4] = { P + Q, I * (P - Q), A * I * TP - std::conj (A) * I * TQ, -(A * TP + std::conj (A) * TQ) };
                for (int q = 0; q < 4; ++q)
                {
                    cr[(4 * j + q) * PolyWork::maxBand + k] = c[q].real();
                    ci[(4 * j + q) * PolyWork::maxBand + k] = c[q].imag();
                }
            }
        }
    };
    // Normal matrix and gradient over the first n parameters of each member's four (n = 2: amplitudes only).
    auto normalEquations = [&] (int perMember, double* H, double* grad, double scale)
    {
        const int n = perMember * m;
        const double* cr = w.columnsRe.data();
        const double* ci = w.columnsIm.data();
        // Maps a packed parameter to its stored column, which always has four per member: with two
        // per member, p = 3 is column 5, Im A of the second member.
        auto col = [&] (int p) { return (4 * (p / perMember) + p % perMember) * PolyWork::maxBand; };
        for (int p = 0; p < n; ++p)
        {
            const int a = col (p);
            double gsum = 0.0;
            for (int k = 0; k < bins; ++k)
                gsum += cr[a + k] * e[k].real() + ci[a + k] * e[k].imag();
            // e is data minus model, so this points downhill and solved steps are added, not
            // subtracted.
            grad[p] = gsum / scale;
            for (int q = p; q < n; ++q)
            {
                const int b = col (q);
                double s = 0.0;
                for (int k = 0; k < bins; ++k)
                    s += cr[a + k] * cr[b + k] + ci[a + k] * ci[b + k];
                H[p * n + q] = H[q * n + p] = s / scale;
            }
        }
    };

    double residualEnergy = evaluate();

    // Amplitudes first, with frequencies and decays fixed.
    {
        // The model is linear in the amplitudes, so one solve reaches their optimum without
        // iterating.
        columns();
        double* H = w.normal.data();
        double grad[maxParams];
        normalEquations (2, H, grad, cs);
        const int n = 2 * m;
        for (int j = 0; j < m; ++j)
        {
            H[(2 * j) * n + 2 * j] += ridge;
            H[(2 * j + 1) * n + 2 * j + 1] += ridge;
            grad[2 * j] -= ridge * cur[j].amplitude.real();
            grad[2 * j + 1] -= ridge * cur[j].amplitude.imag();
        }
        // A tiny relative lift of the diagonal, which helps the factorisation when two members
        // nearly coincide. If it still fails, the amplitudes stay as they were.
        for (int p = 0; p < n; ++p)
            H[p * n + p] *= 1.000000001;
        w.workDone += (np + 1.0) * np * 2.0 * bins;
        if (choleskySolve (H, grad, n))
            for (int j = 0; j < m; ++j)
                cur[j].amplitude += Complex (grad[2 * j], grad[2 * j + 1]);
        residualEnergy = evaluate();
    }

    auto writeBack = [&]
    {
        double amplitudes = 0.0;
        for (int j = 0; j < m; ++j)
        {
            Candidate& c = w.candidates[members[j]];
            c.amplitude = cur[j].amplitude;
            c.omega = cur[j].omega;
            c.decay = cur[j].decay;
            amplitudes += std::norm (cur[j].amplitude);
        }
        G.residual = residualEnergy;
        // Leaves the prior penalties out, unlike costOf, so fitStep compares two starts by how
        // well they explain the data.
        G.total = residualEnergy / cs + ridge * amplitudes;
    };
    if (amplitudeOnly)
    {
        writeBack();
        return;
    }

    // Levenberg-Marquardt over amplitude, frequency and decay of every member.
    const double decayLow = -1.0 / w.subLength, decayHigh = 40.0 / w.subLength;
    // Damping of the steps: small values act like Gauss-Newton, large ones like short, careful
    // steps. The decay limits above let a partial grow by at most a factor e over the window.
    double lambda = 0.001;
    double cost = costOf (residualEnergy);
    for (int it = 0; it < iterations; ++it)
    {
        columns();
        double* H = w.normal.data();
        double grad[maxParams];
        normalEquations (4, H, grad, cs);
        for (int j = 0; j < m; ++j)
        {
            const Candidate& c = cur[j];
            H[(4 * j) * np + 4 * j] += ridge;
            H[(4 * j + 1) * np + 4 * j + 1] += ridge;
            grad[4 * j] -= ridge * c.amplitude.real();
            grad[4 * j + 1] -= ridge * c.amplitude.imag();
            // The priors enter as extra measurements: the inverse squared width on the diagonal
            // and the pull towards the prior in the gradient.
            if (c.priorWidth > 0.0)
            {
                H[(4 * j + 2) * np + 4 * j + 2] += 1.0 / (c.priorWidth * c.priorWidth);
                grad[4 * j + 2] -= (c.omega - c.priorOmega) / (c.priorWidth * c.priorWidth);
            }
            if (c.priorDecayWidth > 0.0)
            {
                H[(4 * j + 3) * np + 4 * j + 3] += 1.0 / (c.priorDecayWidth * c.priorDecayWidth);
                grad[4 * j + 3] -= (c.decay - c.priorDecay) / (c.priorDecayWidth * c.priorDecayWidth);
            }
        }
        w.workDone += (np + 1.0) * np * 2.0 * bins;
        double maxDiag = 0.0;
        for (int p = 0; p < np; ++p)
            maxDiag = std::max (maxDiag, H[p * np + p]);

        Candidate before[PolyWork::maxMembers];
        // Each attempt starts again from this copy, so a rejected trial leaves nothing behind.
        std::copy (cur, cur + m, before);
        const double beforeEnergy = residualEnergy;
        bool accepted = false;
        double decrease = 0.0;
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            double* F = w.factor.data();
            std::copy (H, H + np * np, F);
            double step[maxParams];
            std::copy (grad, grad + np, step);
            // Damping scales with each parameter's own curvature, because amplitudes, frequencies
            // and decays have very different units. The lower bound from maxDiag keeps a parameter
            // with almost no curvature from going undamped.
            for (int p = 0; p < np; ++p)
                F[p * np + p] += lambda * std::max (H[p * np + p], 1e-12 * maxDiag) + 1e-300;
            if (! choleskySolve (F, step, np))
            {
                lambda *= 10.0;
                continue;
            }
            for (int j = 0; j < m; ++j)
            {
                cur[j].amplitude = before[j].amplitude + Complex (step[4 * j], step[4 * j + 1]);
                // Bounds come from regroup and keep the partial inside its band; the cost is then
                // evaluated at the clamped position, not at the raw step.
                cur[j].omega = clampInto (before[j].omega + step[4 * j + 2], before[j].omegaMin, before[j].omegaMax);
                cur[j].decay = std::clamp (before[j].decay + step[4 * j + 3], decayLow, decayHigh);
            }
            const double trialEnergy = evaluate();
            const double trialCost = costOf (trialEnergy);
            // Only a strictly lower cost is accepted, and a NaN is rejected too. From 0.001, one
            // rejection and one success leave lambda at 0.001 * 8 * 0.2 = 0.0016.
            if (! (trialCost < cost))
            {
                lambda *= 8.0;
                continue;
            }
            decrease = cost - trialCost;
            cost = trialCost;
            residualEnergy = trialEnergy;
            accepted = true;
            break;
        }
        // Ten failures in a row mean no better point is within reach, so the state before the
        // attempts is restored and the fit ends.
        if (! accepted)
        {
            std::copy (before, before + m, cur);
            residualEnergy = beforeEnergy;
            break;
        }
        // Mostly relative test; the small constant ends the loop when the cost is close to zero.
        if (decrease < 1e-10 * cost + 1e-12)
            break;
        lambda = std::max (1e-12, 0.2 * lambda);
    }

    // Exchange pass: members whose priors prefer each other's partial swap frequency and decay.
    {
        bool changed = false;
        for (int round = 0; round < m; ++round)
        {
            bool swapped = false;
            for (int i = 0; i < m; ++i)
                for (int j = i + 1; j < m; ++j)
                {
                    Candidate a = cur[i], b = cur[j];
                    const double before = priorPenalty (a) + priorPenalty (b);
                    std::swap (a.omega, b.omega);
                    std::swap (a.decay, b.decay);
                    // The margin just below 1 stops equal or rounding-level differences from
                    // swapping back and forth, and both members must stay within their own bounds.
                    if (priorPenalty (a) + priorPenalty (b) < 0.999999999 * before && a.omega >= a.omegaMin && a.omega <= a.omegaMax
                        && b.omega >= b.omegaMin && b.omega <= b.omegaMax)
                    {
                        cur[i] = a;
                        cur[j] = b;
                        swapped = changed = true;
                    }
                }
            if (! swapped)
                break;
        }
        if (changed)
            residualEnergy = evaluate();
    }

    residualEnergy = evaluate(); // models of the final parameters, for the variances below
    writeBack();

    // Frequency variances from the normal matrix at the noise level of the residual.
    const double dof = std::max (1.0, bins - 2.0 * m * w.fftSize / w.subLength);
    // Noise power per bin. Zero padding makes neighbouring bins repeat each other fftSize /
    // subLength times, so that ratio reduces the degrees of freedom and widens the noise. With 60
    // bins, 2 members and a ratio of 4, dof is 60 - 16 = 44. floorPower keeps a near-perfect fit
    // from claiming no error.
    const double s2 = std::max (residualEnergy / dof, w.floorPower) * 0.5 * w.fftSize / w.subLength;
    columns();
    double* H = w.normal.data();
    double unused[maxParams];
    // Scaled by the noise, the normal matrix becomes an inverse covariance; the gradient is not
    // needed.
    normalEquations (4, H, unused, s2);
    for (int j = 0; j < m; ++j)
    {
        H[(4 * j) * np + 4 * j] += ridge;
        H[(4 * j + 1) * np + 4 * j + 1] += ridge;
        if (cur[j].priorDecayWidth > 0.0)
            H[(4 * j + 3) * np + 4 * j + 3] += 1.0 / (cur[j].priorDecayWidth * cur[j].priorDecayWidth);
    }
    for (int j = 0; j < m; ++j)
    {
        if (cur[j].string < 0)
            continue;
        double* F = w.factor.data();
        std::copy (H, H + np * np, F);
        // The other members keep their frequency priors but j does not, so its variance tells what
        // the data say about it. Otherwise a prior taken from its siblings would be counted again
        // when partials are combined.
        for (int o = 0; o < m; ++o)
            if (o != j && cur[o].priorWidth > 0.0)
                F[(4 * o + 2) * np + 4 * o + 2] += 1.0 / (cur[o].priorWidth * cur[o].priorWidth);
        for (int p = 0; p < np; ++p)
            F[p * np + p] *= 1.000000000001;
        double unit[maxParams] {};
        // Solving for a unit vector gives one column of the inverse; its entry for omega of member
        // j is the variance.
        unit[4 * j + 2] = 1.0;
        const bool ok = choleskySolve (F, unit, np);
        const double v = unit[4 * j + 2];
        // On failure the vector still holds the 1.0 set above, so ok must be checked. Infinity
        // marks the partial as unusable, and siblingSeries and the evaluation skip it.
        w.candidates[members[j]].omegaVariance = ok && v > 0.0 && std::isfinite (v) ? v : infinity;
    }
}

//==============================================================================
SeriesFit PolyEngine::fitSeries (SeriesPoint* points, int n) noexcept
{
    // Fits y = a + 0.5 * log (1 + B * x) with x = n * n and y = log (omega / n), where B is the
    // stretch of a stiff string. Points with inUse cleared are ignored, and an empty set returns
    // the default result.
    SeriesFit fit;
    double weightSum = 0.0;
    for (int i = 0; i < n; ++i)
        if (points[i].inUse)
            weightSum += 1.0 / points[i].variance;
    if (n == 0 || ! (weightSum > 0.0))
        return fit;

    // Best a for a fixed B: the weighted mean of what remains after removing the stretch.
    auto meanA = [&] (double B)
    {
        double num = 0.0;
        for (int i = 0; i < n; ++i)
            if (points[i].inUse)
                num += (points[i].y - 0.5 * std::log (1.0 + B * points[i].x)) / points[i].variance;
        return num / weightSum;
    };
    double B = 1e-4;
    double a = meanA (B);
    for (int step = 0; step < 4; ++step)
    {
        // B carries a prior of 1e-4 with inverse variance 2.5e7, a width of 2e-4. Thanks to it a
        // single partial already gives a solvable fit, with B staying near 1e-4.
        double Sw = 0.0, Sj = 0.0, Sjj = 2.5e7, ga = 0.0, gb = (1e-4 - B) * 2.5e7;
        for (int i = 0; i < n; ++i)
        {
            if (! points[i].inUse)
                continue;
            const double wt = 1.0 / points[i].variance;
            const double j = 0.5 * points[i].x / (1.0 + B * points[i].x);
            const double r = points[i].y - a - 0.5 * std::log (1.0 + B * points[i].x);
            Sw += wt;
            Sj += wt * j;
            Sjj += wt * j * j;
            ga += wt * r;
            gb += wt * r * j;
        }
        const double det = Sw * Sjj - Sj * Sj;
        if (! (det > 0.0))
            return SeriesFit {};
        const double next = B + (Sw * gb - Sj * ga) / det;
        // B is held between 0 and 0.003. At a limit it counts as fixed, so its variance and
        // covariance are zero and a is solved alone.
        if (next < 0.0 || next > 0.003)
        {
            B = std::clamp (next, 0.0, 0.003);
            a = meanA (B);
            fit = { true, a, B, 1.0 / Sw, 0.0, 0.0 };
        }
        else
        {
            B = next;
            // Off the limits, the entries of the inverse 2 x 2 matrix serve both as the step and
            // as the covariance of a and B.
            a += (Sjj * ga - Sj * gb) / det;
            fit = { true, a, B, Sjj / det, -Sj / det, Sw / det };
        }
    }
    return fit;
}

// Series of one string fitted without candidate leftOut, so the result can judge that partial
// without being swayed by it. leftOut is an index into the current candidate order. Up to three
// outliers are dropped, the worst one per round with a refit after each.
SeriesFit PolyEngine::siblingSeries (int string, int leftOut) const noexcept
{
    SeriesPoint points[41];
    int n = 0;
    for (int i = 0; i < w.candidateCount && n < 41; ++i)
    {
        const Candidate& c = w.candidates[i];
        if (i == leftOut || c.string != string || ! c.active || c.aboveTop || ! std::isfinite (c.omegaVariance) || c.omega <= 0.0)
            continue;
        SeriesPoint& p = points[n++];
        p.x = static_cast<double> (c.harmonic) * c.harmonic;
        p.y = std::log (c.omega / c.harmonic);
        // The added constant is a variance floor, so a very sharply measured partial cannot take
        // all the weight.
        p.variance = c.omegaVariance / (c.omega * c.omega) + 8.341198158302109e-12;
        p.inUse = true;
        // The fundamental of a kind 1 string anchors the series and is not dropped as an outlier.
        p.isProtected = c.harmonic == 1 && w.seeds[string].kind == 1;
    }
    SeriesFit fit = fitSeries (points, n);
    for (int round = 0; round < 3 && fit.valid; ++round)
    {
        int inUse = 0, worst = -1;
        double worstScore = 0.0;
        for (int i = 0; i < n; ++i)
        {
            if (! points[i].inUse)
                continue;
            ++inUse;
            if (points[i].isProtected)
                continue;
            const double r = std::abs (points[i].y - fit.a - 0.5 * std::log (1.0 + fit.b * points[i].x));
            const double score = r / std::sqrt (points[i].variance + 3.002831336988759e-6);
            if (score > worstScore)
            {
                worstScore = score;
                worst = i;
            }
        }
        // Stops when nothing is further than five deviations off, or when a removal would leave
        // fewer than two points. Five points can thus shrink to two within three rounds.
        if (worst < 0 || worstScore <= 5.0 || inUse < 3)
            break;
        points[worst].inUse = false;
        fit = fitSeries (points, n);
    }
    return fit;
}

//==============================================================================
void PolyEngine::regroup() noexcept
{
    const int strings = count();
    // Needs the priors of an earlier sweep, so the first sweep skips it.
    if (w.sweep >= 1)
    {
        // A shared string whose peak another string's partial has pulled far off its prior: re-seed from it.
        for (int v = 0; v < strings; ++v)
        {
            if (w.seeds[v].kind != 2)
                continue;
            int best = -1;
            // Squared distance in prior widths: a partial has to be more than five widths away to
            // count as pulled off.
            double bestZ = 25.0;
            for (int i = 0; i < w.candidateCount; ++i)
            {
                const Candidate& c = w.candidates[i];
                if (c.string < 0 || c.string == v || ! (c.priorWidth > 0.0) || c.amplitude == Complex {})
                    continue;
                if (std::abs (1200.0 * std::log2 (hzOf (c.omega) / t.stringHz[v])) > 100.0)
                    continue;
                const double z = (c.omega - c.priorOmega) / c.priorWidth;
                if (z * z > bestZ)
                {
                    bestZ = z * z;
                    best = i;
                }
            }
            if (best < 0)
                continue;
            double own = 0.0;
            for (int i = 0; i < w.candidateCount; ++i)
                if (w.candidates[i].string == v && w.candidates[i].harmonic == 1)
                    own = strength (w.candidates[i]);
            // The string keeps its own place if its fundamental has more than a tenth of the other
            // partial's strength.
            if (own > 0.1 * strength (w.candidates[best]))
                continue;
            const double W = w.candidates[best].omega;
            for (int i = 0; i < w.candidateCount; ++i)
            {
                Candidate& c = w.candidates[i];
                if (c.string != v)
                    continue;
                const double n = c.harmonic;
                // Rebuilds the string's series on W with a stretch of 1e-4, normalised so that n =
                // 1 lands exactly on W. For n = 10 the factor is sqrt (1.01 / 1.0001), or about
                // 10.049 * W.
                c.omega = n * W * std::sqrt ((1.0 + 1e-4 * n * n) / 1.0001);
                c.amplitude = Complex {};
                c.omegaVariance = infinity;
            }
        }
    }

    for (int i = 0; i < w.candidateCount; ++i)
    {
        Candidate& c = w.candidates[i];
        if (c.string < 0)
            continue;
        // A partial reset earlier in this loop has infinite variance, so it no longer influences
        // the series of those after it.
        const SeriesFit fit = siblingSeries (c.string, i);
        if (! fit.valid)
            continue;
        const double n = c.harmonic;
        const double r = 0.5 * n * n / (1.0 + fit.b * n * n);
        const double V = std::exp (fit.a + std::log (n) + 0.5 * std::log (1.0 + fit.b * n * n));
        const double s = V * std::sqrt (std::max (0.0, fit.varA + 2.0 * r * fit.cov + r * r * fit.varB + 3.002831336988759e-6));
        // Moves a partial that strayed from its series back to the predicted place. The allowance
        // is half of theta or five deviations, whichever is larger, so an uncertain prediction
        // moves less. Zero amplitude and infinite variance mark it as not yet measured.
        if (std::abs (c.omega - V) > std::max (w.theta / 2.0, 5.0 * s))
        {
            c.omega = V;
            c.amplitude = Complex {};
            c.omegaVariance = infinity;
        }
    }

    // Must follow the moves above and precede the grouping, which relies on ascending omega and on
    // neighbours being adjacent.
    std::sort (w.candidates, w.candidates + w.candidateCount, [] (const Candidate& a, const Candidate& b) { return a.omega < b.omega; });

    w.groupCount = 0;
    for (int i = 0; i < w.candidateCount; ++i)
    {
        Group* current = w.groupCount > 0 ? &w.groups[w.groupCount - 1] : nullptr;
        // Partials less than 3.5 theta apart overlap in the spectrum and have to be fitted
        // together. The cap keeps a group at eight members, even if the next partial is close.
        if (current != nullptr && current->count <= 7 && w.candidates[i].omega - w.candidates[i - 1].omega < 3.5 * w.theta)
            ++current->count;
        else if (w.groupCount < PolyWork::maxGroups)
            w.groups[w.groupCount++] = Group { i, 1, 0, 0, 0.0, 0.0, 0.0 };
        else
            w.candidates[i].active = false; // no room: left out of the fits
    }

    const int N = w.fftSize;
    const double toBin = N / (2.0 * pi);
    for (int g = 0; g < w.groupCount; ++g)
    {
        Group& G = w.groups[g];
        const double first = w.candidates[G.first].omega, last = w.candidates[G.first + G.count - 1].omega;
        // Margin of 2.5 theta on both sides, clipped to the usable spectrum and to the buffer
        // length. With fftSize 4096 and subLength 1024 that is 10 bins, so a lone partial at bin
        // 200.3 gets bins 190 to 211.
        G.binLow = std::max (1, static_cast<int> (std::floor ((first - 2.5 * w.theta) * toBin)));
        G.binHigh = std::min ({ N / 2 - 1, static_cast<int> (std::ceil ((last + 2.5 * w.theta) * toBin)), G.binLow + PolyWork::maxBand - 1 });
        for (int i = G.first; i < G.first + G.count; ++i)
        {
            Candidate& c = w.candidates[i];
            // Half a bin inside the band's edges, so a fit cannot push the partial out of the data
            // it is judged on.
            c.omegaMin = (G.binLow + 0.5) / toBin;
            c.omegaMax = (G.binHigh - 0.5) / toBin;
            c.omega = clampInto (c.omega, c.omegaMin, c.omegaMax);
        }
    }
    w.groupCursor = 0;
    w.phase = 2;
}

// Fits one group per call. When the groups run out it either asks for another regroup, which
// rewinds the cursor, or ends the fitting after sweeps 0, 1 and 2.
void PolyEngine::fitStep() noexcept
{
    if (w.groupCursor >= w.groupCount)
    {
        ++w.sweep;
        if (w.sweep <= 2)
            w.phase = 1;
        else
        {
            evaluationPrepare();
            w.phase = 3;
        }
        return;
    }
    const int g = w.groupCursor++;
    Group& G = w.groups[g];
    const int first = G.first, last = G.first + G.count;

    // Priors from each string member's siblings.
    for (int i = first; i < last; ++i)
    {
        Candidate& c = w.candidates[i];
        if (c.string < 0)
            continue;
        const SeriesFit fit = siblingSeries (c.string, i);
        if (! fit.valid)
        {
            // No usable siblings: a zero width switches the prior off in the penalty, the normal
            // matrix and the evaluation.
            c.priorWidth = 0.0;
            continue;
        }
        const double n = c.harmonic;
        const double r = 0.5 * n * n / (1.0 + fit.b * n * n);
        const double V = std::exp (fit.a + std::log (n) + 0.5 * std::log (1.0 + fit.b * n * n));
        c.priorOmega = V;
        // Error of the prediction from the series covariance, but at least two cents, so that a
        // neat series cannot pin the partial too tightly.
        c.priorWidth = std::max (V * std::sqrt (std::max (0.0, fit.varA + 2.0 * r * fit.cov + r * r * fit.varB + 1.3345917053283373e-6)),
                                 V * 2.0 / centsPerLog);
    }

    bool ambiguous = false;
    bool hasShared = false;
    int stringSeen = -1;
    for (int i = first; i < last; ++i)
    {
        const Candidate& c = w.candidates[i];
        hasShared = hasShared || c.shared;
        if (c.string < 0)
            continue;
        if (stringSeen >= 0 && c.string != stringSeen)
            ambiguous = true;
        stringSeen = c.string;
    }
    // With two strings in one band, or a shared member, the fit may settle with partials on the
    // wrong peaks, so a second start is tried below.
    ambiguous = ambiguous || hasShared;
    const int iterations = w.sweep == 0 ? 40 : 20;
    if (! ambiguous)
    {
        fitGroup (g, iterations, false);
        return;
    }

    double A = infinity;
    const bool compare = w.sweep >= 1;
    if (compare)
    {
        // The first fit runs from the current state; the result goes to fittedCandidates and the
        // starting point is put back for the second. These copies are indexed from 0, not from
        // first.
        std::copy (w.candidates + first, w.candidates + last, w.savedCandidates);
        const Group saved = G;
        fitGroup (g, 20, false);
        A = G.total;
        std::copy (w.candidates + first, w.candidates + last, w.fittedCandidates);
        w.fittedGroup = G;
        std::copy (w.savedCandidates, w.savedCandidates + (last - first), w.candidates + first);
        G = saved;
    }

    // Alternative start: non-shared members at their priors, shared ones placed on the strongest residual bin.
    for (int i = first; i < last; ++i)
    {
        Candidate& c = w.candidates[i];
        if (c.shared)
            c.active = false;
        else if (c.priorWidth > 0.0)
            c.omega = clampInto (c.priorOmega, c.omegaMin, c.omegaMax);
        c.amplitude = Complex {};
    }
    // Amplitudes only, to learn what the non-shared members explain before the shared ones are
    // placed.
    fitGroup (g, 0, true);
    if (hasShared)
    {
        const int bins = G.binHigh - G.binLow + 1;
        int bestBin = -1;
        if (bins > 0)
        {
            // bandBase leaves this group's members in the residual, so the loop below removes the
            // fitted ones. What is left shows where a shared partial could sit.
            bandBase (g);
            Complex* r = w.bandResidual.data();
            const Complex* P = w.memberModels.data();
            const Complex* Q = P + 2 * PolyWork::maxBand;
            for (int i = first; i < last; ++i)
            {
                const Candidate& c = w.candidates[i];
                if (! c.active || c.amplitude == Complex {})
                    continue;
                memberModel (0, c, G.binLow, bins);
                for (int k = 0; k < bins; ++k)
                    r[k] -= c.amplitude * P[k] + std::conj (c.amplitude) * Q[k];
            }
        }
        const double step = 2.0 * pi / w.fftSize;
        for (int i = first; i < last; ++i)
        {
            Candidate& c = w.candidates[i];
            if (! c.shared)
                continue;
            c.active = true;
            c.amplitude = Complex {};
            bestBin = -1;
            double bestPower = -1.0;
            for (int k = 0; k < bins; ++k)
            {
                const double om = (G.binLow + k) * step;
                // Each shared member searches only within its own bounds; if no bin qualifies it
                // keeps its omega.
                if (om < c.omegaMin || om > c.omegaMax)
                    continue;
                const double p = std::norm (w.bandResidual[static_cast<std::size_t> (k)]);
                if (p > bestPower)
                {
                    bestPower = p;
                    bestBin = G.binLow + k;
                }
            }
            if (bestBin >= 0)
                c.omega = bestBin * step;
        }
    }
    fitGroup (g, iterations, false);
    // The cheaper result wins, and a tie keeps the second one. On sweep 0 there is nothing to
    // compare with, so the second start stands.
    if (compare && G.total > A)
    {
        std::copy (w.fittedCandidates, w.fittedCandidates + (last - first), w.candidates + first);
        G = w.fittedGroup;
        fitGroup (g, 0, true);
    }
}
} // namespace zephyramp::tuner
