/*
 * Adds a delayed, swept copy of the high-passed input to each channel, in place. configure turns
 * settings into targets; process moves smoothed values toward them sample by sample, in pieces cut
 * at a 64-sample grid where the filter states are cleaned. A piece with mix and crossover at rest
 * goes through runSteadyPiece, other pieces through the plain loop, and both hand the audio to
 * tickChannel. The channels share one write position and one LFO phase. Once the mix has ramped to
 * zero the object sleeps, and it wakes through reset. process does nothing until prepare has
 * succeeded.
 */
#include "dsp/Chorus.h"

#include "dsp/FastMath.h"
#include "dsp/FastMathBatch.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zephyramp::dsp
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double log2e = 1.4426950408889634;

// One-pole step toward t; the result tells whether x moved. x lands exactly on t once the distance
// left is below snap or rounding stops its progress, so tests such as crossNow == crossTarget do
// become true.
bool smooth (double& x, double t, double pole, double snap) noexcept
{
    if (x == t)
        return false;
    const double delta = (x - t) * pole;
    const double next = t + delta;
    x = (next == x || std::abs (delta) < snap) ? t : next;
    return true;
}

// s1 chases the target and s2 chases s1, so s2, the value the delay uses, starts moving without a
// corner. Both must sit on t before the step is skipped, because s2 lags behind s1.
bool smoothTwo (double& s1, double& s2, double t, double pole, double snap) noexcept
{
    if (s1 == t && s2 == t)
        return false;
    smooth (s1, t, pole, snap);
    smooth (s2, s1, pole, snap);
    return true;
}
} // namespace

bool Chorus::prepare (const ChainSpec& spec)
{
    const double sampleRate = spec.sampleRate;
    const int block = spec.maxBlock, numChannels = spec.channels;
    // The range test is negated so that a NaN rate is refused too. After a refusal process returns
    // at once until a later prepare succeeds.
    if (block <= 0 || numChannels < 1 || numChannels > 2 || ! (sampleRate >= 8000.0 && sampleRate <= 768000.0))
    {
        prepared = false;
        return false;
    }
    fs = sampleRate;
    maxBlock = block;
    channels = numChannels;
    // The longest delay is 25 ms of base plus 10 ms of depth, with a few samples over for
    // interpolation. At 48 kHz that is 1680 + 8 = 1688, which rounds up to a ring of 2048.
    const int wanted = static_cast<int> (std::ceil (35.0 * fs / 1000.0)) + 8;
    int length = 64;
    while (length < wanted)
        length *= 2;
    line.prepare (spec.withChannels (channels), length);
    fill[0] = fill[1] = 0;
    mask = length - 1;
    // Interpolation reaches two samples beyond the whole delay: with a ring of 2048 the limit is
    // 2044, and 2046 is the oldest age read.
    maxRead = length - 4;
    crossover.prepare (spec.withChannels (2 * channels));
    // Each pole is exp(-1 / (time * fs)) written as a power of two, with times of 75, 80, 50 and
    // 30 ms.
    depthPole = fastExp2 (-1.0 / (0.075 * fs) * log2e);
    basePole = fastExp2 (-1.0 / (0.08 * fs) * log2e);
    ratePole = fastExp2 (-1.0 / (0.05 * fs) * log2e);
    crossPole = fastExp2 (-1.0 / (0.03 * fs) * log2e);
    depthSnap = baseSnap = 1e-9;
    rateSnap = 1e-12;
    crossSnap = 0.001;
    depth1 = depth2 = base1 = base2 = 0.0;
    mixRampLength = std::max (1, static_cast<int> (0.02 * fs + 0.5));
    fadeLength = std::max (1, static_cast<int> (0.01 * fs + 0.5));
    fadeInverse = 1.0f / static_cast<float> (fadeLength);
    margin = knee = fs / 1000.0;
    // Needs fs and mixRampLength from above, and must come before reset, which copies the targets
    // into the running values and cancels a mix ramp started here.
    deriveTargets();
    linesDirty = true;
    reset();
    prepared = true;
    return true;
}

void Chorus::deriveTargets() noexcept
{
    // configure gets here once per accepted field, so the ramp restarts only when the mix really
    // changed. It starts from mixNow, so a change in the middle of a ramp makes no jump.
    if (static_cast<double> (stored.mix) != mixTarget)
    {
        mixTarget = stored.mix;
        mixRampCount = mixRampLength;
        mixStep = (mixTarget - mixNow) / mixRampLength;
    }
    depthTarget = stored.depthMs * fs / 1000.0;
    baseTarget = stored.baseDelayMs * fs / 1000.0;
    rateTarget = stored.rateHz;
    crossTarget = stored.crossoverHz;
}

void Chorus::configure (const Settings& s) noexcept
{
    // A NaN or infinite value leaves the stored setting as it was; finite ones are clamped to the
    // range.
    auto apply = [this] (float v, float lo, float hi, float& field) {
        if (! std::isfinite (v))
            return;
        field = std::clamp (v, lo, hi);
        deriveTargets();
    };
    apply (s.depthMs, 0.0f, 10.0f, stored.depthMs);
    apply (s.mix, 0.0f, 1.0f, stored.mix);
    apply (s.rateHz, 0.05f, 10.0f, stored.rateHz);
    apply (s.crossoverHz, 100.0f, 1000.0f, stored.crossoverHz);
    apply (s.baseDelayMs, 5.0f, 25.0f, stored.baseDelayMs);
}

void Chorus::designCrossover() noexcept
{
    // Two equal sections with root-two damping in cascade make the fourth-order Linkwitz-Riley
    // high-pass.
    crossover.highPass (std::min (0.49 * crossover.rate, std::max (1.0, crossNow)), 1.414213562373095);
}

// Used when a channel drops out of the block: if it comes back later, it starts from an empty line
// and zero filter states and fades in again.
void Chorus::clearChannel (int c) noexcept
{
    fill[c] = 0; // the line reads as silence until written again
    crossover.ic1[c] = crossover.ic2[c] = 0.0f;
    crossover.ic1[channels + c] = crossover.ic2[channels + c] = 0.0f;
    fadeCount[c] = 0;
    active[c] = false;
}

void Chorus::reset() noexcept
{
    if (linesDirty)
    {
        fill[0] = fill[1] = 0;
        linesDirty = false;
    }
    crossover.clear();
    fadeCount[0] = fadeCount[1] = 0;
    active[0] = active[1] = false;
    line.setWritePosition (0);
    phase = 0.0;
    grid = 0;
    // The running values jump to their targets here, so nothing glides after a reset.
    mixNow = mixTarget;
    mixRampCount = 0;
    depth1 = depth2 = depthTarget;
    base1 = base2 = baseTarget;
    rateNow = rateTarget;
    crossNow = crossTarget;
    designCrossover();
    asleep = ! (mixTarget > 0.0);
}

bool Chorus::smoothStep() noexcept
{
    smoothTwo (depth1, depth2, depthTarget, depthPole, depthSnap);
    smooth (rateNow, rateTarget, ratePole, rateSnap);
    smoothTwo (base1, base2, baseTarget, basePole, baseSnap);
    // Only the crossover's movement is reported, because it alone calls for new filter
    // coefficients.
    return smooth (crossNow, crossTarget, crossPole, crossSnap);
}

void Chorus::cleanStates (bool finiteOnly) noexcept
{
    if (finiteOnly)
        crossover.clearNonFinite();
    else
        crossover.clean (1e-15f);
}

float Chorus::readLine (int c, int index, int age) const noexcept
{
    // Age 0 is the sample just written and fill already counts it, so after the first write only
    // age 0 reads real data.
    return age < fill[c] ? line.channel (c)[index & mask] : 0.0f;
}

double Chorus::readDelay (int c) const noexcept
{
    const double d = depth2, b = base2 - margin;
    // Soft minimum of the depth and the base less 1 ms, which keeps the shortest delay at 1 ms or
    // more. At 48 kHz a depth of 480 and a base of 240 samples give b = 192, h = 0 and U = 192, so
    // the sweep bottoms out at 48 samples. When d equals b, h is 1 and U lies a quarter of the
    // knee lower.
    const double h = std::max (0.0, knee - std::abs (d - b)) / knee;
    const double U = std::min (d, b) - knee * h * h / 4.0;
    const double lfo = fastSin (twoPi * phase + (c == 1 ? 1.5707963267948966 : 0.0));
    return std::clamp (lfo * U + base2, 2.0, maxRead);
}

void Chorus::tickChannel (float* const* io, int c, int j, double lfo, double U, double centre, float mixF) noexcept
{
    const int length = mask + 1;
    const float in = io[c][j];
    float x = std::isfinite (in) ? in : 0.0f;
    // Only the signal entering the line fades in, over 10 ms; the dry input in the output is not
    // scaled.
    if (fadeCount[c] < fadeLength)
    {
        ++fadeCount[c];
        if (fadeCount[c] < fadeLength)
            x *= static_cast<float> (fadeCount[c]) * fadeInverse;
    }
    double v = x;
    for (int k : { c, channels + c })
        v = static_cast<float> (crossover.tick (v, k));
    float hp = static_cast<float> (v);
    if (! std::isfinite (hp) || std::abs (hp) < 1e-15f)
        hp = 0.0f;
    line.atWrite (c) = hp;
    if (fill[c] < length)
        ++fill[c];

    // The line has been written by now even at zero mix, so its history is ready when the mix
    // rises.
    if (mixF > 0.0f)
    {
        const double pos = std::clamp (lfo * U + centre, 2.0, maxRead);
        const int i = static_cast<int> (pos);
        const double f = pos - i;
        const int r = line.writePosition() - i;
        double y0, y1, y2, y3;
        // In a full ring every age is valid, so the age test of readLine can be skipped.
        if (fill[c] >= length)
        {
            const float* ring = line.channel (c);
            y0 = ring[(r + 1) & mask];
            y1 = ring[r & mask];
            y2 = ring[(r - 1) & mask];
            y3 = ring[(r - 2) & mask];
        }
        else
        {
            y0 = readLine (c, r + 1, i - 1);
            y1 = readLine (c, r, i);
            y2 = readLine (c, r - 1, i + 1);
            y3 = readLine (c, r - 2, i + 2);
        }
        // Catmull-Rom cubic between y1 and y2. A delay of 100.25 gives i = 100 and f = 0.25, a
        // quarter of the way from the sample 100 back to the one 101 back.
        double y = ((((y3 - y0) * 0.5 + (y1 - y2) * 1.5) * f + (-0.5 * y3 + 2.0 * y2 - 2.5 * y1 + y0)) * f + (y2 - y0) * 0.5) * f + y1;
        // The cubic can overshoot its inputs, so the value is held within float range before it is
        // narrowed.
        y = std::clamp (y, -3.4028234663852886e38, 3.4028234663852886e38);
        io[c][j] = in + mixF * static_cast<float> (y);
    }
}

void Chorus::runSteadyPiece (float* const* io, int numChannels, int from, int piece) noexcept
{
    // The loop below with the mix and the crossover at rest: the control steps run first for the
    // whole piece (at most 64 samples), then both LFO sines four at a time, then the channels.
    double angles[2][64] {}, lfo[2][64], spread[64], centre[64];
    for (int j = 0; j < piece; ++j)
    {
        smoothStep(); // moves depth, base and rate only
        phase += rateNow / fs;
        if (phase >= 1.0)
            phase -= 1.0;
        const double d = depth2, b = base2 - margin;
        const double h = std::max (0.0, knee - std::abs (d - b)) / knee;
        spread[j] = std::min (d, b) - knee * h * h / 4.0;
        centre[j] = base2;
        const double angle = twoPi * phase;
        angles[0][j] = angle;
        angles[1][j] = angle + 1.5707963267948966;
    }
    fastSinMany (angles[0], lfo[0], piece);
    fastSinMany (angles[1], lfo[1], piece);
    const auto mixF = static_cast<float> (mixNow);
    for (int j = 0; j < piece; ++j)
    {
        for (int c = 0; c < numChannels; ++c)
            tickChannel (io, c, from + j, lfo[c][j], spread[j], centre[j], mixF);
        line.step();
    }
}

void Chorus::process (float* const* io, int numChannels, int numSamples) noexcept
{
    if (numChannels < 0 || numSamples < 0 || ! prepared || numChannels > channels || numSamples == 0)
        return;
    if (numChannels > 0 && io == nullptr)
        return;
    if (asleep)
    {
        // Waking takes the full mix at once, without a ramp; the fade into the emptied line keeps
        // the start smooth.
        if (mixTarget > 0.0)
            reset();
        else
        {
            grid = (grid + numSamples) % 64;
            return;
        }
    }
    const int length = mask + 1;
    if (numChannels > 0)
    {
        for (int c = numChannels; c < channels; ++c)
            if (active[c])
                clearChannel (c);
        for (int c = 0; c < numChannels; ++c)
            active[c] = true;
        linesDirty = true;
    }

    for (int done = 0; done < numSamples;)
    {
        // A piece ends at the block's end or at the next multiple of 64. With grid at 40, a block
        // of 100 splits into 24, 64 and 12.
        const int piece = std::min (numSamples - done, 64 - grid);
        bool crossMoved = false;
        if (numChannels > 0 && mixRampCount == 0 && mixTarget > 0.0 && crossNow == crossTarget)
            runSteadyPiece (io, numChannels, done, piece);
        else
        for (int j = done; j < done + piece; ++j)
        {
            if (mixRampCount > 0)
            {
                --mixRampCount;
                // The last step takes the target itself, so rounding in the sums cannot leave the
                // mix slightly off.
                mixNow = mixRampCount == 0 ? mixTarget : mixNow + mixStep;
            }
            const bool moved = smoothStep();
            if (moved && numChannels > 0)
                designCrossover();
            crossMoved |= moved;
            phase += rateNow / fs;
            if (phase >= 1.0)
                phase -= 1.0;
            // The mix has just reached zero: the rest of the block stays as the plain input.
            if (mixRampCount == 0 && mixTarget <= 0.0)
            {
                asleep = true;
                grid = (grid + (numSamples - j)) % 64;
                // Without channels nothing has stepped the line in this piece, so the samples
                // already passed are added here.
                if (numChannels == 0)
                    line.advance (j - done);
                cleanStates (true);
                return;
            }
            if (numChannels == 0)
                continue;

            const double d = depth2, b = base2 - margin;
            const double h = std::max (0.0, knee - std::abs (d - b)) / knee;
            const double U = std::min (d, b) - knee * h * h / 4.0;
            const double angle = twoPi * phase;
            const double lfo[2] = { fastSin (angle), fastSin (angle + 1.5707963267948966) };
            const float mixF = static_cast<float> (mixNow);

            for (int c = 0; c < numChannels; ++c)
                tickChannel (io, c, j, lfo[c], U, base2, mixF);
            line.step();
        }
        if (numChannels == 0)
        {
            line.advance (piece);
            if (crossMoved)
                designCrossover();
            // Positions skipped without audio read as silence while a line is still filling.
            for (int c = 0; c < channels; ++c)
                if (fill[c] < length)
                {
                    // Raising fill below makes these positions readable, so stale samples have to
                    // be overwritten first.
                    for (int j = 0; j < piece; ++j)
                        line.channel (c)[(line.writePosition() - piece + j) & mask] = 0.0f;
                    fill[c] = std::min (length, fill[c] + piece);
                }
        }
        done += piece;
        grid += piece;
        if (grid >= 64)
        {
            grid = 0;
            cleanStates (false);
        }
    }
    cleanStates (true);
    if (mixRampCount == 0 && mixTarget <= 0.0)
        asleep = true;
}
} // namespace zephyramp::dsp
