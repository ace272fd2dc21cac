/*
 * Measures how far a sounding note is from its target pitch, the way a strobe tuner does. Each
 * call to tick picks the target note, pulls new samples from the ring and multiplies them by a
 * rotating phasor for each of three harmonics. Low-pass filtering leaves a slowly turning vector
 * whose rotation is the tuning error. A power gate and a per-partial lock count decide when that
 * rotation is trusted enough to feed drift and displayPhase. All state lives in StrobeState
 * between calls, and tick does no tracking until reset has supplied a positive rate.
 */
#include "tuner/StrobeState.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::tuner
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

// The negative sine makes the phasor turn backwards, so a tone exactly at the partial's frequency
// mixes down to a standing vector and a sharp one turns in the positive direction.
void setPhasor (StrobeState::Partial& p) noexcept
{
    p.phasorRe = std::cos (twoPi * p.phase);
    p.phasorIm = -std::sin (twoPi * p.phase);
}

// Leaves phase, inc, unwrapped and displayPhase alone, so the oscillator stays continuous and the
// displayed pattern does not jump when a measurement restarts.
void clearPartial (StrobeState::Partial& p) noexcept
{
    p.level = 0.0f;
    p.drift = 0.0;
    for (int s = 0; s < 4; ++s)
        p.smoothRe[s] = p.smoothIm[s] = 0.0;
    p.previousRe = p.previousIm = 0.0;
    p.magnitude = 0.0;
    p.lockCount = 0;
    p.locked = false;
}

double fraction (double v) noexcept { return v - std::floor (v); }
} // namespace

void StrobeState::reset (double deviceRate)
{
    rate = deviceRate;
    // Applied once per 16-sample group, that is rate / 16 times a second, so a magnitude falls by
    // 10^-1.5, or 30 dB, each second. The alphas are also per group, with time constants of 5 ms
    // and 20 ms.
    peakDecay = rate > 0.0 ? std::pow (10.0, -24.0 / rate) : 0.0;
    fastAlpha = rate > 0.0 ? 1.0 - std::exp (-16.0 / (0.005 * rate)) : 0.0;
    slowAlpha = rate > 0.0 ? 1.0 - std::exp (-16.0 / (0.02 * rate)) : 0.0;
    settleSamples = static_cast<int> (std::lround (0.1 * rate));
    note = -1;
    noteReferenceHz = 0.0f;
    pitchPresent = gateOpen = quiet = tracking = false;
    targetHz = peakMagnitude = power = powerHold = blockEnergy = slowPower = quietPower = 0.0;
    quietSamples = sampleCounter = lockSamples = 0;
    for (auto& p : partials)
        p = Partial {};
}

void StrobeState::clearMeasurements() noexcept
{
    peakMagnitude = 0.0;
    for (auto& p : partials)
        clearPartial (p);
}

// Stands in for n samples that are not analysed. Phases move as if the samples had been processed,
// while filters, gate and power history restart because the signal is no longer continuous.
void StrobeState::advancePhases (std::uint32_t n) noexcept
{
    // The sum is unsigned because the counter may wrap, and signed overflow would be undefined.
    sampleCounter = static_cast<int> (static_cast<std::uint32_t> (sampleCounter) + n);
    for (auto& p : partials)
    {
        if (! p.active)
            continue;
        p.phase = fraction (p.phase + std::fmod (p.inc * static_cast<double> (n), 1.0));
        setPhasor (p);
    }
    clearMeasurements();
    quietPower = 0.0;
    gateOpen = quiet = false;
    quietSamples = 0;
    power = powerHold = blockEnergy = slowPower = 0.0;
}

void StrobeState::retune (int n, float referenceHz) noexcept
{
    note = n;
    noteReferenceHz = referenceHz;
    targetHz = referenceHz * std::pow (2.0, (n - 69) / 12.0);
    // Low notes get a narrower filter: a 40 Hz target gives 5 Hz, while 440 Hz is capped at 12 Hz.
    const double bandwidth = std::clamp (0.125 * targetHz, 2.0, 12.0);
    smoothing = 1.0 - std::exp (-twoPi * bandwidth / rate);
    // Twelve filter time constants, so the four stages settle before a partial may lock. With 12
    // Hz at a rate of 48000 this is 7640 samples, about 0.16 s.
    lockSamples = static_cast<int> (std::ceil (12.0 / (twoPi * bandwidth) * rate));
    for (int k = 0; k < 3; ++k)
    {
        auto& p = partials[k];
        const double hz = harmonics[k] * targetHz;
        // Partials too close to half the sample rate are switched off and take no part in the
        // mixing.
        p.active = 0.45 * rate > hz;
        p.inc = p.active ? hz / rate : 0.0;
        p.stepRe = std::cos (twoPi * p.inc);
        p.stepIm = -std::sin (twoPi * p.inc);
        setPhasor (p);
    }
    clearMeasurements();
}

void StrobeState::tick (const Ring& ring, float frequencyHz, float referenceHz, int floorDb) noexcept
{
    floorPower = std::pow (10.0, floorDb / 10.0);
    active = true;
    if (rate <= 0.0)
        return;

    if (needsReset)
    {
        reset (rate);
        lastTotal = ring.total.load (std::memory_order_acquire);
        needsReset = false;
    }

    // Follow the needle's note.
    if (frequencyHz > 0.0f)
    {
        const int n = static_cast<int> (std::lroundf (12.0f * std::log2 (frequencyHz / referenceHz) + 69.0f));
        bool keep = false;
        if (note >= 0 && pitchPresent)
        {
            const double noteHz = referenceHz * std::pow (2.0, (note - 69) / 12.0);
            // Hysteresis around the nearest-note choice. With note 69 at 440 Hz, an input of 455.5
            // Hz is 60 cents sharp and rounds to 70, yet 69 is kept until the error passes 65
            // cents. Once pitch has been lost, the nearest note wins at once.
            keep = std::abs (1200.0 * std::log2 (frequencyHz / noteHz)) <= 65.0;
        }
        if (! keep && n != note)
            retune (n, referenceHz);
        else if (std::abs (referenceHz - noteReferenceHz) >= 0.001f)
            retune (note, referenceHz);
        pitchPresent = true;
    }
    else
    {
        pitchPresent = false;
    }

    const auto read = readIncremental (ring, lastTotal, block, blockSize);
    const std::uint32_t skipped = read.skipped;
    const int count = read.copied;

    double before[3];
    for (int k = 0; k < 3; ++k)
        before[k] = partials[k].unwrapped;

    tracking = note >= 0 && pitchPresent;
    if (! tracking)
    {
        advancePhases (skipped + static_cast<std::uint32_t> (count));
    }
    else
    {
        if (skipped > 0)
            advancePhases (skipped);
        for (int i = 0; i < count; ++i)
        {
            const double x = block[i];
            const auto c = static_cast<std::uint32_t> (sampleCounter) + 1u;
            sampleCounter = static_cast<int> (c);
            const bool group = (c & 15u) == 0;

            if (! group)
            {
                blockEnergy += x * x;
            }
            else
            {
                peakMagnitude *= peakDecay;
                const double p = (x * x + blockEnergy) / 16.0;
                power += (p - power) * fastAlpha;
                slowPower += (p - slowPower) * slowAlpha;
                powerHold = std::max (power, powerHold * peakDecay * peakDecay);
                blockEnergy = 0.0;

                // A fall of about 24 dB below the decaying hold means the note has stopped or been
                // damped, so old filter contents are dropped. Setting powerHold to the current
                // power keeps the same fall from triggering again on the next group.
                if (power < 0.004 * powerHold)
                {
                    clearMeasurements();
                    powerHold = power;
                    if (! quiet)
                    {
                        quiet = true;
                        quietPower = power;
                        quietSamples = 0;
                    }
                }
                bool gateRule = ! quiet;
                if (quiet)
                {
                    if (power < 0.5 * quietPower)
                    {
                        quietPower = power;
                        quietSamples = 0;
                    }
                    else
                    {
                        quietSamples = slowPower >= floorPower ? quietSamples + 16 : 0;
                    }
                    // Quiet ends on a rise of more than 6 dB over quietPower, as with a new
                    // attack, or after slowPower has stayed at or above the floor for 0.1 s.
                    if (power > 4.0 * quietPower || quietSamples >= settleSamples)
                    {
                        quiet = false;
                        gateRule = true;
                    }
                    else
                    {
                        gateOpen = false;
                    }
                }
                if (gateRule)
                    gateOpen = slowPower >= (gateOpen ? floorPower * 0.794 : floorPower);
            }

            for (int k = 0; k < 3; ++k)
            {
                auto& p = partials[k];
                if (! p.active)
                    continue;
                const double zRe = x * p.phasorRe, zIm = x * p.phasorIm;
                p.smoothRe[0] += (zRe - p.smoothRe[0]) * smoothing;
                p.smoothIm[0] += (zIm - p.smoothIm[0]) * smoothing;
                for (int s = 1; s < 4; ++s)
                {
                    p.smoothRe[s] += (p.smoothRe[s - 1] - p.smoothRe[s]) * smoothing;
                    p.smoothIm[s] += (p.smoothIm[s - 1] - p.smoothIm[s]) * smoothing;
                }
                p.phase += p.inc;
                if (p.phase >= 1.0)
                    p.phase -= 1.0;
                // Repeated complex multiplication gathers rounding error, so the phasor is rebuilt
                // from phase every 256 samples.
                if ((c & 255u) == 0)
                {
                    setPhasor (p);
                }
                else
                {
                    const double re = p.phasorRe * p.stepRe - p.phasorIm * p.stepIm;
                    const double im = p.phasorRe * p.stepIm + p.phasorIm * p.stepRe;
                    p.phasorRe = re;
                    p.phasorIm = im;
                }

                if (! group)
                    continue;
                const double sRe = p.smoothRe[3], sIm = p.smoothIm[3];
                const double mag = std::hypot (sRe, sIm);
                peakMagnitude = std::max (mag, peakMagnitude);
                // A partial more than about 24 dB below the decaying peak shared by the three
                // partials loses its lock and must count up again from zero.
                if (gateOpen && mag >= 0.063 * peakMagnitude)
                {
                    const int old = p.lockCount;
                    p.lockCount = std::min (old + 16, lockSamples);
                    if (old < lockSamples)
                    {
                        p.locked = false;
                    }
                    else
                    {
                        if (p.locked)
                        {
                            // s4 times the conjugate of the previous output: the phase step.
                            const double re = sRe * p.previousRe + sIm * p.previousIm;
                            const double im = sIm * p.previousRe - sRe * p.previousIm;
                            // Dividing by the harmonic number turns the step into turns of the
                            // fundamental, so the partials can be compared.
                            const double d = std::atan2 (im, re) / twoPi / harmonics[k];
                            p.unwrapped += d;
                            // Scaling by 440 / targetHz makes equal errors in cents move at equal
                            // speed on every note: 0.25 Hz sharp at 110 Hz shows as one turn per
                            // second.
                            p.displayPhase = fraction (p.displayPhase + d * 440.0 / targetHz);
                        }
                        p.locked = true;
                    }
                }
                else
                {
                    p.lockCount = 0;
                    p.locked = false;
                }
                p.previousRe = sRe;
                p.previousIm = sIm;
                p.magnitude = mag;
            }
        }
    }

    double top = 0.0;
    for (const auto& p : partials)
        if (p.active && p.locked)
            top = std::max (top, p.magnitude);
    const double seconds = count / rate;
    for (int k = 0; k < 3; ++k)
    {
        auto& p = partials[k];
        if (p.active && p.locked && top > 0.0)
        {
            p.level = static_cast<float> (p.magnitude / top);
            // Moves 40% of the way to this tick's rate, so a steady 1.0 reads 0.4, then 0.64. An
            // empty read leaves drift unchanged and avoids dividing by zero.
            if (seconds > 0.0)
                p.drift += ((p.unwrapped - before[k]) * 440.0 / targetHz / seconds - p.drift) * 0.4;
        }
        else
        {
            p.level = 0.0f;
            p.drift = 0.0;
        }
        for (int s = 0; s < 4; ++s)
        {
            // Decaying filter states are cut to zero long before they become denormal numbers,
            // which are slow to compute with on many processors.
            if (std::abs (p.smoothRe[s]) < 1e-30)
                p.smoothRe[s] = 0.0;
            if (std::abs (p.smoothIm[s]) < 1e-30)
                p.smoothIm[s] = 0.0;
        }
    }
}
} // namespace zephyramp::tuner
