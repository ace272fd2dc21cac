// The rig player's audio side: its prepare, chunking, the amp input, gains, cut filters, band banks,
// correction curves, the capture models with their two heard slots, cross-fade, output fade and lag
// lines, the dry paths and the capture's output trim.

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

void RigAudio::prepare (const zephyramp::dsp::ChainSpec& spec)
{
    hostRate = spec.sampleRate;
    hostBlock = spec.maxBlock;
    hostChannels = spec.channels;
    const int channels = hostChannels;
    dryRing.channels = channels;
    dryRing.capacity = static_cast<int> (std::max (2L, nam::NamStage::maxLatencySamples (hostRate) + 1));
    for (int c = 0; c < 2; ++c)
        dryRing.ring[c].assign (c < channels ? static_cast<size_t> (dryRing.capacity) : 0, 0.0f);
    dryRing.writePos = 0;
    lagGlide = std::max (1, static_cast<int> (0.01 * hostRate));
    fadeStep = 1.0 / std::max (1.0, fadeSeconds * hostRate);
    ampLevelRamp = hostRate > 0.0 ? static_cast<int> (std::floor (0.02 * hostRate)) : 0;
    blend.prepare (spec);
    for (int c = 0; c < 2; ++c)
        for (auto* v : { &modelInput[c], &slotB[c], &warmBuf[c], &dryBuf[c], &silent[c] })
            v->assign (static_cast<size_t> (hostBlock), 0.0f);
    resetAudio();
    lastChannels = 0;
    curInput = shared.inputTrim.load();
    curOutput = shared.outputTrim.load();
    curOvershoot = shared.overshootGain.load();
    curDry = shared.dryGain.load();
    curWet = shared.wetGain.load();
    ampGain = shared.ampInputGain.load();
    const float levelDb = shared.ampInputLevelDb.load();
    ampLevel = ampLevelTarget = levelDb > -100.0f ? std::pow (10.0f, levelDb / 20.0f) : 0.0f;
    ampLevelSteps = 0;
    const bool compensate = shared.levelCompensation.load();
    for (int m = 0; m < RigShared::maxModels; ++m)
        runs[m].level = compensate ? shared.models[m].inputGain.load() : 1.0f;
    filtersDirty = true;
    blend.designCrossover();
    sinceResume = static_cast<std::int64_t> (std::ceil (settleSeconds * hostRate));
    ready = true;
}

void RigAudio::retimeModel (std::uint64_t model, std::uint64_t prewarm, int lag) noexcept
{
    if (model < 1 || model > RigShared::maxModels)
        return;
    ModelRun& run = runs[model - 1];
    const bool warming = run.played < run.prewarm;
    run.played = (prewarm < 1 || warming) ? 0 : prewarm;
    run.prewarm = prewarm;
    for (int s = 0; s < 2; ++s)
        if (slots[s].modelId == model)
        {
            latchedLag[s] = lag;
            lagLines[s].snap (lag, false);
            blend.twin[s].snap (lag, false);
        }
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
    for (int c = 0; c < 2; ++c)
        for (auto* v : { &modelInput[c], &slotB[c], &warmBuf[c], &dryBuf[c], &silent[c] })
            std::fill (v->begin(), v->end(), 0.0f);
    for (auto& r : dryRing.ring)
        std::fill (r.begin(), r.end(), 0.0f);
    dryRing.writePos = 0;
    std::memset (hpState, 0, sizeof (hpState));
    std::memset (lpState, 0, sizeof (lpState));
}

void RigAudio::adoptBands (int b, const BandSet& set) noexcept
{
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
}

void RigAudio::takeBands() noexcept
{
    const ToneTable* table = shared.publishedTone.load (std::memory_order_acquire);
    const ControlSource* controls = shared.controls;
    for (int b = 0; b < 2; ++b)
    {
        // With a control source a designed side follows the knobs themselves, at every chunk.
        const bool designed = table != nullptr && table->sides[b].designed && controls != nullptr;
        const int i = shared.pendingBandSlot[b].exchange (-1, std::memory_order_acq_rel);
        if (i >= 0 && i <= 3)
        {
            if (! designed)
                adoptBands (b, shared.bandSlots[b][i].set);
            shared.bandSlots[b][i].busy.store (false, std::memory_order_release);
        }
        if (! designed)
            continue;
        float knobs[6] {};
        for (int k = 0; k < 6; ++k)
            knobs[k] = ControlSource::read (controls->knobs[k], 0.0f);
        table->assemble (b, knobs, designedBands);
        adoptBands (b, designedBands);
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

RigAudio::Want RigAudio::wanted() const noexcept
{
    Want w;
    const ControlSource* c = shared.controls;
    const SweepTable* table = shared.publishedSweep.load (std::memory_order_acquire);
    if (c != nullptr && c->gain != nullptr && table != nullptr && table->swept && table->count > 0)
    {
        const bool smooth = ControlSource::read (c->smooth, 0.0f) > 0.5f;
        const bool boost = c->boostAllowed.load (std::memory_order_relaxed) && ControlSource::read (c->boost, 0.0f) > 0.5f;
        const auto choice = chooseSweep (*table, ControlSource::read (c->gain, 5.0f), smooth, boost);
        w.models[0] = choice.models[0];
        w.models[1] = choice.models[1];
        w.position = std::clamp (choice.mix, 0.0, 1.0);
        w.overshoot = trimGain (choice.overshootDb);
        w.addedDb = choice.addedDb;
        // The captured positions next to the heard ones stay warm, so that the knob moves on at
        // once; an offline render keeps every one warm, so that any jump lands where it is asked.
        const int n = std::min (table->count, SweepTable::maxCandidates);
        const bool all = c->nonRealtime.load (std::memory_order_relaxed);
        const int from = all ? 0 : std::max (0, choice.pick.lower - 1);
        const int to = all ? n - 1 : std::min (n - 1, choice.pick.upper + 1);
        for (int k = from; k <= to; ++k)
            if (const auto id = table->models[static_cast<size_t> (k)]; id >= 1 && id <= RigShared::maxModels)
                w.warm |= std::uint64_t { 1 } << (id - 1);
        return w;
    }
    w.models[0] = shared.wantedModel[0].load (std::memory_order_relaxed);
    w.models[1] = shared.wantedModel[1].load (std::memory_order_relaxed);
    w.position = static_cast<double> (shared.mix.load (std::memory_order_relaxed));
    w.overshoot = shared.overshootGain.load (std::memory_order_relaxed);
    return w;
}

void RigAudio::applyAmpInput (float* const* ch, int numChannels, int m, float addedDb) noexcept
{
    // The amp's input gain (a rig without a gain control takes the knob, 4 dB a step around 5),
    // ramped across the chunk, and the drive added on top, ramped over 20 ms.
    float gainTarget = shared.ampInputGain.load (std::memory_order_relaxed);
    float levelDb = shared.ampInputLevelDb.load (std::memory_order_relaxed);
    if (const ControlSource* c = shared.controls; c != nullptr && c->gain != nullptr)
    {
        const SweepTable* table = shared.publishedSweep.load (std::memory_order_acquire);
        const bool boost = c->boostAllowed.load (std::memory_order_relaxed) && ControlSource::read (c->boost, 0.0f) > 0.5f;
        gainTarget = 1.0f;
        levelDb = 0.0f;
        if (table != nullptr && table->swept)
            levelDb = addedDb;
        else if (table != nullptr)
        {
            const float x = (ControlSource::read (c->gain, 5.0f) - 5.0f) * 4.0f;
            gainTarget = x > -100.0f ? std::pow (10.0f, x / 20.0f) : 0.0f;
            levelDb = boost ? 6.0f : 0.0f;
        }
    }
    if (! (gainTarget == 1.0f && ampGain == 1.0f))
    {
        for (int i = 0; i < numChannels; ++i)
            for (int k = 0; k < m; ++k)
                ch[i][k] *= ampGain + static_cast<float> (k) * (gainTarget - ampGain) / static_cast<float> (m);
        ampGain = gainTarget;
    }

    const float g = levelDb > -100.0f ? std::pow (10.0f, levelDb / 20.0f) : 0.0f;
    if (g != ampLevelTarget)
    {
        ampLevelTarget = g;
        if (ampLevelRamp <= 0)
        {
            ampLevel = g;
            ampLevelSteps = 0;
        }
        else
        {
            ampLevelSteps = ampLevelRamp;
            ampLevelStep = (g - ampLevel) / static_cast<float> (ampLevelRamp);
        }
    }
    if (ampLevelSteps > 0)
    {
        for (int k = 0; k < m; ++k)
        {
            if (ampLevelSteps > 0)
            {
                --ampLevelSteps;
                ampLevel = ampLevelSteps == 0 ? ampLevelTarget : ampLevel + ampLevelStep;
            }
            for (int i = 0; i < numChannels; ++i)
                ch[i][k] *= ampLevel;
        }
    }
    else if (ampLevel != 1.0f)
        for (int i = 0; i < numChannels; ++i)
            for (int k = 0; k < m; ++k)
                ch[i][k] *= ampLevel;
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

        // What the message side published, then the restart: anything new read here comes with
        // the restart that went before it.
        const Want want = wanted();
        stageInstalls();
        const bool resetTaken = shared.restartRequest.exchange (false, std::memory_order_seq_cst);
        takeBands();
        applyAmpInput (p, numChannels, m, want.addedDb);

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

        blend.begin (resetTaken, dry, m);

        runBands (0, p, m);
        if (! shared.curveBypass[0].load (std::memory_order_relaxed))
            runCurve (0, p, m);
        {
            const float from = smoothGain (curOvershoot, want.overshoot, m);
            applyGain (p, numChannels, m, from, curOvershoot);
        }

        const SlotView view = runSlots (p, numChannels, m, resetTaken, want);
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

        // The output trim of the heard captures' files, at the cross-fade position.
        {
            const auto trimOf = [this] (int s) {
                const auto id = slots[s].modelId;
                return id >= 1 && id <= RigShared::maxModels ? shared.models[id - 1].outputTrim.load (std::memory_order_relaxed) : 1.0f;
            };
            const float x = static_cast<float> (view.g);
            const float a = trimOf (0), b = trimOf (1);
            const float trim = x <= 0.0f ? a : (x >= 1.0f ? b : a + x * (b - a));
            applyGain (p, numChannels, m, appliedTrim, trim);
            appliedTrim = trim;
        }
        sinceResume += m;
        offset += m;
    }
}

void RigAudio::idle() noexcept
{
    shared.audioBlocks.fetch_add (1, std::memory_order_seq_cst);
    const int used = std::clamp (shared.modelsUsed.load (std::memory_order_acquire), 0, RigShared::maxModels);
    for (int i = 0; i < used; ++i)
    {
        shared.models[i].stage.process (nullptr, 0, 0, true);
        runs[i].played = 0;
        runs[i].running = false;
    }
}

void RigAudio::startEmpty() noexcept
{
    for (auto& slot : slots)
        slot = Slot {};
    for (auto& run : runs)
    {
        run.played = 0;
        run.running = false;
    }
    position = fade = 0.0;
    shared.published.store (0.0f, std::memory_order_relaxed);
}

void RigAudio::resume() noexcept
{
    startEmpty();
    for (int s = 0; s < 2; ++s)
    {
        latchedLag[s] = 0;
        lagLines[s].snap (0, true);
    }
    blend.reset();
    sinceResume = 0;
}

bool RigAudio::settled() const noexcept
{
    // A player whose wanted captures cannot play at all counts as settled on its silence.
    return ready && (fade >= 1.0 || ! playable) && static_cast<double> (sinceResume) >= settleSeconds * hostRate;
}

void RigAudio::stageInstalls() noexcept
{
    used = std::clamp (shared.modelsUsed.load (std::memory_order_acquire), 0, RigShared::maxModels);
    for (int i = 0; i < used; ++i)
    {
        const auto& model = shared.models[i];
        Staged& next = staged[i];
        next.serial = model.serial.load (std::memory_order_acquire);
        next.prewarm = static_cast<std::uint64_t> (std::max<std::int64_t> (0, model.prewarm.load (std::memory_order_relaxed)));
        next.failed = model.failed.load (std::memory_order_relaxed);
    }
}

void RigAudio::applyInstalls() noexcept
{
    for (int i = 0; i < used; ++i)
    {
        ModelRun& run = runs[i];
        const Staged& next = staged[i];
        if (next.serial != run.serial)
        {
            run.serial = next.serial;
            run.played = 0;
            run.prewarm = next.prewarm;
        }
        run.failed = next.failed;
    }
}

bool RigAudio::modelReady (std::uint64_t id) const noexcept
{
    if (id < 1 || id > RigShared::maxModels)
        return false;
    const ModelRun& run = runs[id - 1];
    return run.serial != 0 && ! run.failed && run.played >= run.prewarm;
}

SlotView RigAudio::runSlots (float* const* ch, int numChannels, int m, bool resetTaken, const Want& want) noexcept
{
    // The chunk that takes a reset plays the models it heard once more, fading them out from the
    // level heard before it; the player starts empty after it.
    const double f = position, e = fade;
    if (! resetTaken)
        applyInstalls();

    const auto lagOf = [this] (std::uint64_t id) {
        return id >= 1 && id <= RigShared::maxModels ? shared.models[id - 1].lag.load (std::memory_order_relaxed) : 0;
    };

    // A slot nobody hears takes the model it is wanted for at once.
    const bool blendOn = blend.isActive();
    for (int s = 0; s < 2 && ! resetTaken; ++s)
    {
        const bool unheard = e <= 0.0 || (s == 0 ? f >= 1.0 : f <= 0.0);
        if (! unheard || want.models[s] == slots[s].modelId)
            continue;
        slots[s].modelId = want.models[s];
        const int lag = lagOf (want.models[s]);
        latchedLag[s] = lag;
        lagLines[s].snap (lag, true);
        if (blendOn)
        {
            blend.twin[s].snap (lag, true);
            std::memset (blend.apState[s], 0, sizeof (blend.apState[s]));
        }
    }

    bool ready[2];
    for (int s = 0; s < 2; ++s)
        ready[s] = modelReady (slots[s].modelId);
    playable = false;
    for (const auto id : want.models)
        playable = playable || (id >= 1 && id <= RigShared::maxModels && ! runs[id - 1].failed);

    double t;
    if (resetTaken || (! ready[0] && ! ready[1]))
        t = f;
    else if (ready[0] && ! ready[1])
        t = 0.0;
    else if (! ready[0])
        t = 1.0;
    else
    {
        const bool holdsA = slots[0].modelId == want.models[0], holdsB = slots[1].modelId == want.models[1];
        if (holdsA && holdsB)
            t = std::clamp (want.position, 0.0, 1.0);
        else if (holdsA)
            t = 0.0;
        else if (holdsB)
            t = 1.0;
        else
            t = f <= 0.5 ? 0.0 : 1.0;
    }
    const double reach = m * fadeStep;
    const double g = std::clamp (f + std::clamp (t - f, -reach, reach), 0.0, 1.0);
    if (! resetTaken)
        position = g;

    const double weightA = std::max (1.0 - g, 1.0 - f), weightB = std::max (g, f);
    double fadeTarget = 1.0;
    if (! ready[0] && weightA > 0.0)
        fadeTarget = 0.0;
    else if (! ready[1] && weightB > 0.0)
        fadeTarget = 0.0;
    double e2 = std::clamp (e + std::clamp (fadeTarget - e, -reach, reach), 0.0, 1.0);
    fade = e2;
    SlotView view;
    view.step = fadeStep;
    if (resetTaken)
    {
        e2 = 0.0;
        view.linearFade = true;
    }

    for (int s = 0; s < 2 && ! resetTaken; ++s)
    {
        const int lag = lagOf (slots[s].modelId);
        if (lag == latchedLag[s])
            continue;
        const bool silent = s == 0 ? (f >= 1.0 && g >= 1.0) : (f <= 0.0 && g <= 0.0);
        const int clamped = std::clamp (lag, 0, LagLine::length);
        latchedLag[s] = lag;
        if (silent)
        {
            lagLines[s].snap (clamped, true);
            if (blendOn)
                blend.twin[s].snap (clamped, true);
        }
        else
        {
            lagLines[s].retarget (clamped, lagGlide);
            if (blendOn)
                blend.twin[s].retarget (clamped, lagGlide);
        }
    }

    shared.published.store (static_cast<float> (g), std::memory_order_relaxed);

    if (resetTaken)
    {
        Want fading;
        fading.models[0] = slots[0].modelId;
        fading.models[1] = slots[1].modelId;
        runModels (ch, numChannels, m, fading);
    }
    else
        runModels (ch, numChannels, m, want);

    const bool run[2] { slots[0].modelId != 0, slots[1].modelId != 0 };
    view.f = f;
    view.g = g;
    view.e = e;
    view.e2 = e2;
    for (int c = 0; c < numChannels; ++c)
    {
        float* out = ch[c];
        float* b = slotB[c].data();
        if (c < 2)
        {
            if (run[0])
                lagLines[0].run (c, out, m);
            if (run[1])
                lagLines[1].run (c, b, m);
        }
        const bool aOnly = f <= 0.0 && g <= 0.0 && ! run[1];
        const bool bOnly = f >= 1.0 && g >= 1.0 && ! run[0];
        if (bOnly)
            std::copy (b, b + m, out);
        else if (! aOnly)
            for (int k = 0; k < m; ++k)
            {
                const float x = static_cast<float> (view.positionAt (k, m));
                out[k] = (1.0f - x) * out[k] + x * b[k];
            }
        if (e < 1.0 || e2 < 1.0)
            for (int k = 0; k < m; ++k)
                out[k] *= static_cast<float> (view.fadeAt (k, m));
    }

    for (int s = 0; s < 2; ++s)
    {
        lagLines[s].advance (m);
        if (blendOn)
            blend.twin[s].advance (m);
    }

    for (int s = 0; s < 2; ++s)
    {
        view.modelId[s] = slots[s].modelId;
        view.running[s] = run[s];
    }
    if (resetTaken)
        startEmpty();
    return view;
}

void RigAudio::runModels (float* const* ch, int numChannels, int m, const Want& want) noexcept
{
    // Every model heard, wanted or kept warm runs on the slots' input: slot A's in place, slot B's
    // into its own buffer, the others into a scratch buffer whose output is dropped.
    std::uint64_t wantedBits = want.warm;
    for (int s = 0; s < 2; ++s)
        for (const auto id : { slots[s].modelId, want.models[s] })
            if (id >= 1 && id <= RigShared::maxModels)
                wantedBits |= std::uint64_t { 1 } << (id - 1);

    const int chans = std::min (numChannels, hostChannels);
    for (int c = 0; c < chans; ++c)
    {
        std::copy (ch[c], ch[c] + m, modelInput[c].data());
        std::copy (ch[c], ch[c] + m, slotB[c].data());
    }
    const std::uint64_t a = slots[0].modelId, b = slots[1].modelId;
    const bool compensate = shared.levelCompensation.load (std::memory_order_relaxed);
    for (int i = 0; i < used; ++i)
    {
        ModelRun& run = runs[i];
        auto& model = shared.models[i];
        const auto id = static_cast<std::uint64_t> (i + 1);
        const bool loaded = run.serial != 0 && ! run.failed;
        const float levelTarget = compensate ? model.inputGain.load (std::memory_order_relaxed) : 1.0f;
        if (! loaded || (wantedBits & (std::uint64_t { 1 } << i)) == 0)
        {
            // Not run this chunk: it loses its place in the signal and counts as cold. The empty
            // call moves the stage's counter on, so that what it retired can be freed.
            model.stage.process (nullptr, 0, 0, true);
            run.played = 0;
            run.running = false;
            run.level = levelTarget;
            continue;
        }
        float* dst[2] {};
        for (int c = 0; c < chans; ++c)
        {
            dst[c] = id == a ? ch[c] : (id == b ? slotB[c].data() : warmBuf[c].data());
            if (id != a)
                std::copy (modelInput[c].data(), modelInput[c].data() + m, dst[c]);
        }
        const float from = smoothGain (run.level, levelTarget, m);
        applyGain (dst, chans, m, from, run.level);
        model.stage.process (dst, chans, m, true);
        if (id == a && id == b)
            for (int c = 0; c < chans; ++c)
                std::copy (ch[c], ch[c] + m, slotB[c].data());
        run.played += static_cast<std::uint64_t> (m);
        run.running = true;
    }
}
} // namespace brightloom::rigplayer
