// The rig player's message side: prepare, reset, starting an entry, load jobs and installs into the
// model bank, control positions and the rebuild with its sweep table, pass filters, band-set
// publishing, delays and the retirement of the tables the audio side reads.

#include "rig/RigPlayer.h"

#include "rig/ToneBands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace brightloom::rigplayer
{
using nam::NamStage;

namespace
{
std::string lowered (const std::string& s)
{
    std::string r = s;
    for (auto& ch : r)
        ch = static_cast<char> (std::tolower (static_cast<unsigned char> (ch)));
    return r;
}

std::string valueIn (const RigSpec::Settings& m, const std::string& key)
{
    const auto it = m.find (key);
    return it != m.end() ? it->second : std::string();
}
} // namespace

std::string defaultOption (const RigSpec::Control& control)
{
    if (control.values.empty())
        return {};
    if (control.role == RigSpec::Role::boost)
    {
        for (const auto& v : control.values)
        {
            const std::string t = lowered (trimmed (v));
            if (t == "0" || t == "no" || t == "off" || t == "false" || t.empty())
                return v;
        }
        return control.values.front();
    }
    if (control.role == RigSpec::Role::gain)
    {
        int lo = std::numeric_limits<int>::max(), hi = -1;
        for (const auto& v : control.values)
            if (const int n = numericPosition (v); n >= 0)
            {
                lo = std::min (lo, n);
                hi = std::max (hi, n);
            }
        if (hi < 0)
            return control.values.front();
        const int target = (control.sweep > 0 ? control.sweep : hi + lo) / 2;
        const std::string* best = nullptr;
        int bestDistance = std::numeric_limits<int>::max();
        for (const auto& v : control.values)
            if (const int n = numericPosition (v); n >= 0 && std::abs (n - target) < bestDistance)
            {
                bestDistance = std::abs (n - target);
                best = &v;
            }
        return *best;
    }
    return control.values.front();
}

RigPlayer::RigPlayer()
{
    reset();
    link.restartRequest.store (false);
    state.clearPending = false;
}

RigPlayer::~RigPlayer()
{
    link.publishedAlignment.store (nullptr);
    link.publishedSweep.store (nullptr);
    link.publishedTone.store (nullptr);
}

void RigPlayer::prepare (const zephyramp::dsp::ChainSpec& spec)
{
    const double rate = spec.sampleRate;
    const int block = spec.maxBlock;
    const int channels = spec.channels;
    state.prepared = false;
    audioSide.release();
    if (channels < 1 || channels > 2)
        return;
    const bool usable = rate > 0.0 && rate <= 3000000.0;
    state.hostRate = usable ? rate : 48000.0;
    state.hostBlock = std::max (1, block);
    state.hostChannels = channels;
    if (state.clearPending)
        finishReset (true);
    for (auto& m : link.models)
        m.stage.prepare (zephyramp::dsp::ChainSpec::of (state.hostRate, state.hostBlock, channels));
    updateLatency();

    if (! usable)
        return;
    bool ok = true;
    for (auto& c : link.curveEngines)
    {
        if (! ok)
        {
            c.ready = false;
            continue;
        }
        c.rate = state.hostRate;
        c.channels = channels;
        c.blockSize = state.hostBlock;
        c.normalise = false;
        const int maxIr = static_cast<int> (std::min (std::ceil (0.1 * state.hostRate), 16777216.0));
        const int xf = static_cast<int> (std::max (1L, std::lround (0.05 * state.hostRate)));
        ok = c.engine.prepare (zephyramp::dsp::ChainSpec::of (state.hostRate, state.hostBlock, channels), maxIr, xf);
        c.ready = ok;
    }
    if (! ok)
        return;

    audioSide.prepare (zephyramp::dsp::ChainSpec::of (state.hostRate, state.hostBlock, channels));
    state.prepared = true;
    if (state.active)
    {
        rebuildCurve (0);
        rebuildBands (0);
        rebuildCurve (1);
        rebuildBands (1);
        rebuildBlendCurve();
        publishToneTable();
    }
    updateRateMatch();
    if (state.active)
        publishAlignment();
}

void RigPlayer::reset()
{
    state.active = false;
    ++state.epoch;
    // The restart goes first: the audio side reads everything below before it takes the restart,
    // so whatever new it sees comes with the restart.
    link.restartRequest.store (true, std::memory_order_seq_cst);
    for (auto& m : link.models)
    {
        m.failed.store (false, std::memory_order_relaxed);
        m.serial.store (0, std::memory_order_release);
    }
    link.wantedModel[0].store (0, std::memory_order_release);
    link.wantedModel[1].store (0, std::memory_order_release);
    link.mix.store (0.0f, std::memory_order_release);
    state.clearPending = true;
    state.models.clear();
    state.modelState.clear();
    state.fileModel.clear();
    state.options.clear();
    state.sweepControl.clear();
    state.sweepCount = 0;
    state.sweepPosition = 0.0;
    state.tonePositions.clear();
    state.blendPositions.clear();
    state.pick = Pick {};
    state.stageFile[0] = state.stageFile[1] = -1;
    state.stageMix = 0.0;
    state.stagePosition[0] = state.stagePosition[1] = 0.0;
    state.stageInputDb[0] = state.stageInputDb[1] = 0.0;
    state.entry = RigSpec::ChainEntry {};
    state.loader = {};
    state.measures = Measures {};
    state.droppedSections = 0;
    for (int side = 0; side < 2; ++side)
    {
        state.sideBands[side].clear();
        state.sideCurveDb[side].clear();
    }
    for (auto& taps : state.curveTaps)
        taps.clear();
    state.alignmentFits = state.alignmentWithin128 = true;
    link.curveBypass[0].store (true);
    link.curveBypass[1].store (true);
    publishBands (0, BandSet {});
    publishBands (1, BandSet {});
    if (sweepTable != nullptr)
    {
        link.publishedSweep.store (nullptr, std::memory_order_release);
        retire (std::move (sweepTable));
    }
    if (toneTable != nullptr)
    {
        link.publishedTone.store (nullptr, std::memory_order_release);
        retire (std::move (toneTable));
    }
    link.blendPresent.store (false);
    link.blendCurveBypass.store (true);
    link.dryGain.store (0.0f);
    link.wetGain.store (1.0f);
    link.inputTrim.store (1.0f);
    link.outputTrim.store (1.0f);
    configurePassFilters();
    link.overshootGain.store (1.0f);
    link.ampInputGain.store (1.0f);
    link.ampInputLevelDb.store (0.0f);
    state.modelRates.clear();
}

void RigPlayer::finishReset (bool force)
{
    if (! state.clearPending || (! force && link.restartRequest.load (std::memory_order_acquire)))
        return;
    state.clearPending = false;
    for (auto& m : link.models)
        m.stage.clearModel();
    updateLatency();
}

void RigPlayer::start (const RigSpec::ChainEntry& nam, Loader fileLoader)
{
    state.entry = nam;
    link.inputTrim.store (trimGain (nam.inputDb));
    link.outputTrim.store (trimGain (nam.outputDb));
    configurePassFilters();
    state.loader = std::move (fileLoader);

    const auto& capture = state.entry.capture;
    state.fileModel.assign (capture.files.size(), -1);
    for (std::size_t f = 0; f < capture.files.size(); ++f)
    {
        int found = -1;
        for (std::size_t m = 0; m < state.models.size(); ++m)
            if (state.models[m].file == capture.files[f].file)
            {
                found = static_cast<int> (m);
                break;
            }
        if (found < 0)
        {
            state.models.push_back ({ capture.files[f].file, nullptr });
            found = static_cast<int> (state.models.size()) - 1;
        }
        state.fileModel[f] = found;
    }

    std::map<std::string, std::string> opts;
    for (const auto& c : capture.controls)
        opts[c.name] = defaultOption (c);
    state.options = std::move (opts);

    for (const auto& c : capture.controls)
    {
        if (c.role != RigSpec::Role::gain || c.sweep <= 0)
            continue;
        if (std::none_of (c.values.begin(), c.values.end(), [] (const auto& v) { return numericPosition (v) >= 0; }))
            continue;
        state.sweepControl = c.name;
        state.sweepCount = c.sweep;
        const int n = numericPosition (state.options[c.name]);
        state.sweepPosition = n >= 0 ? n : 0.0;
        break;
    }

    const auto check = pickFiles (capture, state.options, state.sweepControl, state.sweepPosition, state.crossfadeCentre,
                                  state.crossfadeWidth, state.overshootDbPerStep);
    if (check.fileLower < 0)
        for (const auto& c : capture.controls)
            if (matchFiles (capture, state.options, c.name, state.options[c.name]))
                break;

    for (const auto& curve : state.entry.curves)
        state.tonePositions[curve.name] = curve.defaultValue.empty() ? curve.reference : curve.defaultValue;
    for (const auto& b : state.entry.blends)
        state.blendPositions[b.name] = b.defaultValue.empty() ? b.reference : b.defaultValue;

    state.measures = measuresOf (capture);
    state.modelRates.assign (state.models.size(), std::numeric_limits<double>::quiet_NaN());
    state.modelState.assign (state.models.size(), 0);
    // The levels of a model are those of the first file that plays it.
    for (std::size_t m = 0; m < state.models.size() && m < static_cast<std::size_t> (RigShared::maxModels); ++m)
        for (std::size_t f = 0; f < capture.files.size(); ++f)
            if (state.fileModel[f] == static_cast<int> (m))
            {
                link.models[m].inputGain.store (trimGain (capture.files[f].inputDb));
                link.models[m].outputTrim.store (static_cast<float> (std::pow (10.0, capture.files[f].outputDb / 20.0)));
                break;
            }
    for (std::size_t m = static_cast<std::size_t> (RigShared::maxModels); m < state.models.size(); ++m)
        state.modelState[m] = 2; // beyond the bank: never played
    const int used = static_cast<int> (std::min (state.models.size(), static_cast<std::size_t> (RigShared::maxModels)));
    if (used > link.modelsUsed.load())
        link.modelsUsed.store (used, std::memory_order_release);
    state.rigKey = capture.rigId.empty() ? "load:" + std::to_string (state.epoch) : "rig:" + capture.rigId;
    configureDelays (state.measures, true);
    publishAlignment();
    state.active = true;
    if (state.prepared)
    {
        rebuildCurve (0);
        rebuildBands (0);
        rebuildCurve (1);
        rebuildBands (1);
        rebuildBlendCurve();
        publishToneTable();
    }
    rebuild();
}

void RigPlayer::setCrossfade (double centre, double width)
{
    state.crossfadeCentre = centre;
    state.crossfadeWidth = width;
    if (state.active)
        rebuild();
}

void RigPlayer::remeasure (Measures next)
{
    configureDelays (next, false);
    state.measures = std::move (next);
    if (state.active)
        refreshStageDelays();
    publishAlignment();
}

void RigPlayer::service()
{
    finishReset();
    for (auto& m : link.models)
        m.stage.collectGarbage();
    freeRetired();
    for (auto& c : link.curveEngines)
        c.engine.commitImpulse();
}

std::optional<RigPlayer::LoadJob> RigPlayer::takeLoadJob()
{
    if (state.loadInFlight || ! state.active || ! state.prepared)
        return std::nullopt;
    const auto pending = [this] (std::uint64_t id) { return modelPending (id); };
    // The wanted models first, then the captured positions outward from the pick, then the rest.
    std::uint64_t next = 0;
    for (int s = 0; s < 2 && next == 0; ++s)
        if (const auto id = wantedIdOf (state.stageFile[s]); pending (id))
            next = id;
    const auto& candidates = state.pick.candidates;
    if (next == 0 && ! candidates.empty())
    {
        const int lower = std::max (0, state.pick.lower), upper = std::max (lower, state.pick.upper);
        for (int d = 1; next == 0 && d <= static_cast<int> (candidates.size()); ++d)
            for (const int k : { upper + d, lower - d })
                if (next == 0 && k >= 0 && k < static_cast<int> (candidates.size()))
                    if (const auto id = wantedIdOf (static_cast<int> (candidates[static_cast<size_t> (k)].file)); pending (id))
                        next = id;
    }
    for (std::uint64_t id = 1; next == 0 && id <= state.models.size(); ++id)
        if (pending (id))
            next = id;
    if (next == 0)
        return std::nullopt;

    LoadJob job;
    job.model = next;
    job.file = state.models[static_cast<size_t> (next - 1)].file;
    job.bytes = state.models[static_cast<size_t> (next - 1)].bytes;
    job.loader = state.loader;
    job.rate = state.hostRate;
    job.block = std::max (1, state.hostBlock);
    job.channels = state.hostChannels;
    job.epoch = state.epoch;
    state.loadInFlight = true;
    return job;
}

RigPlayer::Loaded RigPlayer::prepareLoad (LoadJob job) noexcept
{
    Loaded out;
    try
    {
        out.data = job.bytes;
        if (out.data == nullptr && job.loader)
        {
            out.data = std::make_shared<const std::vector<std::byte>> (job.loader (job.file));
            out.fetched = true;
        }
        if (out.data != nullptr && ! out.data->empty())
            out.prepared = NamStage::prepareModel (out.data, job.rate, job.block, 0.0f, job.channels, NamStage::Warm::Minimal);
    }
    catch (...)
    {
        out.prepared.reset();
    }
    out.job = std::move (job);
    return out;
}

bool RigPlayer::installLoaded (Loaded loaded)
{
    state.loadInFlight = false;
    if (loaded.job.epoch != state.epoch || ! state.active)
        return false;
    const std::uint64_t model = loaded.job.model;
    if (model < 1 || model > state.models.size() || model > static_cast<std::uint64_t> (RigShared::maxModels))
        return false;
    const auto index = static_cast<size_t> (model - 1);
    if (loaded.fetched && loaded.data != nullptr && ! loaded.data->empty() && state.models[index].bytes == nullptr)
        state.models[index].bytes = loaded.data;

    if (state.clearPending)
        finishReset (true);
    auto& bank = link.models[index];
    if (loaded.prepared != nullptr && bank.stage.install (std::move (loaded.prepared)))
    {
        state.modelState[index] = 1;
        publishModel (model);
        return true;
    }
    state.modelState[index] = 2;
    bank.failed.store (true, std::memory_order_release);
    return true;
}

int RigPlayer::installedModels() const noexcept
{
    return static_cast<int> (std::count (state.modelState.begin(), state.modelState.end(), 1));
}

int RigPlayer::refusedModels() const noexcept
{
    return static_cast<int> (std::count (state.modelState.begin(), state.modelState.end(), 2));
}

bool RigPlayer::allLoaded() const noexcept
{
    return std::none_of (state.modelState.begin(), state.modelState.end(), [] (int v) { return v == 0; });
}

bool RigPlayer::modelInstalled (std::uint64_t model) const noexcept
{
    return model >= 1 && model <= state.modelState.size() && state.modelState[static_cast<size_t> (model - 1)] == 1;
}

bool RigPlayer::modelPending (std::uint64_t id) const noexcept
{
    return id >= 1 && id <= state.modelState.size() && state.modelState[static_cast<size_t> (id - 1)] == 0;
}

bool RigPlayer::loadRequested() const noexcept
{
    // Before the first prepare nothing loads.
    if (! state.active || ! state.prepared)
        return false;
    for (const int file : state.stageFile)
        if (modelPending (wantedIdOf (file)))
            return true;
    return false;
}

std::uint64_t RigPlayer::prewarmOf (const NamStage& stage) const
{
    const int p = stage.prewarmSamples();
    if (p <= 0)
        return 0;
    const double m = NamStage::rateMatch (state.hostRate, stage.modelSampleRate()).modelRate;
    const double ratio = state.hostRate > 0.0 && m > 0.0 ? state.hostRate / m : 1.0;
    return static_cast<std::uint64_t> (std::ceil (p * ratio)) + static_cast<std::uint64_t> (std::max (0, stage.latencySamples()))
           + static_cast<std::uint64_t> (std::max (0, state.hostBlock));
}

void RigPlayer::publishModel (std::uint64_t model)
{
    auto& bank = link.models[static_cast<size_t> (model - 1)];
    if (model <= state.modelRates.size())
        state.modelRates[static_cast<size_t> (model - 1)] = bank.stage.modelSampleRate();
    bank.prewarm.store (static_cast<std::int64_t> (prewarmOf (bank.stage)), std::memory_order_relaxed);
    updateLatency();
    // A new model rate can move every model's lag.
    publishAlignment();
    refreshStageDelays();
    bank.serial.store (bank.serial.load (std::memory_order_relaxed) + 1, std::memory_order_release);
}

void RigPlayer::updateLatency()
{
    int latency = 0;
    for (const auto& m : link.models)
        latency = std::max (latency, m.stage.latencySamples());
    link.latency.store (std::clamp (latency, 0, 262144), std::memory_order_relaxed);
}

void RigPlayer::refreshStageDelays()
{
    for (std::uint64_t id = 1; id <= state.models.size() && id <= static_cast<std::uint64_t> (RigShared::maxModels); ++id)
        link.models[id - 1].lag.store (delayOfModel (id, modelInstalled (id) ? &link.models[id - 1].stage : nullptr),
                                       std::memory_order_relaxed);
}

void RigPlayer::retire (std::shared_ptr<const void> table)
{
    if (table != nullptr)
        retired.push_back ({ std::move (table), link.audioBlocks.load (std::memory_order_seq_cst) });
}

void RigPlayer::freeRetired()
{
    const std::uint64_t now = link.audioBlocks.load (std::memory_order_seq_cst);
    std::erase_if (retired, [now] (const Retired& r) { return now > r.stamp; });
}

void RigPlayer::updateRateMatch()
{
    if (! state.active)
        return;
    refreshStageDelays();
    if (link.restartRequest.load())
        return;
    for (std::uint64_t id = 1; id <= state.models.size() && id <= static_cast<std::uint64_t> (RigShared::maxModels); ++id)
    {
        if (! modelInstalled (id))
            continue;
        auto& bank = link.models[id - 1];
        const std::uint64_t prewarm = prewarmOf (bank.stage);
        bank.prewarm.store (static_cast<std::int64_t> (prewarm));
        audioSide.retimeModel (id, prewarm, bank.lag.load());
    }
}

//==============================================================================
void RigPlayer::configurePassFilters()
{
    auto settingsOf = [] (const RigSpec::FilterSpec& f, double& hz, int& order, int& placement) {
        hz = 0.0;
        order = placement = 0;
        const bool slope = f.dbPerOct >= 6 && f.dbPerOct <= 48 && f.dbPerOct % 6 == 0;
        const int place = f.placement == "pre" ? 1 : (f.placement == "post" ? 2 : 0);
        if (! (f.hz > 0.0) || ! std::isfinite (f.hz) || ! slope || place == 0)
            return;
        hz = f.hz;
        order = f.dbPerOct / 6;
        placement = place;
    };
    double h1, h2;
    int o1, o2, p1, p2;
    const bool nam = state.entry.kind == RigSpec::Kind::nam;
    settingsOf (nam ? state.entry.highPass : RigSpec::FilterSpec {}, h1, o1, p1);
    settingsOf (nam ? state.entry.lowPass : RigSpec::FilterSpec {}, h2, o2, p2);
    const std::uint32_t v = link.filterVersion.load (std::memory_order_relaxed);
    link.filterVersion.store (v + 1, std::memory_order_relaxed); // odd: writing
    std::atomic_thread_fence (std::memory_order_release);
    link.hpHz.store (h1, std::memory_order_relaxed);
    link.hpOrder.store (o1, std::memory_order_relaxed);
    link.hpPlacement.store (p1, std::memory_order_relaxed);
    link.lpHz.store (h2, std::memory_order_relaxed);
    link.lpOrder.store (o2, std::memory_order_relaxed);
    link.lpPlacement.store (p2, std::memory_order_relaxed);
    link.filterVersion.store (v + 2, std::memory_order_release);
}

bool RigPlayer::publishBands (int side, const BandSet& set)
{
    side &= 1;
    for (int j = 0; j < 4; ++j)
    {
        RigShared::BandSlot& slot = link.bandSlots[side][j];
        if (slot.busy.load (std::memory_order_acquire))
            continue;
        slot.busy.store (true, std::memory_order_relaxed);
        slot.set = set;
        slot.set.count = std::clamp (set.count, 0, maxBandSections);
        const int old = link.pendingBandSlot[side].exchange (j, std::memory_order_acq_rel);
        if (old >= 0 && old < 4)
            link.bandSlots[side][old].busy.store (false, std::memory_order_release);
        return true;
    }
    return false;
}

//==============================================================================
bool RigPlayer::setControlValue (const std::string& name, double value)
{
    if (! state.active)
        return false;
    if (! state.sweepControl.empty() && state.sweepControl == name)
    {
        state.sweepPosition = std::clamp (value, 0.0, static_cast<double> (std::max (0, state.sweepCount)));
        rebuild();
        return true;
    }
    for (const auto& control : state.entry.capture.controls)
        if (control.name == name)
        {
            const std::string* best = nullptr;
            double bestDistance = std::numeric_limits<double>::infinity();
            for (const auto& v : control.values)
                if (const int n = numericPosition (v); n >= 0 && std::abs (n - value) < bestDistance)
                {
                    bestDistance = std::abs (n - value);
                    best = &v;
                }
            return best != nullptr && chooseOption (name, *best);
        }
    for (const auto& curve : state.entry.curves)
        if (curve.name == name && curve.sweep > 0)
        {
            state.tonePositions[name] = std::to_string (static_cast<long> (std::lround (std::clamp (value, 0.0, static_cast<double> (curve.sweep)))));
            if (state.prepared)
                refreshTone (curve);
            return true;
        }
    for (const auto& b : state.entry.blends)
        if (b.name == name && b.sweep > 0)
        {
            state.blendPositions[name] = std::to_string (static_cast<long> (std::lround (std::clamp (value, 0.0, static_cast<double> (b.sweep)))));
            const auto& first = state.entry.blends.front();
            const auto [dry, wet] = levelOf (first, state.blendPositions[first.name]);
            link.dryGain.store (std::clamp (dry, -4.0f, 4.0f));
            link.wetGain.store (std::clamp (wet, 0.0f, 4.0f));
            return true;
        }
    return false;
}

bool RigPlayer::chooseOption (const std::string& name, const std::string& option)
{
    if (! state.active)
        return false;
    for (const auto& control : state.entry.capture.controls)
        if (control.name == name)
        {
            if (! state.sweepControl.empty() && state.sweepControl == name)
            {
                const int n = numericPosition (option);
                return n >= 0 && setControlValue (name, n);
            }
            if (matchFiles (state.entry.capture, state.options, name, option))
            {
                rebuild();
                return true;
            }
            return false;
        }
    for (const auto& curve : state.entry.curves)
        if (curve.name == name)
        {
            if (curve.sweep < 1 && ! curve.positions.empty()
                && std::none_of (curve.positions.begin(), curve.positions.end(), [&] (const auto& p) { return p.value == option; }))
                return false;
            state.tonePositions[name] = option;
            if (state.prepared)
                refreshTone (curve);
            return true;
        }
    for (const auto& b : state.entry.blends)
        if (b.name == name)
        {
            state.blendPositions[name] = option;
            const auto& first = state.entry.blends.front();
            const auto [dry, wet] = levelOf (first, state.blendPositions[first.name]);
            link.dryGain.store (std::clamp (dry, -4.0f, 4.0f));
            link.wetGain.store (std::clamp (wet, 0.0f, 4.0f));
            return true;
        }
    return false;
}

std::optional<RigSpec::File> RigPlayer::matchFiles (const RigSpec::Capture& stage, RigSpec::Settings& selection,
                                                    const std::string& control, const std::string& option)
{
    if (stage.files.empty())
        return std::nullopt;
    const auto had = selection.find (control);
    const bool present = had != selection.end();
    const std::string old = present ? had->second : std::string();
    selection[control] = option;
    for (const auto& f : stage.files)
        if (f.settings == selection)
            return f;

    std::map<std::string, std::string> defaults;
    for (const auto& c : stage.controls)
        defaults[c.name] = defaultOption (c);
    const RigSpec::File* best = nullptr;
    int bestScore = -1, bestTies = -1;
    for (const auto& f : stage.files)
    {
        const auto it = f.settings.find (control);
        if (it == f.settings.end() || it->second != option)
            continue;
        int score = 0, ties = 0;
        for (const auto& c : stage.controls)
        {
            if (c.name == control)
                continue;
            const std::string fv = valueIn (f.settings, c.name), sv = valueIn (selection, c.name), dv = valueIn (defaults, c.name);
            if (fv == sv)
                score += 4;
            else if (fv == dv)
                score += 1;
            if (fv == dv)
                ++ties;
        }
        if (score > bestScore || (score == bestScore && ties > bestTies))
        {
            best = &f;
            bestScore = score;
            bestTies = ties;
        }
    }
    if (best != nullptr)
    {
        selection = best->settings;
        return *best;
    }
    if (present)
        selection[control] = old;
    else
        selection.erase (control);
    return std::nullopt;
}

RigPlayer::Pick RigPlayer::pickFiles (const RigSpec::Capture& stage, const RigSpec::Settings& selection, const std::string& sweep,
                                      double position, double centre, double width, double overshootDbPerStep)
{
    Pick r;
    r.position = position;
    if (! sweep.empty())
    {
        for (std::size_t i = 0; i < stage.files.size(); ++i)
        {
            const auto& f = stage.files[i];
            const int n = numericPosition (valueIn (f.settings, sweep));
            if (n < 0)
                continue;
            bool fits = true;
            for (const auto& c : stage.controls)
                if (c.name != sweep && valueIn (f.settings, c.name) != valueIn (selection, c.name))
                    fits = false;
            if (! fits)
                continue;
            if (std::any_of (r.candidates.begin(), r.candidates.end(), [n] (const auto& c) { return c.position == n; }))
                continue;
            r.candidates.push_back ({ static_cast<std::int64_t> (i), static_cast<double> (n) });
        }
        std::sort (r.candidates.begin(), r.candidates.end(), [] (const auto& a, const auto& b) { return a.position < b.position; });
    }
    if (! r.candidates.empty())
    {
        std::vector<double> positions;
        positions.reserve (r.candidates.size());
        for (const auto& c : r.candidates)
            positions.push_back (c.position);
        const auto pick = pickPositions (positions.data(), static_cast<int> (positions.size()), position, centre, width, overshootDbPerStep);
        r.lower = pick.lower;
        r.upper = pick.upper;
        r.mix = pick.mix;
        r.overshootDb = pick.overshootDb;
        r.fileLower = static_cast<int> (r.candidates[static_cast<size_t> (r.lower)].file);
        r.fileUpper = static_cast<int> (r.candidates[static_cast<size_t> (r.upper)].file);
        r.playMix = r.mix;
        r.playOvershootDb = r.overshootDb;
        return r;
    }
    for (std::size_t i = 0; i < stage.files.size(); ++i)
        if (stage.files[i].settings == selection)
        {
            r.fileLower = r.fileUpper = static_cast<int> (i);
            break;
        }
    return r;
}

std::uint64_t RigPlayer::wantedIdOf (int file) const
{
    if (file < 0 || file >= static_cast<int> (state.fileModel.size()) || state.fileModel[static_cast<size_t> (file)] < 0)
        return 0;
    return static_cast<std::uint64_t> (state.fileModel[static_cast<size_t> (file)]) + 1;
}

void RigPlayer::rebuild()
{
    const bool nam = state.entry.kind == RigSpec::Kind::nam;
    link.inputTrim.store (nam ? trimGain (state.entry.inputDb) : 1.0f);
    link.outputTrim.store (nam ? trimGain (state.entry.outputDb) : 1.0f);
    state.pick = pickFiles (state.entry.capture, state.options, state.sweepControl, state.sweepPosition, state.crossfadeCentre, state.crossfadeWidth, state.overshootDbPerStep);
    publishSweepTable();
    if (state.pick.fileLower < 0)
    {
        state.stageFile[0] = state.stageFile[1] = -1;
        state.stageMix = 0.0;
        state.stagePosition[0] = state.stagePosition[1] = 0.0;
        state.stageInputDb[0] = state.stageInputDb[1] = 0.0;
        link.wantedModel[0].store (0, std::memory_order_release);
        link.wantedModel[1].store (0, std::memory_order_release);
        link.mix.store (0.0f, std::memory_order_release);
        return;
    }
    PositionPick pick;
    pick.lower = state.pick.lower;
    pick.upper = state.pick.upper;
    pick.mix = state.pick.playMix;
    const SlotPlan plan = planSlots (pick);
    const auto& files = state.entry.capture.files;
    for (int s = 0; s < 2; ++s)
    {
        const int candidate = plan.candidate[s];
        state.stageFile[s] = candidate >= 0 ? static_cast<int> (state.pick.candidates[static_cast<size_t> (candidate)].file)
                                            : (s == 0 ? state.pick.fileLower : state.pick.fileUpper);
        state.stagePosition[s] = candidate >= 0 ? state.pick.candidates[static_cast<size_t> (candidate)].position : 0.0;
        const int f = state.stageFile[s];
        state.stageInputDb[s] = f >= 0 && f < static_cast<int> (files.size()) ? files[static_cast<size_t> (f)].inputDb : 0.0;
    }
    state.stageMix = state.pick.lower >= 0 ? plan.mix : state.pick.playMix;
    link.overshootGain.store (trimGain (state.pick.playOvershootDb));
    // The mix last: the audio side reads a consistent pair of wanted models before the new mix.
    link.wantedModel[0].store (wantedIdOf (state.stageFile[0]), std::memory_order_release);
    link.wantedModel[1].store (wantedIdOf (state.stageFile[1]), std::memory_order_release);
    link.mix.store (static_cast<float> (std::clamp (state.stageMix, 0.0, 1.0)), std::memory_order_release);
    if (! state.sweepControl.empty() && state.pick.fileLower >= 0 && state.pick.fileLower < static_cast<int> (files.size()))
    {
        const auto& settings = files[static_cast<size_t> (state.pick.fileLower)].settings;
        if (const auto it = settings.find (state.sweepControl); it != settings.end())
            state.options[state.sweepControl] = it->second;
    }
}

void RigPlayer::publishSweepTable()
{
    // The captured positions of the current choice of the other controls, for the audio side to
    // choose from with the gain knob; the same table is not published twice.
    auto next = std::make_shared<SweepTable>();
    next->swept = ! state.sweepControl.empty();
    next->sweepCount = state.sweepCount;
    next->centre = state.crossfadeCentre;
    next->overshootDbPerStep = state.overshootDbPerStep;
    for (const auto& c : state.pick.candidates)
    {
        if (next->count >= SweepTable::maxCandidates)
            break;
        next->positions[static_cast<size_t> (next->count)] = c.position;
        next->models[static_cast<size_t> (next->count)] = wantedIdOf (static_cast<int> (c.file));
        ++next->count;
    }
    if (sweepTable != nullptr && sweepTable->swept == next->swept && sweepTable->count == next->count
        && sweepTable->sweepCount == next->sweepCount && sweepTable->centre == next->centre
        && sweepTable->overshootDbPerStep == next->overshootDbPerStep && sweepTable->positions == next->positions
        && sweepTable->models == next->models)
        return;
    link.publishedSweep.store (next.get(), std::memory_order_release);
    retire (std::move (sweepTable));
    sweepTable = std::move (next);
}

void RigPlayer::holdTones (bool held)
{
    if (held == state.tonesHeld)
        return;
    state.tonesHeld = held;
    publishToneTable();
}

void RigPlayer::publishToneTable()
{
    if (! state.active || ! state.prepared)
        return;
    auto next = std::make_shared<ToneTable> (designToneTable (controls(), state.tonePositions, state.hostRate, state.tonesHeld));
    link.publishedTone.store (next.get(), std::memory_order_release);
    retire (std::move (toneTable));
    toneTable = std::move (next);
}
} // namespace brightloom::rigplayer
