#pragma once

#include "dsp/AmpEq.h"
#include "dsp/Biquad.h"
#include "dsp/Chain.h"
#include "dsp/Chorus.h"
#include "dsp/Drive.h"
#include "dsp/EnvelopeFilter.h"
#include "dsp/Limiter.h"
#include "dsp/Octave.h"
#include "dsp/Phaser.h"
#include "dsp/Reverb.h"
#include "dsp/TempoDelay.h"

#include <atomic>
#include <vector>

namespace zephyramp::dsp
{
/** The bass chain's fading effect slot around the delay or the reverb: a 15 ms presence fade and a
    300 Hz high-pass on the added signal, so the echo or tail never muddies the bass. */
struct EffectSlot
{
    using HighPass = Biquad<BiquadForm::doubleState>;

    /** Prepare path: the Butterworth high-pass at min(0.45 fs, 300) Hz, the fade step, the fade value. */
    void prepare (const ChainSpec& spec, bool present) noexcept;

    bool prepared = false;
    float fade = 0.0f;
    float fadeStep = 1.0f;
    HighPass highPass[2];
    bool active = false;
    bool woke = true;
};

/** Every effect stage of the chain with the slot adapters that plug them into a Chain: amp EQ,
    octave (bass and guitar instances), envelope filter, drive, chorus, phaser, tempo delay and
    reverb (bass and guitar instances, the bass ones inside their effect slots).

    resolve and attach run on the message thread; the slots' prepare runs from Chain::prepare with
    audio stopped; everything else on the audio thread without locks or allocation. */
class EffectStages
{
public:
    EffectStages();
    ~EffectStages();

    /** Plugs every stage into its chain slot; the chain must outlive these stages' use. */
    void attach (Chain& chain) noexcept;

    /** How long the delay and the reverb of the product's road ring on, seconds. */
    float delayTailSeconds (bool bass) const noexcept;
    float reverbTailSeconds (bool bass) const noexcept;

    AmpEq ampEq;
    OctaveDown bassOctave, guitarOctave;
    EnvelopeFilter envelope;
    DriveTone drive[2];
    Chorus chorus;
    Phaser phaser;
    TempoDelay bassDelay, guitarDelay;
    Reverb bassReverb, guitarReverb;
    EffectSlot delaySlot, reverbSlot;

    /** The effective amp EQ settings of this block (the bass form for bass products). */
    AmpEqSettings ampEqSettings (const ChainParameters& params) const noexcept;
    Phaser::Settings phaserSettings (const ChainParameters& params) const noexcept;

private:
    struct Slot;
    struct AmpEqSlot;
    struct OctaveSlot;
    struct EnvelopeSlot;
    struct DriveSlot;
    struct ChorusSlot;
    struct PhaserSlot;
    struct DelaySlot;
    struct ReverbSlot;

    void prepare (const ChainSpec& spec);
    void runOctave (SlotBlock& b) noexcept;
    void runDrive (SlotBlock& b) noexcept;
    void runChorus (float* const* ch, int numChannels, int n, const ChainSettings& s) noexcept;
    void runPhaser (SlotBlock& b) noexcept;
    void runDelay (float* const* ch, int numChannels, int n, const ChainSettings& s, bool enabled) noexcept;
    void runReverb (float* const* ch, int numChannels, int n, const ChainSettings& s, bool enabled) noexcept;
    void syncGuitarDelay() noexcept;
    void syncGuitarReverb() noexcept;
    template <typename Effect>
    void runEffectSlot (EffectSlot& slot, Effect& effect, bool present, bool enabled, float* const* ch, int numChannels, int n) noexcept;

    Chain* chain = nullptr;
    ChainSpec spec;
    int eqChannels = 2;
    bool guitarDelayPrepared = false, guitarReverbPrepared = false;

    Chorus::Settings chorusApplied;
    bool chorusConfigured = false;

    bool driveActive = false, driveInitialised = false;
    int driveChannels = 0;
    FixedDelay driveDry;
    std::vector<float> driveScratch[2];

    std::vector<float> phaserScratch[2];
    std::vector<float> slotDry[2];

    Slot* slots[8] {};
};
} // namespace zephyramp::dsp
