/*
 * Turns control values into what the audio side plays: two capture slots with a mix, a set of tone
 * sections, a blend share with its crossover, and a delayed slot signal. A gain knob value enters
 * chooseSweep, which scales it to sweep steps, lets gainPosition snap or boost it, finds the
 * neighbouring captures with pickPositions and seats them with planSlots. LagLine keeps state
 * between chunks: run both channels over the same m samples first, then call advance once, because
 * run reads the glide position without moving it.
 */
#include "rig/RigTypes.h"

#include "dsp/Ramp.h"

#include "stage/RigSpec.h"

#include <algorithm>
#include <cmath>

namespace brightloom::rigplayer
{
LagLine::LagLine()
{
    // Sized to length + 1 because run stores the new sample before it reads, so a lag of 128 needs
    // 129 values.
    for (auto& line : lines)
        line.prepare (zephyramp::dsp::ChainSpec::of (48000.0, length, 1), length + 1);
}

void LagLine::clearHistory() noexcept
{
    for (auto& line : lines)
        line.clear();
}

void LagLine::snap (int lag, bool clear) noexcept
{
    if (clear)
        clearHistory();
    current = previous = target = std::clamp (lag, 0, length);
    glidePos = glideLength = 0;
}

void LagLine::retarget (int lag, int glide) noexcept
{
    target = std::clamp (lag, 0, length);
    if (glide < 1)
    {
        current = previous = target;
        glidePos = glideLength = 0;
        return;
    }
    // While a glide runs only target changes. advance picks it up when that glide ends and reuses
    // the old glideLength; a target set back to current before then starts nothing.
    if (glidePos >= glideLength && target != current)
    {
        previous = current;
        current = target;
        glidePos = 0;
        glideLength = glide;
    }
}

void LagLine::run (int c, float* x, int m) noexcept
{
    if (c < 0 || c > 1 || m < 1)
        return;
    // out[k] is the input `current` samples before it, gliding from `previous` while a glide runs.
    auto& line = lines[c];
    // Read here but moved in advance, so both channels see the same glide. With glidePos 48 and
    // glideLength 64, the first 16 samples glide and the rest take the current tap alone.
    const int glideLeft = std::max (0, glideLength - glidePos);
    for (int k = 0; k < m; ++k)
    {
        // Stored before the taps are read, so a lag of 0 returns this very sample and x[k] can be
        // overwritten in place.
        line.atWrite (0) = x[k];
        const float now = line.tap (0, current);
        x[k] = k < glideLeft ? zephyramp::dsp::Ramp<zephyramp::dsp::RampForm::fractionFirst, 1> { line.tap (0, previous), now, 0, glideLength }.at (glidePos + k)
                             : now;
        line.step();
    }
}

void LagLine::advance (int m) noexcept
{
    const bool reached = glidePos + m >= glideLength;
    glidePos = std::min (glideLength, glidePos + m);
    // A target that waited begins its glide with the next chunk, even when the old glide ended
    // partway through this one.
    if (reached && current != target && glideLength > 0)
    {
        previous = current;
        current = target;
        glidePos = 0;
    }
}

float allpassCoefficient (double hz, double rate) noexcept
{
    // The negated comparisons also reject NaN, which fails any ordered comparison.
    if (! (hz >= 1.0) || ! (rate > 0.0) || ! std::isfinite (hz))
        return 1.0f;
    // The cap at 0.49 of the rate keeps the tangent's argument below pi/2, where it would blow up.
    // A corner at a quarter of the rate gives t near 1 and a coefficient near 0.
    const double t = std::tan (3.141592653589793 * std::min (hz, 0.49 * rate) / rate);
    return static_cast<float> ((t - 1.0) / (t + 1.0));
}

int numericPosition (const std::string& text) noexcept
{
    const std::string t = trimmed (text);
    // Six digits reach at most 999999, so v cannot overflow.
    if (t.empty() || t.size() > 6)
        return -1;
    int v = 0;
    for (char ch : t)
    {
        if (ch < '0' || ch > '9')
            return -1;
        v = v * 10 + (ch - '0');
    }
    return v;
}

float ControlSource::read (const std::atomic<float>* p, float fallback) noexcept
{
    if (p == nullptr)
        return fallback;
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : fallback;
}

float BlendSettings::amount() const noexcept
{
    if (source == nullptr || source->blendWet == nullptr)
        return dryAmount.load (std::memory_order_relaxed);
    // A finite override wins over the parameter. A forced wet share of 0.75 gives a dry share of
    // 0.25.
    float wet = source->blendOverride.load (std::memory_order_relaxed);
    if (! std::isfinite (wet))
        wet = ControlSource::read (source->blendWet, 1.0f);
    return std::clamp (1.0f - wet, 0.0f, 1.0f);
}

float BlendSettings::crossover() const noexcept
{
    if (source == nullptr || source->blendWet == nullptr)
        return crossoverHz.load (std::memory_order_relaxed);
    if (source->fixedHighCut)
        return 20000.0f;
    const float hz = ControlSource::read (source->blendHz, 150.0f);
    // Held to 20..2000 Hz, except that 20000 and above give 20000: 5000 becomes 2000, 25000
    // becomes 20000.
    return hz >= 20000.0f ? 20000.0f : (hz < 20.0f ? 20.0f : std::min (hz, 2000.0f));
}

GainPosition gainPosition (double t, const double* measured, int n, bool snap, bool boost) noexcept
{
    n = measured != nullptr ? std::max (0, n) : 0;
    if (snap && n > 0)
    {
        double best = measured[0];
        for (int i = 0; i < n; ++i)
            if (std::abs (measured[i] - t) < std::abs (best - t))
                best = measured[i];
        t = best;
    }
    if (! boost)
        return { t, 0.0f };
    if (n < 2)
        return { n == 1 ? measured[0] : t, 6.0f };

    // Fractional index of t in the ascending list, extrapolated below the second value.
    double f = n - 1;
    if (t < measured[1])
        f = (t - measured[0]) / (measured[1] - measured[0]);
    else
        for (int k = 1; k + 1 < n; ++k)
            if (t < measured[k + 1])
            {
                f = (t - measured[k]) / (measured[k + 1] - measured[k]) + k;
                break;
            }

    // Boost moves the gain two measured steps up; past the top it adds 3 dB a step.
    const double K = f + 2.0;
    // With positions 0, 4, 10 and t = 3, f is 0.75 and K is 2.75. That is 0.75 past the last index
    // 2, so the result is position 10 plus 2.25 dB.
    if (K >= n - 1)
        return { measured[n - 1], static_cast<float> ((K - (n - 1)) * 3.0) };
    if (K >= 0.0)
    {
        // K is below n - 1 here, so i + 1 is a valid index. With positions 0, 2, 4, 6 and t = 1, K
        // is 2.5 and the position is 5.
        const auto i = static_cast<int> (std::floor (K));
        const double w = K - std::floor (K);
        return { measured[i] + w * (measured[i + 1] - measured[i]), 0.0f };
    }
    return { measured[0] + K * (measured[1] - measured[0]), 0.0f };
}

PositionPick pickPositions (const double* positions, int n, double position, double centre, double width,
                            double overshootDbPerStep) noexcept
{
    PositionPick r;
    if (positions == nullptr || n <= 0)
        return r;
    const double first = positions[0], last = positions[n - 1];
    if (position <= first)
    {
        // At or beyond an end both indices name the same capture and mix stays 0. The level is
        // negative on this side: 2 steps under at 0.05 dB a step gives -0.1 dB.
        r.lower = r.upper = 0;
        r.overshootDb = overshootDbPerStep * (position - first);
    }
    else if (position >= last)
    {
        r.lower = r.upper = n - 1;
        r.overshootDb = overshootDbPerStep * (position - last);
    }
    else
    {
        int k = 0;
        while (k + 1 < n && ! (positions[k] <= position && position < positions[k + 1]))
            ++k;
        r.lower = k;
        r.upper = k + 1;
        const double lo = positions[k], hi = positions[k + 1];
        const double M = hi - lo > 0.0 ? (position - lo) / (hi - lo) : 0.0;
        const double c = std::clamp (centre, 0.01, 0.99), w = std::clamp (width, 0.0, 1.0);
        // O and P are the parts of the fade below and above the centre, where the mix passes 0.5.
        // With centre 0.5 and width 0.5 the fade spans 0.25 to 0.75, so M = 0.4 gives (0.4 - 0.25)
        // * 0.5 / 0.25 = 0.3. Width 0 switches hard at the centre.
        const double O = c * w, P = (1.0 - c) * w;
        if (O <= 0.0 && P <= 0.0)
            r.mix = M < c ? 0.0 : 1.0;
        else if (M < c)
            r.mix = O <= 0.0 ? 0.0 : std::clamp ((M - (c - O)) * 0.5 / O, 0.0, 0.5);
        else
            r.mix = P <= 0.0 ? 1.0 : std::clamp ((M - c) * 0.5 / P + 0.5, 0.5, 1.0);
    }
    return r;
}

SlotPlan planSlots (const PositionPick& pick) noexcept
{
    SlotPlan plan;
    if (pick.lower < 0)
        return plan;
    // Captures 2 and 3 sit on slots A and B; moving on to 3 and 4 puts 4 on A while 3 stays on B.
    // The mix is turned round for odd pairs, since it counts the share of slot B.
    const bool odd = (pick.lower % 2) == 1;
    plan.candidate[0] = odd ? pick.upper : pick.lower;
    plan.candidate[1] = odd ? pick.lower : pick.upper;
    plan.mix = odd ? 1.0 - pick.mix : pick.mix;
    return plan;
}

SweepChoice chooseSweep (const SweepTable& table, float knob, bool smooth, bool boost) noexcept
{
    SweepChoice out;
    // The smallest array bounds the count, so an index below n is valid in all three.
    const int n = std::clamp (table.count, 0, static_cast<int> (std::min ({ table.positions.size(), table.voices.size(), table.trims.size() })));
    const double k = std::isfinite (knob) ? static_cast<double> (knob) : 0.0;
    const double t = table.sweepCount * std::clamp (k / 10.0, 0.0, 1.0);
    const auto gp = gainPosition (t, table.positions.data(), n, ! smooth, boost);
    out.addedDb = gp.addedDb;
    // Snapping goes with width 0. A snapped t has a whole index and boost adds two, so the
    // position still lands on a measured one and a single capture is heard.
    out.pick = pickPositions (table.positions.data(), n, gp.position, table.centre, smooth ? 1.0 : 0.0, table.overshootDbPerStep);
    const auto plan = planSlots (out.pick);
    for (int s = 0; s < 2; ++s)
        if (const int c = plan.candidate[s]; c >= 0)
        {
            out.voices[s] = table.voices[static_cast<size_t> (c)];
            out.trims[s] = table.trims[static_cast<size_t> (c)];
        }
    out.mix = plan.mix;
    out.overshootDb = out.pick.overshootDb;
    return out;
}

void ToneTable::assemble (int side, const float (&knobValues)[6], BandSet& out) const noexcept
{
    out.count = 0;
    for (const Entry& e : sides[side & 1].entries)
    {
        int position = 0;
        if (e.knob >= 0 && e.knob < 6)
        {
            const float v = std::isfinite (knobValues[e.knob]) ? knobValues[e.knob] : 0.0f;
            // The two roundings differ on halves: sweep 10 at knob 0.25 is 2.5 and gives 3, while
            // 6 options at knob 0.5 are also 2.5 and give 2 in the default rounding mode. The row
            // order must match this choice.
            if (e.sweep > 0)
                position = static_cast<int> (std::lround (std::clamp (static_cast<double> (e.sweep) * std::clamp (static_cast<double> (v), 0.0, 1.0),
                                                                      0.0, static_cast<double> (e.sweep))));
            else if (e.options > 0)
                position = std::clamp (static_cast<int> (std::lrint (v * static_cast<float> (e.options - 1))), 0, e.options - 1);
        }
        position = std::clamp (position, 0, std::max (0, e.rows - 1));
        const auto r = static_cast<size_t> (e.firstRow + position);
        // A negative index turns into a huge size_t in the cast, so this one test covers both
        // ends.
        if (r >= rows.size())
            continue;
        for (int i = 0; i < rows[r].count && out.count < maxBandSections; ++i)
        {
            const auto at = static_cast<size_t> (rows[r].first + i);
            if (at < sections.size())
                out.sections[static_cast<size_t> (out.count++)] = sections[at];
        }
    }
}

float trimGain (double db) noexcept
{
    // Negative infinity also yields unity gain here, not silence.
    if (! std::isfinite (db) || std::abs (db) < 0.0005)
        return 1.0f;
    return static_cast<float> (std::pow (10.0, db / 20.0));
}
} // namespace brightloom::rigplayer
