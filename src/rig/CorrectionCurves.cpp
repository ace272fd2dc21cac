/*
 * Turns measured dB curves into FIR taps and finds the gains for mixing a dry and a wet path. For
 * one side, sideCurve has measuredCurve interpolate each entry on its own grid, resamples the
 * result with curveAt and adds the dB values; designCurve makes that sum into a minimum-phase
 * impulse response. The blend functions reuse the same range and edge rules. An empty vector means
 * there is nothing to apply, and callers test for that before using a curve. The only state kept
 * is the common grid, built once.
 */
#include "rig/CorrectionCurves.h"

#include "dsp/IrConvolver.h"
#include "rig/RigTypes.h"
#include "rig/ToneBands.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace brightloom::rigplayer
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kFftSize = 8192;
constexpr int kHalf = kFftSize / 2;
// Taps 0 to 767 stay as designed and the remaining 256 fade out, so cutting the response at
// correctionTaps leaves no step.
constexpr int kFadeStart = 768;
constexpr int kFadeLength = correctionTaps - kFadeStart;

bool hasPositionBands (const RigSpec::Curve& tone)
{
    // One position with sections is enough to keep the whole entry out of the curve sum.
    return std::any_of (tone.positions.begin(), tone.positions.end(),
                        [] (const RigSpec::Position& p) { return ! p.sections.empty(); });
}

double gainOf (double db)
{
    // At -120 dB and below the gain is exactly zero rather than a tiny residue, so a path can be
    // fully off.
    return db <= -120.0 ? 0.0 : std::pow (10.0, db / 20.0);
}
} // namespace

const std::vector<double>& correctionGrid()
{
    // Built on the first call and never changed, so the returned reference stays valid.
    static const std::vector<double> grid = [] {
        std::vector<double> g (curveGridPoints);
        // Three decades over 120 steps give 40 points per decade: i = 40 is 200 Hz. The last point
        // is set by hand so that rounding in pow cannot move it off 20000.
        for (int i = 0; i < curveGridPoints - 1; ++i)
            g[size_t (i)] = 20.0 * std::pow (1000.0, i / 120.0);
        g.back() = 20000.0;
        return g;
    }();
    return grid;
}

std::vector<double> gridOf (const RigSpec::Grid& grid)
{
    if (grid.points < 1 || ! grid.problem().empty())
        return {};
    // At least two points keep n - 1 above zero in the exponent; a one-point grid becomes fLo and
    // fHi, and its curve then needs two values to match.
    const int n = std::max (2, static_cast<int> (grid.points));
    std::vector<double> f (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        f[size_t (i)] = grid.fLo * std::pow (grid.fHi / grid.fLo, double (i) / double (n - 1));
    return f;
}

double curveAt (const std::vector<double>& curve, const std::vector<double>& grid, double f)
{
    // A curve that does not fit its grid reads as 0 dB, which changes nothing in a sum.
    if (curve.empty() || curve.size() != grid.size())
        return 0.0;
    if (f <= grid.front())
        return curve.front();
    if (f >= grid.back())
        return curve.back();
    const auto upper = std::upper_bound (grid.begin(), grid.end(), f);
    const size_t j = size_t (upper - grid.begin());
    if (j == 0 || j >= grid.size()) // f or the grid is not a number
        return 0.0;
    const size_t i = j - 1;
    const double fi = grid[i], fj = grid[j];
    // Equal neighbours would make the divisor log (1) = 0.
    if (! (fi < fj))
        return curve[i];
    // With 0 dB at 100 Hz and 6 dB at 400 Hz, 200 Hz is halfway in log frequency and gives 3 dB.
    return curve[i] + (curve[j] - curve[i]) * std::log (f / fi) / std::log (fj / fi);
}

std::vector<double> applyTrustedRange (std::vector<double> curve, const RigSpec::TrustRange& t)
{
    // A range of all zeros counts as not given; otherwise indexes 0 to 0 would flatten the whole
    // curve to its first value.
    const bool bounded = t.loIndex != 0 || t.hiIndex != 0 || t.loHz != 0.0 || t.hiHz != 0.0;
    if (t.levels <= 1 || ! bounded || curve.empty())
        return curve;
    if (t.hiIndex < t.loIndex || (t.hiHz > 0.0 && t.loHz >= t.hiHz))
        return std::vector<double> (curve.size(), 0.0);
    const int n = static_cast<int> (curve.size());
    // Clamping keeps both indexes inside the curve. With five points and a range of 1 to 3, point
    // 0 takes the value of point 1 and point 4 that of point 3.
    const int a = std::clamp<int> (t.loIndex, 0, n - 1);
    const int b = std::clamp<int> (t.hiIndex, 0, n - 1);
    for (int i = 0; i < a; ++i)
        curve[size_t (i)] = curve[size_t (a)];
    for (int i = b + 1; i < n; ++i)
        curve[size_t (i)] = curve[size_t (b)];
    return curve;
}

std::vector<double> holdCurveEdges (const std::vector<double>& curve, const std::vector<double>& grid, double lo, double hi)
{
    if (curve.size() != grid.size())
        return curve;
    if (lo >= hi && lo > 0.0 && hi > 0.0)
        return std::vector<double> (curve.size(), 0.0);
    if (! (lo < hi))
        return curve;
    // Both holds read the untouched input, so neither picks up values the other has written.
    std::vector<double> out = curve;
    const auto first = std::find_if (grid.begin(), grid.end(), [lo] (double f) { return f >= lo; });
    if (first != grid.end())
    {
        const size_t a = size_t (first - grid.begin());
        for (size_t i = 0; i < a; ++i)
            out[i] = curve[a];
    }
    // Testing before decrementing lets the unsigned index reach 0 without wrapping; going down
    // from the top finds the last point at or below hi.
    for (size_t k = grid.size(); k-- > 0;)
        if (grid[k] <= hi)
        {
            for (size_t i = k + 1; i < grid.size(); ++i)
                out[i] = curve[k];
            break;
        }
    return out;
}

bool contributesCurve (const RigSpec::Curve& tone)
{
    return ! tone.positions.empty() && ! hasPositionBands (tone) && ! isFrequencyDriver (tone);
}

std::vector<double> measuredCurve (const RigSpec::Curve& tone, const std::string& text)
{
    const std::vector<double> grid = gridOf (tone.grid);
    if (grid.empty())
        return {};
    const size_t n = grid.size();
    std::vector<double> curve;
    double x = 0.0;
    if (positionOf (tone, text, x))
    {
        // Positions whose curve does not fit the grid are skipped, so interpolation runs between
        // the nearest usable ones. The rest must be in ascending norm order for the search below.
        std::vector<const RigSpec::Position*> measured;
        for (const auto& p : tone.positions)
            if (p.db.size() == n)
                measured.push_back (&p);
        if (measured.empty())
            return {};
        auto curveOf = [&] (const RigSpec::Position* p) { return applyTrustedRange (p->db, tone.trusted); };
        // Outside the measured span the nearest end curve is used as it is, with no extrapolation.
        if (measured.size() == 1 || x <= measured.front()->norm)
            curve = curveOf (measured.front());
        else if (x >= measured.back()->norm)
            curve = curveOf (measured.back());
        else
        {
            size_t k = 1;
            while (k < measured.size() && ! (measured[k]->norm >= x))
                ++k;
            const auto* p0 = measured[k - 1];
            const auto* p1 = measured[k];
            const double gap = p1->norm - p0->norm;
            // For norms 0.2 and 0.6, x = 0.3 gives t = 0.25, so 0 dB and 8 dB blend to 2 dB.
            // Positions that practically coincide take the first curve instead of dividing by
            // almost nothing.
            const double t = gap <= 1e-12 ? 0.0 : (x - p0->norm) / gap;
            const auto c0 = curveOf (p0), c1 = curveOf (p1);
            curve.resize (n);
            for (size_t i = 0; i < n; ++i)
                curve[i] = c0[i] + t * (c1[i] - c0[i]);
        }
    }
    else
    {
        // A text that has no place on the scale must equal a position's value exactly; the first
        // match with a fitting curve wins.
        for (const auto& p : tone.positions)
            if (p.value == text && p.db.size() == n)
            {
                curve = applyTrustedRange (p.db, tone.trusted);
                break;
            }
        if (curve.empty())
            return {};
    }
    // The upper limit is the grid's own end, so only the part below 50 Hz is held.
    return holdCurveEdges (curve, grid, 50.0, grid.back());
}

std::optional<std::vector<double>> sideCurve (const std::vector<RigSpec::Curve>& controls,
                                              const std::map<std::string, std::string>& positions, int side)
{
    const auto& grid = correctionGrid();
    std::vector<double> sum (grid.size(), 0.0);
    bool any = false;
    for (const auto& tone : controls)
    {
        if (sideOf (tone) != side || ! contributesCurve (tone))
            continue;
        const auto it = positions.find (tone.name);
        const std::vector<double> curve = measuredCurve (tone, it != positions.end() ? it->second : std::string());
        if (curve.empty())
            continue;
        const std::vector<double> own = gridOf (tone.grid);
        // Adding dB multiplies gains: +3 dB and -1 dB from two entries give +2 dB.
        for (size_t i = 0; i < grid.size(); ++i)
            sum[i] += curveAt (curve, own, grid[i]);
        // Tells a sum that happens to be zero from a side where no entry gave a curve.
        any = true;
    }
    if (! any)
        return std::nullopt;
    return sum;
}

std::vector<float> designCurve (const std::vector<double>& curveDb, const std::vector<double>& grid, double rate)
{
    if (curveDb.size() < 2 || curveDb.size() != grid.size() || ! (rate > 0.0) || ! std::isfinite (rate))
        return {};
    double largest = 0.0;
    for (double v : curveDb)
        largest = std::max (largest, std::isfinite (v) ? std::abs (v) : 0.0);
    if (largest < 0.05)
        return {};

    std::vector<double> mag (kHalf + 1);
    std::vector<std::complex<float>> c (kFftSize);
    for (int k = 0; k <= kHalf; ++k)
    {
        double d = curveAt (curveDb, grid, double (k) * rate / kFftSize);
        // One bad value would spread to all the taps through the transforms, so it becomes 0 dB.
        if (! std::isfinite (d))
            d = 0.0;
        mag[size_t (k)] = std::pow (10.0, d / 20.0);
        // The floor of 1e-5 (-100 dB) only keeps the logarithm finite; mag keeps the real value
        // for the final spectrum.
        const float l = static_cast<float> (std::log (std::max (mag[size_t (k)], 1e-5)));
        c[size_t (k)] = { l, 0.0f };
        // Mirroring makes the log spectrum even, so its cepstrum is real. Bins 0 and kHalf have no
        // partner.
        if (k > 0 && k < kHalf)
            c[size_t (kFftSize - k)] = { l, 0.0f };
    }
    zephyramp::dsp::complexFft (c.data(), kFftSize, true);
    for (auto& v : c)
        v /= float (kFftSize);

    // Fold the real cepstrum onto positive quefrencies: the log spectrum of the minimum-phase filter.
    for (int n = 1; n < kHalf; ++n)
        c[size_t (n)] *= 2.0f;
    // The lower half was doubled to stand in for this part. Entries 0 and kHalf are their own
    // mirrors and keep their single weight.
    for (int n = kHalf + 1; n < kFftSize; ++n)
        c[size_t (n)] = {};
    for (auto& v : c)
        v = { v.real(), 0.0f };
    zephyramp::dsp::complexFft (c.data(), kFftSize, false);

    std::vector<std::complex<float>> h (kFftSize);
    for (int k = 0; k <= kHalf; ++k)
    {
        // Only the phase comes from the folded cepstrum; the magnitude is taken from the curve
        // again, free of the floor and of float rounding.
        const double m = mag[size_t (k)];
        if (k == 0 || k == kHalf)
            h[size_t (k)] = { float (m), 0.0f };
        else
        {
            const double phi = c[size_t (k)].imag();
            h[size_t (k)] = { float (m * std::cos (phi)), float (m * std::sin (phi)) };
            // Conjugate symmetry makes the impulse response real, which is why only real parts are
            // read below.
            h[size_t (kFftSize - k)] = std::conj (h[size_t (k)]);
        }
    }
    zephyramp::dsp::complexFft (h.data(), kFftSize, true);

    std::vector<float> taps (correctionTaps);
    for (int n = 0; n < correctionTaps; ++n)
    {
        double v = double (h[size_t (n)].real()) / kFftSize;
        // Half a cosine: the factor is 1 at tap 768 and 0.5 at tap 896. A minimum-phase response
        // has its energy early, so the tail carries little.
        if (n >= kFadeStart)
            v *= (1.0 + std::cos (kPi * double (n - kFadeStart) / kFadeLength)) / 2.0;
        taps[size_t (n)] = static_cast<float> (v);
    }
    return taps;
}

std::vector<double> blendDryCurve (const RigSpec::Blend& blend)
{
    const std::vector<double> grid = gridOf (blend.grid);
    if (grid.empty() || blend.dry.size() != grid.size())
        return {};
    return holdCurveEdges (applyTrustedRange (blend.dry, blend.trusted), grid, 50.0, grid.back());
}

std::pair<double, double> levelOf (const RigSpec::Blend& b, const std::string& text)
{
    const double level = gainOf (b.dryLevelDb);
    // A text that matches no position leaves the wet path alone at full gain.
    double dry = 0.0, wet = 1.0;
    const int number = numericPosition (text);
    if (b.sweep > 0 && number >= 0)
    {
        // The number is a step of the sweep: 7 of 10 is 0.7, and 12 of 10 is held at 1.
        const double c = std::clamp (double (number) / double (b.sweep), 0.0, 1.0);
        const auto& ps = b.positions;
        if (! ps.empty())
        {
            const RigSpec::BlendPosition* single = nullptr;
            if (ps.size() == 1 || c <= ps.front().norm)
                single = &ps.front();
            else if (c >= ps.back().norm)
                single = &ps.back();
            if (single != nullptr)
            {
                dry = gainOf (single->dryDb) * level;
                wet = gainOf (single->wetDb);
            }
            else
            {
                size_t k = 1;
                while (k < ps.size() && ! (c <= ps[k].norm))
                    ++k;
                k = std::min (k, ps.size() - 1);
                const auto& p0 = ps[k - 1];
                const auto& p1 = ps[k];
                const double gap = p1.norm - p0.norm;
                const double t = gap > 1e-12 ? (c - p0.norm) / gap : 0.0;
                // The mix is linear in gain, not in dB: halfway between 0 dB and -120 dB is 0.5,
                // where averaging dB would give 0.001. The common level scales the dry path only.
                dry = level * (gainOf (p0.dryDb) + t * (gainOf (p1.dryDb) - gainOf (p0.dryDb)));
                wet = gainOf (p0.wetDb) + t * (gainOf (p1.wetDb) - gainOf (p0.wetDb));
            }
        }
    }
    else
    {
        for (const auto& p : b.positions)
            if (p.value == text)
            {
                dry = gainOf (p.dryDb) * level;
                wet = gainOf (p.wetDb);
                break;
            }
    }
    if (b.polarity < 0)
        dry = -dry;
    return { dry, wet };
}
} // namespace brightloom::rigplayer
