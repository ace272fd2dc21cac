/*
 * Compresses one channel in place through two parallel paths that share a 30 Hz high-passed side
 * chain. The main path is a feed-forward compressor and runs for each active block; the character
 * path adds feedback, two-stage release, harmonics and darkening, and runs only while blend or its
 * target is above zero. About once per millisecond controlTick moves threshold and ratio and
 * derives the time constants. process then blends the paths, adds makeup gain from the average
 * reduction and mixes the result with the dry signal. prepare must come first, and blocks may not
 * exceed its size.
 */
#include "dsp/Compressor.h"
#include "dsp/Ramp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zephyramp::dsp
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// One row per character, indexed by the clamped character number. attackMs is indexed by the
// attack choice; the two release times are the fixed choices and also the ends of the automatic
// release.
struct CharacterTable
{
    float attackMs[3]; // Slow, Med, Fast
    float releaseFast, releaseSlow;
    bool mainRms;
};

constexpr CharacterTable characters[5] = {
    { { 30.0f, 15.0f, 5.0f }, 80.0f, 400.0f, true },    // Smooth
    { { 30.0f, 15.0f, 5.0f }, 80.0f, 400.0f, false },   // Punchy
    { { 20.0f, 10.0f, 5.0f }, 400.0f, 2000.0f, true },  // Opto
    { { 3.0f, 1.0f, 0.3f }, 50.0f, 500.0f, false },     // FET
    { { 12.0f, 6.0f, 3.0f }, 250.0f, 900.0f, false },   // Squash
};

// Step factor for x += (target - x) * c. A time of zero or less, or NaN, gives 1, an instant jump.
// For 10 ms at 48 kHz it is about 0.00208.
inline float oneMinusExp (double seconds, double fs) noexcept
{
    if (! (seconds > 0.0) || ! (fs > 0.0))
        return 1.0f;
    return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * fs)));
}

// The complement of oneMinusExp, for the form x = target + (x - target) * c, so here an instant
// response is 0.
inline float expCoefficient (double seconds, double fs) noexcept
{
    if (! (seconds > 0.0) || ! (fs > 0.0))
        return 0.0f;
    return static_cast<float> (std::exp (-1.0 / (seconds * fs)));
}

inline float dbToGain (float db) noexcept { return std::pow (10.0f, db * 0.05f); }

/** dbToGain of the last value asked for again: a settled reduction or makeup repeats its value
    sample after sample. */
struct GainMemo
{
    // NaN equals nothing, so the first call computes the gain whatever its value.
    float db = std::numeric_limits<float>::quiet_NaN();
    float gain = 1.0f;
    float operator() (float value) noexcept
    {
        if (! (value == db))
        {
            db = value;
            gain = dbToGain (value);
        }
        return gain;
    }
};

// Soft knee of half-width g (full width 2g) used by the character path.
inline float kneeShape (float o, float g) noexcept
{
    // The quadratic meets both straight parts in value and slope: it is 0 at -g and g at +g. With
    // g = 4, a level right at the threshold gives 16 / 16 = 1 dB.
    if (o <= -g)
        return 0.0f;
    if (o < g)
        return (o + g) * (o + g) / (4.0f * g);
    return o;
}
} // namespace

//==============================================================================
void FeedForwardCompressor::prepare (const ChainSpec& spec) noexcept
{
    const double rate = spec.sampleRate;
    sampleRate = rate;
    reset();
    // The coefficients depend on the rate, so the last parameters are applied again.
    configure (last);
}

void FeedForwardCompressor::configure (const Params& p) noexcept
{
    last = p;
    detectorMode = p.detectorMode;
    curveMode = p.curveMode;
    threshold = static_cast<float> (p.thresholdDb);
    ratio = static_cast<float> (p.ratio);
    knee = static_cast<float> (p.kneeDb);
    range = static_cast<float> (p.rangeDb);
    rmsCoefficient = expCoefficient (p.rmsMs * 0.001, sampleRate);
    attackCoefficient = expCoefficient (p.attackMs * 0.001, sampleRate);
    releaseCoefficient = expCoefficient (p.releaseMs * 0.001, sampleRate);
}

void FeedForwardCompressor::reset() noexcept
{
    envelope = 0.0f;
    smoothed = 0.0f;
}

float FeedForwardCompressor::gainComputer (float levelDb) const noexcept
{
    const float over = levelDb - threshold;
    const float k = knee * 0.5f;
    float o;
    // With a zero knee this test and the final branch cover all finite levels, so the division by
    // knee is not reached.
    if (over <= -k)
        o = 0.0f;
    else if (over < k)
        o = (over + k) * (over + k) / (2.0f * knee);
    else
        o = over;
    // Reduction is negative dB. With threshold -20, ratio 4 and knee 8, a level of -10 is 10 dB
    // over, past the knee, and gives -7.5 dB.
    float reduction = -(1.0f - 1.0f / ratio) * o;
    reduction = std::clamp (reduction, -range, range);
    // A NaN passes through the clamp, so it is caught afterwards and becomes no reduction.
    return std::isnan (reduction) ? 0.0f : reduction;
}

void FeedForwardCompressor::process (float* samples, const float* side, float* reductionDb, int n) noexcept
{
    const bool rms = detectorMode == 1;
    // In peak mode the coefficient is 0, so the envelope is just the current absolute value.
    const float c = rms ? rmsCoefficient : 0.0f;
    float e = envelope, g = smoothed;
    GainMemo toGain;
    for (int i = 0; i < n; ++i)
    {
        float x = std::abs (side[i]);
        if (! std::isfinite (x))
            x = 0.0f;
        // The cap keeps the square finite, so one huge sample cannot push the RMS envelope to
        // infinity.
        x = std::min (x, 1000000.0f);
        if (rms)
            x = x * x;
        e = x + (e - x) * c;
        const float level = rms ? std::sqrt (e) : e;
        const float levelDb = 20.0f * std::log10 (std::max (level, 1e-12f));
        const float target = gainComputer (levelDb);
        // Smoothing is done in dB: attack applies while the reduction must deepen, release while
        // it recovers.
        const float k = std::abs (target) > std::abs (g) ? attackCoefficient : releaseCoefficient;
        g = target + (g - target) * k;
        samples[i] *= toGain (g);
        reductionDb[i] = g;
    }
    // The RMS envelope holds squares, so its limit is the square of the peak limit. Clearing tiny
    // values avoids slow denormal arithmetic in silence.
    if (! std::isfinite (e) || e < (rms ? 1e-30f : 1e-15f))
        e = 0.0f;
    if (! std::isfinite (g) || std::abs (g) < 1e-15f)
        g = 0.0f;
    envelope = e;
    smoothed = g;
}

//==============================================================================
bool Compressor::prepare (const ChainSpec& spec)
{
    const double sampleRate = spec.sampleRate;
    const int maxBlock = spec.maxBlock;
    fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    // The work buffers are allocated once here, and process refuses a block longer than this.
    capacity = std::max (1, maxBlock);
    for (auto* v : { &dry, &mainCopy, &charCopy, &sideChain, &mainReduction, &charReduction })
        v->assign (static_cast<size_t> (capacity), 0.0f);

    blendStep = static_cast<float> (1.0 / (0.015 * fs));
    amountStep = static_cast<float> (1.0 / (0.02 * fs));
    tickLength = std::max (1, static_cast<int> (std::lround (0.001 * fs)));
    // Steps are sized so the full range takes 20 ms. At 48 kHz a tick is 48 samples, giving 2.4 dB
    // per tick for the threshold's 48 dB and 0.425 for the ratio's span of 8.5.
    thresholdStep = static_cast<float> (48.0 * tickLength / (0.02 * fs));
    ratioStep = static_cast<float> (8.5 * tickLength / (0.02 * fs));
    programmeRise = oneMinusExp (0.8, fs);
    rmsWindow = oneMinusExp (0.01, fs);
    harmonicRelease = oneMinusExp (0.1, fs);
    peakDecay = expCoefficient (0.15, fs);
    makeupGate = std::pow (10.0f, -50.0f / 20.0f);
    estimateCoefficient = oneMinusExp (0.4, fs);
    programmeControlCoefficient = oneMinusExp (0.5, fs);
    startLength = 0.015 * fs;

    // Side-chain high-pass: second-order Butterworth at 30 Hz.
    sideChainHighPass.coeffs = biquad::butterworth (true, std::min (0.45 * fs, 30.0), fs);

    // Half-band filter: Blackman-windowed sinc at a quarter of the oversampled rate.
    {
        double taps[16];
        double sum = 0.0;
        for (int k = 0; k < 16; ++k)
        {
            const int i = 2 * k;
            const double w = 0.42 - 0.5 * std::cos (2.0 * pi * i / 30.0) + 0.08 * std::cos (4.0 * pi * i / 30.0);
            // i is even and the centre is 15, so arg is an odd multiple of half pi and never zero.
            // The odd taps other than the centre are zero in a half-band filter and are not
            // stored.
            const double arg = (i - 15) * pi / 2.0;
            taps[k] = w * 0.5 * std::sin (arg) / arg;
            sum += taps[k];
        }
        // The even taps are scaled to sum to 0.5; with the centre tap of 0.5 the filter has unity
        // gain at DC.
        for (int k = 0; k < 16; ++k)
            evenTaps[k] = static_cast<float> (taps[k] * 0.5 / sum);
        centreTap = 0.5f;
    }

    prepared = std::isfinite (fs) && fs > 0.0 && fs <= 3000000.0;
    if (prepared)
        main.prepare (ChainSpec::of (fs, capacity, 1));
    clear();
    amountSmoothed = 0.0f;
    active = false;
    return prepared;
}

void Compressor::primeAmount (float amount) noexcept
{
    amountSmoothed = std::isfinite (amount) ? std::clamp (amount, 0.0f, 1.0f) : 0.0f;
    // A very large count puts the start delay far in the past, so a processor primed as already on
    // is wet from its first sample. Call it after prepare, which sets both values back to zero.
    if (amountSmoothed > 0.0f)
        samplesSinceActivation = std::int64_t { 1 } << 40;
}

// Leaves amountSmoothed and the threshold and ratio targets alone. Dropping initialised and
// blendSet makes the next control tick jump to its targets, and tickCount = 0 makes that tick run
// before any audio.
void Compressor::clear() noexcept
{
    main.reset();
    charRunning = false;
    h = programme = rmsState = harmonicEnvelope = dark = 0.0f;
    std::fill (std::begin (yHistory), std::end (yHistory), 0.0f);
    std::fill (std::begin (vOddHistory), std::end (vOddHistory), 0.0f);
    std::fill (std::begin (vEvenHistory), std::end (vEvenHistory), 0.0f);
    historyPos = 0;
    sideChainHighPass.clear();
    blendSet = false;
    makeup = estimate = inputPeak = 0.0f;
    programmeControl = 0.0f;
    samplesSinceActivation = 0;
    tickCount = 0;
    initialised = false;
    published = 0.0f;
}

void Compressor::startCharacterPath() noexcept
{
    charRunning = true;
    // Takes over the main path's reduction, as positive dB, so the crossfade starts from matching
    // gain and not from an uncompressed signal.
    h = std::max (0.0f, -main.reductionDb());
    programme = rmsState = harmonicEnvelope = dark = 0.0f;
    std::fill (std::begin (yHistory), std::end (yHistory), 0.0f);
    std::fill (std::begin (vOddHistory), std::end (vOddHistory), 0.0f);
    std::fill (std::begin (vEvenHistory), std::end (vEvenHistory), 0.0f);
    historyPos = 0;
}

void Compressor::controlTick (int character, int attackChoice, int releaseChoice) noexcept
{
    // The first tick after clear takes the targets at once; later ticks move by limited steps so
    // the gain does not jump.
    if (! initialised)
    {
        thresholdNow = thresholdTarget;
        ratioNow = ratioTarget;
    }
    else
    {
        thresholdNow = towards (thresholdNow, thresholdTarget, thresholdStep);
        ratioNow = towards (ratioNow, ratioTarget, ratioStep);
    }

    const auto& row = characters[character];
    attackMs = row.attackMs[attackChoice];
    float chosen;
    if (releaseChoice == 1)
        chosen = row.releaseFast;
    else if (releaseChoice == 2)
        chosen = row.releaseSlow;
    else
        chosen = row.releaseFast + (row.releaseSlow - row.releaseFast) * std::clamp (programmeControl / 6.0f, 0.0f, 1.0f);
    releaseMs = chosen;

    blendTarget = character >= Opto ? 1.0f : 0.0f;
    if (! blendSet)
    {
        blend = blendTarget;
        blendSet = true;
    }

    // For Smooth and Punchy these fields keep their last values, so a character path that is still
    // fading out goes on with the sound it had.
    if (character >= Opto)
    {
        charRms = character == Opto;
        charFeedback = character != Fet;
        charAttackMs = attackMs;
        // Opto releases in two stages: 60 ms down to the programme level, then the chosen time as
        // that level itself decays.
        charReleaseMs = character == Opto ? 60.0f : chosen;
        charProgrammeMs = character == Opto ? chosen : 0.0f;
        harmonicAmount = character == Fet ? 0.16f : (character == Squash ? 0.08f : 0.0f);
        darkHz = character == Squash ? 3000.0f : 0.0f;
        charAttack = oneMinusExp (charAttackMs * 0.001, fs);
        charRelease = oneMinusExp (charReleaseMs * 0.001, fs);
        charProgramme = charProgrammeMs > 0.0f ? oneMinusExp (charProgrammeMs * 0.001, fs) : 0.0f;
        darkCoefficient = darkHz > 0.0f ? static_cast<float> (1.0 - std::exp (-2.0 * pi * darkHz / fs)) : 0.0f;
    }

    makeupAttack = oneMinusExp (attackMs * 0.001, fs);
    makeupRelease = oneMinusExp (releaseMs * 0.001, fs);
    // The wet signal waits three attack times plus 30 ms. A 30 ms attack gives 120 ms, or 5760
    // samples at 48 kHz.
    startDelay = (3.0 * attackMs + 30.0) * 0.001 * fs;

    const auto& p = main.params();
    const int mode = row.mainRms ? 1 : 0;
    // main is reconfigured only on a real change, since that recomputes three exponentials.
    // Release has a wider tolerance of 1 ms because the automatic time drifts with the programme.
    if (! initialised || std::abs (p.thresholdDb - thresholdNow) >= 1e-9 || std::abs (p.ratio - ratioNow) >= 1e-9
        || std::abs (p.attackMs - attackMs) >= 1e-9 || std::abs (p.releaseMs - releaseMs) >= 1.0 || p.detectorMode != mode)
    {
        FeedForwardCompressor::Params q;
        q.detectorMode = mode;
        q.rmsMs = 10.0;
        q.curveMode = 0;
        q.thresholdDb = thresholdNow;
        q.ratio = ratioNow;
        q.kneeDb = 8.0;
        q.rangeDb = 60.0;
        q.attackMs = attackMs;
        q.releaseMs = releaseMs;
        q.makeupDb = 0.0;
        q.autoMakeup = false;
        q.lookaheadMs = 0.0;
        main.configure (q);
    }
    initialised = true;
}

// Returns only the added harmonic, not y itself. It runs at twice the rate so that the new
// overtones fold back less, and must be called once per sample to keep its rings in step.
float Compressor::harmonic (float y, float amountNow) noexcept
{
    // Interpolate to twice the rate with the half-band filter.
    yHistory[historyPos] = y;
    float evenSum = 0.0f;
    for (int k = 0; k < 16; ++k)
        evenSum += evenTaps[k] * yHistory[(historyPos - k + 16) & 15];
    // The factor 2 makes up for the zeros implied between input samples. The second value reduces
    // to the input 7 samples ago, because only the centre tap meets it.
    const float u[2] = { 2.0f * evenSum, 2.0f * centreTap * yHistory[(historyPos - 7 + 16) & 15] };

    float v[2];
    for (int s = 0; s < 2; ++s)
    {
        const float a = std::abs (u[s]);
        // The envelope rises at once, so it is at least as large as the sample and z stays between
        // -1 and 1.
        if (a > harmonicEnvelope)
            harmonicEnvelope = a;
        else
            harmonicEnvelope += (a - harmonicEnvelope) * harmonicRelease;
        const float t = harmonicEnvelope;
        if (t > 1e-9f)
        {
            const float z = u[s] / t;
            // For a sine z this is a quarter of its third harmonic, as sin 3x = 3 sin x - 4 sin^3
            // x. Dividing by the envelope and scaling back keeps the harmonic's share independent
            // of level: an amount of 0.16 gives 4 percent.
            v[s] = amountNow * t * (0.75f * z - z * z * z);
        }
        else
        {
            v[s] = 0.0f;
        }
    }

    // Decimate back: the odd instants meet the even taps, the even instant 7 samples back the centre.
    vOddHistory[historyPos] = v[1];
    // Only 7 samples of history are needed here, so eight slots do; the mask works because 16 is a
    // multiple of 8.
    vEvenHistory[historyPos & 7] = v[0];
    float out = centreTap * vEvenHistory[(historyPos - 7 + 8) & 7];
    for (int k = 0; k < 16; ++k)
        out += evenTaps[k] * vOddHistory[(historyPos - k + 16) & 15];
    historyPos = (historyPos + 1) & 15;
    return out;
}

void Compressor::process (float* buffer, int n, const FadeRamp& fade, int attackChoice, int releaseChoice,
                          float amount, float thresholdDb, float ratio, int character) noexcept
{
    // Nothing is touched on a refused call: the buffer keeps its input and the state stands still.
    if (! prepared || buffer == nullptr || n <= 0 || n > capacity)
        return;

    character = std::clamp (character, 0, 4);
    attackChoice = std::clamp (attackChoice, 0, 2);
    releaseChoice = std::clamp (releaseChoice, 0, 2);
    const float amountTarget = std::isfinite (amount) ? std::clamp (amount, 0.0f, 1.0f) : 0.0f;
    // A non-finite threshold or ratio keeps the previous target, while a non-finite amount counts
    // as zero and so fades the effect out.
    if (std::isfinite (thresholdDb))
        thresholdTarget = std::clamp (thresholdDb, -48.0f, 0.0f);
    if (std::isfinite (ratio))
        ratioTarget = std::clamp (ratio, 1.5f, 10.0f);

    // Off only once the smoothed amount has also reached zero, so switching off fades first. The
    // state is cleared once, and the next activation goes through the start delay again.
    if (! (amountTarget > 0.0f || amountSmoothed > 0.0f))
    {
        if (active)
            clear();
        active = false;
        published = 0.0f;
        return;
    }
    active = true;

    std::copy (buffer, buffer + n, dry.data());
    std::copy (buffer, buffer + n, mainCopy.data());
    std::copy (buffer, buffer + n, charCopy.data());
    {
        const BiquadCoeffs k = sideChainHighPass.coeffs;
        auto s = sideChainHighPass.state;
        for (int i = 0; i < n; ++i)
        {
            // The detector hears silence in place of a non-finite sample, which would otherwise
            // stay in the recursive filter.
            double x = buffer[i];
            if (! std::isfinite (x))
                x = 0.0;
            sideChain[static_cast<size_t> (i)] = static_cast<float> (s.tick (k, x));
        }
        s.clean();
        sideChainHighPass.state = s;
    }

    // When the fade leaves nothing to hear, the detectors still follow the input, but the buffer
    // is left dry and a reduction of 0 is published.
    const bool heard = fade.to > 0.0f || fade.active;
    FadeRamp ramp = fade; // a ramp longer than the block ends with it
    ramp.length = std::min (fade.length, n);
    float lastReduction = 0.0f;
    GainMemo characterGain, makeupGain;

    for (int pos = 0; pos < n;)
    {
        if (tickCount == 0)
            controlTick (character, attackChoice, releaseChoice);
        // Pieces stop at control ticks. With 48-sample ticks and tickCount at 40, a block of 100
        // runs as 8, 48 and 44.
        const int piece = std::min (tickLength - tickCount, n - pos);

        // Runs even when blend is fully on the character path, so its envelope is current for a
        // switch back.
        main.process (mainCopy.data() + pos, sideChain.data() + pos, mainReduction.data() + pos, piece);

        const bool useCharacter = blendTarget > 0.0f || blend > 0.0f;
        if (useCharacter)
        {
            if (! charRunning)
                startCharacterPath();
            const float g = 4.0f;
            const float slope = 1.0f - 1.0f / std::max (ratioNow, 1.0f);
            for (int i = pos; i < pos + piece; ++i)
            {
                const float s = sideChain[static_cast<size_t> (i)];
                float level;
                if (charRms)
                {
                    rmsState += (s * s - rmsState) * rmsWindow;
                    // Mean square needs 10 log10 where a peak needs 20. Both floors, 1e-14 here
                    // and 1e-7 below, come to -140 dB.
                    level = 10.0f * std::log10 (std::max (rmsState, 1e-14f));
                }
                else
                {
                    level = 20.0f * std::log10 (std::max (std::abs (s), 1e-7f));
                }

                float target, loop;
                if (! charFeedback)
                {
                    target = std::min (slope * kneeShape (level - thresholdNow, g), 60.0f);
                    loop = 1.0f;
                }
                else
                {
                    // Feedback detection: the level is taken after the current reduction h. With
                    // ratio 4 and 20 dB over the threshold it settles at h = 15, because o is then
                    // 5 and 5 * 3 = 15.
                    const float o = level - h - thresholdNow;
                    target = std::min (kneeShape (o, g) * (std::max (ratioNow, 1.0f) - 1.0f), 60.0f);
                    // Feedback makes h converge faster by the local loop gain. Dividing the step
                    // by that factor keeps the times near the table's values: above the knee loop
                    // equals the ratio, below it 1.
                    loop = 1.0f + (std::max (ratioNow, 1.0f) - 1.0f) * std::clamp ((o + g) / (2.0f * g), 0.0f, 1.0f);
                }

                if (target > h)
                {
                    h += (target - h) * charAttack / loop;
                }
                else
                {
                    // While programme lies above the target, h falls only to it, which gives the
                    // slow tail after long compression.
                    const float releaseTo = (charProgramme > 0.0f && programme > target) ? programme : target;
                    if (h > releaseTo)
                        h += (releaseTo - h) * charRelease / loop;
                }
                if (charProgramme > 0.0f)
                {
                    // programme climbs toward h with a 0.8 s time constant while the target is at
                    // or above it, so short peaks barely raise it and release quickly.
                    if (programme <= target)
                        programme += std::max (h - programme, 0.0f) * programmeRise;
                    else
                        programme += (target - programme) * charProgramme / loop;
                }
                if (! std::isfinite (h))
                    h = 0.0f;
                if (! std::isfinite (programme))
                    programme = 0.0f;

                float y = charCopy[static_cast<size_t> (i)] * characterGain (-h);
                // Colour grows with the reduction and is full at 12 dB. At 6 dB w is 0.5, which
                // halves Fet's harmonic amount from 0.16 to 0.08.
                const float w = std::clamp (h / 12.0f, 0.0f, 1.0f);
                if (harmonicAmount > 0.0f)
                    y += harmonic (y, harmonicAmount * w);
                if (darkCoefficient > 0.0f)
                {
                    // One-pole low-pass, mixed in by w: without reduction y is unchanged, at 12 dB
                    // only the filtered signal remains.
                    dark += darkCoefficient * (y - dark);
                    y += w * (dark - y);
                }
                charCopy[static_cast<size_t> (i)] = y;
                charReduction[static_cast<size_t> (i)] = -h;
            }
            if (! std::isfinite (harmonicEnvelope) || harmonicEnvelope < 1e-15f)
                harmonicEnvelope = 0.0f;
            if (! std::isfinite (dark) || std::abs (dark) < 1e-15f)
                dark = 0.0f;
            if (! std::isfinite (rmsState) || rmsState < 1e-30f)
                rmsState = 0.0f;
        }
        else
        {
            // Marks the path as stopped, so its next use seeds h from the main path again.
            charRunning = false;
        }

        for (int i = pos; i < pos + piece; ++i)
        {
            const auto k = static_cast<size_t> (i);
            float out = mainCopy[k];
            float r = mainReduction[k];
            if (useCharacter)
            {
                blend = towards (blend, blendTarget, blendStep);
                out = out + (charCopy[k] - out) * blend;
                // The reductions are blended in dB with the same weight as the audio, so makeup
                // and metering follow the crossfade.
                r = r + (charReduction[k] - r) * blend;
            }
            amountSmoothed = towards (amountSmoothed, amountTarget, amountStep);

            const float d = dry[k];
            const float ad = std::abs (d);
            // The dry peak rises at once and decays with a 150 ms time constant.
            inputPeak = std::max (inputPeak * peakDecay, std::isfinite (ad) ? ad : 0.0f);
            const float reduction = std::max (0.0f, -r);
            // Below -50 dB the estimate is frozen, so a pause does not drain the makeup and the
            // next note keeps its level.
            if (inputPeak > makeupGate)
                estimate += (reduction - estimate) * estimateCoefficient;
            // Makeup follows the averaged reduction, at the attack rate going up and the release
            // rate going down. A steady 6 dB of reduction ends with 6 dB of makeup.
            makeup += (estimate - makeup) * (estimate > makeup ? makeupAttack : makeupRelease);
            const float wet = out * makeupGain (makeup);

            if (heard)
            {
                const float f = ramp.weight (i);
                // su stays 0 through the start delay and then rises to 1 within 15 ms. The
                // detectors and makeup already run meanwhile, so they have had time to settle
                // before the wet signal is heard.
                const double su = std::clamp ((static_cast<double> (samplesSinceActivation) + i - startDelay) / startLength, 0.0, 1.0);
                buffer[i] = d + (wet - d) * f * static_cast<float> (su) * amountSmoothed;
            }
            // This 0.5 s average feeds the automatic release at the next control tick.
            programmeControl += (reduction - programmeControl) * programmeControlCoefficient;
            lastReduction = r;
        }

        // The tick position carries over between blocks, so the control rate does not depend on
        // the block size.
        tickCount = (tickCount + piece) % tickLength;
        pos += piece;
    }

    // Both values feed back into themselves, so a NaN left here would spoil the blocks that
    // follow.
    if (! std::isfinite (makeup))
        makeup = 0.0f;
    if (! std::isfinite (estimate))
        estimate = 0.0f;
    // Added after the loop, because the start ramp above adds i to the count at the block's start.
    samplesSinceActivation += n;
    published = heard ? lastReduction : 0.0f;
}
} // namespace zephyramp::dsp
