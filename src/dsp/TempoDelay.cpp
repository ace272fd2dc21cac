/*
 * Runs a feedback echo through two delay lines per channel. The main line holds the loop, in which
 * the delayed sample is scaled by the feedback, joined by the faded input, darkened by a one-pole
 * low-pass, saturated and written back. The echo then passes through a short second line that
 * shifts one side against the other, and is added to the dry signal. prepare must succeed before
 * process does anything; the setters only store targets, which process approaches sample by
 * sample. Fill counters per channel tell how much of each line is valid, so clearing needs no pass
 * over the samples.
 */
#include "dsp/TempoDelay.h"

#include "dsp/ChainSettings.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::dsp
{
namespace
{
constexpr double log2e = 1.4426950408889634;

// Tolerates a relative difference of about one float rounding step: near 500 ms, changes below
// roughly 0.00006 ms are ignored, which spares the callers a recalculation. A stored value that is
// not finite never counts as unchanged, so it can be replaced.
bool unchanged (float stored, float next) noexcept
{
    if (! std::isfinite (stored))
        return false;
    const float d = std::abs (next - stored);
    return d <= 1.1754944e-38f || d <= std::max (std::abs (next), std::abs (stored)) * 1.1920929e-07f;
}
} // namespace

// Computes 0.05 to the power x, since 2 to the power c is 0.05. An x of 0.5 gives about 0.224 and
// an x of 1 gives 0.05, which configure scales to about 3578 Hz and 800 Hz.
double darkCurve (double x) noexcept
{
    if (std::isnan (x))
        return x;
    if (x == 0.0)
        return 1.0;
    const double c = -4.321928094887363;
    const double h = x * c;
    // The fused multiply-add recovers the rounding error of x * c; the last line multiplies it
    // back in as a second-order expansion of 2 to the power l.
    const double l = std::fma (x, c, -h);
    const double ln2 = 0.6931471805599453;
    return fastExp2 (h) * (1.0 + l * ln2 * (1.0 + l * ln2 / 2.0));
}

float TempoDelay::fastTanh (float y) noexcept
{
    const double v = static_cast<double> (y);
    const double a = std::abs (v);
    // Near zero the exponential form below would subtract two almost equal numbers and lose
    // precision, so an odd polynomial is used instead.
    if (a < 0.0625)
    {
        const double v2 = v * v;
        return static_cast<float> (v + v * v2 * (((0.021869488536155203 * v2 - 0.05396825396825397) * v2 + 0.13333333333333333) * v2 - 0.3333333333333333));
    }
    if (a > 20.0)
        return v < 0.0 ? -1.0f : 1.0f;
    // tanh(a) equals 1 - 2 / (e^(2a) + 1); log2e turns the power of e into a power of 2 for
    // fastExp2. Working on the magnitude and restoring the sign keeps the curve odd.
    const double t = 1.0 - 2.0 / (fastExp2 (2.0 * a * log2e) + 1.0);
    return static_cast<float> (v < 0.0 ? -t : t);
}

TempoDelay::TempoDelay() { updateTail(); }

// Estimates in seconds how long the echo rings. It counts the repeats until the level falls to
// 0.001 and adds one for the first echo: with a tapLevelSum of 1 and a feedback of 0.5 that is
// about 10.97 delay times. Without feedback one delay time is enough; at full feedback there is no
// decay to solve for, so a fixed large value is used.
void TempoDelay::updateTail() noexcept
{
    double base = time * 0.001;
    if (fb > 0.0f)
    {
        if (fb >= 1.0f)
            base = 1000000.0;
        else if (tapLevelSum > 0.001)
            base = base * (fastLog2 (0.001 / tapLevelSum) / fastLog2 (fb) + 1.0);
    }
    tail = static_cast<float> (std::abs (offset) * 0.001 + base);
}

// Depends on fs and dark, so it must run again after either changes. The delay time glides with a
// time constant of 150 ms and the offset with one of 30 ms; darkCoef is the one-pole coefficient
// for a corner at dark Hz.
void TempoDelay::updateCoefficients() noexcept
{
    glideCoef = 1.0 - fastExp2 (-1.0 / (0.15 * fs) * log2e);
    offsetCoef = 1.0 - fastExp2 (-1.0 / (0.03 * fs) * log2e);
    darkCoef = 1.0f - static_cast<float> (fastExp2 (-6.283185307179586 * dark / fs * log2e));
}

bool TempoDelay::prepare (const ChainSpec& spec)
{
    const double sampleRate = spec.sampleRate;
    const int block = spec.maxBlock, numChannels = spec.channels;
    if ((numChannels != 1 && numChannels != 2) || block <= 0 || ! (sampleRate >= 1000.0 && sampleRate <= 768000.0))
    {
        prepared = false;
        return false;
    }
    fs = sampleRate;
    maxBlock = block;
    channels = numChannels;
    // Room for the longest time setTime accepts, 6100 ms, plus a few samples for interpolation:
    // 292808 samples at 48000 Hz. The offset line is sized the same way for 31 ms, so raising
    // either limit means enlarging its line.
    mainLength = static_cast<int> (static_cast<std::int64_t> (std::ceil (6.1 * fs)) + 8);
    offsetLength = static_cast<int> (static_cast<std::int64_t> (std::ceil (0.031 * fs)) + 8);
    mainLine.prepare (spec.withChannels (channels), mainLength);
    offsetLine.prepare (spec.withChannels (channels), offsetLength);
    for (int c = 0; c < 2; ++c)
    {
        mainFill[c] = offsetFill[c] = 0;
        offsetState[c] = 0.0;
        darkState[c] = 0.0f;
        active[c] = offsetSet[c] = false;
    }
    mainLine.setWritePosition (0);
    offsetLine.setWritePosition (0);
    rampLength = std::max (1, static_cast<int> (0.005 * fs + 0.5));
    rampInverse = 1.0f / static_cast<float> (rampLength);
    rampPosition = 0;
    updateCoefficients();
    updateTail();
    smoothed = static_cast<float> (fs * time * 0.001);
    cleared = true;
    initialised = false;
    prepared = true;
    return true;
}

void TempoDelay::setTime (float ms) noexcept
{
    if (! std::isfinite (ms))
        return;
    ms = std::clamp (ms, 1.0f, 6100.0f);
    if (unchanged (time, ms))
        return;
    time = ms;
    updateTail();
}

void TempoDelay::setFeedback (float v) noexcept
{
    if (! std::isfinite (v))
        return;
    v = std::clamp (v, 0.0f, 1.0f);
    // A request for exactly 0 is let through even when the stored value is within tolerance of it,
    // because updateTail tests fb > 0.
    if (unchanged (fb, v) && ! (v == 0.0f && fb != 0.0f))
        return;
    fb = v;
    updateTail();
}

void TempoDelay::setDarkHz (float hz) noexcept
{
    if (! std::isfinite (hz))
        return;
    hz = std::clamp (hz, 1.0f, 100000.0f);
    if (unchanged (dark, hz))
        return;
    dark = hz;
    updateCoefficients();
}

void TempoDelay::setOffset (float ms) noexcept
{
    if (! std::isfinite (ms))
        return;
    ms = std::clamp (ms, -31.0f, 31.0f);
    if (ms != offset)
    {
        offset = ms;
        updateTail();
    }
}

void TempoDelay::setMix (float v) noexcept
{
    if (std::isfinite (v))
        wetMix = std::clamp (v, 0.0f, 1.0f);
}

void TempoDelay::configure (bool sync, float timeMsValue, int division, double tempo, float repeats, float darkPercent,
                            float offsetMs, float mixPercent) noexcept
{
    // One beat at a tempo of 120 gives 500 ms. A tempo of 0 makes the result non-finite, which
    // setTime ignores, so the previous time stays.
    if (sync)
        setTime (static_cast<float> (delayBeats[std::clamp (division, 0, 12)] * 60000.0 / tempo));
    else
        setTime (timeMsValue);
    setFeedback (repeats * 0.01f);
    setDarkHz (16000.0f * static_cast<float> (darkCurve (darkPercent * 0.01f)));
    setOffset (offsetMs);
    setMix (mixPercent * 0.01f);
}

void TempoDelay::configure (const ChainSettings& s) noexcept
{
    // The host tempo needs both a positive value and its switch; otherwise the delay's own tempo
    // applies.
    const double tempo = (s.hostTempo > 0.0 && s.delayHostTempo) ? s.hostTempo : static_cast<double> (s.delayBpm);
    configure (s.delaySync, s.delayTimeMs, s.delayDivision, tempo, s.delayRepeats, s.delayDark, s.delayOffsetMs, s.delayMix);
}

// Constant time: zeroing the fill counters makes the read methods treat the old samples as
// silence. Dropping initialised lets the next block with audio jump straight to its targets
// instead of gliding from stale ones, which is why offsetState needs no clearing here.
void TempoDelay::reset() noexcept
{
    if (cleared)
        return;
    for (int c = 0; c < 2; ++c)
    {
        mainFill[c] = offsetFill[c] = 0;
        darkState[c] = 0.0f;
        active[c] = false;
    }
    mainLine.setWritePosition (0);
    offsetLine.setWritePosition (0);
    initialised = false;
    cleared = true;
}

// Interpolates linearly between the samples on either side of P: 7.25 takes 0.75 of position 7 and
// 0.25 of position 8. process calls this before it writes the current sample, so the write
// position still holds the oldest one.
float TempoDelay::readMain (int c, double P) const noexcept
{
    const int i = static_cast<int> (P);
    const float f = static_cast<float> (P - i);
    const int i0 = i == mainLength ? 0 : i;
    const int i1 = i0 + 1 == mainLength ? 0 : i0 + 1;
    const float* line = mainLine.channel (c);
    const int mainWrite = mainLine.writePosition();
    if (mainFill[c] >= mainLength)
        return line[i0] * (1.0f - f) + line[i1] * f;
    // Age of a position: 1 for the sample written last, mainLength for the one about to be overwritten.
    auto at = [&] (int idx) {
        int age = mainWrite - idx;
        if (age <= 0)
            age += mainLength;
        return age <= mainFill[c] ? line[idx] : 0.0f;
    };
    return at (i0) * (1.0f - f) + at (i1) * f;
}

float TempoDelay::readOffset (int c, double P) const noexcept
{
    const int i = static_cast<int> (P);
    const float f = static_cast<float> (P - i);
    // With the write position at 0, a tiny offset puts P just below 0, and adding offsetLength can
    // round to offsetLength itself; that index has to wrap to 0.
    const int i0 = i == offsetLength ? 0 : i;
    const int i1 = i0 + 1 == offsetLength ? 0 : i0 + 1;
    const float* line = offsetLine.channel (c);
    const int offsetWrite = offsetLine.writePosition();
    // Here the sample just written has age 0.
    auto at = [&] (int idx) {
        if (offsetFill[c] >= offsetLength)
            return line[idx];
        int age = offsetWrite - idx;
        if (age < 0)
            age += offsetLength;
        return age < offsetFill[c] ? line[idx] : 0.0f;
    };
    return at (i0) * (1.0f - f) + at (i1) * f;
}

void TempoDelay::process (float* const* io, int numChannels, int numSamples, bool enabled) noexcept
{
    if (numChannels < 0 || numSamples < 0 || ! prepared || numChannels > channels || numSamples == 0)
        return;
    if (numChannels > 0 && io == nullptr)
        return;
    const float R = static_cast<float> (time * 0.001 * fs);
    // The switch ramps only what enters the loop, over 5 ms. Echoes already in the lines keep
    // ringing after the delay is disabled.
    const int rampTarget = enabled ? rampLength : 0;

    if (numChannels == 0)
    {
        for (int k = 0; k < numSamples; ++k)
        {
            const double next = smoothed + (R - smoothed) * glideCoef;
            // Once a step is too small to change the value, it snaps to the target, so the glide
            // ends exactly on R.
            smoothed = next == smoothed ? R : next;
        }
        const int move = std::min (std::abs (rampTarget - rampPosition), numSamples);
        rampPosition += rampTarget > rampPosition ? move : -move;
        // Positions passed over without audio read as silence while a line is still filling.
        for (int c = 0; c < channels; ++c)
        {
            // Advancing the write position ages the skipped samples into the valid range, so they
            // are zeroed before the counter grows: a fill of 100 and a gap of 64 give 164, the
            // newest 64 silent. A full line keeps its contents.
            if (mainFill[c] < mainLength)
            {
                for (int k = 0, p = mainLine.writePosition(); k < std::min (numSamples, mainLength); ++k, p = p + 1 == mainLength ? 0 : p + 1)
                    mainLine.channel (c)[p] = 0.0f;
                mainFill[c] = static_cast<int> (std::min<std::int64_t> (mainLength, static_cast<std::int64_t> (mainFill[c]) + numSamples));
            }
            if (offsetFill[c] < offsetLength)
            {
                for (int k = 0, p = offsetLine.writePosition(); k < std::min (numSamples, offsetLength); ++k, p = p + 1 == offsetLength ? 0 : p + 1)
                    offsetLine.channel (c)[p] = 0.0f;
                offsetFill[c] = static_cast<int> (std::min<std::int64_t> (offsetLength, static_cast<std::int64_t> (offsetFill[c]) + numSamples));
            }
        }
        mainLine.advance (numSamples);
        offsetLine.advance (numSamples);
        return;
    }

    // Channels missing from this call lose their echo, so they do not replay old audio on return.
    // Clearing offsetSet makes their offset start at its target then.
    for (int c = numChannels; c < channels; ++c)
        if (active[c])
        {
            mainFill[c] = offsetFill[c] = 0;
            darkState[c] = 0.0f;
            active[c] = false;
            offsetSet[c] = false;
        }

    // Only one side is delayed, since a delay cannot be negative: -10 ms at 48000 Hz holds the
    // first channel back by 480 samples, +10 ms the second.
    const float offsetTargets[2] = {
        offset < 0.0f ? static_cast<float> (-offset * 0.001 * fs) : 0.0f,
        offset > 0.0f ? static_cast<float> (offset * 0.001 * fs) : 0.0f,
    };
    // Mono: the single echo takes the left side's offset.
    auto targetOf = [&] (int c) { return numChannels == 1 ? offsetTargets[0] : offsetTargets[c]; };
    if (! initialised)
    {
        smoothed = R;
        for (int c = 0; c < 2; ++c)
        {
            offsetState[c] = targetOf (c);
            offsetSet[c] = true;
        }
        rampPosition = enabled ? rampLength : 0;
        initialised = true;
    }
    cleared = false;
    for (int c = 0; c < numChannels; ++c)
    {
        if (! offsetSet[c])
        {
            offsetState[c] = targetOf (c);
            offsetSet[c] = true;
        }
        active[c] = true;
    }

    const float maxRead = static_cast<float> (mainLength - 4);
    const float maxOffset = static_cast<float> (offsetLength - 4);
    for (int j = 0; j < numSamples; ++j)
    {
        const double next = smoothed + (R - smoothed) * glideCoef;
        smoothed = next == smoothed ? R : next;
        // A delay of at least 1 keeps the read behind the sample about to be written; the upper
        // limit keeps both interpolation points from reaching round to it.
        const float C = std::clamp (static_cast<float> (smoothed), 1.0f, maxRead);
        if (rampPosition != rampTarget)
            rampPosition += rampPosition < rampTarget ? 1 : -1;
        // The end positions give exactly 1 and 0, free of rounding from the multiplication by
        // rampInverse.
        const float rampGain = rampPosition == rampLength ? 1.0f : (rampPosition == 0 ? 0.0f : static_cast<float> (rampPosition) * rampInverse);

        for (int c = 0; c < numChannels; ++c)
        {
            const float x = io[c][j];
            // A single non-finite sample would otherwise circulate in the feedback loop.
            float xin = std::isfinite (x) ? x : 0.0f;
            xin *= rampGain;

            double P = mainLine.writePosition() - static_cast<double> (C);
            if (P < 0.0)
                P += mainLength;
            const float F = readMain (c, P);
            const float wet = F;

            const float u = F * fb + xin;
            float y = darkState[c] + (u - darkState[c]) * darkCoef;
            if (std::abs (y) < 1e-15f)
                y = 0.0f;
            darkState[c] = y;
            // The two factors multiply to about 1, so quiet echoes pass almost unchanged while
            // loud ones are held below about 0.833, which bounds the loop even at full feedback. A
            // y of 1 is stored as about 0.695.
            mainLine.atWrite (c) = fastTanh (1.2000000476837158f * y) * 0.8333333134651184f;
            if (mainFill[c] < mainLength)
                ++mainFill[c];

            const double t = targetOf (c);
            double o = offsetState[c] + (t - offsetState[c]) * offsetCoef;
            if (o == offsetState[c])
                o = t;
            if (std::abs (o) < 1e-15)
                o = 0.0;
            offsetState[c] = o;
            // The write and the counter come before readOffset, which counts the current sample as
            // age 0; with no offset the echo therefore passes through without delay.
            offsetLine.atWrite (c) = wet;
            if (offsetFill[c] < offsetLength)
                ++offsetFill[c];
            double Q = offsetLine.writePosition() - static_cast<double> (std::clamp (static_cast<float> (o), 0.0f, maxOffset));
            if (Q < 0.0)
                Q += offsetLength;
            const float E = readOffset (c, Q);
            io[c][j] = E * wetMix + x;
        }
        // The channels share one write position per line, so it moves only after all of them have
        // handled sample j.
        mainLine.step();
        offsetLine.step();
    }
    for (int c = 0; c < numChannels; ++c)
        if (! std::isfinite (darkState[c]))
        {
            // reset returns at once while cleared is set, so the flag must be down here. It covers
            // both channels, hence the break after the first hit.
            cleared = false;
            reset();
            break;
        }
}
} // namespace zephyramp::dsp
