#include "rig/CleanBlend.h"

#include "dsp/Ramp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brightloom::rigplayer
{
namespace
{
using zephyramp::dsp::Ramp;
using zephyramp::dsp::RampForm;
using zephyramp::dsp::smoothTowards;
using zephyramp::dsp::StateVariableFilter;

/** The crossover's damping and its high-pass band share (Q 1/sqrt 2 to the last bit it was tuned with). */
constexpr double sqrt2 = 1.414213562373095;

/** A ramp over m samples whose sample k is weighted as count k + 1. */
using BlockRamp = Ramp<RampForm::divide, 1>;

inline void flushState (float& v) noexcept
{
    if (! std::isfinite (v) || std::abs (v) < 1e-15f)
        v = 0.0f;
}
} // namespace

void CleanBlend::designSections (double hz) noexcept
{
    for (StateVariableFilter* s : sections())
        s->design (std::min (0.49 * rate, std::max (1.0, hz)), sqrt2, StateVariableFilter::Prewarp::exact);
}

void CleanBlend::prepare (const zephyramp::dsp::ChainSpec& spec)
{
    rate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    channels = std::clamp (spec.channels, 1, 2);
    block = std::max (1, spec.maxBlock);
    maxLag = static_cast<int> (std::ceil (rate * 2048.0 / 48000.0));
    lagGlide = std::max (1, static_cast<int> (0.01 * rate));
    int size = 1;
    while (size < block + maxLag + 1)
        size <<= 1;
    history.prepare (zephyramp::dsp::ChainSpec::of (rate, block, 2), size);
    for (auto& b : blendBuffers)
        b.assign (static_cast<size_t> (block), 0.0f);
    slotScratch.assign (static_cast<size_t> (block), 0.0f);
    twinScratch.assign (static_cast<size_t> (block), 0.0f);
    for (StateVariableFilter* s : sections())
        s->prepare (zephyramp::dsp::ChainSpec::of (rate, block, channels));
    for (StateVariableFilter* s : { &lowPass1, &lowPass2 })
    {
        s->m0 = 0.0;
        s->m1 = 0.0;
        s->m2 = 1.0;
    }
    for (StateVariableFilter* s : { &highPass1, &highPass2 })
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
    active = amount > 0.0f;
    gain = active ? 1.0f : 0.0f;
    dry = amount;
    wet = 1.0f - amount;
    activationSnap = true;
    currentHz = designedHz = hz;
    designSections (hz);
    fullBand = hz >= 20000.0f;
    reset();
}

void CleanBlend::reset() noexcept
{
    for (StateVariableFilter* s : sections())
        s->clear();
    history.clear();
    for (auto& t : twin)
    {
        t.clearHistory();
        t.current = t.previous = t.target;
        t.glidePos = 0;
    }
    subPhase = 0;
    std::memset (apState, 0, sizeof (apState));
    for (auto& f : fit)
        f = FitLag {};
}

void CleanBlend::clearChannel (int c) noexcept
{
    if (c < 0 || c > 1 || ! active)
        return;
    for (int s = 0; s < 2; ++s)
    {
        twin[s].clearChannel (c);
        std::fill (std::begin (apState[s][c]), std::end (apState[s][c]), 0.0f);
    }
    std::fill (history.channel (c), history.channel (c) + history.length(), 0.0f);
    for (StateVariableFilter* s : sections())
        s->ic1[c] = s->ic2[c] = 0.0f;
}

void CleanBlend::begin (bool resetTaken, const float* const* dryIn, int m) noexcept
{
    if (resetTaken && active)
        reset();
    if (! active && settings.amount() > 0.0f)
    {
        active = true;
        gain = 0.0f;
        dry = 0.0f;
        wet = 1.0f;
        activationSnap = true;
        designSections (1.0);
        currentHz = designedHz = 1.0f;
        reset();
    }
    if (! active || m < 1 || history.length() == 0)
        return;
    for (int c = 0; c < channels; ++c)
        history.write (c, dryIn[c], m);
    history.advance (m);
}

void CleanBlend::readSlot (int s, int c, float* y, int m) noexcept
{
    // Sample k of the chunk written last lies m - k writes back from the write position.
    const FitLag& f = fit[s];
    const int glideLeft = lagGlide - f.glidePos;
    for (int k = 0; k < m; ++k)
    {
        const float now = history.tap (c, m - k + f.current);
        if (k < glideLeft)
        {
            const float before = history.tap (c, m - k + f.previous);
            y[k] = Ramp<RampForm::fractionFirst, 1> { before, now, 0, lagGlide }.at (f.glidePos + k);
        }
        else
            y[k] = now;
    }
}

void CleanBlend::align (const AlignmentTable* table, const SlotView& view, int numChannels, int m) noexcept
{
    if (! active || m < 1)
        return;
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
        const bool silent = s == 0 ? (view.f >= 1.0 && view.g >= 1.0) : (view.f <= 0.0 && view.g <= 0.0);
        const bool idChanged = f.lastModel != static_cast<std::int64_t> (id);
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
            if (f.glidePos >= lagGlide && lag != f.current)
            {
                f.previous = f.current;
                f.current = lag;
                f.glidePos = 0;
            }
        }
        f.lastModel = static_cast<std::int64_t> (id);

        const float pT = entry.inverted ? -1.0f : 1.0f;
        if (activationSnap || f.snap)
        {
            polarity[s] = pT;
            ap1[s] = entry.allpass1;
            ap2[s] = entry.allpass2;
        }
        polFrom[s] = polarity[s];
        ap1From[s] = ap1[s];
        ap2From[s] = ap2[s];
        polTo[s] = smoothTowards (polarity[s], pT, a);
        ap1To[s] = smoothTowards (ap1[s], entry.allpass1, a);
        ap2To[s] = smoothTowards (ap2[s], entry.allpass2, a);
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
                    x1 = y1 = y[m - 1];
                    continue;
                }
                const BlockRamp coefficient { from, to, 0, m };
                for (int k = 0; k < m; ++k)
                {
                    const float ck = coefficient.at (k);
                    const float x = y[k];
                    const float v = ck * (x - y1) + x1;
                    x1 = x;
                    y1 = v;
                    y[k] = v;
                }
            }
            const BlockRamp sign { polFrom[s], polTo[s], 0, m };
            for (int k = 0; k < m; ++k)
                y[k] *= sign.at (k);
        }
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
        if (view.e < 1.0 || view.e2 < 1.0)
            for (int k = 0; k < m; ++k)
                out[k] *= static_cast<float> (view.fadeAt (k, m));
    }

    for (int s = 0; s < 2; ++s)
    {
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
    const BlockRamp wet { wet0, wet1, 0, m }, dry { dry0, dry1, 0, m };
    for (int c = 0; c < channels; ++c)
    {
        float* b = blendBuffers[c].data();
        const float* d = dryIn[c];
        for (int k = 0; k < m; ++k)
            b[k] = wet.at (k) * b[k] + dry.at (k) * d[k];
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
        for (const StateVariableFilter* s : { &lowPass1, &lowPass2, &highPass1, &highPass2 })
            if (std::abs (s->ic1[c]) >= floor || std::abs (s->ic2[c]) >= floor)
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
        for (StateVariableFilter* s : sections())
            s->clear();
        fullBand = full;
    }
    for (int done = 0; done < m;)
    {
        const int n = std::min (m - done, 64 - subPhase);
        const double a = std::exp (-static_cast<double> (n) / (0.01 * rate));
        float gainT, hzT;
        if (amount > 0.0f)
        {
            gainT = 1.0f;
            hzT = (full || gain < 0.95f) ? 1.0f : hz;
        }
        else
        {
            // Leaving: the dry share fades out, which leaves the crossover's all-pass sum of the amp
            // alone (its level flat). The crossover glides down to let go only while the signal
            // is quiet: gliding through a held low note swung its level by several dB.
            hzT = full || quiet (chain, done, n) ? 1.0f : currentHz;
            gainT = currentHz > 1.5f ? gain : 0.0f;
        }
        const float g0 = gain, d0 = dry, w0 = wet;
        const float g1 = smoothTowards (gain, gainT, a);
        const float d1 = smoothTowards (dry, amount, a);
        const float w1 = smoothTowards (wet, 1.0f - amount, a);
        currentHz = smoothTowards (currentHz, hzT, a);
        if (currentHz != designedHz)
        {
            designSections (std::max (1.0f, currentHz));
            designedHz = currentHz;
        }
        const bool plain = g0 == 1.0f && g1 == 1.0f;
        for (int c = 0; c < channels; ++c)
        {
            float* x = chain[c] + done;
            const float* d = blendBuffers[c].data() + done;
            const BlockRamp dryShare { d0, d1, 0, n }, wetShare { w0, w1, 0, n }, blendGain { g0, g1, 0, n };
            for (int k = 0; k < n; ++k)
            {
                const float dk = dryShare.at (k), wk = wetShare.at (k);
                const double mixIn = static_cast<double> (wk) * x[k] + static_cast<double> (dk) * d[k];
                double b;
                if (full)
                    b = mixIn;
                else
                    b = lowPass2.tick (lowPass1.tick (mixIn, c), c) + highPass2.tick (highPass1.tick (x[k], c), c);
                x[k] = plain ? static_cast<float> (b) : static_cast<float> (x[k] + blendGain.at (k) * (b - x[k]));
            }
        }
        gain = g1;
        dry = d1;
        wet = w1;
        subPhase += n;
        if (subPhase >= 64)
        {
            subPhase = 0;
            for (StateVariableFilter* s : sections())
                s->clean (1e-15f, StateVariableFilter::Clean::each);
        }
        done += n;
    }
    for (StateVariableFilter* s : sections())
        s->clean (0.0f, StateVariableFilter::Clean::each); // a non-finite state cleared alone
    if (amount <= 0.0f && std::abs (gain) < 1e-9f && std::abs (dry) < 1e-9f && std::abs (wet - 1.0f) < 1e-9f)
    {
        gain = dry = 0.0f;
        wet = 1.0f;
        active = false;
    }
}
} // namespace brightloom::rigplayer
