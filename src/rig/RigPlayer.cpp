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
// The cast to unsigned char is needed because std::tolower is undefined for a negative char, which
// a non-ASCII byte can be.
std::string lowered (const std::string& s)
{
    std::string r = s;
    for (auto& ch : r)
        ch = static_cast<char> (std::tolower (static_cast<unsigned char> (ch)));
    return r;
}

// A missing key reads as the empty string, so two settings that both lack a control count as
// agreeing on it in matchFiles and pickFiles.
std::string valueIn (const RigSpec::Settings& m, const std::string& key)
{
    const auto it = m.find (key);
    return it != m.end() ? it->second : std::string();
}
} // namespace

// The option a control starts on. A boost starts on the first value that reads as off, a gain on
// the captured position nearest the middle, and another role on its first value. A control without
// values gives the empty string, and a boost or gain without a fitting value falls back to its
// first one.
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
        // hi stays at -1 until a value with a numeric position turns up, so the test below also
        // tells whether there is one at all.
        int lo = std::numeric_limits<int>::max(), hi = -1;
        for (const auto& v : control.values)
            if (const int n = numericPosition (v); n >= 0)
            {
                lo = std::min (lo, n);
                hi = std::max (hi, n);
            }
        if (hi < 0)
            return control.values.front();
        // The middle of the knob's full travel if the control has a sweep, otherwise of the
        // captured range. With a sweep of 10 and values 2, 5 and 8 the target is 5. With no sweep
        // and values 3 and 7 it is 5 as well; both lie 2 away, and the strict comparison below
        // keeps the one listed first.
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

// reset() brings the shared struct to its neutral values. The restart and the pending clear it
// leaves behind are withdrawn again, as no model has been installed yet and there is nothing to
// leave or free.
RigPlayer::RigPlayer()
{
    reset();
    link.restartRequest.store (false);
    state.clearPending = false;
}

RigPlayer::~RigPlayer() = default;

// Runs while no chunk is processed, since it resizes what the audio side uses. The player stays
// unprepared, and the audio side not ready, when the channel count is not 1 or 2, the rate is
// unusable or a curve engine fails to prepare; takeLoadJob then hands out nothing.
void RigPlayer::prepare (const zephyramp::dsp::ChainSpec& spec)
{
    const double rate = spec.sampleRate;
    const int block = spec.maxBlock;
    const int channels = spec.channels;
    state.prepared = false;
    audioSide.release();
    if (channels < 1 || channels > 2)
        return;
    // A NaN rate fails both comparisons and so counts as unusable. The stages are then still
    // prepared, at 48000, but the method returns before the audio side is made ready.
    const bool usable = rate > 0.0 && rate <= 3000000.0;
    state.hostRate = usable ? rate : 48000.0;
    state.hostBlock = std::max (1, block);
    state.hostChannels = channels;
    // The audio side is stopped here, so the old models can go without waiting for it to take the
    // restart.
    if (state.clearPending)
        finishReset (true);
    for (auto& m : link.models)
        m.stage.prepare (zephyramp::dsp::ChainSpec::of (state.hostRate, state.hostBlock, channels));
    // The stages' latencies can change with the host rate, so the maximum is taken again once they
    // are all prepared.
    updateLatency();

    if (! usable)
        return;
    bool ok = true;
    for (auto& c : link.curveEngines)
    {
        // After the first failure the remaining engines are only marked as not ready, so that none
        // keeps a ready flag from an earlier prepare.
        if (! ok)
        {
            c.ready = false;
            continue;
        }
        c.rate = state.hostRate;
        c.channels = channels;
        c.blockSize = state.hostBlock;
        c.normalise = false;
        // Room for 0.1 s of impulse response and a cross-fade of 0.05 s: 4800 and 2400 samples at
        // 48000. The cap keeps the cast to int in range, and the fade is at least one sample.
        const int maxIr = static_cast<int> (std::min (std::ceil (0.1 * state.hostRate), 16777216.0));
        const int xf = static_cast<int> (std::max (1L, std::lround (0.05 * state.hostRate)));
        ok = c.engine.prepare (zephyramp::dsp::ChainSpec::of (state.hostRate, state.hostBlock, channels), maxIr, xf);
        c.ready = ok;
    }
    if (! ok)
        return;

    audioSide.prepare (zephyramp::dsp::ChainSpec::of (state.hostRate, state.hostBlock, channels));
    // Set before the rebuilds below, because publishToneTable returns at once while the player is
    // not prepared.
    state.prepared = true;
    // The curves, bands and tone table are designed for the host rate, so a rig that was started
    // earlier, or prepared at another rate, gets them made anew.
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

// Empties the player without waiting for the audio side: the shared values go neutral at once,
// while the models stay in their stages until finishReset may clear them. A load in flight is not
// cancelled; its result comes back with an old epoch and is dropped, and until then no new job is
// handed out.
void RigPlayer::reset()
{
    state.active = false;
    ++state.epoch;
    // The restart goes first: the audio side reads everything below before it takes the restart,
    // so whatever new it sees comes with the restart.
    link.restartRequest.store (true, std::memory_order_seq_cst);
    for (int e = 0; e < RigShared::bankSize; ++e)
    {
        // A new serial, so that no entry reads as the one the audio side last saw.
        state.entries[e] = { 0, 0, 0, state.entries[e].serial + 1 };
        // An install notice without a voice or model: the entry holds nothing to play.
        link.models[e].install.write ({ state.entries[e].serial, 0, 0, 0, 0, 1.0f, true });
    }
    link.wanted.write ({});
    // The stages may still be running on the audio thread, so clearing them is left to
    // finishReset.
    state.clearPending = true;
    state.models.clear();
    state.voices.clear();
    state.fileVoice.clear();
    state.lastWanted[0] = state.lastWanted[1] = 0;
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
    if (link.sweep.current() != nullptr)
        link.sweep.publish (nullptr);
    if (link.tone.current() != nullptr)
        link.tone.publish (nullptr);
    link.blendPresent.store (false);
    link.blendCurveBypass.store (true);
    link.dryGain.store (0.0f);
    link.wetGain.store (1.0f);
    link.inputTrim.store (1.0f);
    link.outputTrim.store (1.0f);
    // Reads the filters from state.entry, so it has to follow the line above that empties the
    // entry.
    configurePassFilters();
    link.ampInputGain.store (1.0f);
    link.ampInputLevelDb.store (0.0f);
    state.modelRates.clear();
    if (link.refused.current() != nullptr)
        link.refused.publish (nullptr);
}

// Clears the models of the last reset. Without force it waits until the restart request is gone,
// as the audio side may run the old models up to the moment it takes the restart; service() keeps
// asking. With force it clears at once.
void RigPlayer::finishReset (bool force)
{
    if (! state.clearPending || (! force && link.restartRequest.load (std::memory_order_acquire)))
        return;
    state.clearPending = false;
    for (auto& m : link.models)
        m.stage.clearModel();
    updateLatency();
}

// Turns a rig's entry into models, voices and default positions, then publishes the first choice
// through rebuild(). It appends to the model and voice lists, so they must have been emptied by
// reset() before. Nothing is loaded here: the voices start out pending and takeLoadJob hands them
// out one at a time.
void RigPlayer::start (const RigSpec::ChainEntry& nam, Loader fileLoader)
{
    state.entry = nam;
    link.inputTrim.store (trimGain (nam.inputDb));
    link.outputTrim.store (trimGain (nam.outputDb));
    configurePassFilters();
    state.loader = std::move (fileLoader);

    const auto& capture = state.entry.capture;
    // Maps each file to its model. Entries that name the same capture file share one, so its bytes
    // are read once: files a, b, a give 0, 1, 0.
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
            // The bytes stay null until a load has read them; voiceRead and takeLoadJob go by
            // that.
            state.models.push_back ({ capture.files[f].file, nullptr });
            found = static_cast<int> (state.models.size()) - 1;
        }
        state.fileModel[f] = found;
    }

    std::map<std::string, std::string> opts;
    for (const auto& c : capture.controls)
        opts[c.name] = defaultOption (c);
    state.options = std::move (opts);

    // The first gain control with a positive sweep and at least one numeric value becomes the
    // swept control, the one that moves continuously between captures. Further gain controls stay
    // plain choices. With values 2, 5 and 8 and a sweep of 10 its position starts at 5.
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

    // The defaults together may name a combination nobody captured. Then the controls are tried in
    // turn: matchFiles moves the options to the closest file that has this control's default, and
    // the first success ends the search.
    const auto check = pickFiles (capture, state.options, state.sweepControl, state.sweepPosition, state.crossfadeCentre,
                                  state.crossfadeWidth, state.overshootDbPerStep);
    if (check.fileLower < 0)
        for (const auto& c : capture.controls)
            if (matchFiles (capture, state.options, c.name, state.options[c.name]))
                break;

    // A curve or blend without a default value starts at its reference position.
    for (const auto& curve : state.entry.curves)
        state.tonePositions[curve.name] = curve.defaultValue.empty() ? curve.reference : curve.defaultValue;
    for (const auto& b : state.entry.blends)
        state.blendPositions[b.name] = b.defaultValue.empty() ? b.reference : b.defaultValue;

    state.measures = measuresOf (capture);
    // NaN marks a model rate that is not known yet; installLoaded fills it in.
    state.modelRates.assign (state.models.size(), std::numeric_limits<double>::quiet_NaN());
    // Voices: a capture at one input level; files that name the same capture at the same level
    // share one, each file keeps its own output level.
    state.fileVoice.assign (capture.files.size(), -1);
    for (std::size_t f = 0; f < capture.files.size(); ++f)
    {
        const double db = capture.files[f].inputDb;
        const float gain = trimGain (db);
        int found = -1;
        // The gains are compared rather than the decibels, so two levels that trimGain turns into
        // the same gain share a voice. The same capture at 0 dB and at -6 dB makes two voices,
        // provided trimGain keeps them apart.
        for (std::size_t v = 0; v < state.voices.size(); ++v)
            if (state.voices[v].model == state.fileModel[f] && state.voices[v].inputGain == gain)
            {
                found = static_cast<int> (v);
                break;
            }
        if (found < 0)
        {
            State::Voice voice;
            voice.model = state.fileModel[f];
            voice.inputDb = db;
            voice.inputGain = gain;
            state.voices.push_back (voice);
            found = static_cast<int> (state.voices.size()) - 1;
        }
        state.fileVoice[f] = found;
    }
    // A rig with an id keeps the same key over reloads. One without gets the epoch, which every
    // reset raises, so its key differs from that of the load before.
    state.rigKey = capture.rigId.empty() ? "load:" + std::to_string (state.epoch) : "rig:" + capture.rigId;
    configureDelays (state.measures, true);
    publishAlignment();
    // Set before the tone work below, because publishToneTable does nothing while the player is
    // inactive. If the player is not prepared yet, prepare does this work later.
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

// Both values outlive a reset. Set while nothing is active, they are used by the next start.
void RigPlayer::setCrossfade (double centre, double width)
{
    state.crossfadeCentre = centre;
    state.crossfadeWidth = width;
    if (state.active)
        rebuild();
}

// Takes new measurements for a running rig. configureDelays must read them before they are moved
// into the state, and the entries' lags are worked out again after that.
void RigPlayer::remeasure (Measures next)
{
    configureDelays (next, false);
    state.measures = std::move (next);
    if (state.active)
        refreshStageDelays();
    publishAlignment();
}

// The regular upkeep on the message side, meant to be called again and again: finishing a reset,
// freeing bank entries, emptying those no longer needed, and releasing what the audio side has
// left. A step whose condition does not hold yet is simply taken up by a later call.
void RigPlayer::service()
{
    finishReset();
    // Entries the audio side has left are free again.
    const auto clock = link.bankClock.load (std::memory_order_seq_cst);
    // State 3 is an entry emptied while the audio side might still run its model. It is cleared
    // once the bank clock has passed the stamp taken at that time: with a stamp of 41 it stays at
    // a clock of 41 and goes at 42.
    for (int e = 0; e < RigShared::bankSize; ++e)
        if (auto& entry = state.entries[e]; entry.state == 3 && clock > entry.stamp)
        {
            link.models[e].stage.clearModel();
            entry.state = 0;
            updateLatency();
        }
    // Outside resident mode only the voices of the two slots stay built. Entries with a load in
    // flight (state 1) are left alone, as installLoaded expects to find them as they were.
    if (! state.resident)
    {
        const auto ready = readyVoices();
        for (int e = 0; e < RigShared::bankSize; ++e)
            if (state.entries[e].state == 2 && std::find (ready.begin(), ready.end(), state.entries[e].voice) == ready.end())
                emptyEntry (e);
    }
    for (auto& m : link.models)
        m.stage.collectGarbage();
    freeRetired();
    for (auto& c : link.curveEngines)
        c.engine.commitImpulse();
}

// The order in which voices are worth building, most urgent first, without duplicates, without
// refused voices and with no more ids than the bank has entries. takeLoadJob uses it both to
// choose the next build and to choose which entry to give up.
std::vector<std::uint64_t> RigPlayer::plan() const
{
    std::vector<std::uint64_t> order;
    const std::size_t count = state.voices.size();
    order.reserve (std::min<std::size_t> (count, RigShared::bankSize));
    const auto add = [&] (std::uint64_t id) {
        // Ids read from the audio side can be out of date, so anything outside 1 to count is
        // passed over, including 0, which means none.
        if (order.size() >= RigShared::bankSize || id < 1 || id > count || state.voices[id - 1].state == 2)
            return;
        if (std::find (order.begin(), order.end(), id) == order.end())
            order.push_back (id);
    };
    // What the audio side plays and wants, what the message side picked, then the captured
    // positions outward from the pick, then the rest.
    for (const auto& v : link.heardVoices)
        add (v.load (std::memory_order_relaxed));
    for (const auto& v : link.wantedVoices)
        add (v.load (std::memory_order_relaxed));
    for (int s = 0; s < 2; ++s)
        add (wantedIdOf (state.stageFile[s]));
    const auto& candidates = state.pick.candidates;
    if (! candidates.empty())
    {
        const int lower = std::max (0, state.pick.lower), upper = std::max (lower, state.pick.upper);
        for (int k = lower; k <= upper && k < static_cast<int> (candidates.size()); ++k)
            add (wantedIdOf (static_cast<int> (candidates[static_cast<size_t> (k)].file)));
        // Alternates above and below the pick. With five positions, lower 1 and upper 2, the loop
        // above adds 1 and 2, then this one adds 3 and 0, then 4; indices outside the table are
        // skipped.
        for (int d = 1; d <= static_cast<int> (candidates.size()); ++d)
            for (const int k : { upper + d, lower - d })
                if (k >= 0 && k < static_cast<int> (candidates.size()))
                    add (wantedIdOf (static_cast<int> (candidates[static_cast<size_t> (k)].file)));
    }
    for (std::uint64_t id = 1; id <= count; ++id)
        add (id);
    return order;
}

// The voices the two slots are meant to play, at most two and only one if both slots share it.
// Refused voices are left out, so a capture that cannot be loaded does not keep the player
// waiting.
std::vector<std::uint64_t> RigPlayer::readyVoices() const
{
    std::vector<std::uint64_t> ready;
    for (int s = 0; s < 2; ++s)
        if (const auto id = wantedIdOf (state.stageFile[s]);
            id >= 1 && id <= state.voices.size() && state.voices[id - 1].state != 2 && std::find (ready.begin(), ready.end(), id) == ready.end())
            ready.push_back (id);
    return ready;
}

// Hands out the next piece of loading work, or nothing. One job is out at a time, and the flag is
// cleared only in installLoaded, so a job that was taken must come back through there even when
// its load failed.
std::optional<RigPlayer::LoadJob> RigPlayer::takeLoadJob()
{
    if (state.loadInFlight || ! state.active || ! state.prepared)
        return std::nullopt;

    LoadJob job;
    job.loader = state.loader;
    job.rate = state.hostRate;
    job.block = std::max (1, state.hostBlock);
    job.channels = state.hostChannels;
    // Lets installLoaded recognise a result that belongs to a rig since reset.
    job.epoch = state.epoch;

    const auto order = state.resident ? plan() : readyVoices();
    if (! state.resident)
    {
        // The captures its knob plays are built, ready for a switch; of the others only the
        // bytes, nearest the knob first, which a later switch builds from.
        bool building = false;
        // While a wanted voice is still pending, building it goes ahead of fetching bytes for the
        // others.
        for (const auto id : order)
            building = building || voicePending (id);
        if (! building)
            for (const auto id : plan())
        {
            const int model = state.voices[id - 1].model;
            if (model < 0 || state.models[static_cast<size_t> (model)].bytes != nullptr)
                continue;
            // Model ids, like voice ids, are the index plus one, which leaves 0 for none.
            job.model = static_cast<std::uint64_t> (model) + 1;
            job.fetchOnly = true;
            job.file = state.models[static_cast<size_t> (model)].file;
            state.loadInFlight = true;
            return job;
        }
        if (! building)
            return std::nullopt;
    }

    std::uint64_t next = 0;
    for (const auto id : order)
        if (voicePending (id))
        {
            next = id;
            break;
        }
    if (next == 0)
        return std::nullopt;

    int entry = -1;
    for (int e = 0; e < RigShared::bankSize && entry < 0; ++e)
        if (state.entries[e].state == 0)
            entry = e;
    if (entry < 0)
    {
        // The bank is full: the built voice furthest down the plan (or out of it) gives its entry up,
        // and the load follows once the audio side has left it.
        int furthest = -1;
        std::size_t rank = 0;
        for (int e = 0; e < RigShared::bankSize; ++e)
        {
            if (state.entries[e].state != 2)
                continue;
            // A voice missing from the order gets the order's size as its rank, beyond all the
            // planned ones, and so is given up first.
            const auto at = static_cast<std::size_t> (std::find (order.begin(), order.end(), state.entries[e].voice) - order.begin());
            if (furthest < 0 || at > rank)
            {
                furthest = e;
                rank = at;
            }
        }
        const auto nextRank = static_cast<std::size_t> (std::find (order.begin(), order.end(), next) - order.begin());
        // An entry is given up only for a voice that stands nearer. With the next voice at rank 2
        // and built ones at 0, 1 and 5, the one at 5 goes; with only 0 and 1 built nothing does.
        // Without this test voices would push each other out in turn.
        if (furthest >= 0 && rank > nextRank)
            emptyEntry (furthest);
        // No job in either case: an emptied entry stays in state 3 until service() has freed it,
        // and only a later call finds it in state 0.
        return std::nullopt;
    }

    auto& voice = state.voices[next - 1];
    const auto model = static_cast<std::size_t> (voice.model);
    // Voice states: 0 pending, 1 built, 2 refused, 3 being loaded. Entry states: 0 free, 1
    // reserved for a load, 2 built, 3 emptied but perhaps still in use. Both sides are marked
    // here, so neither the voice nor the entry is handed out twice.
    voice.state = 3;
    voice.entry = entry;
    state.entries[entry].state = 1;
    state.entries[entry].voice = next;
    job.model = model + 1;
    job.voice = next;
    job.entry = entry;
    job.file = state.models[model].file;
    job.bytes = state.models[model].bytes;
    state.loadInFlight = true;
    return job;
}

// The slow part of a load. It works on the job alone and touches no member of the player, so it
// does not have to run where the state is owned. A failure never leaves as an exception; it shows
// as missing data or a missing prepared model, which installLoaded turns into a refusal.
RigPlayer::Loaded RigPlayer::prepareLoad (LoadJob job) noexcept
{
    Loaded out;
    try
    {
        out.data = job.bytes;
        // Bytes that came with the job are used as they are; the loader is asked only when there
        // are none.
        if (out.data == nullptr && job.loader)
        {
            out.data = std::make_shared<const std::vector<std::byte>> (job.loader (job.file));
            out.fetched = true;
        }
        if (! job.fetchOnly && out.data != nullptr && ! out.data->empty())
            out.prepared = NamStage::prepareModel (out.data, job.rate, job.block, 0.0f, job.channels, NamStage::Warm::Minimal,
                                                   &out.tooHeavy);
    }
    catch (...)
    {
        // The data is kept when only the building threw, so the bytes that were read can still be
        // stored and a later try does not read them again.
        out.prepared.reset();
    }
    // Moved last, since everything above still reads the job.
    out.job = std::move (job);
    return out;
}

// Takes a job's result back. False means that the result was out of date and dropped; true means
// that it was dealt with, which includes a capture that could not be used and was refused.
bool RigPlayer::installLoaded (Loaded loaded)
{
    // Cleared ahead of every return, as otherwise a dropped result would stop all further loading.
    state.loadInFlight = false;
    if (loaded.job.epoch != state.epoch || ! state.active)
        return false;
    const std::uint64_t model = loaded.job.model;
    if (model < 1 || model > state.models.size())
        return false;
    const auto index = static_cast<size_t> (model - 1);
    const bool read = loaded.data != nullptr && ! loaded.data->empty();
    // Keeps the bytes with the model, so that other voices of the same capture, and a rebuild
    // after the entry was given up, need no second read.
    if (loaded.fetched && read && state.models[index].bytes == nullptr)
        state.models[index].bytes = loaded.data;

    if (loaded.job.fetchOnly)
    {
        // Without its bytes no voice of this model can be built, so all of them are refused
        // together. An empty file counts as not read.
        if (! read)
            for (std::size_t v = 0; v < state.voices.size(); ++v)
                if (state.voices[v].model == static_cast<int> (index))
                    refuse (v + 1);
        return true;
    }

    const std::uint64_t id = loaded.job.voice;
    const int e = loaded.job.entry;
    // The entry must still be reserved for this very voice; otherwise the model would land in an
    // entry that now serves something else.
    if (id < 1 || id > state.voices.size() || e < 0 || e >= RigShared::bankSize || state.entries[e].voice != id
        || state.entries[e].state != 1)
        return false;
    // The old models have to go before the new one is installed. Left pending, the clear would run
    // at a later service() and wipe the new model too.
    if (state.clearPending)
        finishReset (true);
    auto& voice = state.voices[id - 1];
    if (loaded.prepared != nullptr && link.models[e].stage.install (std::move (loaded.prepared)))
    {
        voice.state = 1;
        state.entries[e].state = 2;
        if (model <= state.modelRates.size())
            state.modelRates[index] = link.models[e].stage.modelSampleRate();
        updateLatency();
        // A new model rate can move every model's lag.
        publishAlignment();
        // The lags are stored before publishEntry announces the model, so that its own lag is in
        // place by then.
        refreshStageDelays();
        publishEntry (e);
        return true;
    }
    // The entry is free again with its serial unchanged, since nothing was announced to the audio
    // side when it was reserved.
    state.entries[e] = { 0, 0, 0, state.entries[e].serial };
    voice.entry = -1;
    refuse (id);
    return true;
}

// Takes effect later: service() empties the entries no longer needed, and takeLoadJob builds or
// only fetches according to the new setting.
void RigPlayer::setResident (bool resident)
{
    state.resident = resident;
}

// Marks a voice as given up and tells the audio side. The id is not checked here, so callers must
// pass one from 1 to the number of voices.
void RigPlayer::refuse (std::uint64_t id)
{
    auto& voice = state.voices[id - 1];
    voice.state = 2;
    voice.entry = -1;
    publishRefused();
}

// Makes a refused voice pending again, so that takeLoadJob picks it up; any other voice, or an id
// out of range, is left as it is.
void RigPlayer::retry (std::uint64_t id)
{
    if (id < 1 || id > state.voices.size() || state.voices[id - 1].state != 2)
        return;
    state.voices[id - 1].state = 0;
    // A capture that could not be read is read again.
    publishRefused();
}

void RigPlayer::retryRefused()
{
    for (std::uint64_t id = 1; id <= state.voices.size(); ++id)
        retry (id);
}

// Builds a new table each time rather than changing the published one, which the audio side may be
// reading. It is indexed by voice id minus one, and no table at all stands for no refusals.
void RigPlayer::publishRefused()
{
    auto table = std::make_unique<RefusedVoices>();
    table->refused.resize (state.voices.size(), 0);
    bool any = false;
    for (std::size_t v = 0; v < state.voices.size(); ++v)
        if (state.voices[v].state == 2)
            table->refused[v] = 1, any = true;
    if (! any)
    {
        if (link.refused.current() != nullptr)
            link.refused.publish (nullptr);
        return;
    }
    link.refused.publish (std::move (table));
}

// Takes a built voice out of the bank without clearing its stage, which the audio side may still
// be running; service() does that later. The voice becomes pending again and can be rebuilt from
// the bytes its model keeps.
void RigPlayer::emptyEntry (int e)
{
    auto& entry = state.entries[e];
    if (entry.voice >= 1 && entry.voice <= state.voices.size())
    {
        auto& voice = state.voices[entry.voice - 1];
        // The voice is changed only if it still points to this entry.
        if (voice.entry == e)
        {
            voice.entry = -1;
            if (voice.state == 1)
                voice.state = 0;
        }
    }
    entry.voice = 0;
    entry.state = 3;
    ++entry.serial;
    link.models[e].install.write ({ entry.serial, 0, 0, 0, 0, 1.0f, true });
    // Read after the notice is written. A stamp taken earlier could be passed by a chunk that had
    // not seen the notice, and the model would be cleared too soon.
    entry.stamp = link.bankClock.load (std::memory_order_seq_cst);
}

int RigPlayer::installedModels() const noexcept
{
    return static_cast<int> (std::count_if (state.voices.begin(), state.voices.end(), [] (const auto& v) { return v.state == 1; }));
}

int RigPlayer::refusedModels() const noexcept
{
    return static_cast<int> (std::count_if (state.voices.begin(), state.voices.end(), [] (const auto& v) { return v.state == 2; }));
}

// Whether there is nothing left to load, which is also so while no rig is active. Refused voices
// do not count against it. In resident mode the whole plan must be built; otherwise the slots'
// voices must be built and the bytes of the others read.
bool RigPlayer::allLoaded() const noexcept
{
    if (! state.active)
        return true;
    if (! state.resident)
    {
        for (const auto id : readyVoices())
            if (state.voices[id - 1].state != 1)
                return false;
        for (const auto& v : state.voices)
            if (v.state != 2 && v.model >= 0 && state.models[static_cast<size_t> (v.model)].bytes == nullptr)
                return false;
        return true;
    }
    for (const auto id : plan())
        if (state.voices[id - 1].state != 1)
            return false;
    return true;
}

bool RigPlayer::voiceBuilt (std::uint64_t voice) const noexcept
{
    return voice >= 1 && voice <= state.voices.size() && state.voices[static_cast<size_t> (voice - 1)].state == 1;
}

bool RigPlayer::voiceRead (std::uint64_t voice) const noexcept
{
    const int model = modelOfVoice (voice);
    return model >= 0 && state.models[static_cast<size_t> (model)].bytes != nullptr;
}

// Pending means waiting for a job: neither being loaded nor built nor refused.
bool RigPlayer::voicePending (std::uint64_t id) const noexcept
{
    return id >= 1 && id <= state.voices.size() && state.voices[static_cast<size_t> (id - 1)].state == 0;
}

// Whether a voice the slots want still waits for its capture to be read. A voice being loaded
// counts too, because its bytes are stored only when installLoaded gets the result.
bool RigPlayer::loadRequested() const noexcept
{
    // Before the first prepare nothing loads; a voice whose capture has been read builds from its
    // bytes, which is no load the player waits for.
    if (! state.active || ! state.prepared)
        return false;
    for (const int file : state.stageFile)
        if (const auto id = wantedIdOf (file); voicePending (id) || (id >= 1 && id <= state.voices.size() && state.voices[id - 1].state == 3))
            if (! voiceRead (id))
                return true;
    return false;
}

// The prewarm in host samples, plus the stage's latency and one block. At a host rate of 96000 and
// a matched model rate of 48000, 4000 model samples become 8000; with a latency of 10 and blocks
// of 512 that makes 8522. A model without prewarm needs none of this and gives 0.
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

// Scaled like prewarmOf, but never 0: the prewarm counts as at least one sample, and 64 samples
// are added in place of the block. A model without prewarm or latency gives 65 at equal rates.
std::uint64_t RigPlayer::memoryOf (const NamStage& stage) const
{
    const int p = std::max (1, stage.prewarmSamples());
    const double m = NamStage::rateMatch (state.hostRate, stage.modelSampleRate()).modelRate;
    const double ratio = state.hostRate > 0.0 && m > 0.0 ? state.hostRate / m : 1.0;
    return static_cast<std::uint64_t> (std::ceil (p * ratio)) + static_cast<std::uint64_t> (std::max (0, stage.latencySamples())) + 64;
}

// Announces the model in entry e to the audio side. The entry must hold a voice and its stage the
// installed model, as the lengths are read from the stage. The raised serial marks the notice as a
// new install.
void RigPlayer::publishEntry (int e)
{
    auto& entry = state.entries[e];
    auto& bank = link.models[e];
    const auto& voice = state.voices[entry.voice - 1];
    ++entry.serial;
    bank.install.write ({ entry.serial, static_cast<std::uint32_t> (entry.voice), static_cast<std::uint64_t> (voice.model) + 1,
                          prewarmOf (bank.stage), memoryOf (bank.stage), voice.inputGain, bank.stage.stateless() });
}

void RigPlayer::updateLatency()
{
    int latency = 0;
    // Emptied entries (state 3) still count, since the audio side may be playing them. The
    // reported latency therefore drops only when service() has cleared the entry.
    for (int e = 0; e < RigShared::bankSize; ++e)
        if (state.entries[e].state == 2 || state.entries[e].state == 3)
            latency = std::max (latency, link.models[e].stage.latencySamples());
    link.latency.store (std::clamp (latency, 0, 262144), std::memory_order_relaxed);
}

// Works out the lag of every built entry again. This is needed whenever the measurements, the host
// rate or a model's rate change, because the lag of one model can depend on the others.
void RigPlayer::refreshStageDelays()
{
    for (int e = 0; e < RigShared::bankSize; ++e)
    {
        const auto& entry = state.entries[e];
        if (entry.state != 2 || entry.voice < 1 || entry.voice > state.voices.size())
            continue;
        const auto model = static_cast<std::uint64_t> (state.voices[entry.voice - 1].model) + 1;
        link.models[e].lag.store (delayOfModel (model, &link.models[e].stage), std::memory_order_relaxed);
    }
}

void RigPlayer::freeRetired()
{
    link.alignment.collect();
    link.sweep.collect();
    link.tone.collect();
    link.refused.collect();
}

// Brings the installed models to a new host rate at the end of prepare. It calls straight into the
// audio side, which is allowed only because no chunk is processed then.
void RigPlayer::updateRateMatch()
{
    if (! state.active)
        return;
    refreshStageDelays();
    if (link.restartRequest.load())
        return;
    for (int e = 0; e < RigShared::bankSize; ++e)
    {
        if (state.entries[e].state != 2)
            continue;
        auto& bank = link.models[e];
        ModelInstall notice;
        // The notice is changed and written back with its old serial, so that it does not read as
        // a new install and a warm model stays warm.
        bank.install.tryRead (notice); // the writer's own record: never torn
        notice.prewarm = prewarmOf (bank.stage);
        notice.memory = memoryOf (bank.stage);
        bank.install.write (notice);
        audioSide.retimeEntry (e, notice.prewarm, notice.memory, bank.lag.load());
    }
}

//==============================================================================
void RigPlayer::configurePassFilters()
{
    // Gives a filter's frequency, order and placement, with a frequency of 0 for no filter. Slopes
    // are multiples of 6 dB per octave up to 48, so 24 gives order 4 and 48 gives order 8, which
    // fills the four sections of a CutFilter. Another slope or an unknown placement drops the
    // filter instead of rounding it.
    auto settingsOf = [] (const RigSpec::FilterSpec& f, double& hz, int& order, int& placement) {
        hz = 0.0;
        order = placement = 0;
        const bool slope = f.dbPerOct >= 6 && f.dbPerOct <= 48 && f.dbPerOct % 6 == 0;
        const int place = f.placement == "pre" ? 1 : (f.placement == "post" ? 2 : 0);
        // Written as a negated comparison so that a NaN frequency is caught as well.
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
    // Both filters go out in one record, so the audio side never pairs a new high-pass with an old
    // low-pass.
    link.cuts.write ({ h1, h2, o1, o2, p1, p2 });
}

void RigPlayer::publishBands (int side, const BandSet& set)
{
    BandSet clamped = set;
    // The audio side keeps maxBandSections glides for a side, so a larger count would run past
    // them.
    clamped.count = std::clamp (set.count, 0, maxBandSections);
    link.bands[side & 1].write (clamped);
}

//==============================================================================
bool RigPlayer::setControlValue (const std::string& name, double value)
{
    if (! state.active)
        return false;
    if (! state.sweepControl.empty() && state.sweepControl == name)
    {
        // The swept position keeps its fraction, which is what lets it lie between two captures.
        state.sweepPosition = std::clamp (value, 0.0, static_cast<double> (std::max (0, state.sweepCount)));
        rebuild();
        return true;
    }
    for (const auto& control : state.entry.capture.controls)
        if (control.name == name)
        {
            // A control that is not swept goes to the nearest captured value: 6.4 among 2, 5 and 8
            // lies 1.4 from 5 and 1.6 from 8, so 5 is chosen. On a tie the value listed first
            // wins.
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
            // Curve positions are stored as text in whole steps, so 3.6 becomes 4. Before prepare
            // the position is only kept, and the rebuild in prepare uses it.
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
            // A negative dry gain is allowed and inverts the dry signal; the wet gain stops at 0.
            link.dryGain.store (std::clamp (dry, -4.0f, 4.0f));
            link.wetGain.store (std::clamp (wet, 0.0f, 4.0f));
            return true;
        }
    return false;
}

// Chooses an option by its text. For the swept control it hands over to setControlValue, which
// handles that control before anything else, so the two methods do not call each other endlessly.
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
            // May change other controls too, if the wanted combination was not captured. On
            // failure the options are as before and nothing is rebuilt.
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
            // A curve without a sweep that lists its positions accepts only those; one with a
            // sweep, or without a list, takes any text.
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

// Sets one control in the selection and finds the file to go with it. An exact match of all
// settings wins; otherwise the closest file that has this option is taken and the selection
// becomes that file's settings. If no file has the option, the selection is put back as it was.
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
        // Each other control scores 4 if the file keeps the current value, or else 1 if it has the
        // default. One kept value thus outweighs three defaults, 4 to 3. At equal scores the file
        // with more defaults wins, and after that the one listed first.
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
    // A control that was absent is erased rather than left empty, since an extra key would spoil
    // later exact comparisons of the whole settings.
    if (present)
        selection[control] = old;
    else
        selection.erase (control);
    return std::nullopt;
}

// Finds the files for a selection and position without changing any state. With a swept control,
// the candidates are the files that agree on all the other controls, sorted by position. Without
// candidates it looks for an exact match, and fileLower stays negative if there is none.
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
            // One file per position; of several at the same position the first listed is kept.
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
        // lower and upper index the sorted candidates, not the files. With candidates at 2, 5 and
        // 8 that come from files 7, 3 and 0, a lower of 1 means file 3.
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

// The voice id of a file, which is its voice index plus one; 0 if there is no such file or it has
// no voice.
std::uint64_t RigPlayer::wantedIdOf (int file) const
{
    if (file < 0 || file >= static_cast<int> (state.fileVoice.size()) || state.fileVoice[static_cast<size_t> (file)] < 0)
        return 0;
    return static_cast<std::uint64_t> (state.fileVoice[static_cast<size_t> (file)]) + 1;
}

// Turns the current options and position into what the audio side should play. Whatever changes a
// capture control, the position or the cross-fade ends here, so the sweep table, the wanted record
// and the slots' files stay in step.
void RigPlayer::rebuild()
{
    const bool nam = state.entry.kind == RigSpec::Kind::nam;
    link.inputTrim.store (nam ? trimGain (state.entry.inputDb) : 1.0f);
    link.outputTrim.store (nam ? trimGain (state.entry.outputDb) : 1.0f);
    state.pick = pickFiles (state.entry.capture, state.options, state.sweepControl, state.sweepPosition, state.crossfadeCentre, state.crossfadeWidth, state.overshootDbPerStep);
    // Published ahead of the early return below, so that with no matching file the audio side does
    // not go on choosing from the old positions.
    publishSweepTable();
    if (state.pick.fileLower < 0)
    {
        state.stageFile[0] = state.stageFile[1] = -1;
        state.stageMix = 0.0;
        state.stagePosition[0] = state.stagePosition[1] = 0.0;
        state.stageInputDb[0] = state.stageInputDb[1] = 0.0;
        Wanted none;
        link.wanted.tryRead (none); // the writer's own record: never torn
        // Only the voices and the mix are cleared; the trims and the overshoot in the record keep
        // their last values.
        none.models[0] = none.models[1] = 0;
        none.mix = 0.0f;
        link.wanted.write (none);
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
        // The plan speaks of candidate indices. Without captured positions there are none, and the
        // slots take the exact match that the pick found.
        const int candidate = plan.candidate[s];
        state.stageFile[s] = candidate >= 0 ? static_cast<int> (state.pick.candidates[static_cast<size_t> (candidate)].file)
                                            : (s == 0 ? state.pick.fileLower : state.pick.fileUpper);
        state.stagePosition[s] = candidate >= 0 ? state.pick.candidates[static_cast<size_t> (candidate)].position : 0.0;
        const int f = state.stageFile[s];
        state.stageInputDb[s] = f >= 0 && f < static_cast<int> (files.size()) ? files[static_cast<size_t> (f)].inputDb : 0.0;
    }
    state.stageMix = state.pick.lower >= 0 ? plan.mix : state.pick.playMix;
    const std::uint64_t wantedVoices[2] { wantedIdOf (state.stageFile[0]), wantedIdOf (state.stageFile[1]) };
    const auto trimOf = [&files] (int f) {
        // Decibels to a linear gain: -6 dB gives about 0.5, and a file out of range gives 1.
        return f >= 0 && f < static_cast<int> (files.size()) ? static_cast<float> (std::pow (10.0, files[static_cast<size_t> (f)].outputDb / 20.0)) : 1.0f;
    };
    // Voices, trims, mix and overshoot go out as one record, so that the audio side never plays
    // one choice at another's levels.
    link.wanted.write ({ { wantedVoices[0], wantedVoices[1] }, { trimOf (state.stageFile[0]), trimOf (state.stageFile[1]) },
                         static_cast<float> (std::clamp (state.stageMix, 0.0, 1.0)), trimGain (state.pick.playOvershootDb) });
    // A voice given up on is tried again when it is wanted anew.
    for (const auto v : wantedVoices)
        if (v != state.lastWanted[0] && v != state.lastWanted[1])
            retry (v);
    // Remembered so that the next rebuild can tell a newly wanted voice from one wanted all along.
    // Otherwise a capture that cannot be loaded would be tried again at every small move of the
    // knob.
    state.lastWanted[0] = wantedVoices[0];
    state.lastWanted[1] = wantedVoices[1];
    if (! state.sweepControl.empty() && state.pick.fileLower >= 0 && state.pick.fileLower < static_cast<int> (files.size()))
    {
        const auto& settings = files[static_cast<size_t> (state.pick.fileLower)].settings;
        // The swept control's option follows the lower picked file, in that file's own spelling.
        // matchFiles compares whole settings, so a later change of another control can then still
        // find an exact match.
        if (const auto it = settings.find (state.sweepControl); it != settings.end())
            state.options[state.sweepControl] = it->second;
    }
}

void RigPlayer::publishSweepTable()
{
    // The captured positions of the current choice of the other controls, for the audio side to
    // choose from with the gain knob; the same table is not published twice.
    auto next = std::make_unique<SweepTable>();
    next->swept = ! state.sweepControl.empty();
    next->sweepCount = state.sweepCount;
    next->centre = state.crossfadeCentre;
    next->overshootDbPerStep = state.overshootDbPerStep;
    const auto& files = state.entry.capture.files;
    for (const auto& c : state.pick.candidates)
    {
        // Positions, voices and trims are parallel lists in the candidates' order, which is by
        // rising position.
        const auto f = static_cast<size_t> (c.file);
        next->positions.push_back (c.position);
        next->voices.push_back (wantedIdOf (static_cast<int> (c.file)));
        next->trims.push_back (f < files.size() ? static_cast<float> (std::pow (10.0, files[f].outputDb / 20.0)) : 1.0f);
        ++next->count;
    }
    // Most moves of the gain knob leave the candidates as they are, and then the audio side keeps
    // the table it has.
    if (const SweepTable* current = link.sweep.current(); current != nullptr && *current == *next)
        return;
    link.sweep.publish (std::move (next));
}

void RigPlayer::holdTones (bool held)
{
    if (held == state.tonesHeld)
        return;
    // Kept even when publishToneTable cannot publish yet; the next start or prepare designs the
    // table with it.
    state.tonesHeld = held;
    publishToneTable();
}

// Designs the whole table again from the controls and the stored positions. It depends on the host
// rate, which is why prepare calls it too and why nothing is published before the first prepare.
void RigPlayer::publishToneTable()
{
    if (! state.active || ! state.prepared)
        return;
    link.tone.publish (std::make_unique<const ToneTable> (designToneTable (controls(), state.tonePositions, state.hostRate, state.tonesHeld)));
}
} // namespace brightloom::rigplayer
