/*
 * Finds and runs a phase correction for a dry signal that is mixed with a path known by its
 * impulse response. fitDryAlignment measures the impulse on a set of frequencies, then adds
 * all-pass sections one at a time for either polarity: a grid search picks the next section and a
 * simplex search retunes the whole chain, both lowering the cost that Fit computes. DryAligner
 * takes finished alignments from its mailbox at the start of process and crossfades to them, with
 * one set of filter states for the alignment in use and another for the one coming in.
 */
#include "dsp/DryAlignment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace zephyramp::dsp
{
namespace
{
using Complex = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

// Where the mix is held together, and where the dry share's phase should stay put.
constexpr double lowFirstHz = 20.0, lowLastHz = 320.0, highLastHz = 4000.0;
constexpr int lowPoints = 160, highPoints = 40;
constexpr double analysisSeconds = 0.5;
// Weights of the cost's three terms: the mix's shortfall below the weaker path (dB squared), the
// phase error as 1 - cos, the phase turned above lowLastHz as 1 - cos.
constexpr double phaseWeight = 0.05, highWeight = 1.0;
constexpr double minCornerHz = 10.0, maxCornerHz = 400.0, minQ = 0.3, maxQ = 3.0;
constexpr double gridQ[] { 0.3, 0.45, 0.6, 0.8, 1.1, 1.6, 2.2, 3.0 };
constexpr int gridCorners = 24;

enum class Kind
{
    first,
    second
};

struct Section
{
    Kind kind = Kind::second;
    double hz = 50.0, q = 0.7;
};

struct Model
{
    double polarity = 1.0;
    std::vector<Section> sections;
};

// Phase 180 degrees at 0 Hz falling to 0 at the Nyquist frequency, a quarter turn at the corner.
BiquadCoeffs firstOrder (double hz, double rate) noexcept
{
    // Negating the usual first-order all-pass puts the half turn at 0 Hz and leaves the highs in
    // place. A 100 Hz corner at 48000 gives k of about 0.00655 and a of about -0.987.
    const double k = std::tan (pi * hz / rate);
    const double a = (k - 1.0) / (k + 1.0);
    return { -a, -1.0, 0.0, a, 0.0 };
}

BiquadCoeffs coefficientsOf (const Section& s, double rate) noexcept
{
    return s.kind == Kind::first ? firstOrder (s.hz, rate) : biquad::cookbook (biquad::Shape::allPass, s.hz, rate, s.q);
}

// The search moves freely in logarithms, so its points are brought back into range here before
// they become filters. Staying below half the rate also keeps the tangent in firstOrder finite and
// positive.
Section clamped (Section s, double rate) noexcept
{
    const double top = std::min (maxCornerHz, 0.45 * rate);
    s.hz = std::clamp (s.hz, minCornerHz, top);
    s.q = std::clamp (s.q, minQ, maxQ);
    return s;
}

// Holds the impulse's response at fixed frequencies, so that judging a candidate needs only its
// own response there. The first lowPoints entries are the lows and the rest the highs; cost relies
// on that order.
class Fit
{
public:
    Fit (const float* x, int n, double r) : rate (r)
    {
        const double top = 0.45 * rate;
        for (int k = 0; k < lowPoints; ++k)
            frequencies.push_back (lowFirstHz * std::pow (lowLastHz / lowFirstHz, k / (lowPoints - 1.0)));
        for (int k = 1; k <= highPoints; ++k)
            frequencies.push_back (lowLastHz * std::pow (highLastHz / lowLastHz, k / static_cast<double> (highPoints)));
        // At low rates the upper points would pass the usable band. At 8000 the cap is 3600 Hz,
        // and the points above it gather there.
        for (auto& f : frequencies)
            f = std::min (f, top);
        for (const double f : frequencies)
        {
            const double w = 2.0 * pi * f / rate;
            z1.push_back (std::polar (1.0, -w));
            z2.push_back (std::polar (1.0, -2.0 * w));
        }
        measure (x, n);
    }

    // False for an impulse that is silent, or nearly so, in the low range, where there is no phase
    // to follow.
    bool worthFitting() const
    {
        double loudest = 0.0;
        for (int k = 0; k < lowPoints; ++k)
            loudest = std::max (loudest, std::abs (cabinet[static_cast<size_t> (k)]));
        return loudest > 1.0e-6;
    }

    /** The response of `fixed` (polarity and sections) at every frequency. */
    std::vector<Complex> responseOf (const Model& m) const
    {
        std::vector<Complex> h (frequencies.size(), Complex (m.polarity, 0.0));
        for (const auto& s : m.sections)
            multiply (h, coefficientsOf (s, rate));
        return h;
    }

    void multiply (std::vector<Complex>& h, const BiquadCoeffs& c) const
    {
        // An all-pass has |numerator| = |denominator|: N conj (D) / |D|^2 needs no division of complexes.
        for (size_t k = 0; k < h.size(); ++k)
        {
            const Complex n = c.b0 + c.b1 * z1[k] + c.b2 * z2[k];
            const Complex d = 1.0 + c.a1 * z1[k] + c.a2 * z2[k];
            h[k] *= n * std::conj (d) / std::norm (d);
        }
    }

    // Judges dry response a against the impulse's response at the same frequencies. A low point
    // costs something when a blend of the two falls below the weaker one or when their phases
    // differ; a high point costs by how far a itself has turned from 0 degrees. Flipped polarity
    // without sections therefore costs 2 at each of the 40 high points, 80 in all.
    double cost (const std::vector<Complex>& a) const
    {
        double total = 0.0;
        for (int k = 0; k < lowPoints; ++k)
        {
            const auto i = static_cast<size_t> (k);
            const Complex c = cabinet[i], d = a[i] - c;
            const double cc = cabinetMagnitude[i];
            // With no level there is no phase to compare, and the division by aa * cc below would
            // fail.
            if (cc <= 1.0e-12)
                continue;
            // std::abs of a complex goes through hypot, which is slow; the values here are tame.
            const double aa = std::sqrt (std::norm (a[i]));
            const double dd = std::norm (d);
            // The blends of c and a form a straight line in the complex plane, and t is the point
            // on it nearest to zero, the quietest blend. Two equal levels 90 degrees apart give t
            // = 0.5 and closest2 = 0.5, a shortfall of -3.01 dB that costs about 9.06.
            const double t = dd > 1.0e-30 ? std::clamp (-std::real (std::conj (c) * d) / dd, 0.0, 1.0) : 0.0;
            const double closest2 = std::norm (c + t * d);
            const double weaker = std::min (cc, aa);
            if (closest2 < weaker * weaker)
            {
                const double shortfall = 10.0 * std::log10 (std::max (closest2, 1.0e-24) / (weaker * weaker));
                total += shortfall * shortfall;
            }
            total += phaseWeight * (1.0 - std::real (a[i] * std::conj (c)) / (aa * cc));
        }
        for (size_t i = lowPoints; i < a.size(); ++i)
            total += highWeight * (1.0 - std::real (a[i]) / std::sqrt (std::norm (a[i])));
        return total;
    }

    double cost (const Model& m) const { return cost (responseOf (m)); }

    double rate;

private:
    // The impulse's response at every frequency, by a direct transform of its first half second.
    void measure (const float* x, int n)
    {
        // At 48000 this is at most 24000 samples; a shorter impulse is used whole.
        const int used = std::min (n, static_cast<int> (std::lround (analysisSeconds * rate)));
        const size_t count = frequencies.size();
        cabinet.assign (count, Complex {});
        std::vector<Complex> step (count), phasor (count, Complex (1.0, 0.0));
        for (size_t k = 0; k < count; ++k)
            step[k] = z1[k];
        for (int i = 0; i < used; ++i)
        {
            const double v = x[i];
            // Repeated multiplication gathers rounding errors, so the phasors are computed afresh
            // every 1024 samples.
            if ((i & 1023) == 0) // keep the rotating phasors exact
                for (size_t k = 0; k < count; ++k)
                    phasor[k] = std::polar (1.0, -2.0 * pi * frequencies[k] * i / rate);
            for (size_t k = 0; k < count; ++k)
            {
                cabinet[k] += v * phasor[k];
                phasor[k] *= step[k];
            }
        }
        for (const auto& c : cabinet)
            cabinetMagnitude.push_back (std::abs (c));
    }

    std::vector<double> frequencies;
    std::vector<Complex> z1, z2, cabinet;
    std::vector<double> cabinetMagnitude;
};

/** The parameters of a model's sections as one vector of logarithms. */
std::vector<double> parametersOf (const Model& m)
{
    std::vector<double> p;
    for (const auto& s : m.sections)
    {
        p.push_back (std::log (s.hz));
        if (s.kind == Kind::second)
            p.push_back (std::log (s.q));
    }
    return p;
}

Model withParameters (Model m, const std::vector<double>& p, double rate)
{
    size_t i = 0;
    for (auto& s : m.sections)
    {
        s.hz = std::exp (p[i++]);
        if (s.kind == Kind::second)
            s.q = std::exp (p[i++]);
        s = clamped (s, rate);
    }
    return m;
}

/** A plain Nelder-Mead search over the model's log parameters, a fixed number of steps. */
Model refine (const Fit& fit, const Model& start)
{
    const auto x0 = parametersOf (start);
    const size_t dims = x0.size();
    if (dims == 0)
        return start;
    const auto costAt = [&] (const std::vector<double>& p) { return fit.cost (withParameters (start, p, fit.rate)); };

    std::vector<std::vector<double>> simplex { x0 };
    for (size_t d = 0; d < dims; ++d)
    {
        auto p = x0;
        // A step of 0.15 in the logarithm raises that corner or q by about 16 percent.
        p[d] += 0.15;
        simplex.push_back (p);
    }
    std::vector<double> costs;
    for (const auto& p : simplex)
        costs.push_back (costAt (p));

    // Values of t below 0 go past from, away from to. With centre 2 and worst 3, t = -1 reflects
    // to 1, t = -2 expands to 0 and t = 0.5 contracts to 2.5.
    const auto along = [] (const std::vector<double>& from, const std::vector<double>& to, double t) {
        std::vector<double> r (from.size());
        for (size_t d = 0; d < from.size(); ++d)
            r[d] = from[d] + t * (to[d] - from[d]);
        return r;
    };

    const int steps = 80 * static_cast<int> (dims);
    for (int step = 0; step < steps; ++step)
    {
        // Sorts indices so that points and costs stay paired. From here the front is the best
        // point, the back the worst and dims - 1 the second worst.
        std::vector<size_t> order (simplex.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort (order.begin(), order.end(), [&] (size_t a, size_t b) { return costs[a] < costs[b]; });
        std::vector<std::vector<double>> s;
        std::vector<double> c;
        for (const auto i : order)
        {
            s.push_back (simplex[i]);
            c.push_back (costs[i]);
        }
        simplex = std::move (s);
        costs = std::move (c);

        // The mean of the points without the worst: the loop stops at dims, one short of the
        // simplex size.
        std::vector<double> centre (dims, 0.0);
        for (size_t i = 0; i < dims; ++i)
            for (size_t d = 0; d < dims; ++d)
                centre[d] += simplex[i][d] / static_cast<double> (dims);
        // A reference to the last point, so the trial points must be computed before
        // simplex.back() is overwritten.
        const auto& worst = simplex.back();
        const auto reflected = along (centre, worst, -1.0);
        const double fr = costAt (reflected);
        if (fr < costs.front())
        {
            const auto expanded = along (centre, worst, -2.0);
            const double fe = costAt (expanded);
            simplex.back() = fe < fr ? expanded : reflected;
            costs.back() = std::min (fe, fr);
        }
        else if (fr < costs[dims - 1])
        {
            simplex.back() = reflected;
            costs.back() = fr;
        }
        else
        {
            const auto contracted = along (centre, worst, 0.5);
            const double fc = costAt (contracted);
            if (fc < costs.back())
            {
                simplex.back() = contracted;
                costs.back() = fc;
            }
            else
                for (size_t i = 1; i < simplex.size(); ++i)
                {
                    simplex[i] = along (simplex.front(), simplex[i], 0.5);
                    costs[i] = costAt (simplex[i]);
                }
        }
    }
    // The last step may have put a new best at the back after the sort, so the front cannot simply
    // be taken.
    const auto best = static_cast<size_t> (std::min_element (costs.begin(), costs.end()) - costs.begin());
    return withParameters (start, simplex[best], fit.rate);
}

/** The best next section on the grid, the model's own sections held. */
Section bestNextSection (const Fit& fit, const Model& held)
{
    // Computed once, so that a trial multiplies in only its own section and not the whole chain.
    // The grid makes 24 * 9 = 216 trials.
    const auto base = fit.responseOf (held);
    Section best;
    double bestCost = 0.0;
    bool found = false;
    const auto tryOne = [&] (const Section& s) {
        auto h = base;
        fit.multiply (h, coefficientsOf (s, fit.rate));
        const double c = fit.cost (h);
        if (! found || c < bestCost)
        {
            best = s;
            bestCost = c;
            found = true;
        }
    };
    for (int i = 0; i < gridCorners; ++i)
    {
        // Corners rise by equal ratios, about 17 percent from one to the next, from 10 to 400 Hz.
        const double hz = minCornerHz * std::pow (maxCornerHz / minCornerHz, i / (gridCorners - 1.0));
        tryOne (clamped ({ Kind::first, hz, 0.7 }, fit.rate));
        for (const double q : gridQ)
            tryOne (clamped ({ Kind::second, hz, q }, fit.rate));
    }
    return best;
}
} // namespace

DryAlignment fitDryAlignment (const float* impulse, int length, double rate)
{
    DryAlignment result;
    // Written as a negated comparison so that a NaN rate is refused too; isfinite catches
    // infinity. The caller then gets a default DryAlignment.
    if (impulse == nullptr || length <= 0 || ! (rate >= 8000.0) || ! std::isfinite (rate))
        return result;
    const Fit fit (impulse, length, rate);
    if (! fit.worthFitting())
        return result;

    // The starting point is the untouched dry signal: polarity 1 and no sections. A candidate has
    // to cost strictly less to replace it, so ties go to the simpler model found earlier.
    Model best;
    double bestCost = fit.cost (best);
    // In step already (a unit impulse, or no turn of the lows worth a filter).
    if (bestCost < 1.0e-3)
        return result;
    for (const double polarity : { 1.0, -1.0 })
    {
        Model m;
        m.polarity = polarity;
        if (const double c = fit.cost (m); c < bestCost)
            best = m, bestCost = c;
        for (int n = 0; n < DryAlignment::maxSections; ++n)
        {
            // The section is chosen with the earlier ones held, then refine moves all of them
            // together. The chain goes on growing even when a step brings no gain, since a later
            // section may still pay off.
            m.sections.push_back (bestNextSection (fit, m));
            m = refine (fit, m);
            if (const double c = fit.cost (m); c < bestCost)
                best = m, bestCost = c;
        }
    }

    result.polarity = static_cast<float> (best.polarity);
    result.count = static_cast<int> (best.sections.size());
    // The coefficients hold for this rate only; another rate needs a new fit.
    for (int i = 0; i < result.count; ++i)
        result.sections[i] = coefficientsOf (best.sections[static_cast<size_t> (i)], rate);
    return result;
}

//==============================================================================
void DryAligner::prepare (int crossfadeSamples) noexcept
{
    // An alignment still waiting in the mailbox is dropped, and processing starts from a default
    // one. A fade length of at least 1 keeps the division in process valid.
    mailbox.clear();
    installed = current = next = {};
    fading = false;
    fadePos = 0;
    fadeLength = std::max (1, crossfadeSamples);
    currentPath = 0;
    for (auto& path : paths)
        for (auto& channel : path.states)
            for (auto& s : channel)
                s.clear();
}

// Clears the filter memories only: the alignment in use and a fade under way carry on.
void DryAligner::reset() noexcept
{
    for (auto& path : paths)
        for (auto& channel : path.states)
            for (auto& s : channel)
                s.clear();
}

// State i belongs to section i, so a state array must stay with one alignment and one channel.
// With no sections only the polarity acts.
float DryAligner::run (const DryAlignment& a, State* states, float x) noexcept
{
    double y = x;
    for (int i = 0; i < a.count; ++i)
        y = states[i].tick (a.sections[i], y);
    return static_cast<float> (y * a.polarity);
}

// Returns false when no correction is in use or fading in, with the samples left untouched.
// Turning wanted off fades to a default alignment in the same way as any other change.
bool DryAligner::process (float* const* ch, int numChannels, int n, bool wanted) noexcept
{
    DryAlignment arrived;
    // An alignment that arrives during a fade is only stored. The target is looked at again once
    // the fade has ended, so a fade is not cut short.
    if (mailbox.take (arrived))
        installed = arrived;
    if (! fading)
    {
        const DryAlignment target = wanted ? installed : DryAlignment {};
        if (! (target == current))
        {
            // The other path is not heard at this moment, so its states can be cleared without a
            // click before it fades in.
            next = target;
            for (auto& channel : paths[1 - currentPath].states)
                for (auto& s : channel)
                    s.clear();
            fading = true;
            fadePos = 0;
        }
    }
    if (! fading && current.isIdentity())
        return false;

    // Two channels with the same samples and the same states (a mono chain spread to stereo) give
    // the same output: the first one runs, the second takes its output and states.
    int used = std::clamp (numChannels, 0, maxChannels);
    // Both paths are compared because a fade runs both. One differing state would make the
    // channels drift apart even with equal input.
    const auto sameStates = [this] {
        for (const auto& path : paths)
            if (std::memcmp (path.states[0], path.states[1], sizeof (path.states[0])) != 0)
                return false;
        return true;
    };
    const bool twin = used == 2 && ch[0] != nullptr && ch[1] != nullptr && ch[0] != ch[1] && n > 0
                      && std::memcmp (ch[0], ch[1], static_cast<size_t> (n) * sizeof (float)) == 0 && sameStates();
    if (twin)
        used = 1;
    for (int c = 0; c < used; ++c)
    {
        float* x = ch[c];
        if (x == nullptr)
            continue;
        auto* now = paths[currentPath].states[c];
        if (! fading)
        {
            for (int j = 0; j < n; ++j)
                x[j] = run (current, now, x[j]);
            continue;
        }
        auto* incoming = paths[1 - currentPath].states[c];
        for (int j = 0; j < n; ++j)
        {
            // With a fade length of 4 the weights are 0.25, 0.5, 0.75 and 1. The minimum holds the
            // weight at 1 when the fade ends inside the block.
            const float w = std::min (1.0f, static_cast<float> (fadePos + j + 1) / static_cast<float> (fadeLength));
            const float a = run (current, now, x[j]);
            const float b = run (next, incoming, x[j]);
            x[j] = a + (b - a) * w;
        }
    }
    // A bad sample that got in does not stay in the filters.
    for (auto& path : paths)
        for (auto& channel : path.states)
            for (auto& s : channel)
                s.clean();
    if (twin)
    {
        // The states are copied along with the samples, so the second channel can run on its own
        // from the next block without a jump.
        std::memcpy (ch[1], ch[0], static_cast<size_t> (n) * sizeof (float));
        for (auto& path : paths)
            std::copy (std::begin (path.states[0]), std::end (path.states[0]), path.states[1]);
    }
    if (fading)
    {
        fadePos += std::max (0, n);
        if (fadePos >= fadeLength)
        {
            // The incoming path becomes the current one together with its states, so its filters
            // run on unbroken.
            current = next;
            currentPath = 1 - currentPath;
            fading = false;
        }
    }
    return true;
}
} // namespace zephyramp::dsp
