#include "stage/RateMatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace brightloom::nam
{
namespace
{
constexpr double kLowestModelRate = 47999.5; // accepted models lie within 0.5 Hz of 48 kHz
constexpr double kKaiserBeta = 8.6;
constexpr int kMaxHistory = 2147483575;       // leaves room for the 72 extra samples

int roundedLatency (double value)
{
    // lround of a value beyond long range is undefined; such rates cannot be configured anyway.
    if (! std::isfinite (value))
        return 0;
    value = std::clamp (value, double (std::numeric_limits<int>::min()),
                        double (std::numeric_limits<int>::max()));
    return int (std::lround (value));
}

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double z)
{
    const double y = (z * 0.5) * (z * 0.5);
    double sum = 1.0;
    double term = 1.0;
    for (int j = 1; j <= 63; ++j)
    {
        term = term * y / (double (j) * double (j));
        sum += term;
        if (sum * 1e-18 > term)
            break;
    }
    return sum;
}

bool validRate (double r)
{
    return std::isfinite (r) && r > 0.0;
}

// Eight and four floats as one value (AVX or SSE registers, or plain floats, as the build allows),
// and the same read from any float address.
typedef float Lanes8 __attribute__ ((vector_size (32)));
typedef float Lanes4 __attribute__ ((vector_size (16)));
typedef float Lanes8At __attribute__ ((vector_size (32), aligned (4), may_alias));
typedef float Lanes4At __attribute__ ((vector_size (16), aligned (4), may_alias));

} // namespace

RateMatchResult rateMatch (double hostRate, double modelRate)
{
    RateMatchResult r;
    r.modelRate = modelRate > 0.0 ? modelRate : 48000.0;
    r.resample = std::abs (hostRate - r.modelRate) > 0.5;
    r.latency = r.resample ? roundedLatency (hostRate * 32.0 / r.modelRate + 32.0) : 0;
    return r;
}

long maxLatencySamples (double rate)
{
    return roundedLatency (rate * 32.0 / kLowestModelRate + 32.0);
}

void Resampler::design (int capacity, double inRate, double outRate)
{
    if (! validRate (inRate) || ! validRate (outRate))
        inRate = outRate = 1.0;

    step = inRate / outRate;
    if (! std::isfinite (step) || step < 0.000001 || step <= 0.0 || step > 1000000.0)
        step = 1.0;

    identity = (inRate - outRate == 0.0);
    ready = false;
    fill = 0;
    position = 32.0;

    history.assign (size_t (std::clamp (capacity, 0, kMaxHistory)) + 72, 0.0f);

    if (identity)
    {
        table.clear();
        table.shrink_to_fit();
        fill = 64;
        ready = true;
        return;
    }

    halfLanes.clear();
    table.assign (size_t (kPhases + 1) * kTaps, 0.0f);
    const double fc = std::min (outRate / inRate, 1.0) * 0.99;
    const double wc = std::numbers::pi * fc;
    const double i0Beta = besselI0 (kKaiserBeta);

    double row[kTaps];
    for (int p = 0; p <= kPhases; ++p)
    {
        const double frac = double (p) / kPhases;
        double sum = 0.0;
        for (int k = 0; k < kTaps; ++k)
        {
            const double x = double (k - 31) - frac;
            const double s = std::abs (x) < 1e-12 ? fc : std::sin (wc * x) * fc / (wc * x);
            const double t = x / 32.0;
            const double w = std::abs (t) >= 1.0 ? 0.0 : besselI0 (kKaiserBeta * std::sqrt (1.0 - t * t)) / i0Beta;
            row[k] = s * w;
            sum += row[k];
        }
        const double scale = sum != 0.0 ? 1.0 / sum : 1.0;
        float* out = table.data() + size_t (p) * kTaps;
        for (int k = 0; k < kTaps; ++k)
            out[k] = float (sum != 0.0 ? row[k] * scale : row[k]);
    }

    if (step == 0.5)
    {
        halfLanes.assign (size_t (2) * kTaps * 8, 0.0f);
        const float* whole = table.data();
        const float* half = table.data() + size_t (kPhases / 2) * kTaps;
        for (int start = 0; start < 2; ++start)
            for (int k = 0; k < kTaps; ++k)
                for (int j = 0; j < 8; ++j)
                    halfLanes[(size_t (start) * kTaps + size_t (k)) * 8 + size_t (j)] =
                        ((j + start) % 2 == 0 ? whole : half)[k];
    }

    fill = 64;
    ready = true;
}

void Resampler::push (const float* input, int n)
{
    if (n <= 0 || history.empty())
        return;

    const int cap = int (history.size());
    if (n > cap)
    {
        input += n - cap;
        n = cap;
        fill = 0;
        position = 31.0;
    }

    if (fill + n > cap)
    {
        const int d = std::min (fill + n - cap, fill);
        std::memmove (history.data(), history.data() + d, size_t (fill - d) * sizeof (float));
        fill -= d;
        position = std::max (31.0, position - d);
    }

    std::memcpy (history.data() + fill, input, size_t (n) * sizeof (float));
    fill += n;
}

int Resampler::pull (float* output, int max)
{
    int produced = 0;
    const float* h = history.data();

    if (identity)
    {
        while (produced < max)
        {
            const int i = int (std::floor (position));
            if (i >= fill - 32 || i < 31)
                break;
            output[produced++] = h[i];
            position += step;
        }
    }
    else
    {
        // Up to eight outputs at a time: each one's sum runs in tap order as it would alone, and the
        // eight independent sums keep the adder busy where one would wait on its own additions.
        constexpr int lanes = 8;
        alignas (32) float mixed[lanes][kTaps];
        const float* rows[lanes];
        const float* xs[lanes];
        // A ratio of two in whole batches: the positions fall on whole and half samples, on rows 0
        // and kPhases / 2 of the table, and the eight outputs' inputs are a run of the history.
        if (step == 0.5 && ! halfLanes.empty())
        {
            while (produced + lanes <= max)
            {
                const double frac = position - std::floor (position);
                const int last = int (std::floor (position + 7 * step));
                if ((frac != 0.0 && frac != 0.5) || int (std::floor (position)) < 31 || last >= fill - 32)
                    break;
                pullHalfSteps (output + produced, frac == 0.0 ? 0 : 1);
                produced += lanes;
            }
        }
        else if (step == 2.0)
        {
            while (produced + lanes <= max)
            {
                const int last = int (std::floor (position + 7 * step));
                if (position != std::floor (position) || int (position) < 31 || last >= fill - 32)
                    break;
                pullDoubleSteps (output + produced);
                produced += lanes;
            }
        }
        while (produced < max)
        {
            int n = 0;
            while (n < lanes && produced + n < max)
            {
                const int i = int (std::floor (position));
                if (i >= fill - 32 || i < 31)
                    break;
                const double f = (position - i) * kPhases;
                const int q = std::min (std::max (int (f), 0), kPhases - 1);
                const float t = float (f - q);
                const float* c0 = table.data() + size_t (q) * kTaps;
                if (t == 0.0f)
                {
                    // On a row of the table (every position of a whole-number ratio): its taps as
                    // they are, which is what the interpolation gives there.
                    rows[n] = c0;
                }
                else
                {
                    const float* c1 = c0 + kTaps;
                    for (int k = 0; k < kTaps; ++k)
                        mixed[n][k] = c0[k] + (c1[k] - c0[k]) * t;
                    rows[n] = mixed[n];
                }
                xs[n] = h + (i - 31);
                position += step;
                ++n;
            }
            if (n == 0)
                break;
            float acc[lanes] = {};
            if (n == lanes)
            {
                for (int k = 0; k < kTaps; ++k)
                    for (int j = 0; j < lanes; ++j)
                        acc[j] += rows[j][k] * xs[j][k];
            }
            else
            {
                for (int k = 0; k < kTaps; ++k)
                    for (int j = 0; j < n; ++j)
                        acc[j] += rows[j][k] * xs[j][k];
            }
            for (int j = 0; j < n; ++j)
                output[produced + j] = acc[j];
            produced += n;
            if (n < lanes)
                break;
        }
    }

    const int d = std::min (int (std::floor (position)) - 31, fill);
    if (d > 0)
    {
        std::memmove (history.data(), history.data() + d, size_t (fill - d) * sizeof (float));
        fill -= d;
        position -= d;
    }
    return produced;
}

void Resampler::pullHalfSteps (float* output, int start)
{
    // Output j reads from sample floor (position + j / 2) - 31: with the first on a whole sample
    // the run a0 a0 a1 a1 a2 a2 a3 a3, from half-way a0 a1 a1 a2 a2 a3 a3 a4.
    const float* x = history.data() + (int (std::floor (position)) - 31);
    const float* coefficients = halfLanes.data() + size_t (start) * kTaps * 8;
    Lanes8 acc = {};
    if (start == 0)
    {
        for (int k = 0; k < kTaps; ++k)
        {
            const Lanes4 a = *reinterpret_cast<const Lanes4At*> (x + k);
            const Lanes8 v = __builtin_shufflevector (a, a, 0, 0, 1, 1, 2, 2, 3, 3);
            acc += *reinterpret_cast<const Lanes8At*> (coefficients + 8 * k) * v;
        }
    }
    else
    {
        for (int k = 0; k < kTaps; ++k)
        {
            const Lanes4 a = *reinterpret_cast<const Lanes4At*> (x + k),
                         b = *reinterpret_cast<const Lanes4At*> (x + k + 1);
            const Lanes8 v = __builtin_shufflevector (a, b, 0, 1, 4, 2, 5, 3, 6, 7);
            acc += *reinterpret_cast<const Lanes8At*> (coefficients + 8 * k) * v;
        }
    }
    std::memcpy (output, &acc, sizeof acc);
    position += 8 * step;
}

void Resampler::pullDoubleSteps (float* output)
{
    // Output j reads from sample position + 2j - 31, on row 0 of the table.
    const float* x = history.data() + (int (position) - 31);
    const float* row = table.data();
    Lanes8 acc = {};
    for (int k = 0; k < kTaps; ++k)
    {
        const Lanes8 a = *reinterpret_cast<const Lanes8At*> (x + k),
                     b = *reinterpret_cast<const Lanes8At*> (x + k + 7);
        const Lanes8 v = __builtin_shufflevector (a, b, 0, 2, 4, 6, 9, 11, 13, 15);
        acc += row[k] * v;
    }
    std::memcpy (output, &acc, sizeof acc);
    position += 8 * step;
}

int Resampler::skip (int max)
{
    int passed = 0;
    while (passed < max)
    {
        const int i = int (std::floor (position));
        if (i >= fill - 32 || i < 31)
            break;
        position += step;
        ++passed;
    }

    const int d = std::min (int (std::floor (position)) - 31, fill);
    if (d > 0)
    {
        std::memmove (history.data(), history.data() + d, size_t (fill - d) * sizeof (float));
        fill -= d;
        position -= d;
    }
    return passed;
}

void Resampler::reset()
{
    if (! ready || history.size() < 64)
        return;
    std::fill (history.begin(), history.begin() + 64, 0.0f);
    fill = 64;
    position = 32.0;
}

} // namespace brightloom::nam
