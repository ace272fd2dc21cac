// The rig player's audio side: its prepare, chunking, the amp input, gains, cut filters, band banks,
// correction curves, the capture models with their two heard slots, cross-fade, output fade and lag
// lines, the dry paths and the capture's output trim.

#include "rig/RigAudio.h"

#include "dsp/Ramp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace brightloom::rigplayer
{
namespace
{
using zephyramp::dsp::Ramp;
using zephyramp::dsp::RampForm;

// Gives the distance from the origin of the outermost pole of z^2 + a1 z + a2, which sets how long
// the section rings. Real poles take the larger root by magnitude; a complex pair has the product
// a2, hence its square root. For a1 = -1.8 and a2 = 0.9 the discriminant is 3.24 - 3.6 = -0.36, so
// the radius is sqrt(0.9), about 0.949.
inline double poleRadius (const BiquadCoeffs& q) noexcept
{
    const double disc = q.a1 * q.a1 - 4.0 * q.a2;
    return disc >= 0.0 ? (std::sqrt (disc) + std::abs (q.a1)) * 0.5 : std::sqrt (std::abs (q.a2));
}

} // namespace

RigAudio::RigAudio (RigShared& link) : shared (link), blend (link.blend)
{
}

// Sizes the buffers for the host's rate and block, clears the audio state and starts the smoothed
// gains at their present targets, so that the first chunk after it has no ramp to make up. The
// buffer lengths set here are what process() relies on when it cuts its input into chunks of at
// most hostBlock.
void RigAudio::prepare (const zephyramp::dsp::ChainSpec& spec)
{
    hostRate = spec.sampleRate;
    hostBlock = spec.maxBlock;
    hostChannels = spec.channels;
    // One sample more than the largest latency, because process() clamps the dry delay to the
    // ring's length minus one.
    dryRing.prepare (spec, static_cast<int> (std::max (2L, nam::NamStage::maxLatencySamples (hostRate) + 1)));
    // Ten milliseconds, 480 samples at 48 kHz; the lower bound of 1 keeps the glide length above
    // zero at very low rates.
    lagGlide = std::max (1, static_cast<int> (0.01 * hostRate));
    // Change per sample of both the slot cross-fade and the output fade; a full travel from 0 to 1
    // takes fadeSeconds. The bound of 1 keeps the step from exceeding a whole travel.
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
    shared.wanted.tryRead (wantedRecord);
    curOvershoot = wantedRecord.overshoot;
    curDry = shared.dryGain.load();
    curWet = shared.wetGain.load();
    ampGain = shared.ampInputGain.load();
    const float levelDb = shared.ampInputLevelDb.load();
    // A level at or below -100 dB becomes a true zero instead of a tiny gain. Start and target are
    // set alike, so the level already stands where it should.
    ampLevel.start = ampLevel.target = levelDb > -100.0f ? std::pow (10.0f, levelDb / 20.0f) : 0.0f;
    ampLevel.length = ampLevel.count = ampLevelRamp;
    {
        // The ring holds a third of a second at least (the prewarm of a common WaveNet at 96 kHz is
        // near a twentieth), and a few blocks.
        const auto want = std::max<std::int64_t> (4 * static_cast<std::int64_t> (std::max (1, hostBlock)),
                                                  static_cast<std::int64_t> (std::ceil (0.34 * (hostRate > 0.0 ? hostRate : 48000.0))));
        // The length is rounded up to a power of two, so that an and with length - 1 wraps a
        // position. At 48 kHz with blocks of 512, want is the larger of 2048 and 16320, and the
        // length becomes 16384.
        std::int64_t length = 1;
        while (length < want)
            length <<= 1;
        for (auto& r : ring)
            r.assign (static_cast<size_t> (length), 0.0f);
        ringMask = length - 1;
        // The rings were just zeroed while ringPos runs on, so nothing before this position may be
        // used for priming; validFrom in runModels() honours this bound.
        ringStart = ringPos;
        quietRun = 0;
    }
    const bool compensate = shared.levelCompensation.load();
    for (int e = 0; e < RigShared::bankSize; ++e)
    {
        ModelInstall notice;
        // When the notice cannot be read, the entry keeps the gain it had.
        if (shared.models[e].install.tryRead (notice))
            runs[e].gain = notice.inputGain;
        runs[e].level = compensate ? runs[e].gain : 1.0f;
        // What ran before the prepare stays warm (retimed by the message side): it carries on from
        // the next chunk.
        if (runs[e].cursor >= 0)
            runs[e].cursor = ringPos;
    }
    // Dated back by more than restSeconds, so that wanted() finds the choice at rest and warms no
    // neighbours just because of a prepare.
    movedAt = clock - static_cast<std::int64_t> (restSeconds * hostRate) - 1;
    // The cut designs depend on the host rate, so they must be redone even if the cut record
    // itself has not changed.
    filtersDirty = true;
    blend.designCrossover();
    // Counts the settling time as already served: after a prepare, settled() waits for the fade
    // alone.
    sinceResume = static_cast<std::int64_t> (std::ceil (settleSeconds * hostRate));
    // Set last, as process() turns calls away until it is true.
    ready = true;
}

// Gives an entry new timing after its model was retimed. A warm model is credited with exactly the
// new prewarm and keeps its place; one that was still warming, or whose new prewarm is 0, loses
// its place and catches up from the ring in runModels().
void RigAudio::retimeEntry (int e, std::uint64_t prewarm, std::uint64_t memory, int lag) noexcept
{
    if (e < 0 || e >= RigShared::bankSize)
        return;
    EntryRun& run = runs[e];
    run.memory = memory;
    // Judged against the old prewarm, so it must come before run.prewarm is replaced.
    const bool warming = run.played < run.prewarm;
    run.played = (prewarm < 1 || warming) ? 0 : prewarm;
    run.prewarm = prewarm;
    if (run.played == 0)
        run.cursor = -1;
    // Slots playing this entry take the new lag at once. Latching it as well keeps runSlots() from
    // seeing a change and starting a glide when the entry's published lag is this same value.
    for (int s = 0; s < 2; ++s)
        if (slots[s].entry == e)
        {
            latchedLag[s] = lag;
            lagLines[s].snap (lag, false);
            blend.twin[s].snap (lag, false);
        }
}

// Moves a gain towards its target with a 10 ms time constant and returns the value it left, so the
// caller can ramp across the chunk from the old value to the new one. The coefficient depends on
// the chunk length: 480 samples at 48 kHz give exp(-1), about 0.368.
float RigAudio::smoothGain (float& currentGain, float target, int m) const noexcept
{
    const double a = std::exp (-static_cast<double> (m) / (0.01 * hostRate));
    const float from = currentGain;
    currentGain = zephyramp::dsp::smoothTowards (currentGain, target, a);
    return from;
}

void RigAudio::applyGain (float* const* ch, int numChannels, int m, float from, float to) const noexcept
{
    // Unity at both ends leaves the samples untouched, bit for bit.
    if (from == 1.0f && to == 1.0f)
        return;
    const Ramp<RampForm::divide, 1> ramp { from, to, 0, m };
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = ch[c];
        for (int k = 0; k < m; ++k)
            x[k] *= ramp.at (k);
    }
}

// Clears the signal memory of the delay lines, band banks, blend and cut filters, but keeps the
// lag targets and leaves the models' runs and the priming ring alone. prepare() deals with those
// itself.
void RigAudio::resetAudio() noexcept
{
    for (auto& l : lagLines)
        l.snap (l.target, true);
    for (auto& bank : glide)
        for (auto& g : bank)
            g = BandGlide {};
    // With a count of 0, the next adoptBands() treats its sections as new and starts them on their
    // design instead of gliding from empty coefficients.
    for (auto& b : liveBands)
        b.count = 0;
    bandPhase[0] = bandPhase[1] = 0;
    blend.reset();
    for (int c = 0; c < 2; ++c)
        for (auto* v : { &modelInput[c], &slotB[c], &warmBuf[c], &dryBuf[c], &silent[c] })
            std::fill (v->begin(), v->end(), 0.0f);
    dryRing.clear();
    hp.clear();
    lp.clear();
}

// Takes a new band set for one bank. Sections that were already live get only a new target here
// and glide to it in runBands(); added ones start directly on their design with cleared state.
// Going from 3 to 5 sections, numbers 3 and 4 start fresh while 0 to 2 glide.
void RigAudio::adoptBands (int b, const BandSet& set) noexcept
{
    // Bounds the count to the fixed glide arrays that the loops below index.
    const int count = std::clamp (set.count, 0, maxBandSections);
    for (int s = liveBands[b].count; s < count; ++s)
    {
        auto& g = glide[b][s];
        g.from = g.currentCoeffs = g.target = set.sections[static_cast<size_t> (s)];
        g.rampPos = g.rampLength = 0;
        g.state[0].clear();
        g.state[1].clear();
    }
    // A smaller count drops the surplus sections at once. If they come back later, the loop above
    // starts them afresh, so their old state is not heard again.
    liveBands[b].count = count;
    liveBands[b].sections = set.sections;
}

void RigAudio::takeBands() noexcept
{
    const ToneTable* table = shared.tone.get();
    const ControlSource* controls = shared.controls;
    for (int b = 0; b < 2; ++b)
    {
        // With a control source a designed side follows the knobs themselves, at every chunk.
        const bool designed = table != nullptr && table->sides[b].designed && controls != nullptr;
        // The take comes before the test of designed, so a published set is picked up even while
        // the knobs rule this side.
        if (shared.bands[b].take (takenBands) && ! designed)
            adoptBands (b, takenBands);
        if (! designed)
            continue;
        float knobs[6] {};
        for (int k = 0; k < 6; ++k)
            knobs[k] = ControlSource::read (controls->knobs[k], 0.0f);
        table->assemble (b, knobs, designedBands);
        adoptBands (b, designedBands);
    }
}

// Runs one bank's sections in series, in place. A section whose design changed glides there by
// interpolating its coefficients sample by sample, for a time fitted to how long the old and new
// filters ring.
void RigAudio::runBands (int bank, float* const* ch, int m) noexcept
{
    BandSet& live = liveBands[bank];
    if (live.count <= 0)
        return;
    const double fs = hostRate > 0.0 ? hostRate : 48000.0;
    // The glide length is held between about 1.3 and 42.7 ms, roughly 64 and 2048 samples at 48
    // kHz.
    const int minLength = std::max (1, static_cast<int> (fs * 0.0013333333333333333));
    const int maxLength = std::max (minLength, static_cast<int> (fs * 0.042666666666666665));
    auto decay = [&] (const BiquadCoeffs& q) noexcept -> double {
        const double r = poleRadius (q);
        // At or beyond the unit circle the logarithm below would be zero or positive and give no
        // usable decay time, so the longest glide is used.
        if (r >= 1.0)
            return maxLength;
        if (r <= 0.0)
            return 0.0;
        // Solves r^n = 0.001 for n, the samples until the ringing has dropped by 60 dB; the
        // constant is the natural logarithm of 0.001. A radius of 0.99 gives about 687 samples.
        return -6.907755278982137 / std::log (r);
    };
    for (int i = 0; i < live.count; ++i)
    {
        auto& g = glide[bank][i];
        const BiquadCoeffs& want = live.sections[static_cast<size_t> (i)];
        // Compared with the glide's target, not its present coefficients; otherwise a glide under
        // way would restart on each chunk and never arrive.
        if (want == g.target)
            continue;
        // A target that changes during a glide starts the new glide from the coefficients reached
        // so far, which avoids a jump.
        g.from = g.currentCoeffs;
        g.target = want;
        // The slower of the two filters decides, since either the old ringing or the new one may
        // last longer.
        const double t = std::max (decay (g.from), decay (g.target));
        g.rampLength = t <= minLength ? minLength : (t >= maxLength ? maxLength : static_cast<int> (t));
        g.rampPos = 0;
    }
    const int chans = std::min (hostChannels, 2);
    for (int done = 0; done < m;)
    {
        // Pieces end on a 64-sample grid whose phase carries over between calls, so the state
        // cleaning does not depend on the chunk size. With a phase of 40 and m = 100 the pieces
        // are 24, 64 and 12 samples.
        const int n = std::min (m - done, 64 - bandPhase[bank]);
        for (int i = 0; i < live.count; ++i)
        {
            auto& g = glide[bank][i];
            const bool ramping = g.rampPos < g.rampLength;
            for (int c = 0; c < chans; ++c)
            {
                float* x = ch[c] + done;
                // Worked on as a local copy and written back after the piece.
                auto state = g.state[c];
                if (! ramping)
                {
                    const BiquadCoeffs q = g.target;
                    for (int k = 0; k < n; ++k)
                        x[k] = static_cast<float> (state.tick (q, x[k]));
                }
                else
                {
                    for (int k = 0; k < n; ++k)
                    {
                        // Counting from 1 lets the first sample already move, and the sample at
                        // rampLength lands exactly on the target.
                        const int pos = g.rampPos + k + 1;
                        const BiquadCoeffs q = pos >= g.rampLength ? g.target
                                                                   : zephyramp::dsp::lerp (g.from, g.target, static_cast<double> (pos) / g.rampLength);
                        x[k] = static_cast<float> (state.tick (q, x[k]));
                    }
                }
                g.state[c] = state;
            }
            if (ramping)
            {
                // Advanced after the channel loop, so that both channels go through the same
                // coefficients.
                g.rampPos = std::min (g.rampLength, g.rampPos + n);
                // Kept up to date because it is the starting point should another design arrive
                // before this glide ends.
                g.currentCoeffs = g.rampPos >= g.rampLength
                                      ? g.target
                                      : zephyramp::dsp::lerp (g.from, g.target, static_cast<double> (g.rampPos) / g.rampLength);
            }
            else
                g.currentCoeffs = g.target;
        }
        bandPhase[bank] += n;
        if (bandPhase[bank] >= 64)
        {
            bandPhase[bank] = 0;
            for (auto& g : glide[bank])
                for (auto& state : g.state)
                    state.clean (1e-15f);
        }
        done += n;
    }
    for (auto& g : glide[bank])
        for (auto& state : g.state)
            state.clean(); // a non-finite pair cleared
}

// Redesigns the cut filters when their record changed or prepare() asked for it. Filter state
// survives a change of corner, order or placement, and is cleared only when a filter goes from off
// to on, where the old state would belong to a signal long past.
void RigAudio::redesignCuts() noexcept
{
    CutRecord next;
    if (! shared.cuts.tryRead (next))
        return; // being written: look again next chunk
    if (next == cutsSeen && ! filtersDirty)
        return;
    cutsSeen = next;
    filtersDirty = false;
    hp.design = zephyramp::dsp::biquad::bilinearButterworth (next.hpOrder, true, next.hpHz, hostRate);
    // A design without sections counts as placement 0, which is off. Placement 1 runs before the
    // dry tap and the models, placement 2 after the mix.
    const int newHp = hp.design.count > 0 ? next.hpPlacement : 0;
    if (hpLatched == 0 && newHp != 0)
        hp.clear();
    hpLatched = newHp;
    lp.design = zephyramp::dsp::biquad::bilinearButterworth (next.lpOrder, false, next.lpHz, hostRate);
    const int newLp = lp.design.count > 0 ? next.lpPlacement : 0;
    if (lpLatched == 0 && newLp != 0)
        lp.clear();
    lpLatched = newLp;
}

// Runs the filters latched at this placement, high-pass first, in place. The inner bound of two
// channels matches the state kept for each section.
void RigAudio::applyCutFilters (int placement, float* const* ch, int numChannels, int m) noexcept
{
    if (numChannels <= 0 || m <= 0)
        return;
    auto run = [&] (CutFilter& f) noexcept {
        for (int c = 0; c < std::min (numChannels, 2); ++c)
        {
            float* x = ch[c];
            for (int s = 0; s < f.design.count; ++s)
            {
                const BiquadCoeffs q = f.design.sections[s];
                auto state = f.state[s][c];
                for (int k = 0; k < m; ++k)
                    x[k] = static_cast<float> (state.tick (q, x[k]));
                state.clean (1e-15);
                f.state[s][c] = state;
            }
        }
    };
    if (hpLatched == placement)
        run (hp);
    if (lpLatched == placement)
        run (lp);
}

// Convolves in place, or leaves the signal as it is while the engine is not ready or was built for
// another channel count. It runs on hostChannels rather than the caller's count, which works
// because process() points absent channels at silent buffers.
void RigAudio::runCurve (int index, float* const* ch, int m) noexcept
{
    auto& conv = shared.curveEngines[index];
    if (conv.ready && conv.engine.ready && conv.engine.channels == hostChannels && m > 0)
        conv.engine.process (ch, ch, hostChannels, m);
}

// Works out which two voices should be heard, the position between them, and which others to keep
// warm. With a gain control and a swept table this follows the knob on each chunk; otherwise it
// comes from the record the message side published.
RigAudio::Want RigAudio::wanted() noexcept
{
    Want w;
    const ControlSource* c = shared.controls;
    const SweepTable* table = shared.sweep.get();
    if (c != nullptr && c->gain != nullptr && table != nullptr && table->swept && table->count > 0)
    {
        const bool smooth = ControlSource::read (c->smooth, 0.0f) > 0.5f;
        const bool boost = c->boostAllowed.load (std::memory_order_relaxed) && ControlSource::read (c->boost, 0.0f) > 0.5f;
        const float knob = ControlSource::read (c->gain, 5.0f);
        const auto choice = chooseSweep (*table, knob, smooth, boost);
        for (int s = 0; s < 2; ++s)
        {
            w.voices[s] = choice.voices[s];
            w.trims[s] = choice.trims[s];
        }
        w.position = std::clamp (choice.mix, 0.0, 1.0);
        w.overshoot = trimGain (choice.overshootDb);
        w.addedDb = choice.addedDb;
        // Any change of knob, smoothing or boost restarts the rest timer. The direction comes from
        // the knob alone, so a switch of the other two gives 0, which warms both sides.
        if (knob != lastKnob || smooth != lastSmooth || boost != lastBoost)
        {
            movedAt = clock;
            direction = knob > lastKnob ? 1 : (knob < lastKnob ? -1 : 0);
        }
        lastKnob = knob;
        lastSmooth = smooth;
        lastBoost = boost;
        // While the knob moves, the captured position next to the heard ones the way it moves stays
        // warm (both ways after a switch), so that it moves on at once; at rest only what is heard
        // runs. An offline render keeps every built one warm, so that any jump lands where it is
        // asked.
        w.all = c->nonRealtime.load (std::memory_order_relaxed);
        // After restSeconds without a change the neighbours may go cold. Offline rendering never
        // rests.
        w.rest = ! w.all && static_cast<double> (clock - movedAt) >= restSeconds * hostRate;
        w.table = table;
        if (! w.rest && choice.pick.lower >= 0)
        {
            // The captured positions heard, and the next one the way the knob moves.
            const int n = std::min (table->count, static_cast<int> (table->voices.size()));
            // A mix of exactly 0 or 1 means one position is heard, so lo and hi collapse onto it.
            // With lower 3, upper 4, mix 0.5 and the knob rising, lo is 3 and hi is 4, and the
            // warm range becomes 3 to 5; after a switch it is 2 to 5. Both ends are held inside
            // the table.
            const int lo = choice.pick.mix < 1.0 ? choice.pick.lower : choice.pick.upper;
            const int hi = choice.pick.mix > 0.0 ? choice.pick.upper : choice.pick.lower;
            w.warmFrom = std::max (0, lo - (direction <= 0 ? 1 : 0));
            w.warmTo = std::min (n - 1, hi + (direction >= 0 ? 1 : 0));
        }
        return w;
    }
    shared.wanted.tryRead (wantedRecord); // a torn read keeps the last record
    for (int s = 0; s < 2; ++s)
    {
        w.voices[s] = wantedRecord.models[s];
        w.trims[s] = wantedRecord.trims[s];
    }
    w.position = static_cast<double> (wantedRecord.mix);
    w.overshoot = wantedRecord.overshoot;
    // Without a knob to watch, a change of the wanted voices or of the mix counts as movement.
    if (w.voices[0] != lastVoices[0] || w.voices[1] != lastVoices[1] || wantedRecord.mix != lastMix)
        movedAt = clock;
    lastVoices[0] = w.voices[0];
    lastVoices[1] = w.voices[1];
    lastMix = wantedRecord.mix;
    w.all = c != nullptr && c->nonRealtime.load (std::memory_order_relaxed);
    w.rest = ! w.all && static_cast<double> (clock - movedAt) >= restSeconds * hostRate;
    return w;
}

// Applies the amp's input gain and the added drive to the signal before the dry tap, so both the
// dry path and the models receive it. With a gain control, the sweep table decides whether the
// knob acts by choosing captures or by plain gain.
void RigAudio::applyAmpInput (float* const* ch, int numChannels, int m, float addedDb) noexcept
{
    // The amp's input gain (a rig without a gain control takes the knob, 4 dB a step around 5),
    // ramped across the chunk, and the drive added on top, ramped over 20 ms.
    float gainTarget = shared.ampInputGain.load (std::memory_order_relaxed);
    float levelDb = shared.ampInputLevelDb.load (std::memory_order_relaxed);
    if (const ControlSource* c = shared.controls; c != nullptr && c->gain != nullptr)
    {
        const SweepTable* table = shared.sweep.get();
        const bool boost = c->boostAllowed.load (std::memory_order_relaxed) && ControlSource::read (c->boost, 0.0f) > 0.5f;
        // Without a table the gain stays at unity. With a swept table the knob already picks the
        // capture, so just the drive beyond it is added here. With an unswept one the knob itself
        // becomes gain: 7 gives (7 - 5) * 4 = 8 dB, a factor of about 2.51, and boost adds 6 dB.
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
    // Skipped only when old and new gain are both 1, so the ramp back to unity is still played.
    if (! (gainTarget == 1.0f && ampGain == 1.0f))
    {
        const Ramp<RampForm::divide> ramp { ampGain, gainTarget, 0, m };
        for (int i = 0; i < numChannels; ++i)
            for (int k = 0; k < m; ++k)
                ch[i][k] *= ramp.at (k);
        ampGain = gainTarget;
    }

    // The target is set on each chunk; the ramp continues across chunk borders, being counted in
    // samples and not in chunks.
    ampLevel.retarget (levelDb > -100.0f ? std::pow (10.0f, levelDb / 20.0f) : 0.0f);
    if (ampLevel.running())
    {
        for (int k = 0; k < m; ++k)
        {
            const float level = ampLevel.next();
            for (int i = 0; i < numChannels; ++i)
                ch[i][k] *= level;
        }
    }
    else if (const float level = ampLevel.value(); level != 1.0f)
        for (int i = 0; i < numChannels; ++i)
            for (int k = 0; k < m; ++k)
                ch[i][k] *= level;
}

// Plays one host buffer in place, in chunks. A chunk passes the amp input, input trim and early
// cuts, is tapped for the dry path, then goes through the first bands and curve, the models, the
// second bands and curve, the mixes, the late cuts and the output trims. Moving the dry tap would
// change what the dry path contains.
void RigAudio::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Done ahead of the early return, so the tables' bookkeeping moves on even when the call plays
    // nothing.
    shared.tickTables();
    if (numChannels < 0 || numSamples <= 0 || channels == nullptr || ! ready || numChannels > hostChannels)
        return;

    // Channels that went away since the last call have their delay memory cleared; otherwise old
    // sound would come out when they return.
    if (numChannels < lastChannels)
        for (int c = numChannels; c < std::min (lastChannels, 2); ++c)
        {
            for (auto& l : lagLines)
                l.clearChannel (c);
            blend.clearChannel (c);
        }
    lastChannels = numChannels;

    const int block = std::max (1, hostBlock);
    for (int offset = 0; offset < numSamples;)
    {
        // The work buffers hold hostBlock samples, so a longer host buffer is split: 1200 samples
        // at a block of 512 give 512, 512 and 176.
        const int m = std::min (block, numSamples - offset);
        float* p[2] {};
        for (int c = 0; c < hostChannels; ++c)
        {
            if (c < numChannels && channels[c] != nullptr)
                p[c] = channels[c] + offset;
            else
            {
                // Refilled for each chunk, because the stages work in place and may have written
                // into it during the last one.
                p[c] = silent[c].data();
                std::fill (p[c], p[c] + m, 0.0f);
            }
        }

        // What the message side published, then the restart: anything new read here comes with
        // the restart that went before it.
        const Want want = wanted();
        stageInstalls();
        // The exchange takes the request exactly once. The installs staged just above are not
        // applied in this chunk: runSlots() lets the old models fade first and applies them from
        // the next chunk on.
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
            // Read again for each chunk, since the models' latency can change while playing; the
            // clamp keeps the read inside the ring.
            const int d = std::clamp (shared.latencySamples(), 0, dryRing.length() - 1);
            for (int c = 0; c < hostChannels; ++c)
                dryRing.writeThenRead (c, p[c], dryBuf[c].data(), m, d);
            // Moved on after the channel loop, as the channels write and read at the same
            // position.
            dryRing.advance (m);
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

        // Must come before the alignment, which needs the positions, fades and model ids that the
        // returned view describes.
        const SlotView view = runSlots (p, numChannels, m, resetTaken, want);
        blend.align (shared.alignment.get(), view, numChannels, m);

        runBands (1, p, m);
        if (! shared.curveBypass[1].load (std::memory_order_relaxed))
            runCurve (1, p, m);

        if (shared.blendPresent.load (std::memory_order_relaxed))
        {
            if (! shared.blendCurveBypass.load (std::memory_order_relaxed))
                runCurve (2, dry, m);
            // The starting gains are kept because smoothGain() overwrites them, and both the ramps
            // here and the blend's own dry mix need start and end.
            const float d0 = curDry, w0 = curWet;
            smoothGain (curDry, shared.dryGain.load (std::memory_order_relaxed), m);
            smoothGain (curWet, shared.wetGain.load (std::memory_order_relaxed), m);
            const Ramp<RampForm::fractionFirst, 1> wet { w0, curWet, 0, m }, dryShare { d0, curDry, 0, m };
            for (int c = 0; c < hostChannels; ++c)
                for (int k = 0; k < m; ++k)
                    p[c][k] = wet.at (k) * p[c][k] + dryShare.at (k) * dry[c][k];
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
            // The trim follows the cross-fade position at the end of the chunk, and an empty slot
            // counts as 1. With trims 1 and 0.5 at position 0.25 the result is 1 + 0.25 * (0.5 -
            // 1) = 0.875, reached by a ramp from the trim applied before.
            const float x = static_cast<float> (view.g);
            const float a = slots[0].voice != 0 ? slots[0].trim : 1.0f, b = slots[1].voice != 0 ? slots[1].trim : 1.0f;
            const float trim = x <= 0.0f ? a : (x >= 1.0f ? b : a + x * (b - a));
            applyGain (p, numChannels, m, appliedTrim, trim);
            appliedTrim = trim;
        }
        sinceResume += m;
        clock += m;
        offset += m;
    }
}

// Called in place of process() when nothing is played. The empty stage calls keep their counters
// moving, and the models go cold because their input is no longer continuous.
void RigAudio::idle() noexcept
{
    shared.tickTables();
    for (auto& m : shared.models)
        m.stage.process (nullptr, 0, 0, true);
    coolDown();
}

// Takes every model out of the signal. A cursor of -1 marks no place in the ring, and moving
// ringStart up to the present bars later priming from reaching back across the gap.
void RigAudio::coolDown() noexcept
{
    for (auto& run : runs)
    {
        run.played = 0;
        run.cursor = -1;
    }
    ringStart = ringPos;
    quietRun = 0;
}

// Empties both slots and brings the fade to 0. At that fade neither slot counts as heard, so the
// next chunk in runSlots() may give them their wanted voices at once, and the output rises as soon
// as the models are ready.
void RigAudio::startEmpty() noexcept
{
    for (auto& slot : slots)
        slot = Slot {};
    coolDown();
    position = fade = 0.0;
    shared.published.store (0.0f, std::memory_order_relaxed);
    for (auto& v : shared.heardVoices)
        v.store (0, std::memory_order_relaxed);
    for (auto& v : shared.wantedVoices)
        v.store (0, std::memory_order_relaxed);
}

// Starts the player over after a pause: empty slots, no lag, and the settling time counted from
// zero again. The rest timer is dated back so that resuming does not look like a knob movement.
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
    movedAt = clock - static_cast<std::int64_t> (restSeconds * hostRate) - 1;
}

// True once the output has faded in fully and enough samples have passed since the resume. The
// fade rises only while the models that carry weight are warm, so this also waits for them.
bool RigAudio::settled() const noexcept
{
    // A player whose wanted captures were all refused never settles: the deck heard before it keeps
    // playing, as the cabinet heard before a refused IR does.
    return ready && fade >= 1.0 && static_cast<double> (sinceResume) >= settleSeconds * hostRate;
}

// Only copies the notices aside. Applying them is a separate step, because a chunk that takes a
// reset must still play on what was installed before.
void RigAudio::stageInstalls() noexcept
{
    for (int e = 0; e < RigShared::bankSize; ++e)
    {
        // A torn read keeps the entry's last notice; the next chunk looks again.
        shared.models[e].install.tryRead (staged[e]);
    }
}

void RigAudio::applyInstalls() noexcept
{
    for (int e = 0; e < RigShared::bankSize; ++e)
    {
        EntryRun& run = runs[e];
        const ModelInstall& next = staged[e];
        // An unchanged serial means the same install, which must not be applied twice, as that
        // would make a warm model cold.
        if (next.serial == run.serial)
            continue;
        // A rebuilt model of the same voice keeps its slots, which wait for it to warm up. If the
        // entry now holds another voice, slots pointing at it lose the entry but keep their voice,
        // and runSlots() looks that voice up again.
        const bool sameVoice = next.voice == run.voice && run.voice != 0;
        run.serial = next.serial;
        run.voice = next.voice;
        run.model = next.model;
        run.prewarm = next.prewarm;
        run.memory = next.memory;
        run.gain = next.inputGain;
        run.stateless = next.stateless;
        // The new model has heard nothing yet, so it starts cold whatever its predecessor had
        // played.
        run.played = 0;
        run.cursor = -1;
        if (! sameVoice)
            for (auto& slot : slots)
                if (slot.entry == e)
                    slot.entry = -1;
    }
}

int RigAudio::entryOf (std::uint64_t voice) const noexcept
{
    // Free entries carry voice 0 too, so without this test an empty slot would find one of them.
    if (voice == 0)
        return -1;
    for (int e = 0; e < RigShared::bankSize; ++e)
        if (runs[e].voice == voice)
            return e;
    return -1;
}

// A model may be heard when it has followed the signal right up to this chunk and has played at
// least its prewarm. The range check also answers for slots without an entry.
bool RigAudio::modelReady (int e) const noexcept
{
    if (e < 0 || e >= RigShared::bankSize)
        return false;
    const EntryRun& run = runs[e];
    return run.voice != 0 && run.cursor == ringPos && run.played >= run.prewarm;
}

bool RigAudio::refused (std::uint64_t voice) const noexcept
{
    const RefusedVoices* table = shared.refused.get();
    return table != nullptr && table->has (voice);
}

// Decides what the two slots hold, moves the cross-fade and output fade by one chunk, runs the
// models and mixes their outputs into ch. f and e are position and fade at the start of the chunk,
// g and e2 those at its end. A voice is exchanged only while its slot is unheard.
SlotView RigAudio::runSlots (float* const* ch, int numChannels, int m, bool resetTaken, const Want& want) noexcept
{
    // The chunk that takes a reset plays the models it heard once more, fading them out from the
    // level heard before it; the player starts empty after it.
    const double f = position, e = fade;
    if (! resetTaken)
        applyInstalls();

    const auto lagOf = [this] (int entry) {
        return entry >= 0 && entry < RigShared::bankSize ? shared.models[entry].lag.load (std::memory_order_relaxed) : 0;
    };
    // A slot whose voice has been built since it took it finds its entry.
    for (auto& slot : slots)
        if (slot.voice != 0 && slot.entry < 0)
            if ((slot.entry = entryOf (slot.voice)) >= 0)
                slot.model = runs[slot.entry].model;

    // A slot nobody hears takes the voice it is wanted for at once.
    const bool blendOn = blend.isActive();
    for (int s = 0; s < 2 && ! resetTaken; ++s)
    {
        // Position 0 is slot 0 alone and position 1 is slot 1 alone; with the fade at 0 neither is
        // heard.
        const bool unheard = e <= 0.0 || (s == 0 ? f >= 1.0 : f <= 0.0);
        if (want.voices[s] == slots[s].voice)
        {
            slots[s].trim = want.trims[s];
            continue;
        }
        // A slot still heard keeps its voice. The target chosen below leads the cross-fade away
        // from it where the other slot can take over, and a later chunk makes the exchange.
        if (! unheard)
            continue;
        auto& slot = slots[s];
        slot.voice = want.voices[s];
        slot.trim = want.trims[s];
        slot.entry = entryOf (slot.voice);
        slot.model = slot.entry >= 0 ? runs[slot.entry].model : 0;
        const int lag = lagOf (slot.entry);
        latchedLag[s] = lag;
        // Nobody hears this slot, so its delay jumps to the new model's lag instead of gliding.
        lagLines[s].snap (lag, true);
        if (blendOn)
        {
            blend.twin[s].snap (lag, true);
            std::memset (blend.apState[s], 0, sizeof (blend.apState[s]));
        }
    }

    bool ready[2];
    for (int s = 0; s < 2; ++s)
        ready[s] = modelReady (slots[s].entry);

    double t;
    // Nothing ready means staying put, and a single ready slot is moved to. With both ready, a
    // slot that already holds its wanted voice is favoured until the other is free to change.
    // Holding the right voice in slot 0 only, at position 0.4, the target is 0; once there, slot 1
    // takes its new voice and the position can go where it was asked.
    if (resetTaken || (! ready[0] && ! ready[1]))
        t = f;
    else if (ready[0] && ! ready[1])
        t = 0.0;
    else if (! ready[0])
        t = 1.0;
    else
    {
        const bool holdsA = slots[0].voice == want.voices[0], holdsB = slots[1].voice == want.voices[1];
        if (holdsA && holdsB)
            t = std::clamp (want.position, 0.0, 1.0);
        else if (holdsA)
            t = 0.0;
        else if (holdsB)
            t = 1.0;
        else
            t = f <= 0.5 ? 0.0 : 1.0;
    }
    // The most that either fade may travel in this chunk. With a step of 1/480 and 96 samples that
    // is 0.2.
    const double reach = m * fadeStep;
    const double g = std::clamp (f + std::clamp (t - f, -reach, reach), 0.0, 1.0);
    if (! resetTaken)
        position = g;

    // The position moves one way within a chunk, so a slot's greatest weight lies at one of the
    // two ends. A slot with any weight but no ready model pulls the output fade down, which hides
    // the gap.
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
    // The rest of the fade-out must fit into this one chunk, whatever the normal step would allow,
    // because the slots are emptied at its end.
    if (resetTaken)
    {
        e2 = 0.0;
        view.linearFade = true;
    }

    for (int s = 0; s < 2 && ! resetTaken; ++s)
    {
        const int lag = lagOf (slots[s].entry);
        if (lag == latchedLag[s])
            continue;
        // A slot must be unheard at both ends of the chunk for its delay to jump; otherwise it
        // glides to the new lag over 10 ms.
        const bool silent = s == 0 ? (f >= 1.0 && g >= 1.0) : (f <= 0.0 && g <= 0.0);
        const int clamped = std::clamp (lag, 0, LagLine::length);
        // The unclamped value is latched, so a lag beyond the line's length still compares equal
        // next time and does not set off a glide on each chunk.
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
    for (int s = 0; s < 2; ++s)
    {
        shared.heardVoices[s].store (static_cast<std::uint32_t> (slots[s].voice), std::memory_order_relaxed);
        shared.wantedVoices[s].store (static_cast<std::uint32_t> (want.voices[s]), std::memory_order_relaxed);
    }

    if (resetTaken)
    {
        // The models heard before the reset play this chunk out as they were.
        Want fading;
        // At rest only heard or needed voices run, so no neighbour is warmed for a choice that
        // ends with this chunk. Passing f twice also holds the position still.
        fading.rest = true;
        for (int s = 0; s < 2; ++s)
            fading.voices[s] = slots[s].voice;
        runModels (ch, numChannels, m, fading, f, f);
    }
    else
        runModels (ch, numChannels, m, want, f, g);

    const bool run[2] { slots[0].voice != 0, slots[1].voice != 0 };
    view.f = f;
    view.g = g;
    view.e = e;
    view.e2 = e2;
    for (int c = 0; c < numChannels; ++c)
    {
        float* out = ch[c];
        float* b = slotB[c].data();
        // Slot 0's model has written to ch itself and slot 1's to slotB; the mix below ends up in
        // ch.
        if (c < 2)
        {
            if (run[0])
                lagLines[0].run (c, out, m);
            if (run[1])
                lagLines[1].run (c, b, m);
        }
        // The shortcuts need the position to stay at one end for the whole chunk and the other
        // slot to be empty. Where neither applies, the general mix gives the right result at the
        // ends as well.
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

    // The lines are shared by the channels and move on once per chunk, after each channel has used
    // the same position.
    for (int s = 0; s < 2; ++s)
    {
        lagLines[s].advance (m);
        if (blendOn)
            blend.twin[s].advance (m);
    }

    for (int s = 0; s < 2; ++s)
    {
        view.modelId[s] = slots[s].model;
        view.running[s] = run[s];
    }
    // Comes after the view is filled, since it wipes the slots whose model ids the alignment still
    // needs.
    if (resetTaken)
        startEmpty();
    return view;
}

// Feeds a model n samples of past input from the ring, starting at absolute position from, and
// discards the output in warmBuf. It brings the model's internal state and its cursor closer to
// the present. No level ramp is needed, as nobody hears this output.
void RigAudio::prime (int e, std::int64_t from, int n, int chans) noexcept
{
    EntryRun& run = runs[e];
    auto& stage = shared.models[e].stage;
    const float level = shared.levelCompensation.load (std::memory_order_relaxed) ? run.gain : 1.0f;
    const int piece = std::max (1, hostBlock);
    for (int done = 0; done < n;)
    {
        // The scratch buffers hold hostBlock samples, so a longer stretch goes through in pieces.
        const int len = std::min (piece, n - done);
        float* dst[2] {};
        for (int c = 0; c < chans; ++c)
        {
            dst[c] = warmBuf[c].data();
            const float* r = ring[c].data();
            // Positions grow without wrapping; the mask alone maps them onto the ring.
            for (int k = 0; k < len; ++k)
                dst[c][k] = r[(from + done + k) & ringMask] * level;
        }
        stage.process (dst, chans, len, true);
        done += len;
    }
    run.level = level;
    run.played += static_cast<std::uint64_t> (n);
    run.cursor = from + n;
    primed += static_cast<std::uint64_t> (n);
}

// Runs the models this chunk needs on the same input: slot 0's into ch, slot 1's into slotB, the
// warm ones into scratch. Models that lost their place then catch up from the ring, and so are
// heard from a later chunk at the earliest. Positions are absolute sample counts, start being the
// chunk's first and end one past its last.
void RigAudio::runModels (float* const* ch, int numChannels, int m, const Want& want, double f, double g) noexcept
{
    const int chans = std::min (numChannels, hostChannels);
    const std::int64_t start = ringPos, end = ringPos + m;

    // The chunk's input: kept for the slots and the warm models, and in the ring for priming.
    float loudest = 0.0f;
    for (int c = 0; c < chans; ++c)
    {
        // Kept apart because slot 0's model overwrites ch, possibly before other entries have read
        // their input.
        std::copy (ch[c], ch[c] + m, modelInput[c].data());
        float* r = ring[c].data();
        for (int k = 0; k < m; ++k)
        {
            r[(start + k) & ringMask] = ch[c][k];
            loudest = std::max (loudest, std::abs (ch[c][k]));
        }
    }
    if (loudest <= quietLevel)
        quietRun += m;
    else
    {
        // Looks back for the last loud sample to restart the count of quiet ones. If the last loud
        // sample of 64 is at index 50, k stops at 51 and quietRun becomes 13.
        int k = m;
        while (k > 0)
        {
            bool loud = false;
            for (int c = 0; c < chans && ! loud; ++c)
                loud = std::abs (ch[c][k - 1]) > quietLevel;
            if (loud)
                break;
            --k;
        }
        quietRun = m - k;
    }
    // The oldest position that may be read: not before the last cool-down, and not older than the
    // ring's length. With end at 20000 and 16384 samples of ring, that is 3616.
    const std::int64_t validFrom = std::max (ringStart, end - (ringMask + 1));

    // What runs, by priority: the slots' voices with a weight in this chunk, then the wanted ones
    // with a weight at the wanted position, then (while the choice moves) the warm neighbours.
    const bool weighted[2] { std::max (1.0 - f, 1.0 - g) > 0.0, std::max (f, g) > 0.0 };
    const int wantEntry[2] { entryOf (want.voices[0]), entryOf (want.voices[1]) };
    // A slot whose partner's voice was given up on plays in its place.
    const bool standIn[2] { refused (want.voices[1]), refused (want.voices[0]) };
    const bool wantWeighted[2] { want.position < 1.0, want.position > 0.0 };
    const auto needOf = [&] (int e) -> int {
        const EntryRun& run = runs[e];
        if (run.voice == 0)
            return 0;
        int need = 0;
        for (int s = 0; s < 2; ++s)
        {
            if (slots[s].entry == e && (weighted[s] || standIn[s]))
                need = std::max (need, weighted[s] ? 3 : 2);
            if (wantEntry[s] == e && (wantWeighted[s] || standIn[s]))
                need = std::max (need, 2);
        }
        if (need > 0)
            return need;
        if (want.all)
            return 1;
        if (want.rest)
            return 0;
        // While the choice moves: the captured positions next to the heard ones, or without a
        // sweep table what the slots hold and want.
        if (want.table != nullptr)
        {
            for (int k = want.warmFrom; k <= want.warmTo; ++k)
                if (want.table->voices[static_cast<size_t> (k)] == run.voice)
                    return 1;
            return 0;
        }
        return slots[0].entry == e || slots[1].entry == e || wantEntry[0] == e || wantEntry[1] == e ? 1 : 0;
    };

    const bool compensate = shared.levelCompensation.load (std::memory_order_relaxed);
    const int a = slots[0].entry, b = slots[1].entry;
    bool outA = false, outB = false;
    int order[RigShared::bankSize], cold = 0, runsNow = 0;
    int needs[RigShared::bankSize];
    for (int e = 0; e < RigShared::bankSize; ++e)
    {
        EntryRun& run = runs[e];
        auto& stage = shared.models[e].stage;
        needs[e] = needOf (e);
        if (needs[e] == 0)
        {
            // Not run this chunk: it loses its place in the signal and counts as cold. The empty
            // call moves the stage's counter on, so that what it retired can be freed.
            stage.process (nullptr, 0, 0, true);
            run.played = 0;
            run.cursor = -1;
            run.level = compensate ? run.gain : 1.0f;
            continue;
        }
        // The model has not followed the signal up to this chunk, so running it on the live input
        // directly would join two unrelated stretches of sound.
        if (run.cursor != start)
        {
            if (needs[e] > 1 || want.all)
            {
                order[cold++] = e;
                continue;
            }
            // A neighbour kept warm while the knob moves is not needed yet: it warms up on the
            // live input instead of catching up from the ring.
            run.played = 0;
            run.cursor = start;
        }
        float* dst[2] {};
        for (int c = 0; c < chans; ++c)
        {
            dst[c] = e == a ? ch[c] : (e == b ? slotB[c].data() : warmBuf[c].data());
            // Slot 0's entry finds its input in ch already; the others take the kept copy, as ch
            // may hold model output by now.
            if (e != a)
                std::copy (modelInput[c].data(), modelInput[c].data() + m, dst[c]);
        }
        const float levelTarget = compensate ? run.gain : 1.0f;
        // quietRun includes this chunk, so m is added: both the chunk and as many samples as the
        // model remembers before it must be quiet. With a memory of 4000 and m = 64 that is 4064
        // samples. The model must also have finished its prewarm.
        if (run.stateless && quietRun >= static_cast<std::int64_t> (run.memory) + m && run.played >= run.prewarm)
        {
            // Silence for longer than the model remembers: it plays on the output it settled to.
            run.level = levelTarget;
            applyGain (dst, chans, m, levelTarget, levelTarget);
            stage.processHeld (dst, chans, m, true);
        }
        else
        {
            const float from = smoothGain (run.level, levelTarget, m);
            applyGain (dst, chans, m, from, run.level);
            stage.process (dst, chans, m, true);
            ++runsNow;
        }
        // Both slots may hold the same entry; it runs once, and slot 1 gets a copy.
        if (e == a && e == b)
            for (int c = 0; c < chans; ++c)
                std::copy (ch[c], ch[c] + m, slotB[c].data());
        outA = outA || e == a;
        outB = outB || e == b;
        run.played += static_cast<std::uint64_t> (m);
        run.cursor = end;
    }

    // Slots without a live model this chunk are silent (the fade hides them).
    for (int c = 0; c < chans; ++c)
    {
        if (! outA)
            std::fill (ch[c], ch[c] + m, 0.0f);
        if (! outB)
            std::fill (slotB[c].data(), slotB[c].data() + m, 0.0f);
    }

    // Cold models catch up from the ring, the most needed first, within the chunk's budget.
    for (int i = 1; i < cold; ++i)
        for (int j = i; j > 0 && needs[order[j]] > needs[order[j - 1]]; --j)
            std::swap (order[j], order[j - 1]);
    // Real-time work is limited to primeBlocks chunks' worth of samples, shared by the cold
    // models. The present moves on by m meanwhile, so one model gains at most primeBlocks - 1
    // chunks on it per call. Offline there is no limit, and a model catches up in one go.
    std::int64_t budget = want.all ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t> (primeBlocks) * m;
    for (int i = 0; i < cold && budget > 0; ++i)
    {
        const int e = order[i];
        EntryRun& run = runs[e];
        // A cursor inside the valid range belongs to a model that got part of the way last time
        // and simply continues.
        if (run.cursor < validFrom || run.cursor > end)
        {
            // Cold (or fallen out of the ring): it starts over from its prewarm before the present.
            run.played = 0;
            // Goes back by the prewarm or the memory, whichever is longer, but not beyond the
            // ring. With 4000 and 6000 samples and end at 20000 the cursor starts at 14000.
            // Shortly after a cool-down there is less history; the model then counts as ready only
            // after playing the remainder of its prewarm.
            const auto history = std::min<std::uint64_t> (std::max (run.prewarm, run.memory), static_cast<std::uint64_t> (ringMask + 1));
            run.cursor = std::max (validFrom, end - static_cast<std::int64_t> (history));
        }
        // With the budget used up the cursor stops short of end, and the next chunk carries on
        // from there.
        const auto n = static_cast<int> (std::min (budget, end - run.cursor));
        if (n > 0)
        {
            prime (e, run.cursor, n, chans);
            budget -= n;
            ++runsNow;
        }
    }
    // The others keep their place (a model that moved on runs nothing more this chunk).
    for (int i = 0; i < cold; ++i)
        shared.models[order[i]].stage.process (nullptr, 0, 0, true);
    // Moved on last, so that a model whose cursor reached end now matches ringPos and passes
    // modelReady() in the next chunk.
    ringPos = end;
    lastRuns = runsNow;
}
} // namespace brightloom::rigplayer
