/*
 * Applies the current parameter values to the rig, in an order where later steps use what earlier
 * ones settled: device, boost and tone reference first, then selectors, gain, measurement knobs,
 * cabinet and blend. Latency comes last because it depends on the models selected by then. One
 * mutex keeps syncs from overlapping, and the results other threads read are published through
 * relaxed atomics. Steps that need the state tree or the job pool depend on the calling thread, so
 * a sync elsewhere does less.
 */
#include "processor/ChainSync.h"

#include "dsp/CabIrStage.h"
#include "dsp/Chain.h"
#include "processor/CabIrSources.h"
#include "processor/SyncSupport.h"
#include "rig/AmpStage.h"
#include "rig/CapturedBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zephyramp
{
ChainSync::ChainSync (Host& h, Parts p) : host (h), parts (p) {}

void ChainSync::sync()
{
    // The mutex is not recursive: code that already holds it, as resizeAndSync does, has to call
    // syncLocked, since calling sync there would deadlock.
    const std::lock_guard<std::mutex> lock (syncMutex);
    syncLocked();
}

void ChainSync::syncLocked()
{
    syncs.fetch_add (1, std::memory_order_relaxed);
    const bool messageThread = onMessageThread();
    const auto& product = host.product();
    auto& parameters = host.parameters();
    auto& captured = parts.captured;

    // Device and model loading.
    if (auto* device = parameters.getRawParameterValue ("preamp_device"))
    {
        // The raw value is a float, so it is rounded to a device number first; select then runs
        // only when that number differs from the current selection, not at each sync.
        const int r = static_cast<int> (std::lrint (device->load()));
        if (r != captured.selected())
            captured.select (r);
    }
    int boostIndex = -1;
    const auto selectors = captured.selectorList();
    // Only the first two selectors are looked at and the first match wins. Case and outer spaces
    // are ignored, so " Boost " at position 1 gives 1; without a match the index stays -1.
    for (int i = 0; i < std::min (2, selectors.size()) && boostIndex < 0; ++i)
        if (selectors.getReference (i).name.trim().equalsIgnoreCase ("boost"))
            boostIndex = i;
    boost.store (boostIndex, std::memory_order_relaxed);
    parts.chain.setSelectedAmpSlot (boostIndex);
    const auto* boostRaw = parameters.getRawParameterValue ("preamp_boost");
    captured.controls().boostAllowed.store (boostIndex < 0 && ! product.isBass(), std::memory_order_relaxed);
    // The boost parameter counts only when no selector does its job and the product is not a bass.
    // With a boost selector at index 0, "preamp_boost" at 1 still gives false here.
    const bool parameterBoost = boostIndex < 0 && ! product.isBass() && boostRaw != nullptr && boostRaw->load() > 0.5f;

    // Tone controls held at their reference options: for the bass while the device carries no
    // measured tone, for other products while "Universal EQ" is chosen.
    {
        bool atReference = ! captured.hasTone();
        if (! product.isBass())
        {
            const auto* eqMode = parameters.getRawParameterValue ("preamp_eq_mode");
            // Outside the bass the measured tone plays no part: the mode alone decides, and a
            // missing mode parameter means the controls are not held.
            atReference = eqMode != nullptr && std::lrint (eqMode->load()) == 1;
        }
        captured.setToneAtReference (atReference);
    }

    // Selectors: the remembered choice of each follows its parameter.
    for (int i = 0; i < std::min (2, selectors.size()); ++i)
    {
        const auto& selector = selectors.getReference (i);
        auto* raw = parameters.getRawParameterValue (core::CapturedBlock::selectorParamId ("preamp", i));
        if (raw == nullptr || selector.options.isEmpty())
            continue;
        // Clamped because the parameter's range need not match this device's options: with three
        // options, a raw value of 5 picks index 2.
        const int choice = std::clamp (static_cast<int> (std::lrint (raw->load())), 0, selector.options.size() - 1);
        captured.applySelector (i, selector, choice);
    }

    // Smoothing between capture positions.
    if (auto* smooth = parameters.getRawParameterValue ("preamp_smooth"))
        captured.setSmoothing (smooth->load() > 0.5f);

    syncGain (parameterBoost);

    // Measurement knobs move the rig's tone controls while they are not held at their references.
    if (! captured.toneAtReference() && captured.player().active())
    {
        const auto count = std::min<size_t> (6, captured.player().controls().size()); // choosing options never replaces the entry
        for (size_t n = 0; n < count; ++n)
            captured.applyToneKnob (static_cast<int> (n), rawMeasValue (parameters, static_cast<int> (n)));
    }

    if (messageThread || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        captured.pump (&parts.modelPool);
        captured.serveFit (&parts.modelPool);
    }

    // Cabinet IR: shaping settings, then the IR the state names.
    parts.cabStage.updateSettings (CabIrSettings::fromParameters (parameters, product.isBass()));
    const auto* cabIr = parameters.getRawParameterValue ("cab_ir");
    const float cabIrValue = cabIr != nullptr ? cabIr->load() : static_cast<float> (defaultFactoryIr);
    // The exchange takes the request and clears it in one step, so each request causes one reload
    // and one that arrives after this point waits for the next sync.
    if (cabIrReinstall.exchange (false))
        parts.cabSources.requestReload();
    if (messageThread)
    {
        parts.cabSources.syncCabIr (parameters.state, cabIrValue, product.createEngine != nullptr);
        parts.cabSources.commitRetry();
    }
    else
    {
        // The state tree belongs to the message thread, so only the parameter value is passed on
        // here, without the tree.
        parts.cabSources.reloadOffMessageThread (cabIrValue);
    }
    cabMissing.store (parts.cabSources.isMissing(), std::memory_order_relaxed);

    if (parameters.getRawParameterValue ("amp_blend_wet") != nullptr
        && (messageThread || juce::MessageManager::getInstanceWithoutCreating() == nullptr))
        pickUpRigMix();
    updateLatency();
}

void ChainSync::syncGain (bool parameterBoost)
{
    // The audio side follows the knob itself at every block; this keeps the message side's view of
    // the gain control (the capture list, the face) in step.
    auto* gainRaw = host.parameters().getRawParameterValue ("preamp_gain");
    if (gainRaw == nullptr)
        return;
    parts.captured.applyGainKnob (gainRaw->load(), parameterBoost);
}

void ChainSync::pickUpRigMix()
{
    // A lock of its own is needed because this method is public and also runs inside a sync. It
    // never takes syncMutex, so the two locks are nested in one order only.
    const std::lock_guard<std::mutex> lock (rigMixLock);
    auto& parameters = host.parameters();
    auto* wetRaw = parameters.getRawParameterValue ("amp_blend_wet");
    auto* hzRaw = parameters.getRawParameterValue ("amp_blend_hz");
    if (wetRaw == nullptr)
        return;
    float wet = wetRaw->load();
    const auto fixed = host.ampBlendOverride();
    // NaN tells the reader of this atomic that no blend is forced, since every real number could
    // be an amount.
    parts.captured.controls().blendOverride.store (fixed ? *fixed : std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    if (fixed)
        wet = *fixed;
    const float crossover = host.product().fixedHighCut ? 20000.0f : (hzRaw != nullptr ? hzRaw->load() : 150.0f);
    // The first pickup lets the captured block start fitting its device (once per processor).
    parts.captured.enableFitting();

    // A NaN on either side compares equal, so it never reaches the player.
    const auto differs = [] (float a, float b) { return a < b || a > b; };
    // The parameter holds the wet share while the player takes the dry one: a wet value of 0.7
    // hands over a dry amount of about 0.3.
    const float dry = 1.0f - wet;
    if (differs (dry, lastDryAmount))
    {
        lastDryAmount = dry;
        if (std::isfinite (dry))
            parts.captured.setDryAmount (std::clamp (dry, 0.0f, 1.0f));
    }
    if (differs (crossover, lastCrossoverHz))
    {
        // The unclamped value is remembered, so a steady out-of-range setting is sent once and not
        // at every sync. For example 5000 is stored as 5000 but sent as 2000; only 20000 and above
        // passes as 20000.
        lastCrossoverHz = crossover;
        if (std::isfinite (crossover))
            parts.captured.setCrossoverHz (crossover >= 20000.0f ? 20000.0f
                                           : crossover < 20.0f   ? 20.0f
                                                                 : std::min (crossover, 2000.0f));
    }
}

void ChainSync::updateLatency()
{
    auto& ampStage = parts.ampStage;
    const int models = ampStage.modelLatency();
    // The wire grows before it is asked about a shortfall, so the capacity logged below is the one
    // after growth.
    ampStage.growWire (models);
    if (! latencyShortfallLogged && ampStage.wire().tooShort())
    {
        latencyShortfallLogged = true;
        const int asked = models;
        const int carries = ampStage.wire().capacity();
        juce::Logger::writeToLog (juce::String ("ZephyrAmp: bypass wire 0 was asked for more delay than it carried, at ")
                                  + juce::String (host.deviceRate()) + " Hz. It was asked for " + juce::String (asked)
                                  + " and now carries " + juce::String (carries)
                                  + (carries < asked
                                         ? juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 it has NOT caught up, so the shortfall is standing."))
                                         : juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 it has caught up, so the shortfall was the blocks between a model landing and this pump."))));
    }
    // A guitar drive stage that is present adds its oversampling latency, on or off.
    const auto& product = host.product();
    auto& parameters = host.parameters();
    int drive = 0;
    // Example: models at 100 samples, a drive stage that is present and a limiter at 40 give 100 +
    // 63 + 40 = 203. A missing "drive_present" parameter counts as present.
    if (! product.isBass() && product.guitarDrive && parameters.getRawParameterValue ("drive_gain") != nullptr)
    {
        const auto* present = parameters.getRawParameterValue ("drive_present");
        if (present == nullptr || present->load() > 0.5f)
            drive = 63;
    }
    const int total = models + drive + parts.chain.limiterLatency();
    latency.store (total, std::memory_order_relaxed);
    // The host is told only about a real change, as a new latency can make it realign its
    // playback.
    if (total != host.latencySamples())
        host.setLatencySamples (total);
}
} // namespace zephyramp
