/*
 * Passes the interface's requests on to the AmpProcessor it refers to and keeps no state of its
 * own. Readings come in three forms: plain loads of the processor's atomics, take calls that also
 * reset what they read and so suit a single reader, and snapshots that copy the load report or the
 * tuner's records into simple structs. The tuner setters change both the value in memory and the
 * settings store, while setInputMode also marks the state dirty and notifies the host.
 */
#include "processor/FaceView.h"

#include "appkit/ProductInfo.h"
#include "appkit/SettingsStore.h"
#include "params/ParameterRef.h"
#include "processor/AmpProcessor.h"
#include "tuner/TunerSettings.h"

#include <algorithm>

namespace zephyramp
{
namespace
{
/** The switch that shows a slot as on: the on switch of the stage the slot reports (the amp's
    for its EQ too); none for TOTAL and OUT. */
params::Key slotSwitch (int slot)
{
    // A stage can own two report slots, so both are compared. The first match wins, and a slot no
    // stage claims falls through to noKey.
    for (const auto& stage : chainStages)
        if (stage.reportSlot == slot || stage.extraSlot == slot)
            return stage.onSwitch;
    return noKey;
}

tuner::TunerProduct tunerProductOf (const Product& product)
{
    // The fields are filled by position, so their order must follow that of TunerProduct.
    return { product.id, product.isBass(), product.tunerLowestHz };
}
} // namespace

std::vector<int> shownLoadSlots (const Product& product)
{
    std::vector<int> slots;
    for (int s = 0; s < numReportSlots; ++s)
    {
        bool shown = true;
        // Bass is decided first, so the guitar flags have no effect on it. A guitar product with
        // only guitarDrive set loses compressor, octave, phaser, envelope and chorus; slots not
        // named here are shown for both.
        if (product.isBass())
            shown = s != slotDrive && s != slotPhaser;
        else if (s == slotComp)
            shown = product.guitarComp;
        else if (s == slotOctave)
            shown = product.guitarOctave;
        else if (s == slotDrive)
            shown = product.guitarDrive;
        else if (s == slotPhaser)
            shown = product.guitarPhaser;
        else if (s == slotEnvelope || s == slotChorus)
            shown = false;
        if (shown)
            slots.push_back (s);
    }
    return slots;
}

juce::String loadSlotName (int slot, bool twoChannels)
{
    // The check must come before the lookup, as the cast would turn a negative slot into a huge
    // index.
    if (slot < 0 || slot >= numReportSlots)
        return {};
    juce::String name (reportNames[static_cast<size_t> (slot)].first);
    if (twoChannels && (slot == slotChorus || slot == slotCab || slot == slotLimit))
        name << " x2";
    return name;
}

FaceView::FaceView (AmpProcessor& p) : processor (p) {}

// These accessors are const because the view itself does not change, yet they can hand out mutable
// references: a const FaceView still lets its holder change parameters.
juce::AudioProcessor& FaceView::audioProcessor() const noexcept { return processor; }
const Product& FaceView::product() const noexcept { return processor.product; }
juce::AudioProcessorValueTreeState& FaceView::parameters() const noexcept { return processor.parameters; }
Workspace& FaceView::workspace() const noexcept { return processor.workspace; }

//==============================================================================
float FaceView::inputLevelDb() const noexcept { return processor.chain.meters.inputLevelDb.load (std::memory_order_relaxed); }
// Relaxed order is enough for a value that stands alone, but two meters read one after the other
// may come from different blocks.
float FaceView::outputLevelDb() const noexcept { return processor.chain.meters.outputLevelDb.load (std::memory_order_relaxed); }
float FaceView::compressorDb() const noexcept { return processor.chain.meters.compressorDb.load (std::memory_order_relaxed); }
float FaceView::gateLevelDb() const noexcept { return processor.chain.meters.gateLevelDb.load (std::memory_order_relaxed); }
float FaceView::limiterReductionDb() const noexcept { return processor.chain.meters.limiterReductionDb.load (std::memory_order_relaxed); }
float FaceView::dspLoad() const noexcept { return processor.chain.report.dspLoad.load (std::memory_order_relaxed); }
// The exchange reads and clears in one step, so a clip set in between is not lost. A second reader
// would miss what the first one took.
bool FaceView::takeInputClip() noexcept { return processor.chain.meters.inputClip.exchange (false); }
bool FaceView::takeOutputClip() noexcept { return processor.chain.meters.outputClip.exchange (false); }
// The reference points into the processor, so a reader that keeps it must not outlive the
// processor.
const std::atomic<float>& FaceView::inputLevelMeter() const noexcept { return processor.chain.meters.inputLevelDb; }
float FaceView::takeHeardPeak() noexcept { return processor.takeHeardPeak(); }
float FaceView::takeHeardRatio() noexcept { return processor.takeHeardRatio(); }

//==============================================================================
LoadSnapshot FaceView::loadSnapshot() const
{
    LoadSnapshot s;
    const auto& product = processor.product;
    const juce::String id (product.id);
    const auto* info = findProductInfo (id);
    // A product without an info entry shows its id instead of a display name.
    s.productName = info != nullptr ? juce::String (std::string (info->displayName)) : id;
    // The atomic copy of the device rate: a preparation on another thread writes the framework's own.
    const double deviceRate = processor.deviceSampleRate();
    // Before the first preparation the device rate is 0, and the framework's rate stands in.
    s.sampleRate = deviceRate > 0.0 ? deviceRate : processor.getSampleRate();
    s.blockSize = processor.getBlockSize();
    if (const auto* raw = params::raw (processor.parameters, params::Key::stereoMode))
        s.stereoMode = juce::roundToInt (raw->load());
    const auto& report = processor.chain.report;
    const bool two = processor.chainChannels() == 2;
    for (const int slot : shownLoadSlots (product))
    {
        LoadRow row;
        row.slot = slot;
        row.name = loadSlotName (slot, two);
        row.total = slot == slotTotal;
        // Without a switch parameter the row keeps its default and counts as on. A switch's raw
        // value is a float, hence the threshold at one half.
        if (const auto* raw = params::raw (processor.parameters, slotSwitch (slot)))
            row.on = raw->load() > 0.5f;
        // Mean and worst are separate atomics, so a row can mix two moments while audio runs; that
        // is fine for display only.
        row.mean = report.mean[slot].load (std::memory_order_relaxed);
        row.worst = report.worst[slot].load (std::memory_order_relaxed);
        s.rows.push_back (row);
    }
    s.overruns = report.overruns.load (std::memory_order_relaxed);
    constexpr int n = dsp::DspReport::historySize;
    // Read once, so that the start of the copy stays fixed while new entries arrive.
    const int newest = report.historyIndex.load (std::memory_order_relaxed);
    s.history.reserve (n);
    // The history is a ring whose oldest entry follows the newest: with n = 4 and newest = 1 the
    // order is 2, 3, 0, 1. Adding n and taking the remainder again keeps the index in range for a
    // negative start, since % keeps the sign in C++.
    for (int i = 0; i < n; ++i)
        s.history.push_back (report.history[((newest + 1 + i) % n + n) % n].load (std::memory_order_relaxed));
    return s;
}

void FaceView::resetLoadReport() noexcept { processor.chain.report.reset(); }

//==============================================================================
TunerView FaceView::tunerView() const
{
    TunerView v;
    const auto& pitch = processor.tunerPitch;
    v.frequency = pitch.frequency;
    v.cents = pitch.cents;
    v.referenceHz = pitch.referenceHz;
    v.humHz = pitch.humHz;
    const auto& strobe = processor.tunerStrobe;
    v.strobeActive = strobe.active;
    v.strobeNote = strobe.note;
    // The bound comes from the view's array, so the strobe record must hold at least as many
    // partials.
    for (size_t i = 0; i < std::size (v.partials); ++i)
        v.partials[i] = { strobe.partials[i].displayPhase, strobe.partials[i].drift, strobe.partials[i].level };
    const auto& tuner = processor.tuner;
    // Clamped to the size of the view's arrays, so a face can loop up to stringCount without
    // checking. All six entries are copied below whatever the count.
    v.stringCount = std::clamp (tuner.tuning.count, 0, 6);
    for (size_t i = 0; i < 6; ++i)
    {
        v.notes[i] = tuner.tuning.notes[i];
        v.slots[i] = { tuner.slots[i].state, tuner.slots[i].cents };
    }
    v.tuningReferenceHz = tuner.referenceHz;
    v.polyShown = tuner.polyShown;
    return v;
}

int FaceView::tunerReference() const { return tuner::referenceSetting (tunerProductOf (processor.product)); }

void FaceView::setTunerReference (int hz)
{
    const auto product = tunerProductOf (processor.product);
    // Snapped once and used twice, so the value in memory and the stored one agree.
    const int snapped = tuner::snapReference (hz);
    tuner::referenceSetting (product) = snapped;
    brightloom::appkit::SettingsStore::forProduct (product.id).set ("tuner_reference_hz", snapped);
}

int FaceView::tunerDisplay() const { return tuner::displaySetting (tunerProductOf (processor.product)); }

void FaceView::setTunerDisplay (int mode)
{
    const auto product = tunerProductOf (processor.product);
    // The mode is taken as given, so passing a valid one is up to the caller.
    tuner::displaySetting (product) = mode;
    brightloom::appkit::SettingsStore::forProduct (product.id).set ("tuner_display", mode);
}

//==============================================================================
int FaceView::takeMidiProgram() noexcept { return processor.midiProgram.exchange (-1); }

int FaceView::takeMidiController (int cc) noexcept
{
    // Both a controller outside the table and one without news give -1. After a 64 has been taken,
    // the next call returns -1 until another value arrives.
    if (cc < 0 || cc >= static_cast<int> (processor.midiControllers.size()))
        return -1;
    return processor.midiControllers[static_cast<size_t> (cc)].exchange (-1);
}

//==============================================================================
ProductEngine* FaceView::engine() const noexcept { return processor.engine(); }
std::vector<ToneControlView> FaceView::toneControls (int channel) const { return processor.toneControls (channel); }
CaptureView FaceView::captureView() const { return processor.captureView(); }
int FaceView::defaultDeviceIndex() const { return processor.defaultDeviceIndex(); }
int FaceView::automaticStereoMode() const { return processor.automaticStereoMode(); }

//==============================================================================
int FaceView::inputMode() const noexcept { return processor.inputMode.load(); }

void FaceView::setInputMode (int mode)
{
    // The exchange yields the former mode, so setting the same one again neither dirties the state
    // nor disturbs the host.
    if (processor.inputMode.exchange (mode) == mode)
        return;
    markStateDirty();
    // The input mode is no parameter, so the host would not hear of the change by itself. It is
    // told last, when the new mode and the dirty mark are already in place for a host that reacts
    // at once.
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

void FaceView::markStateDirty() noexcept { processor.stateKeeper().markDirty(); }
float FaceView::hostTempoBpm() const noexcept { return processor.hostTempoBpm.load (std::memory_order_relaxed); }
bool FaceView::viewLitByGuitar() const noexcept { return processor.viewLitByGuitar.load (std::memory_order_relaxed); }
// Unlike setInputMode, this sets the flag alone, with no dirty mark and no notice to the host.
void FaceView::setViewLitByGuitar (bool lit) noexcept { processor.viewLitByGuitar = lit; }
juce::AudioParameterBool& FaceView::bypassSwitch() const noexcept { return processor.bypassSwitch(); }
juce::String FaceView::missingFileMessage() const { return processor.missingFileMessage(); }
double FaceView::deviceSampleRate() const noexcept { return processor.deviceSampleRate(); }
int FaceView::chainChannels() const noexcept { return processor.chainChannels(); }

//==============================================================================
int FaceView::firstDemoLoop() const { return zephyramp::firstDemoLoop (processor.product.isBass()); }

juce::StringArray FaceView::demoLoopTitles() const
{
    // Titles are listed in the set's own order, missing files included, so a title's index is also
    // the loop number for demoLoopPresent.
    juce::StringArray titles;
    for (const auto& loop : demoLoops (processor.product.isBass()).loops)
        titles.add (loop.title);
    return titles;
}

bool FaceView::demoLoopPresent (int n) const
{
    const auto count = static_cast<int> (demoLoops (processor.product.isBass()).loops.size());
    // The range is tested first, so demoLoopFile is asked only about loops of this set.
    return n >= 0 && n < count && demoLoopFile (processor.product.isBass(), n).existsAsFile();
}

void FaceView::loadDemoLoop (int n) { processor.loadDemoLoop (n); }
int FaceView::loadedDemoLoop() const noexcept { return processor.loadedDemoLoop(); }
bool FaceView::demoLoopPlaying() const noexcept { return processor.chain.demoLoop.isPlaying(); }
void FaceView::setDemoLoopPlaying (bool playing) noexcept { processor.chain.demoLoop.setPlaying (playing); }

//==============================================================================
brightloom::appkit::UpdateChecker& FaceView::updateChecker() const noexcept { return processor.updateChecker; }
brightloom::appkit::UpdateChecker::Config FaceView::updateCheckerConfig() const { return processor.updateCheckerConfig(); }
} // namespace zephyramp
