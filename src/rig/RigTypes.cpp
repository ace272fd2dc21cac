#include "rig/RigTypes.h"

#include "stage/RigSpec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brightloom::rigplayer
{
void LagLine::clearHistory() noexcept
{
    std::memset (history, 0, sizeof (history));
}

void LagLine::snap (int lag, bool clear) noexcept
{
    if (clear)
        clearHistory();
    current = previous = target = std::clamp (lag, 0, length);
    glidePos = glideLength = 0;
}

void LagLine::retarget (int lag, int glide) noexcept
{
    target = std::clamp (lag, 0, length);
    if (glide < 1)
    {
        current = previous = target;
        glidePos = glideLength = 0;
        return;
    }
    if (glidePos >= glideLength && target != current)
    {
        previous = current;
        current = target;
        glidePos = 0;
        glideLength = glide;
    }
}

void LagLine::run (int c, float* x, int m) noexcept
{
    if (c < 0 || c > 1 || m < 1)
        return;
    float* h = history[c];
    // out[k] = v(d, k): the history for k < d, else input k - d. Pieces of at most `length` samples
    // are read from a copy of their input, and the history moves on after each piece.
    float in[length];
    auto v = [&] (int d, int k) noexcept -> float {
        if (k < d)
            return h[length - d + k];
        return in[k - d];
    };
    // Work in pieces of at most `length` samples so the copy of the input covers every read.
    for (int start = 0; start < m;)
    {
        const int n = std::min (length, m - start);
        float* p = x + start;
        std::copy (p, p + n, in);
        const int glideLeft = std::max (0, glideLength - glidePos - start);
        for (int k = 0; k < n; ++k)
        {
            const float now = v (current, k);
            float out = now;
            if (k < glideLeft)
            {
                const float before = v (previous, k);
                out = before + static_cast<float> (glidePos + start + k + 1) / static_cast<float> (glideLength) * (now - before);
            }
            p[k] = out;
        }
        // History keeps the last `length` input samples.
        if (n >= length)
            std::copy (in + n - length, in + n, h);
        else
        {
            std::memmove (h, h + n, sizeof (float) * static_cast<size_t> (length - n));
            std::copy (in, in + n, h + length - n);
        }
        start += n;
    }
}

void LagLine::advance (int m) noexcept
{
    const bool reached = glidePos + m >= glideLength;
    glidePos = std::min (glideLength, glidePos + m);
    if (reached && current != target && glideLength > 0)
    {
        previous = current;
        current = target;
        glidePos = 0;
    }
}

float allpassCoefficient (double hz, double rate) noexcept
{
    if (! (hz >= 1.0) || ! (rate > 0.0) || ! std::isfinite (hz))
        return 1.0f;
    const double t = std::tan (3.141592653589793 * std::min (hz, 0.49 * rate) / rate);
    return static_cast<float> ((t - 1.0) / (t + 1.0));
}

int numericPosition (const std::string& text) noexcept
{
    const std::string t = trimmed (text);
    if (t.empty() || t.size() > 6)
        return -1;
    int v = 0;
    for (char ch : t)
    {
        if (ch < '0' || ch > '9')
            return -1;
        v = v * 10 + (ch - '0');
    }
    return v;
}

float trimGain (double db) noexcept
{
    if (! std::isfinite (db) || std::abs (db) < 0.0005)
        return 1.0f;
    return static_cast<float> (std::pow (10.0, db / 20.0));
}
} // namespace brightloom::rigplayer
