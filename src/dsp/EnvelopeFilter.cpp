/*
 * Sweeps a resonant filter over one channel, its cutoff following a peak detector on a log2
 * frequency scale. configure only stores targets; process moves the working values towards them
 * sample by sample through control and runs the audio through filterSample. When nothing is
 * gliding, processSettled does the same work in batches and must stay in step with control.
 * process does nothing until prepare has succeeded, and its first run after that jumps straight to
 * the targets. Once the mix target is zero and the fades have run out, the effect idles until the
 * target rises again.
 */
#include "dsp/EnvelopeFilter.h"

#include "dsp/ChainSettings.h"
#include "dsp/FastMath.h"
#include "dsp/FastMathBatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zephyramp::dsp
{
namespace
{
constexpr double log2e = 1.4426950408889634;
constexpr double pi = 3.141592653589793;

// One-pole coefficient exp(-1 / samples): 3 ms at 48 kHz is 144 samples and gives about 0.993.
// Tiny results become 0, which makes the follower instant, and 1 or more becomes the largest float
// below 1, so the follower can still move.
float coefOf (double seconds, double rate) noexcept
{
    const double c = std::exp (-1.0 / (seconds * rate));
    if (c < 1e-15)
        return 0.0f;
    return c >= 1.0 ? 0.99999994f : static_cast<float> (c);
}

/** One smoothing step; true when the value changed. */
bool glide (double& v, double t, double coef) noexcept
{
    if (v == t)
        return false;
    v += (t - v) * coef;
    // Snaps to the target once close, because an exponential approach may never land on it and
    // settled compares with exact equality.
    if (std::abs (t - v) <= 1e-9 * std::max (std::abs (t), 1.0))
        v = t;
    return true;
}

bool towards (std::int32_t& v, std::int32_t t) noexcept
{
    if (v == t)
        return false;
    v += v < t ? 1 : -1;
    return true;
}
} // namespace

bool EnvelopeFilter::prepare (const ChainSpec& spec) noexcept
{
    const double fs = spec.sampleRate;
    const int maxBlock = spec.maxBlock;
    // Written as a negated range so that a NaN rate is refused too.
    if (! (fs >= 8000.0 && fs <= 768000.0) || maxBlock <= 0)
    {
        prepared = false;
        return false;
    }
    rate = fs;
    for (auto* f : filters())
        f->prepare (spec.withChannels (1));
    attackCoef = coefOf (0.001 * attackMs, fs);
    releaseCoef = coefOf (0.001 * releaseMs, fs);
    paramCoef = 1.0 - std::exp (-1.0 / (0.02 * fs));
    cutoffCoef = 1.0 - std::exp (-1.0 / (0.004 * fs));
    // These lengths are in samples, one count per sample. At 48 kHz they are 480, 1200 and 9600,
    // so bandLength is 2 * 1200 + 9600 = 12000, a quarter of a second.
    wetFadeLength = std::max (1, static_cast<int> (std::lround (0.01 * fs)));
    crossLength = std::max (1, static_cast<int> (std::lround (0.025 * fs)));
    glideLength = std::max (1, static_cast<int> (std::lround (0.2 * fs)));
    bandLength = 2 * crossLength + glideLength;
    allPassStartLog2 = fastLog2 (0.45 * fs);
    maxCutoffHz = 0.45 * fs;
    detector = 0.0f;
    framePos = 0;
    channelUsed[0] = channelUsed[1] = false;
    // Makes the next process call jump to the current targets instead of gliding from old values.
    designed = false;
    resetPending = false;
    idle = true;
    designBand (keepHz);
    prepared = true;
    return true;
}

void EnvelopeFilter::configure (const ChainSettings& s) noexcept
{
    Record r = last;
    const float amount = s.envelopeOn ? s.filterAmount : 0.0f;
    if (std::isfinite (amount))
    {
        const float m = std::clamp (amount, 0.0f, 1.0f);
        // The single amount drives both values: 0.25 gives 0 dB and a mix of 0.5, 0.5 gives 6 dB
        // and a full mix, and above that only the sensitivity rises, to 18 dB at 1. A non-finite
        // amount keeps the previous pair.
        r.sensitivityDb = 24.0f * m - 6.0f;
        r.mix = m >= 0.5f ? 1.0f : 2.0f * m;
    }
    const int range = s.filterRange < 1 ? 0 : (s.filterRange > 2 ? 2 : s.filterRange);
    static constexpr float lows[] = { 100.0f, 150.0f, 300.0f }, highs[] = { 1500.0f, 3000.0f, 6000.0f };
    r.attackMs = 3.0f;
    r.releaseMs = s.filterReleaseMs;
    r.lowHz = lows[range];
    r.highHz = highs[range];
    r.modeIs1 = s.filterMode == 1 ? 1 : 0;
    r.directionIs1 = s.filterDirection == 1 ? 1 : 0;
    r.resonance = s.filterResonance;
    r.keepLows = s.filterKeepLows ? 1 : 0;
    r.keepHz = s.filterKeepHz;
    // A byte compare works because Record is made of four-byte fields without padding; a new field
    // that brings padding would break it. It also treats a repeated NaN as unchanged, which ==
    // would not.
    if (configured && std::memcmp (&r, &last, sizeof (Record)) == 0)
        return;

    if (std::isfinite (r.sensitivityDb))
        sensitivityDb = std::clamp (r.sensitivityDb, -24.0f, 36.0f);
    sensitivityTarget = sensitivityDb;
    const float oldRelease = releaseMs, oldAttack = attackMs;
    if (std::isfinite (r.releaseMs))
        releaseMs = std::clamp (r.releaseMs, 5.0f, 2000.0f);
    attackMs = 3.0f;
    if (releaseMs != oldRelease || attackMs != oldAttack || ! configured)
    {
        attackCoef = coefOf (0.001 * attackMs, rate);
        releaseCoef = coefOf (0.001 * releaseMs, rate);
    }
    float lo = lowHz, hi = highHz;
    if (std::isfinite (r.lowHz))
        lo = std::clamp (r.lowHz, 20.0f, 12000.0f);
    if (std::isfinite (r.highHz))
        hi = std::clamp (r.highHz, 20.0f, 12000.0f);
    // The two limits are sorted here, so lowHz never exceeds highHz whatever order they arrive in.
    if (std::min (lo, hi) != lowHz || std::max (lo, hi) != highHz || ! configured)
    {
        lowHz = std::min (lo, hi);
        highHz = std::max (lo, hi);
        lowLog2Target = fastLog2 (lowHz);
        highLog2Target = fastLog2 (highHz);
    }
    directionDown = r.directionIs1 != 0;
    directionTarget = directionDown ? 1.0 : 0.0;
    modeIsLowPass = r.modeIs1 == 0;
    if (std::isfinite (r.resonance))
        resonance = std::clamp (r.resonance, 0.5f, 12.0f);
    resonanceQTarget = resonance;
    keepLows = r.keepLows != 0;
    keepTarget = keepLows ? 1.0 : 0.0;
    if (std::isfinite (r.keepHz))
    {
        const float k = std::clamp (r.keepHz, 80.0f, 300.0f);
        if (k != keepHz || ! configured)
        {
            keepHz = k;
            keepLog2Target = fastLog2 (keepHz);
        }
    }
    if (std::isfinite (r.mix))
        mixValue = std::clamp (r.mix, 0.0f, 1.0f);
    mixTarget = mixValue;
    // Keeps the request before clamping, so the same out-of-range setting is recognised as
    // unchanged next time.
    last = r;
    configured = true;
}

void EnvelopeFilter::designBand (double hz) noexcept
{
    const double f = std::clamp (hz, 1.0, 0.49 * rate);
    keepSplit.highPass (f, 2.0);
    bandLow1.lowPass (f);
    bandLow2.lowPass (f);
    bandHigh1.highPass (f);
    bandHigh2.highPass (f);
}

void EnvelopeFilter::updateSensitivity() noexcept
{
    // The detector level where the sweep starts to open, 30 dB below full sweep. At 6 dB
    // sensitivity that is -36 dB, about 0.0158, with the sweep fully open at -6 dB.
    sweepFloor = std::pow (10.0, -(sensitivity + 30.0) / 20.0);
}

void EnvelopeFilter::redesignSweep() noexcept
{
    // The cap at 0.45 of the sample rate keeps the tangent below its pole at half the rate. Only
    // coefficients are written, so the filters keep their states while the cutoff moves.
    cutoffHz = std::min (maxCutoffHz, fastExp2 (cutoffLog2));
    const double g = fastTan (pi * cutoffHz / rate);
    const double a1 = 1.0 / ((invQ + g) * g + 1.0);
    for (auto* f : { &sweepLow, &sweepBand })
    {
        f->a1 = a1;
        f->a2 = a1 * g;
        f->a3 = a1 * g * g;
    }
}

void EnvelopeFilter::redesignAllPass() noexcept
{
    // The corner falls from 0.45 of the sample rate to the keep frequency, fast at first. Halfway
    // through the glide shape is about 0.119, so at 48 kHz with a 150 Hz keep frequency the corner
    // is already near 271 Hz.
    const double s = static_cast<double> (std::min (std::max (bandTransition - crossLength, 0), glideLength)) / glideLength;
    const double shape = 1.0 - (1.0 - std::exp (-4.0 * s)) / (1.0 - std::exp (-4.0));
    const double corner = std::clamp (fastExp2 (keepLog2 + (allPassStartLog2 - keepLog2) * shape), 1.0, 0.49 * rate);
    phaseAllPass.design (corner);
    phaseAllPass.m0 = 1.0;
    phaseAllPass.m1 = -2.0 * StateVariableFilter::sqrt2;
    phaseAllPass.m2 = 0.0;
}

void EnvelopeFilter::setBlends() noexcept
{
    // bandTransition runs through three stretches: the all-pass fades in, its corner glides, then
    // the band road takes over. At 48 kHz a count of 11400 gives allPassBlend 1 and pathBlend 0.5.
    lowPassWet = static_cast<double> (lowPassFade) / wetFadeLength;
    allPassBlend = static_cast<double> (std::min (bandTransition, crossLength)) / crossLength;
    pathBlend = static_cast<double> (std::max (bandTransition - glideLength - crossLength, 0)) / crossLength;
}

void EnvelopeFilter::atRestCounters() noexcept
{
    lowPassFade = modeIsLowPass ? wetFadeLength : 0;
    bandTransition = modeIsLowPass ? 0 : bandLength;
}

void EnvelopeFilter::clearStates() noexcept
{
    for (auto* f : filters())
        f->clear();
    detector = 0.0f;
}

void EnvelopeFilter::cleanStates() noexcept
{
    if (! std::isfinite (detector) || std::abs (detector) < 1e-15f)
        detector = 0.0f;
    for (auto* f : filters())
        f->clean();
}

bool EnvelopeFilter::control (float detectorSample) noexcept
{
    bool changed = false;
    // The glides are joined with |= rather than ||, so each one advances on every sample even
    // after an earlier one reported a change.
    changed |= glide (mix, mixTarget, paramCoef);
    if (glide (sensitivity, sensitivityTarget, paramCoef))
    {
        updateSensitivity();
        changed = true;
    }
    changed |= glide (keep, keepTarget, paramCoef);
    const bool qChanged = glide (resonanceQ, resonanceQTarget, paramCoef);
    if (qChanged)
    {
        invQ = 1.0 / resonanceQ;
        resonanceGain = resonanceQ > 1.0 ? 1.0 / std::sqrt (resonanceQ) : 1.0;
        changed = true;
    }
    changed |= glide (direction, directionTarget, paramCoef);
    changed |= glide (lowLog2, lowLog2Target, paramCoef);
    changed |= glide (highLog2, highLog2Target, paramCoef);
    const bool keepChanged = glide (keepLog2, keepLog2Target, paramCoef);
    if (keepChanged)
    {
        designBand (fastExp2 (keepLog2));
        changed = true;
    }

    const float x = std::isfinite (detectorSample) ? std::abs (detectorSample) : 0.0f;
    detector = x + (detector - x) * (x > detector ? attackCoef : releaseCoef);

    double V = 0.0;
    // The test keeps a zero level away from the logarithm. With 6 dB sensitivity a level of 0.1 is
    // -20 dB, so V = (-20 + 6) / 30 + 1 = 0.533; an upward sweep from 150 to 3000 Hz then aims at
    // about 741 Hz.
    if (detector > sweepFloor)
        V = std::clamp ((6.020599913279624 * fastLog2 (detector) + sensitivity) / 30.0 + 1.0, 0.0, 1.0);
    const double up = lowLog2 + (highLog2 - lowLog2) * V;
    const double down = highLog2 - (highLog2 - lowLog2) * V;
    const double target = up + direction * (down - up);
    // glide comes first so that it always runs; a new resonance needs a redesign even when the
    // cutoff stands still.
    if (glide (cutoffLog2, target, cutoffCoef) || qChanged)
    {
        redesignSweep();
        changed = true;
    }

    // On the way to band-pass a full low-pass fade is held until the transition has finished, and
    // only then runs out, hidden behind the band road.
    const std::int32_t fadeTarget = mixTarget <= 0.0 ? 0
                                    : modeIsLowPass ? wetFadeLength
                                    : (bandTransition < bandLength && lowPassFade == wetFadeLength ? wetFadeLength : 0);
    const std::int32_t transitionTarget = (! modeIsLowPass && mixTarget > 0.0) ? bandLength : 0;
    const auto inZone = [this] (std::int32_t b) { return b > glideLength + crossLength && b < bandLength; };
    bool moved = false;
    // Going back to low-pass, the low-pass fade fills up first and the transition unwinds
    // afterwards, so the road is ready before it is heard. While the two roads are being blended
    // only the transition moves.
    if (transitionTarget > bandTransition || lowPassFade == fadeTarget || inZone (bandTransition))
    {
        moved = towards (bandTransition, transitionTarget);
        if (! inZone (bandTransition))
            moved |= towards (lowPassFade, fadeTarget);
    }
    else
        moved = towards (lowPassFade, fadeTarget);
    if (moved)
        setBlends();
    // The all-pass corner depends on both the transition count and the keep frequency.
    if (moved || keepChanged)
        redesignAllPass();
    return changed || moved;
}

// Both roads run even when a blend hides one of them, so the hidden filters already follow the
// signal when a transition brings them in.
double EnvelopeFilter::filterSample (double v) noexcept
{
    // The low-pass road (the kept lows around the swept low-pass, then the phase all-pass) and the
    // band road (the band split around the swept band-pass), blended by the path transition.
    const double lows = keep * (v - keepSplit.tick (v));
    double band, low;
    sweepLow.tick (v - lows, 0, band, low);
    const double wet = low * resonanceGain + lows;
    double out1 = v + lowPassWet * mix * (wet - v);
    out1 += allPassBlend * (phaseAllPass.tick (out1) - out1);

    const double w = bandLow2.tick (bandLow1.tick (v));
    const double h = bandHigh2.tick (bandHigh1.tick (v));
    sweepBand.tick ((1.0 - keep) * w + h, 0, band, low);
    // The dry signal of this road is the sum of the split bands, not v. The path blend starts only
    // after the all-pass of the other road has reached the corner used for this split.
    const double dry = h + w;
    const double out2 = dry + mix * (keep * w + band * resonanceGain - dry);
    return out1 + pathBlend * (out2 - out1);
}

bool EnvelopeFilter::settled() const noexcept
{
    if (mix != mixTarget || sensitivity != sensitivityTarget || keep != keepTarget || resonanceQ != resonanceQTarget
        || direction != directionTarget || lowLog2 != lowLog2Target || highLog2 != highLog2Target || keepLog2 != keepLog2Target)
        return false;
    // Switching off has to go through control and the per-sample loop, since processSettled cannot
    // enter the idle state.
    if (! (mixTarget > 0.0))
        return false;
    const std::int32_t fadeTarget = modeIsLowPass ? wetFadeLength
                                                  : (bandTransition < bandLength && lowPassFade == wetFadeLength ? wetFadeLength : 0);
    const std::int32_t transitionTarget = modeIsLowPass ? 0 : bandLength;
    return lowPassFade == fadeTarget && bandTransition == transitionTarget;
}

int EnvelopeFilter::processSettled (float* x, const float* detectorIn, int numSamples) noexcept
{
    // With every glide and transition at rest only the detector and the cutoff move, and control()
    // reduces to the steps below. They run in passes over pieces so that the logarithms and the
    // cutoff designs are computed four at a time; every value is the one control() computes.
    constexpr int piece = 64;
    double level[piece], cutoff[piece], hz[piece], g[piece];
    bool moved[piece];
    const double span = highLog2 - lowLog2;
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (piece, numSamples - done);
        float* xs = x + done;
        // Without a separate detector signal this reads the audio itself, so step 1 must finish a
        // piece before step 4 overwrites it.
        const float* ds = detectorIn != nullptr ? detectorIn + done : xs;

        // 1. Detector, with the flush cleanStates() applies every 64 samples.
        int frame = framePos;
        // frame runs ahead on a copy of framePos, which step 4 advances again for the filters.
        // From a framePos of 60 both reach 64 at i = 3.
        for (int i = 0; i < n; ++i)
        {
            const float det = ds[i];
            const float a = std::isfinite (det) ? std::abs (det) : 0.0f;
            detector = a + (detector - a) * (a > detector ? attackCoef : releaseCoef);
            // At or below the floor the level becomes 1, which keeps the batch logarithm defined.
            // Until step 3 overwrites it, hz only flags whether the level was above the floor.
            level[i] = detector > sweepFloor ? static_cast<double> (detector) : 1.0;
            hz[i] = detector > sweepFloor ? 1.0 : 0.0;
            if (++frame == 64)
            {
                frame = 0;
                if (! std::isfinite (detector) || std::abs (detector) < 1e-15f)
                    detector = 0.0f;
            }
        }
        fastLog2Many (level, level, n);

        // 2. Cutoff glide.
        for (int i = 0; i < n; ++i)
        {
            const double V = hz[i] != 0.0 ? std::clamp ((6.020599913279624 * level[i] + sensitivity) / 30.0 + 1.0, 0.0, 1.0) : 0.0;
            const double up = lowLog2 + span * V;
            const double down = highLog2 - span * V;
            moved[i] = glide (cutoffLog2, up + direction * (down - up), cutoffCoef);
            cutoff[i] = cutoffLog2;
        }

        // 3. Sweep designs.
        fastExp2Many (cutoff, hz, n);
        for (int i = 0; i < n; ++i)
        {
            hz[i] = std::min (maxCutoffHz, hz[i]);
            g[i] = pi * hz[i] / rate;
        }
        fastTanMany (g, g, n);

        // 4. Filters.
        for (int i = 0; i < n; ++i)
        {
            if (moved[i])
            {
                cutoffHz = hz[i];
                const double gi = g[i];
                const double a1 = 1.0 / ((invQ + gi) * gi + 1.0);
                for (auto* f : { &sweepLow, &sweepBand })
                {
                    f->a1 = a1;
                    f->a2 = a1 * gi;
                    f->a3 = a1 * gi * gi;
                }
            }
            const float in = xs[i];
            // A non-finite sample enters the filters as zero, so it cannot spoil their states, and
            // stays in the buffer as it came.
            const double v = std::isfinite (in) ? in : 0.0;
            const double out = filterSample (v);
            if (std::isfinite (in))
                xs[i] = static_cast<float> (out);
            if (++framePos == 64)
            {
                // The detector's flush at this sample ran in step 1.
                framePos = 0;
                for (auto* f : filters())
                    f->clean();
            }
        }
        done += n;
    }
    return numSamples;
}

void EnvelopeFilter::process (float* const* channels, int numChannels, int numSamples, const float* detectorIn) noexcept
{
    if (! prepared || numSamples <= 0 || numChannels < 0 || numChannels > maxChannels || (numChannels > 0 && channels == nullptr))
        return;
    if (numChannels == 0 && channelUsed[0])
    {
        clearStates();
        channelUsed[0] = false;
    }

    if (! designed)
    {
        mix = mixTarget;
        sensitivity = sensitivityTarget;
        keep = keepTarget;
        resonanceQ = resonanceQTarget;
        direction = directionTarget;
        lowLog2 = lowLog2Target;
        highLog2 = highLog2Target;
        keepLog2 = keepLog2Target;
        invQ = 1.0 / resonanceQ;
        resonanceGain = resonanceQ > 1.0 ? 1.0 / std::sqrt (resonanceQ) : 1.0;
        updateSensitivity();
        designBand (fastExp2 (keepLog2));
        cutoffLog2 = lowLog2 + direction * (highLog2 - lowLog2);
        redesignSweep();
        atRestCounters();
        // Starting with the mix target at zero goes straight to the waiting state below.
        if (mixTarget <= 0.0)
        {
            lowPassFade = bandTransition = 0;
            resetPending = true;
        }
        setBlends();
        redesignAllPass();
        designed = true;
    }
    if (resetPending)
    {
        // While the effect is off the block passes through untouched.
        if (mixTarget <= 0.0)
            return;
        clearStates();
        designBand (fastExp2 (keepLog2));
        redesignSweep();
        lowPassFade = bandTransition = 0;
        setBlends();
        redesignAllPass();
        // Starting from zero mix and zero counters lets the effect fade in from the dry signal.
        mix = 0.0;
        idle = false;
        resetPending = false;
    }
    idle = false;

    float* x = numChannels > 0 ? channels[0] : nullptr;
    if (x != nullptr)
        channelUsed[0] = true;
    int start = 0;
    if (x != nullptr && settled())
        start = processSettled (x, detectorIn, numSamples);
    for (int i = start; i < numSamples; ++i)
    {
        const float in = x != nullptr ? x[i] : 0.0f;
        const float det = detectorIn != nullptr ? detectorIn[i] : in;
        const bool changed = control (det);
        // With both counters at zero filterSample would return its input, so leaving the rest of
        // the block unprocessed makes no step in the sound.
        if (lowPassFade == 0 && bandTransition == 0 && mixTarget <= 0.0)
        {
            clearStates();
            cutoffLog2 = lowLog2 + direction * (highLog2 - lowLog2);
            redesignSweep();
            idle = true;
            resetPending = true;
            return;
        }
        // With no audio, no detector input, a detector at zero and nothing gliding, the remaining
        // samples could not change the sweep.
        if (x == nullptr && detectorIn == nullptr && ! changed && detector == 0.0f)
        {
            framePos = (framePos + (numSamples - i - 1)) % 64;
            return;
        }
        if (x != nullptr)
        {
            const double v = std::isfinite (in) ? in : 0.0;
            const double out = filterSample (v);
            if (std::isfinite (in))
                x[i] = static_cast<float> (out);
        }
        if (++framePos == 64)
        {
            framePos = 0;
            cleanStates();
        }
    }
    for (auto* f : filters())
        f->clearNonFinite();
}
} // namespace zephyramp::dsp
