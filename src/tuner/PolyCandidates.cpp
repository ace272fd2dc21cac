/*
 * Runs the analysis of several strings sounding together as a series of short steps over one
 * window of decimated samples. Pass 0 takes the whole window, passes 1 and 2 its two halves. Each
 * pass goes from spectrum to peaks, string seeds and partial candidates, which the grouping,
 * fitting and evaluation steps then work on. Once all passes are done, agree keeps the strings on
 * which the halves confirm the whole, and publish copies the result to the Tuner. All progress
 * lives in PolyWork, so the steps must follow one another on the same object, with its buffers
 * already sized.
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

// Both frequencies must be positive; the distance has no sign.
double centsBetween (double a, double b) noexcept { return std::abs (1200.0 * std::log2 (a / b)); }

bool nearMainsMultiple (double hz, double T) noexcept
{
    // The tolerance grows with the multiple but is never finer than the window resolves. For 150.8
    // Hz and T = 1 s, q is 3 and the limit max(0.9, 1) = 1 Hz, so it counts as mains.
    for (double base : { 50.0, 60.0 })
    {
        const double q = std::max (1.0, std::round (hz / base));
        if (std::abs (hz - q * base) < std::max (0.3 * q, 1.0 / T))
            return true;
    }
    return false;
}
} // namespace

// Does one step per call and returns true once the run is over, so the caller can spread the work.
// Phase 0 builds candidates, 1 groups them, 2 fits, 3 evaluates and 4 ends the pass.
bool PolyEngine::analyse() noexcept
{
    switch (w.phase)
    {
        case 0: return phaseSpectrum();
        case 1: regroup(); return false;
        case 2: fitStep(); return false;
        case 3: evaluateStep(); return false;
        default: return passEnd();
    }
}

bool PolyEngine::nearExclusion (double hz, double T) const noexcept
{
    // At 100 Hz with a window of 0.5 s the distance is 0.2 + 3 = 3.2 Hz; short windows blur peaks
    // and need the wider margin.
    for (int e = 0; e < w.exclusionCount; ++e)
        if (std::abs (hz - w.exclusionHz[e]) < 0.002 * hz + 1.5 / T)
            return true;
    return false;
}

// Everything a pass needs is rebuilt here from the samples, so nothing from an earlier pass leaks
// into its peaks, exclusions, seeds or candidates.
bool PolyEngine::phaseSpectrum() noexcept
{
    const double rate = t.analysisRate;
    std::uint64_t from = w.windowStart;
    if (w.pass == 0)
        w.subLength = w.windowLength;
    else
    {
        w.subLength = w.windowLength / 2;
        // The second half is aligned to the end of the window. With 1001 samples both halves are
        // 500 long, the second starts at offset 501 and the middle sample is left out.
        if (w.pass == 2)
            from = w.windowStart + static_cast<std::uint64_t> (w.windowLength - w.windowLength / 2);
    }
    // The minimum of 1 protects the divisions by L.
    const int L = std::max (1, w.subLength);
    int N = 1;
    while (N < 2 * L)
        N <<= 1;
    // The transform is at least twice the window, which gives finer bins through zero padding, up
    // to the 8192 entries the buffer holds: L = 2000 gives 4096.
    N = std::min (N, PolyWork::maxFft);
    w.fftSize = N;

    Complex* spec = w.passSpectrum.data();
    double squares = 0.0;
    for (int i = 0; i < N; ++i)
    {
        if (i < L)
        {
            const double x = sample (from + static_cast<std::uint64_t> (i));
            squares += x * x;
            // The Hann window lowers side lobes, so weak partials near strong ones stay visible.
            // The level test uses the unwindowed squares.
            spec[i] = Complex ((0.5 - 0.5 * std::cos (2.0 * pi * i / L)) * x, 0.0);
        }
        else
            spec[i] = Complex {};
    }
    const double rms = std::sqrt (squares / L);
    w.loud[w.pass] = rms >= t.poly.floorGain;
    // Silence in the whole window ends the run with nothing published. A silent half only skips to
    // the end of its pass; its loud flag stays false, and agree then rejects every string.
    if (! w.loud[w.pass])
    {
        if (w.pass == 0)
        {
            w.running = false;
            return true;
        }
        w.phase = 4;
        return false;
    }

    w.workDone += 2.5 * N * std::log2 (static_cast<double> (N));
    fft (spec, N);
    double* m = w.passMagnitudes.data();
    for (int k = 0; k <= N / 2; ++k)
        m[k] = std::abs (spec[k]);
    // These depend on the window length, which differs between the full pass and the halves.
    w.theta = 2.0 * pi / L;
    w.cosTheta = std::cos (w.theta);
    w.sinTheta = std::sin (w.theta);
    const double T = L / rate;

    // Noise floor from the 30th percentile of the band's powers.
    {
        const int lo = std::max (1, static_cast<int> (std::lround (18.0 * N / rate)));
        const int hi = std::min (N / 2 - 1, static_cast<int> (std::lround ((t.bandTopHz + 20.0) * N / rate)));
        double P = 0.0;
        int n = 0;
        double* powers = w.scratchA.data();
        for (int k = lo; k <= hi; ++k)
        {
            // The powers are copied because the selection below reorders them, while the
            // magnitudes must stay in bin order for the peak search.
            powers[n] = m[k] * m[k];
            P = std::max (P, powers[n]);
            ++n;
        }
        double q30 = 0.0;
        if (n > 0)
        {
            // A low percentile ignores the peaks, which fill few bins. The power of pure noise is
            // exponentially distributed and its 30th percentile is -ln 0.7 = 0.357 times the mean,
            // so the division gives the mean noise power. The other term keeps the floor above
            // zero for a silent or noiseless band.
            const int rank = n * 3 / 10;
            std::nth_element (powers, powers + rank, powers + n);
            q30 = powers[rank];
        }
        w.floorPower = std::max (1e-14 * P + 1e-30, q30 / 0.357);
        w.floorMagnitude = std::sqrt (w.floorPower);
        w.costScale = std::max (1e-7 * P, w.floorPower) * 0.5 * N / L;
    }

    // Peaks.
    w.peakCount = 0;
    w.largestPeak = 0.0;
    {
        // The limits leave a neighbour on both sides of every bin tested.
        const int lo = std::max (2, static_cast<int> (std::lround (18.0 * N / rate)));
        const int hi = std::min (N / 2 - 2, static_cast<int> (std::lround ((20.0 + t.bandTopHz) * N / rate)));
        for (int k = lo; k <= hi && w.peakCount < PolyWork::maxPeaks; ++k)
        {
            // Strictly above the left bin but only at least equal to the right one, so two equal
            // bins on top of a peak count once.
            if (! (m[k - 1] < m[k] && m[k] >= m[k + 1] && m[k] > 2.0 * w.floorMagnitude))
                continue;
            // A parabola through logarithms suits a window's main lobe better than one through
            // magnitudes. With logs -1, 0 and -0.5 the offset is 0.17 bins and the height
            // exp(0.021), about 1.02. The tiny additions keep a zero neighbour out of the
            // logarithm.
            const double a = std::log (m[k - 1] + 1e-300), b = std::log (m[k]), c = std::log (m[k + 1] + 1e-300);
            const double d = a - 2.0 * b + c;
            const double offset = d < 0.0 ? std::clamp (0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
            Peak& p = w.peaks[w.peakCount++];
            p.hz = (k + offset) * rate / N;
            p.magnitude = std::exp (b - 0.25 * (a - c) * offset);
            p.active = true;
            w.largestPeak = std::max (w.largestPeak, p.magnitude);
        }
    }
    // Leakage masking: side lobes of a stronger peak 2 to 14 lobes away.
    for (int i = 0; i < w.peakCount; ++i)
        for (int j = 0; j < w.peakCount; ++j)
        {
            if (! (w.peaks[j].magnitude > w.peaks[i].magnitude))
                continue;
            // D is the distance in units of 1 / T, the resolution of the window.
            const double D = std::abs (w.peaks[i].hz - w.peaks[j].hz) * T;
            if (D >= 2.0 && D <= 14.0)
            {
                // Side lobes of a Hann window fall with the cube of the distance. At D = 5 the
                // limit is 0.18 / 8 = 0.0225 of the stronger peak, while up to 2.5 it stays at
                // 0.18. Masked peaks still mask others, so the result does not depend on the order
                // of the loops.
                const double r = 2.5 / std::max (2.5, D);
                if (w.peaks[i].magnitude < 0.18 * r * r * r * w.peaks[j].magnitude)
                    w.peaks[i].active = false;
            }
        }
    // A seed must be within 50 dB of the largest peak and also stand clear of the noise.
    w.minAmplitude = std::max (w.largestPeak * 0.0031622776601683794, 5.6 * w.floorMagnitude);

    // Exclusions: hum lines and known steady tones (fixed), then lower strings' partials.
    w.exclusionCount = 0;
    auto exclude = [&] (double hz, bool fixed)
    {
        // Entries beyond the capacity are dropped silently, so the order of the calls decides
        // which ones are kept.
        if (w.exclusionCount < PolyWork::maxExclusions)
        {
            w.exclusionHz[w.exclusionCount] = hz;
            w.exclusionFixed[w.exclusionCount] = fixed;
            ++w.exclusionCount;
        }
    };
    // Bit h of the mask stands for harmonic h; bit 0 is unused.
    for (int h = 1; h <= 20; ++h)
        if ((w.windowHumHarmonics & (1 << h)) != 0)
            exclude (w.windowHumHz * h, true);
    for (int s = 0; s < 6; ++s)
        if (w.known[s] > 0.0)
            for (int r = 1; r * w.known[s] <= t.bandTopHz && w.exclusionCount < PolyWork::maxExclusions; ++r)
                exclude (r * w.known[s], true);

    // Seeds and harmonic tables, lowest string first.
    const int strings = count();
    for (auto& seed : w.seeds)
        seed = StringSeed {};
    std::fill (&w.harmonicTable[0][0], &w.harmonicTable[0][0] + 6 * 41, 0.0);
    for (int idx = 0; idx < strings; ++idx)
    {
        const int s = t.order[idx];
        const double f = t.stringHz[s];
        StringSeed& seed = w.seeds[s];
        // The band reaches 220 cents either side of the nominal pitch and is cut at the geometric
        // mean towards each neighbour. For 196 and 246.94 Hz the cut is at 220 Hz, below the 222.6
        // Hz the first would otherwise reach, so no peak lies inside both bands.
        double low = f * 0.8806658735961485, high = f * 1.1355044290708773;
        if (idx > 0)
            low = std::max (low, std::sqrt (f * t.stringHz[t.order[idx - 1]]));
        if (idx + 1 < strings)
            high = std::min (high, std::sqrt (f * t.stringHz[t.order[idx + 1]]));
        seed.bandLow = low;
        seed.bandHigh = high;

        int clean = -1, shared = -1;
        double sharedCents = infinity;
        for (int p = 0; p < w.peakCount; ++p)
        {
            const Peak& pk = w.peaks[p];
            if (! pk.active || pk.hz < low || pk.hz > high || pk.magnitude < w.minAmplitude)
                continue;
            // The strongest free peak in the band wins. Peaks on an exclusion are only remembered
            // as a fallback, where the one nearest the nominal pitch within 100 cents is
            // preferred, since its strength may come from the other source.
            if (! nearExclusion (pk.hz, T))
            {
                if (clean < 0 || pk.magnitude > w.peaks[clean].magnitude)
                    clean = p;
            }
            else
            {
                const double c = centsBetween (pk.hz, f);
                if (c <= 100.0 && c < sharedCents)
                {
                    sharedCents = c;
                    shared = p;
                }
            }
        }

        double seedHz = 0.0;
        if (clean >= 0)
        {
            seed.kind = 1;
            seedHz = w.peaks[clean].hz;
        }
        // A weak fundamental may be missing while its octave is clear, so the second partial is
        // tried within 110 cents.
        if (seed.kind == 0 && w.peakCount > 0)
        {
            const double octLow = 2.0 * f * 0.9384379966711431, octHigh = 2.0 * f * 1.0656005016284842;
            // If another string is tuned into that octave range, as with 73.42 and 146.83 Hz, a
            // peak there could be its fundamental and proves nothing about this string.
            bool crowded = false;
            for (int o = 0; o < strings; ++o)
                if (o != s && t.stringHz[o] >= octLow && t.stringHz[o] <= octHigh)
                    crowded = true;
            if (! crowded)
            {
                int best = -1;
                for (int p = 0; p < w.peakCount; ++p)
                {
                    const Peak& pk = w.peaks[p];
                    if (! pk.active || pk.hz < octLow || pk.hz > octHigh || pk.magnitude < w.minAmplitude)
                        continue;
                    if (nearExclusion (pk.hz, T) || nearMainsMultiple (pk.hz, T))
                        continue;
                    if (best < 0 || pk.magnitude > w.peaks[best].magnitude)
                        best = p;
                }
                if (best >= 0)
                {
                    seed.kind = 1;
                    // Stiff strings have a second partial slightly above twice the first. The
                    // factor is sqrt((1 + B) / (1 + 4B)) for B = 1e-4, the same stiffness the fit
                    // below starts from.
                    seedHz = w.peaks[best].hz * 0.5 * 0.9998500487333184;
                }
            }
        }
        if (seed.kind == 0 && shared >= 0)
        {
            seed.kind = 2;
            seedHz = w.peaks[shared].hz;
            int near = 0, fixedNear = 0;
            for (int e = 0; e < w.exclusionCount; ++e)
                if (std::abs (seedHz - w.exclusionHz[e]) < 0.002 * seedHz + 1.5 / T)
                {
                    ++near;
                    fixedNear += w.exclusionFixed[e] ? 1 : 0;
                }
            // True when every exclusion close to the seed is a hum line or a known tone, and none
            // is a partial of a lower string.
            seed.sharedOnlyKnown = near > 0 && near == fixedNear;
        }
        if (seed.kind == 0)
            continue;

        // Harmonic table from a weighted line fit of ln(f_n / n) against n^2 / 2 with a prior on B.
        const int H = std::clamp (static_cast<int> (t.bandTopHz / seedHz), 1, 40);
        seed.harmonicCount = H;
        double* table = w.harmonicTable[s];
        table[1] = seedHz;
        double sw = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        double a = 0.0, B = 0.0, varA = 0.0, cov = 0.0, varB = 0.0;
        bool solved = false;
        auto observe = [&] (double y, double x, double sd)
        {
            const double wt = 1.0 / (sd * sd);
            sw += wt;
            sx += wt * x;
            sy += wt * y;
            sxx += wt * x * x;
            sxy += wt * x * y;
        };
        auto solve = [&]
        {
            // The added terms act as an observation of B itself, at 2500 / 2.5e7 = 1e-4 with a
            // variance of 1 / 2.5e7 = 4e-8. This makes the line solvable from a single partial and
            // holds B near a plausible value until higher partials say more.
            const double Sxx = sxx + 2.5e7, Sxy = sxy + 2500.0;
            const double det = sw * Sxx - sx * sx;
            if (det <= 0.0)
            {
                if (! solved)
                {
                    // The same starting values written out, for when the first solve finds no
                    // usable determinant; a later failure keeps the previous solution.
                    B = 1e-4;
                    a = std::log (seedHz) - 4.999750016665417e-5;
                    varA = cov = 0.0;
                    varB = 4e-8;
                }
            }
            else
            {
                // A string cannot have negative stiffness, and the upper limit stops one wrong
                // peak from bending the whole series.
                B = std::clamp ((sw * Sxy - sx * sy) / det, 0.0, 0.003);
                a = (Sxx * sy - sx * Sxy) / det;
                varA = Sxx / det;
                cov = -sx / det;
                varB = sw / det;
            }
            solved = true;
        };
        // The seed enters with a quarter of the error later partials get, so it anchors the line.
        observe (std::log (seedHz), 0.5, 0.1 / (seedHz * T));
        solve();
        for (int n = 2; n <= H; ++n)
        {
            const double x = n * n / 2.0;
            // Predicts partial n from all lower partials found so far, so the loop must run
            // upwards. From a seed of 110 Hz alone, partial 10 is expected at 1105.4 Hz and not at
            // 1100 Hz.
            const double p = n * std::exp (a) * std::sqrt (1.0 + B * n * n);
            const double tol = std::max (0.6 / T, 2.5 * p * std::sqrt (std::max (0.0, varA + 2.0 * cov + x * x * varB)));
            int best = -1;
            for (int q = 0; q < w.peakCount; ++q)
            {
                const Peak& pk = w.peaks[q];
                if (! pk.active || pk.magnitude <= 3.0 * w.floorMagnitude || std::abs (pk.hz - p) > tol)
                    continue;
                // The peak nearest the prediction is taken, not the strongest, because a strong
                // one close by may belong to another string.
                if (best < 0 || std::abs (pk.hz - p) < std::abs (w.peaks[best].hz - p))
                    best = q;
            }
            // With no match the prediction itself goes into the table, so it has no gaps, but it
            // is not fed back into the fit.
            if (best < 0)
                table[n] = p;
            else
            {
                const double hz = w.peaks[best].hz;
                table[n] = hz;
                observe (std::log (hz / n), x, 0.4 / (hz * T));
                solve();
            }
        }
        // The strings are handled from the lowest pitch up, so partials of this one are already
        // excluded when a higher string looks for its seed.
        for (int n = 1; n <= H; ++n)
            exclude (table[n], false);
    }

    // Candidates: every harmonic of every seeded string, then the hum lines.
    w.candidateCount = 0;
    for (int s = 0; s < strings; ++s)
    {
        const StringSeed& seed = w.seeds[s];
        if (seed.kind == 0)
            continue;
        // Candidates of one string are stored together in rising harmonic order. When the array is
        // full, later strings and the hum lines go without.
        for (int n = 1; n <= seed.harmonicCount && w.candidateCount < PolyWork::maxCandidates; ++n)
        {
            Candidate& c = w.candidates[w.candidateCount++];
            // Clears what an earlier pass left in this entry.
            c = Candidate {};
            c.string = s;
            c.harmonic = n;
            c.shared = seed.kind == 2;
            c.aboveTop = w.harmonicTable[s][n] > 1.02 * t.searchTopHz;
            c.active = true;
            c.omega = omegaOf (w.harmonicTable[s][n]);
            // The fit starts from a decay with a time constant of 1.5 s, expressed per decimated
            // sample.
            c.decay = 1.0 / (1.5 * rate);
            c.omegaMin = 0.0;
            c.omegaMax = pi;
            // An infinite variance says that the frequency has not been measured yet.
            c.omegaVariance = infinity;
        }
    }
    if (w.windowHumHz > 0.0)
        for (int h = 1; h <= 20 && w.candidateCount < PolyWork::maxCandidates; ++h)
        {
            if ((w.windowHumHarmonics & (1 << h)) == 0 || h * w.windowHumHz > t.bandTopHz)
                continue;
            Candidate& c = w.candidates[w.candidateCount++];
            c = Candidate {};
            c.string = -1;
            c.harmonic = h;
            c.active = true;
            c.omega = omegaOf (h * w.windowHumHz);
            // Hum lines are tied to their measured frequency, 0.06 Hz wide per harmonic, so 0.18
            // Hz for the third, and to a decay near zero because mains hum does not fade. This
            // makes it hard for them to drift onto a string's partial.
            c.priorOmega = c.omega;
            c.priorWidth = h * 2.0 * pi * 0.06 / rate;
            c.priorDecay = 0.0;
            c.priorDecayWidth = 0.3 / L;
            c.omegaMin = 0.0;
            c.omegaMax = pi;
            c.omegaVariance = infinity;
        }

    w.sweep = 0;
    w.phase = 1;
    return false;
}

// Moves to the next pass or closes the run; phase 0 makes the next call start with a new spectrum.
bool PolyEngine::passEnd() noexcept
{
    if (w.pass == 0)
    {
        // The full pass may be repeated up to three times when a retry was requested, and then the
        // run goes on regardless.
        if (w.retryPending && w.retries <= 2)
        {
            ++w.retries;
            w.retryPending = false;
        }
        else
            w.pass = 1;
    }
    else if (w.pass == 1)
    {
        // stringDecay is written anew by the next pass, so the decays of the halves are saved for
        // agree to compare.
        std::copy (std::begin (w.stringDecay), std::end (w.stringDecay), w.passDecays[0]);
        w.pass = 2;
    }
    else
    {
        std::copy (std::begin (w.stringDecay), std::end (w.stringDecay), w.passDecays[1]);
        w.running = false;
        // agree clears the strings it rejects, so it has to run before the copy.
        agree();
        publish();
        return true;
    }
    w.phase = 0;
    return false;
}

// Confirms the full-window result of each string against both halves. A steady string gives the
// same pitch in both, whereas a mistaken one tends to shift between them.
void PolyEngine::agree() noexcept
{
    PolyResult& r0 = w.results[0];
    const PolyResult& r1 = w.results[1];
    const PolyResult& r2 = w.results[2];
    const bool halves = w.loud[1] && w.loud[2];
    int kept = 0;
    for (int s = 0; s < count(); ++s)
    {
        StringSlot& slot = r0.slots[s];
        // Strings in other states are left as they are and do not count as kept.
        if (slot.state != 2 && slot.state != 3)
            continue;
        bool keep = false;
        if (halves)
        {
            const StringSlot& a = r1.slots[s];
            const StringSlot& b = r2.slots[s];
            const double v = w.looseTolerance[s] ? 2.0 : 1.0;
            const double c0 = slot.cents, c1 = a.cents, c2 = b.cents;
            const double s0 = slot.spreadCents, s1 = a.spreadCents, s2 = b.spreadCents;
            const double d1 = w.passDecays[0][s], d2 = w.passDecays[1][s];
            const double mean = 0.5 * (c1 + c2);
            // The new spread combines the offset from the halves' mean, the slot's own spread and
            // the difference between the halves. With 1.0, 1.2 and 0.9 cents and a spread of 0.1
            // the mean is 1.05 and D is 0.32, within the 0.5 allowed at normal tolerance.
            const double D = std::sqrt ((c0 - mean) * (c0 - mean) + s0 * s0 + (c1 - c2) * (c1 - c2));
            keep = (a.state == 2 || a.state == 3) && (b.state == 2 || b.state == 3)
                   && std::abs (c1 - c2) <= v && std::abs (c0 - mean) <= v
                   && std::abs (d1 - d2) <= 0.3 && d2 - d1 <= 0.1
                   && D <= v / 2.0
                   && std::sqrt (s1 * s1 + s2 * s2) <= 0.7 * v;
            if (keep)
                slot.spreadCents = static_cast<float> (D);
        }
        if (keep)
            ++kept;
        else
        {
            // A rejected slot is emptied completely, so no old pitch can be shown for it.
            slot.state = 0;
            slot.cents = slot.hz = slot.spreadCents = 0.0f;
        }
    }
    // Set only when both halves were loud enough and exactly one string was confirmed.
    r0.singleString = halves && kept == 1;
}

// Reads the pass 0 result after agree has filtered it, and copies all six slots, not just the ones
// in use.
void PolyEngine::publish() noexcept
{
    PolyResult& r = w.results[0];
    r.slotCount = count();
    r.windowMs = static_cast<float> (w.windowLength * 1000.0 / t.analysisRate);
    // Sample positions count decimated samples, so dividing by the analysis rate gives the end of
    // the window in seconds on that count.
    r.endSeconds = static_cast<double> (w.windowStart + static_cast<std::uint64_t> (w.windowLength)) / t.analysisRate;
    r.pluckId = w.runPluck;

    t.slotCount = r.slotCount;
    std::copy (std::begin (r.slots), std::end (r.slots), t.slots);
    t.poly.windowMs = r.windowMs;
    t.poly.endSeconds = r.endSeconds;
    t.poly.pluckId = r.pluckId;
    t.poly.singleString = r.singleString;
}
} // namespace zephyramp::tuner
