#include "processor/AmpProcessor.h"
#include "processor/ChainFlags.h"

#include "appkit/ProductInfo.h"
#include "processor/Choices.h"
#include "processor/Parameters.h"
#include "appkit/ProductFolders.h"
#include "processor/ProcessorHost.h"
#include "processor/SavedState.h"
#include "synth/DrawnCab.h"
#include "stage/DeviceLibrary.h"

#include <algorithm>
#include <cmath>

namespace zephyramp
{
namespace
{
const juce::Identifier workspaceType { "Workspace" };
const juce::Identifier stateType { "state" };
const juce::Identifier liveType { "Live" };
const juce::Identifier snapsType { "Snaps" };
const juce::Identifier snapType { "Snap" };
const juce::Identifier paramType { "PARAM" };

constexpr int defaultCabOpening = 29; // "RED GIANT"
constexpr int darkMatterRow = 21;
constexpr float bassKindTailSeconds = 0.17101265341043473f;

bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

/** The file names of the factory IR rows, parallel to params::factoryIrNames. */
constexpr const char* factoryIrFiles[] {
    "01-cookie-monster.wav", "02-darth-genocider.wav", "03-kitten-slayer.wav", "04-kaiju-tamer.wav",
    "05-iceburn-suicide.wav", "06-vertical-lip-stabber.wav", "07-manslaughter-joe.wav", "08-big-bubba.wav",
    "09-devils-cunnilingus.wav", "10-october-32th.wav", "11-wumbo.wav", "12-world-collider.wav",
    "13-cannibal-choir.wav", "14-cathode-ray-fleshburn.wav", "15-impaler-jim.wav", "16-nacho-guacamole.wav",
    "17-pickle-punisher.wav", "18-wasabi-warrior.wav", "19-pesto-paladin.wav", "20-don-spinacio.wav",
    "21-kill-dill.wav", "02-dark-matter.wav", "03-ion-cavity.wav", "04-event-horizon.wav",
    "06-coronal-flare.wav", "07-brown-dwarf.wav", "08-accretion-gap.wav", "09-dust-cloud.wav",
    "10-blue-shift.wav", "11-red-giant.wav", "12-pulsar-beam.wav",
};
static_assert (std::size (factoryIrFiles) == 31);

/** The update checker's configuration for a product: its names and version from the product
    information table, its settings in the product's "update.settings". */
brightloom::appkit::UpdateChecker::Config updateConfig (const Product& product, prefs::UpdateStore& store, bool standalone)
{
    brightloom::appkit::UpdateChecker::Config config;
    if (const auto* info = findProductInfo (product.id); info != nullptr && product.version != nullptr)
    {
        config.agentName = toString (info->agentName);
        config.version = product.version;
        config.productId = toString (info->updateId);
        config.pageUrl = productPageLink (product.id, standalone);
    }
    config.settingsFile = [file = &store.file] { return file; };
    return config;
}

juce::ValueTree findParam (const juce::ValueTree& state, const juce::String& id)
{
    for (auto child : state)
        if (child.hasType (paramType) && child["id"].toString() == id)
            return child;
    return {};
}
} // namespace

//==============================================================================
AmpProcessor::AmpProcessor (const Product& p)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      product (p),
      parameters (*this, nullptr, "state", makeLayout()),
      workspace (4, 64, 12, [this] { return parameters.copyState(); },
                 [this] (const juce::ValueTree& tree) {
                     parameters.replaceState (tree.createCopy());
                     resyncAfterStateChange();
                 }),
      updateStore (prefs::UpdateStore::forProduct (p.id)),
      updateChecker (updateConfig (p, *updateStore, wrapperType == juce::AudioProcessor::wrapperType_Standalone))
{
    workspace.rebaseActiveSnap();

    // The weak-reference master is created here, on the constructing thread, so that a restore
    // from another thread only takes a reference to it.
    masterReference.getSharedPointer (this);

    bypassParameter = new juce::AudioParameterBool (juce::ParameterID { "bypass", 1 }, "Bypass", false);
    addParameter (bypassParameter);

    for (auto& slot : midiControllers)
        slot.exchange (-1);
    midiProgram.exchange (-1);

    lastAutoStereoMode = automaticStereoMode();

    tuner.buildNotes();

    chain.resolve (parameters, chainFlagsOf (product));
    chain.setBypassParameter (bypassParameter);
    effects.resolve (parameters);
    effects.attach (chain);
    chain.slots.amp = &ampStage;
    chain.slots.cabinet = &cabSlot;
    chain.slots.tuner = &tunerTap;

    // Device library and the first device.
    captured.setDevices (device::DeviceLibrary::scan (juce::String (product.id), device::Slot::none));
    for (int i = 0; i < captured.devices().size(); ++i)
    {
        const auto& pack = captured.devices().getReference (i);
        if ((pack.name.isNotEmpty() ? pack.name : pack.alias) == "Soldano X88-IR Crunch")
        {
            defaultDeviceIndex = i;
            break;
        }
    }
    if (auto* device = parameters.getRawParameterValue ("preamp_device"))
        captured.select (static_cast<int> (std::lrint (device->load())));
    if (captured.deviceName().isNotEmpty() && ! parameters.state.hasProperty ("preamp_device_dev"))
    {
        const ScopedGesture gesture (&workspace);
        adoptSelectedDevice (false);
    }
    captured.setOnModelsInstalled ([this] { updateLatency(); });

    // Cabinet renders: previews go straight to the stage, full renders become the user IR.
    CabRequests::Target target;
    target.showPreview = [this] (const juce::MemoryBlock& wav, std::shared_ptr<const cabir::synth::CabParts>, int g) {
        cabSources.installLivePreview (wav.getData(), wav.getSize(), g);
    };
    target.installDrawn = [this] (const cabir::State& recipe, std::shared_ptr<juce::MemoryBlock> wav,
                                  std::shared_ptr<const cabir::synth::CabParts> parts) {
        if (wav == nullptr)
            return;
        DrawnCabSlots slots { cabIrReinstall, lastRenderKey, lastRenderParts,
                              [this] (const juce::MemoryBlock& bytes) { return irStore.add (bytes); } };
        const ScopedGesture gesture (&workspace);
        installDrawnCab (slots, parameters.state, recipe, *wav, parts, {});
        if (lastRenderKey.isNotEmpty())
            cabSources.rememberDrawnCabinet (lastRenderKey, lastRenderParts);
    };
    target.mayInstallAfterRestore = [this] {
        return engine != nullptr && engine->usesCabinetSlots() && parameters.state["cab_ir_user"].toString().isEmpty()
               && ! cabIrMissing.load();
    };
    target.renderDropped = [this] {
        if (engine != nullptr)
            engine->clearRequestedRecipe();
    };
    cabRequests = std::make_unique<CabRequests> (
        cabPool, [this] (const cabir::State& recipe, bool quick) { return cabir::synth::renderCab (cabRenderer, recipe, quick); },
        std::move (target));

    // Channel engine: its host reaches the processor through these hooks.
    if (product.createEngine != nullptr)
        engine = product.createEngine (*this);
    if (auto* host = processorHostOf (engine.get()))
    {
        host->workspacePointer = &workspace;
        host->onSelectDevice = [this] (int index) { captured.select (index); };
        host->onAdoptSelectedDevice = [this] (bool clearPositions) { return adoptSelectedDevice (clearPositions); };
        host->onSyncMeasurementPositions = [this] { syncMeasurementPositions(); };
        host->isCabIrMissing = [this] { return cabIrMissing.load(); };
        host->onRequestCabSynth = [this] (const cabir::State& recipe, bool quick) { cabRequests->request (recipe, quick); };
        host->onLoadUserIr = [this] (const juce::File& file) {
            return loadUserIrFile (file, irStore, parameters.state, userIrFolder (juce::String (product.id)));
        };
        host->onEmbedCabIrs = [this] (juce::ValueTree& tree) { embedCabIrs (tree, irStore); };
        host->onAdoptLegacyCabIr = [this] (juce::ValueTree& tree) {
            adoptLegacyCabIr (tree, juce::String (product.id), product.isBass(), irStore);
        };
    }

    sceneWindowExponent.exchange (11);

    // The device name and the measurement positions again, as the baseline of the measurement sync.
    adoptSelectedDevice (false);
    measurementsSynced = true;

    // Cabinet state at start.
    parameters.state.setProperty ("cab_opening", defaultCabOpening, nullptr);
    adoptLegacyCabIr (parameters.state, juce::String (product.id), product.isBass(), irStore);

    workspace.resetToLive();
    if (! workspace.busy)
        savedRevision = workspace.revision;
    parameters.state.addListener (this);
    refreshStateBlob (true);

    viewLitByGuitar.store (viewLitByGuitarFlag (product));
    // The chain measures the heard peak and attack ratio while the lighting flag is set.
    chain.setListeningFlag (&viewLitByGuitar);
    startTimerHz (30);
}

AmpProcessor::~AmpProcessor()
{
    stopTimer();
    parameters.state.removeListener (this);

    // No background job may outlive the members it reads: cabinet renders first, then the model
    // pool (loads and fits read the captured block and its rig player).
    cabPool.removeAllJobs (true, -1);
    cabRequests.reset();
    masterReference.clear();
    engine.reset();
    modelPool.removeAllJobs (true, -1);
    captured.detachJobs();
    cabAlive.reset();
}

int AmpProcessor::automaticStereoMode() const
{
    if (product.isBass())
        return 0;
    if (wrapperType == wrapperType_Standalone)
        return 2;
    return getTotalNumInputChannels() >= 2 ? 1 : 0;
}

juce::AudioProcessorValueTreeState::ParameterLayout AmpProcessor::makeLayout() const
{
    ProductDefaults defaults;
    if (product.applyDefaults != nullptr)
        product.applyDefaults (product, defaults);
    defaults.stereoMode = automaticStereoMode();
    defaults.knobsFromDevice = true;

    auto layout = createMainParameters (juce::String (product.id), defaults);
    if (product.addParameters != nullptr)
        product.addParameters (product, layout);
    return layout;
}

const juce::String AmpProcessor::getName() const
{
    if (const auto* info = findProductInfo (std::string_view (product.id)))
        return toString (info->displayName);
    return product.id;
}

//==============================================================================
void AmpProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    deviceRate.store (sampleRate, std::memory_order_relaxed);
    const int hostChannels = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
    const int block = std::max (1, maximumExpectedSamplesPerBlock);
    const double rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 48000.0;
    const int c2 = hostChannels < 2 ? 1 : 2;

    // The whole preparation holds the sync lock: a timer tick on the message thread waits for it
    // instead of configuring stages that are being sized here.
    const std::lock_guard<std::mutex> lock (syncMutex);
    chain.prepare (dsp::ChainSpec::forDevice (rate, block, getTotalNumInputChannels(), getTotalNumOutputChannels()), dsp::Chain::hostTempoOf (getPlayHead()));
    hostTempoBpm.store (chain.meters.hostTempo.load (std::memory_order_relaxed), std::memory_order_relaxed);

    chainChannels = product.isBass() ? c2 : 0;
    chainBuffer.setSize (std::max (1, c2), block, false, true, false);
    chainBuffer.clear();

    cabIrReinstall.exchange (true);
    preparedBlockSize = block;

    syncChainLocked();
}

void AmpProcessor::releaseResources() {}

double AmpProcessor::getTailLengthSeconds() const
{
    // The delay and the reverb run in series, so their tails add up.
    const bool bass = product.isBass();
    const double delayTail = static_cast<double> (effects.delayTailSeconds (bass));
    const double reverbTail = static_cast<double> (effects.reverbTailSeconds (bass));
    const double cabSeconds = static_cast<double> (cabStage.irSeconds.load (std::memory_order_relaxed));
    const double kindTail = bass ? static_cast<double> (bassKindTailSeconds) : 0.1;
    return std::clamp (delayTail + kindTail + reverbTail + cabSeconds, 8.0, 30.0);
}

//==============================================================================
void AmpProcessor::captureMidi (const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        const int size = metadata.numBytes;
        if (data == nullptr)
            continue;
        if (size == 3 && (data[0] & 0xF0) == 0xB0)
            midiControllers[static_cast<size_t> (data[1] & 0x7F)].store (data[2] & 0x7F, std::memory_order_relaxed);
        else if (size == 2 && (data[0] & 0xF0) == 0xC0)
            midiProgram.store (data[1] & 0x7F, std::memory_order_relaxed);
    }
}

void AmpProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    captureMidi (midi);

    const int numSamples = buffer.getNumSamples();
    if (preparedBlockSize <= 0)
    {
        // Nothing is sized yet: silence, and no stage is touched.
        buffer.clear();
        return;
    }

    chain.setInputSelector (inputMode.load (std::memory_order_relaxed));
    chain.setReportedLatency (reportedLatency.load (std::memory_order_relaxed));
    chain.setCabinetMissing (cabIrMissing.load (std::memory_order_relaxed));

    if (buffer.getNumChannels() == 0)
    {
        if (numSamples > 0)
            chain.advanceWithoutChannels (numSamples, getPlayHead());
    }
    else
    {
        runPieces (buffer);
        publishSceneLevel (buffer);
    }
    hostTempoBpm.store (chain.meters.hostTempo.load (std::memory_order_relaxed), std::memory_order_relaxed);
}

void AmpProcessor::publishSceneLevel (const juce::AudioBuffer<float>& buffer) noexcept
{
    // The output peak over a window of 2^exponent samples, published in dB once the window is full.
    const int window = 1 << std::clamp (sceneWindowExponent.load (std::memory_order_relaxed), 0, 14);
    const int n = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float peak = buffer.getMagnitude (c, 0, n);
        if (peak > scenePeak) // a NaN never wins
            scenePeak = peak;
    }
    sceneSamples += n;
    if (sceneSamples < window)
        return;
    const float db = scenePeak > 0.0f ? 20.0f * std::log10 (scenePeak) : -90.0f;
    sceneLevelDb.exchange (std::isfinite (db) ? std::max (db, -90.0f) : -90.0f, std::memory_order_relaxed);
    scenePeak = 0.0f;
    sceneSamples = 0;
}

void AmpProcessor::runPieces (juce::AudioBuffer<float>& buffer) noexcept
{
    // Views keep their channel pointers in the buffer's own fixed array only below 32 channels;
    // the buses allow at most two, so anything beyond that is silenced rather than allocated for.
    constexpr int maxViewChannels = 31;
    const int total = buffer.getNumSamples();
    const int block = preparedBlockSize;
    const int hostChannels = buffer.getNumChannels();
    const int n = std::min (hostChannels, maxViewChannels);
    for (int c = n; c < hostChannels; ++c)
        buffer.clear (c, 0, total);
    if (total <= 0)
        return;

    auto* playHead = getPlayHead();

    if (chainChannels > 0 && n < chainChannels)
    {
        // Widen: every chain channel gets a host channel (a mono input feeds both).
        const int chainCount = std::min (chainChannels, chainBuffer.getNumChannels());
        for (int offset = 0; offset < total; offset += block)
        {
            const int piece = std::min (block, total - offset);
            const bool clear = buffer.hasBeenCleared();
            for (int k = 0; k < chainCount; ++k)
            {
                if (clear)
                    juce::FloatVectorOperations::clear (chainBuffer.getWritePointer (k), piece);
                else
                    juce::FloatVectorOperations::copy (chainBuffer.getWritePointer (k),
                                                       buffer.getReadPointer (std::min (n - 1, k), offset), piece);
            }
            juce::AudioBuffer<float> view (chainBuffer.getArrayOfWritePointers(), chainCount, 0, piece);
            chain.run (view, playHead);
            for (int c = 0; c < n; ++c)
                buffer.copyFrom (c, offset, chainBuffer, c, 0, piece);
        }
        return;
    }

    if (total > block || n < hostChannels)
    {
        for (int offset = 0; offset < total; offset += block)
        {
            const int piece = std::min (block, total - offset);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), n, offset, piece);
            chain.run (view, playHead);
        }
        return;
    }

    chain.run (buffer, playHead);
}

//==============================================================================
juce::AudioProcessorEditor* AmpProcessor::createEditor()
{
    return product.makeEditor != nullptr ? product.makeEditor (*this) : new juce::GenericAudioProcessorEditor (*this);
}

brightloom::appkit::UpdateChecker::Config AmpProcessor::updateCheckerConfig() const
{
    return updateConfig (product, *updateStore, wrapperType == juce::AudioProcessor::wrapperType_Standalone);
}

juce::String AmpProcessor::missingFileMessage() const
{
    const auto sentence = [] (const juce::String& name, const char* noun) {
        return juce::String (juce::CharPointer_UTF8 ("This project uses \xe2\x80\x9c")) + name
               + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d, which is not on this computer. Ask whoever sent the project for it, or choose another "))
               + noun + ".";
    };
    if (captured.missingDevice().isNotEmpty())
        return sentence (captured.missingDevice(), "channel");
    if (cabIrMissing.load())
    {
        auto name = parameters.state["cab_ir_name"].toString();
        if (name.isEmpty())
            name = parameters.state["cab_ir_user"].toString();
        if (name.isNotEmpty())
            return sentence (name, "cabinet");
    }
    return {};
}

//==============================================================================
void AmpProcessor::processorLayoutsChanged()
{
    if (stateHandedIn.load())
        return;
    auto* param = parameters.getParameter ("stereo_mode");
    if (param == nullptr)
        return;
    const int target = automaticStereoMode();
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
    const int current = ranged != nullptr ? static_cast<int> (std::lrint (ranged->convertFrom0to1 (param->getValue()))) : 0;
    if (current == lastAutoStereoMode && target != lastAutoStereoMode && ranged != nullptr)
    {
        param->setValueNotifyingHost (ranged->convertTo0to1 (static_cast<float> (target)));
        lastAutoStereoMode = target;
    }
}

bool AmpProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void AmpProcessor::timerCallback()
{
    if (engine != nullptr)
        engine->tick();
    workspace.tick();
    applyDeferredRestores();
    syncDeviceSelection();
    syncChain();
    tunerTick();
    syncMeasurementPositions();
    viewLitByGuitar.store (viewLitByGuitarFlag (product), std::memory_order_relaxed);
    refreshStateBlob (false);
}

void AmpProcessor::syncChain()
{
    const std::lock_guard<std::mutex> lock (syncMutex);
    syncChainLocked();
}

void AmpProcessor::syncChainLocked()
{
    chainSyncs.fetch_add (1, std::memory_order_relaxed);
    const bool messageThread = onMessageThread();

    // Device and model loading.
    if (auto* device = parameters.getRawParameterValue ("preamp_device"))
    {
        const int r = static_cast<int> (std::lrint (device->load()));
        if (r != captured.selected())
            captured.select (r);
    }
    int boost = -1;
    const auto selectors = captured.selectorList();
    for (int i = 0; i < std::min (2, selectors.size()) && boost < 0; ++i)
        if (selectors.getReference (i).name.trim().equalsIgnoreCase ("boost"))
            boost = i;
    boostSelector.store (boost, std::memory_order_relaxed);
    chain.setSelectedAmpSlot (boost);
    const auto* boostRaw = parameters.getRawParameterValue ("preamp_boost");
    const bool parameterBoost = boost < 0 && ! product.isBass() && boostRaw != nullptr && boostRaw->load() > 0.5f;

    // Tone controls held at their reference options: for the bass while the device carries no
    // measured tone, for other products while "Universal EQ" is chosen.
    {
        bool atReference = ! captured.hasTone();
        if (! product.isBass())
        {
            const auto* eqMode = parameters.getRawParameterValue ("preamp_eq_mode");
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
        const int choice = std::clamp (static_cast<int> (std::lrint (raw->load())), 0, selector.options.size() - 1);
        captured.applySelector (i, selector, choice);
    }
    captured.applyStageTrims();

    // Smoothing between capture positions.
    if (auto* smooth = parameters.getRawParameterValue ("preamp_smooth"))
        captured.setSmoothing (smooth->load() > 0.5f);

    syncGain (parameterBoost);

    // Measurement knobs move the rig's tone controls while they are not held at their references.
    if (! captured.toneAtReference() && captured.player().active())
    {
        const auto count = std::min<size_t> (6, captured.player().controls().size()); // choosing options never replaces the entry
        for (size_t n = 0; n < count; ++n)
            captured.applyToneKnob (static_cast<int> (n), rawMeasValue (static_cast<int> (n)));
        captured.applyStageTrims();
    }

    if (messageThread || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        captured.pump (&modelPool);
        captured.serveFit (&modelPool);
    }
    captured.applyStageTrims();

    // Cabinet IR: shaping settings, then the IR the state names.
    cabStage.updateSettings (CabIrSettings::fromParameters (parameters, product.isBass()));
    const auto* cabIr = parameters.getRawParameterValue ("cab_ir");
    const float cabIrValue = cabIr != nullptr ? cabIr->load() : static_cast<float> (defaultFactoryIr);
    if (cabIrReinstall.exchange (false))
        cabSources.requestReload();
    if (messageThread)
    {
        cabSources.syncCabIr (parameters.state, cabIrValue, product.createEngine != nullptr);
        cabSources.commitRetry();
    }
    else
    {
        cabSources.reloadOffMessageThread (cabIrValue);
    }
    cabIrMissing.store (cabSources.isMissing(), std::memory_order_relaxed);

    if (parameters.getRawParameterValue ("amp_blend_wet") != nullptr
        && (messageThread || juce::MessageManager::getInstanceWithoutCreating() == nullptr))
        pickUpRigMix();
    updateLatency();
}

void AmpProcessor::syncGain (bool parameterBoost)
{
    auto* gainRaw = parameters.getRawParameterValue ("preamp_gain");
    if (gainRaw == nullptr)
        return;
    const auto input = captured.applyGainKnob (gainRaw->load(), parameterBoost);
    if (input.gain)
        ampStage.setInputGain (*input.gain);
    if (input.levelDb)
        ampStage.setInputLevelDb (*input.levelDb);
}

void AmpProcessor::pickUpRigMix()
{
    const std::lock_guard<std::mutex> lock (rigMixLock);
    auto* wetRaw = parameters.getRawParameterValue ("amp_blend_wet");
    auto* hzRaw = parameters.getRawParameterValue ("amp_blend_hz");
    if (wetRaw == nullptr)
        return;
    float wet = wetRaw->load();
    if (engine != nullptr)
        if (const auto fixed = engine->ampBlendOverride())
            wet = *fixed;
    const float crossover = product.fixedHighCut ? 20000.0f : (hzRaw != nullptr ? hzRaw->load() : 150.0f);
    // The first pickup lets the captured block start fitting its device (once per processor).
    captured.enableFitting();

    // A NaN on either side compares equal, so it never reaches the player.
    const auto differs = [] (float a, float b) { return a < b || a > b; };
    const float dry = 1.0f - wet;
    if (differs (dry, lastDryAmount))
    {
        lastDryAmount = dry;
        if (std::isfinite (dry))
            captured.setDryAmount (std::clamp (dry, 0.0f, 1.0f));
    }
    if (differs (crossover, lastCrossoverHz))
    {
        lastCrossoverHz = crossover;
        if (std::isfinite (crossover))
            captured.setCrossoverHz (crossover >= 20000.0f ? 20000.0f
                                     : crossover < 20.0f   ? 20.0f
                                                           : std::min (crossover, 2000.0f));
    }
}

juce::String optionNameAt (const core::CapturedBlock& block, int n, float x)
{
    const auto& controls = block.player().controls();
    if (n < 0 || n >= static_cast<int> (controls.size()))
        return {};
    const auto& control = controls[static_cast<size_t> (n)];
    const auto k = static_cast<int> (control.positions.size());
    if (control.sweep > 0 || k == 0)
        return {};
    const auto i = juce::jlimit (0, k - 1, juce::roundToInt (x * static_cast<float> (k - 1)));
    return juce::String (control.positions[static_cast<size_t> (i)].value);
}

namespace
{
juce::Identifier measId (int n)
{
    return "preamp_meas" + juce::String (n + 1);
}

juce::Identifier measPosId (int n)
{
    return "preamp_meas" + juce::String (n + 1) + "_pos";
}
} // namespace

float AmpProcessor::rawMeasValue (int n) const
{
    const auto* raw = parameters.getRawParameterValue (measId (n).toString());
    return raw != nullptr ? raw->load() : 0.0f;
}

void AmpProcessor::storeMeasPosition (int n)
{
    const auto v = rawMeasValue (n);
    const auto name = optionNameAt (captured, n, v);
    if (name.isNotEmpty())
        parameters.state.setProperty (measPosId (n), name, nullptr);
    else
        parameters.state.removeProperty (measPosId (n), nullptr);
    lastMeasValues[static_cast<size_t> (n)] = v;
}

bool AmpProcessor::adoptSelectedDevice (bool clearPositions)
{
    auto* raw = parameters.getRawParameterValue ("preamp_device");
    if (raw == nullptr)
        return false;
    const float d = raw->load();
    if (captured.selected() != static_cast<int> (std::lrint (d)))
        return false;
    lastDeviceValue = d;

    if (captured.missingDevice().isNotEmpty())
    {
        // The project keeps naming the absent device; its positions stay as they are.
        parameters.state.setProperty ("preamp_device_dev", captured.missingDevice(), nullptr);
        for (int n = 0; n < 6; ++n)
            lastMeasValues[static_cast<size_t> (n)] = rawMeasValue (n);
        return true;
    }

    if (captured.deviceName().isNotEmpty())
        parameters.state.setProperty ("preamp_device_dev", captured.deviceName(), nullptr);
    else
        parameters.state.removeProperty ("preamp_device_dev", nullptr);
    for (int n = 0; n < 6; ++n)
    {
        if (clearPositions)
            parameters.state.removeProperty (measPosId (n), nullptr);
        storeMeasPosition (n);
    }
    return true;
}

void AmpProcessor::syncMeasurementPositions()
{
    auto* raw = parameters.getRawParameterValue ("preamp_device");
    if (raw == nullptr)
        return;
    const float d = raw->load();
    if (deviceSyncCountdown > 0 || ! measurementsSynced)
    {
        // A new baseline while a restore is reconciled.
        lastDeviceValue = d;
        for (int n = 0; n < 6; ++n)
            lastMeasValues[static_cast<size_t> (n)] = rawMeasValue (n);
        measurementsSynced = true;
        return;
    }
    if (! juce::approximatelyEqual (d, lastDeviceValue))
    {
        const ScopedGesture gesture (&workspace);
        adoptSelectedDevice (true);
        return;
    }
    // Within tolerance the caches follow, so that many tiny moves cannot add up unseen.
    lastDeviceValue = d;
    for (int n = 0; n < 6; ++n)
    {
        const auto v = rawMeasValue (n);
        if (! juce::approximatelyEqual (v, lastMeasValues[static_cast<size_t> (n)]))
            storeMeasPosition (n);
        else
            lastMeasValues[static_cast<size_t> (n)] = v;
    }
}

int AmpProcessor::findDeviceIndex (const juce::String& name) const
{
    for (int i = 0; i < captured.devices().size(); ++i)
        if (captured.devices().getReference (i).displayName() == name)
            return i;
    for (int i = 0; i < captured.devices().size(); ++i)
    {
        const auto& id = captured.devices().getReference (i).rigId;
        if (id.isNotEmpty() && id == name)
            return i;
    }
    return -1;
}

void AmpProcessor::syncDeviceSelection()
{
    if (deviceSyncCountdown <= 0)
        return;
    --deviceSyncCountdown;
    bool keepCounting = false;
    struct Change { juce::RangedAudioParameter* param; float value; };
    std::array<Change, 7> changes {};
    size_t changeCount = 0;

    const auto name = deviceNameOf (parameters.state);
    auto* param = parameters.getParameter ("preamp_device");
    auto* raw = parameters.getRawParameterValue ("preamp_device");
    bool reconcilePositions = true;
    if (name.isEmpty() || param == nullptr || raw == nullptr)
    {
        if (name.isEmpty())
            captured.clearMissing();
    }
    else if (! juce::approximatelyEqual (param->getValue(), lastDeviceNorm))
    {
        // The user or the host moved the device during the window.
        if (adoptSelectedDevice (true))
            lastDeviceNorm = param->getValue();
        else
        {
            keepCounting = true;
            reconcilePositions = false;
        }
    }
    else
    {
        const int index = findDeviceIndex (name);
        const int current = static_cast<int> (std::lrint (raw->load()));
        if (index < 0)
        {
            // The project names a device this computer lacks: play no capture, keep its name.
            captured.markMissing (name, current);
            keepCounting = true;
            reconcilePositions = false;
        }
        else
        {
            captured.clearMissing();
            const float target = param->convertTo0to1 (static_cast<float> (index));
            if (! juce::approximatelyEqual (param->getValue(), target))
            {
                changes[changeCount++] = { param, target };
                lastDeviceNorm = target;
            }
            const bool selectedIsNamed = name == captured.deviceName()
                                         || (captured.pack() != nullptr && captured.pack()->rigId.isNotEmpty()
                                             && name == captured.pack()->rigId);
            if (! selectedIsNamed)
            {
                keepCounting = true;
                reconcilePositions = false;
            }
        }
    }

    if (reconcilePositions)
    {
        const bool rigActive = captured.player().active();
        const auto& controls = captured.player().controls();
        for (int n = 0; n < 6; ++n)
        {
            const auto text = parameters.state[measPosId (n)].toString();
            auto* meas = parameters.getParameter (measId (n).toString());
            if (text.isEmpty() || meas == nullptr)
                continue;
            auto& last = lastMeasNorms[static_cast<size_t> (n)];
            if (! juce::approximatelyEqual (meas->getValue(), last))
            {
                storeMeasPosition (n);
                last = meas->getValue();
                continue;
            }
            if (rigActive && optionNameAt (captured, n, rawMeasValue (n)) == text)
                continue;
            float p = -1.0f;
            if (n < static_cast<int> (controls.size()))
            {
                const auto& control = controls[static_cast<size_t> (n)];
                const auto k = static_cast<int> (control.positions.size());
                if (control.sweep <= 0 && k > 0)
                    for (int j = 0; j < k; ++j)
                        if (juce::String (control.positions[static_cast<size_t> (j)].value) == text)
                        {
                            p = k == 1 ? 0.0f : static_cast<float> (j) / static_cast<float> (k - 1);
                            break;
                        }
            }
            if (p < 0.0f)
            {
                if (! rigActive)
                    keepCounting = true;
            }
            else if (! juce::approximatelyEqual (meas->getValue(), p))
            {
                changes[changeCount++] = { meas, p };
                last = meas->convertTo0to1 (meas->convertFrom0to1 (p));
            }
        }
    }

    if (changeCount > 0)
    {
        const ScopedGesture gesture (&workspace);
        for (size_t i = 0; i < changeCount; ++i)
            changes[i].param->setValueNotifyingHost (changes[i].value);
    }
    if (! keepCounting)
        deviceSyncCountdown = 0;
}

void AmpProcessor::updateLatency()
{
    const int models = ampStage.modelLatency();
    ampStage.growWire (models);
    if (! latencyShortfallLogged && ampStage.wire().tooShort())
    {
        latencyShortfallLogged = true;
        const int asked = models;
        const int carries = ampStage.wire().capacity();
        juce::Logger::writeToLog (juce::String ("ZephyrAmp: bypass wire 0 was asked for more delay than it carried, at ")
                                  + juce::String (deviceRate.load (std::memory_order_relaxed)) + " Hz. It was asked for " + juce::String (asked)
                                  + " and now carries " + juce::String (carries)
                                  + (carries < asked
                                         ? juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 it has NOT caught up, so the shortfall is standing."))
                                         : juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 it has caught up, so the shortfall was the blocks between a model landing and this pump."))));
    }
    // A guitar drive stage that is present adds its oversampling latency, on or off.
    int drive = 0;
    if (! product.isBass() && product.guitarDrive && parameters.getRawParameterValue ("drive_gain") != nullptr)
    {
        const auto* present = parameters.getRawParameterValue ("drive_present");
        if (present == nullptr || present->load() > 0.5f)
            drive = 63;
    }
    const int total = models + drive + chain.limiterLatency();
    reportedLatency.store (total, std::memory_order_relaxed);
    if (total != getLatencySamples())
        setLatencySamples (total);
}

//==============================================================================
juce::String AmpProcessor::deviceNameOf (const juce::ValueTree& state)
{
    return state["preamp_device_dev"].toString();
}

void AmpProcessor::addProductTags (juce::ValueTree& tree) const
{
    tree.setProperty ("product", juce::String (product.id), nullptr);
    tree.setProperty ("chain", product.isBass() ? "bass" : "guitar", nullptr);
}

bool AmpProcessor::chainMatches (const juce::ValueTree& tree) const
{
    return (tree["chain"].toString() == "bass") != (! product.isBass());
}

void AmpProcessor::stripProductTags (juce::ValueTree& tree)
{
    tree.removeProperty ("product", nullptr);
    tree.removeProperty ("chain", nullptr);
}

void AmpProcessor::nudgeParamValue (juce::ValueTree& state, const char* id, float delta, float lower, float upper)
{
    auto param = findParam (state, id);
    if (! param.isValid())
        return;
    const double v = static_cast<double> (param["value"]) + static_cast<double> (delta);
    param.setProperty ("value", std::clamp (v, static_cast<double> (lower), static_cast<double> (upper)), nullptr);
}

void AmpProcessor::migrateLegacyParameters (juce::ValueTree& tree) const
{
    if (product.legacyOffsetKey == nullptr || ! tree.isValid())
        return;
    const juce::Identifier key (product.legacyOffsetKey);
    if (tree.hasType (stateType) && tree.hasProperty (key))
    {
        const int v = static_cast<int> (tree[key]);
        nudgeParamValue (tree, "in_trim", static_cast<float> (-v), -24.0f, 24.0f);
        nudgeParamValue (tree, "gate_threshold", static_cast<float> (-v), -80.0f, -10.0f);
        tree.removeProperty (key, nullptr);
    }
    for (auto child : tree)
        migrateLegacyParameters (child);
}

void AmpProcessor::migrateLegacyCabinet (juce::ValueTree& tree) const
{
    if (! tree.isValid())
        return;
    if (tree.hasType (stateType))
    {
        const int b = tree.hasProperty ("cab_opening") ? static_cast<int> (tree["cab_opening"]) : darkMatterRow;
        if (b >= 0 && b < 31 && b != defaultCabOpening)
        {
            auto cab = findParam (tree, "cab_ir");
            if (cab.isValid() && static_cast<int> (std::lrint (static_cast<double> (cab["value"]))) == b)
                cab.setProperty ("value", static_cast<double> (defaultCabOpening), nullptr);

            if (product.createEngine != nullptr)
            {
                const juce::String file (factoryIrFiles[b]);
                const auto legacyName = file.upToFirstOccurrenceOf (".", false, false);
                const juce::String newName ("11-red-giant");
                // Bass products have no factory IR bytes, so their cabinet properties stay; only the
                // channel entries' cabinet names move on.
                for (auto child : tree)
                    for (auto grandchild : child)
                        if (grandchild["cabinet"].toString() == legacyName)
                            grandchild.setProperty ("cabinet", newName, nullptr);
            }
        }
        tree.setProperty ("cab_opening", defaultCabOpening, nullptr);
    }
    for (auto child : tree)
        migrateLegacyCabinet (child);
}

//==============================================================================
juce::ValueTree AmpProcessor::buildStateTree()
{
    auto tree = workspace.toValueTree();
    embedCabIrs (tree, irStore);
    addProductTags (tree);
    const int mode = inputMode.load();
    tree.setProperty ("input", juce::isPositiveAndBelow (mode, params::inputModes.size()) ? params::inputModes[mode] : juce::String(), nullptr);
    return tree;
}

std::vector<juce::ValueTree> AmpProcessor::currentSnapTrees() const
{
    std::vector<juce::ValueTree> trees;
    for (const auto& slot : workspace.snapTrees)
        trees.push_back (slot.has_value() ? *slot : juce::ValueTree());
    return trees;
}

void AmpProcessor::refreshStateBlob (bool force)
{
    if (pendingRestores.load() > 0)
        return;
    blobTicks = std::min (blobTicks, 9) + 1;
    const auto snaps = currentSnapTrees();
    const bool structureChanged = workspace.active != lastBlobActive || snaps != lastBlobSnaps;
    if (! force && ! ((structureChanged || stateDirty.load()) && blobTicks >= 10))
        return;

    const auto tree = buildStateTree();
    juce::MemoryBlock block;
    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, block);

    stateDirty.store (false);
    blobTicks = 0;
    lastBlobActive = workspace.active;
    lastBlobSnaps = snaps;
    ++blobBuilds;

    const juce::ScopedLock lock (stateBlobLock);
    stateBlob.swapWith (block);
}

void AmpProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (onMessageThread() && pendingRestores.load() <= 0)
    {
        syncChain();
        syncMeasurementPositions();
        refreshStateBlob (true);
    }
    const juce::ScopedLock lock (stateBlobLock);
    destData = stateBlob;
}

void AmpProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    stateHandedIn.store (true);
    if (sizeInBytes <= 0)
        return;
    // Read through the strict scan: the framework's parser hangs or reads past the bytes on some
    // outside texts, and a tree of values the processor cannot take is refused whole.
    auto tree = readStateBlob (data, static_cast<std::size_t> (sizeInBytes));
    if (! tree.isValid())
        return;
    const bool workspace = tree.hasType (workspaceType) && tree.getChildWithName (liveType).getNumChildren() > 0;
    if (! workspace && ! tree.hasType (stateType))
        return;
    if (! chainMatches (tree))
        return;

    const auto mode = params::inputModes.indexOf (tree["input"].toString());
    if (tree.hasProperty ("input") && mode >= 0)
        inputMode.store (mode);

    pendingRestores.fetch_add (1);
    {
        const juce::ScopedLock lock (stateBlobLock);
        stateBlob.replaceAll (data, static_cast<size_t> (sizeInBytes));
    }

    if (onMessageThread())
    {
        applyRestore (std::move (tree));
        return;
    }
    juce::WeakReference<AmpProcessor> self (this);
    const bool posted = juce::MessageManager::callAsync ([self, tree]() mutable {
        if (auto* p = self.get())
            p->applyRestore (std::move (tree));
    });
    if (! posted)
        pendingRestores.fetch_sub (1); // nothing will ever apply it
}

void AmpProcessor::applyRestore (juce::ValueTree tree)
{
    if (workspace.busy)
    {
        // The workspace is replacing the live tree right now: apply this one on a later tick.
        deferredRestores.push_back (std::move (tree));
        return;
    }

    restoreEmbeddedIrs (tree, irStore);
    stripProductTags (tree);
    migrateLegacyParameters (tree);
    migrateLegacyCabinet (tree);
    adoptLegacyCabIr (tree, juce::String (product.id), product.isBass(), irStore);

    bool applied = false;
    if (tree.hasType (workspaceType) && tree.getChildWithName (liveType).getNumChildren() > 0)
    {
        workspace.busy = true;
        workspace.pendingEdits = 0;
        workspace.depth = 0;
        workspace.pendingLabel.clear();
        const int savedCount = tree.hasProperty ("count") ? static_cast<int> (tree["count"])
                               : tree.getChildWithName (snapsType).isValid() ? tree.getChildWithName (snapsType).getNumChildren()
                                                                             : workspace.count;
        workspace.restore (tree);
        for (auto& snap : workspace.snaps)
            snap = Workspace::Snap {};
        workspace.rebaseActiveSnap();
        if (workspace.onHistoryEvent != nullptr)
            workspace.onHistoryEvent (Workspace::restored);
        if (workspace.onChange != nullptr)
            workspace.onChange();
        if (savedCount != workspace.count && workspace.onCountMismatch != nullptr)
            workspace.onCountMismatch (savedCount, workspace.count);
        savedRevision = workspace.revision;
        const int schema = static_cast<int> (tree.getProperty ("schema", 0));
        workspace.busy = false;
        if (schema < 2)
            resyncAfterStateChange();
        applied = true;
    }
    if (! applied && tree.hasType (parameters.state.getType()))
    {
        parameters.replaceState (tree.createCopy());
        workspace.resetToLive();
        resyncAfterStateChange();
    }

    syncDeviceSelection();
    pendingRestores.fetch_sub (1);
    refreshStateBlob (true);
}

void AmpProcessor::applyDeferredRestores()
{
    if (workspace.busy || deferredRestores.empty())
        return;
    auto waiting = std::move (deferredRestores);
    deferredRestores.clear();
    for (auto& tree : waiting)
        applyRestore (std::move (tree));
}

void AmpProcessor::resyncAfterStateChange()
{
    ++resyncs;
    deviceSyncCountdown = 150;
    if (cabRequests != nullptr)
        cabRequests->noteRestore();

    // A device the library lacks is named at once, so that no sync in between selects whatever
    // device sits at its index; otherwise the device sync selects from the parameters.
    const auto name = deviceNameOf (parameters.state);
    if (name.isNotEmpty() && findDeviceIndex (name) < 0)
    {
        const auto* raw = parameters.getRawParameterValue ("preamp_device");
        const int idx = raw != nullptr ? static_cast<int> (std::lrint (raw->load())) : 0;
        captured.markMissing (name, idx);
    }
    else
        captured.clearMissing();

    // The cabinet the restored state names: a factory IR file of a guitar product that was
    // missing may have arrived since; the missing flag follows the state at once.
    const auto* cabIr = parameters.getRawParameterValue ("cab_ir");
    const float cabIrValue = cabIr != nullptr ? cabIr->load() : static_cast<float> (defaultFactoryIr);
    const auto lineup = product.createEngine != nullptr;
    auto ref = cabSources.currentCabIr (parameters.state, cabIrValue, lineup);
    if (ref.missingName.isNotEmpty() && ref.userKey.isEmpty() && parameters.state["cab_ir_user"].toString().isEmpty()
        && ref.factoryIndex <= 30 && ! product.isBass()
        && retryMissingFactoryIr (juce::String (product.id), false, ref.factoryIndex))
        ref = cabSources.currentCabIr (parameters.state, cabIrValue, lineup);
    cabIrMissing.store (ref.missingName.isNotEmpty(), std::memory_order_relaxed);

    // Reinstalls a live preview the stage may hold, and keeps the restored "cab_ir" from being
    // taken for a user's pick.
    cabSources.noteRestored();
    if (engine != nullptr)
        engine->channelIndex();
    // The restored values are not user changes.
    if (auto* raw = parameters.getRawParameterValue ("preamp_device"))
        lastDeviceValue = raw->load();
    if (auto* param = parameters.getParameter ("preamp_device"))
        lastDeviceNorm = param->getValue();
    for (int n = 0; n < 6; ++n)
    {
        lastMeasValues[static_cast<size_t> (n)] = rawMeasValue (n);
        lastMeasNorms[static_cast<size_t> (n)] = rawMeasValue (n);
    }
    // The parameter tree object was replaced: listen to the new one.
    parameters.state.removeListener (this);
    parameters.state.addListener (this);
    stateDirty.exchange (true);
}
} // namespace zephyramp
