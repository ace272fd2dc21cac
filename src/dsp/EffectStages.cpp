/*
 * Puts the amp EQ, octave, envelope, drive, chorus, phaser, delay and reverb behind slot objects
 * that a Chain holds by pointer. The slots carry just a reference to the EffectStages that owns
 * them; effects, scratch buffers and flags live there. attach hands the slots to a chain, prepare
 * sizes the effects from the spec and the chain's parameters, and process works on the block in
 * place, choosing a bass or guitar version where there are two. Where advance is overridden, the
 * effect runs for n samples with null channels, so its time moves on without audio. The bass delay
 * and reverb share one fade routine, runEffectSlot, and one pair of dry buffers.
 */
#include "dsp/EffectStages.h"
#include "dsp/Ramp.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zephyramp::dsp
{
namespace
{
using P = ChainParameters;

// Turns a float parameter into an integer choice between lo and hi. Under the default rounding
// mode a tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int roundHalfEven (float v, int lo, int hi) noexcept
{
    // std::clamp passes NaN through and casting NaN to int is undefined, so it has to leave here.
    if (std::isnan (v))
        return lo;
    // The inner clamp, one step wider than the range, brings huge and infinite values near it
    // before rounding; the outer one settles the result. With 0 to 12, a value of 1e30 becomes 13,
    // then 12.
    return static_cast<int> (std::clamp (std::nearbyint (std::clamp (static_cast<double> (v), lo - 1.0, hi + 1.0)), double (lo), double (hi)));
}

// Equality with a relative tolerance, plus a tiny absolute one for values so near zero that the
// relative bound vanishes. runEffectSlot uses it to tell whether a fade has arrived.
bool approximatelyEqual (float a, float b) noexcept
{
    // A non-finite first argument never counts as equal, not even to itself.
    if (! std::isfinite (a))
        return false;
    const float d = std::abs (a - b);
    return d <= 1.1754944e-38f || d <= std::max (std::abs (a), std::abs (b)) * 1.1920929e-07f;
}
} // namespace

// Sets the slot's fade and high-pass filters to a fresh start. It leaves `prepared` alone, so the
// callers can store the effect's own prepare result there beforehand.
void EffectSlot::prepare (const ChainSpec& spec, bool present) noexcept
{
    const double fs = spec.sampleRate;
    // The corner is 300 Hz; the cap at 0.45 of the sample rate keeps it below half the rate, where
    // a digital filter's corner must lie.
    const BiquadCoeffs k = biquad::butterworth (true, std::min (0.45 * fs, 300.0), fs);
    for (auto& h : highPass)
    {
        h.coeffs = k;
        h.clear();
    }
    fadeStep = StageFade::stepFor (fs);
    // The fade begins at its end value, so an effect that is present at the start is heard at full
    // level at once instead of fading in.
    fade = present ? 1.0f : 0.0f;
    active = false;
}

// Base of the slots below. It refers back to the owning EffectStages, so a slot must not be used
// after that object is gone.
struct EffectStages::Slot : ChainSlot
{
    explicit Slot (EffectStages& f) : fx (f) {}
    EffectStages& fx;

    /** The bass snapshot of the attached chain's parameters; the defaults when none is attached. */
    ChainSettings startSettings() const noexcept
    {
        ChainSettings s;
        if (fx.chain != nullptr)
            readChainSettings (s, fx.chain->params, 0.0);
        return s;
    }

    /** Two channels when the processor has two or more on either side, else one. */
    static int stereoChannels (const ChainSpec& spec) noexcept { return std::max (spec.totalInputs, spec.totalOutputs) >= 2 ? 2 : 1; }

    /** Sizes the dry copies the bass delay and reverb blend against. */
    void prepareDry (const ChainSpec& spec)
    {
        // At least one sample is allocated even for a zero block size. The delay and reverb slots
        // both size these same buffers, which works because runEffectSlot refills them before
        // reading and keeps nothing in them between calls.
        for (auto& d : fx.slotDry)
            d.assign (static_cast<size_t> (std::max (1, spec.maxBlock)), 0.0f);
    }
};

struct EffectStages::AmpEqSlot : Slot
{
    using Slot::Slot;
    void prepare (const ChainSpec& spec) override
    {
        fx.ampEq.prepare (spec.withChannels (stereoChannels (spec)));
        // Loads the chain's EQ values before the first block; process then refreshes them from the
        // block.
        if (fx.chain != nullptr)
            fx.ampEq.update (fx.ampEqSettings (fx.chain->params));
    }
    void process (SlotBlock& b) noexcept override
    {
        // A block without parameters is still equalised, with the settings applied last.
        if (b.params != nullptr)
            fx.ampEq.update (fx.ampEqSettings (*b.params));
        fx.ampEq.process (b.channels, b.numChannels, b.numSamples);
    }
};

// Holds a bass octave on one channel and a guitar octave on up to two. Both are prepared here;
// runOctave picks one per block.
struct EffectStages::OctaveSlot : Slot
{
    using Slot::Slot;
    void prepare (const ChainSpec& spec) override
    {
        // runChorus and runEffectSlot later read bassChannels from this stored spec, so this
        // prepare must have run before they process audio.
        fx.spec = spec;
        fx.bassOctave.prepare (spec.withChannels (1));
        fx.guitarOctave.prepare (spec.withChannels (stereoChannels (spec)));
        fx.bassOctave.configure (startSettings());
    }
    void process (SlotBlock& b) noexcept override { fx.runOctave (b); }
    void advance (int n, const ChainSettings& s) noexcept override
    {
        // Just the bass octave is moved on here; the guitar octave has no part in advance.
        fx.bassOctave.configure (s);
        fx.bassOctave.process (nullptr, 0, n);
    }
};

struct EffectStages::EnvelopeSlot : Slot
{
    using Slot::Slot;
    void prepare (const ChainSpec& spec) override
    {
        fx.envelope.prepare (spec.withChannels (1));
        fx.envelope.configure (startSettings());
    }
    void process (SlotBlock& b) noexcept override
    {
        // With no settings or an unprepared envelope the block is left untouched.
        if (! fx.envelope.isPrepared() || b.settings == nullptr)
            return;
        fx.envelope.configure (*b.settings);
        // The detector signal comes from the chain when it reports one as fitted; otherwise the
        // envelope is handed null. advance makes the same choice, so both paths follow the same
        // source.
        const float* detector = (fx.chain != nullptr && fx.chain->envelopeDetectorFitted()) ? fx.chain->envelopeDetector() : nullptr;
        fx.envelope.process (b.channels, std::min (b.numChannels, 1), b.numSamples, detector);
    }
    void advance (int n, const ChainSettings& s) noexcept override
    {
        if (! fx.envelope.isPrepared())
            return;
        fx.envelope.configure (s);
        const float* detector = (fx.chain != nullptr && fx.chain->envelopeDetectorFitted()) ? fx.chain->envelopeDetector() : nullptr;
        fx.envelope.process (nullptr, 0, n, detector);
    }
};

// Two mono drive units, one per channel, beside a two-channel delay line for the dry signal.
struct EffectStages::DriveSlot : Slot
{
    using Slot::Slot;
    void prepare (const ChainSpec& spec) override
    {
        for (auto& unit : fx.drive)
            unit.prepare (spec.withChannels (1));
        // The dry line is as long as the drive's latency, so that dry and driven samples line up
        // when runDrive blends them.
        fx.driveDry.prepare (spec.withChannels (2), DriveTone::latencySamples);
        for (auto& s : fx.driveScratch)
            s.assign (static_cast<size_t> (std::max (1, spec.maxBlock)), 0.0f);
        fx.driveActive = false;
        fx.driveInitialised = false;
        fx.driveChannels = 0;
    }
    void process (SlotBlock& b) noexcept override { fx.runDrive (b); }
    void reset() noexcept override
    {
        // Nothing is cleared here. Lowering the flags makes the next runDrive clear the dry delay
        // and reset both units before they are heard.
        fx.driveActive = false;
        fx.driveInitialised = false;
        fx.driveChannels = 0;
    }
};

struct EffectStages::ChorusSlot : Slot
{
    using Slot::Slot;
    void prepare (const ChainSpec& spec) override
    {
        fx.chorus.prepare (spec.withChannels (spec.bassChannels));
        // Forces the next runChorus to configure the chorus even if the new settings match those
        // applied before.
        fx.chorusConfigured = false;
    }
    void process (SlotBlock& b) noexcept override
    {
        if (b.settings != nullptr)
            fx.runChorus (b.channels, b.numChannels, b.numSamples, *b.settings);
    }
    void advance (int n, const ChainSettings& s) noexcept override { fx.runChorus (nullptr, 0, n, s); }
};

struct EffectStages::PhaserSlot : Slot
{
    using Slot::Slot;
    void prepare (const ChainSpec& spec) override
    {
        // Without a chain the phaser is prepared with its default settings.
        const Phaser::Settings s = fx.chain != nullptr ? fx.phaserSettings (fx.chain->params) : Phaser::Settings {};
        fx.phaser.prepare (spec.withChannels (2), s);
        for (auto& v : fx.phaserScratch)
            v.assign (static_cast<size_t> (std::max (1, spec.maxBlock)), 0.0f);
    }
    void process (SlotBlock& b) noexcept override { fx.runPhaser (b); }
};

// Prepares the bass delay in any case and the guitar delay just for a guitar product. The reverb
// slot below follows the same pattern.
struct EffectStages::DelaySlot : Slot
{
    using Slot::Slot;
    void prepare (const ChainSpec& spec) override
    {
        const ChainSettings s = startSettings();
        // No attached chain counts as bass, the same rule runDelay uses, so the version prepared
        // is the version run.
        const bool bass = fx.chain == nullptr || fx.chain->params.product.bass;
        fx.delaySlot.prepared = fx.bassDelay.prepare (spec.withChannels (spec.bassChannels));
        fx.delaySlot.prepare (spec, s.delayPresent);
        fx.bassDelay.configure (s);
        // For bass the && stops early: the guitar delay is not prepared and its flag becomes
        // false.
        fx.guitarDelayPrepared = ! bass && fx.guitarDelay.prepare (spec.withChannels (stereoChannels (spec)));
        prepareDry (spec);
        if (! bass)
            fx.syncGuitarDelay();
    }
    void process (SlotBlock& b) noexcept override
    {
        if (b.settings != nullptr)
            fx.runDelay (b.channels, b.numChannels, b.numSamples, *b.settings, b.enabled);
    }
    // There is no block to carry an enabled flag here, so it is taken from the settings.
    void advance (int n, const ChainSettings& s) noexcept override { fx.runDelay (nullptr, 0, n, s, s.delayOn); }
};

struct EffectStages::ReverbSlot : Slot
{
    using Slot::Slot;
    void prepare (const ChainSpec& spec) override
    {
        const ChainSettings s = startSettings();
        // Must agree with the test in runReverb, otherwise a reverb that was not prepared could be
        // chosen.
        const bool bass = fx.chain == nullptr || fx.chain->params.product.bass;
        fx.reverbSlot.prepared = fx.bassReverb.prepare (spec.withChannels (spec.bassChannels));
        fx.reverbSlot.prepare (spec, s.reverbPresent);
        fx.bassReverb.configure (s.reverbType, s.reverbMix, s.reverbDecay, s.reverbPredelayMs, s.reverbHpfHz);
        fx.guitarReverbPrepared = ! bass && fx.guitarReverb.prepare (spec.withChannels (stereoChannels (spec)));
        prepareDry (spec);
        if (! bass)
            fx.syncGuitarReverb();
    }
    void process (SlotBlock& b) noexcept override
    {
        if (b.settings != nullptr)
            fx.runReverb (b.channels, b.numChannels, b.numSamples, *b.settings, b.enabled);
    }
    void advance (int n, const ChainSettings& s) noexcept override { fx.runReverb (nullptr, 0, n, s, s.reverbOn); }
};

// The position in the array is the slot's identity: attach maps these indices to the chain's named
// slots, so the two lists must change together.
EffectStages::EffectStages()
{
    slots[0] = new AmpEqSlot (*this);
    slots[1] = new OctaveSlot (*this);
    slots[2] = new EnvelopeSlot (*this);
    slots[3] = new DriveSlot (*this);
    slots[4] = new ChorusSlot (*this);
    slots[5] = new PhaserSlot (*this);
    slots[6] = new DelaySlot (*this);
    slots[7] = new ReverbSlot (*this);
}

EffectStages::~EffectStages()
{
    // The array owns the slots; the pointers a chain received in attach do not, and they dangle
    // from here on.
    for (auto* s : slots)
        delete s;
}

// Stores the chain's address and gives it the slots, so neither object may be used through the
// other after one is destroyed. Call it before prepare: the slots then start from the chain's
// parameters instead of defaults.
void EffectStages::attach (Chain& c) noexcept
{
    chain = &c;
    c.slots.ampEq = slots[0];
    c.slots.octave = slots[1];
    c.slots.envelope = slots[2];
    c.slots.drive = slots[3];
    c.slots.chorus = slots[4];
    c.slots.phaser = slots[5];
    c.slots.delay = slots[6];
    c.slots.reverb = slots[7];
}

float EffectStages::delayTailSeconds (bool bass) const noexcept
{
    return bass ? bassDelay.tailSeconds() : guitarDelay.tailSeconds();
}

float EffectStages::reverbTailSeconds (bool bass) const noexcept
{
    return bass ? bassReverb.tailSeconds() : guitarReverb.tailSeconds();
}

// Builds the EQ settings from the parameters. A missing value falls back to the AmpEqSettings
// default held in `d`, a missing switch reads as off, and a bass product gets the result converted
// by bassForm.
AmpEqSettings EffectStages::ampEqSettings (const ChainParameters& params) const noexcept
{
    AmpEqSettings d, s;
    auto value = [&params] (P::Key id, double absent) { return static_cast<double> (params.get (id, static_cast<float> (absent))); };
    s.hpfOn = params.get (P::preampEqHpfOn, 0.0f) > 0.5f;
    s.hpfHz = value (P::preampEqHpfHz, d.hpfHz);
    // The parameter holds a choice, not a slope, so it goes through slopeOfChoice; the default is
    // already a slope and must bypass that.
    s.hpfSlope = params.has (P::preampEqHpfSlope) ? AmpEqSettings::slopeOfChoice (params.get (P::preampEqHpfSlope, 1.0f)) : d.hpfSlope;
    s.loDb = value (P::preampEqLoDb, d.loDb);
    s.loHz = value (P::preampEqLoHz, d.loHz);
    s.b1Db = value (P::preampEqB1Db, d.b1Db);
    s.b1Hz = value (P::preampEqB1Hz, d.b1Hz);
    s.b1Q = value (P::preampEqB1Q, d.b1Q);
    s.b2Db = value (P::preampEqB2Db, d.b2Db);
    s.b2Hz = value (P::preampEqB2Hz, d.b2Hz);
    s.b2Q = value (P::preampEqB2Q, d.b2Q);
    s.b3On = params.get (P::preampEqB3On, 0.0f) > 0.5f;
    s.b3Db = value (P::preampEqB3Db, d.b3Db);
    s.b3Hz = value (P::preampEqB3Hz, d.b3Hz);
    s.b3Q = value (P::preampEqB3Q, d.b3Q);
    s.hiDb = value (P::preampEqHiDb, d.hiDb);
    s.hiHz = value (P::preampEqHiHz, d.hiHz);
    s.lpfOn = params.get (P::preampEqLpfOn, 0.0f) > 0.5f;
    s.lpfHz = value (P::preampEqLpfHz, d.lpfHz);
    s.lpfSlope = params.has (P::preampEqLpfSlope) ? AmpEqSettings::slopeOfChoice (params.get (P::preampEqLpfSlope, 1.0f)) : d.lpfSlope;
    return params.product.bass ? s.bassForm() : s;
}

Phaser::Settings EffectStages::phaserSettings (const ChainParameters& params) const noexcept
{
    Phaser::Settings s;
    // The parameter is a percentage and the phaser takes a fraction: 40 becomes 0.4.
    s.mix = params.get (P::phaserMix, 0.0f) / 100.0f;
    s.rateHz = params.get (P::phaserRate, 0.5f);
    s.depth = params.get (P::phaserDepth, 1.0f);
    s.feedback = params.get (P::phaserFeedback, 0.0f);
    // A two-way choice: 0 gives 4 stages, 1 gives 6.
    s.stages = params.get (P::phaserStages, 0.0f) > 0.5f ? 6 : 4;
    return s;
}

// Bass runs on the first channel from the block's settings. Guitar runs on up to two channels
// straight from the parameters.
void EffectStages::runOctave (SlotBlock& b) noexcept
{
    if (b.params == nullptr)
        return;
    const ChainParameters& p = *b.params;
    if (p.product.bass)
    {
        if (b.settings != nullptr)
            bassOctave.configure (*b.settings);
        bassOctave.process (b.channels, std::min (b.numChannels, 1), b.numSamples);
        return;
    }
    // The octave borrows the gate's threshold while the gate row is on, limited to -90 to -20, so
    // -10 acts as -20. With the row off or no such parameter it uses -50.
    const float threshold = (p.rowEnabled (rowGate) && p.has (P::gateThreshold)) ? std::clamp (p.get (P::gateThreshold, -50.0f), -90.0f, -20.0f) : -50.0f;
    // Switching the row off sets the level to 0 rather than skipping the effect, so the guitar
    // octave keeps processing the signal.
    const float level = (p.product.guitarOctave && p.rowEnabled (rowOctave)) ? p.get (P::octave, 0.0f) : 0.0f;
    guitarOctave.configure (threshold, level, p.get (P::octaveToneHz, 120.0f));
    if (chain != nullptr)
        chain->octaveActive = level > 0.0f;
    guitarOctave.process (b.channels, std::min (b.numChannels, 2), b.numSamples);
}

// Drives up to two channels in place against a delayed dry copy. The dry delay runs even while the
// drive is off, so switching the drive does not change the timing of the signal.
void EffectStages::runDrive (SlotBlock& b) noexcept
{
    const int n = b.numSamples;
    const int K = std::min (b.numChannels, 2);
    if (K < 1 || b.channels == nullptr || b.params == nullptr)
        return;
    if (! driveActive)
    {
        // After prepare or reset the delay line may hold old audio, which would otherwise come out
        // at the start of this block.
        driveDry.clear();
        driveActive = true;
    }
    if (n > static_cast<int> (driveScratch[0].size()))
        return;
    // From here on `dry` holds the delayed input, while b.channels still holds the undelayed input
    // that feeds the drive.
    float* dry[2] = { driveScratch[0].data(), driveScratch[1].data() };
    driveDry.process (b.channels, dry, K, n);

    const FadeRamp& ramp = b.ramp;
    // Fully off: the output is the delayed dry signal, and the lowered flag makes the units start
    // from a reset state when the drive returns.
    if (! ramp.active && ramp.to <= 0.0f)
    {
        driveInitialised = false;
        driveChannels = 0;
        for (int c = 0; c < K; ++c)
            std::memcpy (b.channels[c], dry[c], static_cast<size_t> (n) * sizeof (float));
        return;
    }
    if (! driveInitialised)
    {
        drive[0].reset();
        drive[1].reset();
        driveChannels = 2;
        driveInitialised = true;
    }
    const DriveTone::Knobs knobs { b.params->get (P::driveGain, 5.0f), b.params->get (P::driveTone, 5.0f), b.params->get (P::driveVolume, 0.0f) };
    // A second unit that sat out mono blocks has stale state. Going from one channel to two resets
    // it; both were just reset after a fresh start, hence the 2 above.
    if (driveChannels < K)
        drive[1].reset();
    driveChannels = K;
    for (int c = 0; c < K; ++c)
        if (drive[c].isReady())
            drive[c].process (b.channels[c], n, knobs);
    // Blends from dry to driven by weight: dry 0.4, driven 0.8 and weight 0.25 give 0.5. With no
    // active ramp the driven signal stands as it is.
    if (ramp.active)
        for (int c = 0; c < K; ++c)
            for (int j = 0; j < n; ++j)
                b.channels[c][j] = dry[c][j] + (b.channels[c][j] - dry[c][j]) * ramp.weight (j);
}

// Switched off, the chorus keeps running with depth and mix at 0. An amount of 0.5 gives a depth
// of 1.5 ms and a mix of 0.5.
void EffectStages::runChorus (float* const* ch, int numChannels, int n, const ChainSettings& s) noexcept
{
    const float amount = s.chorusOn ? s.chorusAmount : 0.0f;
    Chorus::Settings next = chorusConfigured ? chorusApplied : chorus.settings();
    // A NaN or infinite amount leaves depth and mix as they were last applied.
    if (std::isfinite (amount))
    {
        const float a = std::clamp (amount, 0.0f, 1.0f);
        next.depthMs = 3.0f * a;
        next.mix = a;
    }
    next.rateHz = s.chorusRateHz;
    next.crossoverHz = s.chorusCrossoverHz;
    next.baseDelayMs = 8.0f;
    // Reconfigures on a change of bytes. A difference without meaning, such as -0 against 0, costs
    // one extra configure, while an unchanged NaN does not trigger one per block.
    if (! chorusConfigured || std::memcmp (&next, &chorusApplied, sizeof (Chorus::Settings)) != 0)
    {
        chorus.configure (next);
        chorusApplied = next;
        chorusConfigured = true;
    }
    if (chorus.isPrepared())
        chorus.process (ch, ch != nullptr ? std::min (numChannels, spec.bassChannels) : 0, n);
}

void EffectStages::runPhaser (SlotBlock& b) noexcept
{
    if (b.params == nullptr || b.numChannels < 1 || ! b.params->has (P::phaserMix))
        return;
    const ChainParameters& p = *b.params;
    if (p.product.bass || ! p.product.guitarPhaser)
    {
        // Lowering `started` in the silent cases makes the phaser restart when it is next heard,
        // instead of resuming from old state.
        phaser.started = false;
        return;
    }
    const FadeRamp& ramp = b.ramp;
    if (! ramp.active && ramp.to <= 0.0f)
    {
        phaser.started = false;
        return;
    }
    const Phaser::Settings s = phaserSettings (p);
    if (! phaser.started)
    {
        phaser.restart (s);
        phaser.started = true;
    }
    const int K = std::min (b.numChannels, 2);
    const int n = b.numSamples;
    // A steady phaser needs no dry copy and works in place. A block longer than the scratch takes
    // this path too, because its dry copy would not fit.
    if (! ramp.active || n > static_cast<int> (phaserScratch[0].size()))
    {
        phaser.process (b.channels, K, n, s);
        return;
    }
    for (int c = 0; c < K; ++c)
        std::memcpy (phaserScratch[c].data(), b.channels[c], static_cast<size_t> (n) * sizeof (float));
    phaser.process (b.channels, K, n, s);
    for (int c = 0; c < K; ++c)
    {
        const float* dry = phaserScratch[c].data();
        for (int j = 0; j < n; ++j)
            b.channels[c][j] = dry[j] + (b.channels[c][j] - dry[j]) * ramp.weight (j);
    }
}

// Runs a bass effect with a fade that follows `present`. The output is dry plus the high-passed
// difference between wet and dry, scaled by the fade, so below the filter's corner the dry signal
// dominates. `enabled` does not stop the effect; it decides when the wake-up flag is passed.
template <typename Effect>
void EffectStages::runEffectSlot (EffectSlot& slot, Effect& effect, bool present, bool enabled, float* const* ch, int numChannels, int n) noexcept
{
    const float T = present ? 1.0f : 0.0f;
    const float C = slot.fade;
    int r = 0;
    float E = C;
    if (! (std::isfinite (C) && approximatelyEqual (C, T)) && n >= 1)
    {
        const float step = std::max (slot.fadeStep, 1e-9f);
        // r is the ramp length in this block, E the fade at its end. With a step of 1/1024 and 512
        // samples, a fade-in ends the first block at 0.5 and the second at 1; the third has no
        // ramp. The floor on `step` avoids dividing by zero.
        r = static_cast<int> (std::clamp (std::ceil (std::abs (T - C) / step), 1.0f, static_cast<float> (n)));
        E = T == 1.0f ? std::min (C + static_cast<float> (r) * slot.fadeStep, 1.0f) : std::max (C - static_cast<float> (r) * slot.fadeStep, 0.0f);
        slot.fade = E;
    }
    const bool ramping = r > 0;
    // An effect that is no longer present keeps running until its fade-out is done.
    const bool run = slot.prepared && (present || ramping);
    if (run)
    {
        slot.active = true;
        bool f = false;
        if (enabled)
        {
            // The wake-up is used up by the first enabled run, so an effect that returns disabled
            // still gets the flag once it is enabled.
            f = ! slot.woke;
            slot.woke = false;
        }
        if (ch != nullptr && numChannels > 0)
        {
            const int N = std::min ({ spec.bassChannels, numChannels, 2 });
            const int block = std::max (1, static_cast<int> (slotDry[0].size()));
            // A block longer than the dry buffers is processed in pieces; 1000 samples with
            // buffers of 512 go as 512 and 488.
            for (int done = 0; done < n;)
            {
                const int len = std::min (block, n - done);
                float* piece[2] = { ch[0] + done, N > 1 ? ch[1] + done : nullptr };
                for (int c = 0; c < N; ++c)
                    std::memcpy (slotDry[c].data(), piece[c], static_cast<size_t> (len) * sizeof (float));
                effect.process (piece, N, len, f);
                for (int c = 0; c < N; ++c)
                {
                    const float* dry = slotDry[c].data();
                    auto& hp = slot.highPass[c];
                    for (int j = 0; j < len; ++j)
                    {
                        // The position counts from the start of the block, not of the piece, so
                        // the ramp carries on unbroken across pieces.
                        const int p = done + j;
                        const float g = Ramp<RampForm::divide, 1> { C, E, 0, r }.at (p);
                        const double y = hp.tick (static_cast<double> (piece[c][j]) - dry[j]);
                        piece[c][j] = dry[j] + static_cast<float> (y) * g;
                    }
                    hp.state.clean(); // a bad sample that got in does not stay
                }
                done += len;
            }
        }
        else
        {
            // Without audio the effect still moves on by n samples, and the filters are fed zeros
            // so that their states decay as in silence.
            effect.process (nullptr, 0, n, f);
            for (auto& hp : slot.highPass)
                for (int j = 0; j < n; ++j)
                    hp.tick (0.0);
        }
    }
    // Clears the effect once, either when a fade-out reaches zero or when a slot that was active
    // no longer runs. Lowering `active` prevents a repeat on later blocks, and `woke` marks the
    // next enabled run as a fresh start.
    if ((run && ! present && E <= 0.0f) || (! run && slot.active))
    {
        effect.reset();
        for (auto& hp : slot.highPass)
            hp.clear();
        slot.active = false;
        slot.woke = true;
    }
}

// Passes the chain's delay parameters to the guitar delay, on prepare and again for each guitar
// run, so changes arrive by the next block.
void EffectStages::syncGuitarDelay() noexcept
{
    if (chain == nullptr)
        return;
    const ChainParameters& p = chain->params;
    const double host = chain->meters.hostTempo.load (std::memory_order_relaxed);
    // The host tempo wins if it is above zero and the host switch is on. A host tempo of 0 falls
    // back to the delay's own BPM, 120 if that is missing.
    const double tempo = (host > 0.0 && p.get (P::delayHostTempo, 1.0f) > 0.5f) ? host : static_cast<double> (p.get (P::delayBpm, 120.0f));
    guitarDelay.configure (p.get (P::delaySync, 1.0f) > 0.5f, p.get (P::delayTimeMs, 350.0f), roundHalfEven (p.get (P::delayDiv, 5.0f), 0, 12),
                           tempo, p.get (P::delayRepeats, 35.0f), p.get (P::delayDark, 45.0f), p.get (P::delayOffset, 0.0f),
                           p.get (P::delayMix, 0.0f));
}

void EffectStages::syncGuitarReverb() noexcept
{
    if (chain == nullptr)
        return;
    const ChainParameters& p = chain->params;
    // The type is rounded and limited to the existing reverb types, so an out-of-range parameter
    // cannot select one that does not exist.
    guitarReverb.configure (roundHalfEven (p.get (P::reverbType, 3.0f), 0, Reverb::numTypes - 1), p.get (P::reverbMix, 30.0f),
                            p.get (P::reverbDecay, 1.0f), p.get (P::reverbPredelay, 0.0f), p.get (P::reverbHpfHz, 120.0f));
}

// Bass goes through the shared fade and takes its on state from the settings. Guitar hands
// `enabled` to the delay itself, without runEffectSlot's fade or high-pass.
void EffectStages::runDelay (float* const* ch, int numChannels, int n, const ChainSettings& s, bool enabled) noexcept
{
    if (chain == nullptr || chain->params.product.bass)
    {
        bassDelay.configure (s);
        runEffectSlot (delaySlot, bassDelay, s.delayPresent, s.delayOn, ch, numChannels, n);
        return;
    }
    // If its prepare failed, the guitar delay is kept reset and the block passes unchanged.
    if (! guitarDelayPrepared)
    {
        guitarDelay.reset();
        return;
    }
    syncGuitarDelay();
    guitarDelay.process (ch, ch != nullptr ? std::min (numChannels, 2) : 0, n, enabled);
}

// Mirrors runDelay, with the shared fade for bass and direct processing for guitar. With null
// channels the guitar reverb is given a channel count of 0, which is how advance moves it on.
void EffectStages::runReverb (float* const* ch, int numChannels, int n, const ChainSettings& s, bool enabled) noexcept
{
    if (chain == nullptr || chain->params.product.bass)
    {
        bassReverb.configure (s.reverbType, s.reverbMix, s.reverbDecay, s.reverbPredelayMs, s.reverbHpfHz);
        runEffectSlot (reverbSlot, bassReverb, s.reverbPresent, s.reverbOn, ch, numChannels, n);
        return;
    }
    if (! guitarReverbPrepared)
    {
        guitarReverb.reset();
        return;
    }
    syncGuitarReverb();
    guitarReverb.process (ch, ch != nullptr ? std::min (numChannels, 2) : 0, n, enabled);
}
} // namespace zephyramp::dsp
