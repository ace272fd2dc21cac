/*
 * Finds the pitch of one snapshot by autocorrelation, steadies it for a needle display and tells
 * mains hum from a played note. prepare has to run first, because it sets the rate, decimation and
 * filter the rest relies on. With the snapshot filled, estimate gives a raw frequency and level a
 * loudness. publish turns raw frequencies into a median frequency and smoothed cents, and trackHum
 * judges that published frequency together with a history of levels, so it works with the value of
 * the latest publish. Times are 32-bit millisecond counts that may wrap, so they are compared by
 * unsigned subtraction.
 */
#include "tuner/PitchState.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::tuner
{
namespace
{
/** Normalised squared difference of x at one lag, from the running energy sums. */
double nsdfAt (const float* x, const double* energy, int n, int lag) noexcept
{
    // Twice the product sum is divided by the energy of both overlapping parts: energy[n - lag]
    // covers the head, energy[n] - energy[lag] the tail. That keeps the result within -1..1 at any
    // loudness, apart from rounding, and a perfectly repeating signal reaches 1 at its period.
    double num = 0.0;
    for (int i = 0; i < n - lag; ++i)
        num += static_cast<double> (x[i]) * static_cast<double> (x[i + lag]);
    num *= 2.0;
    const double den = energy[n - lag] + energy[n] - energy[lag];
    // Silence in both parts would divide zero by zero, so it counts as no correlation.
    return den > 1e-12 ? num / den : 0.0;
}

/** Offset of the vertex of the parabola through three neighbours, clamped to +-1. */
template <typename T>
double vertexOffset (T l, T c, T r) noexcept
{
    // With l = 0.8, c = 1.0 and r = 0.9, d is -0.3 and the offset 0.5 * -0.1 / -0.3 = 0.17,
    // towards the higher neighbour. Three points on a line have no vertex and give 0.
    const double d = static_cast<double> (l) - 2.0 * static_cast<double> (c) + static_cast<double> (r);
    if (std::abs (d) <= 1e-12)
        return 0.0;
    return std::clamp (0.5 * (static_cast<double> (l) - static_cast<double> (r)) / d, -1.0, 1.0);
}

/** Age of a reading in ms (wrapping counter). */
std::int64_t ageOf (const PitchState::Reading& r, std::uint32_t now) noexcept
{
    // The subtraction is done in 32 bits before widening, so a reading at 4294967290 seen at 10 is
    // 16 ms old, not negative.
    return static_cast<std::int64_t> (static_cast<std::uint32_t> (now - r.ms));
}
} // namespace

void PitchState::prepare (double deviceRate)
{
    // The floor keeps the filter and decimation usable for a zero or tiny rate; preparedRate below
    // keeps the rate as it was passed in.
    inputRate = std::max (deviceRate, 8000.0);
    // Aims at about 12 kHz: 48000 Hz gives 4, and 44100 Hz gives 3.675, rounded to 4, for an
    // analysis rate of 11025 Hz.
    decimation = std::max (1, static_cast<int> (std::lround (inputRate / 12000.0)));

    // A fourth-order Butterworth at 1500 Hz; the divisors are 2 Q of its two sections.
    const double divisors[2] { 1.0823922, 2.61312592 };
    for (int k = 0; k < 2; ++k)
        lowPass[k] = dsp::biquad::cookbook (dsp::biquad::Shape::lowPass, 1500.0, inputRate, divisors[k] / 2.0);

    // These are the largest sizes estimate asks for, so its resize calls stay within capacity.
    // Lags reach at most half the samples, hence the size of nsdf.
    decimated.reserve (maxDecimated);
    nsdf.reserve (maxDecimated / 2 + 1);
    energy.reserve (maxDecimated + 1);
    refine.reserve (768);
    preparedRate = deviceRate;
    recent.clear();
    recent.reserve (5);

    frequency = 0.0f;
    cents = 0.0f;
    // A zero count sends the next trackHum that has a level into its restart branch, which also
    // forgets the hum level and restarts the idle clock.
    readingCount = 0;
    humState = 0;
    humHz = 0;
}

// The period is the lag of the first strong peak of the normalised autocorrelation, then sharpened
// by measuring several periods at once. Each failed test returns 0, which publish takes as no
// estimate.
float PitchState::estimate()
{
    if (decimation > 128)
        return 0.0f;

    // Low-pass (two transposed direct form II sections from rest) and keep every decimation-th
    // output, only the last maxDecimated of them.
    const int outputs = Ring::size / decimation;
    const int n = std::min (outputs, maxDecimated);
    // Skipping the earliest outputs keeps the newest part of the snapshot and gives the filter,
    // which starts from rest, time to settle whenever there are more outputs than fit.
    const int firstKept = outputs - n;
    decimated.resize (static_cast<std::size_t> (n));
    dsp::BiquadState<dsp::BiquadForm::doubleState> states[2];
    int phase = 0, outIndex = 0;
    for (int i = 0; i < Ring::size; ++i)
    {
        double v = snapshot[i];
        for (int k = 0; k < 2; ++k)
            v = states[k].tick (lowPass[k], v);
        if (++phase == decimation)
        {
            phase = 0;
            if (outIndex >= firstKept)
                decimated[static_cast<std::size_t> (outIndex - firstKept)] = static_cast<float> (v);
            ++outIndex;
        }
    }
    // Must come before the divisions by n below.
    if (n <= 0)
        return 0.0f;

    float* x = decimated.data();
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += x[i];
    // A constant offset would hold the correlation above zero at every lag, and the search for the
    // first zero crossing would then fail.
    const auto mean = static_cast<float> (sum / n);
    double squares = 0.0;
    for (int i = 0; i < n; ++i)
    {
        x[i] -= mean;
        squares += static_cast<double> (x[i]) * x[i];
    }
    const double rms = std::sqrt (squares / n);
    if (floorGain > rms)
        return 0.0f;

    // energy[i] is the sum of the first i squares, so it has one entry more than there are
    // samples, and the energy of any stretch is one subtraction.
    energy.resize (static_cast<std::size_t> (n) + 1);
    energy[0] = 0.0;
    for (int i = 0; i < n; ++i)
        energy[static_cast<std::size_t> (i) + 1] = energy[static_cast<std::size_t> (i)] + static_cast<double> (x[i]) * x[i];

    const double a = inputRate / decimation;
    const int minLag = std::max (2, static_cast<int> (std::floor (a / 1600.0)));
    const double longest = a / lowestHz;
    // At 12000 Hz and a lowest pitch of 25 Hz the longest lag is 480. The cap at n / 2 leaves at
    // least half the samples overlapping. An infinite quotient, from a lowest pitch of zero, falls
    // back to that cap, and the 1e9 limit keeps the conversion to int in range.
    const int maxLag = std::min (n / 2, std::isfinite (longest) ? static_cast<int> (std::min (longest, 1.0e9)) : n / 2);
    if (maxLag <= minLag + 2)
        return 0.0f;

    nsdf.resize (static_cast<std::size_t> (maxLag) + 1);
    nsdf[0] = 1.0f;
    for (int t = 1; t <= maxLag; ++t)
        nsdf[static_cast<std::size_t> (t)] = static_cast<float> (nsdfAt (x, energy.data(), n, t));

    // The correlation starts at 1 at lag 0 and slopes down from there. Only lags after its first
    // drop to zero or below can show a real repetition; without such a drop there is no period to
    // find.
    int t0 = 0;
    for (int t = 1; t <= maxLag; ++t)
        if (nsdf[static_cast<std::size_t> (t)] <= 0.0f)
        {
            t0 = t;
            break;
        }
    if (t0 == 0)
        return 0.0f;
    const int start = std::max (t0, minLag);
    if (start >= maxLag)
        return 0.0f;

    const float* f = nsdf.data();
    auto isKeyMaximum = [f] (int t) { return f[t] > f[t - 1] && f[t] >= f[t + 1]; };
    float best = 0.0f;
    for (int t = start; t < maxLag; ++t)
        if (isKeyMaximum (t))
            best = std::max (best, f[t]);
    if (best <= 0.0f)
        return 0.0f;
    // A periodic sound peaks again at multiples of its period, sometimes slightly higher. With
    // 0.95 at lag 109 and 0.97 at lag 218 the threshold is 0.873, so the earlier lag wins and the
    // pitch does not fall an octave.
    const float threshold = 0.9f * best;
    int peak = 0;
    for (int t = start; t < maxLag; ++t)
        if (isKeyMaximum (t) && f[t] >= threshold)
        {
            peak = t;
            break;
        }
    if (peak == 0)
        return 0.0f;

    const float l = f[peak - 1], c = f[peak], r = f[peak + 1];
    const double delta = vertexOffset (l, c, r);
    // This is the height of the parabola at its vertex, capped at 1 because interpolation can
    // overshoot. Below 0.85 the sound is not periodic enough to name a pitch.
    const double clarity = std::min (1.0, static_cast<double> (c) - 0.25 * (static_cast<double> (l) - r) * delta);
    if (clarity < 0.85)
        return 0.0f;
    double period = peak + delta;

    // Refinement: the same peak measured several periods out.
    const int k = static_cast<int> (n / (2.0 * period));
    if (k >= 2)
    {
        // For a period of 109.1 samples and n = 3072, k is 14 and kk 8. The span is then 873, w 27
        // and s 845, so lags 845 to 901 are scanned, a quarter period and one spare lag either
        // side.
        const int kk = std::min (k, 8);
        const int span = static_cast<int> (std::lround (period * kk));
        const int w = std::max (2, static_cast<int> (0.25 * period));
        const int s = span - w - 1;
        // The last lag read is span + w + 1, which has to stay below n, and the first must be
        // positive.
        if (span + w < n - 1 && s > 0)
        {
            const int count = 2 * w + 3;
            refine.resize (static_cast<std::size_t> (count));
            for (int j = 0; j < count; ++j)
                refine[static_cast<std::size_t> (j)] = nsdfAt (x, energy.data(), n, s + j);
            // The search leaves out both end entries, so g[j - 1] and g[j + 1] exist.
            int j = 1;
            for (int i = 2; i <= 2 * w + 1; ++i)
                if (refine[static_cast<std::size_t> (i)] > refine[static_cast<std::size_t> (j)])
                    j = i;
            const double* g = refine.data();
            // Dividing by kk also divides the lag error: 0.1 of a sample over 8 periods becomes
            // 0.0125. If the far peak is weak or not a true maximum, the first period stands.
            if (g[j] > g[j - 1] && g[j] > 0.75 * clarity && g[j] >= g[j + 1])
                period = (s + j + vertexOffset (g[j - 1], g[j], g[j + 1])) / kk;
        }
    }
    return period > 0.0 ? static_cast<float> (a / period) : 0.0f;
}

// Subtracting the squared mean takes out any constant offset, so only the moving part of the
// signal counts.
float PitchState::level() const noexcept
{
    // 100 ms at 48000 Hz is 4800 samples; the clamp limits this to the snapshot and keeps the
    // divisor at least 1.
    const int u = static_cast<int> (std::clamp<long> (std::lround (preparedRate * 100.0 / 1000.0), 1, Ring::size));
    double sum = 0.0, squares = 0.0;
    for (int i = Ring::size - u; i < Ring::size; ++i)
    {
        sum += snapshot[i];
        squares += static_cast<double> (snapshot[i]) * snapshot[i];
    }
    const double mean = sum / u;
    // Rounding can push the variance of a constant signal just below zero, which the square root
    // must not see.
    return static_cast<float> (std::sqrt (std::max (0.0, squares / u - mean * mean)));
}

void PitchState::publish (float estimateHz, std::uint32_t nowMs)
{
    bool fresh = false;
    if (estimateHz > 0.0f)
    {
        // After a gap of more than 100 ms the estimate belongs to a new note, so old values must
        // not enter the median, and the cents jump to the new value instead of gliding.
        if (recent.empty() || nowMs - lastEstimateMs > 100u)
        {
            recent.clear();
            fresh = true;
        }
        // Making room before the push keeps the size at 5 or less, within the reserved capacity.
        if (recent.size() >= 5)
            recent.erase (recent.begin());
        recent.push_back (estimateHz);
        lastEstimateMs = nowMs;
    }
    else if (recent.empty() || nowMs - lastEstimateMs > 700u)
    {
        recent.clear();
        frequency = 0.0f;
        return;
    }

    // Median (the upper one for even sizes) by insertion into a small sorted copy.
    float sorted[5] {};
    const int size = static_cast<int> (std::min<std::size_t> (recent.size(), 5));
    for (int i = 0; i < size; ++i)
    {
        const float v = recent[static_cast<std::size_t> (i)];
        int j = i;
        for (; j > 0 && sorted[j - 1] > v; --j)
            sorted[j] = sorted[j - 1];
        sorted[j] = v;
    }
    // A single octave slip does no harm: 110, 220 and 110.2 give 110.2. The history is never empty
    // here, so the entry is a real estimate.
    frequency = sorted[size / 2];

    float c = 0.0f;
    if (frequency > 0.0f)
    {
        // Note numbers in semitones, with 69 at the reference. With a reference of 440 Hz, 442 Hz
        // is 69.078, or about 7.8 cents above the nearest note.
        const float v = 12.0f * std::log2 (frequency / referenceHz) + 69.0f;
        c = (v - static_cast<float> (std::lroundf (v))) * 100.0f;
    }
    if (! fresh)
        c = cents + 0.3f * (c - cents);
    cents = c;
}

// Runs a small state machine over the level history. A hum holds its level for long stretches,
// whereas a note starts with a jump and then dies away. Only the steady state allows a mains
// frequency to be reported.
void PitchState::trackHum (float g, std::uint32_t now)
{
    // Readings newest first: index k = 0 is the newest.
    auto at = [this] (int k) -> const Reading& { return readings[(readingHead - k + historySize) % historySize]; };
    // The reading nearest to the given age, within 30 ms; on equal distance the newer one.
    auto nearestTo = [&] (std::int64_t age) -> const Reading* {
        const Reading* found = nullptr;
        std::int64_t bestDistance = 31;
        for (int k = 0; k < readingCount; ++k)
        {
            const auto d = std::abs (ageOf (at (k), now) - age);
            if (d <= 30 && d < bestDistance)
            {
                bestDistance = d;
                found = &at (k);
            }
        }
        return found;
    };
    // Highest and lowest level of readings aged lo..hi ms; false when there are none.
    auto range = [&] (std::int64_t lo, std::int64_t hi, float& high, float& low) {
        bool any = false;
        for (int k = 0; k < readingCount; ++k)
        {
            const auto age = ageOf (at (k), now);
            if (age < lo || age > hi)
                continue;
            const float l = at (k).levelDb;
            high = any ? std::max (high, l) : l;
            low = any ? std::min (low, l) : l;
            any = true;
        }
        return any;
    };
    // Level slope in dB per second over readings aged up to maxAge; false when undefined.
    auto slope = [&] (std::int64_t maxAge, double& result) {
        double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        for (int k = 0; k < readingCount; ++k)
        {
            const auto age = ageOf (at (k), now);
            if (age > maxAge)
                continue;
            // Time counts backwards from now, so a falling level gives a negative slope.
            const double x = -static_cast<double> (age) / 1000.0;
            const double y = at (k).levelDb;
            n += 1.0;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double d = n * sxx - sx * sx;
        // Eight readings are the least for a usable line, and d is zero when all of them have the
        // same age.
        if (n < 8.0 || d <= 0.0)
            return false;
        result = (n * sxy - sx * sy) / d;
        return true;
    };
    auto classify = [this] {
        humHz = 0;
        if (humState != 2 || frequency <= 0.0f)
            return;
        // The first four entries are multiples of 50 Hz, the rest of 60 Hz. At 100 Hz the 3.5 cent
        // tolerance is only about 0.2 Hz, so a note close to a mains frequency rarely passes.
        static constexpr double classes[] { 50, 100, 150, 200, 60, 120, 180, 240 };
        for (int i = 0; i < 8; ++i)
            if (std::abs (1200.0 * std::log2 (frequency / classes[i])) <= 3.5)
            {
                humHz = i < 4 ? 50 : 60;
                return;
            }
    };

    // Without a level the history and state stay as they are; only the class follows the current
    // frequency.
    if (g < 0.0f)
    {
        classify();
        return;
    }

    bool fresh = false;
    // Readings older than 1.5 s say nothing about the present sound, so the tracker starts over.
    if (readingCount == 0 || ageOf (at (0), now) >= 1501)
    {
        readingCount = 0;
        humState = 0;
        humLevelDb = -1000.0f;
        idleMs = now;
        fresh = true;
    }

    // The lower limit of 1e-8 avoids the logarithm of zero and makes silence -160 dB.
    const float L = 20.0f * std::log10 (std::max (g, 1e-8f));

    const Reading* r100 = nearestTo (100);
    const Reading* r200 = nearestTo (200);
    // An onset is a jump, not a swell: a rise of 3 dB in the last 100 ms after less than 1 dB in
    // the 100 ms before. Levels of -34.5, -34 and now -30 dB qualify.
    const bool onset = r100 != nullptr && L - r100->levelDb >= 3.0f && (r200 == nullptr || r100->levelDb - r200->levelDb < 1.0f);
    const bool falling = r100 != nullptr && r100->levelDb - L >= 3.0f;

    const Reading* r300 = readingCount > 0 ? nearestTo (300) : nullptr;
    float hi = 0.0f, lo = 0.0f;
    const bool anyOld = readingCount > 0 && range (300, 1100, hi, lo);

    const bool levelKnown = humLevelDb > -1000.0f && belowLevelMs == 0;

    bool changed = false, dip = false;
    if (humState == 2 && r300 != nullptr && (! anyOld || hi - lo <= 0.1f))
    {
        // After a stretch flat to 0.1 dB, a change of 1 dB or more than 1 cent against 300 ms ago
        // is enough to end the steady state.
        changed = std::abs (L - r300->levelDb) >= 1.0f;
        if (! changed && r300->hz > 0.0f && frequency > 0.0f)
            changed = std::abs (1200.0 * std::log2 (static_cast<double> (frequency) / r300->hz)) > 1.0;
    }
    else if (humState != 2 && r100 != nullptr && r200 != nullptr && L - r100->levelDb >= 1.5f)
    {
        // A fall followed by a rise of at least 1.5 dB is taken as a new stroke on a string that
        // still sounds.
        dip = r200->levelDb > r100->levelDb;
    }

    auto goIdle = [&] { humState = 0; idleMs = now; };
    auto goAttack = [&] { humState = 1; attackMs = now; };
    if (onset)
    {
        // A jump that stays under 3 dB above the remembered hum level is treated as hum coming
        // back, so it goes to idle and not to attack.
        if (humState == 2 && levelKnown && L < humLevelDb + 3.0f)
            goIdle();
        else
            goAttack();
    }
    else if (dip)
    {
        goAttack();
    }
    else if (humState == 2 && (falling || changed))
    {
        goIdle();
    }

    // Calls less than 20 ms after the last new entry overwrite the newest one. The 256 entries
    // therefore span about 5 s even with frequent calls, well beyond the 2.5 s windows used below.
    if (fresh || now - lastReadingMs >= 20u)
    {
        readingHead = (readingHead + 1) % historySize;
        readingCount = std::min (readingCount + 1, historySize);
        lastReadingMs = now;
    }
    readings[readingHead] = { now, L, frequency };

    float steadyHigh = 0.0f, steadyLow = 0.0f;
    const bool steady = ! range (0, 800, steadyHigh, steadyLow) || steadyHigh - steadyLow <= 0.1f;

    double longSlope = 0.0;
    const bool longDefined = slope (2499, longSlope);
    if (humState == 1 || humState == 0)
    {
        const std::uint32_t t = now - (humState == 1 ? attackMs : idleMs);
        // The attack times are 150 ms longer than the idle ones, so the 800 ms flatness window and
        // the 2.5 s slope window leave out the first moments of a stroke. A level that wavers can
        // still become steady after the longer wait, if it hardly falls.
        const std::uint32_t settle = humState == 1 ? 950u : 800u;
        const std::uint32_t patience = humState == 1 ? 2650u : 2500u;
        if (t >= settle && steady)
            humState = 2;
        else if (t >= patience && longDefined && longSlope > -0.1)
            humState = 2;
    }
    else if (humState == 2)
    {
        // The oldest reading younger than 2500 ms, the decay scan, then the slopes.
        int oldest = -1;
        for (int k = 0; k < readingCount; ++k)
            if (ageOf (at (k), now) <= 2499)
                oldest = k;
        const bool longEnough = oldest >= 0 && ageOf (at (oldest), now) >= 2400;

        bool decays = longEnough;
        float m = 1000.0f;
        // Goes from oldest to newest with the lowest level so far in m. A reading more than 0.5 dB
        // above it means the level rose again, which a dying note does not do.
        for (int k = oldest; decays && k >= 0; --k)
        {
            const Reading& r = at (k);
            if (r.levelDb > m + 0.5f)
                decays = false;
            if (decays && k < readingCount - 1)
            {
                // Compares with the first reading at least 100 ms earlier: a drop of 3 dB in that
                // time is too abrupt for a ringing string.
                for (int e = k + 1; e < readingCount; ++e)
                    if (static_cast<std::uint32_t> (r.ms - at (e).ms) >= 100u)
                    {
                        if (at (e).levelDb >= r.levelDb + 3.0f)
                            decays = false;
                        break;
                    }
            }
            m = std::min (m, r.levelDb);
        }

        double shortSlope = 0.0;
        const bool shortDefined = slope (799, shortSlope);
        const bool longFlat = longDefined && longSlope > -0.25;
        const bool shortFlat = shortDefined && shortSlope > -0.25;
        const bool nearHum = humLevelDb > -1000.0f && L >= humLevelDb - 2.5f;
        // Leaves the steady state only when all signs point to a slowly fading note. A fall of 1
        // dB per second fails both flatness tests, while a level close to or above the known hum
        // level keeps the state.
        if (longEnough && ! longFlat && ! shortFlat && decays && ! nearHum)
            goIdle();
    }

    classify();

    // A remembered hum level survives short drops and is forgotten after 2.5 s spent more than 3
    // dB below it. A belowLevelMs of 0 means no drop is being timed.
    if (humLevelDb > -1000.0f && L < humLevelDb - 3.0f)
    {
        if (belowLevelMs == 0)
            belowLevelMs = now;
        else if (now - belowLevelMs >= 2500u)
            humLevelDb = -1000.0f;
    }
    else
    {
        belowLevelMs = 0;
        float high = 0.0f, low = 0.0f;
        // The level is learned only while a mains class is set and the last 800 ms stay within 1
        // dB. It can only rise until it is forgotten.
        if (humHz != 0 && (readingCount <= 0 || ! range (0, 800, high, low) || high - low <= 1.0f))
            humLevelDb = std::max (L, humLevelDb);
    }
}
} // namespace zephyramp::tuner
