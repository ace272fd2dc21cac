/*
 * Adjusts EQ sections by damped least squares until their modelled response matches the measured
 * curves. pack flattens the sections into one vector of logarithms and gains, unpack turns it back
 * within limits, and residuals compares sectionsResponse with the measurements. fitSections scores
 * trial points through that round trip, and worstError reads the same residuals, so both judge a
 * fit by one model. The vector carries no section type or pivot, so unpack needs the starting
 * sections beside it as a template.
 */
#include "BandFit.h"

#include "rig/ToneBands.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace zephyramp::capture
{
namespace
{
using brightloom::rigplayer::RigSpec;

// Eight free values per section, frequencies and Q as logarithms so that steps stay positive:
// ln hz, ln q, gain at the low end, gain at the high end, ln hz at both ends, ln q at both ends.
constexpr int perSection = 8;

// An end value of zero or below means that the frequency or Q stays put at that end. Its logarithm
// would not exist, so the nominal value stands in, and the fit is then free to move it.
Eigen::VectorXd pack (const Sections& s)
{
    Eigen::VectorXd v (static_cast<Eigen::Index> (s.size() * perSection));
    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto& b = s[i];
        const auto at = [&b] (double end, double nominal) { return std::log (end > 0.0 ? end : nominal); };
        const Eigen::Index o = static_cast<Eigen::Index> (i * perSection);
        v[o] = std::log (b.hz);
        v[o + 1] = std::log (b.q);
        v[o + 2] = b.rangeDb[0];
        v[o + 3] = b.rangeDb[1];
        v[o + 4] = at (b.hzAt[0], b.hz);
        v[o + 5] = at (b.hzAt[1], b.hz);
        v[o + 6] = at (b.qAt[0], b.q);
        v[o + 7] = at (b.qAt[1], b.q);
    }
    return v;
}

// v must hold eight values for each section in types. Fields outside the vector, such as type and
// pivot, are copied from there unchanged.
Sections unpack (const Eigen::VectorXd& v, const Sections& types)
{
    // Kept inside what the player designs without clamping: 20 Hz .. 20 kHz, Q 0.1 .. 10.
    const auto hz = [] (double l) { return std::clamp (std::exp (l), 20.0, 20000.0); };
    const auto q = [] (double l) { return std::clamp (std::exp (l), 0.1, 10.0); };
    Sections s = types;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const Eigen::Index o = static_cast<Eigen::Index> (i * perSection);
        auto& b = s[i];
        b.hz = hz (v[o]);
        b.q = q (v[o + 1]);
        b.rangeDb = { std::clamp (v[o + 2], -30.0, 30.0), std::clamp (v[o + 3], -30.0, 30.0) };
        b.hzAt = { hz (v[o + 4]), hz (v[o + 5]) };
        b.qAt = { q (v[o + 6]), q (v[o + 7]) };
    }
    return s;
}

// Residuals lie position by position: with 10 frequencies, position 2 and frequency 4 land at
// index 24. Each db row must cover the whole hz grid.
Eigen::VectorXd residuals (const KnobResponses& m, const Sections& s, double rate)
{
    const auto nf = m.hz.size();
    Eigen::VectorXd r (static_cast<Eigen::Index> (m.deviations.size() * nf));
    for (size_t p = 0; p < m.deviations.size(); ++p)
    {
        const auto got = sectionsResponse (s, m.deviations[p], m.hz, rate);
        for (size_t f = 0; f < nf; ++f)
            r[static_cast<Eigen::Index> (p * nf + f)] = got[f] - m.db[p][f];
    }
    return r;
}
} // namespace

std::vector<double> sectionsResponse (const Sections& sections, double d, const std::vector<double>& hz, double rate)
{
    // The player's parametric rule: gain scales with |d|, frequency moves geometrically and Q
    // linearly towards the value at the end the knob is turned to.
    std::vector<double> db (hz.size(), 0.0);
    const double a = std::abs (std::clamp (d, -1.0, 1.0));
    // At d = 0 the choice of end does not matter: a is 0, so gain is 0 and frequency and Q keep
    // their nominal values.
    const int end = d < 0.0 ? 0 : 1;
    for (const auto& b : sections)
    {
        const double gain = (d < 0.0 ? b.rangeDb[0] : b.rangeDb[1]) * a;
        const double endHz = b.hzAt[static_cast<size_t> (end)], endQ = b.qAt[static_cast<size_t> (end)];
        // Halfway from 100 Hz to 400 Hz gives 100 * 4^0.5 = 200 Hz, while Q from 1 to 3 gives 2.
        const double f = endHz > 0.0 ? b.hz * std::pow (endHz / b.hz, a) : b.hz;
        const double q = endQ > 0.0 ? b.q + (endQ - b.q) * a : b.q;
        const auto section = brightloom::rigplayer::designSection (b.type, f, q, gain, b.pivot, rate);
        for (size_t i = 0; i < hz.size(); ++i)
            db[i] += brightloom::rigplayer::sectionGainDb (section, hz[i], rate);
    }
    return db;
}

Sections fitSections (const KnobResponses& m, const Sections& start, double rate)
{
    Eigen::VectorXd x = pack (start);
    Eigen::VectorXd r = residuals (m, unpack (x, start), rate);
    double cost = r.squaredNorm();
    double lambda = 1e-2;
    for (int iteration = 0; iteration < 400 && lambda < 1e10; ++iteration)
    {
        Eigen::MatrixXd J (r.size(), x.size());
        for (Eigen::Index k = 0; k < x.size(); ++k)
        {
            const double h = 1e-5;
            Eigen::VectorXd up = x, down = x;
            up[k] += h;
            down[k] -= h;
            // Central differences through unpack: a value pushed past its limit on both sides
            // yields a zero column.
            J.col (k) = (residuals (m, unpack (up, start), rate) - residuals (m, unpack (down, start), rate)) / (2.0 * h);
        }
        const Eigen::MatrixXd A = J.transpose() * J;
        const Eigen::VectorXd g = J.transpose() * r;
        bool improved = false;
        while (lambda < 1e10)
        {
            // The 1e-9 floor keeps damping on such zero columns, which would otherwise leave the
            // matrix singular.
            Eigen::MatrixXd damped = A;
            for (Eigen::Index k = 0; k < A.rows(); ++k)
                damped (k, k) += lambda * std::max (A (k, k), 1e-9);
            const Eigen::VectorXd step = damped.ldlt().solve (-g);
            // Re-pack after unpacking, so that clamped values do not drift outside their range.
            const Eigen::VectorXd trial = pack (unpack (x + step, start));
            const Eigen::VectorXd rt = residuals (m, unpack (trial, start), rate);
            if (rt.squaredNorm() < cost)
            {
                // Taken before cost is overwritten. The step is kept even when the gain is too
                // small to justify another iteration.
                const double gain = cost - rt.squaredNorm();
                x = trial;
                r = rt;
                cost = rt.squaredNorm();
                lambda = std::max (lambda * 0.3, 1e-9);
                improved = gain > 1e-12 * std::max (cost, 1e-12);
                break;
            }
            // A rejected step reuses the same Jacobian with ten times the damping, which shortens
            // the next step.
            lambda *= 10.0;
        }
        if (! improved)
            break;
    }
    return unpack (x, start);
}

double worstError (const KnobResponses& m, const Sections& s, double rate)
{
    // Needs at least one residual, since maxCoeff has no result for an empty vector.
    return residuals (m, s, rate).cwiseAbs().maxCoeff();
}
} // namespace zephyramp::capture
