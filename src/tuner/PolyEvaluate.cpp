/*
 * Judges the fitted partials of one window and turns them into a result slot per string.
 * evaluationPrepare must run first: it derives the levels, the mains verdict and the string
 * cursor. evaluateStep then handles one string per call and leaves at the first failed test, so
 * the order of the tests decides which state is reported. For strings near their target,
 * combinedEstimate merges the partials, using weights and overlap flags that pass 0 stores for
 * later passes. The work struct w carries this state between calls.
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

// Standard deviation of omega relative to omega, scaled to cents. Callers check first that the
// variance is finite, because a failed fit stores infinity there.
double spreadOf (const Candidate& c) noexcept { return std::sqrt (c.omegaVariance) / c.omega * centsPerLog; }
} // namespace

// Bit h of windowHumHarmonics stands for h times windowHumHz. The slack grows with h because an
// error in the base is multiplied too: with a 50 Hz base and tolerance 0.2, x = 150.3 gives h = 3
// and passes within 0.38 Hz if bit 3 is set. A base of zero or less turns the test off.
bool PolyEngine::onHumLine (double x, double tolerance) const noexcept
{
    if (w.windowHumHz <= 0.0)
        return false;
    const double h = std::round (x / w.windowHumHz);
    // The range test has to come before the shift, which is only defined for small non-negative h.
    return h >= 1.0 && h <= 20.0 && (w.windowHumHarmonics & (1 << static_cast<int> (h))) != 0
           && std::abs (x - h * w.windowHumHz) < 0.06 * h + tolerance;
}

// Accepts multiples of 50 or 60 Hz whether or not hum was measured. The slack is 0.3 Hz per
// multiple, so 180 Hz (q = 3) allows 0.9 Hz, unless the tolerance is wider.
bool PolyEngine::onMainsLine (double x, double tolerance) noexcept
{
    for (double base : { 50.0, 60.0 })
    {
        const double q = std::round (x / base);
        if (q >= 1.0 && std::abs (x - base * q) < std::max (0.3 * q, tolerance))
            return true;
    }
    return false;
}

// True when at least two overtones of string a sit at whole multiples of fundamental b. A sharp
// overtone that is out of place, or that decays at 0.125 per second or faster, vetoes at once; one
// with a spread above 0.5 cents is too vague to vote.
bool PolyEngine::harmonicsAgree (int a, int b) const noexcept
{
    const Candidate& fundamental = w.candidates[b];
    const double sb = spreadOf (fundamental);
    int agreeing = 0;
    for (int i = 0; i < w.candidateCount; ++i)
    {
        const Candidate& c = w.candidates[i];
        if (c.string != a || ! c.active || c.aboveTop || c.harmonic <= 1 || ! std::isfinite (c.omegaVariance) || c.omega <= 0.0)
            continue;
        const double s = spreadOf (c);
        if (s > 0.5)
            continue;
        const double deviation = std::abs (std::log (c.omega / (c.harmonic * fundamental.omega))) * centsPerLog;
        // The spreads add in quadrature: 0.3 and 0.4 cents give a limit of 3 * 0.5 + 0.03 = 1.53
        // cents.
        if (deviation > 3.0 * std::sqrt (s * s + sb * sb) + 0.03 || c.decay * t.analysisRate >= 0.125)
            return false;
        ++agreeing;
    }
    return agreeing >= 2;
}

// Looks for peaks at fractions of f that harmonics of f cannot explain, a sign that f is itself a
// partial of a lower tone. For f = 110 Hz the halves are 55, 165 and 275 Hz. Two hits within one
// family are needed, so a single stray peak is not enough.
bool PolyEngine::subharmonicSupport (int a, double f, double tolerance) const noexcept
{
    auto counts = [&] (double d)
    {
        if (d < 18.0 || d > t.bandTopHz || onMainsLine (d, tolerance))
            return false;
        // Three cents at d, but no narrower than the tolerance; at 200 Hz three cents are about
        // 0.35 Hz.
        const double u = std::max (3.0 * d / centsPerLog, tolerance);
        bool peak = false;
        for (int p = 0; p < w.peakCount && ! peak; ++p)
            peak = w.peaks[p].active && w.peaks[p].magnitude >= w.minAmplitude && std::abs (w.peaks[p].hz - d) <= u;
        if (! peak)
            return false;
        for (int i = 0; i < w.candidateCount; ++i)
        {
            const Candidate& c = w.candidates[i];
            // A peak that another string in play already accounts for says nothing about f.
            if (c.active && c.string >= 0 && c.string != a && w.seeds[c.string].kind != 0 && std::abs (hzOf (c.omega) - d) <= u)
                return false;
        }
        return true;
    };
    int halves = 0;
    for (double r : { 0.5, 1.5, 2.5 })
        halves += counts (r * f) ? 1 : 0;
    if (halves >= 2)
        return true;
    int thirds = 0;
    // 3/3 and 6/3 are left out because f and its second harmonic lie there.
    for (double r : { 1.0 / 3.0, 2.0 / 3.0, 4.0 / 3.0, 5.0 / 3.0, 7.0 / 3.0 })
        thirds += counts (r * f) ? 1 : 0;
    return thirds >= 2;
}

// The estimate is a weighted mean of log (omega / n) over the usable partials of string a. If none
// of them has weight, candidate b alone supplies both outputs.
void PolyEngine::combinedEstimate (int a, int b, double& hz, double& spread) noexcept
{
    const double rate = t.analysisRate;
    int qualifying[PolyWork::maxCandidates];
    int nq = 0;
    for (int i = 0; i < w.candidateCount; ++i)
    {
        const Candidate& c = w.candidates[i];
        // The weight and flag tables have 41 columns per string, so harmonics above 40 must stay
        // out.
        if (c.string == a && c.active && ! c.aboveTop && std::isfinite (c.omegaVariance) && c.omega > 0.0 && c.harmonic <= 40)
            qualifying[nq++] = i;
    }

    if (w.pass == 0)
    {
        const double reach = 3.5 * w.theta;
        for (int q = 0; q < nq; ++q)
        {
            const Candidate& c = w.candidates[qualifying[q]];
            const double st = strength (c);
            // Fixed on pass 0 so that later passes combine the partials in the same proportions. A
            // harmonic that first qualifies on a later pass still has weight 0 and is skipped.
            w.harmonicWeights[a][c.harmonic] = (c.harmonic * st) * (c.harmonic * st);
            bool overlaps = false;
            for (int i = 0; i < w.candidateCount && ! overlaps; ++i)
            {
                const Candidate& o = w.candidates[i];
                if (! o.active || o.string < 0 || o.string == a || w.seeds[o.string].kind == 0)
                    continue;
                if (std::abs (o.omega - c.omega) < reach)
                    overlaps = true;
                else if (w.seeds[o.string].kind == 2)
                {
                    // For a kind 2 string, a partial inside its seed band also threatens c through
                    // its multiples, even if no candidate sits there: with o at 110 Hz and c at
                    // 330.2 Hz, m = 3 and the gap is only 0.2 Hz.
                    const double lo = omegaOf (w.seeds[o.string].bandLow), hi = omegaOf (w.seeds[o.string].bandHigh);
                    if (o.omega >= lo && o.omega <= hi && o.omega < c.omega + reach && o.omega > 0.0)
                    {
                        const double m = std::max (1.0, std::round (c.omega / o.omega));
                        overlaps = std::abs (m * o.omega - c.omega) < reach;
                    }
                }
            }
            w.overlapFlags[a][c.harmonic] = overlaps;
        }
    }

    int overlapping = 0;
    for (int q = 0; q < nq; ++q)
        overlapping += w.overlapFlags[a][w.candidates[qualifying[q]].harmonic] ? 1 : 0;
    SeriesFit fit;
    // The series curve replaces overlapped partials, so it is needed only if some overlap and
    // possible only if some do not.
    if (overlapping > 0 && overlapping < nq)
    {
        SeriesPoint points[41];
        int n = 0;
        for (int q = 0; q < nq && n < 41; ++q)
        {
            const Candidate& c = w.candidates[qualifying[q]];
            if (w.overlapFlags[a][c.harmonic])
                continue;
            SeriesPoint& p = points[n++];
            p.x = static_cast<double> (c.harmonic) * c.harmonic;
            p.y = std::log (c.omega / c.harmonic);
            p.variance = c.omegaVariance / (c.omega * c.omega) + 8.341198158302109e-12;
        }
        fit = fitSeries (points, n);
    }
    // Remembered for all passes: evaluateStep doubles its spread limit for a string that leans on
    // the curve.
    if (w.pass == 0)
        w.looseTolerance[a] = fit.valid;

    double W = 0.0, M = 0.0, V = 0.0;
    for (int q = 0; q < nq; ++q)
    {
        const Candidate& c = w.candidates[qualifying[q]];
        const int n = c.harmonic;
        const double wt = w.harmonicWeights[a][n];
        if (! (wt > 0.0))
            continue;
        double value, variance;
        if (! w.overlapFlags[a][n] || ! fit.valid)
        {
            value = std::log (c.omega);
            // fitGroup leaves a partial's own prior out of omegaVariance, so that information is
            // added here. Inverse variances sum, both in relative units.
            if (c.priorWidth > 0.0 && c.priorOmega > 0.0)
                variance = 1.0 / (c.omega * c.omega / c.omegaVariance + (c.priorOmega / c.priorWidth) * (c.priorOmega / c.priorWidth));
            else
                variance = c.omegaVariance / (c.omega * c.omega);
        }
        else
        {
            // Slope of the stretch term in b, which carries the fit's uncertainty over to harmonic
            // n. The overlapped measurement itself is not used.
            const double r = 0.5 * n * n / (1.0 + fit.b * n * n);
            value = fit.a + std::log (static_cast<double> (n)) + 0.5 * std::log (1.0 + fit.b * n * n);
            variance = fit.varA + 2.0 * r * fit.cov + r * r * fit.varB + 1.3345917053283373e-6;
        }
        W += wt;
        // Subtracting log n refers the partial to the fundamental. At equal strength, partials at
        // 110 and 220.4 Hz weigh 1 to 4 and average to about 110.16 Hz.
        M += wt * (value - std::log (static_cast<double> (n)));
        V += wt * wt * variance;
    }
    if (W > 0.0)
    {
        hz = std::exp (M / W) * rate / (2.0 * pi);
        spread = std::sqrt (V) / W * centsPerLog;
    }
    else
    {
        hz = hzOf (w.candidates[b].omega);
        spread = spreadOf (w.candidates[b]);
    }
}

// Reads the candidates as the last sweep left them, so it must follow the fits of a pass and
// precede the first evaluateStep.
void PolyEngine::evaluationPrepare() noexcept
{
    const int strings = count();
    if (w.pass == 0)
    {
        std::fill (&w.harmonicWeights[0][0], &w.harmonicWeights[0][0] + 6 * 41, 0.0);
        std::fill (&w.overlapFlags[0][0], &w.overlapFlags[0][0] + 6 * 41, false);
        std::fill (std::begin (w.looseTolerance), std::end (w.looseTolerance), false);
    }
    std::fill (std::begin (w.levels), std::end (w.levels), 0.0);
    w.maxLevel = 0.0;
    for (int i = 0; i < w.candidateCount; ++i)
    {
        const Candidate& c = w.candidates[i];
        if (c.string >= 0 && c.string < strings && (c.harmonic == 1 || c.harmonic == 2))
            w.levels[c.string] = std::max (w.levels[c.string], strength (c));
    }
    for (int s = 0; s < strings; ++s)
        w.maxLevel = std::max (w.maxLevel, w.levels[s]);

    // One over the window length, roughly the closest spacing in Hz that the window can resolve:
    // 0.5 Hz for 2 s.
    const double tol = 1.0 / w.windowSeconds;
    int multiples[2] = { 0, 0 };
    for (int b = 0; b < 2; ++b)
    {
        const double base = b == 0 ? 50.0 : 60.0;
        for (int q = 1; q <= 20 && base * q <= t.bandTopHz; ++q)
        {
            const double line = base * q;
            bool counted = false;
            for (int p = 0; p < w.peakCount && ! counted; ++p)
            {
                const Peak& pk = w.peaks[p];
                if (! pk.active || pk.magnitude < w.minAmplitude || std::abs (pk.hz - line) > std::max (0.3 * q, tol))
                    continue;
                if (onHumLine (pk.hz, tol))
                    continue;
                bool explained = false;
                for (int i = 0; i < w.candidateCount && ! explained; ++i)
                {
                    const Candidate& c = w.candidates[i];
                    explained = c.active && c.string >= 0 && std::abs (hzOf (c.omega) - pk.hz) <= tol;
                }
                counted = ! explained;
            }
            multiples[b] += counted ? 1 : 0;
        }
    }
    // Three or more unexplained lines of one base make a mains series. evaluateStep then rejects a
    // pitch on a mains line even when it decays like a plucked note.
    w.mainsSeries = multiples[0] > 2 || multiples[1] > 2;
    w.stringCursor = 0;
    w.phase = 3;
}

void PolyEngine::evaluateStep() noexcept
{
    if (w.stringCursor >= count())
    {
        w.phase = 4;
        return;
    }
    const int a = w.stringCursor++;
    const double rate = t.analysisRate;
    StringSlot& slot = w.results[w.pass].slots[a];
    slot = StringSlot {};
    slot.targetHz = static_cast<float> (t.stringHz[a]);
    // Set before the tests, so a rejected string still reports its target and level; -200 stands
    // in for the logarithm of zero.
    slot.levelDb = w.levels[a] > 0.0 ? static_cast<float> (20.0 * std::log10 (w.levels[a])) : -200.0f;

    const StringSeed& seed = w.seeds[a];
    if (seed.kind == 0)
        return;
    const std::uint8_t fallback = seed.kind == 2 && ! seed.sharedOnlyKnown ? 1 : 0;
    // Too weak to judge: more than 40 dB below the strongest string, or under a tenth of the floor
    // gain.
    if (w.levels[a] < std::max (0.01 * w.maxLevel, 0.1 * t.poly.floorGain))
    {
        slot.state = fallback;
        return;
    }

    if (seed.kind == 2)
    {
        // Leave the string out: it stands only when its partials explain energy the others cannot.
        std::copy (w.candidates, w.candidates + w.candidateCount, w.savedCandidates);
        // fitGroup overwrites the residuals in the groups as well, so both arrays are saved and
        // must be restored before any return.
        std::copy (w.groups, w.groups + w.groupCount, w.savedGroups);
        bool holds[PolyWork::maxGroups] {};
        for (int i = 0; i < w.candidateCount; ++i)
            if (w.candidates[i].string == a && w.candidates[i].active)
            {
                const int g = groupOf (i);
                if (g >= 0)
                    holds[g] = true;
            }
        double with = 0.0, modelEnergy = 0.0;
        for (int g = 0; g < w.groupCount; ++g)
        {
            if (! holds[g])
                continue;
            const Group& G = w.groups[g];
            with += G.residual;
            const int bins = G.binHigh - G.binLow + 1;
            for (int i = G.first; i < G.first + G.count && bins > 0; ++i)
            {
                const Candidate& c = w.candidates[i];
                if (c.string != a || ! c.active)
                    continue;
                memberModel (0, c, G.binLow, bins);
                const Complex* P = w.memberModels.data();
                const Complex* Q = P + 2 * PolyWork::maxBand;
                for (int k = 0; k < bins; ++k)
                    modelEnergy += std::norm (c.amplitude * P[k] + std::conj (c.amplitude) * Q[k]);
            }
        }
        // One percent of the string's own modelled energy, so a loud string has to explain more
        // than a quiet one.
        modelEnergy *= 0.01;
        for (int i = 0; i < w.candidateCount; ++i)
            if (w.candidates[i].string == a)
                w.candidates[i].active = false;
        double without = 0.0;
        for (int g = 0; g < w.groupCount; ++g)
        {
            if (! holds[g])
                continue;
            const Group& G = w.groups[g];
            for (int i = G.first; i < G.first + G.count; ++i)
            {
                Candidate& c = w.candidates[i];
                if (! c.active || c.string < 0 || ! (c.priorWidth > 0.0))
                    continue;
                // The remaining partials may move only within three prior widths. Without this
                // fence they could slide onto the removed string's peak and hide its contribution.
                const double lo = std::max (c.omegaMin, c.priorOmega - 3.0 * c.priorWidth);
                const double hi = std::min (c.omegaMax, c.priorOmega + 3.0 * c.priorWidth);
                c.omega = std::clamp (c.priorOmega, c.omegaMin, std::max (c.omegaMin, c.omegaMax));
                if (lo <= hi)
                {
                    c.omegaMin = lo;
                    c.omegaMax = hi;
                }
            }
            fitGroup (g, 20, false);
            without += w.groups[g].residual;
        }
        std::copy (w.savedCandidates, w.savedCandidates + w.candidateCount, w.candidates);
        std::copy (w.savedGroups, w.savedGroups + w.groupCount, w.groups);
        // Negated so that a NaN counts as a failure.
        if (! (without - with > std::max (50.0 * w.costScale, modelEnergy)))
        {
            slot.state = fallback;
            return;
        }
    }

    int b = -1;
    for (int i = 0; i < w.candidateCount; ++i)
        if (w.candidates[i].string == a && w.candidates[i].active && w.candidates[i].harmonic == 1)
            b = i;
    if (b < 0 || ! std::isfinite (w.candidates[b].omegaVariance))
    {
        slot.state = fallback;
        return;
    }
    const Candidate& fundamental = w.candidates[b];
    double R = hzOf (fundamental.omega);
    if (R < 0.999 * seed.bandLow || R > 1.001 * seed.bandHigh)
    {
        slot.state = fallback;
        return;
    }

    const double tol = 1.0 / w.windowSeconds;
    for (int i = 0; i < w.candidateCount; ++i)
    {
        const Candidate& c = w.candidates[i];
        if (! c.active || c.string < 0 || c.string == a || w.seeds[c.string].kind == 0)
            continue;
        const double f = hzOf (c.omega);
        // The prior position counts as well as the fitted one, since a fit can pull a partial away
        // from where its series puts it. For a prior at 220 Hz, 7 cents add about 0.89 Hz to tol.
        const double centre = c.priorWidth > 0.0 ? hzOf (c.priorOmega) : f;
        if (std::abs (R - f) < tol || (c.priorWidth > 0.0 && std::abs (R - centre) < 7.0 * centre / centsPerLog + tol))
        {
            slot.state = 1;
            return;
        }
    }

    double s = spreadOf (fundamental);
    // Decay per second. Below 0.125 a partial needs more than 8 s to fall to 1/e, which the tests
    // below treat as a steady tone.
    const double r = fundamental.decay * rate;
    auto recordRetry = [&]
    {
        // Stores the fundamental as fitted, because combinedEstimate has not touched R yet.
        if (w.pass == 0 && w.running && w.retries <= 2 && seed.kind == 1)
        {
            w.known[a] = R;
            w.retryPending = true;
        }
    };
    if (onHumLine (R, tol))
    {
        if (r < 0.125)
            recordRetry();
        return;
    }
    if (onMainsLine (R, tol))
    {
        if (r < 0.125)
        {
            recordRetry();
            return;
        }
        if (w.mainsSeries)
            return;
    }
    else if (r < 0.125 && harmonicsAgree (a, b))
    {
        recordRetry();
        return;
    }

    if (seed.kind == 1 && subharmonicSupport (a, R, tol))
        return;

    const SeriesFit series = siblingSeries (a, b);
    if (series.valid)
    {
        // Predicts the fundamental from the other partials alone, as n = 1 of their series; r1 is
        // the slope in b used to propagate its error.
        const double r1 = 0.5 / (1.0 + series.b);
        const double v = series.varA + 2.0 * r1 * series.cov + r1 * r1 * series.varB;
        const double D = std::abs (std::log (fundamental.omega) - series.a - 0.5 * std::log (1.0 + series.b)) * centsPerLog;
        // Up to 15 cents of mismatch pass however small the errors are.
        if (D > std::max (15.0, 3.0 * std::sqrt (v * centsPerLog * centsPerLog + s * s)))
        {
            slot.state = fallback;
            return;
        }
    }

    // Overwrites R and s, so the limit below applies to the merged spread rather than to that of
    // the fundamental.
    if (std::abs (1200.0 * std::log2 (R / t.stringHz[a])) <= 3.0 * s + 100.0)
        combinedEstimate (a, b, R, s);

    // In cents: 0.5 on pass 0 and 1.415 later, or 1.0 and 2.83 with looseTolerance. A NaN spread
    // fails the comparison below.
    const double limit = (w.pass == 0 ? 0.5 : 1.415) * (w.looseTolerance[a] ? 2.0 : 1.0);
    if (! (s <= limit))
        return;

    w.stringDecay[a] = r;
    const double cents = 1200.0 * std::log2 (R / t.stringHz[a]);
    slot.cents = static_cast<float> (cents);
    slot.hz = static_cast<float> (R);
    slot.spreadCents = static_cast<float> (s);
    // 112 Hz against a 110 Hz target is about 31 cents, hence state 2; beyond a semitone it is 3.
    slot.state = std::abs (cents) > 100.0 ? 3 : 2;
}
} // namespace zephyramp::tuner
