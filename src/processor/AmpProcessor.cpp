#include "processor/AmpProcessor.h"
#include "processor/ChainFlags.h"
#include "processor/ChannelEngine.h"

#include "appkit/ProductInfo.h"
#include "processor/Choices.h"
#include "processor/Parameters.h"
#include "appkit/ProductFolders.h"
#include "processor/ProcessorCabinet.h"
#include "processor/Presets.h"
#include "processor/ProcessorHost.h"
#include "processor/SyncSupport.h"
#include "params/ParameterRef.h"
#include "stage/DeviceLibrary.h"

#include <algorithm>
#include <cmath>

namespace zephyramp
{
using params::Key;

namespace
{
constexpr int defaultCabOpening = 29; // "RED GIANT"
constexpr float bassKindTailSeconds = 0.17101265341043473f;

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
} // namespace

//==============================================================================
class AmpProcessor::Hosts final : public ChainSync::Host, public DeviceSync::Host, public StateKeeper::Host
{
public:
    explicit Hosts (AmpProcessor& p) : processor (p) {}

    const Product& product() const override { return processor.product; }
    juce::AudioProcessorValueTreeState& parameters() override { return processor.parameters; }
    Workspace& workspace() override { return processor.workspace; }

    std::optional<float> ampBlendOverride() const override
    {
        return processor.productEngine != nullptr ? processor.productEngine->ampBlendOverride() : std::nullopt;
    }
    double deviceRate() const override { return processor.deviceRate.load (std::memory_order_relaxed); }
    int latencySamples() const override { return processor.getLatencySamples(); }
    void setLatencySamples (int samples) override { processor.setLatencySamples (samples); }

    EmbeddedIrStore& irStore() override { return processor.irStore; }
    int inputMode() const override { return processor.inputMode.load(); }
    void setInputMode (int mode) override { processor.inputMode.store (mode); }
    bool bypassed() const override { return processor.bypassParameter->get(); }
    void setBypassed (bool on) override
    {
        if (processor.bypassParameter->get() != on)
            processor.bypassParameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }
    void syncBeforeSave() override
    {
        processor.chainSyncer.repairParameters();
        processor.syncChain();
        processor.syncMeasurementPositions();
    }
    void resyncAfterStateChange() override { processor.resyncAfterStateChange(); }
    void syncDeviceSelection() override { processor.deviceSyncer.syncDeviceSelection(); }
    void redrawCabinets (const juce::ValueTree& tree) override { processor.redrawCabinets (tree); }
    bool postRestore (juce::ValueTree tree) override
    {
        juce::WeakReference<AmpProcessor> self (&processor);
        return juce::MessageManager::callAsync ([self, tree]() mutable {
            if (auto* p = self.get())
                p->keeper.applyRestore (std::move (tree));
        });
    }

private:
    AmpProcessor& processor;
};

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
      updateChecker (updateConfig (p, *updateStore, wrapperType == juce::AudioProcessor::wrapperType_Standalone)),
      hosts (std::make_unique<Hosts> (*this)),
      chainSyncer (*hosts, { chain, captured, ampStage, cabStage, cabSources, modelPool }),
      deviceSyncer (*hosts, captured),
      keeper (*hosts)
{
    workspace.rebaseActiveSnap();

    // The weak-reference master is created here, on the constructing thread, so that a restore
    // from another thread only takes a reference to it.
    masterReference.getSharedPointer (this);

    bypassParameter = createHostSwitch (Key::bypass).release();
    addParameter (bypassParameter);
    if (wrapperType == wrapperType_LV2)
    {
        hostEnabledBypass = createHostSwitch (Key::hostBypass);
        announceParameters = true;
    }

    for (auto& slot : midiControllers)
        slot.exchange (-1);
    midiProgram.exchange (-1);

    lastAutoStereoMode = automaticStereoMode();

    tuner.buildNotes();

    chain.resolve (parameters, chainFlagsOf (product));
    chain.setBypassParameter (bypassParameter);
    chain.setHostBypassParameter (hostEnabledBypass.get());
    effects.attach (chain);
    chain.slots.amp = &ampStage;
    // The bass road runs the amp on one channel: its captures need one model instance each.
    ampStage.setMaxChannels (product.isBass() ? 1 : 2);
    chain.slots.cabinet = &cabSlot;
    chain.slots.tuner = &tunerTap;

    // The parameters that shape the rig's sound reach its audio side directly, at every block,
    // through the chain's snapshot of the block (clean values only).
    {
        auto& c = captured.controls();
        c.gain = chain.params.snapshotOf (Key::preampGain);
        c.smooth = chain.params.snapshotOf (Key::preampSmooth);
        c.boost = chain.params.snapshotOf (Key::preampBoost);
        for (int n = 0; n < 6; ++n)
            c.knobs[n] = chain.params.snapshotOf (params::measKeys[n]);
        c.blendWet = chain.params.snapshotOf (Key::ampBlendWet);
        c.blendHz = chain.params.snapshotOf (Key::ampBlendHz);
        c.fixedHighCut = product.fixedHighCut;
        captured.useControls();
    }

    // Device library and the first device.
    {
        juce::Array<device::DeviceLibrary::Skipped> leftOut;
        captured.setDevices (device::DeviceLibrary::scan (juce::String (product.id), device::Slot::none, &leftOut));
        deviceSyncer.noteLeftOut (leftOut);
    }
    if (auto* device = params::raw (parameters, Key::preampDevice))
        captured.select (static_cast<int> (std::lrint (device->load())));
    if (captured.deviceName().isNotEmpty() && ! parameters.state.hasProperty ("preamp_device_dev"))
    {
        const ScopedGesture gesture (&workspace);
        adoptSelectedDevice (false);
    }
    captured.setOnModelsInstalled ([this] { chainSyncer.updateLatency(); });

    wireCabinetRequests();
    wireEngineHost();
    // Channels that choose their own cabinets leave "cab_ir" without meaning.
    cabSources.setFactoryChoiceIgnored (productEngine != nullptr && productEngine->usesCabinetSlots());

    sceneWindowExponent.exchange (11);

    // The device name and the measurement positions again, as the baseline of the measurement sync.
    adoptSelectedDevice (false);
    deviceSyncer.markBaselineTaken();

    // Cabinet state at start.
    parameters.state.setProperty ("cab_opening", defaultCabOpening, nullptr);
    adoptLegacyCabIr (parameters.state, juce::String (product.id), product.isBass(), irStore);

    workspace.resetToLive();
    if (! workspace.busy)
        keeper.setSavedRevision (workspace.revision);
    keeper.listenToLiveTree();
    keeper.refreshStateBlob (true);

    viewLitByGuitar.store (viewLitByGuitarFlag (product));
    // The chain measures the heard peak and attack ratio while the lighting flag is set.
    chain.setListeningFlag (&viewLitByGuitar);
    startTimerHz (30);
}

AmpProcessor::~AmpProcessor()
{
    // Off the message thread (an LV2 host's thread) the message thread waits until the teardown is
    // over, so that no timer tick (ours or the parameter tree's) and no continuation runs on a
    // half-destroyed processor.
    teardownHold.engage();
    stopTimer();
    keeper.stopListening();

    // No background job may outlive the members it reads: cabinet renders first, then the model
    // pool (loads and fits read the captured block and its rig player).
    cabPool.removeAllJobs (true, -1);
    cabRequests.reset();
    masterReference.clear();
    productEngine.reset();
    modelPool.removeAllJobs (true, -1);
    captured.detachJobs();
    cabAlive.reset();
}

void AmpProcessor::wireCabinetRequests()
{
    // Cabinet renders: previews go straight to the stage, full renders become the user IR.
    CabRequests::Target target;
    target.showPreview = [this] (const juce::MemoryBlock& wav, std::shared_ptr<const cabir::synth::CabParts>, int g) {
        cabSources.installLivePreview (wav.getData(), wav.getSize(), g);
    };
    target.installDrawn = [this] (const cabir::State& recipe, std::shared_ptr<juce::MemoryBlock> wav,
                                  std::shared_ptr<const cabir::synth::CabParts> parts) {
        if (wav == nullptr)
            return;
        const ScopedGesture gesture (&workspace);
        installDrawnCabinet (parameters.state, recipe, *wav, std::move (parts), {});
    };
    target.mayInstallAfterRestore = [this] {
        return productEngine != nullptr && productEngine->usesCabinetSlots() && parameters.state["cab_ir_user"].toString().isEmpty()
               && ! cabIrMissing();
    };
    target.renderDropped = [this] {
        if (productEngine != nullptr)
            productEngine->clearRequestedRecipe();
    };
    cabRequests = std::make_unique<CabRequests> (
        cabPool, [this] (const cabir::State& recipe, bool quick) { return renderCabinet (recipe, quick); }, std::move (target));
    drawnHost = std::make_unique<DrawnHost> (*this);
}

void AmpProcessor::wireEngineHost()
{
    // Channel engine: its host reaches the processor through these hooks.
    if (product.createEngine != nullptr)
        productEngine = product.createEngine (*this);
    // The channels' devices stay built, so that a channel switch needs no load.
    if (auto* channelEngine = dynamic_cast<channels::Engine*> (productEngine.get()))
    {
        std::vector<int> keep;
        for (int n = 0; n < channelEngine->channels.count(); ++n)
            keep.push_back (channelEngine->channels.deviceOf (n));
        captured.keepBuilt (keep);
    }
    if (auto* host = processorHostOf (productEngine.get()))
    {
        host->workspacePointer = &workspace;
        host->onAdoptSelectedDevice = [this] (bool clearPositions) { return adoptSelectedDevice (clearPositions); };
        host->onSyncMeasurementPositions = [this] { syncMeasurementPositions(); };
        host->isCabIrMissing = [this] { return cabIrMissing(); };
        host->onRequestCabSynth = [this] (const cabir::State& recipe, bool quick) { cabRequests->request (recipe, quick); };
        host->onLoadUserIr = [this] (const juce::File& file) { return loadUserIr (file); };
        host->onEmbedCabIrs = [this] (juce::ValueTree& tree) { embedCabIrs (tree, irStore); };
        host->onAdoptLegacyCabIr = [this] (juce::ValueTree& tree) {
            adoptLegacyCabIr (tree, juce::String (product.id), product.isBass(), irStore);
        };
    }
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
    // What the builds were found to be before this preparation no longer counts for it.
    buildEpoch.fetch_add (1);
    preparation.fetch_add (1);
    const int hostChannels = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
    const int block = std::max (1, maximumExpectedSamplesPerBlock);
    const double rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 48000.0;
    const int c2 = hostChannels < 2 ? 1 : 2;

    // The whole preparation holds the sync lock: a timer tick on the message thread waits for it
    // instead of configuring stages that are being sized here.
    chainSyncer.resizeAndSync ([&] {
        chain.prepare (dsp::ChainSpec::forDevice (rate, block, getTotalNumInputChannels(), getTotalNumOutputChannels()), dsp::Chain::hostTempoOf (getPlayHead()));
        hostTempoBpm.store (chain.meters.hostTempo.load (std::memory_order_relaxed), std::memory_order_relaxed);

        chainChannelCount = product.isBass() ? c2 : 0;
        chainBuffer.setSize (std::max (1, c2), block, false, true, false);
        chainBuffer.clear();
        preparedBlock = block;
    });

    // A preparation after the builds had landed (a host's re-activation on another block size)
    // starts every stage afresh, the cabinet and the captures reinstalled into them: silence takes
    // them past their fades and settles their filters before the host's first block.
    if (buildsReadyOnce.load())
        runSilence (static_cast<int> (std::lround (afterBuildSeconds * rate)));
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
    captured.controls().nonRealtime.store (isNonRealtime(), std::memory_order_relaxed);

    const int numSamples = buffer.getNumSamples();
    if (preparedBlock <= 0)
    {
        // Nothing is sized yet: silence, and no stage is touched.
        buffer.clear();
        return;
    }

    if (isNonRealtime() && buffer.getNumChannels() > 0 && numSamples > 0)
        waitForBuilds();

    chain.setInputSelector (inputMode.load (std::memory_order_relaxed));
    chain.setReportedLatency (chainSyncer.reportedLatency());
    chain.setCabinetMissing (chainSyncer.cabIrMissing());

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

void AmpProcessor::waitForBuilds() noexcept
{
    const auto prepared = preparation.load();
    if (waitedFor == prepared)
        return;
    waitedFor = prepared;
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    const bool onMessageThread = mm != nullptr && mm->isThisTheMessageThread();
    const double deadline = juce::Time::getMillisecondCounterHiRes() + maxBuildWaitSeconds * 1000.0;
    const double rate = deviceRate.load (std::memory_order_relaxed);
    const auto takeUpLimit = static_cast<std::int64_t> (std::lround (maxTakeUpSeconds * rate));
    std::int64_t takenUp = 0;
    for (;;)
    {
        const auto epoch = buildEpoch.load();
        const bool ready = buildsReadyAt.load() == epoch && keeper.pendingRestores() <= 0;
        if (ready && buildsSettledAt.load() == epoch)
            break;
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            if (! ready)
                return;
            break;
        }
        if (ready)
        {
            // The cabinet's switch to what was installed moves on only with audio, and an impulse
            // staged behind it commits on a later tick: the audio side runs until both are done.
            if (takenUp >= takeUpLimit)
                break;
            runSilence (preparedBlock);
            takenUp += preparedBlock;
        }
        if (onMessageThread)
            mm->runDispatchLoopUntil (1);
        else
            juce::Thread::sleep (1);
    }
    runSilence (static_cast<int> (std::lround (afterBuildSeconds * rate)));
}

void AmpProcessor::runSilence (int samples) noexcept
{
    // The chain's own buffer has the channels the chain was prepared for.
    const int channels = chainBuffer.getNumChannels();
    if (channels <= 0)
        return;
    chain.setInputSelector (inputMode.load (std::memory_order_relaxed));
    chain.setReportedLatency (chainSyncer.reportedLatency());
    chain.setCabinetMissing (chainSyncer.cabIrMissing());
    auto* playHead = getPlayHead();
    for (int done = 0; done < samples;)
    {
        const int piece = std::min ({ preparedBlock, chainBuffer.getNumSamples(), samples - done });
        if (piece <= 0)
            return;
        chainBuffer.clear();
        juce::AudioBuffer<float> view (chainBuffer.getArrayOfWritePointers(), channels, 0, piece);
        chain.run (view, playHead);
        done += piece;
    }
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
    const int block = preparedBlock;
    const int hostChannels = buffer.getNumChannels();
    const int n = std::min (hostChannels, maxViewChannels);
    for (int c = n; c < hostChannels; ++c)
        buffer.clear (c, 0, total);
    if (total <= 0)
        return;

    auto* playHead = getPlayHead();

    if (chainChannelCount > 0 && n < chainChannelCount)
    {
        // Widen: every chain channel gets a host channel (a mono input feeds both).
        const int chainCount = std::min (chainChannelCount, chainBuffer.getNumChannels());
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

int AmpProcessor::defaultDeviceIndex() const
{
    if (auto* device = params::find (parameters, Key::preampDevice))
        return juce::roundToInt (device->convertFrom0to1 (device->getDefaultValue()));
    return 0;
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
    {
        // A device this computer holds but the library left out: the notice says why.
        if (const auto* leftOut = deviceSyncer.leftOut (captured.missingDevice()))
            return juce::String (juce::CharPointer_UTF8 ("This project uses \xe2\x80\x9c")) + leftOut->name
                   + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d, whose file \xe2\x80\x9c")) + leftOut->file.getFileName()
                   + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d on this computer cannot be played: ")) + leftOut->detail()
                   + ". Ask whoever made it for a mended file, or choose another channel.";
        return sentence (captured.missingDevice(), "channel");
    }
    if (cabIrMissing())
    {
        auto name = parameters.state["cab_ir_name"].toString();
        if (name.isEmpty())
            name = parameters.state["cab_ir_user"].toString();
        if (name.isNotEmpty())
            return sentence (name, "cabinet");
    }
    return {};
}

void AmpProcessor::loadDemoLoop (int n)
{
    const bool bass = product.isBass();
    const int index = juce::jlimit (0, static_cast<int> (demoLoops (bass).loops.size()) - 1, n);
    auto audio = readDemoLoop (demoLoopFile (bass, index));
    if (! audio.has_value())
        return;
    // A file that reports no rate plays at the device's.
    chain.demoLoop.install (std::move (audio->samples), audio->rate);
    demoLoopIndex = index;
}

void AmpProcessor::setCurrentProgram (int index)
{
    if (index != 0)
        return;
    const auto apply = [this] {
        if (auto* channelEngine = dynamic_cast<channels::Engine*> (productEngine.get()))
            channels::Presets (channelEngine->host, channelEngine->channels).applyInit (false);
        else
            for (auto* p : getParameters())
                if (p != bypassParameter)
                    p->setValueNotifyingHost (p->getDefaultValue());
        if (bypassParameter->get())
            bypassParameter->setValueNotifyingHost (0.0f);
    };
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        apply();
        return;
    }
    juce::WeakReference<AmpProcessor> self (this);
    juce::MessageManager::callAsync ([self] {
        if (auto* p = self.get())
            p->setCurrentProgram (0);
    });
}

//==============================================================================
void AmpProcessor::processorLayoutsChanged()
{
    if (keeper.stateHandedIn())
        return;
    auto* param = params::find (parameters, Key::stereoMode);
    if (param == nullptr)
        return;
    const int target = automaticStereoMode();
    const int current = static_cast<int> (std::lrint (param->convertFrom0to1 (param->getValue())));
    if (current == lastAutoStereoMode && target != lastAutoStereoMode)
    {
        param->setValueNotifyingHost (param->convertTo0to1 (static_cast<float> (target)));
        lastAutoStereoMode = target;
    }
}

bool AmpProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Mono or stereo on each side, in any pairing a host may choose (a mono track into a stereo
    // bus, or the reverse): the block function widens and folds between them.
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };
    return monoOrStereo (layouts.getMainInputChannelSet()) && monoOrStereo (layouts.getMainOutputChannelSet());
}

//==============================================================================
void AmpProcessor::timerCallback()
{
    // First, so that nothing of this tick reads or saves a value the audio thread does not play.
    chainSyncer.repairParameters();
    if (productEngine != nullptr)
        productEngine->tick();
    workspace.tick();
    keeper.applyDeferredRestores();
    deviceSyncer.syncDeviceSelection();
    if (cabRequests != nullptr)
        cabRequests->tick();
    syncChain();
    tunerTick();
    syncMeasurementPositions();
    viewLitByGuitar.store (viewLitByGuitarFlag (product), std::memory_order_relaxed);
    {
        const auto epoch = buildEpoch.load();
        const bool ready = keeper.pendingRestores() <= 0 && buildsInPlace();
        buildsReadyAt.store (ready ? epoch : epoch - 1);
        buildsSettledAt.store (ready && cabinetSettled() ? epoch : epoch - 1);
        if (ready)
            buildsReadyOnce.store (true);
    }
    keeper.refreshStateBlob (false);
    if (announceParameters)
    {
        // The values do not change: the host's listeners (the LV2 wrapper's patch messages) hear them.
        announceParameters = false;
        for (auto* p : getParameters())
            p->sendValueChangedMessageToListeners (p->getValue());
    }
}

//==============================================================================
void AmpProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    keeper.getState (destData);
}

void AmpProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    keeper.setState (data, sizeInBytes);
}

void AmpProcessor::resyncAfterStateChange()
{
    ++resyncCount;
    // What the builds were found to be before the new state no longer counts.
    buildEpoch.fetch_add (1);
    announceParameters = hostEnabledBypass != nullptr;
    deviceSyncer.openRestoreWindow();
    if (cabRequests != nullptr)
        cabRequests->noteRestore();

    // A device the library lacks is named at once, so that no sync in between selects whatever
    // device sits at its index; otherwise the device sync selects from the parameters.
    const auto name = DeviceSync::deviceNameOf (parameters.state);
    if (name.isNotEmpty() && findDeviceIndex (name) < 0)
    {
        const auto* raw = params::raw (parameters, Key::preampDevice);
        const int idx = raw != nullptr ? static_cast<int> (std::lrint (raw->load())) : 0;
        captured.markMissing (name, idx);
    }
    else
        captured.clearMissing();

    // The cabinet the restored state names: a factory IR file of a guitar product that was
    // missing may have arrived since; the missing flag follows the state at once.
    const auto* cabIr = params::raw (parameters, Key::cabIr);
    const float cabIrValue = cabIr != nullptr ? cabIr->load() : static_cast<float> (defaultFactoryIr);
    const auto lineup = product.createEngine != nullptr;
    auto ref = cabSources.currentCabIr (parameters.state, cabIrValue, lineup);
    if (ref.missingName.isNotEmpty() && ref.userKey.isEmpty() && parameters.state["cab_ir_user"].toString().isEmpty()
        && ref.factoryIndex <= 30 && ! product.isBass()
        && retryMissingFactoryIr (juce::String (product.id), false, ref.factoryIndex))
        ref = cabSources.currentCabIr (parameters.state, cabIrValue, lineup);
    chainSyncer.setCabIrMissing (ref.missingName.isNotEmpty());

    // Reinstalls a live preview the stage may hold, and keeps the restored "cab_ir" from being
    // taken for a user's pick.
    cabSources.noteRestored();
    if (productEngine != nullptr)
        productEngine->channelIndex();
    // A state saved before its channel's cabinet was drawn names none: the channel's cabinet is
    // asked for again, since the render asked for before this state came in went with the state
    // it replaced.
    if (auto* channelEngine = dynamic_cast<channels::Engine*> (productEngine.get());
        channelEngine != nullptr && channelEngine->usesCabinetSlots() && parameters.state["cab_ir_user"].toString().isEmpty())
    {
        auto& ch = channelEngine->channels;
        channelEngine->clearRequestedRecipe();
        if (ch.requestedRecipeText().isEmpty())
            ch.requestRecipe (ch.cabinetRecipeText (ch.cabinetIndex()));
    }
    // The restored values are not user changes.
    deviceSyncer.takeRestoredBaseline();
    // The parameter tree object was replaced: listen to the new one.
    keeper.listenToLiveTree();
}
} // namespace zephyramp
