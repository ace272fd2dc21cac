// The rig player's audio side: its prepare, chunking, gains, cut filters, band banks, correction
// curves, the two model slots with their cross-fade, output fade and lag lines, the dry paths.

#include "rig/RigAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brightloom::rigplayer
{
namespace
{
inline float smoothStep (float current, float target, double a) noexcept
{
    const double v = a * (static_cast<double> (current) - target);
    const float next = static_cast<float> (target + v);
    if (std::abs (v) < 1e-30 || next == current)
        return target;
    return next;
}

inline double poleRadius (const Biquad& q) noexcept
{
    const double disc = q.a1 * q.a1 - 4.0 * q.a2;
    return disc >= 0.0 ? (std::sqrt (disc) + std::abs (q.a1)) * 0.5 : std::sqrt (std::abs (q.a2));
}

inline Biquad lerp (const Biquad& a, const Biquad& b, double t) noexcept
{
    return { a.b0 + (b.b0 - a.b0) * t, a.b1 + (b.b1 - a.b1) * t, a.b2 + (b.b2 - a.b2) * t,
             a.a1 + (b.a1 - a.a1) * t, a.a2 + (b.a2 - a.a2) * t };
}
} // namespace

void designButterworth (CutFilter& filter, bool highPass, int order, double hz, double rate) noexcept
{
    filter.count = 0;
    if (! (rate > 0.0) || ! (hz > 0.0) || order < 1 || order > 8)
        return;
    if (! highPass && hz >= 0.45 * rate)
        return;
    const double corner = std::min (hz, 0.45 * rate);
    const double K = std::tan (3.141592653589793 * corner / rate);
    for (int k = 0; k < order / 2 && k < 4; ++k)
    {
        const double s = std::sin ((2 * k + 1) * 3.141592653589793 / (2.0 * order));
        const double D = 1.0 + 2.0 * s * K + K * K;
        Biquad q;
        q.a1 = 2.0 * (K * K - 1.0) / D;
        q.a2 = (1.0 - 2.0 * s * K + K * K) / D;
        if (highPass)
        {
            q.b0 = 1.0 / D;
            q.b1 = -2.0 * q.b0;
        }
        else
        {
            q.b0 = K * K / D;
            q.b1 = 2.0 * q.b0;
        }
        q.b2 = q.b0;
        filter.sections[filter.count++] = q;
    }
    if ((order & 1) != 0)
    {
        const double c = 1.0 / (K + 1.0);
        Biquad q;
        q.a1 = (K - 1.0) * c;
        q.a2 = 0.0;
        q.b2 = 0.0;
        if (highPass)
        {
            q.b0 = c;
            q.b1 = -c;
        }
        else
            q.b0 = q.b1 = K * c;
        filter.sections[filter.count++] = q;
    }
}

RigAudio::RigAudio (RigShared& link) : shared (link), blend (link.blend)
{
}

void RigAudio::prepare (const zephyramp::dsp::ChainSpec& spec, double idleSeconds)
{
    hostRate = spec.sampleRate;
    hostBlock = spec.maxBlock;
    hostChannels = spec.channels;
    const int channels = hostChannels;
    idleExpiry = idleSeconds > 0.0 ? static_cast<std::uint64_t> (std::llround (hostRate * idleSeconds)) : 0;
    dryRing.channels = channels;
    dryRing.capacity = static_cast<int> (std::max (2L, nam::NamStage::maxLatencySamples (hostRate) + 1));
    for (int c = 0; c < 2; ++c)
        dryRing.ring[c].assign (c < channels ? static_cast<size_t> (dryRing.capacity) : 0, 0.0f);
    dryRing.writePos = 0;
    lagGlide = std::max (1, static_cast<int> (0.01 * hostRate));
    blend.prepare (spec);
    for (int c = 0; c < 2; ++c)
    {
        slotInput[c].assign (static_cast<size_t> (hostBlock), 0.0f);
        dryBuf[c].assign (static_cast<size_t> (hostBlock), 0.0f);
        silent[c].assign (static_cast<size_t> (hostBlock), 0.0f);
    }
    resetAudio();
    lastChannels = 0;
    curInput = shared.inputTrim.load();
    curOutput = shared.outputTrim.load();
    curOvershoot = shared.overshootGain.load();
    const bool compensate = shared.levelCompensation.load();
    for (int s = 0; s < 2; ++s)
        curLevel[s] = compensate ? shared.stageInputGain[s].load() : 1.0f;
    curDry = shared.dryGain.load();
    curWet = shared.wetGain.load();
    filtersDirty = true;
    blend.designCrossover();
    ready = true;
}

void RigAudio::retimeSlot (int s, std::uint64_t prewarm, double ratio, int lag) noexcept
{
    s &= 1;
    Slot& slot = slots[s];
    const bool warming = slot.played < slot.prewarm;
    slot.played = (prewarm < 1 || warming) ? 0 : prewarm;
    slot.prewarm = prewarm;
    if (ratio > 0.0 && ratio < 1e9)
        slot.idle = static_cast<std::uint64_t> (std::llround (static_cast<double> (slot.idle) * ratio));
    latchedLag[s] = lag;
    lagLines[s].snap (lag, false);
    blend.twin[s].snap (lag, false);
}

float RigAudio::smoothGain (float& currentGain, float target, int m) const noexcept
{
    const double a = std::exp (-static_cast<double> (m) / (0.01 * hostRate));
    const float from = currentGain;
    currentGain = smoothStep (currentGain, target, a);
    return from;
}

void RigAudio::applyGain (float* const* ch, int numChannels, int m, float from, float to) const noexcept
{
    if (from == 1.0f && to == 1.0f)
        return;
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = ch[c];
        for (int k = 0; k < m; ++k)
            x[k] *= from + static_cast<float> (k + 1) * (to - from) / static_cast<float> (m);
    }
}

void RigAudio::resetAudio() noexcept
{
    for (auto& l : lagLines)
        l.snap (l.target, true);
    for (auto& bank : glide)
        for (auto& g : bank)
            g = BandGlide {};
    for (auto& b : liveBands)
        b.count = 0;
    bandPhase[0] = bandPhase[1] = 0;
    blend.reset();
    for (auto* v : { &slotInput[0], &slotInput[1], &dryBuf[0], &dryBuf[1], &silent[0], &silent[1] })
        std::fill (v->begin(), v->end(), 0.0f);
    for (auto& r : dryRing.ring)
        std::fill (r.begin(), r.end(), 0.0f);
    dryRing.writePos = 0;
    std::memset (hpState, 0, sizeof (hpState));
    std::memset (lpState, 0, sizeof (lpState));
}

void RigAudio::takeBands() noexcept
{
    for (int b = 0; b < 2; ++b)
    {
        const int i = shared.pendingBandSlot[b].exchange (-1, std::memory_order_acq_rel);
        if (i < 0 || i > 3)
            continue;
        const BandSet& set = shared.bandSlots[b][i].set;
        const int count = std::clamp (set.count, 0, maxBandSections);
        for (int s = liveBands[b].count; s < count; ++s)
        {
            auto& g = glide[b][s];
            g.from = g.currentCoeffs = g.target = set.sections[static_cast<size_t> (s)];
            g.rampPos = g.rampLength = 0;
            g.s1[0] = g.s1[1] = g.s2[0] = g.s2[1] = 0.0f;
        }
        liveBands[b].count = count;
        liveBands[b].sections = set.sections;
        shared.bandSlots[b][i].busy.store (false, std::memory_order_release);
    }
}

void RigAudio::runBands (int bank, float* const* ch, int m) noexcept
{
    BandSet& live = liveBands[bank];
    if (live.count <= 0)
        return;
    const double fs = hostRate > 0.0 ? hostRate : 48000.0;
    const int minLength = std::max (1, static_cast<int> (fs * 0.0013333333333333333));
    const int maxLength = std::max (minLength, static_cast<int> (fs * 0.042666666666666665));
    auto decay = [&] (const Biquad& q) noexcept -> double {
        const double r = poleRadius (q);
        if (r >= 1.0)
            return maxLength;
        if (r <= 0.0)
            return 0.0;
        return -6.907755278982137 / std::log (r);
    };
    for (int i = 0; i < live.count; ++i)
    {
        auto& g = glide[bank][i];
        const Biquad& want = live.sections[static_cast<size_t> (i)];
        if (want == g.target)
            continue;
        g.from = g.currentCoeffs;
        g.target = want;
        const double t = std::max (decay (g.from), decay (g.target));
        g.rampLength = t <= minLength ? minLength : (t >= maxLength ? maxLength : static_cast<int> (t));
        g.rampPos = 0;
    }
    const int chans = std::min (hostChannels, 2);
    for (int done = 0; done < m;)
    {
        const int n = std::min (m - done, 64 - bandPhase[bank]);
        for (int i = 0; i < live.count; ++i)
        {
            auto& g = glide[bank][i];
            const bool ramping = g.rampPos < g.rampLength;
            for (int c = 0; c < chans; ++c)
            {
                float* x = ch[c] + done;
                double s1 = g.s1[c], s2 = g.s2[c];
                if (! ramping)
                {
                    const Biquad q = g.target;
                    for (int k = 0; k < n; ++k)
                    {
                        const double in = x[k];
                        const double y = q.b0 * in + s1;
                        s1 = static_cast<float> (q.b1 * in - q.a1 * y + s2);
                        s2 = static_cast<float> (q.b2 * in - q.a2 * y);
                        x[k] = static_cast<float> (y);
                    }
                }
                else
                {
                    for (int k = 0; k < n; ++k)
                    {
                        const int pos = g.rampPos + k + 1;
                        const Biquad q = pos >= g.rampLength ? g.target
                                                             : lerp (g.from, g.target, static_cast<double> (pos) / g.rampLength);
                        const double in = x[k];
                        const double y = q.b0 * in + s1;
                        s1 = static_cast<float> (q.b1 * in - q.a1 * y + s2);
                        s2 = static_cast<float> (q.b2 * in - q.a2 * y);
                        x[k] = static_cast<float> (y);
                    }
                }
                g.s1[c] = static_cast<float> (s1);
                g.s2[c] = static_cast<float> (s2);
            }
            if (ramping)
            {
                g.rampPos = std::min (g.rampLength, g.rampPos + n);
                g.currentCoeffs = g.rampPos >= g.rampLength ? g.target
                                                            : lerp (g.from, g.target, static_cast<double> (g.rampPos) / g.rampLength);
            }
            else
                g.currentCoeffs = g.target;
        }
        bandPhase[bank] += n;
        if (bandPhase[bank] >= 64)
        {
            bandPhase[bank] = 0;
            for (auto& g : glide[bank])
                for (int c = 0; c < 2; ++c)
                {
                    if (! std::isfinite (g.s1[c]) || ! std::isfinite (g.s2[c]))
                        g.s1[c] = g.s2[c] = 0.0f;
                    if (std::abs (g.s1[c]) < 1e-15f)
                        g.s1[c] = 0.0f;
                    if (std::abs (g.s2[c]) < 1e-15f)
                        g.s2[c] = 0.0f;
                }
        }
        done += n;
    }
    for (auto& g : glide[bank])
        for (int c = 0; c < 2; ++c)
            if (! std::isfinite (g.s1[c]) || ! std::isfinite (g.s2[c]))
                g.s1[c] = g.s2[c] = 0.0f;
}

void RigAudio::redesignCuts() noexcept
{
    const std::uint32_t v = shared.filterVersion.load (std::memory_order_acquire);
    if (v == filterVersionSeen && ! filtersDirty)
        return;
    if ((v & 1u) != 0)
        return; // being written: look again next chunk
    const double hz1 = shared.hpHz.load (std::memory_order_relaxed), hz2 = shared.lpHz.load (std::memory_order_relaxed);
    const int o1 = shared.hpOrder.load (std::memory_order_relaxed), o2 = shared.lpOrder.load (std::memory_order_relaxed);
    const int p1 = shared.hpPlacement.load (std::memory_order_relaxed), p2 = shared.lpPlacement.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    if (shared.filterVersion.load (std::memory_order_relaxed) != v)
        return; // torn: look again next chunk
    filterVersionSeen = v;
    filtersDirty = false;
    designButterworth (hp, true, o1, hz1, hostRate);
    const int newHp = hp.count > 0 ? p1 : 0;
    if (hpLatched == 0 && newHp != 0)
        std::memset (hpState, 0, sizeof (hpState));
    hpLatched = newHp;
    designButterworth (lp, false, o2, hz2, hostRate);
    const int newLp = lp.count > 0 ? p2 : 0;
    if (lpLatched == 0 && newLp != 0)
        std::memset (lpState, 0, sizeof (lpState));
    lpLatched = newLp;
}

void RigAudio::applyCutFilters (int placement, float* const* ch, int numChannels, int m) noexcept
{
    if (numChannels <= 0 || m <= 0)
        return;
    auto run = [&] (const CutFilter& f, double (&state)[5][2][2]) noexcept {
        for (int c = 0; c < std::min (numChannels, 2); ++c)
        {
            float* x = ch[c];
            for (int s = 0; s < f.count; ++s)
            {
                const Biquad& q = f.sections[s];
                double s1 = state[s][c][0], s2 = state[s][c][1];
                for (int k = 0; k < m; ++k)
                {
                    const double in = x[k];
                    const double y = q.b0 * in + s1;
                    s1 = q.b1 * in - q.a1 * y + s2;
                    s2 = q.b2 * in - q.a2 * y;
                    x[k] = static_cast<float> (y);
                }
                if (! std::isfinite (s1) || ! std::isfinite (s2))
                    s1 = s2 = 0.0;
                state[s][c][0] = std::abs (s1) < 1e-15 ? 0.0 : s1;
                state[s][c][1] = std::abs (s2) < 1e-15 ? 0.0 : s2;
            }
        }
    };
    if (hpLatched == placement)
        run (hp, hpState);
    if (lpLatched == placement)
        run (lp, lpState);
}

void RigAudio::runCurve (int index, float* const* ch, int m) noexcept
{
    auto& conv = shared.curveEngines[index];
    if (conv.ready && conv.engine.ready && conv.engine.channels == hostChannels && m > 0)
        conv.engine.process (ch, ch, hostChannels, m);
}

void RigAudio::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    shared.audioBlocks.fetch_add (1, std::memory_order_seq_cst);
    if (numChannels < 0 || numSamples <= 0 || channels == nullptr || ! ready || numChannels > hostChannels)
        return;

    if (numChannels < lastChannels)
        for (int c = numChannels; c < std::min (lastChannels, 2); ++c)
        {
            for (auto& l : lagLines)
                std::fill (std::begin (l.history[c]), std::end (l.history[c]), 0.0f);
            blend.clearChannel (c);
        }
    lastChannels = numChannels;

    const int block = std::max (1, hostBlock);
    for (int offset = 0; offset < numSamples;)
    {
        const int m = std::min (block, numSamples - offset);
        float* p[2] {};
        for (int c = 0; c < hostChannels; ++c)
        {
            if (c < numChannels && channels[c] != nullptr)
                p[c] = channels[c] + offset;
            else
            {
                p[c] = silent[c].data();
                std::fill (p[c], p[c] + m, 0.0f);
            }
        }

        takeBands();

        // Rig input trim, then the pre cut filters.
        {
            const float from = smoothGain (curInput, shared.inputTrim.load (std::memory_order_relaxed), m);
            applyGain (p, numChannels, m, from, curInput);
        }
        redesignCuts();
        applyCutFilters (1, p, numChannels, m);

        // Dry signal, aligned with the models' latency.
        {
            const int cap = dryRing.capacity;
            const int d = std::clamp (shared.latencySamples(), 0, cap - 1);
            int w = dryRing.writePos;
            for (int c = 0; c < hostChannels; ++c)
            {
                float* r = dryRing.ring[c].data();
                float* out = dryBuf[c].data();
                const float* in = p[c];
                int wc = dryRing.writePos;
                for (int k = 0; k < m; ++k)
                {
                    r[wc] = in[k];
                    int rd = wc - d;
                    if (rd < 0)
                        rd += cap;
                    out[k] = r[rd];
                    if (++wc == cap)
                        wc = 0;
                }
                w = wc;
            }
            dryRing.writePos = w;
        }
        float* dry[2] { dryBuf[0].data(), dryBuf[1].data() };

        const bool resetTaken = shared.restartRequest.exchange (false, std::memory_order_acq_rel);
        blend.begin (resetTaken, dry, m);

        runBands (0, p, m);
        if (! shared.curveBypass[0].load (std::memory_order_relaxed))
            runCurve (0, p, m);
        {
            const float from = smoothGain (curOvershoot, shared.overshootGain.load (std::memory_order_relaxed), m);
            applyGain (p, numChannels, m, from, curOvershoot);
        }

        const SlotView view = runSlots (p, numChannels, m, resetTaken);
        blend.align (shared.publishedAlignment.load (std::memory_order_seq_cst), view, numChannels, m);

        runBands (1, p, m);
        if (! shared.curveBypass[1].load (std::memory_order_relaxed))
            runCurve (1, p, m);

        if (shared.blendPresent.load (std::memory_order_relaxed))
        {
            if (! shared.blendCurveBypass.load (std::memory_order_relaxed))
                runCurve (2, dry, m);
            const float d0 = curDry, w0 = curWet;
            smoothGain (curDry, shared.dryGain.load (std::memory_order_relaxed), m);
            smoothGain (curWet, shared.wetGain.load (std::memory_order_relaxed), m);
            for (int c = 0; c < hostChannels; ++c)
                for (int k = 0; k < m; ++k)
                {
                    const float t = static_cast<float> (k + 1) / static_cast<float> (m);
                    p[c][k] = (w0 + t * (curWet - w0)) * p[c][k] + (d0 + t * (curDry - d0)) * dry[c][k];
                }
            blend.mixRigDry (dry, d0, curDry, w0, curWet, m);
        }

        blend.mix (p, numChannels, m);
        applyCutFilters (2, p, numChannels, m);
        {
            const float from = smoothGain (curOutput, shared.outputTrim.load (std::memory_order_relaxed), m);
            applyGain (p, numChannels, m, from, curOutput);
        }
        offset += m;
    }
}

SlotView RigAudio::runSlots (float* const* ch, int numChannels, int m, bool resetTaken) noexcept
{
    double f = position, e = fade;
    const double fadeBefore = e;
    if (resetTaken)
    {
        for (auto& s : slots)
            s = Slot {};
        lastWant[0] = lastWant[1] = 0;
        lastWantPosition = 0.0;
        position = f = 0.0;
        fade = e = 0.0;
    }

    const int v = shared.failedSlot.exchange (0, std::memory_order_acq_rel);
    if (v == 1 || v == 2)
    {
        Slot& s = slots[v - 1];
        s.done = s.requested;
        s.requested = 0;
        s.pending = false;
    }

    if (shared.switchPending.exchange (false, std::memory_order_acq_rel))
    {
        const int s = shared.switchSlot.load (std::memory_order_relaxed) & 1;
        const int lag = shared.switchDelay.load (std::memory_order_relaxed);
        const std::uint64_t id = shared.switchModel.load (std::memory_order_relaxed);
        const int clamped = std::clamp (lag, 0, LagLine::length);
        latchedLag[s] = lag;
        shared.stageDelay[s].store ((id << 32) | static_cast<std::uint64_t> (clamped), std::memory_order_relaxed);
        lagLines[s].snap (clamped, true);
        if (blend.isActive())
        {
            blend.twin[s].snap (clamped, true);
            std::memset (blend.apState[s], 0, sizeof (blend.apState[s]));
        }
        Slot& slot = slots[s];
        slot.modelId = id;
        slot.prewarm = static_cast<std::uint64_t> (std::max<std::int64_t> (0, shared.switchWarm.load (std::memory_order_relaxed)));
        slot.played = 0;
        slot.pending = slot.stale = false;
        slot.idle = slot.requested = slot.done = 0;
    }

    const std::uint64_t want[2] { shared.wantedModel[0].load (std::memory_order_relaxed), shared.wantedModel[1].load (std::memory_order_relaxed) };
    const double wantPosition = static_cast<double> (shared.mix.load (std::memory_order_relaxed));
    const bool changed = want[0] != lastWant[0] || want[1] != lastWant[1] || wantPosition != lastWantPosition;
    if (changed)
    {
        for (int s = 0; s < 2; ++s)
        {
            Slot& slot = slots[s];
            if (slot.stale)
            {
                slot.played = 0;
                slot.pending = slot.stale = false;
                slot.idle = slot.requested = slot.done = 0;
            }
            if (want[s] != lastWant[s])
                slot.done = 0;
            lastWant[s] = want[s];
        }
        lastWantPosition = wantPosition;
    }

    bool ready[2];
    for (int s = 0; s < 2; ++s)
    {
        Slot& slot = slots[s];
        const bool usable = ! slot.stale && ! slot.pending && slot.modelId != 0;
        ready[s] = usable && slot.played >= slot.prewarm;
        if (usable)
            slot.played += static_cast<std::uint64_t> (m);
    }

    double t;
    if (! ready[0] && ! ready[1])
        t = f;
    else if (ready[0] && ! ready[1])
        t = 0.0;
    else if (! ready[0])
        t = 1.0;
    else
    {
        const bool holdsA = slots[0].modelId == want[0], holdsB = slots[1].modelId == want[1];
        if (holdsA && holdsB)
            t = std::clamp (wantPosition, 0.0, 1.0);
        else if (holdsA)
            t = 0.0;
        else if (holdsB)
            t = 1.0;
        else
            t = f <= 0.5 ? 0.0 : 1.0;
    }
    const double g = std::clamp (f + std::clamp (t - f, -0.25, 0.25), 0.0, 1.0);
    position = g;

    const double weightA = std::max (1.0 - g, 1.0 - f), weightB = std::max (g, f);
    double fadeTarget = 1.0;
    if (! ready[0] && weightA > 0.0)
        fadeTarget = 0.0;
    else if (! ready[1] && weightB > 0.0)
        fadeTarget = 0.0;
    double e2 = std::clamp (e + std::clamp (fadeTarget - e, -0.25, 0.25), 0.0, 1.0);
    fade = e2;
    if (resetTaken)
    {
        // The chunk that takes a reset fades from the level heard before it, not from a step.
        e = fadeBefore;
        e2 = 0.0;
        fade = 0.0;
    }

    std::uint64_t request = 0;
    if (! slots[0].pending && ! slots[1].pending)
    {
        if (want[0] != 0 && slots[0].modelId != want[0] && g >= 1.0 && want[0] != slots[0].done)
        {
            request = want[0] * 2;
            slots[0].pending = true;
            slots[0].requested = want[0];
        }
        else if (want[1] != 0 && slots[1].modelId != want[1] && g <= 0.0 && want[1] != slots[1].done)
        {
            request = want[1] * 2 + 1;
            slots[1].pending = true;
            slots[1].requested = want[1];
        }
    }

    for (int s = 0; s < 2; ++s)
    {
        Slot& slot = slots[s];
        const double weight = s == 0 ? weightA : weightB;
        if (! changed && ready[s] && ! slot.pending && (want[s] == 0 || want[s] == slot.modelId || want[s] == slot.done)
            && weight <= 0.0)
        {
            if (idleExpiry > 0 && slot.idle >= idleExpiry)
                slot.stale = true;
            slot.idle += static_cast<std::uint64_t> (m);
        }
        else
            slot.idle = 0;
        if (changed)
            slot.stale = false; // revived above; counts as not stale for this chunk
    }

    const bool blendOn = blend.isActive();
    for (int s = 0; s < 2; ++s)
    {
        Slot& slot = slots[s];
        if (slot.stale && ! slot.cleared)
        {
            lagLines[s].snap (lagLines[s].target, true);
            if (blendOn)
            {
                blend.twin[s].snap (blend.twin[s].target, true);
                std::memset (blend.apState[s], 0, sizeof (blend.apState[s]));
            }
            slot.cleared = true;
        }
        else if (! slot.stale)
            slot.cleared = false;
    }

    for (int s = 0; s < 2; ++s)
    {
        const std::uint64_t word = shared.stageDelay[s].load (std::memory_order_relaxed);
        const int lag = static_cast<int> (static_cast<std::uint32_t> (word & 0xffffffffu));
        if (lag == latchedLag[s])
            continue;
        const bool silent = s == 0 ? (f >= 1.0 && g >= 1.0) : (f <= 0.0 && g <= 0.0);
        const int clamped = std::clamp (lag, 0, LagLine::length);
        if (silent)
        {
            latchedLag[s] = lag;
            lagLines[s].snap (clamped, true);
            if (blendOn)
                blend.twin[s].snap (clamped, true);
        }
        else if ((word >> 32) == slots[s].modelId && slots[s].modelId != 0)
        {
            latchedLag[s] = lag;
            lagLines[s].retarget (clamped, lagGlide);
            if (blendOn)
                blend.twin[s].retarget (clamped, lagGlide);
        }
    }

    shared.published.store (static_cast<float> (g), std::memory_order_relaxed);

    const bool run[2] { ! slots[0].stale, ! slots[1].stale };
    float* bIn[2] { slotInput[0].data(), slotInput[1].data() };
    if (run[1])
        for (int c = 0; c < hostChannels; ++c)
            std::copy (ch[c], ch[c] + m, bIn[c]);
    const bool compensate = shared.levelCompensation.load (std::memory_order_relaxed);
    if (run[0])
    {
        const float from = smoothGain (curLevel[0], compensate ? shared.stageInputGain[0].load (std::memory_order_relaxed) : 1.0f, m);
        applyGain (ch, numChannels, m, from, curLevel[0]);
    }
    if (run[1])
    {
        const float from = smoothGain (curLevel[1], compensate ? shared.stageInputGain[1].load (std::memory_order_relaxed) : 1.0f, m);
        applyGain (bIn, numChannels, m, from, curLevel[1]);
    }
    if (auto* a = shared.current[0].load (std::memory_order_acquire))
        a->process (ch, run[0] ? numChannels : 0, m, true);
    if (auto* b = shared.current[1].load (std::memory_order_acquire))
        b->process (bIn, run[1] ? numChannels : 0, m, true);
    if (request != 0)
    {
        std::uint64_t expected = 0;
        shared.loadRequest.compare_exchange_strong (expected, request, std::memory_order_acq_rel);
    }

    for (int c = 0; c < numChannels; ++c)
    {
        float* out = ch[c];
        if (c < 2)
        {
            if (run[0])
                lagLines[0].run (c, out, m);
            if (run[1])
                lagLines[1].run (c, bIn[c], m);
        }
        const bool aOnly = f <= 0.0 && g <= 0.0 && ! run[1];
        const bool bOnly = f >= 1.0 && g >= 1.0 && ! run[0];
        if (bOnly)
            std::copy (bIn[c], bIn[c] + m, out);
        else if (! aOnly)
        {
            const float* b = bIn[c];
            for (int k = 0; k < m; ++k)
            {
                const float x = static_cast<float> (f + (k + 1) * (g - f) / m);
                out[k] = (1.0f - x) * out[k] + x * b[k];
            }
        }
        if (e < 1.0 || e2 < 1.0)
            for (int k = 0; k < m; ++k)
                out[k] *= static_cast<float> (e + (k + 1) * (e2 - e) / m);
    }

    for (int s = 0; s < 2; ++s)
    {
        lagLines[s].advance (m);
        if (blendOn)
            blend.twin[s].advance (m);
    }

    SlotView view;
    for (int s = 0; s < 2; ++s)
    {
        view.modelId[s] = slots[s].modelId;
        view.running[s] = run[s];
    }
    view.f = f;
    view.g = g;
    view.e = e;
    view.e2 = e2;
    return view;
}
} // namespace brightloom::rigplayer
