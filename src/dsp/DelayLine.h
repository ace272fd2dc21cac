#pragma once

#include "dsp/ChainSpec.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zephyramp::dsp
{
/** The delay line of the kit: a ring of `length` samples per channel and one write position the
    channels share. The block operations run one channel from the write position and leave it where
    it is; advance moves it on once all channels of the block are done. prepare allocates (prepare
    path); everything else is audio-thread safe. */
class DelayLine
{
public:
    /** One ring of `length` zeroed samples (0 gives no storage) for each of the channels asked
        for; write position 0. */
    void prepare (const ChainSpec& spec, int length)
    {
        size = std::max (0, length);
        channels = std::max (0, spec.channels);
        store.assign (static_cast<size_t> (channels) * static_cast<size_t> (size), 0.0f);
        position = 0;
    }

    int length() const noexcept { return size; }
    int numChannels() const noexcept { return channels; }
    int writePosition() const noexcept { return position; }
    float* channel (int c) noexcept { return store.data() + static_cast<size_t> (c) * static_cast<size_t> (size); }
    const float* channel (int c) const noexcept { return store.data() + static_cast<size_t> (c) * static_cast<size_t> (size); }

    /** Every ring silent, write position 0. */
    void clear() noexcept
    {
        std::fill (store.begin(), store.end(), 0.0f);
        position = 0;
    }

    /** Write position 0 with the last n samples of every ring silent: what the first reads of a
        delay of at most n find. */
    void restartSilent (int n) noexcept
    {
        const int d = std::clamp (n, 0, size);
        for (int c = 0; c < channels; ++c)
            std::fill (channel (c) + (size - d), channel (c) + size, 0.0f);
        position = 0;
    }

    /** Writes n samples of channel c (zeros for a null input). */
    void write (int c, const float* in, int n) noexcept
    {
        float* r = channel (c);
        if (n <= size)
        {
            // Two runs: up to the ring's end, then on from its start.
            const int first = std::min (n, size - position);
            if (in != nullptr)
            {
                std::copy (in, in + first, r + position);
                std::copy (in + first, in + n, r);
            }
            else
            {
                std::fill (r + position, r + position + first, 0.0f);
                std::fill (r, r + (n - first), 0.0f);
            }
            return;
        }
        int w = position;
        for (int j = 0; j < n; ++j)
        {
            r[w] = in != nullptr ? in[j] : 0.0f;
            if (++w == size)
                w = 0;
        }
    }

    /** Reads the n oldest samples of channel c, those `length` writes back from the write
        position on (n <= length). */
    void readOldest (int c, float* out, int n) const noexcept
    {
        const float* r = channel (c);
        const int first = std::min (n, size - position);
        std::copy (r + position, r + position + first, out);
        std::copy (r, r + (n - first), out + first);
    }

    /** Reads each sample `delay` writes back before writing the input in its place
        (1 <= delay <= length; a delay of the length reads the oldest sample). out may be in; a
        null input writes zeros. */
    void readThenWrite (int c, const float* in, float* out, int n, int delay) noexcept
    {
        float* r = channel (c);
        int w = position;
        int rd = w - delay;
        if (rd < 0)
            rd += size;
        for (int j = 0; j < n; ++j)
        {
            const float v = in != nullptr ? in[j] : 0.0f;
            const float delayed = r[rd];
            r[w] = v;
            out[j] = delayed;
            if (++w == size)
                w = 0;
            if (++rd == size)
                rd = 0;
        }
    }

    /** Writes each input sample, then reads the one `delay` writes back (0 <= delay < length;
        0 reads the sample just written). out must not be in. */
    void writeThenRead (int c, const float* in, float* out, int n, int delay) noexcept
    {
        float* r = channel (c);
        int w = position;
        int rd = w - delay;
        if (rd < 0)
            rd += size;
        for (int j = 0; j < n; ++j)
        {
            r[w] = in[j];
            out[j] = r[rd];
            if (++w == size)
                w = 0;
            if (++rd == size)
                rd = 0;
        }
    }

    /** Moves the shared write position n samples on. */
    void advance (int n) noexcept
    {
        if (size > 0)
            position = static_cast<int> ((position + static_cast<std::int64_t> (n)) % size);
    }

    /** Sample by sample: channel c's slot at the write position, the sample `delay` writes before
        it (0 <= delay < length), and the step to the next position. */
    float& atWrite (int c) noexcept { return channel (c)[position]; }
    float tap (int c, int delay) const noexcept
    {
        int r = position - delay;
        if (r < 0)
            r += size;
        return channel (c)[r];
    }
    void step() noexcept
    {
        if (++position == size)
            position = 0;
    }

    /** Moves the write position to p (0 <= p < length). */
    void setWritePosition (int p) noexcept { position = p; }

private:
    std::vector<float> store; // channel c at c * size
    int size = 0;
    int channels = 0;
    int position = 0;
};
} // namespace zephyramp::dsp
