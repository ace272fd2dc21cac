/*
 * Adds a reverberated copy of one or two channels onto the signal in place. The faded input feeds
 * eight parallel feedback combs and then four allpasses in series per channel; the result is
 * cross-mixed, optionally passed through a modulated delay, then predelayed, high-pass filtered
 * and scaled by the mix. configure stores parameters and retargets the level ramps, while prepare
 * sizes the lines and must succeed before process or advance do anything. Fill counters record how
 * much of each line has been written since the last clear, so clearing resets counters and older
 * contents read as silence.
 */
#include "dsp/Reverb.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace zephyramp::dsp
{
namespace
{
// size is the room size at a decay of 1; levelsFor shifts it with the decay, while damping and
// width pass through unchanged.
struct TypeRow
{
    float size, damping, width;
};
constexpr TypeRow typeRows[Reverb::numTypes] = {
    { 0.15f, 0.85f, 0.9f }, { 0.35f, 0.5f, 0.8f }, { 0.85f, 0.3f, 1.0f },
    { 0.6f, 0.15f, 1.0f },  { 0.25f, 0.7f, 0.45f }, { 0.7f, 0.25f, 1.0f },
};
// Line lengths in samples at 44100 Hz; prepare rescales them to the running rate.
constexpr int combTunings[8] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr int allpassTunings[4] = { 556, 441, 341, 225 };

bool approximatelyEqual (float a, float b) noexcept
{
    // The relative test allows about one float step at the larger magnitude, and the absolute term
    // covers values next to zero. An infinite operand makes both sides infinite and so compares
    // equal to any finite value, which is why configure tests decay for finiteness first.
    const float d = std::abs (a - b);
    return d <= 1.1754944e-38f || d <= std::max (std::abs (a), std::abs (b)) * 1.1920929e-07f;
}

// Keeps decaying feedback from lingering in denormals. A NaN fails the comparison and passes
// through, to be caught by the check at the end of processChunk.
float flush (float v) noexcept { return std::abs (v) < 1e-15f ? 0.0f : v; }

/** A new target for a level ramp; one equal to the old within float precision is not a change. */
void follow (Ramp<RampForm::accumulate>& r, float target) noexcept
{
    if (! approximatelyEqual (target, r.target))
        r.retarget (target);
}

/** Restarts the ramp's length and settles it at its target. */
void settle (Ramp<RampForm::accumulate>& r, int length) noexcept
{
    r.length = length;
    r.jump();
}

#if defined(__AVX__)
__m256 flush (__m256 v) noexcept
{
    // Clearing the sign bit gives the magnitude. The ordered comparison is false for NaN, so NaN
    // survives here just as in the scalar version.
    const __m256 magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), v);
    return _mm256_andnot_ps (_mm256_cmp_ps (magnitude, _mm256_set1_ps (1e-15f), _CMP_LT_OQ), v);
}

// Rows a, a + strideA, ... of 8 floats become the columns of b.
void transpose8 (const float* a, int strideA, float* b, int strideB) noexcept
{
    // Strides count floats, so b[i * strideB + j] receives a[j * strideA + i]. All eight rows are
    // loaded before anything is stored.
    __m256 r[8], t[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_loadu_ps (a + i * strideA);
    for (int i = 0; i < 8; i += 2)
    {
        t[i] = _mm256_unpacklo_ps (r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps (r[i], r[i + 1]);
    }
    // Afterwards r[0] to r[3] hold columns 0 to 3 of the first four rows in their low halves and
    // columns 4 to 7 in their high halves; r[4] to r[7] hold the same for the last four rows. The
    // final loop joins matching halves, which is why it writes rows i and i + 4 together.
    for (int i = 0; i < 8; i += 4)
    {
        r[i] = _mm256_shuffle_ps (t[i], t[i + 2], 0x44);
        r[i + 1] = _mm256_shuffle_ps (t[i], t[i + 2], 0xee);
        r[i + 2] = _mm256_shuffle_ps (t[i + 1], t[i + 3], 0x44);
        r[i + 3] = _mm256_shuffle_ps (t[i + 1], t[i + 3], 0xee);
    }
    for (int i = 0; i < 4; ++i)
    {
        _mm256_storeu_ps (b + i * strideB, _mm256_permute2f128_ps (r[i], r[i + 4], 0x20));
        _mm256_storeu_ps (b + (i + 4) * strideB, _mm256_permute2f128_ps (r[i], r[i + 4], 0x31));
    }
}
#endif
} // namespace

Reverb::Reverb()
{
    // configure may call designHighPass before prepare has run, and that caps the cutoff at 0.49
    // of this rate, so it needs a usable value from the start.
    wetHighPass.rate = 48000.0;
    const Levels initial {};
    damping.target = initial.damping * 0.4f;
    feedback.target = initial.roomSize * 0.28f + 0.7f;
    wet1.target = (1.0f + initial.width) / 2.0f;
    wet2.target = (1.0f - initial.width) / 2.0f;
    for (auto* s : { &damping, &feedback, &wet1, &wet2 })
        settle (*s, 441);
    updateTiming();
}

// Doubling the decay adds about 0.25 to the room size and halving it subtracts as much. The clamp
// matters at the extremes: row 2 at decay 2 gives 0.85 + 0.25 = 1.10, held at 0.98, and row 0 at
// decay 0.5 gives 0.15 - 0.25 = -0.10, raised to 0.05.
Reverb::Levels Reverb::levelsFor (int t, float d) noexcept
{
    const auto& row = typeRows[std::clamp (t, 0, numTypes - 1)];
    Levels l;
    l.roomSize = std::clamp (static_cast<float> (fastLog2 (d) * 0.25 + row.size), 0.05f, 0.98f);
    l.damping = row.damping;
    l.width = row.width;
    return l;
}

// Moves targets only; the ramps glide there as samples are processed. Room sizes from levelsFor,
// 0.05 to 0.98, map to feedback of 0.714 to 0.9744, below one so the combs die away. The two wet
// gains sum to one: width 0.8 gives 0.9 for a channel's own signal and 0.1 for the other's, and
// width 1 gives no crossing.
void Reverb::setLevels (const Levels& l) noexcept
{
    follow (damping, l.damping * 0.4f);
    follow (feedback, l.roomSize * 0.28f + 0.7f);
    follow (wet1, (1.0f + l.width) / 2.0f);
    follow (wet2, (1.0f - l.width) / 2.0f);
}

void Reverb::updateTiming() noexcept
{
    // The constant is log2(0.001), so the quotient counts the trips round a comb until the
    // feedback has fallen by 60 dB. Each trip is taken as 1640 samples at 44100 Hz, the longest
    // comb (1617 + 23). Room size 0.5 gives fb = 0.84, about 39.6 trips, one more for the first
    // pass, and so a tail near 1.51 seconds before predelay is added. It uses the target levels,
    // not the ramped ones.
    const double fb = static_cast<double> (levelsFor (type, decay).roomSize) * 0.28 + 0.7;
    tail = static_cast<float> ((-9.965784284662087 / std::log2 (fb) + 1.0) * 1640.0 / 44100.0 + predelay * 0.001);
}

void Reverb::designHighPass() noexcept
{
    // The upper bound depends on the rate and keeps the cutoff below Nyquist, so prepare has to
    // run this again after a rate change. hpfHz itself stays unclamped.
    const double f = std::min (0.49 * wetHighPass.rate, std::max (1.0, static_cast<double> (hpfHz)));
    wetHighPass.highPass (f, 1.4142271248762552, StateVariableFilter::Prewarp::exact);
}

// A non-finite argument leaves its parameter as it was, and finite ones are clamped where a range
// applies. Derived values are recomputed only on a change, so repeated calls with the same
// settings do not disturb the ramps. mix has no ramp and takes effect with the next processed
// chunk.
void Reverb::configure (int t, float mixPercent, float d, float predelayMs, float hpf) noexcept
{
    t = std::clamp (t, 0, numTypes - 1);
    if (t != type)
    {
        type = t;
        updateTiming();
        setLevels (levelsFor (type, decay));
    }
    const float v = 0.01f * mixPercent;
    if (std::isfinite (v))
        mix = std::clamp (v, 0.0f, 1.0f);
    if (std::isfinite (d))
    {
        d = std::clamp (d, 0.5f, 2.0f);
        if (! std::isfinite (decay) || ! approximatelyEqual (d, decay))
        {
            decay = d;
            updateTiming();
            setLevels (levelsFor (type, decay));
        }
    }
    if (std::isfinite (predelayMs))
    {
        const float p = std::clamp (predelayMs, 0.0f, 100.0f);
        if (! std::isfinite (predelay) || p != predelay)
        {
            predelay = p;
            updateTiming();
        }
    }
    if (std::isfinite (hpf) && (! std::isfinite (hpfHz) || hpf != hpfHz))
    {
        hpfHz = hpf;
        designHighPass();
    }
}

bool Reverb::prepare (const ChainSpec& spec)
{
    const double rate = spec.sampleRate;
    const int maxBlock = spec.maxBlock, numChannels = spec.channels;
    prepared = false;
    // Since prepared is already false, a rejected spec leaves process returning early with the
    // audio untouched. The negated range test also rejects a NaN rate.
    if ((numChannels != 1 && numChannels != 2) || maxBlock <= 0 || ! (rate >= 1000.0 && rate <= 768000.0))
        return false;
    sampleRate = rate;
    chunkLength = std::min (maxBlock, 8192);
    channels = numChannels;
    wetHighPass.prepare (spec.withChannels (2));
    sampleCounter = 0;
    designHighPass();

    updateTiming();
    setLevels (levelsFor (type, decay));

    const auto R = static_cast<std::int64_t> (rate);
    for (int c = 0; c < 2; ++c)
    {
        // Channel 1 gets longer lines than channel 0, so the echoes of the two channels do not
        // coincide although both are fed the same sum.
        const int spread = c == 0 ? 0 : 23;
        for (int k = 0; k < 8; ++k)
        {
            // Integer division rounds down: at 48000 Hz the first comb becomes 1116 * 48000 /
            // 44100 = 1214 samples in channel 0 and 1239 in channel 1.
            const auto len = std::max<std::int64_t> (1, ((combTunings[k] + spread) * R) / 44100);
            combs[c][k].line.prepare (spec.withChannels (1), static_cast<int> (len));
            combs[c][k].store = 0.0f;
        }
        for (int k = 0; k < 4; ++k)
        {
            const auto len = std::max<std::int64_t> (1, ((allpassTunings[k] + spread) * R) / 44100);
            allpasses[c][k].line.prepare (spec.withChannels (1), static_cast<int> (len));
        }
        work[c].assign (static_cast<size_t> (chunkLength), 0.0f);
        wet[c].assign (static_cast<size_t> (chunkLength), 0.0f);
        dirty[c] = false;
        networkFill[c] = 0;
        predelayFill[c] = modFill[c] = 0;
    }
    // runWarmNetwork reads a whole piece from a line before writing it back, which is valid only
    // while the piece is no longer than the shortest line. Low rates therefore shrink the piece.
    networkPiece = warmPieceLimit;
    for (int c = 0; c < 2; ++c)
    {
        for (const auto& comb : combs[c])
            networkPiece = std::min (networkPiece, comb.line.length());
        for (const auto& ap : allpasses[c])
            networkPiece = std::min (networkPiece, ap.line.length());
    }
    // Room for the longest predelay, 100 ms, plus a margin that keeps the read offset below the
    // ring length: 4808 samples at 48000 Hz. The modulation ring gets 20 ms, above the 15 ms peak
    // of its sweep.
    predelayRing.prepare (spec.withChannels (2), static_cast<int> (std::ceil (0.1 * rate)) + 8);
    modRing.prepare (spec.withChannels (2), static_cast<int> (std::ceil (0.02 * rate)) + 8);
    networkRate = rate;
    for (auto* s : { &damping, &feedback, &wet1, &wet2 })
        settle (*s, static_cast<int> (std::floor (0.01 * rate)));
    lfoPhase = 0.0f;
    lastWetLength = 0;
    fadeLength = std::max (1, static_cast<int> (0.005 * rate + 0.5));
    fadeInverse = 1.0f / static_cast<float> (fadeLength);
    fadePosition = 0;
    fadeInitialised = false;
    stateClear = true;
    prepared = true;
    return true;
}

// Line memory is not wiped here. With networkFill at zero, the sample loop treats each slot as
// silence until it has been rewritten.
void Reverb::clearChannel (int c) noexcept
{
    for (auto& comb : combs[c])
    {
        comb.line.setWritePosition (0);
        comb.store = 0.0f;
    }
    for (auto& ap : allpasses[c])
        ap.line.setWritePosition (0);
    networkFill[c] = 0;
}

void Reverb::reset() noexcept
{
    // The ramps and the fade are put back even when the early return below is taken, because
    // configure can move ramp targets without touching stateClear.
    for (auto* s : { &damping, &feedback, &wet1, &wet2 })
        settle (*s, static_cast<int> (std::floor (0.01 * networkRate)));
    fadeInitialised = false;
    if (stateClear)
        return;
    stateClear = true;
    for (int c = 0; c < 2; ++c)
    {
        clearChannel (c);
        predelayFill[c] = modFill[c] = 0;
        dirty[c] = false;
    }
    wetHighPass.clear();
    sampleCounter = 0;
    predelayRing.setWritePosition (0);
    modRing.setWritePosition (0);
    lfoPhase = 0.0f;
}

void Reverb::dropChannelsFrom (int numChannels) noexcept
{
    // Channels missing from this call lose their tail, so they restart from silence when they
    // return instead of replaying old audio. The predelay and modulation rings share one write
    // position between channels, so only the fill counters are reset. dirty limits the work to the
    // first call without the channel.
    for (int c = std::max (numChannels, 0); c < channels; ++c)
        if (dirty[c])
        {
            clearChannel (c);
            wetHighPass.ic1[c] = wetHighPass.ic2[c] = 0.0f;
            predelayFill[c] = modFill[c] = 0;
            dirty[c] = false;
        }
}

void Reverb::process (float* const* io, int numChannels, int numSamples, bool inputOn) noexcept
{
    if (numChannels < 0 || numSamples < 0 || ! prepared || numChannels > channels || numSamples == 0)
        return;
    if (io == nullptr && numChannels >= 1)
        return;
    dropChannelsFrom (numChannels);
    // A call without channels still lets time pass for the ramps, the fade, the oscillator and the
    // ring positions.
    if (numChannels == 0)
    {
        advance (numSamples, inputOn);
        return;
    }
    // The work and wet buffers hold chunkLength samples, so longer calls are split: with a chunk
    // of 8192, 20000 samples run as 8192, 8192 and 3616.
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (chunkLength, numSamples - done);
        float* piece[2] = { io[0] + done, numChannels > 1 ? io[1] + done : nullptr };
        processChunk (piece, numChannels, n, inputOn);
        done += n;
    }
}

// Moves time-dependent state by n samples without audio. The combs and allpasses are left alone;
// when process calls this, dropChannelsFrom has already cleared them.
void Reverb::advance (int n, bool inputOn) noexcept
{
    if (! prepared || n <= 0)
        return;
    for (int k = 0; k < n; ++k)
    {
        damping.next();
        feedback.next();
        wet1.next();
        wet2.next();
    }
    const int target = inputOn ? fadeLength : 0;
    if (! fadeInitialised)
    {
        fadePosition = target;
        fadeInitialised = true;
    }
    // The fade moves one step per sample and stops at its target: from 100 towards 240 with n =
    // 512, it moves 140.
    const int move = std::min (std::abs (target - fadePosition), n);
    fadePosition += target > fadePosition ? move : -move;

    // Positions passed over without audio read as silence while a ring is still filling.
    auto skip = [n] (DelayLine& line, int c, std::int32_t& fill) {
        const int len = line.length();
        if (fill >= len)
            return;
        line.write (c, nullptr, std::min (n, len));
        fill = static_cast<std::int32_t> (std::min<std::int64_t> (len, static_cast<std::int64_t> (fill) + n));
    };
    if (type == static_cast<int> (ReverbType::modulated))
    {
        // Stepped sample by sample, as in processChunk, so the phase accumulates the same
        // rounding.
        for (int k = 0; k < n; ++k)
        {
            lfoPhase += static_cast<float> (0.45 / sampleRate);
            if (lfoPhase >= 1.0f)
                lfoPhase -= 1.0f;
        }
        for (int c = 0; c < channels; ++c)
            skip (modRing, c, modFill[c]);
        // Both channels share the write position, so it moves once, after the skipped stretch has
        // been written for each.
        modRing.advance (n);
    }
    for (int c = 0; c < channels; ++c)
        skip (predelayRing, c, predelayFill[c]);
    predelayRing.advance (n);
    sampleCounter = (sampleCounter + n) % 64;
    lastWetLength = 0;
    stateClear = false;
}

// The position steps before it is used: fading in from 0 with fadeLength 240, the first sample is
// scaled by 1/240 and the 240th passes unchanged. fadePosition is left to the caller, so both
// channels follow the same curve.
void Reverb::fadeInput (const float* in, float* out, int n, int target, int start) const noexcept
{
    int pos = start;
    for (int j = 0; j < n; ++j)
    {
        if (pos != target)
            pos += pos < target ? 1 : -1;
        const float x = in[j];
        if (pos == 0 || ! std::isfinite (x))
            out[j] = 0.0f;
        else
            out[j] = pos == fadeLength ? x : x * (static_cast<float> (pos) * fadeInverse);
    }
}

#if defined(__AVX__)
void Reverb::runWarmNetwork (float* w0, float* w1, int numChannels, int n) noexcept
{
    // The network of the loop below once every line is warm, in pieces no longer than the shortest
    // line, so that each line's reads in a piece come before its writes. The eight combs of a
    // channel run side by side in vector lanes; each value is the one the sample loop computes.
    constexpr int P = warmPieceLimit;
    alignas (32) float lines[2][8][P];   // comb outputs y, then the values written back, line by line
    alignas (32) float lanes[2][P][8];   // the same, sample by sample
    alignas (32) float sums[2][P];
    float d[P], keep[P], f[P], x[P];
    for (int done = 0; done < n;)
    {
        const int m = std::min (networkPiece, n - done);
        // Rounded up to whole groups of eight: m = 20 gives 3 blocks, with samples 20 to 23
        // zero-filled below. The padding stays inside a row only if warmPieceLimit is a multiple
        // of 8.
        const int blocks = (m + 7) / 8;
        // Ramp values and the mono input are gathered once per sample, before w0 and w1 are
        // overwritten at the end of the piece, because both channels use them.
        for (int j = 0; j < m; ++j)
        {
            d[j] = damping.next();
            keep[j] = 1.0f - d[j];
            f[j] = feedback.next();
            const int at = done + j;
            x[j] = numChannels > 1 ? (w0[at] + w1[at]) * inputGain : w0[at] * inputGain;
        }
        for (int c = 0; c < numChannels; ++c)
        {
            for (int k = 0; k < 8; ++k)
            {
                const auto& line = combs[c][k].line;
                line.readOldest (0, lines[c][k], m);
                std::fill (lines[c][k] + m, lines[c][k] + 8 * blocks, 0.0f);
            }
            for (int j = 0; j < m; ++j)
                sums[c][j] = 0.0f;
            // Adding the combs in index order from zero matches the sample loop, so the sums round
            // identically.
            for (int k = 0; k < 8; ++k)
                for (int j = 0; j < m; ++j)
                    sums[c][j] += lines[c][k][j];
            for (int b = 0; b < blocks; ++b)
                transpose8 (&lines[c][0][8 * b], P, &lanes[c][8 * b][0], 8);
        }

        __m256 store[2];
        for (int c = 0; c < numChannels; ++c)
        {
            alignas (32) float s[8];
            for (int k = 0; k < 8; ++k)
                s[k] = combs[c][k].store;
            store[c] = _mm256_load_ps (s);
        }
        // Each store value depends on the previous sample, so time cannot be vectorised; the eight
        // combs can. lanes is overwritten in place, from what was read to what goes back into the
        // lines.
        for (int j = 0; j < m; ++j)
        {
            const __m256 dj = _mm256_set1_ps (d[j]), kj = _mm256_set1_ps (keep[j]), fj = _mm256_set1_ps (f[j]), xj = _mm256_set1_ps (x[j]);
            for (int c = 0; c < numChannels; ++c)
            {
                const __m256 y = _mm256_load_ps (lanes[c][j]);
                store[c] = flush (_mm256_add_ps (_mm256_mul_ps (y, kj), _mm256_mul_ps (store[c], dj)));
                _mm256_store_ps (lanes[c][j], flush (_mm256_add_ps (_mm256_mul_ps (store[c], fj), xj)));
            }
        }
        for (int c = 0; c < numChannels; ++c)
        {
            alignas (32) float s[8];
            _mm256_store_ps (s, store[c]);
            for (int k = 0; k < 8; ++k)
                combs[c][k].store = s[k];
            for (int b = 0; b < blocks; ++b)
                transpose8 (&lanes[c][8 * b][0], 8, &lines[c][0][8 * b], P);
            for (int k = 0; k < 8; ++k)
            {
                auto& line = combs[c][k].line;
                line.write (0, lines[c][k], m);
                line.advance (m);
            }
            float* sum = sums[c];
            // The allpasses run in series, each taking the previous one's output in sum. The comb
            // values have been written back by now, so the first two rows of lines serve as
            // scratch. back must be computed before sum is replaced, since both need the old sum.
            for (auto& ap : allpasses[c])
            {
                auto& line = ap.line;
                float* b = lines[c][0];
                line.readOldest (0, b, m);
                float* back = lines[c][1];
                for (int j = 0; j < m; ++j)
                {
                    back[j] = flush (b[j] * 0.5f + sum[j]);
                    sum[j] = b[j] - sum[j];
                }
                line.write (0, back, m);
                line.advance (m);
            }
        }
        for (int j = 0; j < m; ++j)
        {
            const float g1 = wet1.next();
            const int at = done + j;
            if (numChannels > 1)
            {
                const float g2 = wet2.next();
                w0[at] = sums[0][j] * g1 + sums[1][j] * g2;
                w1[at] = sums[1][j] * g1 + sums[0][j] * g2;
            }
            else
                w0[at] = sums[0][j] * g1;
        }
        done += m;
    }
}
#endif

void Reverb::processChunk (float* const* io, int numChannels, int n, bool inputOn) noexcept
{
    stateClear = false;
    lastWetLength = n;
    for (int c = 0; c < numChannels; ++c)
        dirty[c] = true;

    // 1. Input fade into the work buffers.
    const int target = inputOn ? fadeLength : 0;
    if (! fadeInitialised)
    {
        fadePosition = target;
        fadeInitialised = true;
    }
    // Non-finite input becomes zero, as in fadeInput, because a single NaN in a feedback line
    // would keep circulating.
    for (int c = 0; c < numChannels; ++c)
    {
        float* w = work[c].data();
        if (fadePosition != target)
            fadeInput (io[c], w, n, target, fadePosition);
        else if (target == 0)
            std::fill (w, w + n, 0.0f);
        else
            for (int j = 0; j < n; ++j)
                w[j] = std::isfinite (io[c][j]) ? io[c][j] : 0.0f;
    }
    {
        const int move = std::min (std::abs (target - fadePosition), n);
        fadePosition += target > fadePosition ? move : -move;
    }

    // 2. Network.
    float* w0 = work[0].data();
    float* w1 = numChannels > 1 ? work[1].data() : nullptr;
    // The threshold exceeds the longest line at any rate: at 44100 Hz it is 3600 samples against
    // 1640. Past it, each slot has been written since the last clear and the fill tests can be
    // skipped. A chunk that starts before that point runs entirely in the sample loop.
    bool allWarm = true;
    for (int c = 0; c < numChannels; ++c)
        allWarm = allWarm && networkFill[c] >= 1800 * (sampleRate / 44100.0 + 1.0);
#if defined(__AVX__)
    if (allWarm)
        runWarmNetwork (w0, w1, numChannels, n);
    else
#endif
    for (int j = 0; j < n; ++j)
    {
        const float d = damping.next();
        const float f = feedback.next();
        const float x = numChannels > 1 ? (w0[j] + w1[j]) * inputGain : w0[j] * inputGain;
        float out[2] = { 0.0f, 0.0f };
        for (int c = 0; c < numChannels; ++c)
        {
            const bool warm = networkFill[c] >= 1800 * (sampleRate / 44100.0 + 1.0);
            float sum = 0.0f;
            for (auto& comb : combs[c])
            {
                float& slot = comb.line.atWrite (0);
                // The slot about to be overwritten holds the sample from one line length ago. Each
                // line is tested against its own length, so shorter combs begin to sound first; a
                // 1116-sample comb gives zeros for its first 1116 samples.
                const float y = (warm || networkFill[c] >= comb.line.length()) ? slot : 0.0f;
                comb.store = flush (y * (1.0f - d) + comb.store * d);
                slot = flush (comb.store * f + x);
                comb.line.step();
                sum += y;
            }
            for (auto& ap : allpasses[c])
            {
                float& slot = ap.line.atWrite (0);
                const float b = (warm || networkFill[c] >= ap.line.length()) ? slot : 0.0f;
                slot = flush (b * 0.5f + sum);
                sum = b - sum;
                ap.line.step();
            }
            out[c] = sum;
            // Counting stops at the warm threshold, so the counter cannot grow without bound.
            if (! warm)
                ++networkFill[c];
        }
        const float g1 = wet1.next();
        if (numChannels > 1)
        {
            const float g2 = wet2.next();
            w0[j] = out[0] * g1 + out[1] * g2;
            w1[j] = out[1] * g1 + out[0] * g2;
        }
        else
            w0[j] = out[0] * g1;
    }

    // 3. Modulated delay.
    if (type == static_cast<int> (ReverbType::modulated))
    {
        const int len = modRing.length();
        for (int j = 0; j < n; ++j)
        {
            lfoPhase += static_cast<float> (0.45 / sampleRate);
            if (lfoPhase >= 1.0f)
                lfoPhase -= 1.0f;
            for (int c = 0; c < numChannels; ++c)
            {
                float* ring = modRing.channel (c);
                const int modWrite = modRing.writePosition();
                ring[modWrite] = work[c][static_cast<size_t> (j)];
                if (modFill[c] < len)
                    ++modFill[c];
                // Channel 1 runs a quarter cycle ahead, so the two delays sweep out of step.
                const float arg = 6.2831855f * (lfoPhase + (c == 1 ? 0.25f : 0.0f));
                const float s = static_cast<float> (fastSin (arg));
                // Swings 3 ms either side of 12 ms: 432 to 720 samples at 48000 Hz.
                const float delay = s * static_cast<float> (0.003 * sampleRate) + static_cast<float> (0.012 * sampleRate);
                double u = static_cast<double> (modWrite) - delay;
                while (u < 0.0)
                    u += len;
                // Linear interpolation between neighbouring samples. With modWrite 100, a delay of
                // 432.25 and a length of 968, u wraps to 635.75, so slot 635 weighs 0.25 and slot
                // 636 weighs 0.75. The modulo covers i0 at the last slot.
                const int i0 = static_cast<int> (u);
                const double frac = u - i0;
                const int i1 = (i0 + 1) % len;
                auto at = [&] (int idx) {
                    if (modFill[c] >= len)
                        return ring[idx];
                    // Age counts samples since the slot was written, 0 being the current one.
                    // Slots older than modFill predate the last clear and read as silence.
                    int age = modWrite - idx;
                    if (age < 0)
                        age += len;
                    return age < modFill[c] ? ring[idx] : 0.0f;
                };
                work[c][static_cast<size_t> (j)] = static_cast<float> ((1.0 - frac) * at (i0) + frac * at (i1));
            }
            modRing.step();
        }
    }

    // 4. Predelay, high-pass and mix.
    {
        const int L = predelayRing.length();
        const int D = static_cast<int> (predelay * 0.001 * sampleRate);
        for (int j = 0; j < n; ++j)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                float* ring = predelayRing.channel (c);
                const int predelayWrite = predelayRing.writePosition();
                ring[predelayWrite] = work[c][static_cast<size_t> (j)];
                if (predelayFill[c] < L)
                    ++predelayFill[c];
                const int back = predelayWrite - D; // 0 <= D < L
                // The current sample is already in the ring and counted, so D = 0 passes it
                // straight through.
                const double x = D < predelayFill[c] ? ring[back < 0 ? back + L : back] : 0.0f;
                wet[c][static_cast<size_t> (j)] = static_cast<float> (wetHighPass.tick (x, c)) * mix;
            }
            // The counter carries over between chunks, so the interval stays at 64 samples
            // whatever the block size.
            if (++sampleCounter == 64)
            {
                sampleCounter = 0;
                wetHighPass.clean (1e-15f);
            }
            predelayRing.step();
        }
    }

    // 5. Check and add.
    wetHighPass.clearNonFinite();
    // A finite value minus itself is zero, while infinity or NaN gives NaN, which then sticks in
    // the sum. One bad sample in either channel is thus found without a branch per sample.
    float check = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < n; ++j)
            check += wet[c][static_cast<size_t> (j)] - wet[c][static_cast<size_t> (j)];
    if (check != 0.0f || std::isnan (check))
    {
        // All reverb state is dropped and this chunk gets no wet signal; io has not been modified
        // yet, so the dry audio passes intact.
        reset();
        for (int c = 0; c < numChannels; ++c)
            std::fill (wet[c].begin(), wet[c].begin() + n, 0.0f);
        return;
    }
    // The dry signal stays at full level; mix scales only what is added.
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < n; ++j)
            io[c][j] += wet[c][static_cast<size_t> (j)];
}
} // namespace zephyramp::dsp
