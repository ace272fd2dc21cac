/*
 * Limits peaks on a signal oversampled four times. Each chunk is cleaned of non-finite values,
 * upsampled, sent through the lookahead line by a quick path or a per-sample path, and downsampled
 * in place. Both paths advance the same line and gain, but the quick one skips the peak window,
 * which is rebuilt from the line when the per-sample path next runs. Two channels with equal input
 * and equal state are computed once and copied. prepare must succeed before process does anything.
 */
#include "dsp/Limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zephyramp::dsp
{
// The window length is held within the capacity, so the ring can take one entry for every value in
// the window.
void PeakWindow::prepare (int cap, int windowLength)
{
    capacity = std::max (1, cap);
    length = std::clamp (windowLength, 1, capacity);
    values.assign (static_cast<size_t> (capacity), 0.0f);
    stamps.assign (static_cast<size_t> (capacity), 0);
    reset();
}

void PeakWindow::reset() noexcept
{
    head = tail = count = 0;
    counter = 0;
}

// The queue holds strictly falling values from head to tail, so the head is the maximum. With
// length 3, pushing 5, 2, 4 leaves 5, 4 and returns 5; pushing 1 then expires the 5 and returns 4.
float PeakWindow::push (float value) noexcept
{
    while (count > 0 && stamps[static_cast<size_t> (head)] <= counter - length)
    {
        if (++head == capacity)
            head = 0;
        --count;
    }
    // An older value that is no larger than the new one leaves the window first and can never be
    // the maximum again.
    while (count > 0)
    {
        const int last = tail == 0 ? capacity - 1 : tail - 1;
        if (values[static_cast<size_t> (last)] > value)
            break;
        tail = last;
        --count;
    }
    values[static_cast<size_t> (tail)] = value;
    stamps[static_cast<size_t> (tail)] = counter;
    if (++tail == capacity)
        tail = 0;
    ++count;
    ++counter;
    return values[static_cast<size_t> (head)];
}

void FixedDelay::prepare (const ChainSpec& spec, int delaySamples)
{
    delay = std::max (0, delaySamples);
    line.prepare (spec, std::max (1, delay));
}

// A channel with null input is skipped without feeding its ring. When input and output are the
// same buffer, an undelayed channel needs no copy.
void FixedDelay::process (const float* const* input, float* const* output, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* in = input[ch];
        float* out = output != nullptr ? output[ch] : nullptr;
        if (in == nullptr)
            continue;
        if (delay <= 0 || ch >= line.numChannels())
        {
            if (out != nullptr && out != in)
                std::copy (in, in + numSamples, out);
            continue;
        }
        if (out != nullptr)
            line.readThenWrite (ch, in, out, numSamples, delay);
        else
            line.write (ch, in, numSamples);
    }
    // The channels share one write position, so it moves once, after all of them have used the old
    // one.
    if (delay > 0)
        line.advance (numSamples);
}

bool Limiter::prepare (const ChainSpec& spec)
{
    const double fs = spec.sampleRate;
    const int numChannels = spec.channels, maxHostBlock = spec.maxBlock;
    PolyphaseFir::Sizes sizes;
    // At least two channels are prepared even for mono. More than 16 are refused because process
    // keeps its chunk pointers in an array of 16.
    const int wanted = std::max (2, numChannels);
    const bool rateOk = std::isfinite (fs) && fs > 0.0 && fs <= 3000000.0;
    const int x = rateOk ? static_cast<int> (std::ceil (0.02 * fs)) : 0;
    if (! rateOk || numChannels > 16 || ! PolyphaseFir::querySizes (4, wanted, 16, sizes) || x <= 1)
    {
        // After a refusal process returns at once and leaves the audio untouched.
        prepared = false;
        return false;
    }

    sampleRate = fs;
    channels = wanted;
    maxBlock = std::clamp (maxHostBlock, 1, 1048576);
    tapsPerPhase = 16;
    factor = 4;
    if (! designWindowedFir (fir, factor, channels, tapsPerPhase))
    {
        prepared = false;
        return false;
    }

    // Holds one block of maxBlock host samples at four times the rate; process splits longer calls
    // to fit. The pointers below stay valid until these vectors are assigned again.
    oversampled.assign (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (maxBlock * factor), 0.0f));
    oversampledPointers.resize (static_cast<size_t> (channels));
    for (int ch = 0; ch < channels; ++ch)
        oversampledPointers[static_cast<size_t> (ch)] = oversampled[static_cast<size_t> (ch)].data();

    const int lineCapacity = 4 * x;
    lookaheadLine.prepare (spec.withChannels (channels), lineCapacity + 1);

    // One millisecond of lookahead, at least 2 host samples: 48 at 48 kHz, so 192 oversampled
    // samples of delay.
    const long ms = std::lround (0.001 * fs);
    lookahead = ms >= 2 ? static_cast<int> (std::min<long> (ms, x)) : 2;
    const int d = 4 * lookahead;
    lookaheadDelay = std::min (d, lineCapacity);
    // The window is one longer than the delay, so it still covers a peak at the moment that peak
    // leaves the line: 193 values for a delay of 192.
    window.prepare (4 * x + 1, std::min (d + 1, 4 * x + 1));

    // The gap to a lower ceiling shrinks to 1/e every 2 ms, which is 384 oversampled samples at 48
    // kHz.
    glideCoefficient = std::exp (-1.0 / (4.0 * fs * 0.002));
    firstConfigure = true;
    configure (settings);
    reset();
    prepared = true;
    return true;
}

void Limiter::configure (const Settings& s) noexcept
{
    settings = s;
    const double ceiling = std::clamp (std::isfinite (s.ceilingDb) ? s.ceilingDb : -1.0, -200.0, 60.0);
    targetCeiling = ceiling;
    // A higher ceiling applies at once, as does any ceiling set before the first block after a
    // reset. A lower one is approached sample by sample in limitSamples.
    if (firstConfigure || targetCeiling >= currentCeiling)
        currentCeiling = targetCeiling;

    const double t = std::isfinite (s.releaseMs) ? s.releaseMs * 0.001 : 0.1;
    // The release counted in oversampled samples: 100 ms at 48 kHz is 19200, a factor of about
    // 0.999948 per sample. The floor of 32 also covers zero and negative times.
    const double n = t * sampleRate * 4.0;
    auto c = static_cast<float> (std::exp (-1.0 / std::max (32.0, n)));
    // For very long releases, from about 175 s at 48 kHz, the factor rounds to 1 as a float and
    // the gain would never recover.
    if (! (c < 1.0f))
        c = std::nextafter (1.0f, 0.0f);
    releaseCoefficient = c;
}

void Limiter::reset() noexcept
{
    // Runs on the audio thread after a channel-count change, so it clears only what can be read
    // again: from write position 0 the first reads land in the last `delay` samples of each line.
    // The oversampled buffers are scratch, rewritten before every use.
    fir.reset();
    lookaheadLine.restartSilent (lookaheadDelay);
    window.reset();
    windowStale = false;
    windowBound = 0.0f;
    twins = false;
    gain = 0.0f;
    lastChannelCount = 0;
    if (currentCeiling != targetCeiling)
        currentCeiling = targetCeiling;
    firstConfigure = true;
}

void Limiter::process (float* const* buffers, int numChannels, int numSamples) noexcept
{
    if (! prepared || numChannels <= 0 || numSamples <= 0 || numChannels > channels)
        return;
    // A channel that was not processed for a while holds old history, so a changed count starts
    // all of them from silence. A count of 0 means nothing has run since the last reset.
    if (lastChannelCount != 0 && numChannels != lastChannelCount)
        reset();
    lastChannelCount = numChannels;
    firstConfigure = false;

    float* chunk[16];
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (maxBlock, numSamples - done);
        for (int ch = 0; ch < numChannels; ++ch)
            chunk[ch] = buffers[ch] + done;
        processChunk (chunk, numChannels, n);
        done += n;
    }
}

void Limiter::processChunk (float* const* buffers, int numChannels, int n) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* x = buffers[ch];
        for (int i = 0; i < n; ++i)
        {
            const float v = x[i];
            // One NaN or infinity would stay in the filter histories and upset the peak detection,
            // so it becomes silence before anything stores it.
            x[i] = std::isfinite (v) ? std::clamp (v, -1000000.0f, 1000000.0f) : 0.0f;
        }
    }

    // Two channels with the same samples and the same state (a mono chain spread to stereo) give
    // the same output: the first one runs, the second takes its output and state.
    bool twin = false;
    // The samples are compared bit by bit. If the last block was a twin, its states were mirrored
    // and still match; otherwise the states are compared in full.
    if (numChannels == 2 && buffers[0] != buffers[1])
        twin = std::memcmp (buffers[0], buffers[1], static_cast<size_t> (n) * sizeof (float)) == 0 && (twins || twinStates());
    twins = twin;
    const int live = twin ? 1 : numChannels;

    PolyphaseFir::upsample (fir, buffers, live, n, oversampledPointers.data());

    const int total = n * factor;
    const bool gliding = targetCeiling < currentCeiling;
    // The power is computed only when the ceiling has changed. At -1 dB the result is about
    // 0.89116, a hair below the exact value. During a glide limitSamples updates it per sample.
    if (! gliding && currentCeiling != linearCeilingDb)
    {
        linearCeilingDb = currentCeiling;
        linearCeiling = static_cast<float> (std::pow (10.0, currentCeiling / 20.0) * 0.9999);
    }

    // A block whose every window peak stays below the ceiling at a unity gain only waits in the
    // lookahead line: the sample loop would give each sample back unchanged.
    bool below = false;
    float blockPeak = 0.0f;
    // The older samples still in the window must be below the ceiling too, not just this block,
    // and windowBound answers for them.
    if (! gliding && gain >= unityGainDb && windowBound < linearCeiling)
    {
        // Eight independent maxima let the compiler use vector instructions; joined, they give the
        // same peak as one running maximum.
        float lanes[8] {};
        for (int ch = 0; ch < live; ++ch)
        {
            const float* x = oversampledPointers[static_cast<size_t> (ch)];
            int i = 0;
            for (; i + 8 <= total; i += 8)
                for (int k = 0; k < 8; ++k)
                    lanes[k] = std::max (lanes[k], std::abs (x[i + k]));
            for (; i < total; ++i)
                lanes[0] = std::max (lanes[0], std::abs (x[i]));
        }
        for (float v : lanes)
            blockPeak = std::max (blockPeak, v);
        below = blockPeak < linearCeiling;
    }
    if (below)
        passBelowCeiling (live, total, blockPeak);
    else
        limitSamples (live, total);

    for (int ch = 0; ch < live; ++ch)
        PolyphaseFir::downsample (fir, ch, oversampledPointers[static_cast<size_t> (ch)], n, buffers[ch]);
    // Comes after downsampling, since the output and the decimator history are copied as well.
    if (twin)
        mirrorSecondChannel (buffers, n, total);

    if (! std::isfinite (gain) || std::abs (gain) < 1e-15f)
        gain = 0.0f;
}

void Limiter::passBelowCeiling (int live, int total, float blockPeak) noexcept
{
    // The release runs on exactly as in the sample loop with no reduction required, so switching
    // paths causes no jump in gain.
    if (gain != 0.0f)
        for (int i = 0; i < total; ++i)
            gain = std::min (gain * releaseCoefficient, 0.0f);

    const int d = lookaheadDelay;
    const int size = lookaheadLine.length();
    constexpr float g = 1.0f;
    for (int ch = 0; ch < live; ++ch)
    {
        float* x = oversampledPointers[static_cast<size_t> (ch)];
        // If the block and the delay do not fit in the ring together, writing first would
        // overwrite samples still to be read.
        if (total + d > size)
        {
            lookaheadLine.readThenWrite (ch, x, x, total, d);
            continue;
        }
        // Written first, then read `d` back: the reads from the block's own samples find them in
        // the ring, the others are older than the block.
        lookaheadLine.write (ch, x, total);
        const float* r = lookaheadLine.channel (ch);
        // The write position has not moved yet. With size 10, write position 2, delay 4 and 5
        // samples, the reads take slots 8, 9, 0, 1 and then 2, the block's own first sample.
        int rd = lookaheadLine.writePosition() - d;
        if (rd < 0)
            rd += size;
        const int first = std::min (total, size - rd);
        for (int i = 0; i < first; ++i)
            x[i] = r[rd + i] * g;
        for (int i = first; i < total; ++i)
            x[i] = r[i - first] * g;
    }
    lookaheadLine.advance (total);

    // A block of at least length - 1 samples pushes all older values out. A shorter one keeps the
    // old bound, which may be too high but never too low; that merely costs the quick path.
    windowBound = total >= window.length - 1 ? blockPeak : std::max (windowBound, blockPeak);
    windowStale = true;
}

// Replays the last length - 1 samples from the line, oldest first, with the peak across channels
// as in limitSamples. The next push then completes the window.
void Limiter::refillWindow (int live) noexcept
{
    window.reset();
    for (int k = window.length - 1; k >= 1; --k)
    {
        float p = 0.0f;
        for (int ch = 0; ch < live; ++ch)
            p = std::max (p, std::abs (lookaheadLine.tap (ch, k)));
        window.push (p);
    }
    windowStale = false;
}

void Limiter::limitSamples (int live, int total) noexcept
{
    if (windowStale)
        refillWindow (live);

    float m = 0.0f;
    for (int i = 0; i < total; ++i)
    {
        if (targetCeiling < currentCeiling)
        {
            // From 0 to -6 dB the gap is about 2.2 dB after 2 ms, so the ceiling stands near -3.8
            // dB. The snap below 1e-9 dB ends the glide, which would otherwise keep the quick path
            // shut.
            const double d = (currentCeiling - targetCeiling) * glideCoefficient;
            currentCeiling = d < 1e-9 ? targetCeiling : targetCeiling + d;
        }

        float p = 0.0f;
        for (int ch = 0; ch < live; ++ch)
            p = std::max (p, std::abs (oversampledPointers[static_cast<size_t> (ch)][i]));
        m = window.push (p);

        // Below the ceiling the required gain is exactly 0 dB: skip the logarithm there.
        if (currentCeiling != linearCeilingDb)
        {
            linearCeilingDb = currentCeiling;
            linearCeiling = static_cast<float> (std::pow (10.0, currentCeiling / 20.0) * 0.9999);
        }
        float required = 0.0f;
        // A peak of 1.0 under a -1 dB ceiling needs -1 dB. The minimum with 0 covers peaks between
        // the slightly lowered linear ceiling and the exact one.
        if (m >= linearCeiling)
            required = static_cast<float> (std::min (0.0, currentCeiling - 20.0 * std::log10 (std::max (static_cast<double> (m), 1e-12))));
        // The lower value wins: a new peak takes effect at once, otherwise the gain in dB shrinks
        // towards 0. All channels share it, so their balance is kept.
        gain = std::min (gain * releaseCoefficient, required);
        const float g = gain >= unityGainDb ? 1.0f : std::pow (10.0f, gain / 20.0f);

        for (int ch = 0; ch < live; ++ch)
        {
            float& sample = oversampledPointers[static_cast<size_t> (ch)][i];
            // The sample must be stored in the ring before its place is overwritten with the
            // delayed, scaled output.
            lookaheadLine.atWrite (ch) = sample;
            sample = lookaheadLine.tap (ch, lookaheadDelay) * g;
        }
        lookaheadLine.step();
    }
    windowBound = m;
}

// Compares bits, so 0 and -0 count as different; that costs only the shortcut, not correctness.
bool Limiter::twinStates() const noexcept
{
    if (channels < 2)
        return false;
    const auto same = [] (const float* a, const float* b, int count) {
        return std::memcmp (a, b, static_cast<size_t> (count) * sizeof (float)) == 0;
    };
    const int cp = fir.paddedTaps, np = fir.paddedPrototype;
    if (! same (fir.interpolatorHistory.data(), fir.interpolatorHistory.data() + 2 * cp, cp)
        || ! same (fir.decimatorHistory.data(), fir.decimatorHistory.data() + 2 * np, np))
        return false;
    // Every later read of the lookahead line lies within its last `lookaheadDelay` samples.
    const int size = lookaheadLine.length();
    const int d = std::min (lookaheadDelay, size);
    int from = lookaheadLine.writePosition() - d;
    if (from < 0)
        from += size;
    // The stretch may wrap around the end of the ring; without a wrap the second comparison covers
    // zero samples and holds.
    const int first = std::min (d, size - from);
    return same (lookaheadLine.channel (0) + from, lookaheadLine.channel (1) + from, first)
           && same (lookaheadLine.channel (0), lookaheadLine.channel (1), d - first);
}

// Only the block just written is copied in the line, because the older samples already matched
// when the block was taken as a twin.
void Limiter::mirrorSecondChannel (float* const* buffers, int n, int total) noexcept
{
    std::memcpy (buffers[1], buffers[0], static_cast<size_t> (n) * sizeof (float));
    const int cp = fir.paddedTaps, np = fir.paddedPrototype;
    std::copy_n (fir.interpolatorHistory.data(), cp, fir.interpolatorHistory.data() + 2 * cp);
    std::copy_n (fir.decimatorHistory.data(), np, fir.decimatorHistory.data() + 2 * np);
    const int size = lookaheadLine.length();
    const int count = std::min (total, size);
    // The write position is already past the block. With size 10, position 3 and 5 samples, the
    // copy takes slots 8 and 9, then 0 to 2.
    int from = lookaheadLine.writePosition() - count;
    if (from < 0)
        from += size;
    const int first = std::min (count, size - from);
    std::copy_n (lookaheadLine.channel (0) + from, first, lookaheadLine.channel (1) + from);
    std::copy_n (lookaheadLine.channel (0), count - first, lookaheadLine.channel (1));
}
} // namespace zephyramp::dsp
