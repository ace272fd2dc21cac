/*
 * Designs the biquad sections behind the tone controls, either for one side at the current
 * positions or ahead of time for the positions a knob can reach. Both routes pass through
 * designEntry, which picks the stored sections of a position, or measures how far a swept control
 * stands from its reference and scales gain, corner and Q by that before calling designSection. A
 * control's band may take its corner from another control, a frequency driver, which bandOf looks
 * up. designToneTable leaves a side undesigned when this happens, while designSideBands handles it
 * from the full set of positions. Nothing is kept between calls.
 */
#include "rig/ToneBands.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

namespace brightloom::rigplayer
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

std::string textOf (const PositionMap& positions, const std::string& name)
{
    const auto it = positions.find (name);
    return it != positions.end() ? it->second : std::string();
}

bool hasPositionBands (const RigSpec::Curve& tone)
{
    return std::any_of (tone.positions.begin(), tone.positions.end(),
                        [] (const RigSpec::Position& p) { return ! p.sections.empty(); });
}
} // namespace

// Any other placement gives -1, which matches neither side, so the design loops pass over the
// entry.
int sideOf (const RigSpec::Curve& tone) noexcept
{
    if (tone.placement == "pre")
        return 0;
    if (tone.placement == "post")
        return 1;
    return -1;
}

// Maps a step number to 0..1 and leaves out untouched on failure. With a sweep of 10, "4" gives
// 0.4 and "12" is clamped to 1.
bool positionOf (const RigSpec::Curve& tone, const std::string& text, double& out)
{
    if (tone.sweep <= 0)
        return false;
    const int n = numericPosition (text);
    if (n < 0)
        return false;
    out = std::clamp (double (n) / double (tone.sweep), 0.0, 1.0);
    return true;
}

double knobDeviation (const RigSpec::Curve& tone, double knob)
{
    if (tone.sweep <= 0)
        return 0.0;
    const int r = numericPosition (tone.reference);
    if (r < 0 || r > tone.sweep)
        return 0.0;
    const double p = std::clamp (std::isfinite (knob) ? knob : 0.0, 0.0, 1.0);
    const double g = double (r) / double (tone.sweep);
    // Absorbs rounding so that a knob at its reference gives exactly 0 and therefore a gain of 0
    // dB.
    if (std::abs (p - g) < 1e-12)
        return 0.0;
    if (p < g)
        return g == 0.0 ? 0.0 : (p - g) / g;
    return g == 1.0 ? 0.0 : (p - g) / (1.0 - g);
}

bool isFrequencyDriver (const RigSpec::Curve& tone) noexcept
{
    // The first position's frequency stands for the whole list here; bandOf checks the positions
    // it uses again.
    return ! tone.positions.empty() && tone.bands.empty() && tone.positions.front().hz > 0.0;
}

BiquadCoeffs designSection (RigSpec::BandType type, double hz, double q, double gainDb, double pivot, double rate)
{
    const double fs = rate > 0.0 && std::isfinite (rate) ? rate : 48000.0;
    // NaN has to be replaced before the clamp, whose comparisons would let it through. Infinities
    // are handled by the clamp, and the upper limit keeps the corner below half the rate.
    double f = std::isnan (hz) ? 10.0 : hz;
    f = std::clamp (f, 10.0, 0.49 * fs);
    const double g = std::isfinite (gainDb) ? gainDb : 0.0;
    const double w0 = 2.0 * kPi * f / fs;
    // Dividing by 40 makes A the square root of the linear gain. The bell multiplies by A above
    // and divides by A below the fraction line, so its centre reaches A squared, the full gainDb.
    const double A = std::pow (10.0, g / 40.0);
    const double sn = std::sin (w0), cs = std::cos (w0);
    // Q is held to 0.05..20; the 0.1 in the last branch is twice the lower limit, so alpha has no
    // step there.
    const double alpha = (q >= 0.05) ? sn / (2.0 * std::min (q, 20.0)) : sn / 0.1; // NaN Q counts as below 0.05

    double b0, b1, b2, a0, a1, a2;
    auto highShelf = [&] {
        const double s = 2.0 * std::sqrt (A) * alpha;
        b0 = A * ((A + 1) + (A - 1) * cs + s);
        b1 = -2.0 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - s);
        a0 = (A + 1) - (A - 1) * cs + s;
        a1 = 2.0 * ((A - 1) - (A + 1) * cs);
        a2 = (A + 1) - (A - 1) * cs - s;
    };
    switch (type)
    {
        case RigSpec::BandType::lowShelf:
        {
            const double s = 2.0 * std::sqrt (A) * alpha;
            b0 = A * ((A + 1) - (A - 1) * cs + s);
            b1 = 2.0 * A * ((A - 1) - (A + 1) * cs);
            b2 = A * ((A + 1) - (A - 1) * cs - s);
            a0 = (A + 1) + (A - 1) * cs + s;
            a1 = -2.0 * ((A - 1) + (A + 1) * cs);
            a2 = (A + 1) + (A - 1) * cs - s;
            break;
        }
        case RigSpec::BandType::highShelf:
            highShelf();
            break;
        case RigSpec::BandType::tilt:
        {
            highShelf();
            // Lowers the whole shelf by a share of its gain, which turns the response around a
            // point in between. With 6 dB and pivot 0.5 the low end settles at -3 dB and the high
            // end at +3 dB; pivot 0 leaves a plain high shelf.
            const double turn = std::pow (10.0, -g * std::clamp (std::isfinite (pivot) ? pivot : 0.5, 0.0, 1.0) / 20.0);
            b0 *= turn;
            b1 *= turn;
            b2 *= turn;
            break;
        }
        default: // bell and anything else
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * cs;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a1 = -2.0 * cs;
            a2 = 1.0 - alpha / A;
            break;
    }
    BiquadCoeffs out;
    // Dividing by a0 makes the leading denominator term 1, the form sectionGainDb assumes.
    out.b0 = b0 / a0;
    out.b1 = b1 / a0;
    out.b2 = b2 / a0;
    out.a1 = a1 / a0;
    out.a2 = a2 / a0;
    return out;
}

double sectionGainDb (const BiquadCoeffs& s, double hz, double rate)
{
    // Evaluates the section on the unit circle at hz, where z1 stands for a delay of one sample.
    // The rate must not be zero, as it is not checked here.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    const auto h = (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
    return 20.0 * std::log10 (std::abs (h));
}

// Finds the corner and Q a frequency driver currently gives. Use hz and q only when the result is
// true: an exact match writes them even if its frequency is unusable and the result is false.
bool bandOf (const std::vector<RigSpec::Curve>& controls, const PositionMap& positions, const std::string& name,
             double& hz, double& q)
{
    for (const auto& tone : controls)
    {
        if (tone.name != name || ! isFrequencyDriver (tone))
            continue;
        std::string text;
        // The default, or failing that the reference, stands in only when the control has no entry
        // in positions. An entry that is present is taken as it is.
        if (const auto it = positions.find (name); it != positions.end())
            text = it->second;
        else
            text = tone.defaultValue.empty() ? tone.reference : tone.defaultValue;
        // An exact text match comes first, so named positions work without being numeric and a
        // captured step gets its own values with no interpolation.
        for (const auto& p : tone.positions)
            if (p.value == text)
            {
                hz = p.hz;
                q = p.q;
                return p.hz > 0.0;
            }
        double x = 0.0;
        if (! positionOf (tone, text, x))
            return false;
        const auto& ps = tone.positions;
        size_t i0 = 0, i1 = 0;
        if (x <= ps.front().norm)
            i0 = i1 = 0;
        else if (x >= ps.back().norm)
            i0 = i1 = ps.size() - 1;
        else
        {
            // Takes the first position at or above x, which relies on norm ascending through the
            // list. x lies strictly between the ends here, so a pair is found.
            for (size_t k = 1; k < ps.size(); ++k)
                if (x <= ps[k].norm)
                {
                    i1 = k;
                    i0 = k - 1;
                    break;
                }
        }
        const auto& p0 = ps[i0];
        const auto& p1 = ps[i1];
        if (! (p0.hz > 0.0) || ! (p1.hz > 0.0))
            return false;
        if (i0 != i1 && p1.norm > p0.norm)
        {
            const double t = (x - p0.norm) / (p1.norm - p0.norm);
            // Frequency moves by ratio so that equal knob travel covers equal musical intervals,
            // while Q moves linearly. Halfway between 100 and 400 Hz gives 100 * 4^0.5 = 200 Hz.
            // Both frequencies were checked to be above 0, which the ratio needs.
            hz = p0.hz * std::pow (p1.hz / p0.hz, t);
            q = p0.q + (p1.q - p0.q) * t;
        }
        else
        {
            hz = p0.hz;
            q = p0.q;
        }
        return true;
    }
    return false;
}

namespace
{
/** The sections one tone entry adds to its side at the positions given (in design order), the
    first `limit` of them. */
template <typename Append>
void designEntry (const std::vector<RigSpec::Curve>& controls, const PositionMap& positions, const RigSpec::Curve& tone,
                  double hostRate, Append&& append, std::size_t limit = SIZE_MAX)
{
    const std::string text = textOf (positions, tone.name);
    // Without bands the control is a set of discrete positions, and its sections are taken from
    // the one whose text matches exactly. No match adds nothing.
    if (tone.bands.empty())
    {
        if (! hasPositionBands (tone))
            return;
        for (const auto& p : tone.positions)
            if (p.value == text)
            {
                for (size_t i = 0; i < p.sections.size() && i < limit; ++i)
                {
                    const auto& b = p.sections[i];
                    append (designSection (b.type, b.hz, b.q, b.gainDb, b.pivot, hostRate));
                }
                break;
            }
        return;
    }
    double x = 0.0;
    if (! positionOf (tone, text, x))
        return;
    // At the reference d is 0, yet the bands below are still appended with 0 dB, so the number of
    // sections stays the same across the sweep.
    const double d = std::clamp (knobDeviation (tone, x), -1.0, 1.0);
    const double size = std::abs (d);
    const bool low = d < 0.0;
    for (size_t i = 0; i < tone.bands.size() && i < limit; ++i)
    {
        const auto& s = tone.bands[i];
        double driverHz = 0.0, driverQ = 0.0;
        const bool driven = ! s.hzBy.empty() && bandOf (controls, positions, s.hzBy, driverHz, driverQ);
        // rangeDb holds the signed gains at the two ends of the travel, hence the unsigned size
        // for the low end. With -12 and 6, d = -0.5 gives -6 dB and d = 0.5 gives 3 dB.
        const double gain = low ? s.rangeDb[0] * size : s.rangeDb[1] * d;
        const double endHz = low ? s.hzAt[0] : s.hzAt[1];
        const double endQ = low ? s.qAt[0] : s.qAt[1];
        // A driver's corner takes precedence over the band's own travel. Otherwise the corner
        // moves by ratio towards its end value: from 100 Hz towards 400 Hz at size 0.5 gives 200
        // Hz. An end value of 0 or less keeps the corner fixed.
        double f = s.hz;
        if (driven && driverHz > 0.0)
            f = driverHz;
        else if (endHz > 0.0 && s.hz > 0.0)
            f = s.hz * std::pow (endHz / s.hz, size);
        double q = s.q;
        if (driven && driverQ > 0.0)
            q = driverQ;
        else if (endQ > 0.0)
            q = s.q + (endQ - s.q) * size;
        append (designSection (s.type, f, q, gain, s.pivot, hostRate));
    }
}

/** Whether an entry's sections follow another entry's position (a frequency driver). */
bool followsDriver (const std::vector<RigSpec::Curve>& controls, const RigSpec::Curve& tone)
{
    for (const auto& s : tone.bands)
        if (! s.hzBy.empty())
            for (const auto& other : controls)
                if (other.name == s.hzBy && isFrequencyDriver (other))
                    return true;
    return false;
}
} // namespace

SideBands designSideBands (const std::vector<RigSpec::Curve>& controls, const PositionMap& positions, int side,
                           double hostRate)
{
    // Sections are taken in the order of controls. Those past maxBandSections are counted in
    // dropped instead of stored, so a caller can tell that the set is incomplete.
    SideBands out;
    auto append = [&] (const BiquadCoeffs& b) {
        if (out.set.count < maxBandSections)
        {
            out.set.sections[size_t (out.set.count++)] = b;
            out.sections.push_back (b);
        }
        else
            ++out.dropped;
    };
    for (const auto& tone : controls)
        if (sideOf (tone) == side)
            designEntry (controls, positions, tone, hostRate, append);
    return out;
}

ToneTable designToneTable (const std::vector<RigSpec::Curve>& controls, const PositionMap& positions, double hostRate,
                           bool held)
{
    ToneTable table;
    for (int side = 0; side < 2; ++side)
    {
        auto& out = table.sides[side];
        out.designed = true;
        // A table row depends on one knob alone. A band that follows a driver would need a row for
        // every pairing of two controls, so a single such entry hands the entire side back to the
        // message side.
        for (const auto& tone : controls)
            if (sideOf (tone) == side && followsDriver (controls, tone))
                out.designed = false;
        if (! out.designed)
            continue;
        for (size_t i = 0; i < controls.size(); ++i)
        {
            const auto& tone = controls[i];
            if (sideOf (tone) != side)
                continue;
            ToneTable::Entry e;
            // Taken before this entry's rows are appended; assemble adds the position to it, so an
            // entry's rows must stay contiguous and in position order.
            e.firstRow = static_cast<int> (table.rows.size());
            // The texts of the positions the entry's knob can reach; the current one for an entry
            // no knob moves. A sweep past the reader's bound (only a hand-made description has one)
            // stays at its current position rather than designing a row for each of its steps.
            std::vector<std::string> texts;
            // The index in controls doubles as the knob number, so entries from the seventh on
            // stay fixed, as do all of them when held is true.
            const bool moved = ! held && i < 6 && tone.sweep <= RigSpec::Curve::maxSweep;
            if (moved && tone.sweep > 0)
            {
                e.knob = static_cast<int> (i);
                e.sweep = tone.sweep;
                // Both ends are included: a sweep of 10 makes 11 rows, 0 to 10.
                for (int p = 0; p <= e.sweep; ++p)
                    texts.push_back (std::to_string (p));
            }
            else if (moved && ! tone.positions.empty())
            {
                e.knob = static_cast<int> (i);
                e.options = static_cast<int> (tone.positions.size());
                for (const auto& p : tone.positions)
                    texts.push_back (p.value);
            }
            else
                texts.push_back (textOf (positions, tone.name));
            // A copy in which only this entry's own text is replaced, so the caller's positions
            // stay as they were.
            auto at = positions;
            for (const auto& text : texts)
            {
                at[tone.name] = text;
                ToneTable::Row row;
                row.first = static_cast<int> (table.sections.size());
                // The audio side plays at most maxBandSections of a side: a row keeps no more.
                designEntry (controls, at, tone, hostRate, [&] (const BiquadCoeffs& b) { table.sections.push_back (b); },
                             static_cast<size_t> (maxBandSections));
                // An entry that adds nothing still gets a row with count 0, which keeps the row
                // numbers in step with the positions.
                row.count = static_cast<int> (table.sections.size()) - row.first;
                table.rows.push_back (row);
            }
            e.rows = static_cast<int> (texts.size());
            out.entries.push_back (e);
        }
    }
    return table;
}

PassFilterSetting passFilterOf (const RigSpec::FilterSpec& spec, bool isNam) noexcept
{
    PassFilterSetting out;
    if (! isNam)
        return out;
    // Accepts slopes that are whole multiples of 6 dB per octave up to 48, which makes the order 1
    // to 8: 24 dB per octave gives order 4.
    const bool slope = spec.dbPerOct >= 6 && spec.dbPerOct <= 48 && spec.dbPerOct % 6 == 0;
    const int place = spec.placement == "pre" ? 1 : (spec.placement == "post" ? 2 : 0);
    // One unusable field rejects the whole filter, so the default setting is returned rather than
    // a half-filled one.
    if (! (spec.hz > 0.0) || ! std::isfinite (spec.hz) || ! slope || place == 0)
        return out;
    out.hz = spec.hz;
    out.order = spec.dbPerOct / 6;
    out.place = place;
    return out;
}
} // namespace brightloom::rigplayer
