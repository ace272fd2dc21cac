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

inline double nsSince (Clock::time_point start) noexcept
{
    return static_cast<double> (std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count());
}

inline float trimGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f; }

inline float peakOf (float* const* ch, int numChannels, int n) noexcept
{
    float p = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            p = std::max (p, std::abs (ch[c][i]));
    return p;
}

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

void Chain::snapshot (ChainSettings& s, double tempo) noexcept
{
    if (params.product.bass)
        readChainSettings (s, params, tempo);
    else
        s = ChainSettings {};
}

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

void Chain::prepare (const ChainSpec& spec, double tempo)
{
    const double fs = spec.sampleRate;
    const int maxBlock = spec.maxBlock, inputs = spec.totalInputs, outputs = spec.totalOutputs;
    sampleRate = fs;
    blockSize = std::max (1, maxBlock);
    totalInputs = inputs;
    totalOutputs = outputs;
    preparedOutputs = outputs >= 2 ? 2 : 1;
    bassChannels = std::max (inputs, outputs) >= 2 ? 2 : 1;
    const int scratchChannels = std::clamp (std::max ({ inputs, outputs, 2 }), 2, maxChannels);

    params.guard();
    ChainSettings s;
    snapshot (s, tempo);
    meters.hostTempo.store (static_cast<float> (tempo), std::memory_order_relaxed);

    const float step = StageFade::stepFor (fs);
    for (int r = 0; r < numChainStages; ++r)
    {
        fades[r].step = step;
        fades[r].value = params.rowEnabled (r) ? 1.0f : 0.0f;
    }
    bassCompFade.step = bassCabFade.step = step;
    bassCompFade.value = (s.compAmount > 0.0f && s.compOn) ? 1.0f : 0.0f;
    bassCabFade.value = s.cabOn ? 1.0f : 0.0f;

    inGain = trimGain (params.get (P::inTrim, 0.0f));
    outGain = trimGain (params.get (P::outTrim, 0.0f));
    tunerMuteGain = 1.0f;
    cabMuteGain = 1.0f;
    boost.reset (fs > 0.0 ? fs : 48000.0, 0.015);
    boost.setCurrentAndTargetValue (boostTarget());
    boostGains.assign (static_cast<size_t> (blockSize), 1.0f);

    cabDryFraction = s.cabDryFraction();
    cabMixStep = static_cast<float> (1000.0 / (std::max (fs, 8000.0) * 20.0));

    // The spec of the chain's slots, and the one of its own stages at the chain's rate and block.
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

    limiterAvailable = std::max (inputs, outputs) <= 16 && limiter.prepare (stage.withChannels (std::max (inputs, outputs)));
    const int latency = limiterAvailable ? limiter.latencySamples() : 0;
    limiterLatencySamples.store (latency);
    limiterDry.prepare (stage.withChannels (std::max ({ 2, inputs, outputs })), latency);
    lastCeiling = 1e9f;

    // The bypass delay holds the largest reported latency: models, the drive's dry path, the limiter.
    bypass.prepare (stage, latency + 63, bypassed());

    dryScratch.setSize (scratchChannels, blockSize, false, true, false);
    bassCabDry.setSize (bassChannels, blockSize, false, true, false);
    bassMixDry.setSize (bassChannels, blockSize, false, true, false);
    detectorCopy.assign (static_cast<size_t> (blockSize), 0.0f);
    detectorFitted = false;
    mixerScratch.assign (static_cast<size_t> (blockSize), 0.0f);
    mixerChunk = blockSize;
    mixerPrepared = false;
    silence.assign (static_cast<size_t> (blockSize), 0.0f);

    octaveActive = s.octaveLevel > 0.0f && s.octaveOn;
    envelopeActive = params.has (P::filter) && s.envelopeOn && s.filterAmount > 0.0f;
    chorusActive = s.chorusAmount > 0.0f && s.chorusOn;

    for (ChainSlot* slot : { slots.octave, slots.envelope, slots.drive, slots.amp, slots.ampEq, slots.chorus,
                             slots.phaser, slots.delay, slots.reverb })
        if (slot != nullptr)
            slot->prepare (slotSpec);
    if (slots.cabinet != nullptr)
        slots.cabinet->prepare (slotSpec);
}

bool Chain::bypassed() const noexcept
{
    if (bypassParameter != nullptr)
        return bypassParameter->get();
    return params.get (P::bypass, 0.0f) >= 0.5f;
}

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

void Chain::blockRamp (juce::AudioBuffer<float>& buffer, float& previous, float gain, bool wasClear) noexcept
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() > 0 && n > 0 && ! wasClear)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            float* x = buffer.getWritePointer (c);
            if (previous == gain)
            {
                if (gain != 1.0f)
                    juce::FloatVectorOperations::multiply (x, gain, n);
            }
            else
            {
                const float inc = (gain - previous) / static_cast<float> (n);
                for (int k = 0; k < n; ++k)
                    x[k] *= previous + static_cast<float> (k) * inc;
            }
        }
    }
    previous = gain;
}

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

void Chain::applyGateGains (float* const* ch, int numChannels, int n, const NoiseGate& gate) noexcept
{
    if (! gate.isPrepared() || numChannels <= 0 || gate.gainSamples() < n || n > gate.gainCapacity())
        return;
    const float* g = gate.gains();
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::multiply (ch[c], g, n);
}

void Chain::runSlot (ChainSlot* slot, SlotBlock& block, int reportSlot, double (&times)[numReportSlots]) noexcept
{
    if (slot == nullptr)
        return;
    const auto start = Clock::now();
    slot->process (block);
    times[reportSlot] += nsSince (start);
}

void Chain::runCabinet (float* const* ch, int numOutputs, int n, const ChainSettings& s, bool bass) noexcept
{
    const int k = bass ? std::min (numOutputs, bassChannels) : numOutputs;
    StageFade& fade = bass ? bassCabFade : fades[rowCab];
    const bool target = bass ? s.cabOn : params.rowEnabled (rowCab);
    const FadeRamp ramp = fade.advance (target, n);
    const bool run = target || ramp.active;

    juce::AudioBuffer<float>& fadeDry = bass ? bassCabDry : dryScratch;
    const bool fadeCopy = ramp.active && n <= fadeDry.getNumSamples() && k <= fadeDry.getNumChannels();
    if (fadeCopy)
        for (int c = 0; c < k; ++c)
            fadeDry.copyFrom (c, 0, ch[c], n);

    bool mixCopy = false;
    const float d = s.cabDryFraction();
    if (bass)
    {
        if (run && (d > 0.0f || cabDryFraction > 0.0f) && n <= bassMixDry.getNumSamples() && k <= bassMixDry.getNumChannels())
        {
            for (int c = 0; c < k; ++c)
                bassMixDry.copyFrom (c, 0, ch[c], n);
            mixCopy = true;
        }
        if (! run)
            cabDryFraction = d;
    }

    if (slots.cabinet != nullptr)
        slots.cabinet->process (ch, k, n, run);

    if (fadeCopy)
        crossfadeWithDry (ch, k, n, fadeDry, ramp);

    if (mixCopy)
    {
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
                f = cabDryFraction;
                for (int j = 0; j < n; ++j)
                {
                    f = f < d ? std::min (d, f + cabMixStep) : std::max (d, f - cabMixStep);
                    ch[c][j] = (1.0f - f) * ch[c][j] + f * dry[j];
                }
            }
            if (k == 0)
                for (int j = 0; j < n; ++j)
                    f = f < d ? std::min (d, f + cabMixStep) : std::max (d, f - cabMixStep);
            cabDryFraction = f;
        }
    }

    if (! run && slots.cabinet != nullptr)
        slots.cabinet->flush (n);

    const float muteTarget = (run && cabinetMissing.load (std::memory_order_relaxed)) ? 0.0f : 1.0f;
    if (cabMuteGain == muteTarget)
    {
        if (muteTarget < 0.5f)
            for (int c = 0; c < numOutputs; ++c)
                juce::FloatVectorOperations::clear (ch[c], n);
    }
    else
    {
        if (n > 0)
        {
            const float inc = (muteTarget - cabMuteGain) / static_cast<float> (n);
            for (int c = 0; c < numOutputs; ++c)
                for (int j = 0; j < n; ++j)
                    ch[c][j] *= cabMuteGain + static_cast<float> (j) * inc;
        }
        cabMuteGain = muteTarget;
    }
}

void Chain::runLimiter (float* const* ch, int numOutputs, int n) noexcept
{
    const bool on = params.rowEnabled (rowLimit);
    const FadeRamp ramp = fades[rowLimit].advance (on, n);

    if (limiterAvailable)
    {
        const float ceiling = params.get (P::limiterCeiling, -1.0f);
        if (std::isnan (ceiling) || std::isnan (lastCeiling) || ! nearlyEqual (ceiling, lastCeiling))
        {
            limiter.configure ({ static_cast<double> (ceiling) - 1.0, 60.0 });
            lastCeiling = ceiling;
        }
    }

    const bool scratchFits = numOutputs <= dryScratch.getNumChannels() && n <= dryScratch.getNumSamples();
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
        limiterDry.process (ch, nullptr, numOutputs, n);
        limiter.process (ch, numOutputs, n);
    }
    else
    {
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

void Chain::run (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead) noexcept
{
    // 1. Guard.
    const juce::ScopedNoDenormals noDenormals;
    params.guard();
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const auto start = Clock::now();
    double times[numReportSlots] {};

    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    const bool bass = params.product.bass;

    // 2. Extra outputs.
    for (int c = totalInputs; c < std::min (totalOutputs, numChannels); ++c)
        buffer.clear (c, 0, n);

    // 3. Input routing; 4. demo loop; 5. bypass delay.
    routeInput (buffer, n);
    demoLoop.fill (buffer);
    bypass.write (buffer, totalInputs);

    // 6. IN.
    blockRamp (buffer, inGain, trimGain (params.get (P::inTrim, 0.0f)), buffer.hasBeenCleared());

    // 7. TUNER.
    if (params.rowEnabled (rowTuner))
    {
        const auto t = Clock::now();
        if (slots.tuner != nullptr)
            slots.tuner->write (numChannels > 0 ? buffer.getReadPointer (0) : nullptr, numChannels > 0 ? n : 0);
        times[slotTuner] = nsSince (t);
    }

    // 8. Settings.
    const double tempo = hostTempoOf (playHead);
    meters.hostTempo.store (static_cast<float> (tempo), std::memory_order_relaxed);
    ChainSettings s;
    snapshot (s, tempo);
    levelCompensation = params.on (P::packLevelComp, false);

    // 9. Channel counts. The stage views point at the first C (and later O) channels.
    float* ch[maxChannels];
    const int usable = std::min (numChannels, maxChannels);
    for (int c = 0; c < usable; ++c)
        ch[c] = buffer.getWritePointer (c); // marks the buffer not clear
    int numChain, numOut;
    if (bass)
    {
        numChain = std::min (usable, 1);
        numOut = std::min ({ 2, usable, preparedOutputs });
    }
    else
    {
        const int r = juce::roundToInt (params.get (P::stereoMode, 0.0f));
        if (r < 0 || r == 0)
            numChain = numOut = std::min (usable, 1);
        else if (r == 1)
            numChain = numOut = usable;
        else
        {
            numChain = std::min (usable, 1);
            numOut = usable;
        }
    }

    auto slotBlock = [&] (int count, bool enabled, FadeRamp ramp = {}) {
        SlotBlock b;
        b.channels = ch;
        b.numChannels = count;
        b.numSamples = n;
        b.settings = &s;
        b.params = &params;
        b.enabled = enabled;
        b.ramp = ramp;
        return b;
    };

    // 10-13. Input meters, learn probe, input cuts, gate (all timed into GATE).
    {
        const auto t = Clock::now();
        const float p = peakOf (ch, numChain, n);
        meters.inputLevelDb.store (levelDb (p), std::memory_order_relaxed);
        if (listening != nullptr && listening->load (std::memory_order_relaxed))
        {
            const float ratio = (numChannels > 0 && n > 0) ? learnProbe.process (ch[0], n) : 1.0f;
            raiseAtomic (meters.learnPeak, p);
            raiseAtomic (meters.learnRatio, ratio);
        }
        if (p > 1.0f)
            meters.inputClip.exchange (true);

        if (numChain > 0)
        {
            if (bass)
            {
                cuts[0].process (ch, 1, n, { s.bassHpfOn, s.bassHighPassHz() / 3.0, false, s.bassLowPassHz() });
                if (s.gateFastRelease != cachedBassRelease)
                {
                    cachedBassRelease = s.gateFastRelease;
                    auto gs = bassGate.currentSettings();
                    gs.closeMs = s.gateFastRelease > 0 ? NoiseGate::closeTimesMs[1] : NoiseGate::closeTimesMs[0];
                    bassGate.configure (gs);
                }
                bassGate.process (ch, 1, n, s.gateOn, s.gateThresholdDb);
                if (s.gateAtInput)
                    applyGateGains (ch, 1, n, bassGate);
            }
            else
            {
                guitarCut.process (ch, numChain, n, { true, 50.0, false, 4500.0 });
                const float decay = params.get (P::gateDecay, 0.0f);
                if (! nearlyEqual (decay, cachedGuitarDecay))
                {
                    cachedGuitarDecay = decay;
                    auto gs = guitarGate.currentSettings();
                    gs.closeMs = NoiseGate::closeTimesMs[std::clamp (juce::roundToInt (decay), 0, 1)];
                    guitarGate.configure (gs);
                }
                guitarGate.process (ch, numChain, n, params.rowEnabled (rowGate), params.get (P::gateThreshold, -50.0f));
                if (juce::roundToInt (params.get (P::gatePos, 1.0f)) == 0)
                    applyGateGains (ch, numChain, n, guitarGate);
            }
        }
        const NoiseGate& gate = bass ? bassGate : guitarGate;
        meters.gateLevelDb.store (levelDb (gate.publishedOutputGain()), std::memory_order_relaxed);
        times[slotGate] = nsSince (t);
    }
    const NoiseGate& gate = bass ? bassGate : guitarGate;
    const bool gateAtEnd = bass ? ! s.gateAtInput : juce::roundToInt (params.get (P::gatePos, 1.0f)) != 0;

    // 14. Envelope detector copy.
    if (bass && numChain > 0 && params.has (P::filter))
    {
        detectorFitted = n <= static_cast<int> (detectorCopy.size());
        if (detectorFitted)
        {
            std::memcpy (detectorCopy.data(), ch[0], static_cast<size_t> (n) * sizeof (float));
            if (gateAtEnd && gate.gainSamples() >= n)
                juce::FloatVectorOperations::multiply (detectorCopy.data(), gate.gains(), n);
        }
    }

    // 15. Guitar OCTAVE.
    if (! bass && params.has (P::octave) && numChain > 0)
    {
        auto b = slotBlock (std::min (numChain, 2), s.octaveOn);
        runSlot (slots.octave, b, slotOctave, times);
    }

    // 16. COMP.
    if (numChain > 0)
    {
        const auto t = Clock::now();
        if (bass)
        {
            const FadeRamp ramp = bassCompFade.advance (s.compAmount > 0.0f && s.compOn, n);
            bassComp.process (ch[0], n, ramp, std::clamp (s.compAttack, 0, 2), std::clamp (s.compRelease, 0, 2), s.compAmount,
                              s.compThresholdDb, s.compRatio, std::clamp (s.compCharacter, 0, 4));
            cuts[1].process (ch, 1, n, { s.bassHpfOn, s.bassHighPassHz() / 3.0, false, s.bassLowPassHz() });
            meters.compressorDb.store (bassComp.publishedReduction(), std::memory_order_relaxed);
            times[slotComp] = nsSince (t);
        }
        else if (params.has (P::comp))
        {
            const float amount = params.get (P::comp, 0.0f);
            const bool on = amount > 0.0f && params.rowEnabled (rowComp) && params.product.guitarComp;
            const FadeRamp ramp = fades[rowComp].advance (on, n);
            const int attack = std::clamp (juce::roundToInt (params.get (P::compAttack, 1.0f)), 0, 2);
            const int release = std::clamp (juce::roundToInt (params.get (P::compRelease, 0.0f)), 0, 2);
            const int character = std::clamp (juce::roundToInt (params.get (P::compCharacter, 2.0f)), 0, 4);
            const float threshold = params.get (P::compThreshold, -24.0f), ratio = params.get (P::compRatio, 4.0f);
            guitarComp[0].process (ch[0], n, ramp, attack, release, amount, threshold, ratio, character);
            if (numChain >= 2)
            {
                if (! secondGuitarCompUsed)
                {
                    guitarComp[1].clear();
                    guitarComp[1].primeAmount (amount);
                }
                guitarComp[1].process (ch[1], n, ramp, attack, release, amount, threshold, ratio, character);
            }
            secondGuitarCompUsed = numChain >= 2;
            meters.compressorDb.store (guitarComp[0].publishedReduction(), std::memory_order_relaxed);
            times[slotComp] = nsSince (t);
        }
    }

    // 17. Guitar DRIVE.
    if (! bass && slots.drive != nullptr)
    {
        const bool present = params.has (P::driveGain) && numChain > 0 && params.product.guitarDrive && params.on (P::drivePresent, true);
        if (present)
        {
            auto b = slotBlock (std::min (numChain, 2), params.rowEnabled (rowDrive), fades[rowDrive].advance (params.rowEnabled (rowDrive), n));
            runSlot (slots.drive, b, slotDrive, times);
        }
        else
        {
            slots.drive->reset();
        }
    }

    // 18. Bass OCTAVE with its cut filter.
    if (bass && numChain > 0 && params.has (P::octave))
    {
        const auto t = Clock::now();
        octaveActive = s.octaveLevel > 0.0f && s.octaveOn;
        envelopeActive = params.has (P::filter) && s.envelopeOn && s.filterAmount > 0.0f;
        chorusActive = s.chorusAmount > 0.0f && s.chorusOn;
        if (slots.octave != nullptr)
        {
            auto b = slotBlock (1, s.octaveOn);
            slots.octave->process (b);
        }
        cuts[2].process (ch, 1, n, { s.bassHpfOn, s.bassHighPassHz() / 3.0, false, s.bassLowPassHz() });
        times[slotOctave] = nsSince (t);
    }

    // 19. Bass ENVELOPE.
    if (bass && numChain > 0 && params.has (P::filter))
    {
        auto b = slotBlock (1, s.envelopeOn);
        runSlot (slots.envelope, b, slotEnvelope, times);
    }

    // 20. AMP and AMP EQ, then the amp crossfade, the fourth bass cut and the gate gains at "End".
    {
        const bool ampOn = params.rowEnabled (rowAmp);
        auto b = slotBlock (numChain, ampOn, slots.amp != nullptr ? fades[rowAmp].advance (ampOn, n) : FadeRamp {});
        runSlot (slots.amp, b, slotAmp, times);
        auto eq = slotBlock (numChain, true);
        runSlot (slots.ampEq, eq, slotAmpEq, times);
        if (slots.amp != nullptr)
            slots.amp->finish (b);
        if (bass && numChain > 0)
            cuts[3].process (ch, 1, n, { s.bassHpfOn, s.bassHighPassHz() / 3.0, false, s.bassLowPassHz() });
        if (gateAtEnd && numChain > 0)
            applyGateGains (ch, bass ? 1 : numChain, n, gate);
    }

    // 21. Spread to the outputs.
    if (bass)
    {
        for (int c = 1; c < std::min (numOut, bassChannels); ++c)
            std::memcpy (ch[c], ch[0], static_cast<size_t> (n) * sizeof (float));
    }
    else if (n > 0)
    {
        for (int c = numChain; c < numOut; ++c)
            std::memcpy (ch[c], ch[0], static_cast<size_t> (n) * sizeof (float));
    }
    const int stereoOut = bass ? std::min (numOut, bassChannels) : numOut;

    // 22. Bass CHORUS.
    if (bass && params.has (P::chorus) && numOut > 0)
    {
        octaveActive = s.octaveLevel > 0.0f && s.octaveOn;
        envelopeActive = params.has (P::filter) && s.envelopeOn && s.filterAmount > 0.0f;
        chorusActive = s.chorusAmount > 0.0f && s.chorusOn;
        auto b = slotBlock (stereoOut, s.chorusOn);
        runSlot (slots.chorus, b, slotChorus, times);
    }

    // 23. Placement.
    const bool delayPost = bass ? s.delayPost : params.get (P::delayPlace, 0.0f) > 0.5f;
    const bool reverbPost = bass ? s.reverbPost : params.get (P::reverbPlace, 0.0f) > 0.5f;
    const bool phaserPresent = params.has (P::phaserMix);
    const bool phaserPost = params.get (P::phaserPlace, 0.0f) > 0.5f;
    const bool delayOn = bass ? s.delayOn : params.rowEnabled (rowDelay);
    const bool reverbOn = bass ? s.reverbOn : params.rowEnabled (rowReverb);

    auto effects = [&] (bool post) {
        if (phaserPresent && phaserPost == post)
        {
            const bool on = params.rowEnabled (rowPhaser);
            auto b = slotBlock (numOut, on, slots.phaser != nullptr ? fades[rowPhaser].advance (on, n) : FadeRamp {});
            runSlot (slots.phaser, b, slotPhaser, times);
        }
        if (delayPost == post)
        {
            auto b = slotBlock (stereoOut, delayOn);
            runSlot (slots.delay, b, slotDelay, times);
        }
        if (reverbPost == post)
        {
            auto b = slotBlock (stereoOut, reverbOn);
            runSlot (slots.reverb, b, slotReverb, times);
        }
    };

    // 24-27. Pre-cabinet effects, CAB with the bass output cut, post-cabinet effects.
    effects (false);
    {
        const auto t = Clock::now();
        runCabinet (ch, numOut, n, s, bass);
        if (bass)
            cuts[4].process (ch, stereoOut, n, { s.bassHpfOn, s.bassHighPassHz(), s.bassLpfOn, s.bassLowPassHz() });
        times[slotCab] = nsSince (t);
    }
    effects (true);

    // 28. Boost.
    {
        const float target = boostTarget();
        if (! nearlyEqual (target, boost.getTargetValue()))
            boost.setTargetValue (target);
        if (boost.isSmoothing())
        {
            const int m = std::min (n, static_cast<int> (boostGains.size()));
            for (int j = 0; j < m; ++j)
                boostGains[static_cast<size_t> (j)] = boost.getNextValue();
            for (int c = 0; c < usable; ++c)
                juce::FloatVectorOperations::multiply (ch[c], boostGains.data(), m);
        }
        else if (boost.getCurrentValue() != 1.0f)
        {
            for (int c = 0; c < usable; ++c)
                juce::FloatVectorOperations::multiply (ch[c], boost.getCurrentValue(), n);
        }
    }

    // 29. OUT.
    const auto outStart = Clock::now();
    blockRamp (buffer, outGain, trimGain (params.get (P::outTrim, 0.0f)), false);

    // 30. LIMIT.
    {
        const auto t = Clock::now();
        runLimiter (ch, numOut, n);
        times[slotLimit] = nsSince (t);
    }

    // 31. Tail.
    meters.limiterReductionDb.store (limiterAvailable && params.rowEnabled (rowLimit) ? limiter.gainDb() : 0.0f, std::memory_order_relaxed);
    if (n > 0)
        for (int c = numOut; c < numChannels; ++c)
            buffer.copyFrom (c, 0, buffer, 0, 0, n);
    bypass.crossfade (buffer, bypassed());
    blockRamp (buffer, tunerMuteGain,
               (params.rowEnabled (rowTuner) && params.get (P::tunerMute, 0.0f) > 0.5f) ? 0.0f : 1.0f, false);

    // Output scrub: NaN and infinities become 0.
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = buffer.getWritePointer (c);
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
    times[slotOut] = std::max (0.0, nsSince (outStart) - times[slotLimit]);
    times[slotTotal] = nsSince (start);
    const double elapsed = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    report.write (times, n, sampleRate, elapsed);
}

void Chain::advanceWithoutChannels (int numSamples, juce::AudioPlayHead* playHead) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const int piece = std::max (1, std::min (static_cast<int> (silence.size()), blockSize));
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (piece, numSamples - done);
        done += n;
        params.guard();
        const double tempo = hostTempoOf (playHead);
        meters.hostTempo.store (static_cast<float> (tempo), std::memory_order_relaxed);
        ChainSettings s;
        readChainSettings (s, params, tempo);

        if (static_cast<int> (silence.size()) < n)
            continue;
        std::fill (silence.begin(), silence.begin() + n, 0.0f);
        float* scratch[] = { silence.data() };
        const CutSettings inner { s.bassHpfOn, s.bassHighPassHz() / 3.0, false, s.bassLowPassHz() };
        for (int k = 0; k < 4; ++k)
            cuts[k].process (scratch, 1, n, inner);
        if (n <= static_cast<int> (detectorCopy.size()))
        {
            std::memcpy (detectorCopy.data(), silence.data(), static_cast<size_t> (n) * sizeof (float));
            detectorFitted = true;
        }
        std::fill (silence.begin(), silence.begin() + n, 0.0f);
        cuts[4].process (scratch, 1, n, { s.bassHpfOn, s.bassHighPassHz(), s.bassLpfOn, s.bassLowPassHz() });

        octaveActive = s.octaveLevel > 0.0f && s.octaveOn;
        envelopeActive = params.has (P::filter) && s.envelopeOn && s.filterAmount > 0.0f;
        chorusActive = s.chorusAmount > 0.0f && s.chorusOn;
        for (ChainSlot* slot : { slots.octave, slots.envelope, slots.chorus, slots.delay, slots.reverb })
            if (slot != nullptr)
                slot->advance (n, s);
    }
}
} // namespace zephyramp::dsp
