/*
 * Mixes a time-aligned copy of the dry signal into the lows of the amp signal and keeps the amp's
 * own highs. For each chunk, begin records the dry input in a ring, align reads it back at each
 * slot's lag, corrects its phase and polarity and cross-fades the slots into the blend buffers,
 * mixRigDry can rescale those, and mix adds them to the chain. That order matters, because align
 * reads the samples begin has just written and mix reads what align left. Before audio, prepare
 * sizes the buffers and designCrossover then settles the levels. While active is false the chunk
 * methods leave the audio alone; begin raises it and mix drops it once the fade-out has settled.
 */
#include "rig/CleanBlend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brightloom::rigplayer
{
namespace
{
constexpr double sqrt2 = 1.414213562373095;

/** One-pole step toward a target; snaps when the step vanishes or changes nothing. */
inline float smoothTo (float current, float target, double a) noexcept
{
    const double v = a * (static_cast<double> (current) - target);
    const float next = static_cast<float> (target + v);
    // Near the target a float step can round to no change and stall just short. Landing exactly
    // matters because align tests coefficients against 1 and mix tests the gain against 1.
    if (std::abs (v) < 1e-30 || next == current)
        return target;
    return next;
}

// Callers pass k + 1, so the last sample of a chunk reaches the end value and the next chunk
// continues from it without a step.
inline float ramp (float from, float to, int k, int m) noexcept
{
    return from + static_cast<float> (k) * (to - from) / static_cast<float> (m);
}

inline void flushState (float& v) noexcept
{
    // A NaN or infinity would otherwise circulate in the recursive state for good, and denormals
    // would slow the arithmetic.
    if (! std::isfinite (v) || std::abs (v) < 1e-15f)
        v = 0.0f;
}
} // namespace

void SvfSection::design (double hz) noexcept
{
    // The tangent grows without bound at half the sample rate, so the cutoff stops at 0.49 of it:
    // 23520 Hz at 48 kHz.
    const double fc = std::min (0.49 * rate, std::max (1.0, hz));
    const double g = std::tan (3.141592653589793 * fc / rate);
    a1 = 1.0 / (1.0 + g * (g + sqrt2));
    a2 = g * a1;
    a3 = g * a2;
}

void SvfSection::clear() noexcept
{
    std::fill (std::begin (ic1eq), std::end (ic1eq), 0.0f);
    std::fill (std::begin (ic2eq), std::end (ic2eq), 0.0f);
}

void SvfSection::flush() noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        flushState (ic1eq[c]);
        flushState (ic2eq[c]);
    }
}

double SvfSection::tick (int c, double x) noexcept
{
    // Solves the two integrators for this sample, then moves each state to twice its output minus
    // the old state. The m weights pick the response, so low- and high-pass share this code and
    // the same a coefficients.
    const double u = x - ic2eq[c];
    const double band = a1 * ic1eq[c] + a2 * u;
    const double low = ic2eq[c] + a2 * ic1eq[c] + a3 * u;
    ic1eq[c] = static_cast<float> (2.0 * band - ic1eq[c]);
    ic2eq[c] = static_cast<float> (2.0 * low - ic2eq[c]);
    return m0 * x + m1 * band + m2 * low;
}

void CleanBlend::prepare (const zephyramp::dsp::ChainSpec& spec)
{
    rate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    channels = std::clamp (spec.channels, 1, 2);
    block = std::max (1, spec.maxBlock);
    // The longest lag covers the same time at any rate: 2048 samples at 48 kHz, 4096 at 96 kHz.
    // The glide below lasts 10 ms.
    maxLag = static_cast<int> (std::ceil (rate * 2048.0 / 48000.0));
    lagGlide = std::max (1, static_cast<int> (0.01 * rate));
    std::uint32_t size = 1;
    // The ring must hold a whole block plus the longest lag, or a delayed read would meet
    // overwritten samples. A block of 512 at 48 kHz needs 2561, which rounds up to 4096; the power
    // of two lets a mask do the wrapping.
    while (size < static_cast<std::uint32_t> (block + maxLag + 1))
        size <<= 1;
    ringMask = size - 1;
    for (auto& h : history)
        h.assign (size, 0.0f);
    for (auto& b : blendBuffers)
        b.assign (static_cast<size_t> (block), 0.0f);
    slotScratch.assign (static_cast<size_t> (block), 0.0f);
    twinScratch.assign (static_cast<size_t> (block), 0.0f);
    for (SvfSection* s : { &lowPass1, &lowPass2, &highPass1, &highPass2 })
    {
        s->rate = rate;
        s->channels = std::clamp (channels, 1, SvfSection::maxChannels);
        s->clear();
    }
    // These weights return the low output alone; the high-pass set further down returns the input
    // minus sqrt2 times the band and minus the low.
    for (SvfSection* s : { &lowPass1, &lowPass2 })
    {
        s->m0 = 0.0;
        s->m1 = 0.0;
        s->m2 = 1.0;
    }
    for (SvfSection* s : { &highPass1, &highPass2 })
    {
        s->m0 = 1.0;
        s->m1 = -sqrt2;
        s->m2 = -1.0;
    }
}

void CleanBlend::designCrossover()
{
    const float amount = settings.amount();
    const float hz = settings.crossover();
    // Starts at the final levels with no fade. The sections need the rate from prepare before they
    // are designed here.
    active = amount > 0.0f;
    gain = active ? 1.0f : 0.0f;
    dry = amount;
    wet = 1.0f - amount;
    activationSnap = true;
    currentHz = designedHz = hz;
    for (SvfSection* s : { &lowPass1, &lowPass2, &highPass1, &highPass2 })
        s->design (hz);
    fullBand = hz >= 20000.0f;
    reset();
}

// Clears signal memory but not gain, dry, wet or the crossover frequency, so a reset during
// playback does not restart the fade-in.
void CleanBlend::reset() noexcept
{
    for (SvfSection* s : { &lowPass1, &lowPass2, &highPass1, &highPass2 })
        s->clear();
    for (auto& h : history)
        std::fill (h.begin(), h.end(), 0.0f);
    for (auto& t : twin)
    {
        t.clearHistory();
        t.current = t.previous = t.target;
        t.glidePos = 0;
    }
    writePos = 0;
    subPhase = 0;
    std::memset (apState, 0, sizeof (apState));
    // A fresh FitLag has lastModel -1, which no table id matches, so the next align snaps to the
    // slot's lag instead of gliding from 0.
    for (auto& f : fit)
        f = FitLag {};
}

void CleanBlend::clearChannel (int c) noexcept
{
    // An inactive blend can skip this because begin resets everything when it switches on.
    if (c < 0 || c > 1 || ! active)
        return;
    for (int s = 0; s < 2; ++s)
    {
        std::fill (std::begin (twin[s].history[c]), std::end (twin[s].history[c]), 0.0f);
        std::fill (std::begin (apState[s][c]), std::end (apState[s][c]), 0.0f);
    }
    if (c < static_cast<int> (std::size (history)))
        std::fill (history[c].begin(), history[c].end(), 0.0f);
    for (SvfSection* s : { &lowPass1, &lowPass2, &highPass1, &highPass2 })
        s->ic1eq[c] = s->ic2eq[c] = 0.0f;
}

void CleanBlend::begin (bool resetTaken, const float* const* dryIn, int m) noexcept
{
    if (resetTaken && active)
        reset();
    if (! active && settings.amount() > 0.0f)
    {
        // Switches on from the untouched amp: gain 0 and the crossover at 1 Hz, from where mix
        // raises first the gain and then the frequency.
        active = true;
        gain = 0.0f;
        dry = 0.0f;
        wet = 1.0f;
        activationSnap = true;
        for (SvfSection* s : { &lowPass1, &lowPass2, &highPass1, &highPass2 })
            s->design (1.0);
        currentHz = designedHz = 1.0f;
        reset();
    }
    if (! active || m < 1 || history[0].empty())
        return;
    for (int c = 0; c < channels; ++c)
    {
        float* ring = history[c].data();
        const float* x = dryIn[c];
        // The position counts samples without wrapping and is masked on access. It advances after
        // the loop so both channels write to the same place.
        for (int k = 0; k < m; ++k)
            ring[(writePos + static_cast<std::uint64_t> (k)) & ringMask] = x[k];
    }
    writePos += static_cast<std::uint64_t> (m);
}

void CleanBlend::readSlot (int s, int c, float* y, int m) noexcept
{
    const float* ring = history[c].data();
    // First sample of the chunk begin just recorded. With writePos 1000, m 64 and lag 100, the
    // first read is at 836.
    const std::uint64_t base = writePos - static_cast<std::uint64_t> (m);
    const FitLag& f = fit[s];
    const int glideLeft = lagGlide - f.glidePos;
    for (int k = 0; k < m; ++k)
    {
        const float now = ring[(base + static_cast<std::uint64_t> (k) - static_cast<std::uint64_t> (f.current)) & ringMask];
        // A lag change cross-fades from the old tap to the new one; sliding a single tap would
        // bend the pitch. align advances glidePos after all channels are read, so they share one
        // fade.
        if (k < glideLeft)
        {
            const float before = ring[(base + static_cast<std::uint64_t> (k) - static_cast<std::uint64_t> (f.previous)) & ringMask];
            y[k] = before + static_cast<float> (f.glidePos + k + 1) / static_cast<float> (lagGlide) * (now - before);
        }
        else
            y[k] = now;
    }
}

void CleanBlend::align (const AlignmentTable* table, const SlotView& view, int numChannels, int m) noexcept
{
    if (! active || m < 1)
        return;
    // Smoothing with a 10 ms time constant, taken once per chunk: 480 samples at 48 kHz leave
    // about 37 % of the distance.
    const double a = std::exp (-static_cast<double> (m) / (0.01 * rate));
    float polFrom[2], polTo[2], ap1From[2], ap1To[2], ap2From[2], ap2To[2];
    bool ap1On[2], ap2On[2];
    for (int s = 0; s < 2; ++s)
    {
        const std::uint64_t id = view.modelId[s];
        struct
        {
            int lag = 0;
            bool inverted = false;
            float allpass1 = 1.0f, allpass2 = 1.0f;
        } entry;
        // Ids count from 1 and each has two all-pass coefficients: id 3 uses delay 2 and
        // coefficients 4 and 5. Ids outside the table keep the neutral entry, with no lag, no
        // inversion and coefficients of 1.
        if (table != nullptr && id >= 1 && id <= table->capacity)
        {
            const auto i = static_cast<size_t> (id - 1);
            entry.lag = table->wireDelay[i];
            entry.inverted = table->invert[i] != 0;
            entry.allpass1 = table->allpassCoef[2 * i];
            entry.allpass2 = table->allpassCoef[2 * i + 1];
        }
        const int lag = std::clamp (entry.lag, 0, maxLag);

        FitLag& f = fit[s];
        // Position 0 is slot 0 alone and 1 is slot 1 alone, so a slot is silent when the chunk
        // both starts and ends at the other side.
        const bool silent = s == 0 ? (view.f >= 1.0 && view.g >= 1.0) : (view.f <= 0.0 && view.g <= 0.0);
        const bool idChanged = f.lastModel != static_cast<std::int64_t> (id);
        // An inaudible slot or a new model takes its lag at once; setting glidePos to lagGlide
        // marks the glide as finished.
        if (silent || idChanged || (view.e == 0.0 && view.e2 == 0.0))
        {
            f.snap = true;
            if (lag != f.current || idChanged || f.glidePos < lagGlide)
            {
                f.current = f.previous = f.wanted = lag;
                f.glidePos = lagGlide;
            }
        }
        else
        {
            f.wanted = lag;
            // A running glide is completed before another starts. The lag is compared again in
            // each chunk, so a change that arrives midway is picked up afterwards.
            if (f.glidePos >= lagGlide && lag != f.current)
            {
                f.previous = f.current;
                f.current = lag;
                f.glidePos = 0;
            }
        }
        f.lastModel = static_cast<std::int64_t> (id);

        const float pT = entry.inverted ? -1.0f : 1.0f;
        // Polarity and all-passes jump together with the lag; otherwise they would drift from the
        // previous model's values.
        if (activationSnap || f.snap)
        {
            polarity[s] = pT;
            ap1[s] = entry.allpass1;
            ap2[s] = entry.allpass2;
        }
        polFrom[s] = polarity[s];
        ap1From[s] = ap1[s];
        ap2From[s] = ap2[s];
        polTo[s] = smoothTo (polarity[s], pT, a);
        ap1To[s] = smoothTo (ap1[s], entry.allpass1, a);
        ap2To[s] = smoothTo (ap2[s], entry.allpass2, a);
        ap1On[s] = ap1To[s] != 1.0f || ap1From[s] != 1.0f;
        ap2On[s] = ap2To[s] != 1.0f || ap2From[s] != 1.0f;
        f.snap = false;
    }

    for (int c = 0; c < channels; ++c)
    {
        float* out = blendBuffers[c].data();
        if (c >= numChannels)
        {
            std::fill (out, out + m, 0.0f);
            continue;
        }
        for (int s = 0; s < 2; ++s)
        {
            // Slot 0 is built directly in the blend buffer and slot 1 in the scratch buffer, which
            // the cross-fade below depends on.
            float* y = s == 0 ? out : slotScratch.data();
            if (! view.running[s])
            {
                std::fill (y, y + m, 0.0f);
                continue;
            }
            readSlot (s, c, y, m);
            if (c < 2)
                twin[s].run (c, y, m);
            float* st = apState[s][c];
            for (int pass = 0; pass < 2; ++pass)
            {
                float& x1 = st[pass * 2];
                float& y1 = st[pass * 2 + 1];
                const bool on = pass == 0 ? ap1On[s] : ap2On[s];
                const float from = pass == 0 ? ap1From[s] : ap2From[s];
                const float to = pass == 0 ? ap1To[s] : ap2To[s];
                if (! on)
                {
                    // With coefficient 1 and equal states the all-pass returns its input. Keeping
                    // both states at the last sample lets it start later without a click.
                    x1 = y1 = y[m - 1];
                    continue;
                }
                for (int k = 0; k < m; ++k)
                {
                    const float ck = ramp (from, to, k + 1, m);
                    const float x = y[k];
                    // First-order all-pass: the level stays flat and the phase turns by an amount
                    // set by ck, which is ramped per sample to avoid steps.
                    const float v = ck * (x - y1) + x1;
                    x1 = x;
                    y1 = v;
                    y[k] = v;
                }
            }
            for (int k = 0; k < m; ++k)
                y[k] *= ramp (polFrom[s], polTo[s], k + 1, m);
        }
        // With slot 0 alone the result is already in place, so neither branch below runs.
        const bool aOnly = view.f <= 0.0 && view.g <= 0.0 && ! view.running[1];
        const bool bOnly = view.f >= 1.0 && view.g >= 1.0 && ! view.running[0];
        if (bOnly)
            std::copy (slotScratch.data(), slotScratch.data() + m, out);
        else if (! aOnly)
        {
            const float* b = slotScratch.data();
            for (int k = 0; k < m; ++k)
            {
                const float x = static_cast<float> (view.positionAt (k, m));
                out[k] = (1.0f - x) * out[k] + x * b[k];
            }
        }
        // The dry copy follows the slots' output fade, so it does not stand alone while the amp
        // output is faded down.
        if (view.e < 1.0 || view.e2 < 1.0)
            for (int k = 0; k < m; ++k)
                out[k] *= static_cast<float> (view.fadeAt (k, m));
    }

    for (int s = 0; s < 2; ++s)
    {
        // Committed after the channel loop, so every channel used the same start values and glide
        // position.
        fit[s].glidePos = std::min (lagGlide, fit[s].glidePos + m);
        polarity[s] = polTo[s];
        ap1[s] = ap1To[s];
        ap2[s] = ap2To[s];
        for (int c = 0; c < 2; ++c)
            for (float& v : apState[s][c])
                flushState (v);
    }
    activationSnap = false;
}

void CleanBlend::mixRigDry (const float* const* dryIn, float dry0, float dry1, float wet0, float wet1, int m) noexcept
{
    if (! active)
        return;
    for (int c = 0; c < channels; ++c)
    {
        float* b = blendBuffers[c].data();
        const float* d = dryIn[c];
        // Works in place on the copy align left for this chunk; dryIn is the unaligned input.
        for (int k = 0; k < m; ++k)
            b[k] = ramp (wet0, wet1, k + 1, m) * b[k] + ramp (dry0, dry1, k + 1, m) * d[k];
    }
}

bool CleanBlend::quiet (const float* const* chain, int offset, int n) const noexcept
{
    constexpr float floor = 1.0e-4f; // -80 dBFS
    for (int c = 0; c < channels; ++c)
    {
        for (int k = 0; k < n; ++k)
            if (std::abs (chain[c][offset + k]) >= floor)
                return false;
        // The filter states count too: a tail still ringing in them would be heard if the
        // crossover moved.
        for (const SvfSection* s : { &lowPass1, &lowPass2, &highPass1, &highPass2 })
            if (std::abs (s->ic1eq[c]) >= floor || std::abs (s->ic2eq[c]) >= floor)
                return false;
    }
    return true;
}

void CleanBlend::mix (float* const* chain, int, int m) noexcept
{
    if (! active || m < 1)
        return;
    const float amount = settings.amount();
    const float hz = settings.crossover();
    const bool full = hz >= 20000.0f;
    if (full != fullBand)
    {
        // The sections do not run in full-band mode, so their states are out of date when the mode
        // changes.
        for (SvfSection* s : { &lowPass1, &lowPass2, &highPass1, &highPass2 })
            s->clear();
        fullBand = full;
    }
    for (int done = 0; done < m;)
    {
        // Coefficients are updated at most every 64 samples on a grid that carries over between
        // calls: 100 samples from phase 0 split into 64 and 36, and the next call starts with 28.
        const int n = std::min (m - done, 64 - subPhase);
        const double a = std::exp (-static_cast<double> (n) / (0.01 * rate));
        float gainT, hzT;
        if (amount > 0.0f)
        {
            gainT = 1.0f;
            // While fading in, the crossover waits at 1 Hz until the gain reaches 0.95 and then
            // glides up to its setting.
            hzT = (full || gain < 0.95f) ? 1.0f : hz;
        }
        else
        {
            // Leaving: the dry share fades out, which leaves the crossover's all-pass sum of the amp
            // alone (its level flat). The crossover glides down to let go only while the signal
            // is quiet: gliding through a held low note swung its level by several dB.
            hzT = full || quiet (chain, done, n) ? 1.0f : currentHz;
            // The gain holds until the crossover has come down to 1.5 Hz, and only then fades back
            // to the unfiltered amp.
            gainT = currentHz > 1.5f ? gain : 0.0f;
        }
        const float g0 = gain, d0 = dry, w0 = wet;
        const float g1 = smoothTo (gain, gainT, a);
        const float d1 = smoothTo (dry, amount, a);
        const float w1 = smoothTo (wet, 1.0f - amount, a);
        currentHz = smoothTo (currentHz, hzT, a);
        // Designing needs a tangent per section, so it is skipped once the frequency has settled.
        if (currentHz != designedHz)
        {
            for (SvfSection* s : { &lowPass1, &lowPass2, &highPass1, &highPass2 })
                s->design (std::max (1.0f, currentHz));
            designedHz = currentHz;
        }
        const bool plain = g0 == 1.0f && g1 == 1.0f;
        for (int c = 0; c < channels; ++c)
        {
            float* x = chain[c] + done;
            const float* d = blendBuffers[c].data() + done;
            for (int k = 0; k < n; ++k)
            {
                const float dk = ramp (d0, d1, k + 1, n), wk = ramp (w0, w1, k + 1, n);
                const double mixIn = static_cast<double> (wk) * x[k] + static_cast<double> (dk) * d[k];
                double b;
                // Full band uses the mix as it is. Otherwise the lows come from the mix and the
                // highs from the amp alone, each through two cascaded sections, whose low and high
                // outputs sum to a flat level.
                if (full)
                    b = mixIn;
                else
                    b = lowPass2.tick (c, lowPass1.tick (c, mixIn)) + highPass2.tick (c, highPass1.tick (c, x[k]));
                // Written last because both filter paths above still need the original x[k]. At
                // full gain the fade arithmetic drops out.
                x[k] = plain ? static_cast<float> (b) : static_cast<float> (x[k] + ramp (g0, g1, k + 1, n) * (b - x[k]));
            }
        }
        gain = g1;
        dry = d1;
        wet = w1;
        subPhase += n;
        if (subPhase >= 64)
        {
            subPhase = 0;
            for (SvfSection* s : { &lowPass1, &lowPass2, &highPass1, &highPass2 })
                s->flush();
        }
        done += n;
    }
    // Runs at the end of every call, whatever the 64-sample phase, so a non-finite state does not
    // reach the next one.
    for (SvfSection* s : { &lowPass1, &lowPass2, &highPass1, &highPass2 })
        for (int c = 0; c < s->channels; ++c)
        {
            if (! std::isfinite (s->ic1eq[c]))
                s->ic1eq[c] = 0.0f;
            if (! std::isfinite (s->ic2eq[c]))
                s->ic2eq[c] = 0.0f;
        }
    // Switches off once the levels have settled at the plain amp, where stopping makes no audible
    // step; the exact values are then set for the next start.
    if (amount <= 0.0f && std::abs (gain) < 1e-9f && std::abs (dry) < 1e-9f && std::abs (wet - 1.0f) < 1e-9f)
    {
        gain = dry = 0.0f;
        wet = 1.0f;
        active = false;
    }
}
} // namespace brightloom::rigplayer
