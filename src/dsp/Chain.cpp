/*
 * Runs one audio block through an amplifier signal chain whose stages come in one of two fixed
 * orders, bass or guitar. prepare sizes the buffers and sets each fade and gain to its target, so
 * it has to come before the first run. run scrubs and routes the input, keeps a copy for the
 * bypass, then walks a table of steps that share one Road: its channel views, settings snapshot,
 * gate pointer and timings. Boost, output trim, limiter, bypass crossfade and tuner mute follow,
 * and the meters and the timing report are written along the way. Early steps leave facts in the
 * Road that later ones rely on, so the order of the table matters. advanceWithoutChannels moves
 * filters and effects on with silence when there is no audio to process.
 */
#include "dsp/Chain.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

namespace zephyramp::dsp
{
namespace
{
using Clock = std::chrono::steady_clock;
using P = ChainParameters;

/** The bass road's cut between its stages: the high-pass a third of the outer one's, no low-pass. */
inline CutSettings innerCut (const ChainSettings& s) noexcept
{
    return { s.bassHpfOn, s.bassHighPassHz() / 3.0, false, s.bassLowPassHz() };
}

// The steady clock never runs backwards, so an interval measured here cannot come out negative
// when the system time is adjusted.
inline double nsSince (Clock::time_point start) noexcept
{
    return static_cast<double> (std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count());
}

// Decibels to linear gain: -20 dB gives 0.1 and 6 dB about 1.995. At -100 dB and below the result
// is an exact 0, so the bottom of a trim control is true silence. NaN fails the comparison and
// gives 0 as well.
inline float trimGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f; }

// Largest absolute sample over the given channels, 0 when there are none. A NaN sample is passed
// over, because std::max keeps its first argument when the comparison fails.
inline float peakOf (float* const* ch, int numChannels, int n) noexcept
{
    float p = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            p = std::max (p, std::abs (ch[c][i]));
    return p;
}

/** Input samples no audio has (NaN, infinities, beyond 60 dB above full scale) become 0 before a
    stage can keep them: a host may hand one in, and a filter's or a detector's state would carry
    it, or its ringing, for good. A clear buffer is left clear. */
inline void scrubInput (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    constexpr float largest = 1000.0f;
    if (buffer.hasBeenCleared())
        return;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        bool bad = false;
        // The negated comparison is what catches NaN: every comparison with NaN is false, so the
        // negation is true. Writing it as abs > largest would let NaN through. This pass merely
        // reads; the write pointer is taken just for a channel that needs repair.
        for (int j = 0; j < n; ++j)
            bad |= ! (std::abs (x[j]) <= largest);
        if (! bad)
            continue;
        float* y = buffer.getWritePointer (c);
        for (int j = 0; j < n; ++j)
            if (! (std::abs (y[j]) <= largest))
                y[j] = 0.0f;
    }
}

// Weight 0 gives the dry sample and weight 1 the processed one. With dry 0.2, processed 0.6 and
// weight 0.25 the result is 0.2 + 0.4 * 0.25 = 0.3. The dry buffer must hold at least n samples
// and numChannels channels; callers check this before they make the copy.
inline void crossfadeWithDry (float* const* ch, int numChannels, int n, const juce::AudioBuffer<float>& dry, const FadeRamp& r) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        const float* d = dry.getReadPointer (c);
        float* out = ch[c];
        for (int j = 0; j < n; ++j)
            out[j] = d[j] + (out[j] - d[j]) * r.weight (j);
    }
}
} // namespace

Chain::Chain()
{
    for (auto& f : fades)
        f = StageFade {};
}

void Chain::resolve (juce::AudioProcessorValueTreeState& tree, const ChainParameters::ProductFlags& flags)
{
    params.resolve (tree, flags);
}

// Just the bass product fills the snapshot from the parameters. For a guitar product the defaults
// of ChainSettings are put in place, so nothing from an earlier block survives, and the guitar
// steps take most of their values from params directly.
void Chain::snapshot (ChainSettings& s, double tempo) noexcept
{
    if (params.product.bass)
        readChainSettings (s, params, tempo);
    else
        s = ChainSettings {};
}

// 0 means that no tempo is known: no play head, no position, no bpm, NaN or a negative value all
// end there. Readers can therefore test for one value instead of handling each case.
double Chain::hostTempoOf (juce::AudioPlayHead* playHead) noexcept
{
    if (playHead == nullptr)
        return 0.0;
    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return 0.0;
    const auto bpm = position->getBpm();
    if (! bpm.hasValue())
        return 0.0;
    const double t = *bpm;
    return std::isnan (t) ? 0.0 : std::max (t, 0.0);
}

// Allocates and resets everything run needs, so it must not overlap with run, which reads the same
// buffers without a lock. The parameters are captured and the snapshot taken first, because the
// fades, gains and gate below start from those values.
void Chain::prepare (const ChainSpec& spec, double tempo)
{
    const double fs = spec.sampleRate;
    const int maxBlock = spec.maxBlock, inputs = spec.totalInputs, outputs = spec.totalOutputs;
    sampleRate = fs;
    // At least 1, so that the scratch buffers sized from it are never empty and the loops that cut
    // a block into pieces can advance.
    blockSize = std::max (1, maxBlock);
    totalInputs = inputs;
    totalOutputs = outputs;
    preparedOutputs = outputs >= 2 ? 2 : 1;
    bassChannels = std::max (inputs, outputs) >= 2 ? 2 : 1;
    const int scratchChannels = std::clamp (std::max ({ inputs, outputs, 2 }), 2, maxChannels);

    params.capture();
    ChainSettings s;
    snapshot (s, tempo);
    meters.hostTempo.store (static_cast<float> (tempo), std::memory_order_relaxed);

    // Each fade starts at the end its switch asks for, 1 for on and 0 for off. Without this the
    // first block after a prepare would fade stages in or out although nobody touched them.
    const float step = StageFade::stepFor (fs);
    for (int r = 0; r < numChainStages; ++r)
    {
        fades[r].step = step;
        fades[r].value = params.rowEnabled (r) ? 1.0f : 0.0f;
    }
    bassCompFade.step = bassCabFade.step = step;
    // The same condition as in bassCompressor: switched on and an amount above 0. If the two
    // differed, the first block would start a fade.
    bassCompFade.value = (s.compAmount > 0.0f && s.compOn) ? 1.0f : 0.0f;
    bassCabFade.value = s.cabOn ? 1.0f : 0.0f;

    inGain.gain = trimGain (params.get (P::inTrim, 0.0f));
    outGain.gain = trimGain (params.get (P::outTrim, 0.0f));
    tunerMuteGain.gain = 1.0f;
    cabMuteGain.gain = 1.0f;
    // A 15 ms ramp for later changes, with 48000 Hz standing in for a rate that is not positive.
    // Setting current and target together makes the boost start without a ramp.
    boost.reset (fs > 0.0 ? fs : 48000.0, 0.015);
    boost.setCurrentAndTargetValue (boostTarget());
    boostGains.assign (static_cast<size_t> (blockSize), 1.0f);

    cabDryFraction = s.cabDryFraction();
    // Change of the dry fraction per sample for a full swing in 20 ms. At 48000 Hz it is 1000 /
    // 960000, about 0.00104, so 0 to 1 takes 960 samples. The floor of 8000 keeps a zero rate from
    // dividing by zero.
    cabMixStep = static_cast<float> (1000.0 / (std::max (fs, 8000.0) * 20.0));

    // What the chain's slots are prepared with, and what its own stages get: the chain's rate and block.
    ChainSpec slotSpec = spec;
    slotSpec.maxBlock = blockSize;
    slotSpec.bassChannels = bassChannels;
    slotSpec.channels = std::max (inputs, outputs);
    const ChainSpec stage = ChainSpec::of (fs, blockSize, 1);

    learnProbe.prepare (stage);
    demoLoop.prepare (stage);

    for (auto& c : cuts)
        c.prepare (stage.withChannels (2));
    guitarCut.prepare (stage.withChannels (2));

    if (outputs >= 1 && outputs <= 16)
        guitarGate.prepare (stage.withChannels (std::max (inputs, outputs)), 0.0f);
    bassGate.prepare (stage.withChannels (16), s.gateOn ? 1.0f : 0.0f);
    // -1 and NaN stand for no release time handed over yet; the input steps compare against them
    // and configure the gates when the setting differs.
    cachedBassRelease = -1;
    cachedGuitarDecay = std::numeric_limits<float>::quiet_NaN();

    bassComp.prepare (stage);
    bassComp.primeAmount (s.compAmount);
    for (auto& c : guitarComp)
    {
        c.prepare (stage);
        c.primeAmount (params.get (P::comp, 0.0f));
    }
    secondGuitarCompUsed = false;

    // The channel count is tested first, so limiter.prepare is not called for more than 16
    // channels. When the limiter is not available, latency is 0, and limiterDry is prepared with
    // that same number so that its output lines up with the limiter's.
    limiterAvailable = std::max (inputs, outputs) <= 16 && limiter.prepare (stage.withChannels (std::max (inputs, outputs)));
    const int latency = limiterAvailable ? limiter.latencySamples() : 0;
    limiterLatencySamples.store (latency);
    limiterDry.prepare (stage.withChannels (std::max ({ 2, inputs, outputs })), latency);
    // Far from any real ceiling, so the next runLimiter sees a change and configures the limiter.
    lastCeiling = 1e9f;

    // The bypass delay holds the largest reported latency: models, the drive's dry path, the limiter.
    bypass.prepare (stage, latency + 63, bypassed());

    // These buffers hold blockSize samples. Code that uses them checks the block length first: the
    // input mixer splits a longer block into pieces, while the cabinet, the limiter fade and the
    // detector do without their copy. New users of these buffers need such a check too.
    dryScratch.setSize (scratchChannels, blockSize, false, true, false);
    bassCabDry.setSize (bassChannels, blockSize, false, true, false);
    bassMixDry.setSize (bassChannels, blockSize, false, true, false);
    detectorCopy.assign (static_cast<size_t> (blockSize), 0.0f);
    detectorFitted = false;
    mixerScratch.assign (static_cast<size_t> (blockSize), 0.0f);
    mixerChunk = blockSize;
    mixerPrepared = false;
    silence.assign (static_cast<size_t> (blockSize), 0.0f);

    refreshActivity (s);

    // A slot may be null when no stage is plugged in, here and wherever a slot is called.
    for (ChainSlot* slot : { slots.octave, slots.envelope, slots.drive, slots.amp, slots.ampEq, slots.chorus,
                             slots.phaser, slots.delay, slots.reverb })
        if (slot != nullptr)
            slot->prepare (slotSpec);
    if (slots.cabinet != nullptr)
        slots.cabinet->prepare (slotSpec);
}

// The host's bypass parameter wins when it is on. When it is off or absent, the plug-in's own
// bypass parameter decides alone if there is one, and the value from params counts just when that
// pointer is null.
bool Chain::bypassed() const noexcept
{
    if (hostBypassParameter != nullptr && hostBypassParameter->get())
        return true;
    if (bypassParameter != nullptr)
        return bypassParameter->get();
    return params.get (P::bypass, 0.0f) >= 0.5f;
}

// Linear gain the boost should reach, 1 meaning no boost. A bass product and a switched-off amp
// row get 1. Otherwise the selected amp slot decides which parameter engages it: slots 0 and 1
// look for a selector that rounds above 0, other slots for the boost switch. An engaged boost of 6
// dB gives about 1.995.
float Chain::boostTarget() const noexcept
{
    if (params.product.bass || ! params.rowEnabled (rowAmp))
        return 1.0f;
    const int slot = selectedAmpSlot.load (std::memory_order_relaxed);
    bool engaged;
    if (slot == 0)
        engaged = juce::roundToInt (params.get (P::preampSel1, 0.0f)) > 0;
    else if (slot == 1)
        engaged = juce::roundToInt (params.get (P::preampSel2, 0.0f)) > 0;
    else
        engaged = params.get (P::preampBoost, 0.0f) > 0.5f;
    return engaged ? trimGain (params.get (P::outBoost, 0.0f)) : 1.0f;
}

// Ramps the whole buffer towards the target. When there is nothing to scale, or the buffer is
// known to be clear, the gain jumps to the target instead: a change during silence needs no ramp,
// and leaving the old value would cause one later. Skipping the work also avoids taking write
// pointers, which would mark the buffer as not clear.
void Chain::blockRamp (juce::AudioBuffer<float>& buffer, GainRamp& ramp, float target, bool wasClear) noexcept
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() > 0 && n > 0 && ! wasClear)
        ramp.apply (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n, target);
    else
        ramp.gain = target;
}

// Chooses which input feeds channel 0: selector 1 takes the second input, 2 the sum of both,
// anything else the first. The routing word is set in every block, even when the mixer is then
// skipped, so the choice is current when mixing begins.
void Chain::routeInput (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const int selector = inputSelector.load (std::memory_order_relaxed);
    std::uint32_t word;
    if (selector == 1)
        word = InputMixer::makeRouting (InputMixer::Single, 1, 0);
    else if (selector == 2)
        word = InputMixer::makeRouting (InputMixer::SummedPair, 0, 1);
    else
        word = InputMixer::makeRouting (InputMixer::Single, 0, 0);
    inputMixer.setRoutingWord (word);

    const bool bassKind = params.product.bass;
    const bool fold = bassKind || juce::roundToInt (params.get (P::stereoMode, 0.0f)) != 1;
    // Nothing is folded for a single input or for a guitar product in stereo mode 1, where both
    // channels stay separate. Clearing mixerPrepared makes the next folding block set the mixer's
    // routing up afresh. The test for a chunk of 0 also matters for the loop below, which would
    // never advance with it.
    if (buffer.getNumChannels() < 2 || totalInputs < 2 || mixerChunk == 0 || ! fold)
    {
        mixerPrepared = false;
        return;
    }
    if (! mixerPrepared)
    {
        inputMixer.setRouting (3, sampleRate);
        mixerPrepared = true;
    }
    float* ch0 = buffer.getWritePointer (0);
    float* ch1 = buffer.getWritePointer (1);
    // Works in pieces because mixerScratch holds mixerChunk samples: with a chunk of 512, a block
    // of 1200 runs as 512, 512 and 176. The mix is written to scratch and copied back to channel
    // 0; channel 1 keeps its own input.
    for (int done = 0; done < n;)
    {
        const int piece = std::min (mixerChunk, n - done);
        const float* in[] = { ch0 + done, ch1 + done };
        float* out[] = { mixerScratch.data() };
        inputMixer.process (in, 2, out, 1, piece);
        std::memcpy (ch0 + done, mixerScratch.data(), static_cast<size_t> (piece) * sizeof (float));
        done += piece;
    }
}

// Multiplies the channels by the per-sample gains the gate worked out earlier in this block.
// Nothing happens when the gate was not prepared or holds fewer gains than the block needs. All
// channels share the same gains, so gating does not shift the stereo balance.
void Chain::applyGateGains (float* const* ch, int numChannels, int n, const NoiseGate& gate) noexcept
{
    if (! gate.isPrepared() || numChannels <= 0 || gate.gainSamples() < n || n > gate.gainCapacity())
        return;
    const float* g = gate.gains();
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::multiply (ch[c], g, n);
}

// Runs the cabinet with its on/off fade, mixes in the bass product's dry share and applies the
// mute for a missing cabinet, in that order. A bass product uses at most bassChannels channels
// here, a guitar product all its outputs.
void Chain::runCabinet (float* const* ch, int numOutputs, int n, const ChainSettings& s, bool bass) noexcept
{
    const int k = bass ? std::min (numOutputs, bassChannels) : numOutputs;
    StageFade& fade = bass ? bassCabFade : fades[rowCab];
    const bool target = bass ? s.cabOn : params.rowEnabled (rowCab);
    // The cabinet keeps running while it fades out, since the crossfade needs its output until the
    // weight reaches the dry side. The fade advances once per call, so this method must be called
    // once per block.
    const FadeRamp ramp = fade.advance (target, n);
    const bool run = target || ramp.active;

    juce::AudioBuffer<float>& fadeDry = bass ? bassCabDry : dryScratch;
    const bool fadeCopy = ramp.active && n <= fadeDry.getNumSamples() && k <= fadeDry.getNumChannels();
    // Taken before the cabinet overwrites ch in place; the crossfade for the dry share further
    // down needs this plain input as well.
    if (fadeCopy)
        for (int c = 0; c < k; ++c)
            fadeDry.copyFrom (c, 0, ch[c], n);

    // The dry share runs through the cabinet's alignment in every block the cabinet runs, mixed
    // in or not, so that its filters are settled when the mix turns towards it.
    bool mixCopy = false;
    const float d = s.cabDryFraction();
    if (bass)
    {
        if (run && n <= bassMixDry.getNumSamples() && k <= bassMixDry.getNumChannels())
        {
            for (int c = 0; c < k; ++c)
                bassMixDry.copyFrom (c, 0, ch[c], n);
            mixCopy = true;
        }
        // With the cabinet idle the mix jumps to its setting unheard, so switching the cabinet on
        // later does not begin with a glide from an old value.
        if (! run)
            cabDryFraction = d;
    }

    if (slots.cabinet != nullptr)
        slots.cabinet->process (ch, k, n, run);

    if (fadeCopy)
        crossfadeWithDry (ch, k, n, fadeDry, ramp);

    // While the cabinet fades, its alignment of the dry share fades with it: with the cabinet
    // off the dry share is the plain input again. A mix of the dry share alone is the plain
    // input too, as with the cabinet off.
    const bool cabinetHeard = d < 1.0f || cabDryFraction < 1.0f;
    // The order of the conditions matters: alignDry has to run in each block that has a dry copy,
    // while its result and fadeCopy just decide on the crossfade. When it returns false the dry
    // share is still the plain input, and fading it with itself would change nothing.
    if (mixCopy && slots.cabinet != nullptr && slots.cabinet->alignDry (bassMixDry.getArrayOfWritePointers(), k, n, cabinetHeard) && fadeCopy)
        crossfadeWithDry (bassMixDry.getArrayOfWritePointers(), k, n, fadeDry, ramp);

    if (mixCopy && (d > 0.0f || cabDryFraction > 0.0f))
    {
        // Exact comparison works because the glide below clamps to d with min and max, so it lands
        // on d itself and not near it.
        if (cabDryFraction == d)
        {
            if (d >= 1.0f)
                for (int c = 0; c < k; ++c)
                    std::memcpy (ch[c], bassMixDry.getReadPointer (c), static_cast<size_t> (n) * sizeof (float));
            else if (d > 0.0f)
                for (int c = 0; c < k; ++c)
                {
                    const float* dry = bassMixDry.getReadPointer (c);
                    for (int j = 0; j < n; ++j)
                        ch[c][j] = ch[c][j] * (1.0f - d) + dry[j] * d;
                }
        }
        else
        {
            float f = cabDryFraction;
            for (int c = 0; c < k; ++c)
            {
                const float* dry = bassMixDry.getReadPointer (c);
                // Each channel restarts from the same fraction so that all channels glide alike;
                // without this the second would go on where the first stopped. From 0 to 0.5 at
                // 48000 Hz the glide takes 480 samples. The end value, equal for all channels, is
                // stored after the loop for the next block.
                f = cabDryFraction;
                for (int j = 0; j < n; ++j)
                {
                    f = f < d ? std::min (d, f + cabMixStep) : std::max (d, f - cabMixStep);
                    ch[c][j] = (1.0f - f) * ch[c][j] + f * dry[j];
                }
            }
            // With no channels the loop above never runs, so the fraction is moved on here to keep
            // the glide in step with time.
            if (k == 0)
                for (int j = 0; j < n; ++j)
                    f = f < d ? std::min (d, f + cabMixStep) : std::max (d, f - cabMixStep);
            cabDryFraction = f;
        }
    }

    if (! run && slots.cabinet != nullptr)
        slots.cabinet->flush (n);

    // Silence is wanted while the cabinet should run but none is loaded. The ramp covers the
    // change; when it reports no ramp and the target is silence, the channels are cleared
    // outright. This covers all outputs, including those beyond k.
    const float muteTarget = (run && cabinetMissing.load (std::memory_order_relaxed)) ? 0.0f : 1.0f;
    if (! cabMuteGain.ramp (ch, numOutputs, n, muteTarget) && muteTarget < 0.5f)
        for (int c = 0; c < numOutputs; ++c)
            juce::FloatVectorOperations::clear (ch[c], n);
}

// Keeps the delay through this stage the same whether the limiter is on, off or fading, by sending
// the unlimited signal through limiterDry. Both the limiter and the delay are fed in each state
// where buffers allow it, so neither starts from stale samples when the switch turns.
void Chain::runLimiter (float* const* ch, int numOutputs, int n) noexcept
{
    const bool on = params.rowEnabled (rowLimit);
    const FadeRamp ramp = fades[rowLimit].advance (on, n);

    if (limiterAvailable)
    {
        const float ceiling = params.get (P::limiterCeiling, -1.0f);
        // Configures on a changed ceiling alone. NaN is tested separately and always leads to a
        // configure call. The limiter is set one below the parameter, so -1 becomes -2.
        if (std::isnan (ceiling) || std::isnan (lastCeiling) || ! nearlyEqual (ceiling, lastCeiling))
        {
            limiter.configure ({ static_cast<double> (ceiling) - 1.0, 60.0 });
            lastCeiling = ceiling;
        }
    }

    const bool scratchFits = numOutputs <= dryScratch.getNumChannels() && n <= dryScratch.getNumSamples();
    // The limiter works in place, so the delayed dry signal must be taken first. Mixing with an
    // undelayed copy would sum two signals shifted by the latency and colour the sound during the
    // fade.
    if (ramp.active && scratchFits)
    {
        float* dry[maxChannels];
        for (int c = 0; c < numOutputs; ++c)
            dry[c] = dryScratch.getWritePointer (c);
        limiterDry.process (ch, dry, numOutputs, n);
        limiter.process (ch, numOutputs, n);
        for (int c = 0; c < numOutputs; ++c)
            for (int j = 0; j < n; ++j)
                ch[c][j] = (ch[c][j] - dry[c][j]) * ramp.weight (j) + dry[c][j];
    }
    else if (on)
    {
        // There is no output to write to, but the delay line still has to take in this block: a
        // fade-out starting in the next one needs these samples.
        limiterDry.process (ch, nullptr, numOutputs, n);
        limiter.process (ch, numOutputs, n);
    }
    else
    {
        // While off, the limiter works on a copy whose result is dropped. That keeps its state
        // following the signal, so switching it on does not begin from an old passage. The audible
        // path is the delayed input written below.
        if (scratchFits)
        {
            float* copy[maxChannels];
            for (int c = 0; c < numOutputs; ++c)
            {
                copy[c] = dryScratch.getWritePointer (c);
                std::memcpy (copy[c], ch[c], static_cast<size_t> (n) * sizeof (float));
            }
            limiter.process (copy, numOutputs, n);
        }
        limiterDry.process (ch, ch, numOutputs, n);
    }
}

//==============================================================================
// The roads. Each step of a road is one stage or one piece of glue between stages; a step with a
// report slot is timed into it when it says it ran. The stage table's on-switches reach the stages
// through ChainParameters::rowEnabled, the bass snapshot or the slots' enabled flags.

/** One block on its road: the channel views, the counts, the bass snapshot, the placements and the
    times of the report slots. */
struct Chain::Road
{
    // usable is the channel count capped at maxChannels, the size of ch. numChain channels are
    // processed up to the amp, numOut after it, and stereoOut is 0 until a spread step sets it.
    // gate and gateAtEnd are set by the input step and read by copyDetector and finishAmp,
    // ampBlock passes from ampStage to finishAmp.
    juce::AudioBuffer<float>* buffer = nullptr;
    float* ch[maxChannels] {};
    int numChannels = 0, usable = 0, n = 0;
    int numChain = 0, numOut = 0, stereoOut = 0;
    ChainSettings s;
    const NoiseGate* gate = nullptr;
    bool gateAtEnd = false;
    SlotBlock ampBlock;
    bool delayPost = false, reverbPost = false, phaserPresent = false, phaserPost = false, delayOn = false, reverbOn = false;
    double times[numReportSlots] {};
};

// The order carries dependencies: the input step sets the gate pointer, finishAmp needs the block
// from ampStage, a spread step must precede users of stereoOut, and place must precede the pre and
// post steps. Phaser, delay and reverb stand on both sides of the cabinet and run on one of them.
// The tables are static, so the returned span stays valid.
std::span<const Chain::RoadStep> Chain::roadOf (bool bass) noexcept
{
    static constexpr RoadStep bassRoad[] = {
        { slotGate, &Chain::bassInput },
        { noReportSlot, &Chain::copyDetector },
        { slotComp, &Chain::bassCompressor },
        { slotOctave, &Chain::bassOctave },
        { slotEnvelope, &Chain::bassEnvelope },
        { slotAmp, &Chain::ampStage },
        { slotAmpEq, &Chain::ampEqStage },
        { noReportSlot, &Chain::finishAmp },
        { noReportSlot, &Chain::spreadBass },
        { slotChorus, &Chain::bassChorus },
        { noReportSlot, &Chain::place },
        { slotPhaser, &Chain::phaserPre },
        { slotDelay, &Chain::delayPre },
        { slotReverb, &Chain::reverbPre },
        { slotCab, &Chain::cabinetStage },
        { slotPhaser, &Chain::phaserPost },
        { slotDelay, &Chain::delayPost },
        { slotReverb, &Chain::reverbPost },
    };
    static constexpr RoadStep guitarRoad[] = {
        { slotGate, &Chain::guitarInput },
        { slotOctave, &Chain::guitarOctave },
        { slotComp, &Chain::guitarCompressor },
        { slotDrive, &Chain::guitarDrive },
        { slotAmp, &Chain::ampStage },
        { slotAmpEq, &Chain::ampEqStage },
        { noReportSlot, &Chain::finishAmp },
        { noReportSlot, &Chain::spreadGuitar },
        { noReportSlot, &Chain::place },
        { slotPhaser, &Chain::phaserPre },
        { slotDelay, &Chain::delayPre },
        { slotReverb, &Chain::reverbPre },
        { slotCab, &Chain::cabinetStage },
        { slotPhaser, &Chain::phaserPost },
        { slotDelay, &Chain::delayPost },
        { slotReverb, &Chain::reverbPost },
    };
    if (bass)
        return bassRoad;
    return guitarRoad;
}

// For single steps outside the road tables. Time is added just when the step returns true, which
// is how a step says that it did its work.
void Chain::runStep (const RoadStep& step, Road& r) noexcept
{
    if (step.reportSlot == noReportSlot)
    {
        (this->*step.run) (r);
        return;
    }
    const auto start = Clock::now();
    if ((this->*step.run) (r))
        r.times[step.reportSlot] += nsSince (start);
}

void Chain::runRoad (std::span<const RoadStep> steps, Road& r) noexcept
{
    // One clock read per step: the end of a step is the start of the next.
    auto last = Clock::now();
    for (const auto& step : steps)
    {
        // The clock is read even for a step that did not run, so its small cost is dropped rather
        // than charged to the next step. Times are added up because some report slots appear twice
        // on a road.
        const bool ran = (this->*step.run) (r);
        const auto now = Clock::now();
        if (ran && step.reportSlot != noReportSlot)
            r.times[step.reportSlot] += static_cast<double> (std::chrono::duration_cast<std::chrono::nanoseconds> (now - last).count());
        last = now;
    }
}

// The tuner reads channel 0 after the input trim, while its row is on.
bool Chain::tunerTap (Road& r) noexcept
{
    if (! params.rowEnabled (rowTuner))
        return false;
    // Reads through the buffer, because run fills the views in r.ch after this step. Without
    // channels the tuner is given a null pointer together with a count of 0.
    if (slots.tuner != nullptr)
        slots.tuner->write (r.numChannels > 0 ? r.buffer->getReadPointer (0) : nullptr, r.numChannels > 0 ? r.n : 0);
    return true;
}

bool Chain::limit (Road& r) noexcept
{
    runLimiter (r.ch, r.numOut, r.n);
    return true;
}

// The block borrows the channel views and settings of r and the chain's params, so it must not
// outlive the Road it was made from.
SlotBlock Chain::slotBlock (Road& r, int count, bool enabled, FadeRamp ramp) noexcept
{
    SlotBlock b;
    b.channels = r.ch;
    b.numChannels = count;
    b.numSamples = r.n;
    b.settings = &r.s;
    b.params = &params;
    b.enabled = enabled;
    b.ramp = ramp;
    return b;
}

bool Chain::runSlot (ChainSlot* slot, SlotBlock& block) noexcept
{
    if (slot == nullptr)
        return false;
    slot->process (block);
    return true;
}

// Measures before cuts and gate, over the chain channels alone. While listening is on, the learn
// values are raised from the same peak, and a block without samples counts as a ratio of 1. The
// clip flag is set here above full scale and not lowered again by this code.
void Chain::measureInput (Road& r) noexcept
{
    const float p = peakOf (r.ch, r.numChain, r.n);
    meters.inputLevelDb.store (levelDb (p), std::memory_order_relaxed);
    if (listening != nullptr && listening->load (std::memory_order_relaxed))
    {
        const float ratio = (r.numChannels > 0 && r.n > 0) ? learnProbe.process (r.ch[0], r.n) : 1.0f;
        raiseAtomic (meters.learnPeak, p);
        raiseAtomic (meters.learnRatio, ratio);
    }
    if (p > 1.0f)
        meters.inputClip.exchange (true);
}

// Called even when there is no chain channel, so that later steps find a valid gate pointer.
void Chain::publishGate (Road& r, const NoiseGate& gate) noexcept
{
    meters.gateLevelDb.store (levelDb (gate.publishedOutputGain()), std::memory_order_relaxed);
    r.gate = &gate;
}

void Chain::refreshActivity (const ChainSettings& s) noexcept
{
    octaveActive = s.octaveLevel > 0.0f && s.octaveOn;
    envelopeActive = params.has (P::filter) && s.envelopeOn && s.filterAmount > 0.0f;
    chorusActive = s.chorusAmount > 0.0f && s.chorusOn;
}

// Input meters, learn probe, input cuts and gate (all timed into GATE).
bool Chain::bassInput (Road& r) noexcept
{
    const ChainSettings& s = r.s;
    measureInput (r);
    if (r.numChain > 0)
    {
        // The bass signal is mono up to spreadBass, hence one channel. The filters cuts[0] to
        // cuts[3] sit between stages with the inner corner, and cuts[4] is the outer cut after the
        // cabinet; each keeps its own state and its own place.
        cuts[0].process (r.ch, 1, r.n, innerCut (s));
        if (s.gateFastRelease != cachedBassRelease)
        {
            cachedBassRelease = s.gateFastRelease;
            auto gs = bassGate.currentSettings();
            gs.closeMs = s.gateFastRelease > 0 ? NoiseGate::closeTimesMs[1] : NoiseGate::closeTimesMs[0];
            bassGate.configure (gs);
        }
        bassGate.process (r.ch, 1, r.n, s.gateOn, s.gateThresholdDb);
        // The gains are applied here or, with the gate at the end, in finishAmp. The gate listens
        // to the input either way, so its threshold does not depend on the amp's gain.
        if (s.gateAtInput)
            applyGateGains (r.ch, 1, r.n, bassGate);
    }
    publishGate (r, bassGate);
    r.gateAtEnd = ! s.gateAtInput;
    return true;
}

bool Chain::guitarInput (Road& r) noexcept
{
    measureInput (r);
    if (r.numChain > 0)
    {
        // A fixed high-pass at 50 Hz with the low-pass switched off, on all chain channels.
        guitarCut.process (r.ch, r.numChain, r.n, { true, 50.0, false, 4500.0 });
        const float decay = params.get (P::gateDecay, 0.0f);
        if (! nearlyEqual (decay, cachedGuitarDecay))
        {
            cachedGuitarDecay = decay;
            auto gs = guitarGate.currentSettings();
            gs.closeMs = NoiseGate::closeTimesMs[std::clamp (juce::roundToInt (decay), 0, 1)];
            guitarGate.configure (gs);
        }
        guitarGate.process (r.ch, r.numChain, r.n, params.rowEnabled (rowGate), params.get (P::gateThreshold, -50.0f));
        if (juce::roundToInt (params.get (P::gatePos, 1.0f)) == 0)
            applyGateGains (r.ch, r.numChain, r.n, guitarGate);
    }
    publishGate (r, guitarGate);
    // The complement of the test above, so the gate's gains are applied at the input or at the end
    // and never twice. Position 0 is the input, any other value the end.
    r.gateAtEnd = juce::roundToInt (params.get (P::gatePos, 1.0f)) != 0;
    return true;
}

// The envelope filter's detector: the input after the gate, with the gate's gains when it sits at the end.
bool Chain::copyDetector (Road& r) noexcept
{
    if (r.numChain > 0 && params.has (P::filter))
    {
        // False when the block is longer than the copy buffer, which tells readers that
        // detectorCopy does not hold this block.
        detectorFitted = r.n <= static_cast<int> (detectorCopy.size());
        if (detectorFitted)
        {
            std::memcpy (detectorCopy.data(), r.ch[0], static_cast<size_t> (r.n) * sizeof (float));
            // With the gate at the end the signal has not been gated yet, so the gains are applied
            // to the copy. The envelope filter then does not react to noise the gate is going to
            // remove.
            if (r.gateAtEnd && r.gate->gainSamples() >= r.n)
                juce::FloatVectorOperations::multiply (detectorCopy.data(), r.gate->gains(), r.n);
        }
    }
    return false;
}

bool Chain::bassCompressor (Road& r) noexcept
{
    if (r.numChain <= 0)
        return false;
    const ChainSettings& s = r.s;
    const FadeRamp ramp = bassCompFade.advance (s.compAmount > 0.0f && s.compOn, r.n);
    // The choices are clamped to the ranges the compressor is called with: 0 to 2 for attack and
    // release, 0 to 4 for character. The cut after it runs whether the compressor is on or not.
    bassComp.process (r.ch[0], r.n, ramp, std::clamp (s.compAttack, 0, 2), std::clamp (s.compRelease, 0, 2), s.compAmount,
                      s.compThresholdDb, s.compRatio, std::clamp (s.compCharacter, 0, 4));
    cuts[1].process (r.ch, 1, r.n, innerCut (s));
    meters.compressorDb.store (bassComp.publishedReduction(), std::memory_order_relaxed);
    return true;
}

bool Chain::guitarCompressor (Road& r) noexcept
{
    if (r.numChain <= 0 || ! params.has (P::comp))
        return false;
    const int n = r.n;
    const float amount = params.get (P::comp, 0.0f);
    const bool on = amount > 0.0f && params.rowEnabled (rowComp) && params.product.guitarComp;
    const FadeRamp ramp = fades[rowComp].advance (on, n);
    const int attack = std::clamp (juce::roundToInt (params.get (P::compAttack, 1.0f)), 0, 2);
    const int release = std::clamp (juce::roundToInt (params.get (P::compRelease, 0.0f)), 0, 2);
    const int character = std::clamp (juce::roundToInt (params.get (P::compCharacter, 2.0f)), 0, 4);
    const float threshold = params.get (P::compThreshold, -24.0f), ratio = params.get (P::compRatio, 4.0f);
    guitarComp[0].process (r.ch[0], n, ramp, attack, release, amount, threshold, ratio, character);
    if (r.numChain >= 2)
    {
        // The second compressor joins when a second channel appears. Its state dates from the last
        // time it ran, so it is cleared and its amount set at once instead of carrying old levels
        // into the new signal.
        if (! secondGuitarCompUsed)
        {
            guitarComp[1].clear();
            guitarComp[1].primeAmount (amount);
        }
        guitarComp[1].process (r.ch[1], n, ramp, attack, release, amount, threshold, ratio, character);
    }
    secondGuitarCompUsed = r.numChain >= 2;
    meters.compressorDb.store (guitarComp[0].publishedReduction(), std::memory_order_relaxed);
    return true;
}

// The bass octave with its cut filter, timed whether or not a voice is plugged in.
bool Chain::bassOctave (Road& r) noexcept
{
    if (r.numChain <= 0 || ! params.has (P::octave))
        return false;
    const ChainSettings& s = r.s;
    refreshActivity (s);
    if (slots.octave != nullptr)
    {
        auto b = slotBlock (r, 1, s.octaveOn);
        slots.octave->process (b);
    }
    // Runs with the octave off or absent too, so the tone of the bass path does not change with
    // that switch.
    cuts[2].process (r.ch, 1, r.n, innerCut (s));
    return true;
}

bool Chain::guitarOctave (Road& r) noexcept
{
    if (! params.has (P::octave) || r.numChain <= 0)
        return false;
    auto b = slotBlock (r, std::min (r.numChain, 2), r.s.octaveOn);
    return runSlot (slots.octave, b);
}

bool Chain::bassEnvelope (Road& r) noexcept
{
    if (r.numChain <= 0 || ! params.has (P::filter))
        return false;
    auto b = slotBlock (r, 1, r.s.envelopeOn);
    return runSlot (slots.envelope, b);
}

bool Chain::guitarDrive (Road& r) noexcept
{
    if (slots.drive == nullptr)
        return false;
    // Not present and switched off are different. An absent drive is reset and takes no part in
    // the block, with no fade. A drive that is present but off is still called, so its fade can
    // finish.
    const bool present = params.has (P::driveGain) && r.numChain > 0 && params.product.guitarDrive && params.on (P::drivePresent, true);
    if (! present)
    {
        slots.drive->reset();
        return false;
    }
    const bool on = params.rowEnabled (rowDrive);
    auto b = slotBlock (r, std::min (r.numChain, 2), on, fades[rowDrive].advance (on, r.n));
    return runSlot (slots.drive, b);
}

// AMP and AMP EQ, then the amp's crossfade, the fourth bass cut and the gate gains at "End".
bool Chain::ampStage (Road& r) noexcept
{
    const bool ampOn = params.rowEnabled (rowAmp);
    // The fade advances once per block, and just when an amp is plugged in. The block is kept in
    // the Road because finishAmp must use the very same ramp after the EQ has run.
    r.ampBlock = slotBlock (r, r.numChain, ampOn, slots.amp != nullptr ? fades[rowAmp].advance (ampOn, r.n) : FadeRamp {});
    return runSlot (slots.amp, r.ampBlock);
}

bool Chain::ampEqStage (Road& r) noexcept
{
    auto b = slotBlock (r, r.numChain, true);
    return runSlot (slots.ampEq, b);
}

bool Chain::finishAmp (Road& r) noexcept
{
    const bool bass = params.product.bass;
    // Placed after the EQ step, so the amp's crossfade covers AMP and AMP EQ together.
    if (slots.amp != nullptr)
        slots.amp->finish (r.ampBlock);
    if (bass && r.numChain > 0)
        cuts[3].process (r.ch, 1, r.n, innerCut (r.s));
    // The gains were worked out from the input of this block and act here after the amp, so they
    // also bring down noise the amp has raised.
    if (r.gateAtEnd && r.numChain > 0)
        applyGateGains (r.ch, bass ? 1 : r.numChain, r.n, *r.gate);
    return false;
}

// Spread to the outputs.
bool Chain::spreadBass (Road& r) noexcept
{
    // Copies the mono bass signal to the second output when there is one. From here on the bass
    // effects see stereoOut channels, which is 1 or 2 with audio and 0 without channels.
    for (int c = 1; c < std::min (r.numOut, bassChannels); ++c)
        std::memcpy (r.ch[c], r.ch[0], static_cast<size_t> (r.n) * sizeof (float));
    r.stereoOut = std::min (r.numOut, bassChannels);
    return false;
}

bool Chain::spreadGuitar (Road& r) noexcept
{
    // Fills just the outputs that had no chain channel of their own. With one chain channel and
    // two outputs, channel 1 becomes a copy of channel 0; with equal counts nothing is copied.
    if (r.n > 0)
        for (int c = r.numChain; c < r.numOut; ++c)
            std::memcpy (r.ch[c], r.ch[0], static_cast<size_t> (r.n) * sizeof (float));
    r.stereoOut = r.numOut;
    return false;
}

bool Chain::bassChorus (Road& r) noexcept
{
    if (! params.has (P::chorus) || r.numOut <= 0)
        return false;
    refreshActivity (r.s);
    auto b = slotBlock (r, r.stereoOut, r.s.chorusOn);
    return runSlot (slots.chorus, b);
}

// Where the delay, the reverb and the phaser sit around the cabinet.
bool Chain::place (Road& r) noexcept
{
    const bool bass = params.product.bass;
    const ChainSettings& s = r.s;
    // Decided once per block, so the steps before and after the cabinet agree and each effect runs
    // on exactly one side.
    r.delayPost = bass ? s.delayPost : params.get (P::delayPlace, 0.0f) > 0.5f;
    r.reverbPost = bass ? s.reverbPost : params.get (P::reverbPlace, 0.0f) > 0.5f;
    r.phaserPresent = params.has (P::phaserMix);
    r.phaserPost = params.get (P::phaserPlace, 0.0f) > 0.5f;
    r.delayOn = bass ? s.delayOn : params.rowEnabled (rowDelay);
    r.reverbOn = bass ? s.reverbOn : params.rowEnabled (rowReverb);
    return false;
}

bool Chain::phaserStage (Road& r, bool post) noexcept
{
    // Returns before the fade is advanced, so the fade moves once per block although this method
    // is called for both sides of the cabinet.
    if (! r.phaserPresent || r.phaserPost != post)
        return false;
    const bool on = params.rowEnabled (rowPhaser);
    auto b = slotBlock (r, r.numOut, on, slots.phaser != nullptr ? fades[rowPhaser].advance (on, r.n) : FadeRamp {});
    return runSlot (slots.phaser, b);
}

bool Chain::delayStage (Road& r, bool post) noexcept
{
    if (r.delayPost != post)
        return false;
    auto b = slotBlock (r, r.stereoOut, r.delayOn);
    return runSlot (slots.delay, b);
}

bool Chain::reverbStage (Road& r, bool post) noexcept
{
    if (r.reverbPost != post)
        return false;
    auto b = slotBlock (r, r.stereoOut, r.reverbOn);
    return runSlot (slots.reverb, b);
}

bool Chain::phaserPre (Road& r) noexcept { return phaserStage (r, false); }
bool Chain::delayPre (Road& r) noexcept { return delayStage (r, false); }
bool Chain::reverbPre (Road& r) noexcept { return reverbStage (r, false); }
bool Chain::phaserPost (Road& r) noexcept { return phaserStage (r, true); }
bool Chain::delayPost (Road& r) noexcept { return delayStage (r, true); }
bool Chain::reverbPost (Road& r) noexcept { return reverbStage (r, true); }

// CAB with the bass output cut.
bool Chain::cabinetStage (Road& r) noexcept
{
    const bool bass = params.product.bass;
    runCabinet (r.ch, r.numOut, r.n, r.s, bass);
    // The outer cut uses the full corner, where the inner cuts use a third of it: a setting of 90
    // Hz means 90 here and 30 between the stages. It also brings in the low-pass, which the inner
    // cuts leave off.
    if (bass)
        cuts[4].process (r.ch, r.stereoOut, r.n, { r.s.bassHpfOn, r.s.bassHighPassHz(), r.s.bassLpfOn, r.s.bassLowPassHz() });
    return true;
}

// Processes the buffer in place on the audio thread. The parameters are captured before anything
// reads them, and the stages that depend on shared facts, such as the channel counts, follow the
// point where those are set.
void Chain::run (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead) noexcept
{
    // Guard.
    const juce::ScopedNoDenormals noDenormals;
    params.capture();
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const auto start = Clock::now();

    Road r;
    r.buffer = &buffer;
    r.numChannels = buffer.getNumChannels();
    r.n = buffer.getNumSamples();
    const int numChannels = r.numChannels, n = r.n;
    const bool bass = params.product.bass;

    // Extra outputs.
    for (int c = totalInputs; c < std::min (totalOutputs, numChannels); ++c)
        buffer.clear (c, 0, n);

    // Input scrub, routing, demo loop, bypass delay.
    scrubInput (buffer, n);
    // Scrubbing comes before routing so that a bad sample in one input cannot spread through the
    // sum. The bypass takes its copy after routing and the demo loop but before the input trim, so
    // the bypassed sound is the chosen input without trims or effects.
    routeInput (buffer, n);
    demoLoop.fill (buffer);
    bypass.write (buffer, totalInputs);

    // IN.
    blockRamp (buffer, inGain, trimGain (params.get (P::inTrim, 0.0f)), buffer.hasBeenCleared());

    // TUNER.
    runStep ({ slotTuner, &Chain::tunerTap }, r);

    // Settings.
    const double tempo = hostTempoOf (playHead);
    meters.hostTempo.store (static_cast<float> (tempo), std::memory_order_relaxed);
    snapshot (r.s, tempo);
    levelCompensation = params.on (P::packLevelComp, false);

    // Channel counts. The stage views point at the first C (and later O) channels.
    r.usable = std::min (numChannels, maxChannels);
    // These views stay valid for the rest of the block. They are taken after the input trim, which
    // still needs to know whether the buffer is clear.
    for (int c = 0; c < r.usable; ++c)
        r.ch[c] = buffer.getWritePointer (c); // marks the buffer not clear
    if (bass)
    {
        // Bass runs one channel through the chain and spreads it to at most two outputs, fewer
        // when the buffer or the prepared layout has fewer.
        r.numChain = std::min (r.usable, 1);
        r.numOut = std::min ({ 2, r.usable, preparedOutputs });
    }
    else
    {
        // Mode 0 and below is mono throughout, mode 1 gives each channel its own path, and other
        // modes run one channel and spread it after the amp. A stereo buffer thus gives 1 in and 1
        // out, 2 and 2, or 1 and 2.
        const int mode = juce::roundToInt (params.get (P::stereoMode, 0.0f));
        if (mode < 0 || mode == 0)
            r.numChain = r.numOut = std::min (r.usable, 1);
        else if (mode == 1)
            r.numChain = r.numOut = r.usable;
        else
        {
            r.numChain = std::min (r.usable, 1);
            r.numOut = r.usable;
        }
    }

    // The road of the product, from the gate to the effects after the cabinet.
    runRoad (roadOf (bass), r);

    // Boost.
    float* const* ch = r.ch;
    {
        const float target = boostTarget();
        if (! nearlyEqual (target, boost.getTargetValue()))
            boost.setTargetValue (target);
        if (boost.isSmoothing())
        {
            // The ramp is worked out once and applied to all channels. Asking the smoother per
            // channel would advance it again for each one and give them different gains.
            const int m = std::min (n, static_cast<int> (boostGains.size()));
            for (int j = 0; j < m; ++j)
                boostGains[static_cast<size_t> (j)] = boost.getNextValue();
            for (int c = 0; c < r.usable; ++c)
                juce::FloatVectorOperations::multiply (ch[c], boostGains.data(), m);
        }
        else if (boost.getCurrentValue() != 1.0f)
        {
            for (int c = 0; c < r.usable; ++c)
                juce::FloatVectorOperations::multiply (ch[c], boost.getCurrentValue(), n);
        }
    }

    // OUT.
    const auto outStart = Clock::now();
    blockRamp (buffer, outGain, trimGain (params.get (P::outTrim, 0.0f)), false);

    // LIMIT.
    runStep ({ slotLimit, &Chain::limit }, r);

    // Tail.
    meters.limiterReductionDb.store (limiterAvailable && params.rowEnabled (rowLimit) ? limiter.gainDb() : 0.0f, std::memory_order_relaxed);
    // Outputs the road did not fill get channel 0, so a mono chain in a stereo buffer is heard on
    // both sides.
    if (n > 0)
        for (int c = r.numOut; c < numChannels; ++c)
            buffer.copyFrom (c, 0, buffer, 0, 0, n);
    // The crossfade comes after trim, boost and limiter, so none of them touches the bypassed
    // signal. The tuner mute comes later still and therefore silences a bypassed plug-in as well.
    bypass.crossfade (buffer, bypassed());
    blockRamp (buffer, tunerMuteGain,
               (params.rowEnabled (rowTuner) && params.get (P::tunerMute, 0.0f) > 0.5f) ? 0.0f : 1.0f, false);

    // Output scrub: NaN and infinities become 0.
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        // Tests the bits: with the sign masked off, 0x7f800000 is infinity and anything above it
        // NaN. An integer test holds even where the compiler is allowed to assume that floats are
        // finite.
        for (int j = 0; j < n; ++j)
            if ((std::bit_cast<std::uint32_t> (x[j]) & 0x7fffffffu) >= 0x7f800000u)
                x[j] = 0.0f;
    }

    float q = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        q = std::max (q, buffer.getMagnitude (c, 0, n));
    meters.outputLevelDb.store (numChannels < 1 ? -90.0f : levelDb (q), std::memory_order_relaxed);
    if (q > 1.0f)
        meters.outputClip.exchange (true);

    // Report and load.
    r.times[slotOut] = std::max (0.0, nsSince (outStart) - r.times[slotLimit]);
    r.times[slotTotal] = nsSince (start);
    const double elapsed = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    report.write (r.times, n, sampleRate, elapsed);
}

// Stands in for run when there are no channels. It feeds silence through the cut filters and tells
// five of the effect slots how much time has passed, so ringing and tails die away instead of
// waiting for the next audio. The parameters and tempo are read again for each piece.
void Chain::advanceWithoutChannels (int numSamples, juce::AudioPlayHead* playHead) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    // At least 1, so the loop advances even while the silence buffer is empty; then just the tempo
    // is published and the rest of each pass is skipped. done is increased before that skip for
    // the same reason.
    const int piece = std::max (1, std::min (static_cast<int> (silence.size()), blockSize));
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (piece, numSamples - done);
        done += n;
        params.capture();
        const double tempo = hostTempoOf (playHead);
        meters.hostTempo.store (static_cast<float> (tempo), std::memory_order_relaxed);
        ChainSettings s;
        readChainSettings (s, params, tempo);

        if (static_cast<int> (silence.size()) < n)
            continue;
        std::fill (silence.begin(), silence.begin() + n, 0.0f);
        float* scratch[] = { silence.data() };
        const auto inner = innerCut (s);
        for (int k = 0; k < 4; ++k)
            cuts[k].process (scratch, 1, n, inner);
        if (n <= static_cast<int> (detectorCopy.size()))
        {
            std::memcpy (detectorCopy.data(), silence.data(), static_cast<size_t> (n) * sizeof (float));
            detectorFitted = true;
        }
        // The four inner cuts have left their ringing in this buffer, so it is zeroed again before
        // the outer cut, which should receive pure silence.
        std::fill (silence.begin(), silence.begin() + n, 0.0f);
        cuts[4].process (scratch, 1, n, { s.bassHpfOn, s.bassHighPassHz(), s.bassLpfOn, s.bassLowPassHz() });

        refreshActivity (s);
        for (ChainSlot* slot : { slots.octave, slots.envelope, slots.chorus, slots.delay, slots.reverb })
            if (slot != nullptr)
                slot->advance (n, s);
    }
}
} // namespace zephyramp::dsp
