/*
 * Convolves one or two channels with a long impulse response without added delay: the first 128
 * taps run as a direct dot product, the rest as FFT partitions whose size grows with their
 * distance into the response. After prepare, an impulse is staged, then commitImpulse transforms
 * it into the slot that is not playing and publishes it through an atomic state. The next process
 * call picks it up, crossfades from the old slot to the new one and returns the state to Idle,
 * which permits another commit. Within a block, work advances in chunks that stop at the nearest
 * partition end; long tails are spread over the chunks so that their cost does not fall on one
 * block end.
 */
#include "dsp/PartitionedConvolver.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

namespace zephyramp::dsp
{
namespace
{
    constexpr int kHistory = PartitionedConvolver::kHeadLength - 1; // previous samples the head needs

#if defined(__AVX2__) && defined(__FMA__)
    // The one-channel kernels give channel 0 the bits the two-channel ones give it.
    constexpr bool kMonoKernelsMatchStereo = true;
#else
    // Without matching kernels the stereo ones run even when a single channel is computed, so
    // channel 0 keeps the same bits whether or not the second channel is being skipped.
    constexpr bool kMonoKernelsMatchStereo = false;
#endif

    // 128-tap dot product; `taps` is the head last tap first, `x` the 128 newest-last input samples.
    inline float headDot (const float* taps, const float* x) noexcept
    {
#if defined(__AVX2__) && defined(__FMA__)
        // The taps are read with aligned loads, so they must lie on a 32-byte boundary; the
        // samples may start anywhere, as the window moves by one sample per output.
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int u = 0; u < 128; u += 32)
        {
            a0 = _mm256_fmadd_ps (_mm256_load_ps (taps + u), _mm256_loadu_ps (x + u), a0);
            a1 = _mm256_fmadd_ps (_mm256_load_ps (taps + u + 8), _mm256_loadu_ps (x + u + 8), a1);
            a2 = _mm256_fmadd_ps (_mm256_load_ps (taps + u + 16), _mm256_loadu_ps (x + u + 16), a2);
            a3 = _mm256_fmadd_ps (_mm256_load_ps (taps + u + 24), _mm256_loadu_ps (x + u + 24), a3);
        }
        const __m256 s = _mm256_add_ps (_mm256_add_ps (a0, a1), _mm256_add_ps (a2, a3));
        __m128 q = _mm_add_ps (_mm256_castps256_ps128 (s), _mm256_extractf128_ps (s, 1));
#else
        // The aligned loads here need the taps on a 16-byte boundary.
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int u = 0; u < 128; u += 16)
        {
            a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_load_ps (taps + u), _mm_loadu_ps (x + u)));
            a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_load_ps (taps + u + 4), _mm_loadu_ps (x + u + 4)));
            a2 = _mm_add_ps (a2, _mm_mul_ps (_mm_load_ps (taps + u + 8), _mm_loadu_ps (x + u + 8)));
            a3 = _mm_add_ps (a3, _mm_mul_ps (_mm_load_ps (taps + u + 12), _mm_loadu_ps (x + u + 12)));
        }
        __m128 q = _mm_add_ps (_mm_add_ps (a0, a1), _mm_add_ps (a2, a3));
#endif
        // Folds four lanes to two and then to one.
        q = _mm_add_ps (q, _mm_movehl_ps (q, q));
        q = _mm_add_ss (q, _mm_shuffle_ps (q, q, 1));
        return _mm_cvtss_f32 (q);
    }
} // namespace

//==============================================================================
bool PartitionedConvolver::prepare (const ChainSpec& spec, int32_t maxIrLength, int32_t crossfadeSamples)
{
    const int32_t numChannels = spec.channels;
    // Cleared first and set again at the very end, so a prepare that fails midway leaves process
    // returning early and commitImpulse refusing.
    ready = false;
    if (maxIrLength > kMaxIrLength || (numChannels != 1 && numChannels != 2))
        return false;

    channels = numChannels;
    mono = numChannels == 1;
    headLength = kHeadLength;
    headMask = kHeadLength - 1;
    crossfade = std::max (1, crossfadeSamples);

    const int n = std::max (maxIrLength, 0);
    levelCount = 0;
    for (auto& p : plan)
        p = {};
    // Up to four levels of one partition each follow the head, with partition P covering taps P to
    // 2P - 1. A response of 300 taps gets the levels 128 and 256, which reach tap 511.
    for (int k = 0; k < 4; ++k)
    {
        const int P = 128 << k;
        if (n > P)
            plan[levelCount++] = { P, 1, P, 2 * P, 2 * P };
    }
    // The last level repeats 2048-tap partitions as often as the rest needs: n = 5000 gives 4999 /
    // 2048 = 2, covering taps 2048 to 6143.
    if (n > 2048)
        plan[levelCount++] = { 2048, std::max (1, (n - 1) / 2048), 2048, 4096, 4096 };

    // The scratch buffers are shared by the levels and therefore take the largest size among them.
    int maxSpectrum = 1, maxFft = 1;
    for (int k = 0; k < levelCount; ++k)
    {
        maxSpectrum = std::max (maxSpectrum, plan[k].spectrumSize);
        maxFft = std::max (maxFft, plan[k].fftSize);
    }
    if (! spectrumScratch.allocateZeroed (static_cast<std::size_t> (maxSpectrum))
        || ! accumulator.allocateZeroed (static_cast<std::size_t> (maxSpectrum))
        || ! timeScratch.allocateZeroed (static_cast<std::size_t> (maxFft))
        || ! loaderBuffer.allocateZeroed (static_cast<std::size_t> (maxFft)))
        return false;

    for (int c = 0; c < 2; ++c)
    {
        // allocateZeroed (0) releases a buffer the channel count no longer needs.
        const bool used = c < channels;
        for (auto& s : mixScratch)
            if (! s[c].allocateZeroed (used ? kChunk : 0))
                return false;
        // Room for the 127 previous samples followed by one chunk of new ones.
        if (! headHistory[c].allocateZeroed (used ? kHistory + kChunk : 0))
            return false;
    }

    for (int k = 0; k < kMaxLevels; ++k)
    {
        Level& level = levels[k];
        // initialPos reads the plan, so the plan has to be complete before this loop.
        level.pos = k < levelCount ? initialPos (k) : 0;
        level.fdlPos = 0;
        if (k >= levelCount)
        {
            level.audioFft.setup (0);
            level.loaderFft.setup (0);
            for (int c = 0; c < 2; ++c)
            {
                level.input[c].reset();
                level.fdl[c].reset();
            }
            continue;
        }
        const LevelPlan& p = plan[k];
        if (! level.audioFft.setup (p.fftSize) || ! level.loaderFft.setup (p.fftSize))
            return false;
        for (int c = 0; c < 2; ++c)
        {
            if (c >= channels)
            {
                level.input[c].reset();
                level.fdl[c].reset();
                continue;
            }
            // The input holds two partitions, the previous block and the one being filled. The
            // delay line is a ring with one input spectrum per partition.
            if (! level.input[c].allocateZeroed (static_cast<std::size_t> (p.fftSize))
                || ! level.fdl[c].allocateZeroed (static_cast<std::size_t> (p.partitionCount) * static_cast<std::size_t> (p.spectrumSize)))
                return false;
        }
    }

    // Both slots become empty impulses: zero heads, no partitions and silent level outputs. The
    // result is silence until a first impulse is committed.
    for (auto& slot : slots)
    {
        slot.pathCount = 0;
        slot.sharedSpectra = false;
        for (auto& path : slot.paths)
        {
            std::fill (std::begin (path.head), std::end (path.head), 0.0f);
            std::fill (std::begin (path.headReversed), std::end (path.headReversed), 0.0f);
            for (int k = 0; k < kMaxLevels; ++k)
            {
                path.spectra[k].reset();
                path.partCount[k] = 0;
            }
        }
        for (int k = 0; k < kMaxLevels; ++k)
            for (int c = 0; c < 2; ++c)
            {
                if (k < levelCount && c < channels)
                {
                    if (! slot.levelOut[k][c].allocateZeroed (static_cast<std::size_t> (plan[k].partitionSize)))
                        return false;
                }
                else
                {
                    slot.levelOut[k][c].reset();
                }
            }
    }

    // Only the last level can have more than one partition, so it is the only candidate for
    // spreading. The limit of 64 is reached with 65 partitions in mono and with 17 in stereo.
    tailLevel = -1;
    if (levelCount > 0)
    {
        const LevelPlan& last = plan[levelCount - 1];
        if (last.partitionCount >= 2 && (last.partitionCount - 1) * (mono ? 1 : 4) >= 64)
            tailLevel = levelCount - 1;
    }
    for (int c = 0; c < 2; ++c)
    {
        const bool used = tailLevel >= 0 && c < channels;
        const auto size = used ? static_cast<std::size_t> (plan[tailLevel].spectrumSize) : 0;
        for (auto& acc : tailAcc)
            if (! acc[c].allocateZeroed (size))
                return false;
        if (! primeAcc[c].allocateZeroed (size))
            return false;
    }

    priming = false;
    tailCrossed = false;
    // Stays true until a tail block completes; until then the tail's delay line holds only zeros,
    // which spares beginTransition the priming.
    tailFresh = true;
    for (int s = 0; s < 2; ++s)
        tailTotal[s] = tailDone[s] = tailFrac[s] = 0;
    primeDone = primeFrac = primeFdl = primeCountdown = 0;
    active = 0;
    xfadePos = 0;
    xfadeLen = crossfade;
    runChannels = channels;
    secondLags = false;
    // Both channels start from zeros, so equal inputs can share one computation from the first
    // block.
    twinStates = true;
    identicalRun = 0;
    // The number of equal input samples after which nothing from an earlier, different input is
    // left in either channel. With a tail of two 2048-sample partitions it is (2 + 3) * 2048 + 128
    // = 10368.
    settleSpan = kHeadLength;
    for (int k = 0; k < levelCount; ++k)
        settleSpan = std::max<int64_t> (settleSpan, (static_cast<int64_t> (plan[k].partitionCount) + 3) * plan[k].partitionSize + kHeadLength);
    state.store (Idle, std::memory_order_release);
    ready = true;
    return true;
}

//==============================================================================
void PartitionedConvolver::stageImpulse (std::vector<float> channel)
{
    // The length is read before the move takes the vector's contents. A second call before a
    // commit replaces the impulse staged earlier.
    stagedLength = static_cast<int32_t> (channel.size());
    stagedChannels.clear();
    stagedChannels.push_back (std::move (channel));
    stagedChannelCount = 1;
    staged = true;
}

// Forgets an impulse that is still waiting; one that commitImpulse has already published is not
// affected.
void PartitionedConvolver::dropStaged()
{
    stagedChannels.clear();
    stagedChannelCount = 0;
    stagedLength = 0;
    staged = false;
}

// With nothing staged the reference goes to a static empty vector, so it stays valid in that case
// too. Otherwise it refers to the staged data and ends with the next stage, drop or replacement.
const std::vector<float>& PartitionedConvolver::stagedImpulse() const noexcept
{
    static const std::vector<float> none;
    return stagedChannels.empty() ? none : stagedChannels.front();
}

// Returns true when nothing is staged or the impulse was published. On false the impulse stays
// staged, so the call can be repeated later.
bool PartitionedConvolver::commitImpulse()
{
    if (! staged)
        return true;
    // Only in Idle is the inactive slot free: in the other states the audio side is about to read
    // it or is fading to it. The acquire load also makes the latest value of active visible. A
    // null ownerReady skips the owner's test.
    if ((ownerReady != nullptr && ! *ownerReady) || ! ready || state.load (std::memory_order_acquire) != Idle)
        return false;

    const int paths = mono ? 1 : 2;
    const int L = std::max (stagedLength, 0);
    const float* x = stagedChannels.empty() ? nullptr : stagedChannels.front().data();
    const std::size_t available = stagedChannels.empty() ? 0 : stagedChannels.front().size();
    if (L > 0 && available == 0)
        return false;
    const std::size_t usable = std::min (static_cast<std::size_t> (L), available);

    Slot& slot = slots[1 - active];
    // Memory for every level and path is reserved before any impulse data is written, so a failed
    // allocation ends the call before the slot is published.
    for (int k = 0; k < levelCount; ++k)
    {
        const LevelPlan& p = plan[k];
        // Partitions are counted by rounding up and capped by the plan, so an impulse longer than
        // prepared is cut. With L = 5000, offset 2048 and size 2048 the count is (2952 + 2047) /
        // 2048 = 2.
        const int count = L > p.irOffset ? std::min ((L - p.irOffset + p.partitionSize - 1) / p.partitionSize, p.partitionCount) : 0;
        for (int c = 0; c < paths; ++c)
            if (! slot.paths[c].spectra[k].reserveAtLeast (static_cast<std::size_t> (count) * static_cast<std::size_t> (p.spectrumSize)))
            {
                slot.paths[c].partCount[k] = 0;
                return false;
            }
    }

    Path& first = slot.paths[0];
    // A short impulse is filled up with zeros, and an empty one gives a silent slot. The reversed
    // copy lets headDot walk taps and samples in the same direction.
    for (int t = 0; t < kHeadLength; ++t)
    {
        first.head[t] = static_cast<std::size_t> (t) < usable ? x[t] : 0.0f;
        first.headReversed[kHeadLength - 1 - t] = first.head[t];
    }
    for (int k = 0; k < kMaxLevels; ++k)
        first.partCount[k] = 0;
    for (int k = 0; k < levelCount; ++k)
    {
        const LevelPlan& p = plan[k];
        const int count = L > p.irOffset ? std::min ((L - p.irOffset + p.partitionSize - 1) / p.partitionSize, p.partitionCount) : 0;
        float* buffer = loaderBuffer.data();
        for (int j = 0; j < count; ++j)
        {
            // The taps fill the first half of the FFT and the second half stays zero. This padding
            // is what leaves the second half of each convolved block free of circular wraparound.
            // A partition that is not full is zero from its end on.
            std::fill (buffer, buffer + p.fftSize, 0.0f);
            const std::size_t start = static_cast<std::size_t> (p.irOffset) + static_cast<std::size_t> (j) * static_cast<std::size_t> (p.partitionSize);
            if (start < usable)
            {
                const std::size_t take = std::min (static_cast<std::size_t> (p.partitionSize), usable - start);
                std::memcpy (buffer, x + start, take * sizeof (float));
            }
            levels[k].loaderFft.forward (buffer, first.spectra[k].data() + static_cast<std::size_t> (j) * static_cast<std::size_t> (p.spectrumSize));
        }
        first.partCount[k] = count;
    }

    // Every path is loaded from the one staged channel.
    for (int c = 1; c < paths; ++c)
    {
        Path& path = slot.paths[c];
        std::copy (std::begin (first.head), std::end (first.head), path.head);
        std::copy (std::begin (first.headReversed), std::end (first.headReversed), path.headReversed);
        for (int k = 0; k < kMaxLevels; ++k)
        {
            path.partCount[k] = first.partCount[k];
            if (k < levelCount && first.partCount[k] > 0)
                std::memcpy (path.spectra[k].data(), first.spectra[k].data(),
                             static_cast<std::size_t> (first.partCount[k]) * static_cast<std::size_t> (plan[k].spectrumSize) * sizeof (float));
        }
    }
    slot.pathCount = paths;
    // Equal spectra let the stereo tail kernels read path 0 for both channels instead of loading
    // two copies.
    slot.sharedSpectra = paths == 2;

    // The release store makes the filled slot visible to the acquire load in runBlock. After it
    // this side must not write the slot until the state is Idle again.
    state.store (Staged, std::memory_order_release);
    staged = false;
    return true;
}

//==============================================================================
int PartitionedConvolver::wrapEntry (int k, int entry) const noexcept
{
    const int count = plan[k].partitionCount;
    // The C++ remainder keeps the sign of a negative entry: with a count of 3, entry -4 leaves -1
    // and becomes 2.
    entry %= count;
    return entry < 0 ? entry + count : entry;
}

// The longest step that fits the chunk buffers and crosses no level's block end. Positions stay
// below their partition size, so the result is at least 1 and the processing loops always move on.
int PartitionedConvolver::chunkLimit() const noexcept
{
    int limit = kChunk;
    for (int k = 0; k < levelCount; ++k)
        limit = std::min (limit, plan[k].partitionSize - levels[k].pos);
    return limit;
}

// Each level may run its blocks at any phase without adding delay: its partitions start one partition
// size into the IR, so a block's output only ever needs input up to the block's start. The levels'
// block ends are staggered so that no two fall on the same 64-sample stretch (level 0 ends at
// multiples of 128, the others at 64, 192, 448 and 960 modulo their sizes): the transforms of one
// level's block end never pile up on those of another.
int PartitionedConvolver::initialPos (int k) const noexcept
{
    if (k == 0)
        return 0;
    const int P = plan[k].partitionSize;
    const int end = (P / 2 - 64) % P; // 64, 192, 448, 960 for 256 .. 2048
    // The position is what has already passed of a first, shortened block: for P = 256 the end is
    // 64 and the start 192, so the first block completes after 64 samples. The missing part counts
    // as silence because the buffers are zero.
    return (P - end) % P;
}

// Puts the new samples behind the head's history and into the second half of each level's input.
// It serves both channels even when only one is computed, because the second must have its input
// at hand when the two part. The copy comes before a chunk's output is written, so out[c] may be
// the same buffer as in[c].
void PartitionedConvolver::pushInput (const float* const* in, int first, int d)
{
    for (int c = 0; c < channels; ++c)
    {
        const float* src = in[c] + first;
        std::memcpy (headHistory[c].data() + kHistory, src, static_cast<std::size_t> (d) * sizeof (float));
        for (int k = 0; k < levelCount; ++k)
            std::memcpy (levels[k].input[c].data() + plan[k].partitionSize + levels[k].pos, src, static_cast<std::size_t> (d) * sizeof (float));
    }
}

// Adds the direct head to the level outputs that were computed at each level's last block end. It
// has to run after pushInput and before endChunk and advance, because it relies on the unshifted
// history and the old positions. The chunk limit keeps the reads from levelOut inside one
// partition.
void PartitionedConvolver::slotOutput (int s, float* const* dst, int offset, int d)
{
    const Slot& slot = slots[s];
    for (int c = 0; c < runChannels; ++c)
    {
        float* y = dst[c] + offset;
        const float* taps = slot.paths[c].headReversed;
        const float* hist = headHistory[c].data();
        // The window for output i is the 128 samples from hist + i, and its last one is new sample
        // i itself, so the head adds no delay.
        for (int i = 0; i < d; ++i)
            y[i] = headDot (taps, hist + i);
        for (int k = 0; k < levelCount; ++k)
        {
            const float* lo = slot.levelOut[k][c].data() + levels[k].pos;
            for (int i = 0; i < d; ++i)
                y[i] += lo[i];
        }
    }
}

// Keeps the newest 127 samples for the next chunk. memmove is needed because the ranges overlap
// when d is less than 127.
void PartitionedConvolver::endChunk (int d)
{
    for (int c = 0; c < channels; ++c)
    {
        float* hist = headHistory[c].data();
        std::memmove (hist, hist + d, static_cast<std::size_t> (kHistory) * sizeof (float));
    }
}

// Moves the levels on by d samples and completes those that reach their end. chunkLimit makes a
// level land exactly on its end, so a position restarts at 0 with no remainder. The result tells
// processTransition whether the tail level was among them.
bool PartitionedConvolver::advance (int d, bool both)
{
    bool tailEnded = false;
    for (int k = 0; k < levelCount; ++k)
    {
        Level& level = levels[k];
        level.pos += d;
        if (level.pos >= plan[k].partitionSize)
        {
            level.pos = 0;
            if (k == tailLevel)
                tailEnded = true;
            completeBlock (k, both);
        }
    }
    return tailEnded;
}

// Transforms the last two partitions of input into the current delay-line entry and computes the
// level output heard during the next partition. With both set it does so for the incoming slot as
// well, which the crossfade needs.
void PartitionedConvolver::completeBlock (int k, bool both)
{
    Level& level = levels[k];
    const LevelPlan& p = plan[k];
    const auto spectrum = static_cast<std::size_t> (p.spectrumSize);

    for (int c = 0; c < runChannels; ++c)
        level.audioFft.forward (level.input[c].data(), level.fdl[c].data() + static_cast<std::size_t> (level.fdlPos) * spectrum);
    for (int c = runChannels; c < channels; ++c) // a twin's spectrum is the first channel's
        std::memcpy (level.fdl[c].data() + static_cast<std::size_t> (level.fdlPos) * spectrum,
                     level.fdl[0].data() + static_cast<std::size_t> (level.fdlPos) * spectrum, spectrum * sizeof (float));

    const int a = active;
    const int other = 1 - active;
    if (k == tailLevel)
    {
        // With spreading, the older partitions were accumulated during the block that just ended,
        // so only partition 0 is missing. It needs the spectrum made a few lines above and could
        // not be done earlier.
        if (tailTotal[a] > 0)
            finishTail (a, level.fdlPos, tailAcc[a]);
        else
            convolveLevel (a, k, level.fdlPos);
        if (both)
        {
            if (tailTotal[other] > 0)
                finishTail (other, level.fdlPos, tailAcc[other]);
            else
                convolveLevel (other, k, level.fdlPos);
        }
        tailFresh = false;
    }
    else
    {
        convolveLevel (a, k, level.fdlPos);
        if (both)
            convolveLevel (other, k, level.fdlPos);
    }

    // The block just filled becomes the previous half of the next transform.
    for (int c = 0; c < channels; ++c)
    {
        float* buf = level.input[c].data();
        std::memcpy (buf, buf + p.partitionSize, static_cast<std::size_t> (p.partitionSize) * sizeof (float));
    }
    // From here fdlPos names the oldest entry, the next to be overwritten, and the newest is at
    // fdlPos - 1.
    level.fdlPos = level.fdlPos + 1 == p.partitionCount ? 0 : level.fdlPos + 1;

    if (k == tailLevel)
    {
        // The accumulators start again for the next tail block. An incoming slot that is still
        // being primed is left out here; processTransition restarts its counters itself.
        for (int s : { a, other })
        {
            if ((s == other && ! both) || tailTotal[s] <= 0)
                continue;
            for (int c = 0; c < channels; ++c)
                tailAcc[s][c].clear();
            tailDone[s] = 0;
            tailFrac[s] = 0;
        }
    }
}

// Computes one level's output in full for slot s: partition j meets the input spectrum from j
// blocks ago. The newest argument is the entry of the last complete block and may be -1, which
// wrapEntry turns into the last entry.
void PartitionedConvolver::convolveLevel (int s, int k, int newest)
{
    Level& level = levels[k];
    const LevelPlan& p = plan[k];
    Slot& slot = slots[s];
    const auto spectrum = static_cast<std::size_t> (p.spectrumSize);
    for (int c = 0; c < runChannels; ++c)
    {
        const Path& path = slot.paths[c];
        float* out = slot.levelOut[k][c].data();
        const int count = path.partCount[k];
        // A level that the impulse does not reach must write silence, or the output of an earlier
        // impulse would be heard again.
        if (count == 0)
        {
            std::fill (out, out + p.partitionSize, 0.0f);
            continue;
        }
        float* acc = accumulator.data();
        std::fill (acc, acc + spectrum, 0.0f);
        const float* fdl = level.fdl[c].data();
        const float* spectra = path.spectra[k].data();
        int e = wrapEntry (k, newest);
        int j = 0;
        // Entries are taken in pairs going back in time, wrapping at the ring's start: with three
        // partitions and newest 0 the order is 0, 2, 1. The count never exceeds the ring's length,
        // so no entry is used twice.
        for (; j + 1 < count; j += 2)
        {
            const int e2 = e == 0 ? p.partitionCount - 1 : e - 1;
            level.audioFft.multiplyAccumulate2 (fdl + static_cast<std::size_t> (e) * spectrum, spectra + static_cast<std::size_t> (j) * spectrum,
                                                fdl + static_cast<std::size_t> (e2) * spectrum, spectra + static_cast<std::size_t> (j + 1) * spectrum, acc);
            e = e2 == 0 ? p.partitionCount - 1 : e2 - 1;
        }
        if (j < count)
            level.audioFft.multiplyAccumulate (fdl + static_cast<std::size_t> (e) * spectrum, spectra + static_cast<std::size_t> (j) * spectrum, acc);
        level.audioFft.inverse (acc, timeScratch.data());
        // The first half of the inverse contains circular wraparound; the second half is the valid
        // output for the newest block.
        std::memcpy (out, timeScratch.data() + p.partitionSize, static_cast<std::size_t> (p.partitionSize) * sizeof (float));
    }
}

// Partitions first, first + 1, .. (count of them) against delay-line entries entry, entry - 1, ..
void PartitionedConvolver::accumulateTailRun (int s, int first, int count, int entry, AlignedFloatBuffer* acc)
{
    // Works in pairs to use the two-partition kernels, and an odd last partition goes to
    // accumulateTail. Both functions choose the stereo kernel by the same condition.
    Level& level = levels[tailLevel];
    const auto spectrum = static_cast<std::size_t> (plan[tailLevel].spectrumSize);
    int i = 0;
    for (; i + 1 < count; i += 2)
    {
        const auto e1 = static_cast<std::size_t> (wrapEntry (tailLevel, entry - i));
        const auto e2 = static_cast<std::size_t> (wrapEntry (tailLevel, entry - i - 1));
        const auto j = static_cast<std::size_t> (first + i);
        if (channels == 2 && slots[s].sharedSpectra && (runChannels == 2 || ! kMonoKernelsMatchStereo))
        {
            const float* h = slots[s].paths[0].spectra[tailLevel].data();
            const float* x0 = level.fdl[0].data();
            const float* x1 = level.fdl[1].data();
            level.audioFft.multiplyAccumulate2Stereo (x0 + e1 * spectrum, x1 + e1 * spectrum, h + j * spectrum, x0 + e2 * spectrum,
                                                      x1 + e2 * spectrum, h + (j + 1) * spectrum, acc[0].data(), acc[1].data());
            continue;
        }
        for (int c = 0; c < runChannels; ++c)
        {
            const float* h = slots[s].paths[c].spectra[tailLevel].data();
            level.audioFft.multiplyAccumulate2 (level.fdl[c].data() + e1 * spectrum, h + j * spectrum,
                                                level.fdl[c].data() + e2 * spectrum, h + (j + 1) * spectrum, acc[c].data());
        }
    }
    if (i < count)
        accumulateTail (s, first + i, entry - i, acc);
}

// Adds a single tail partition to the accumulators. If the stereo kernel runs while only one
// channel is computed, the second accumulator is written too and catchUpSecond later replaces it.
void PartitionedConvolver::accumulateTail (int s, int partition, int entry, AlignedFloatBuffer* acc)
{
    Level& level = levels[tailLevel];
    const auto spectrum = static_cast<std::size_t> (plan[tailLevel].spectrumSize);
    const int e = wrapEntry (tailLevel, entry);
    if (channels == 2 && slots[s].sharedSpectra && (runChannels == 2 || ! kMonoKernelsMatchStereo))
    {
        const auto at = static_cast<std::size_t> (e) * spectrum;
        level.audioFft.multiplyAccumulateStereo (level.fdl[0].data() + at, level.fdl[1].data() + at,
                                                 slots[s].paths[0].spectra[tailLevel].data() + static_cast<std::size_t> (partition) * spectrum,
                                                 acc[0].data(), acc[1].data());
        return;
    }
    for (int c = 0; c < runChannels; ++c)
        level.audioFft.multiplyAccumulate (level.fdl[c].data() + static_cast<std::size_t> (e) * spectrum,
                                           slots[s].paths[c].spectra[tailLevel].data() + static_cast<std::size_t> (partition) * spectrum,
                                           acc[c].data());
}

// Adds partition 0, the last one missing, then turns the sum into the tail output. The other
// partitions must already be in acc. The caller clears acc before the next use.
void PartitionedConvolver::finishTail (int s, int entry, AlignedFloatBuffer* acc)
{
    accumulateTail (s, 0, entry, acc);
    const int P = plan[tailLevel].partitionSize;
    for (int c = 0; c < runChannels; ++c)
    {
        levels[tailLevel].audioFft.inverse (acc[c].data(), timeScratch.data());
        std::memcpy (slots[s].levelOut[tailLevel][c].data(), timeScratch.data() + P, static_cast<std::size_t> (P) * sizeof (float));
    }
}

// Bresenham budget: tailTotal partitions per tail block, spread evenly over its samples.
void PartitionedConvolver::spreadSlot (int s, int d)
{
    if (tailTotal[s] <= tailDone[s])
        return;
    const int P = plan[tailLevel].partitionSize;
    // The remainder is carried over, so a full block of P samples yields exactly tailTotal
    // partitions. With P = 2048, a total of 40 and chunks of 64, m / P gives 1, 1, 1, 2 and
    // repeats, which makes 40 after 32 chunks.
    const int64_t m = static_cast<int64_t> (d) * tailTotal[s] + tailFrac[s];
    tailFrac[s] = static_cast<int32_t> (m % P);
    const int k = static_cast<int> (std::min<int64_t> (tailTotal[s] - tailDone[s], m / P));
    // Partition j belongs with the entry j blocks before fdlPos, the entry this block will fill at
    // its end. Counting starts at partition 1, whose spectrum is already known.
    accumulateTailRun (s, tailDone[s] + 1, k, levels[tailLevel].fdlPos - tailDone[s] - 1, tailAcc[s]);
    tailDone[s] += k;
}

// Runs the same budget for the incoming slot, but from the entry fixed in primeFdl. Its own
// accumulator keeps this block's tail apart from the following one, which spreadSlot collects at
// the same time once the tail block has ended.
void PartitionedConvolver::spreadPrime (int d)
{
    const int s = 1 - active;
    if (tailTotal[s] <= primeDone)
        return;
    const int P = plan[tailLevel].partitionSize;
    const int64_t m = static_cast<int64_t> (d) * tailTotal[s] + primeFrac;
    primeFrac = static_cast<int32_t> (m % P);
    const int k = static_cast<int> (std::min<int64_t> (tailTotal[s] - primeDone, m / P));
    accumulateTailRun (s, primeDone + 1, k, primeFdl - primeDone - 1, primeAcc);
    primeDone += k;
}

//==============================================================================
void PartitionedConvolver::beginTransition()
{
    xfadePos = 0;
    xfadeLen = crossfade;
    const int s = 1 - active;

    // Starts from the unspread case; the tests below turn spreading on if the new impulse's tail
    // is long enough.
    tailTotal[s] = 0;
    priming = false;
    tailCrossed = false;
    if (tailLevel >= 0)
    {
        const int p = mono ? 1 : slots[s].pathCount;
        const int c = slots[s].paths[0].partCount[tailLevel];
        // Two paths reach the limit with 33 tail partitions, one path with 65. A shorter tail is
        // convolved whole at each block end.
        if (p > 0 && c >= 2 && p * (c - 1) >= 64)
        {
            tailTotal[s] = c - 1;
            if (! tailFresh)
            {
                // The tail level's delay line holds signal: collect the new IR's tail over one tail block
                // before anything of it is heard.
                priming = true;
                primeDone = 0;
                primeFrac = 0;
                // Priming lasts one tail partition and so sees exactly one tail block end, at
                // which this entry is filled. The oldest entry it reads is overwritten only at the
                // next end, after priming is over.
                primeFdl = levels[tailLevel].fdlPos;
                primeCountdown = plan[tailLevel].partitionSize;
                for (int ch = 0; ch < channels; ++ch)
                    primeAcc[ch].clear();
                return;
            }
        }
    }

    // The new slot needs the output of the blocks already under way, as if it had been running all
    // along. Each level is therefore computed from its last complete block at fdlPos - 1. A spread
    // tail gets here only with a silent delay line, so its output is zero.
    for (int k = 0; k < levelCount; ++k)
    {
        if (k == tailLevel && tailTotal[s] > 0)
        {
            for (int ch = 0; ch < channels; ++ch)
                std::fill (slots[s].levelOut[k][ch].data(), slots[s].levelOut[k][ch].data() + plan[k].partitionSize, 0.0f);
        }
        else
        {
            convolveLevel (s, k, levels[k].fdlPos - 1);
        }
    }
    if (tailTotal[s] > 0)
    {
        for (int ch = 0; ch < channels; ++ch)
            tailAcc[s][ch].clear();
        tailFrac[s] = 0;
        tailDone[s] = tailTotal[s]; // the silent delay line leaves nothing to spread before the first block end
    }
}

// Makes the incoming slot ready to be heard. The short levels were not kept up to date during
// priming, so they are computed here from their latest complete blocks, while the tail only lacks
// partition 0. Its counters for the next tail block go on unchanged into the crossfade.
void PartitionedConvolver::finishPriming()
{
    const int s = 1 - active;
    for (int k = 0; k < levelCount; ++k)
    {
        if (k == tailLevel)
            finishTail (s, primeFdl, primeAcc);
        else
            convolveLevel (s, k, levels[k].fdlPos - 1);
    }
    priming = false;
    xfadePos = 0;
}

// Returns how many samples it handled, which is less than n when the fade ends inside the block;
// the rest then goes to processSteady. Position and countdown are members, so a transition can
// last over many calls.
int PartitionedConvolver::processTransition (const float* const* in, float* const* out, int n)
{
    const int a = active;
    const int s = 1 - active;
    int i = 0;
    while (i < n)
    {
        if (priming)
        {
            // If the countdown reaches zero at the end of a call, this runs at the start of the
            // next one, which is why primeAcc has to survive between calls.
            if (primeCountdown == 0)
            {
                finishPriming();
                continue;
            }
            const int d = std::min ({ n - i, chunkLimit(), primeCountdown });
            pushInput (in, i, d);
            slotOutput (a, out, i, d); // only the old IR is heard
            endChunk (d);
            if (tailTotal[a] > 0)
                spreadSlot (a, d);
            spreadPrime (d);
            if (tailCrossed)
                spreadSlot (s, d);
            // The incoming slot is not computed at block ends yet. When the tail block ends, its
            // accumulators are therefore restarted here, and from then on it also spreads for the
            // tail block that will end during or after the fade.
            if (advance (d, false))
            {
                for (int c = 0; c < channels; ++c)
                    tailAcc[s][c].clear();
                tailDone[s] = 0;
                tailFrac[s] = 0;
                tailCrossed = true;
            }
            primeCountdown -= d;
            i += d;
            continue;
        }

        const int d = std::min ({ n - i, chunkLimit(), xfadeLen - xfadePos });
        pushInput (in, i, d);
        // Both slots go to scratch buffers because the fade needs the two outputs side by side.
        // The chunk limit keeps d within them.
        float* oldOut[2] = { mixScratch[0][0].data(), channels > 1 ? mixScratch[0][1].data() : nullptr };
        float* newOut[2] = { mixScratch[1][0].data(), channels > 1 ? mixScratch[1][1].data() : nullptr };
        slotOutput (a, oldOut, 0, d);
        slotOutput (s, newOut, 0, d);
        endChunk (d);
        // Dividing by the length minus one makes the last weight exactly 1; a length of 1 divides
        // by 1 and keeps the old output for that sample.
        const float denom = static_cast<float> (xfadeLen >= 2 ? xfadeLen - 1 : 1);
        for (int c = 0; c < runChannels; ++c)
        {
            float* y = out[c] + i;
            for (int t = 0; t < d; ++t)
            {
                const float x = static_cast<float> (xfadePos + t) / denom;
                // A smooth curve with zero slope at both ends: for a length of 5 the weights are
                // 0, 0.15625, 0.5, 0.84375 and 1.
                const float w = (3.0f - 2.0f * x) * x * x;
                y[t] = oldOut[c][t] * (1.0f - w) + newOut[c][t] * w;
            }
        }
        if (tailTotal[a] > 0)
            spreadSlot (a, d);
        if (tailTotal[s] > 0)
            spreadSlot (s, d);
        // Both slots are completed at block ends here, so the new one can continue alone without
        // recomputing anything.
        advance (d, true);
        xfadePos += d;
        i += d;
        if (xfadePos >= xfadeLen)
        {
            // active changes before the release store, so a commit that sees Idle also sees which
            // slot is free.
            active = s;
            state.store (Idle, std::memory_order_release);
            return i;
        }
    }
    return n;
}

void PartitionedConvolver::processSteady (const float* const* in, float* const* out, int first, int end)
{
    const int a = active;
    const bool spreads = tailTotal[a] > 0;
    while (first < end)
    {
        // The share of the tail has to be accumulated before advance, because a block end there
        // adds only partition 0.
        const int d = std::min (end - first, chunkLimit());
        if (spreads)
            spreadSlot (a, d);
        pushInput (in, first, d);
        slotOutput (a, out, first, d);
        endChunk (d);
        advance (d, false);
        first += d;
    }
}

// Gives the second channel the results it skipped while it followed the first: level outputs and
// tail accumulators of both slots, and the priming sum. Its inputs and delay lines were kept
// current and need no copy. The size test passes over buffers that this configuration does not
// use.
void PartitionedConvolver::catchUpSecond()
{
    const auto copy = [] (AlignedFloatBuffer& to, const AlignedFloatBuffer& from) {
        if (from.size() > 0)
            std::memcpy (to.data(), from.data(), from.size() * sizeof (float));
    };
    for (auto& slot : slots)
        for (int k = 0; k < levelCount; ++k)
            copy (slot.levelOut[k][1], slot.levelOut[k][0]);
    for (auto& acc : tailAcc)
        copy (acc[1], acc[0]);
    copy (primeAcc[1], primeAcc[0]);
    secondLags = false;
}

void PartitionedConvolver::process (const float* const* in, float* const* out, int32_t numChannels, int32_t n)
{
    // A call that does not match the prepared channel count returns without touching the output or
    // the state.
    if (! ready || n <= 0 || numChannels != channels)
        return;

    // Two channels with the same input and the same state (a mono chain spread to stereo) give the
    // same output: the first one is convolved, the second takes its output. The second keeps its
    // input and delay lines; what it would have computed from them is copied when the two part.
    const bool same = channels == 2 && (in[0] == in[1] || std::memcmp (in[0], in[1], static_cast<std::size_t> (n) * sizeof (float)) == 0);
    // identicalRun covers the blocks before this one. Once it spans everything the channels can
    // hold, their states are equal again and the second can be skipped from this block on.
    if (same && ! secondLags && ! twinStates && identicalRun >= settleSpan)
        twinStates = true; // everything either channel holds came from the same input
    identicalRun = same ? identicalRun + n : 0;
    const bool twin = same && (secondLags || twinStates);
    // Must come before the channels are computed separately, as runBlock would otherwise continue
    // the second one from outdated results.
    if (! twin && secondLags)
        catchUpSecond();
    runChannels = twin ? 1 : channels;
    runBlock (in, out, n);
    runChannels = channels;
    if (twin)
    {
        // Equal output pointers already share the result and must not be passed to memcpy, which
        // forbids overlap.
        if (out[1] != out[0])
            std::memcpy (out[1], out[0], static_cast<std::size_t> (n) * sizeof (float));
        secondLags = true;
    }
    else
        twinStates = twinStates && same;
}

// A committed impulse is taken up only at the start of a call. The new state can be stored relaxed
// because no slot data is published with it, and commitImpulse refuses in Staged and Switching
// alike.
void PartitionedConvolver::runBlock (const float* const* in, float* const* out, int32_t n)
{
    int first = 0;
    int st = state.load (std::memory_order_acquire);
    if (st == Staged)
    {
        beginTransition();
        state.store (Switching, std::memory_order_relaxed);
        st = Switching;
    }
    if (st == Switching)
        first = processTransition (in, out, n);
    // Runs the whole block when no transition is active, or what is left of it after a fade has
    // ended.
    if (first < n)
        processSteady (in, out, first, n);
}

} // namespace zephyramp::dsp
