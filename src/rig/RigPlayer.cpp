// The message-thread half of the rig player: prepare, reset, load jobs and installs, control
// positions and the rebuild, pass filters, band-set publishing, delays and the alignment table.

#include "rig/RigPlayer.h"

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

void designButterworth (CutFilter& filter, bool highPass, int order, double hz, double rate) noexcept
{
    filter.count = 0;
    if (! (rate > 0.0) || ! (hz > 0.0) || order < 1 || order > 8)
        return;
    if (! highPass && hz >= 0.45 * rate)
        return;
    const double corner = std::min (hz, 0.45 * rate);
    const double K = std::tan (3.141592653589793 * corner / rate);
    for (int k = 0; k < order / 2 && k < 4; ++k)
    {
        const double s = std::sin ((2 * k + 1) * 3.141592653589793 / (2.0 * order));
        const double D = 1.0 + 2.0 * s * K + K * K;
        Biquad q;
        q.a1 = 2.0 * (K * K - 1.0) / D;
        q.a2 = (1.0 - 2.0 * s * K + K * K) / D;
        if (highPass)
        {
            q.b0 = 1.0 / D;
            q.b1 = -2.0 * q.b0;
        }
        else
        {
            q.b0 = K * K / D;
            q.b1 = 2.0 * q.b0;
        }
        q.b2 = q.b0;
        filter.sections[filter.count++] = q;
    }
    if ((order & 1) != 0)
    {
        const double c = 1.0 / (K + 1.0);
        Biquad q;
        q.a1 = (K - 1.0) * c;
        q.a2 = 0.0;
        q.b2 = 0.0;
        if (highPass)
        {
            q.b0 = c;
            q.b1 = -c;
        }
        else
            q.b0 = q.b1 = K * c;
        filter.sections[filter.count++] = q;
    }
}

RigPlayer::RigPlayer()
{
    for (int s = 0; s < 2; ++s)
        current[s].store (&stages[s]);
    for (auto& c : curveEngines)
        c.normalise = false;
    reset();
    restartRequest.store (false);
    clearPending = false;
}

RigPlayer::~RigPlayer()
{
    publishedAlignment.store (nullptr);
}

void RigPlayer::prepare (double rate, int block, int channels)
{
    prepared = false;
    if (channels < 1 || channels > 2)
        return;
    const bool usable = rate > 0.0 && rate <= 3000000.0;
    hostRate = usable ? rate : 48000.0;
    hostBlock = std::max (1, block);
    hostChannels = channels;
    idleExpiry = idleSeconds > 0.0 ? static_cast<std::uint64_t> (std::llround (hostRate * idleSeconds)) : 0;
    if (clearPending)
    {
        clearPending = false;
        for (auto& s : stages)
            s.clearModel();
    }
    for (auto& s : stages)
        s.prepare (hostRate, hostBlock, channels);

    if (! usable)
        return;
    bool ok = true;
    for (auto& c : curveEngines)
    {
        if (! ok)
        {
            c.ready = false;
            continue;
        }
        c.rate = hostRate;
        c.channels = channels;
        c.blockSize = hostBlock;
        c.normalise = false;
        const int maxIr = static_cast<int> (std::min (std::ceil (0.1 * hostRate), 16777216.0));
        const int xf = static_cast<int> (std::max (1L, std::lround (0.05 * hostRate)));
        ok = c.engine.prepare (zephyramp::dsp::ChainSpec::of (hostRate, hostBlock, channels), maxIr, xf);
        c.ready = ok;
    }
    if (! ok)
        return;

    dryRing.channels = channels;
    dryRing.capacity = static_cast<int> (std::max (2L, NamStage::maxLatencySamples (hostRate) + 1));
    for (int c = 0; c < 2; ++c)
        dryRing.ring[c].assign (c < channels ? static_cast<size_t> (dryRing.capacity) : 0, 0.0f);
    dryRing.writePos = 0;
    lagGlide = std::max (1, static_cast<int> (0.01 * hostRate));
    blend.prepare (hostBlock, channels, hostRate);
    for (int c = 0; c < 2; ++c)
    {
        slotInput[c].assign (static_cast<size_t> (hostBlock), 0.0f);
        dryBuf[c].assign (static_cast<size_t> (hostBlock), 0.0f);
        silent[c].assign (static_cast<size_t> (hostBlock), 0.0f);
    }
    resetAudio();
    lastChannels = 0;
    curInput = inputTrim.load();
    curOutput = outputTrim.load();
    curOvershoot = overshootGain.load();
    const bool compensate = levelCompensation.load();
    for (int s = 0; s < 2; ++s)
        curLevel[s] = compensate ? stageInputGain[s].load() : 1.0f;
    curDry = dryGain.load();
    curWet = wetGain.load();
    filtersDirty = true;
    blend.designCrossover();
    prepared = true;
    if (active)
    {
        rebuildCurve (0);
        rebuildBands (0);
        rebuildCurve (1);
        rebuildBands (1);
        rebuildBlendCurve();
    }
    updateRateMatch();
    if (active)
        publishAlignment();
}

void RigPlayer::reset()
{
    active = false;
    ++epoch;
    wantedModel[0].store (0);
    wantedModel[1].store (0);
    mix.store (0.0f);
    switchPending.store (false);
    failedSlot.store (0);
    for (int s = 0; s < 2; ++s)
        current[s].store (&stages[s]);
    restartRequest.store (true, std::memory_order_release);
    loadRequest.store (0);
    clearPending = true;
    models.clear();
    fileModel.clear();
    options.clear();
    sweepControl.clear();
    sweepCount = 0;
    sweepPosition = 0.0;
    tonePositions.clear();
    blendPositions.clear();
    pick = Pick {};
    stageFile[0] = stageFile[1] = -1;
    stageMix = 0.0;
    stagePosition[0] = stagePosition[1] = 0.0;
    stageInputDb[0] = stageInputDb[1] = 0.0;
    entry = RigSpec::ChainEntry {};
    loader = {};
    measures = Measures {};
    droppedSections = 0;
    for (int side = 0; side < 2; ++side)
    {
        sideBands[side].clear();
        sideCurveDb[side].clear();
    }
    for (auto& taps : curveTaps)
        taps.clear();
    alignmentFits = alignmentWithin128 = true;
    curveBypass[0].store (true);
    curveBypass[1].store (true);
    publishBands (0, BandSet {});
    publishBands (1, BandSet {});
    blendPresent.store (false);
    blendCurveBypass.store (true);
    dryGain.store (0.0f);
    wetGain.store (1.0f);
    inputTrim.store (1.0f);
    outputTrim.store (1.0f);
    configurePassFilters();
    overshootGain.store (1.0f);
    stageInputGain[0].store (1.0f);
    stageInputGain[1].store (1.0f);
    stageDelay[0].store (0);
    stageDelay[1].store (0);
    modelRates.clear();
}

void RigPlayer::finishReset()
{
    if (! clearPending || restartRequest.load (std::memory_order_acquire))
        return;
    clearPending = false;
    for (auto& s : stages)
        s.clearModel();
}

std::optional<RigPlayer::LoadJob> RigPlayer::takeLoadJob()
{
    if (loadInFlight || ! active)
        return std::nullopt;
    const std::uint64_t value = loadRequest.load (std::memory_order_acquire);
    if (value == 0)
        return std::nullopt;
    const std::uint64_t model = value / 2;
    const int slot = static_cast<int> (value & 1);
    if (model == 0 || model > models.size())
    {
        loadRequest.store (0, std::memory_order_release);
        failedSlot.store (slot + 1, std::memory_order_release);
        return std::nullopt;
    }
    LoadJob job;
    job.slot = slot;
    job.model = model;
    job.file = models[static_cast<size_t> (model - 1)].file;
    job.bytes = models[static_cast<size_t> (model - 1)].bytes;
    job.loader = loader;
    job.rate = hostRate;
    job.block = std::max (1, hostBlock);
    job.channels = hostChannels;
    job.epoch = epoch;
    loadInFlight = true;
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
    loadInFlight = false;
    if (loaded.job.epoch != epoch || ! active)
        return false;
    const std::uint64_t model = loaded.job.model;
    if (loaded.fetched && loaded.data != nullptr && ! loaded.data->empty() && model >= 1 && model <= models.size()
        && models[static_cast<size_t> (model - 1)].bytes == nullptr)
        models[static_cast<size_t> (model - 1)].bytes = loaded.data;

    if (clearPending)
    {
        clearPending = false;
        for (auto& s : stages)
            s.clearModel();
    }
    const int slot = loaded.job.slot & 1;
    if (loaded.prepared != nullptr && stages[slot].install (std::move (loaded.prepared)))
    {
        publishStage (slot, stages[slot], model);
        return true;
    }
    const std::uint64_t request = loadRequest.load (std::memory_order_acquire);
    if (request != 0 && static_cast<int> (request & 1) == slot)
        loadRequest.store (0, std::memory_order_release);
    failedSlot.store (slot + 1, std::memory_order_release);
    return true;
}

std::uint64_t RigPlayer::prewarmOf (const NamStage& stage) const
{
    const int p = stage.prewarmSamples();
    if (p <= 0)
        return 0;
    const double m = NamStage::rateMatch (hostRate, stage.modelSampleRate()).modelRate;
    const double ratio = hostRate > 0.0 && m > 0.0 ? hostRate / m : 1.0;
    return static_cast<std::uint64_t> (std::ceil (p * ratio)) + static_cast<std::uint64_t> (std::max (0, stage.latencySamples()))
           + static_cast<std::uint64_t> (std::max (0, hostBlock));
}

void RigPlayer::publishStage (int slot, NamStage& stage, std::uint64_t model)
{
    slot &= 1;
    current[slot].exchange (&stage, std::memory_order_acq_rel);
    if (model >= 1 && model <= modelRates.size())
        modelRates[static_cast<size_t> (model - 1)] = stage.modelSampleRate();
    const int delay = delayOfModel (model, &stage);
    const std::uint64_t request = loadRequest.load (std::memory_order_acquire);
    if (request != 0 && static_cast<int> (request & 1) == slot)
        loadRequest.store (0, std::memory_order_release);
    switchSlot.store (slot, std::memory_order_relaxed);
    switchModel.store (model, std::memory_order_relaxed);
    switchWarm.store (static_cast<std::int64_t> (prewarmOf (stage)), std::memory_order_relaxed);
    switchDelay.store (delay, std::memory_order_relaxed);
    if (model >= 1 && model <= modelRates.size())
    {
        publishAlignment();
        refreshStageDelays();
    }
    switchPending.store (true, std::memory_order_release);
}

void RigPlayer::refreshStageDelays()
{
    for (int s = 0; s < 2; ++s)
    {
        const std::uint64_t model = wantedModel[s].load();
        const int lag = delayOfModel (model, current[s].load());
        stageDelay[s].store ((model << 32) | static_cast<std::uint64_t> (lag), std::memory_order_relaxed);
    }
}

void RigPlayer::freeRetired()
{
    const std::uint64_t now = audioBlocks.load (std::memory_order_seq_cst);
    std::erase_if (retiredAlignments, [now] (const Retired& r) { return now > r.stamp; });
}

void RigPlayer::updateRateMatch()
{
    const double c = previousRate > 0.0 ? hostRate / previousRate : 1.0;
    previousRate = hostRate;
    if (! active)
        return;
    refreshStageDelays();
    if (restartRequest.load())
        return;
    for (int s = 0; s < 2; ++s)
    {
        Slot& slot = slots[s];
        if (slot.modelId == 0)
            continue;
        const NamStage& stage = *current[s].load();
        const std::uint64_t newPrewarm = prewarmOf (stage);
        const bool warming = slot.played < slot.prewarm;
        slot.played = (newPrewarm < 1 || warming) ? 0 : newPrewarm;
        slot.prewarm = newPrewarm;
        if (c > 0.0 && c < 1e9)
            slot.idle = static_cast<std::uint64_t> (std::llround (static_cast<double> (slot.idle) * c));
        const int lag = delayOfModel (slot.modelId, &stage);
        latchedLag[s] = lag;
        stageDelay[s].store ((slot.modelId << 32) | static_cast<std::uint64_t> (lag));
        lagLines[s].snap (lag, false);
        blend.twin[s].snap (lag, false);
    }
    if (switchPending.load())
    {
        const int s = switchSlot.load() & 1;
        switchWarm.store (static_cast<std::int64_t> (prewarmOf (stages[s])));
        switchDelay.store (delayOfModel (switchModel.load(), &stages[s]));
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
    const bool nam = entry.kind == RigSpec::Kind::nam;
    settingsOf (nam ? entry.highPass : RigSpec::FilterSpec {}, h1, o1, p1);
    settingsOf (nam ? entry.lowPass : RigSpec::FilterSpec {}, h2, o2, p2);
    const std::uint32_t v = filterVersion.load (std::memory_order_relaxed);
    filterVersion.store (v + 1, std::memory_order_relaxed); // odd: writing
    std::atomic_thread_fence (std::memory_order_release);
    hpHz.store (h1, std::memory_order_relaxed);
    hpOrder.store (o1, std::memory_order_relaxed);
    hpPlacement.store (p1, std::memory_order_relaxed);
    lpHz.store (h2, std::memory_order_relaxed);
    lpOrder.store (o2, std::memory_order_relaxed);
    lpPlacement.store (p2, std::memory_order_relaxed);
    filterVersion.store (v + 2, std::memory_order_release);
}

bool RigPlayer::publishBands (int side, const BandSet& set)
{
    side &= 1;
    for (int j = 0; j < 4; ++j)
    {
        BandSlot& slot = bandSlots[side][j];
        if (slot.busy.load (std::memory_order_acquire))
            continue;
        slot.busy.store (true, std::memory_order_relaxed);
        slot.set = set;
        slot.set.count = std::clamp (set.count, 0, maxBandSections);
        const int old = pendingBandSlot[side].exchange (j, std::memory_order_acq_rel);
        if (old >= 0 && old < 4)
            bandSlots[side][old].busy.store (false, std::memory_order_release);
        return true;
    }
    return false;
}

//==============================================================================
bool RigPlayer::setControlValue (const std::string& name, double value)
{
    if (! active)
        return false;
    if (! sweepControl.empty() && sweepControl == name)
    {
        sweepPosition = std::clamp (value, 0.0, static_cast<double> (std::max (0, sweepCount)));
        rebuild();
        return true;
    }
    for (const auto& control : entry.capture.controls)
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
    for (const auto& curve : entry.curves)
        if (curve.name == name && curve.sweep > 0)
        {
            tonePositions[name] = std::to_string (static_cast<long> (std::lround (std::clamp (value, 0.0, static_cast<double> (curve.sweep)))));
            if (prepared)
                refreshTone (curve);
            return true;
        }
    for (const auto& b : entry.blends)
        if (b.name == name && b.sweep > 0)
        {
            blendPositions[name] = std::to_string (static_cast<long> (std::lround (std::clamp (value, 0.0, static_cast<double> (b.sweep)))));
            const auto& first = entry.blends.front();
            const auto [dry, wet] = levelOf (first, blendPositions[first.name]);
            dryGain.store (std::clamp (dry, -4.0f, 4.0f));
            wetGain.store (std::clamp (wet, 0.0f, 4.0f));
            return true;
        }
    return false;
}

bool RigPlayer::chooseOption (const std::string& name, const std::string& option)
{
    if (! active)
        return false;
    for (const auto& control : entry.capture.controls)
        if (control.name == name)
        {
            if (! sweepControl.empty() && sweepControl == name)
            {
                const int n = numericPosition (option);
                return n >= 0 && setControlValue (name, n);
            }
            if (matchFiles (entry.capture, options, name, option))
            {
                rebuild();
                return true;
            }
            return false;
        }
    for (const auto& curve : entry.curves)
        if (curve.name == name)
        {
            if (curve.sweep < 1 && ! curve.positions.empty()
                && std::none_of (curve.positions.begin(), curve.positions.end(), [&] (const auto& p) { return p.value == option; }))
                return false;
            tonePositions[name] = option;
            if (prepared)
                refreshTone (curve);
            return true;
        }
    for (const auto& b : entry.blends)
        if (b.name == name)
        {
            blendPositions[name] = option;
            const auto& first = entry.blends.front();
            const auto [dry, wet] = levelOf (first, blendPositions[first.name]);
            dryGain.store (std::clamp (dry, -4.0f, 4.0f));
            wetGain.store (std::clamp (wet, 0.0f, 4.0f));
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
        const int n = static_cast<int> (r.candidates.size());
        const double first = r.candidates.front().position, last = r.candidates.back().position;
        if (position <= first)
        {
            r.lower = r.upper = 0;
            r.overshootDb = overshootDbPerStep * (position - first);
        }
        else if (position >= last)
        {
            r.lower = r.upper = n - 1;
            r.overshootDb = overshootDbPerStep * (position - last);
        }
        else
        {
            int k = 0;
            while (k + 1 < n && ! (r.candidates[static_cast<size_t> (k)].position <= position && position < r.candidates[static_cast<size_t> (k + 1)].position))
                ++k;
            r.lower = k;
            r.upper = k + 1;
            const double lo = r.candidates[static_cast<size_t> (k)].position, hi = r.candidates[static_cast<size_t> (k + 1)].position;
            const double M = hi - lo > 0.0 ? (position - lo) / (hi - lo) : 0.0;
            const double c = std::clamp (centre, 0.01, 0.99), w = std::clamp (width, 0.0, 1.0);
            const double O = c * w, P = (1.0 - c) * w;
            if (O <= 0.0 && P <= 0.0)
                r.mix = M < c ? 0.0 : 1.0;
            else if (M < c)
                r.mix = O <= 0.0 ? 0.0 : std::clamp ((M - (c - O)) * 0.5 / O, 0.0, 0.5);
            else
                r.mix = P <= 0.0 ? 1.0 : std::clamp ((M - c) * 0.5 / P + 0.5, 0.5, 1.0);
        }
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
    if (file < 0 || file >= static_cast<int> (fileModel.size()) || fileModel[static_cast<size_t> (file)] < 0)
        return 0;
    return static_cast<std::uint64_t> (fileModel[static_cast<size_t> (file)]) + 1;
}

void RigPlayer::rebuild()
{
    const bool nam = entry.kind == RigSpec::Kind::nam;
    inputTrim.store (nam ? trimGain (entry.inputDb) : 1.0f);
    outputTrim.store (nam ? trimGain (entry.outputDb) : 1.0f);
    pick = pickFiles (entry.capture, options, sweepControl, sweepPosition, crossfadeCentre, crossfadeWidth, overshootDbPerStep);
    if (pick.fileLower < 0)
    {
        stageFile[0] = stageFile[1] = -1;
        stageMix = 0.0;
        stagePosition[0] = stagePosition[1] = 0.0;
        stageInputDb[0] = stageInputDb[1] = 0.0;
        wantedModel[0].store (0);
        wantedModel[1].store (0);
        mix.store (0.0f);
        return;
    }
    const bool odd = pick.lower >= 0 && (pick.lower % 2) == 1;
    stageFile[0] = odd ? pick.fileUpper : pick.fileLower;
    stageFile[1] = odd ? pick.fileLower : pick.fileUpper;
    stageMix = odd ? 1.0 - pick.playMix : pick.playMix;
    const auto& files = entry.capture.files;
    for (int s = 0; s < 2; ++s)
    {
        const int candidate = pick.lower < 0 ? -1 : ((s == 0) == odd ? pick.upper : pick.lower);
        stagePosition[s] = candidate >= 0 ? pick.candidates[static_cast<size_t> (candidate)].position : 0.0;
        const int f = stageFile[s];
        stageInputDb[s] = f >= 0 && f < static_cast<int> (files.size()) ? files[static_cast<size_t> (f)].inputDb : 0.0;
    }
    const std::uint64_t want[2] { wantedIdOf (stageFile[0]), wantedIdOf (stageFile[1]) };
    for (int s = 0; s < 2; ++s)
    {
        stageInputGain[s].store (trimGain (stageInputDb[s]));
        const int lag = delayOfModel (want[s], current[s].load());
        stageDelay[s].store ((want[s] << 32) | static_cast<std::uint64_t> (lag));
    }
    overshootGain.store (trimGain (pick.playOvershootDb));
    // The mix last: the audio side reads a consistent pair of wanted models before the new mix.
    wantedModel[0].store (want[0]);
    wantedModel[1].store (want[1]);
    mix.store (static_cast<float> (std::clamp (stageMix, 0.0, 1.0)));
    if (! sweepControl.empty() && pick.fileLower >= 0 && pick.fileLower < static_cast<int> (files.size()))
    {
        const auto& settings = files[static_cast<size_t> (pick.fileLower)].settings;
        if (const auto it = settings.find (sweepControl); it != settings.end())
            options[sweepControl] = it->second;
    }
}
} // namespace brightloom::rigplayer
