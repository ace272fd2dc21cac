/*
 * Adds a synthesized voice one and two octaves below the input. process averages the channels and
 * passes the mean to step, which finds one trigger per input cycle and flips a square wave on it;
 * a second square flips on every rise of the first. The squares are scaled by the tracked cycle
 * peak, filtered, and faded in only while the pitch is locked. Settings arrive as ramp targets,
 * and prepare must succeed before process does anything. Every 64 samples the states are cleaned,
 * and with both levels finished at zero the tracker goes idle.
 */
#include "dsp/Octave.h"

#include "dsp/ChainSettings.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zephyramp::dsp
{
namespace
{
constexpr double log2e = 1.4426950408889634;

float expOf (double exponent) noexcept { return static_cast<float> (fastExp2 (exponent * log2e)); }

// Share of the old value kept per sample. The cap is the largest float below 1, so a very long
// time still lets the follower move.
float followerCoef (double seconds, double rate) noexcept
{
    const double c = fastExp2 (-1.0 / (seconds * rate) * log2e);
    if (c < 1e-15)
        return 0.0f;
    return c >= 1.0 ? 0.99999994f : static_cast<float> (c);
}

// Non-finite values count as tiny, so cleanStates also brings a NaN or infinity back to zero.
bool tiny (float v, float limit) noexcept { return ! std::isfinite (v) || std::abs (v) < limit; }

bool finishedAt0 (const Ramp<RampForm::scaled>& r) noexcept { return ! r.running() && r.target == 0.0f; }
} // namespace

OctaveDown::OctaveDown()
{
    inputHighPass.m0 = inputLowPass.m0 = 1.0; // pass-through until prepared
    setTone (OctaveSettings { 1.25f, 0, 1.25f, 0.0f, 120.0f, 25.0f, -50.0f });
}

void OctaveDown::updateThreshold (float db) noexcept
{
    thresholdDb = db;
    threshold = static_cast<float> (std::pow (10.0, db / 20.0));
    // The gate closes 6 dB below its opening level, and the trigger floor lies 40 dB below it: a
    // threshold of 0.01 gives 0.005 and 0.0001.
    closeLevel = 0.5f * threshold;
    floorLevel = 0.01f * threshold;
}

void OctaveDown::setTone (const OctaveSettings& s) noexcept
{
    auto level = [] (Ramp<RampForm::scaled>& r, float v) {
        if (! std::isfinite (v))
            return;
        // Adding 0.0f turns a negative zero, which the clamp lets through, into a plain zero.
        v = std::clamp (v, 0.0f, 2.0f) + 0.0f;
        r.retarget (v);
    };
    level (level1, s.level1);
    level (level2, s.level2);
    // The ramp runs in log2 of the frequency, so a sweep moves evenly in octaves. A non-finite
    // setting leaves the previous target in place.
    if (std::isfinite (s.toneHz))
        toneLog2.retarget (static_cast<float> (fastLog2 (std::clamp (s.toneHz, 30.0f, 2000.0f))));
    if (std::isfinite (s.lowCutHz))
        lowCutLog2.retarget (static_cast<float> (fastLog2 (std::clamp (s.lowCutHz, 10.0f, 80.0f))));
    if (std::isfinite (s.thresholdDb))
    {
        const float db = std::clamp (s.thresholdDb, -90.0f, -20.0f);
        if (db != thresholdDb)
            updateThreshold (db);
    }
}

void OctaveDown::configure (float thresholdDbValue, float level, float toneHz) noexcept
{
    OctaveSettings next = record;
    if (std::isfinite (level))
    {
        const float x = std::clamp (level, 0.0f, 1.0f);
        // The taper is gentler at the low end: a level of 0.5 gives 0.375, while 0 and 1 stay as
        // they are.
        const float taper = 0.5f * x * x + 0.5f * x;
        next.level1 = std::clamp (next.scale, 0.0f, 2.0f) * taper;
        next.level2 = 0.0f;
    }
    next.toneHz = toneHz;
    next.lowCutHz = 10.0f;
    next.thresholdDb = thresholdDbValue;
    // Compares bytes, so a repeated NaN with the same bits also counts as unchanged, and equal
    // settings sent again do not retarget the ramps. recordStored lets the first call through even
    // if it matches the initial record.
    if (recordStored && std::memcmp (&next, &record, sizeof (OctaveSettings)) == 0)
        return;
    setTone (next);
    record = next;
    recordStored = true;
}

void OctaveDown::configure (const ChainSettings& s) noexcept
{
    // Shares the gate's threshold while the gate is on. Switching the octave off only sends level
    // 0, so the voice ramps down before process can go idle.
    const float th = s.gateOn ? std::clamp (s.gateThresholdDb, -90.0f, -20.0f) : -50.0f;
    configure (th, s.octaveOn ? s.octaveLevel : 0.0f, s.octaveToneHz);
}

bool OctaveDown::prepare (const ChainSpec& spec) noexcept
{
    const double fs = spec.sampleRate;
    const int block = spec.maxBlock, numChannels = spec.channels;
    // The negated range test also rejects a NaN rate. After a failure process leaves the audio
    // untouched until a later prepare succeeds.
    if (! (fs >= 8000.0 && fs <= 768000.0) || block <= 0)
    {
        prepared = false;
        return false;
    }
    rate = fs;
    maxBlock = block;
    maxChannels = numChannels;
    for (auto* f : { &inputHighPass, &inputLowPass, &toneLowPass1, &toneLowPass2, &lowCut1, &lowCut2 })
        f->prepare (spec.withChannels (1));
    inputHighPass.highPass (std::min (0.49 * fs, 20.0));
    inputLowPass.lowPass (std::min (0.49 * fs, 400.0));

    followerRate = fs;
    attackMs = 1.0;
    releaseMs = 30.0;
    attackCoef = followerCoef (attackMs * 0.001, fs);
    releaseCoef = followerCoef (releaseMs * 0.001, fs);
    follower = 0.0f;

    updateThreshold (thresholdDb);
    smooth50 = 1.0f - expOf (-100.0 * 3.141592653589793 / fs);
    peakDecay = expOf (-1.0 / (0.04 * fs));
    ampFollow = 1.0f - expOf (-1.0 / (0.01 * fs));
    ampDrop = 1.0f - expOf (-1.0 / (0.005 * fs));
    dcCoef = 1.0f - expOf (-10.0 * 3.141592653589793 / fs);
    inputPeakDecay = expOf (-1.0 / (0.05 * fs));
    // Accepted cycles run from 480 Hz down to 22 Hz: at 48000 Hz that is 100 to 2182 samples.
    minPeriod = std::max (1, static_cast<int> (std::floor (fs / 480.0)));
    maxPeriod = static_cast<int> (std::ceil (fs / 22.0));
    // Half the longest period, rounded up, because step looks at two windows together.
    windowLength = std::max (1, (maxPeriod + 1) / 2);
    fadeLength = std::max (1, static_cast<int> (std::lround (0.004 * fs)));
    fadeStep = 1.0f / static_cast<float> (fadeLength);
    holdLength = std::max (1, static_cast<int> (std::lround (0.05 * fs)));

    const int N = std::max (1, static_cast<int> (std::lround (0.02 * fs)));
    for (auto* r : { &level1, &level2, &toneLog2, &lowCutLog2 })
    {
        r->length = N;
        r->jump();
    }
    inputGain.length = std::max (1, static_cast<int> (std::lround (0.01 * fs)));
    inputGain.start = inputGain.target = 0.0f;
    inputGain.jump();

    // Needs maxPeriod from above, since the period clock is parked just past it.
    clearTracking();
    framePos = 0;
    idle = true;
    started = false;
    prepared = true;
    updateFilters();
    return true;
}

void OctaveDown::updateFilters() noexcept
{
    // Stays below half the sample rate, where the filter design would break down.
    const double tone = std::min (std::max (1.0, fastExp2 (toneLog2.value())), 0.49 * rate);
    const double cut = std::min (std::max (1.0, fastExp2 (lowCutLog2.value())), 0.49 * rate);
    toneLowPass1.lowPass (tone);
    // The second voice uses the same cutoffs, so the coefficients are copied instead of computed
    // again; each filter keeps its own state.
    toneLowPass2.a1 = toneLowPass1.a1, toneLowPass2.a2 = toneLowPass1.a2, toneLowPass2.a3 = toneLowPass1.a3;
    toneLowPass2.m0 = 0.0, toneLowPass2.m1 = 0.0, toneLowPass2.m2 = 1.0;
    lowCut1.highPass (cut);
    lowCut2.a1 = lowCut1.a1, lowCut2.a2 = lowCut1.a2, lowCut2.a3 = lowCut1.a3;
    lowCut2.m0 = lowCut1.m0, lowCut2.m1 = lowCut1.m1, lowCut2.m2 = lowCut1.m2;
}

void OctaveDown::clearTracking() noexcept
{
    for (auto* f : { &inputHighPass, &inputLowPass, &toneLowPass1, &toneLowPass2, &lowCut1, &lowCut2 })
        f->clear();
    follower = 0.0f;
    smoothed = posPeak = negPeak = cycleMax = lastCycleMax = amplitude = blockPeak = heldPeak = 0.0f;
    peakCount = 0;
    inputDc = inputEnvelope = 0.0f;
    inputPolarity = 0;
    riseSeen = fallSeen = armed = gateOpen = false;
    holdCount = 0;
    negSwingSeen = false;
    negSwings = 0;
    lastT = 0.0f;
    // Both squares start low, so the first trigger raises both.
    square1 = square2 = -1.0f;
    periodsKnown = lastPeriod = prevPeriod = 0;
    fadeCount = 0;
    timeout = maxPeriod;
    // The clock stops at maxPeriod + 1, so this window end is never reached: it means that no
    // expected period is known yet.
    windowEnd = maxPeriod + 2;
    sinceFlip = maxPeriod + 1;
    filtersCleared = true;
    locked = false;
}

void OctaveDown::goIdle() noexcept
{
    clearTracking();
    inputGain.start = inputGain.target = 0.0f;
    inputGain.jump();
    idle = true;
}

// True when silence would leave the tracker as it is, which lets process advance just the ramps on
// blocks without channels.
bool OctaveDown::atRest() const noexcept
{
    for (const auto* f : { &inputHighPass, &inputLowPass, &toneLowPass1, &toneLowPass2, &lowCut1, &lowCut2 })
        if (! f->atRest())
            return false;
    return smoothed == 0.0f && posPeak == 0.0f && negPeak == 0.0f && cycleMax == 0.0f && lastCycleMax == 0.0f
           && amplitude == 0.0f && blockPeak == 0.0f && heldPeak == 0.0f && inputDc == 0.0f && inputEnvelope == 0.0f
           && follower == 0.0f && ! gateOpen && holdCount == 0 && fadeCount == 0 && periodsKnown == 0 && filtersCleared
           && sinceFlip > maxPeriod;
}

void OctaveDown::cleanStates() noexcept
{
    for (auto* f : { &inputHighPass, &inputLowPass, &toneLowPass1, &toneLowPass2, &lowCut1, &lowCut2 })
        for (int c = 0; c < f->channels; ++c)
        {
            if (tiny (f->ic1[c], 1e-15f))
                f->ic1[c] = 0.0f;
            if (tiny (f->ic2[c], 1e-15f))
                f->ic2[c] = 0.0f;
        }
    // In mode 1 the follower holds a squared level, so its limit is squared as well.
    if (tiny (follower, followerMode == 1 ? 1e-30f : 1e-15f))
        follower = 0.0f;
    for (float* v : { &smoothed, &posPeak, &negPeak, &cycleMax, &lastCycleMax, &amplitude, &blockPeak, &heldPeak,
                      &inputDc, &inputEnvelope, &lastT })
        if (tiny (*v, 1e-15f))
            *v = 0.0f;
}

float OctaveDown::step (float x) noexcept
{
    // 1. Ramps.
    if (toneLog2.running())
    {
        toneLog2.advance();
        if (lowCutLog2.running())
            lowCutLog2.advance();
        updateFilters();
    }
    else if (lowCutLog2.running())
    {
        lowCutLog2.advance();
        updateFilters();
    }
    inputGain.advance();
    const float e = x * inputGain.value();

    // 2. Detection signal.
    const float d = static_cast<float> (inputLowPass.tick (static_cast<float> (inputHighPass.tick (e))));
    const float u = std::abs (d);

    // 3. Raw polarity.
    inputDc += (e - inputDc) * dcCoef;
    // The polarity comes from the unfiltered input less its slow average, so an offset cannot hide
    // a zero crossing.
    const float centred = e - inputDc;
    const float a = std::abs (centred);
    inputEnvelope = a > inputEnvelope ? a : inputEnvelope * inputPeakDecay;
    // The signal must pass a quarter of its recent peak on the other side before the polarity
    // changes: with a peak of 0.4 that is beyond +0.1 or -0.1. closeLevel is the lower bound, so
    // faint noise does not flip it.
    const float h = std::max (0.25f * inputEnvelope, closeLevel);
    if (centred > h && inputPolarity <= 0)
    {
        inputPolarity = 1;
        riseSeen = true;
    }
    else if (centred < -h && inputPolarity >= 0)
    {
        inputPolarity = -1;
        fallSeen = true;
    }

    // 4. Level follower.
    const float v = followerMode == 1 ? d * d : u;
    follower = v + (follower - v) * (v > follower ? attackCoef : releaseCoef);
    const float level = followerMode == 1 ? std::sqrt (follower) : follower;

    // 5. Gate.
    if (level >= threshold)
    {
        gateOpen = true;
        holdCount = holdLength;
    }
    else if (gateOpen)
    {
        // The hold reloads down to half the threshold; the gate closes only after holdLength
        // samples in a row below that, 2400 at 48000 Hz.
        if (level >= closeLevel)
            holdCount = holdLength;
        else if (--holdCount <= 0)
        {
            holdCount = 0;
            gateOpen = false;
        }
    }

    // 6. Smoothed detection, peaks, windowed peak.
    smoothed += (d - smoothed) * smooth50;
    const float t = smoothed;
    posPeak = t > posPeak ? t : posPeak * peakDecay;
    negPeak = -t > negPeak ? -t : negPeak * peakDecay;
    cycleMax = std::max (cycleMax, u);
    blockPeak = std::max (blockPeak, u);
    // heldPeak is the last full window and blockPeak the one being filled, so W covers between one
    // and two windows and an old peak drops out after that.
    if (blockPeak > 0.0f || heldPeak > 0.0f)
        if (++peakCount >= windowLength)
        {
            heldPeak = blockPeak;
            blockPeak = 0.0f;
            peakCount = 0;
        }
    const float W = std::max (blockPeak, heldPeak);

    // 7. Period clock.
    const int oldSince = sinceFlip;
    if (sinceFlip <= maxPeriod)
    {
        ++sinceFlip;
        // The next trigger is overdue, so the cycle peak starts again from the current sample.
        if (sinceFlip == windowEnd)
            cycleMax = u;
    }
    // Tests the count from before the increment, so it fires once as the clock passes the timeout.
    // The pitch is then forgotten and must be learned again, with fresh evidence from the raw
    // polarity.
    if (oldSince == timeout)
    {
        periodsKnown = 0;
        posPeak = negPeak = 0.0f;
        armed = false;
        cycleMax = u;
        negSwingSeen = false;
        inputPolarity = 0;
        riseSeen = fallSeen = false;
        inputEnvelope = 0.0f;
        lastPeriod = prevPeriod = 0;
        negSwings = 0;
    }

    // 8. Thresholds.
    const float f = std::max (floorLevel, 0.1f * level);
    // Each threshold follows its peak at 88 percent, so a peak of 0.5 gives 0.44, but does not
    // fall below a tenth of the level or the fixed floor.
    const float lower = std::max (f, 0.88f * negPeak);
    const float upper = std::max (f, 0.88f * posPeak);

    // 9. Trigger.
    bool trigger = false;
    float L = 1.0f;
    // After a positive crossing the signal must swing below -lower before another counts, so
    // ripples on top of one cycle do not trigger twice.
    if (armed)
    {
        if (t < -lower)
            armed = false;
    }
    else if (gateOpen && t > upper && (periodsKnown > 1 || (W >= threshold && riseSeen)))
    {
        // Arms even when the crossing comes sooner than minPeriod. Such a crossing gives no
        // trigger and also blocks the rest of that positive swing.
        armed = true;
        riseSeen = false;
        if (sinceFlip >= minPeriod)
        {
            trigger = true;
            // The part of this sample that lies after the crossing: moving from 0.40 to 0.44
            // across 0.43 gives 0.25.
            L = t > lastT ? std::clamp ((t - upper) / (t - lastT), 0.0f, 1.0f) : 1.0f;
        }
    }

    // 10. Negative swing.
    if (t < -lower && gateOpen && ! negSwingSeen)
    {
        // The first two negative swings must be backed by the windowed peak and the raw polarity;
        // after that the smoothed signal alone is enough until the next reset.
        if (negSwings > 1)
        {
            negSwingSeen = true;
            fallSeen = false;
        }
        else if (W >= threshold && fallSeen)
        {
            negSwingSeen = true;
            fallSeen = false;
            ++negSwings;
        }
    }
    lastT = t;

    // 11-12. Flip or hold.
    float sq1 = square1, sq2 = square2, target;
    bool follow = fadeCount > 0;
    if (trigger)
    {
        const int finished = sinceFlip;
        const int previousWindowEnd = windowEnd;
        // The first trigger only starts the clock, the second measures a period and the third
        // gives two periods to compare.
        if (periodsKnown > 0)
        {
            prevPeriod = lastPeriod;
            lastPeriod = finished;
            periodsKnown = 2;
        }
        else
            periodsKnown = 1;
        const int V = prevPeriod, Wp = lastPeriod;
        if (V == 0 || Wp == 0)
        {
            windowEnd = maxPeriod + 2;
            timeout = maxPeriod;
        }
        else
        {
            const int J = std::max (V, Wp);
            // The periods disagree when they differ by more than a quarter of the longer: 400 and
            // 480 agree, 300 and 480 do not, and the limits are then opened wide.
            if (J < 4 * std::abs (V - Wp))
            {
                windowEnd = maxPeriod + 2;
                timeout = maxPeriod;
            }
            else
            {
                // For 400 and 480 the timeout is 960 samples and the window ends at 601, so a
                // slightly late trigger keeps the lock and a missed one ends it.
                timeout = std::min (maxPeriod, 2 * J);
                windowEnd = J + J / 4 + 1;
            }
        }
        sinceFlip = 0;
        negSwingSeen = false;
        const bool rising = square1 < 0.0f;
        // Flipping once per input cycle gives a period of two cycles, one octave down. square2
        // flips on every other trigger and so lasts four cycles, two octaves down.
        square1 = -square1;
        // The flip sample is the average of the old and new level weighted by L: rising with L at
        // 0.25 gives -0.5. This softens the edge and places it between samples, which reduces
        // aliasing.
        sq1 = square1 * (2.0f * L - 1.0f);
        if (rising)
        {
            square2 = -square2;
            sq2 = square2 * (2.0f * L - 1.0f);
        }
        else
            sq2 = square2;
        lastCycleMax = cycleMax;
        cycleMax = 0.0f;
        target = lastCycleMax;
        // Past its window the cycle's peak was restarted midway and may be too low, so the
        // amplitude skips it for this sample.
        if (finished >= previousWindowEnd)
            follow = false;
    }
    else if (periodsKnown == 0)
    {
        target = 0.0f;
        lastCycleMax = 0.0f;
    }
    else
    {
        // A cycle that grows louder than the last raises the target at once, without waiting for
        // its end.
        target = std::max (lastCycleMax, cycleMax);
        lastCycleMax = std::max (lastCycleMax, cycleMax);
    }

    // 13. Amplitude.
    if (follow)
        amplitude += (target - amplitude) * (periodsKnown == 0 ? ampDrop : ampFollow);

    // 14. Lock.
    locked = gateOpen && periodsKnown > 1 && negSwings > 1 && sinceFlip <= timeout && sinceFlip < windowEnd;

    // 15. Voice filters.
    float path1 = 0.0f, path2 = 0.0f;
    if (fadeCount > 0 || locked)
    {
        // On the first sample after silence the filters take the half-wave of opposite sign as
        // their past, at the current amplitude, instead of starting from nothing.
        if (filtersCleared)
        {
            toneLowPass1.ic1[0] = lowCut1.ic1[0] = 0.0f;
            toneLowPass1.ic2[0] = lowCut1.ic2[0] = -square1 * amplitude;
            toneLowPass2.ic1[0] = lowCut2.ic1[0] = 0.0f;
            toneLowPass2.ic2[0] = lowCut2.ic2[0] = -square2 * amplitude;
            filtersCleared = false;
        }
        path1 = static_cast<float> (lowCut1.tick (toneLowPass1.tick (sq1 * amplitude)));
        path2 = static_cast<float> (lowCut2.tick (toneLowPass2.tick (sq2 * amplitude)));
    }
    else if (! filtersCleared)
    {
        toneLowPass1.clear();
        toneLowPass2.clear();
        lowCut1.clear();
        lowCut2.clear();
        filtersCleared = true;
    }

    // 16. Fade.
    if (locked)
        fadeCount = std::min (fadeCount + 1, fadeLength);
    else
        fadeCount = std::max (fadeCount - 1, 0);
    // A full fade is set to exactly 1, since fadeLength times the rounded fadeStep may miss it
    // slightly.
    const float fade = fadeCount == fadeLength ? 1.0f : static_cast<float> (fadeCount) * fadeStep;

    // 17. Voice.
    level1.advance();
    level2.advance();
    return fade * (level1.value() * path1 + level2.value() * path2);
}

void OctaveDown::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0 || ! prepared || numChannels > maxChannels || numChannels < 0)
        return;
    if (numChannels > 0 && channels == nullptr)
        return;
    // Settings made between prepare and the first block take effect at once instead of gliding in.
    if (! started)
    {
        for (auto* r : { &level1, &level2, &toneLog2, &lowCutLog2 })
            r->jump();
        updateFilters();
        started = true;
    }
    for (int done = 0; done < numSamples;)
    {
        if (idle)
        {
            // Both levels have ended at zero, so the rest of the block can stay as it is without
            // running the tracker.
            if (finishedAt0 (level1) && finishedAt0 (level2))
                return;
            idle = false;
            framePos = 0;
            // Nothing sounds yet, so tone and low cut can jump to their targets; the input fades
            // in from zero so that tracking does not begin with a step.
            toneLog2.jump();
            lowCutLog2.jump();
            updateFilters();
            inputGain.start = 0.0f;
            inputGain.target = 1.0f;
            inputGain.count = 0;
        }
        // Splits the block at 64-sample frame ends, wherever the host's blocks fall: with framePos
        // at 50, 100 samples run as 14, 64 and 22.
        const int len = std::min (numSamples - done, 64 - framePos);
        if (numChannels > 0)
        {
            const float inv = 1.0f / static_cast<float> (numChannels);
            for (int i = done; i < done + len; ++i)
            {
                float sum = 0.0f;
                for (int c = 0; c < numChannels; ++c)
                {
                    const float v = channels[c][i];
                    // One bad or extreme sample is replaced or limited in the tracker's input
                    // only; the channel keeps its own value and gets the voice added.
                    sum += std::isfinite (v) ? std::clamp (v, -4.0f, 4.0f) : 0.0f;
                }
                const float voice = step (sum * inv);
                for (int c = 0; c < numChannels; ++c)
                    channels[c][i] += voice;
            }
        }
        else if (atRest())
        {
            // The ramps still move so that a level change during silence can finish; the filters
            // are then updated once rather than per sample.
            for (int i = 0; i < len; ++i)
            {
                level1.advance();
                level2.advance();
                inputGain.advance();
            }
            const bool moved = toneLog2.running() || lowCutLog2.running();
            for (int i = 0; i < len; ++i)
            {
                toneLog2.advance();
                lowCutLog2.advance();
            }
            if (moved)
                updateFilters();
        }
        else
        {
            // Without input the tracker runs on silence, so its gate, fade and filters die away as
            // they would with silent channels.
            for (int i = 0; i < len; ++i)
                step (0.0f);
        }
        done += len;
        framePos += len;
        if (framePos >= 64)
        {
            framePos = 0;
            if (! idle)
            {
                cleanStates();
                // Idling waits for a frame end; the next pass of the loop then returns early.
                if (finishedAt0 (level1) && finishedAt0 (level2))
                    goIdle();
            }
        }
    }
}
} // namespace zephyramp::dsp
