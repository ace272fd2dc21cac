/*
 * Plays a captured model on one or two channels and lets the model be replaced while audio runs.
 * buildPrepared makes and configures a ModelSet away from the stage, install places it in pending,
 * and swapPending exchanges it with live, the pointer that process and processHeld load once per
 * call. A replaced set waits in a retired slot until the block counter shows that a later call has
 * begun. Each channel has its own lane, which converts to the model's rate, runs the model and
 * converts back when the rates differ. prepare and reset work on the live set in place, so they
 * must not overlap an audio call.
 */
#include "stage/NamStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include "stage/ModelBuild.h"

namespace brightloom::nam
{
namespace
{
// Twice this plus 16 is 2147483646, one below the largest int, so the doubled converter capacities
// worked out in configure still fit.
constexpr std::int64_t kMaxChunk = 1073741815;
constexpr double kModelRate = 48000.0;
// A capture may also run twice oversampled: what its distortion folds back then lies above the
// host's band, where the converter back down removes it.
constexpr double kOversampledModelRate = 2.0 * kModelRate;
// Allowed difference in Hz, so a model that states 47999.6 still counts as a 48000 one.
constexpr double kRateTolerance = 0.5;
// A host block runs through the model in pieces of at most this many host samples: the model's
// buffers are sized for one piece, whatever the host's block (a large block costs no more memory
// than a small one, and the working set stays in the cache).
constexpr int kMaxRunBlock = 128;

// A block of 512 gives 128, 64 stays 64, and 0 gives 1, so the loops that advance by this length
// make progress.
int runBlockOf (int block)
{
    return std::clamp (block, 1, kMaxRunBlock);
}

// Flush-to-zero and denormals-are-zero for the scope of one audio call.
struct ScopedFlushDenormals
{
    // Sets bits 15 and 6 of the SSE control register and leaves the rest as they were; the
    // destructor puts the host's value back.
    ScopedFlushDenormals() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); }
    ~ScopedFlushDenormals() { _mm_setcsr (saved); }
    unsigned saved;
};

int clampToInt (std::int64_t v)
{
    return int (std::clamp<std::int64_t> (v, 0, std::numeric_limits<int>::max()));
}

// Needed because process is handed exactly one channel pointer each way.
bool isMono (const ::nam::DSP& d)
{
    return d.NumInputChannels() == 1 && d.NumOutputChannels() == 1;
}
} // namespace

//==============================================================================
struct NamStage::Impl
{
    struct Retired
    {
        std::unique_ptr<ModelSet> set;
        // Value of blockCounter read just after the set was taken out of live.
        std::atomic<std::uint64_t> stamp { 0 };
    };

    // The installed values are copies of facts about the live set, so the getters can answer
    // without touching a set that may be about to be freed.
    std::atomic<int> installedPrewarm { 0 };
    std::atomic<double> installedModelRate { 0.0 };
    std::atomic<bool> installedStateless { true };
    std::atomic<bool> applyGain { true };
    std::atomic<std::int64_t> drained { 0 };
    // Raised when a set is retired and lowered by the destructor of a set through
    // stageOutstanding, so it must outlive the sets.
    int retiredOutstanding = 0;
    double rate = 48000.0;
    int block = 512;
    int channels = 2;
    // Owns the set it points to, though it is a raw pointer: the audio thread needs a single
    // atomic load.
    std::atomic<ModelSet*> live { nullptr };
    std::atomic<std::uint64_t> blockCounter { 0 };
    std::atomic<int> latency { 0 };
    std::array<Retired, kRetiredSlots> retired;
    int retiredCount = 0;
    // Kept apart from pending because a request with a null pending is valid: it means changing to
    // no model.
    bool swapRequested = false;
    std::unique_ptr<ModelSet> pending;

    ~Impl()
    {
        pending.reset();
        // The live set has no smart pointer and is deleted by hand. The audio calls must have
        // ended by now, since no stamp is checked here.
        delete live.exchange (nullptr);
        for (int i = retiredCount; --i >= 0;)
            retired[size_t (i)].set.reset();
    }

    // Frees every retired set whose stamp lies behind the block counter: some process() call began
    // after it was taken out of `live`, and calls never overlap, so none can still be using it.
    void sweepRetired()
    {
        const auto now = blockCounter.load();
        int kept = 0;
        for (int i = 0; i < retiredCount; ++i)
        {
            auto& slot = retired[size_t (i)];
            // A set retired at count 7 stays while the counter reads 7 and goes once another call
            // has made it 8.
            if (slot.stamp.load (std::memory_order_relaxed) < now)
            {
                slot.set.reset();
                continue;
            }
            // Moves the kept sets to the front, so the slots from retiredCount on are free for the
            // next one.
            if (kept != i)
            {
                retired[size_t (kept)].set = std::move (slot.set);
                retired[size_t (kept)].stamp.store (slot.stamp.load (std::memory_order_relaxed), std::memory_order_relaxed);
            }
            ++kept;
        }
        retiredCount = kept;
    }

    // With no live set there is nothing to retire, so full slots do not block the swap.
    bool retiredFull() const { return live.load() != nullptr && retiredCount >= kRetiredSlots; }

    // Completes a requested hand-over if the replaced set has a slot to wait in. Otherwise it
    // returns false and leaves the request standing, so a later call can try again.
    bool swapPending()
    {
        sweepRetired();
        if (! swapRequested || retiredFull())
            return false;

        ModelSet* next = pending.release();
        if (next != nullptr)
            next->stageOutstanding = &retiredOutstanding;
        ModelSet* old = live.exchange (next);
        latency.store (next != nullptr && next->configured ? next->rateMatch.latency : 0);

        if (old != nullptr)
        {
            auto& slot = retired[size_t (retiredCount)];
            slot.set.reset (old);
            // The stamp must be read after the exchange. A call that loaded the old set had
            // already raised the counter, so the stamp includes it; a call that raises it later
            // loads the new set.
            slot.stamp.store (blockCounter.load(), std::memory_order_relaxed);
            ++retiredCount;
            ++retiredOutstanding;
        }

        swapRequested = false;
        installedPrewarm.store (next != nullptr ? next->prewarmSamples : 0);
        installedModelRate.store (next != nullptr ? next->modelRate : 0.0);
        installedStateless.store (next == nullptr || ! next->stateful);
        return true;
    }
};

//==============================================================================
NamStage::ModelSet::~ModelSet()
{
    // Set when the set goes live, so one that is discarded before that leaves the count alone.
    if (stageOutstanding != nullptr)
        --*stageOutstanding;
}

bool NamStage::ModelSet::isConfiguredFor (int newBlock, int channels, double rate) const
{
    // Compares the reduced block length, so a change from 512 to 1024 needs no new configuration:
    // both run in pieces of 128.
    return configured && hostRate == rate && block == runBlockOf (newBlock) && (channels < 2 || dsp[1] != nullptr);
}

bool NamStage::ModelSet::configure (int newBlock, int channels, double rate)
{
    // Cleared first and set again at the very end, so a failure on any path leaves a set that the
    // audio calls refuse to play.
    configured = false;
    try
    {
        // A set built for one channel gets its second instance when two are first asked for. That
        // is what the kept bytes are for, and they are released once it exists.
        if (channels >= 2 && dsp[1] == nullptr)
        {
            if (bytes == nullptr)
                return false;
            detail::Instances built;
            detail::ModelInfo info;
            const int k = detail::buildModels (bytes->data(), bytes->size(), 1, built, info);
            if (k != 1 || built[0] == nullptr || ! isMono (*built[0]))
                return false;
            dsp[1] = std::move (built[0]);
            bytes.reset();
        }

        if (newBlock > kMaxChunk)
            return false;
        hostRate = rate;
        block = runBlockOf (newBlock);
        rateMatch = brightloom::nam::rateMatch (rate, modelRate);
        const double mRate = rateMatch.modelRate;

        std::int64_t chunk = block;
        if (rateMatch.resample)
        {
            // Written as a negation so that NaN is refused too; the bound on c below works the
            // same way.
            if (! (rate > 0.0))
                return false;
            // Model samples for one piece, rounded up: 128 at 44100 with a model at 48000 is
            // 139.3, so chunk is 140 and the capacity 156.
            const double c = std::ceil (mRate / rate * double (block));
            if (! (c <= double (kMaxChunk)))
                return false;
            chunk = std::int64_t (c);
        }
        const std::int64_t capacity = chunk + 16;
        if (capacity < 1 || capacity > kMaxChunk)
            return false;
        chunkCapacity = int (capacity);

        // Both lanes convert between the same rates: design once and copy (the table is the cost).
        lanes[0].up.design (clampToInt (2 * std::int64_t (block) + 16), rate, mRate);
        lanes[0].down.design (clampToInt (2 * capacity + 16), mRate, rate);
        lanes[1].up = lanes[0].up;
        lanes[1].down = lanes[0].down;
        for (auto& lane : lanes)
        {
            lane.modelIn.assign (size_t (chunkCapacity), 0.0f);
            lane.modelOut.assign (size_t (chunkCapacity), 0.0f);
        }

        double x = prewarmSamples;
        // A stateful model is given at least half a second of silence, 24000 samples at 48000.
        if (stateful)
            x = std::max (x, 0.5 * mRate);
        double y = extraPrewarm + x;
        // Converts the count to host samples, with a margin on both sides of the conversion. For
        // 4800 model samples and a host at 44100, 4864 * 0.91875 is 4468.8, rounded up to 4469,
        // plus 64 gives 4533.
        if (rateMatch.resample)
            y = std::ceil (rate / mRate * (y + 64.0)) + 64.0;
        // Capped before the cast, since converting a double beyond the range of int is undefined;
        // NaN fails the comparison and gives 0.
        settleSamples = y >= 1.0 ? int (std::min (y, 2147483646.0)) : 0;

        // A lane that has not played since it was last settled owes no silence.
        for (size_t i = 0; i < 2; ++i)
            pendingSilence[i] = dirty[i] ? settleSamples : 0;
        silence.assign (size_t (block), 0.0f);

        for (size_t i = 0; i < 2; ++i)
        {
            auto& d = dsp[i];
            if (d == nullptr)
                continue;
            d->Reset (mRate, chunkCapacity);
            if (d->GetPrewarmSamples() <= 0 || ! d->GetPrewarmOnReset())
            {
                // One run at the largest chunk sizes every buffer the model uses before the audio
                // thread gets it.
                auto& lane = lanes[i];
                std::fill (lane.modelIn.begin(), lane.modelIn.end(), 0.0f);
                float* in = lane.modelIn.data();
                float* out = lane.modelOut.data();
                d->process (&in, &out, chunkCapacity);
            }
        }

        configured = true;
        // Has to follow the flag, because reset returns at once on a set that is not configured.
        reset();
        return true;
    }
    catch (...)
    {
        configured = false;
        return false;
    }
}

// Runs the owed silence through each instance right away, in pieces of one block, then empties the
// converters. The time this takes grows with settleSamples.
void NamStage::ModelSet::reset()
{
    if (! configured)
        return;
    for (size_t i = 0; i < 2; ++i)
    {
        if (dsp[i] == nullptr)
            continue;
        // A stateful set that has played gets the full length each time, even if process has
        // already fed part of it; a stateless one gets just what is left.
        int n = stateful ? (dirty[i] ? settleSamples : 0) : pendingSilence[i];
        while (n > 0)
        {
            const int k = std::min (n, block);
            // Refilled on each turn because runInstance writes its output over the same buffer.
            std::fill_n (silence.begin(), k, 0.0f);
            runInstance (*this, lanes[i], *dsp[i], silence.data(), k, 1.0f);
            n -= k;
        }
        lanes[i].up.reset();
        lanes[i].down.reset();
        pendingSilence[i] = 0;
        // A stateful set stays marked after its first audio, so each later reset runs the silence
        // again.
        if (! stateful)
            dirty[i] = false;
    }
}

// Processes the samples in place. n must not exceed the set's block, because the lane buffers were
// sized for one such piece.
void NamStage::ModelSet::runInstance (ModelSet& set, Lane& lane, ::nam::DSP& instance, float* samples, int n, float gain)
{
    float* in = lane.modelIn.data();
    float* out = lane.modelOut.data();

    if (! set.rateMatch.resample)
    {
        std::copy_n (samples, n, in);
        instance.process (&in, &out, n);
        for (int i = 0; i < n; ++i)
            samples[i] = out[i] * gain;
        // Kept without the gain, since holdInstance applies the gain of its own call.
        if (n > 0)
            lane.lastOut = out[n - 1];
        return;
    }

    lane.up.push (samples, n);
    // k follows what the converter has ready: 128 host samples at 44100 stand for 139.3 at 48000,
    // so the count cannot be the same on every call.
    const int k = lane.up.pull (in, set.chunkCapacity);
    if (k > 0)
    {
        instance.process (&in, &out, k);
        lane.down.push (out, k);
        lane.lastOut = out[k - 1];
    }
    const int got = lane.down.pull (samples, n);
    // The caller gets n samples in any case; whatever the converter could not deliver yet is
    // filled with zeros at the end.
    std::fill (samples + got, samples + n, 0.0f);
    for (int i = 0; i < n; ++i)
        samples[i] *= gain;
}

// Repeats the model's last output without running the model. With resampling the input is still
// pushed and then skipped, so both converters advance as they do in runInstance and the lane keeps
// its timing when real processing resumes.
void NamStage::ModelSet::holdInstance (ModelSet& set, Lane& lane, float* samples, int n, float gain)
{
    if (! set.rateMatch.resample)
    {
        std::fill_n (samples, n, lane.lastOut * gain);
        return;
    }
    float* out = lane.modelOut.data();
    lane.up.push (samples, n);
    const int k = lane.up.skip (set.chunkCapacity);
    if (k > 0)
    {
        std::fill_n (out, k, lane.lastOut);
        lane.down.push (out, k);
    }
    const int got = lane.down.pull (samples, n);
    std::fill (samples + got, samples + n, 0.0f);
    for (int i = 0; i < n; ++i)
        samples[i] *= gain;
}

//==============================================================================
void NamStage::PreparedDeleter::operator() (Prepared* p) const noexcept
{
    delete p; // frees the set it still holds
}

NamStage::NamStage() : impl (std::make_unique<Impl>()) {}

NamStage::~NamStage() = default;

// Stores the new format and reconfigures the waiting and the live set for it. Any channel count
// other than 1 is treated as 2.
void NamStage::prepare (const zephyramp::dsp::ChainSpec& spec)
{
    auto& s = *impl;
    s.rate = spec.sampleRate;
    s.block = spec.maxBlock < 2 ? 1 : spec.maxBlock;
    s.channels = spec.channels == 1 ? 1 : 2;

    if (s.pending != nullptr)
        s.pending->configure (s.block, s.channels, s.rate);
    ModelSet* live = s.live.load();
    if (live != nullptr)
        live->configure (s.block, s.channels, s.rate);
    // A live set that failed to configure reports no latency, as process refuses to run it.
    s.latency.store (live != nullptr && live->configured ? live->rateMatch.latency : 0);
    s.swapPending();
}

NamStage::PreparedPtr NamStage::prepareModel (Bytes bytes, double rate, int block, float gainDb, int channels, Warm warm,
                                               std::string* tooHeavy)
{
    if (bytes == nullptr)
        return {};
    // Read before the move: the order in which the arguments of the call below are evaluated is
    // not fixed, so bytes must not be used among them.
    const void* data = bytes->data();
    const size_t size = bytes->size();
    return buildPrepared (data, size, std::move (bytes), block, channels, rate, gainDb, warm, tooHeavy);
}

// Works from its arguments alone and does not touch the live model. Each failure gives an empty
// pointer; only a model refused for its cost also leaves a reason in tooHeavy.
NamStage::PreparedPtr NamStage::buildPrepared (const void* data, size_t size, Bytes holder, int block, int channels,
                                               double rate, float gainDb, Warm warm, std::string* tooHeavy)
{
    try
    {
        const int count = channels == 1 ? 1 : 2;
        detail::Instances instances;
        detail::ModelInfo info;
        const int k = detail::buildModels (data, size, count, instances, info);

        // A lone instance needs the bytes later, should a second channel be asked for. Memory
        // passed without an owner is therefore copied, as the caller may free it after this call.
        if (k == 1 && holder == nullptr)
        {
            const auto* first = static_cast<const std::byte*> (data);
            holder = std::make_shared<const std::vector<std::byte>> (first, first + size);
        }

        if (instances[0] == nullptr || ! isMono (*instances[0]))
            return {};
        if (k == 2 && (instances[1] == nullptr || ! isMono (*instances[1])))
            return {};
        const double modelRate = instances[0]->GetExpectedSampleRate();
        // Accepts a model that reports zero or less as its rate, or one near 48000 or 96000. NaN
        // fails all three tests and is refused.
        if (! (modelRate <= 0.0 || std::abs (modelRate - kModelRate) <= kRateTolerance
               || std::abs (modelRate - kOversampledModelRate) <= kRateTolerance))
            return {};

        auto set = std::make_unique<ModelSet>();
        if (k == 1)
            set->bytes = std::move (holder);
        set->dsp[0] = std::move (instances[0]);
        if (k == 2)
            set->dsp[1] = std::move (instances[1]);
        set->extraPrewarm = info.extraPrewarm;
        set->stateful = info.stateful;
        set->modelRate = modelRate;
        set->prewarmSamples = std::max (info.receptiveSamples, set->dsp[0]->GetPrewarmSamples());

        float dB = gainDb;
        // Brings the model's loudness to -18 dB before the requested gain: one that reports -24
        // with gainDb 0 gets +6 dB, a factor of about 1.995.
        if (set->dsp[0]->HasLoudness())
            dB = gainDb + float (-18.0 - set->dsp[0]->GetLoudness());
        set->gain = std::pow (10.0f, dB * 0.05f);

        const int configureBlock = std::max (1, block);
        bool ok;
        // Skips the models' own prewarm on reset for a quicker build. A stateful model takes the
        // full path even when Minimal is asked for.
        if (warm == Warm::Minimal && ! set->stateful)
        {
            for (auto& d : set->dsp)
                if (d != nullptr)
                    d->SetPrewarmOnReset (false);
            ok = set->configure (configureBlock, k, rate);
            // Switched back on whether or not configure succeeded, so a later configure prewarms
            // in full.
            for (auto& d : set->dsp)
                if (d != nullptr)
                    d->SetPrewarmOnReset (true);
        }
        else
        {
            ok = set->configure (configureBlock, k, rate);
        }
        if (! ok)
            return {};

        PreparedPtr prepared (new Prepared);
        prepared->set = std::move (set);
        return prepared;
    }
    catch (const detail::TooHeavy& refused)
    {
        if (tooHeavy != nullptr)
        {
            // Copying the reason can itself run out of memory; the refusal is then still returned,
            // without its text.
            try
            {
                *tooHeavy = refused.what();
            }
            catch (...)
            {
            }
        }
        return {};
    }
    catch (...)
    {
        return {};
    }
}

// Takes ownership in every case, so a refused set is freed before this returns. True means that
// the set is live.
bool NamStage::install (PreparedPtr prepared)
{
    std::unique_ptr<ModelSet> set;
    if (prepared != nullptr)
        set = std::move (prepared->set);
    prepared.reset();
    if (set == nullptr)
        return false;

    auto& s = *impl;
    // Frees finished sets first, which may open the slot that the next test asks for.
    s.sweepRetired();
    if (s.retiredFull())
        return false; // the replaced set would have nowhere to wait; refuse rather than defer silently

    // Handles a set prepared for another format, or for one changed since; the work is done on the
    // calling thread, before the audio thread can see the set.
    if (! set->isConfiguredFor (s.block, s.channels, s.rate) && ! set->configure (s.block, s.channels, s.rate))
        return false;

    set->stageApplyGain = &s.applyGain;
    set->stageDrained = &s.drained;
    // Replaces and frees a set that was still waiting here.
    s.pending = std::move (set);
    s.swapRequested = true;
    return s.swapPending();
}

bool NamStage::loadModelFromMemory (const void* data, size_t size, float gainDb)
{
    auto& s = *impl;
    auto prepared = buildPrepared (data, size, nullptr, s.block, s.channels, s.rate, gainDb, Warm::Full, nullptr);
    if (prepared == nullptr)
        return false;
    return install (std::move (prepared));
}

// Drops any waiting set and requests a change to no model. If the retired slots are full, the old
// model plays on until a later swapPending finds room.
void NamStage::clearModel()
{
    auto& s = *impl;
    s.pending.reset();
    s.swapRequested = true;
    s.swapPending();
}

void NamStage::collectGarbage()
{
    // Frees sets the audio thread has finished with and also completes a hand-over that found no
    // slot earlier.
    impl->swapPending();
}

void NamStage::reset()
{
    if (ModelSet* live = impl->live.load(); live != nullptr)
        live->reset();
}

// Processes the channels in place. Without a model it returns true and leaves the samples as they
// are. A call with fewer channels than there are lanes, or with none, uses the time to feed owed
// silence to the idle ones.
bool NamStage::process (float* const* channels, int numChannels, int numSamples, bool applyGain)
{
    auto& s = *impl;
    if (channels == nullptr && numChannels > 0 && numSamples > 0)
        return false;
    s.applyGain.store (applyGain, std::memory_order_relaxed);
    if (numChannels < 0 || numSamples < 0 || numChannels > s.channels)
        return false;

    // The increment must come before the load: the sweep relies on it.
    s.blockCounter.fetch_add (1);
    ModelSet* set = s.live.load();
    if (set == nullptr)
        return true;
    if (! set->configured || (numChannels == 2 && set->dsp[1] == nullptr))
        return false;
    if (numSamples == 0)
        return true;

    const ScopedFlushDenormals noDenormals;
    const float g = applyGain ? set->gain : 1.0f;

    // Spreads the settling of an idle lane over the blocks: 4533 owed samples at a block of 128
    // take 35 full pieces and one of 53. The output is discarded, and a lane that owes nothing
    // costs no model run.
    auto feedSilence = [&s, set] (size_t i, int len) {
        if (set->dsp[i] == nullptr || set->pendingSilence[i] <= 0)
            return;
        const int k = std::min (set->pendingSilence[i], len);
        std::fill_n (set->silence.begin(), k, 0.0f);
        ModelSet::runInstance (*set, set->lanes[i], *set->dsp[i], set->silence.data(), k, 1.0f);
        set->pendingSilence[i] -= k;
        s.drained.fetch_add (k, std::memory_order_relaxed);
        if (set->pendingSilence[i] == 0 && ! set->stateful)
            set->dirty[i] = false;
    };
    auto runReal = [set] (size_t i, float* samples, int len, float gain) {
        ModelSet::runInstance (*set, set->lanes[i], *set->dsp[i], samples, len, gain);
        // Each piece of real audio restores the full amount, however much silence was fed before.
        set->pendingSilence[i] = set->settleSamples;
        set->dirty[i] = true;
    };

    for (int done = 0; done < numSamples;)
    {
        // Cuts the host block into pieces the lane buffers can hold: 300 samples run as 128, 128
        // and 44 when the set's block is 128.
        const int len = std::min (numSamples - done, set->block);
        if (numChannels == 2)
        {
            runReal (0, channels[0] + done, len, g);
            runReal (1, channels[1] + done, len, g);
        }
        else if (numChannels == 1)
        {
            runReal (0, channels[0] + done, len, g);
            feedSilence (1, len);
        }
        else
        {
            feedSilence (0, len);
            feedSilence (1, len);
        }
        done += len;
    }
    return true;
}

// Stands in for process when the model should not run: each given channel gets its held output at
// the current gain. Lanes without a channel are left alone, with their owed silence unchanged.
bool NamStage::processHeld (float* const* channels, int numChannels, int numSamples, bool applyGain)
{
    auto& s = *impl;
    if (channels == nullptr && numChannels > 0 && numSamples > 0)
        return false;
    s.applyGain.store (applyGain, std::memory_order_relaxed);
    if (numChannels < 0 || numSamples < 0 || numChannels > s.channels)
        return false;
    // As in process, this must come before the load, or a sweep could free the set while it is in
    // use here.
    s.blockCounter.fetch_add (1);
    ModelSet* set = s.live.load();
    if (set == nullptr)
        return true;
    if (! set->configured || (numChannels == 2 && set->dsp[1] == nullptr))
        return false;
    const float g = applyGain ? set->gain : 1.0f;
    for (int done = 0; done < numSamples;)
    {
        const int len = std::min (numSamples - done, set->block);
        for (int c = 0; c < numChannels; ++c)
        {
            ModelSet::holdInstance (*set, set->lanes[size_t (c)], channels[c] + done, len, g);
            // The model still carries its earlier state and the converters now hold the repeated
            // value, so the lane owes its full silence again.
            set->pendingSilence[size_t (c)] = set->settleSamples;
            set->dirty[size_t (c)] = true;
        }
        done += len;
    }
    return true;
}

double NamStage::modelSampleRate() const noexcept
{
    return impl->installedModelRate.load (std::memory_order_relaxed);
}

int NamStage::latencySamples() const noexcept
{
    return impl->latency.load (std::memory_order_relaxed);
}

int NamStage::prewarmSamples() const noexcept
{
    return impl->installedPrewarm.load (std::memory_order_relaxed);
}

bool NamStage::stateless() const noexcept
{
    // An empty stage counts as stateless.
    return impl->installedStateless.load (std::memory_order_relaxed);
}

std::int64_t NamStage::drainedSamples() const noexcept
{
    // Counts the silence fed by process for each lane, so two lanes draining together add twice
    // the block length; silence run by reset is not included.
    return impl->drained.load (std::memory_order_relaxed);
}

NamStage::RateMatchResult NamStage::rateMatch (double hostRate, double modelRate)
{
    return brightloom::nam::rateMatch (hostRate, modelRate);
}

long NamStage::maxLatencySamples (double rate)
{
    return brightloom::nam::maxLatencySamples (rate);
}

int NamStage::retiredSets() const noexcept
{
    // A plain field that install and the sweep change, so it must be read on the thread that makes
    // those calls; the same holds for swapRequested below.
    return impl->retiredCount;
}

bool NamStage::hasPendingHandOver() const noexcept
{
    return impl->swapRequested;
}

} // namespace brightloom::nam
