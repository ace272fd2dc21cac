/*
 * Filters and decimates new ring samples into a history, detects plucks from high-pass energy, and
 * starts or resumes an analysis on a window of that history. Mains hum is measured from the same
 * history, at plucks and in steady stretches, and copied into each run. Positions are absolute
 * counts of decimated samples, wrapped only when the history is indexed. Tuner::prepare must come
 * first because it allocates the work record; until then pump and measureHum do nothing. A run
 * that exhausts the work budget stays marked as running and continues on the next pump.
 */
#include "tuner/PolyAnalysis.h"

#include "dsp/BitReverse.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace zephyramp::tuner
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Compared with workDone between analysis steps; a Hann DFT, for instance, adds 8 units per
// sample.
constexpr double workBudget = 2000000.0;

void clearSlot (StringSlot& slot, double targetHz) noexcept
{
    slot = StringSlot {};
    slot.targetHz = static_cast<float> (targetHz);
}
} // namespace

// Defaulted here rather than in the header, because destroying the unique_ptr needs the complete
// PolyWork type.
PolyState::PolyState() = default;
PolyState::~PolyState() = default;
PolyState::PolyState (PolyState&&) noexcept = default;
PolyState& PolyState::operator= (PolyState&&) noexcept = default;

void PolyState::notesRebuilt() noexcept
{
    if (work != nullptr)
        work->running = false;
}

// omega is in radians per decimated sample, so pi corresponds to half the analysis rate.
double PolyEngine::hzOf (double omega) const noexcept { return t.analysisRate * omega / (2.0 * pi); }
double PolyEngine::omegaOf (double hz) const noexcept { return 2.0 * pi * hz / t.analysisRate; }
int PolyEngine::count() const noexcept { return std::clamp (t.tuning.count, 0, 6); }

// In-place radix-2 transform without scaling. n must be a power of two no larger than maxFft: the
// twiddle table is built for maxFft, and shorter spans step through it with a stride.
void PolyEngine::fft (Complex* data, int n) noexcept
{
    dsp::bitReversePermute (data, n);
    for (int span = 2; span <= n; span <<= 1)
    {
        const int half = span >> 1;
        const int stride = PolyWork::maxFft / span;
        for (int base = 0; base < n; base += span)
            for (int j = 0; j < half; ++j)
            {
                const Complex u = data[base + j];
                const Complex v = data[base + j + half] * w.twiddles[static_cast<std::size_t> (j * stride)];
                data[base + j] = u + v;
                data[base + j + half] = u - v;
            }
    }
}

// Evaluates one frequency that need not lie on an FFT bin. The sum is not normalised: a sine of
// amplitude A at hz gives a magnitude near A * length / 4, the same scale as the spectrum in
// measureHum. The samples must still be in the history.
Complex PolyEngine::hannDft (std::uint64_t start, int length, double hz) noexcept
{
    Complex sum {};
    if (length <= 0)
        return sum;
    const Complex step = std::polar (1.0, -2.0 * pi * hz / t.analysisRate);
    Complex rot (1.0, 0.0);
    for (int k = 0; k < length; ++k)
    {
        const double win = 0.5 - 0.5 * std::cos (2.0 * pi * k / length);
        sum += win * sample (start + static_cast<std::uint64_t> (k)) * rot;
        rot *= step;
        if ((k & 255) == 255) // keep the rotation on the unit circle
            rot /= std::abs (rot);
    }
    w.workDone += 8.0 * length;
    return sum;
}

//==============================================================================
void Tuner::prepare (double deviceRate)
{
    poly.preparedRate = deviceRate;
    poly.work = std::make_unique<PolyWork>();
    PolyWork& w = *poly.work;

    w.inputRate = std::max (deviceRate, 8000.0);
    // Aims at about 2400 Hz with a whole-number ratio: 48000 Hz gives 20 and exactly 2400 Hz,
    // 44100 Hz gives 18 and 2450 Hz. Code that needs a duration must use analysisRate, not 2400.
    w.decimation = std::max (1, static_cast<int> (std::lround (w.inputRate / 2400.0)));
    analysisRate = w.inputRate / w.decimation;

    namespace biquad = dsp::biquad;
    const double w0 = 2.0 * pi * 0.36 * analysisRate / w.inputRate;
    // Twice the section Qs of an eighth-order Butterworth low pass, hence the halving below. Its
    // cutoff is 0.36 of the decimated rate, the same limit that caps bandTopHz.
    const double twoQ[4] = { 1.01959116, 1.20268978, 1.79995244, 5.1258309 };
    for (int s = 0; s < 4; ++s)
        w.antiAlias[s] = biquad::cookbookAt (biquad::Shape::lowPass, w0, twoQ[s] / 2.0);
    w.clickFilter = biquad::cookbook (biquad::Shape::highPass, std::min (0.2 * w.inputRate, 1000.0), w.inputRate, 1.41421356 / 2.0);

    // Durations in decimated samples: 0.25 s of settling after a pluck, a window of at least 1 s,
    // 0.2 s between reruns and 10 ms energy blocks. At 2400 Hz these are 600, 2400, 480 and 24.
    w.settleSamples = std::lround (0.25 * analysisRate);
    w.minWindow = static_cast<std::int32_t> (std::lround (analysisRate));
    w.rerunSamples = std::lround (0.2 * analysisRate);
    w.blockLength = std::max (4, static_cast<int> (std::lround (0.01 * analysisRate)));
    // One-pole coefficients per decimated sample, with time constants of 8 ms for click energy and
    // 50 ms for level.
    w.clickAlpha = 1.0 - std::exp (-1.0 / (0.008 * analysisRate));
    w.levelAlpha = 1.0 - std::exp (-1.0 / (0.05 * analysisRate));

    w.history.assign (PolyWork::historySize, 0.0f);
    w.chunk.assign (PolyWork::chunkSize, 0.0f);
    w.spectrum.assign (PolyWork::maxFft, Complex {});
    w.magnitudes.assign (PolyWork::maxFft / 2 + 1, 0.0);
    w.twiddles.resize (PolyWork::maxFft / 2);
    for (int k = 0; k < PolyWork::maxFft / 2; ++k)
        w.twiddles[static_cast<std::size_t> (k)] = std::polar (1.0, -2.0 * pi * k / PolyWork::maxFft);
    w.passSpectrum.assign (PolyWork::maxFft, Complex {});
    w.passMagnitudes.assign (PolyWork::maxFft / 2 + 1, 0.0);
    w.scratchA.assign (PolyWork::maxFft / 2 + 1, 0.0);
    w.scratchB.assign (PolyWork::maxFft / 2 + 1, 0.0);
    w.bandResidual.assign (PolyWork::maxBand, Complex {});
    w.memberModels.assign (PolyWork::maxMembers * 4 * PolyWork::maxBand, Complex {});
    w.columnsRe.assign (32768, 0.0);
    w.columnsIm.assign (32768, 0.0);
    w.normal.assign (1024, 0.0);
    w.factor.assign (1024, 0.0);

    // This reset fills the slots from the previous stringHz, so buildNotes has to follow: it
    // recomputes the frequencies, uses the new analysisRate for the band limit and resets the
    // slots again.
    resetPolyOutputs();
    buildNotes();
    w.running = false;
}

void Tuner::resetPolyOutputs()
{
    if (poly.work != nullptr)
    {
        PolyWork& w = *poly.work;
        for (auto& state : w.antiAliasState)
            state.clear();
        w.clickState.clear();
        w.clickSum = 0.0;
        w.phaseCount = 0;
        w.decimatedCount = 0;
        w.clickFast = w.clickSlow = 0.0;
        w.blockFill = 0;
        w.blockCount = 0;
        std::fill (std::begin (w.blockEnergies), std::end (w.blockEnergies), 0.0);
        w.plucked = false;
        w.lastPluck = 0;
        w.lastStart = 0;
        w.pluckCount = 0;
        // Matches no pluck count, so the first analysis is not held back by the rerun interval.
        w.lastStartPluck = -1;
        w.humHz = 0.0;
        w.humHarmonics = 0;
        w.windowHumHz = 0.0;
        w.windowHumHarmonics = 0;
        w.running = false;
        w.level = 0.0;
        w.levelPeak = 0.0;
        w.peakArmed = false;
        w.lastSteady = 0;
        // Makes the next pump choose a fresh read position instead of continuing from the old one.
        w.readerStarted = false;
    }

    slotCount = std::clamp (tuning.count, 0, 6);
    for (int i = 0; i < 6; ++i)
        clearSlot (slots[i], stringHz[i]);
    poly.windowMs = 0.0f;
    poly.endSeconds = 0.0;
    poly.pluckId = 0;
    poly.singleString = false;
}

void Tuner::pump (const Ring& ring)
{
    if (poly.work == nullptr || poly.work->chunk.empty())
        return;
    PolyWork& w = *poly.work;
    const juce::ScopedNoDenormals noDenormals; // the filters ring down into denormals on silence

    const bool wasStarted = w.readerStarted;
    if (! wasStarted)
    {
        const std::uint32_t total = ring.total.load (std::memory_order_acquire);
        // The first read begins at most one chunk back, so audio older than that is not processed.
        // Anything reported as skipped on this first read does not count as lost input.
        w.readPos = total >= static_cast<std::uint32_t> (PolyWork::chunkSize) ? total - PolyWork::chunkSize : 0u;
        w.readerStarted = true;
    }

    const IncrementalRead read = readIncremental (ring, w.readPos, w.chunk.data(), PolyWork::chunkSize);
    const int n = read.copied;
    if (wasStarted && read.skipped > 0)
    {
        // Lost input: treated like a pluck, so the settle wait restarts and a running analysis stops.
        w.plucked = true;
        w.lastPluck = w.decimatedCount;
        w.running = false;
    }

    const auto pluckGap = static_cast<std::uint64_t> (0.15 * analysisRate);
    // Mean square of a sine whose amplitude is 0.03 times floorGain; quieter energy jumps are not
    // taken for plucks.
    const double pluckFloor = 0.5 * (0.03 * poly.floorGain) * (0.03 * poly.floorGain);
    PolyEngine engine { *this, w };

    for (int i = 0; i < n; ++i)
    {
        double x = w.chunk[static_cast<std::size_t> (i)];
        if (! std::isfinite (x))
            x = 0.0; // one bad sample would otherwise poison the filter states until the next prepare
        double y = x;
        for (int s = 0; s < 4; ++s)
            y = w.antiAliasState[s].tick (w.antiAlias[s], y);
        // Click energy is taken from the full-rate input, because the anti-alias filter removes
        // the high frequencies in which an attack shows.
        const double h = w.clickState.tick (w.clickFilter, x);
        w.clickSum += h * h;

        // The filters above must run on each input sample to keep their state right; only the last
        // output of each group of decimation samples is stored.
        if (++w.phaseCount < w.decimation)
            continue;
        w.phaseCount = 0;
        const auto yf = static_cast<float> (y);
        w.history[static_cast<std::size_t> (w.decimatedCount % PolyWork::historySize)] = yf;
        ++w.decimatedCount;

        const double m = w.clickSum / w.decimation;
        w.clickFast += (m - w.clickFast) * w.clickAlpha;
        // Smooths the already smoothed value again, so one isolated spike moves clickSlow less
        // than a sustained rise.
        w.clickSlow += (w.clickFast - w.clickSlow) * w.clickAlpha;
        w.level += (static_cast<double> (yf) * yf - w.level) * w.levelAlpha;
        w.levelPeak = std::max (w.levelPeak, w.level);

        if (++w.blockFill >= w.blockLength)
        {
            w.blockFill = 0;
            double largest = 0.0;
            // The maximum is taken before the new block is stored; otherwise the block would be
            // compared with itself and could never exceed twice the largest.
            for (double e : w.blockEnergies)
                largest = std::max (largest, e);
            // The ranges overlap and shift upwards, so the copy has to run from the end.
            std::copy_backward (std::begin (w.blockEnergies), std::end (w.blockEnergies) - 1, std::end (w.blockEnergies));
            w.blockEnergies[0] = w.clickSlow;
            ++w.blockCount;

            // A pluck needs more than twice the energy, about 3 dB, of each remembered block.
            if (w.clickSlow > 2.0 * largest && w.clickSlow > pluckFloor)
            {
                // A trigger within 0.15 s of the last one belongs to the same pluck. It still
                // moves lastPluck forward, which extends the settling time, but does not raise
                // pluckCount.
                if (! (w.plucked && w.decimatedCount - w.lastPluck <= pluckGap))
                {
                    ++w.pluckCount;
                    // Has to run before lastPluck is updated below, because measureHum starts no
                    // earlier than 0.1 s after lastPluck and would find no usable stretch.
                    engine.measureHum(); // looks at the stretch before this pluck
                    if (w.decimatedCount > pluckGap)
                    {
                        // Restarts the peak for this pluck, so the next hum measurement can tell
                        // how far the strings have died away.
                        w.peakArmed = true;
                        w.levelPeak = w.level;
                    }
                }
                w.plucked = true;
                w.lastPluck = w.decimatedCount;
            }
        }
        w.clickSum = 0.0;
    }

    const double w0 = w.workDone;
    const std::uint64_t now = w.decimatedCount;
    // measureHum records its time even when it gives up early, so this retries about once per
    // second rather than on each pump.
    if (now - w.lastSteady >= static_cast<std::uint64_t> (analysisRate))
        engine.measureHum();

    auto runAnalysis = [&]
    {
        // The budget is checked after a step, so each call makes at least one step and may overrun
        // by part of one. Returning early leaves running set.
        while (! engine.analyse())
            if (w.workDone - w0 >= workBudget)
                return;
    };

    if (w.running)
    {
        // A run may resume only while no newer pluck has been counted and its first sample has not
        // been overwritten in the history. Otherwise it is dropped and a new start is considered
        // below.
        if (w.runPluck == w.pluckCount && now - w.windowStart < PolyWork::historySize)
        {
            runAnalysis();
            return;
        }
        w.running = false;
    }

    // After a pluck the window starts once the settling time is over, so the earliest analysis
    // comes 1.25 s after it: 600 + 2400 = 3000 samples at 2400 Hz.
    const std::uint64_t base = w.plucked ? w.lastPluck + static_cast<std::uint64_t> (w.settleSamples) : 0u;
    if (now < base + static_cast<std::uint64_t> (w.minWindow))
        return;
    // Reruns for the same pluck wait 0.2 s; a new pluck skips this wait.
    if (w.lastStartPluck == w.pluckCount && now - w.lastStart < static_cast<std::uint64_t> (w.rerunSamples))
        return;
    // Uses the newest 4096 samples at most, about 1.7 s at 2400 Hz, and never reaches back before
    // base.
    const std::uint64_t start = std::max (base, now >= 4096 ? now - 4096 : std::uint64_t { 0 });
    const std::uint64_t length = now - start;
    if (length < static_cast<std::uint64_t> (w.minWindow))
        return;

    w.lastStart = now;
    w.lastStartPluck = w.pluckCount;
    w.pass = w.phase = w.sweep = 0;
    w.groupCursor = w.stringCursor = 0;
    w.retries = 0;
    w.retryPending = false;
    std::fill (std::begin (w.loud), std::end (w.loud), false);
    std::fill (&w.passDecays[0][0], &w.passDecays[0][0] + 12, 0.0);
    std::fill (std::begin (w.known), std::end (w.known), 0.0);
    std::fill (std::begin (w.stringDecay), std::end (w.stringDecay), 0.0);
    for (auto& block : w.results)
    {
        block = PolyResult {};
        for (int s = 0; s < 6; ++s)
            clearSlot (block.slots[s], stringHz[s]);
    }
    w.running = true;
    w.runPluck = w.pluckCount;
    w.windowStart = start;
    w.windowLength = static_cast<std::int32_t> (length);
    // Copied so that a hum measurement made while this run is spread over several pumps does not
    // change its values.
    w.windowHumHz = w.humHz;
    w.windowHumHarmonics = w.humHarmonics;
    w.windowSeconds = static_cast<double> (length) / analysisRate;
    runAnalysis();
}

void Tuner::measureHum()
{
    if (poly.work != nullptr)
        PolyEngine { *this, *poly.work }.measureHum();
}

bool Tuner::humPeakValid (const HumContext& context, double hz, double magnitude) const
{
    if (poly.work == nullptr)
        return false;
    // The engine takes a mutable Tuner, and the test adds to the work count although it leaves the
    // tuner's results alone.
    return PolyEngine { const_cast<Tuner&> (*this), *poly.work }.humPeakValid (context, hz, magnitude);
}

bool Tuner::analyse()
{
    // True also means there is nothing to do, so a loop that waits for a result ends.
    if (poly.work == nullptr || ! poly.work->running)
        return true;
    return PolyEngine { *this, *poly.work }.analyse();
}

//==============================================================================
void PolyEngine::measureHum() noexcept
{
    const double rate = t.analysisRate;
    const auto D = static_cast<std::int64_t> (w.decimatedCount);
    w.lastSteady = w.decimatedCount;

    // The stretch ends 50 ms back, to keep out the attack of a pluck just detected, and spans up
    // to 0.6 s. Less than 0.35 s is rejected: at 2400 Hz that means 840 to 1440 samples.
    const std::int64_t end = std::max<std::int64_t> (0, D - std::lround (0.05 * rate));
    std::int64_t start = std::max (std::max<std::int64_t> (0, D - 16383), std::max<std::int64_t> (0, end - std::lround (0.6 * rate)));
    if (w.plucked)
        start = std::max (start, static_cast<std::int64_t> (w.lastPluck) + std::lround (0.1 * rate));
    if (start >= end || end - start < std::lround (0.35 * rate))
        return;

    const int len = static_cast<int> (end - start);
    const int half = len / 2;
    const double duration = len / rate;
    const auto first = static_cast<std::uint64_t> (start);
    double e1 = 0.0, e2 = 0.0;
    for (int i = 0; i < len; ++i)
    {
        const double v = sample (first + static_cast<std::uint64_t> (i));
        (i < half ? e1 : e2) += v * v;
    }
    const double energy = e1 + e2;
    // The factor is -35 dB in power: while the stretch is louder than that relative to the peak
    // since the pluck, the strings still ring too strongly for hum to be judged.
    if (w.peakArmed && energy / len > w.levelPeak * 0.00031622776601683794)
        return;
    if (energy <= 0.0)
    {
        w.humHz = 0.0;
        w.humHarmonics = 0;
        return;
    }
    const double p1 = e1 / half + 1e-30;
    const double p2 = e2 / (len - half) + 1e-30;
    // Hum is steady while a string decays, so the halves may differ by 0.25 dB at most, a power
    // ratio of about 1.06.
    if (std::abs (10.0 * std::log10 (p2 / p1)) > 0.25)
        return;

    // Zero padding to four times the length, where maxFft allows, gives finer bins for locating
    // peaks.
    int N = 1;
    while (N < std::min (4 * len, PolyWork::maxFft))
        N <<= 1;
    Complex* spec = w.spectrum.data();
    // Uses the same window as hannDft, so FFT magnitudes and single-frequency results can be
    // compared directly.
    for (int i = 0; i < N; ++i)
        spec[i] = i < len ? Complex ((0.5 - 0.5 * std::cos (2.0 * pi * i / len)) * sample (first + static_cast<std::uint64_t> (i)), 0.0)
                          : Complex {};
    w.workDone += 2.5 * N * std::log2 (static_cast<double> (N));
    fft (spec, N);
    double* mags = w.magnitudes.data();
    for (int k = 0; k <= N / 2; ++k)
        mags[k] = std::abs (spec[k]);
    const double binHz = rate / N;

    const HumContext context { static_cast<double> (start), static_cast<double> (len), static_cast<double> (half), duration, binHz, N };
    auto magAt = [&] (double hz)
    { return mags[std::clamp (static_cast<long> (std::lround (hz / binHz)), 0L, static_cast<long> (N / 2))]; };

    struct Base
    {
        bool found = false;
        double hz = 0.0;
        int bits = 0;
        int harmonics = 0;
        double power = 0.0;
    } results[2];

    for (int b = 0; b < 2; ++b)
    {
        const double base = b == 0 ? 50.0 : 60.0;
        int js[20];
        double fs[20], ms[20];
        int kept = 0;
        for (int j = 1; j <= 20 && j * base <= t.bandTopHz; ++j)
        {
            // The tolerance grows with the harmonic: the third of 50 Hz is sought from 149.1 to
            // 150.9 Hz. The outer limits keep both neighbours of a bin inside the spectrum.
            const int lo = std::max (1, static_cast<int> (std::ceil ((j * base - 0.3 * j) / binHz)));
            const int hi = std::min (N / 2 - 1, static_cast<int> (std::floor ((j * base + 0.3 * j) / binHz)));
            int best = -1;
            for (int k = lo; k <= hi; ++k)
                if (mags[k] >= mags[k - 1] && mags[k] >= mags[k + 1] && (best < 0 || mags[k] > mags[best]))
                    best = k;
            if (best < 0)
                continue;
            // Fits a parabola through the log magnitudes of three bins to place the peak between
            // bins; the tiny addend keeps the logarithm finite for an empty bin.
            const double la = std::log (mags[best - 1] + 1e-300), lb = std::log (mags[best] + 1e-300), lc = std::log (mags[best + 1] + 1e-300);
            const double d = la - 2.0 * lb + lc;
            const double offset = d < 0.0 ? std::clamp (0.5 * (la - lc) / d, -0.5, 0.5) : 0.0;
            const double hz = (best + offset) * binHz;
            const double mag = std::exp (lb - 0.25 * (la - lc) * offset);
            if (humPeakValid (context, hz, mag))
            {
                js[kept] = j;
                fs[kept] = hz;
                ms[kept] = mag;
                ++kept;
            }
        }

        double F = 0.0;
        bool stands = false;
        // Fits f = j * F by least squares weighted with power, then drops the worst peak and
        // refits until the largest error is within 0.25 / duration, 0.42 Hz for 0.6 s. A single
        // remaining peak fits exactly.
        while (kept > 0)
        {
            double num = 0.0, den = 0.0;
            for (int i = 0; i < kept; ++i)
            {
                const double wgt = ms[i] * ms[i];
                num += wgt * js[i] * fs[i];
                den += wgt * js[i] * js[i];
            }
            F = den > 0.0 ? num / den : 0.0;
            int worst = 0;
            for (int i = 1; i < kept; ++i)
                if (std::abs (fs[i] - js[i] * F) > std::abs (fs[worst] - js[worst] * F))
                    worst = i;
            if (std::abs (fs[worst] - js[worst] * F) <= 0.25 / duration)
            {
                stands = true;
                break;
            }
            for (int i = worst + 1; i < kept; ++i)
            {
                js[i - 1] = js[i];
                fs[i - 1] = fs[i];
                ms[i - 1] = ms[i];
            }
            --kept;
        }
        if (! stands || F <= 0.0)
            continue;

        Base& r = results[b];
        r.found = true;
        r.hz = F;
        for (int i = 0; i < kept; ++i)
        {
            r.bits |= 1 << js[i];
            r.power += ms[i] * ms[i];
        }
        // Looks again for harmonics the first pass missed, now at exact multiples of the fitted
        // base. Each must be at least as strong as the spectrum 0.35 / duration to either side and
        // pass the same validity test.
        for (int h = 1; h <= 20 && h * F <= t.bandTopHz; ++h)
        {
            if ((r.bits & (1 << h)) != 0)
                continue;
            const double v = std::abs (hannDft (first, len, h * F));
            if (v >= magAt (h * F - 0.35 / duration) && v >= magAt (h * F + 0.35 / duration) && humPeakValid (context, h * F, v))
            {
                r.bits |= 1 << h;
                r.power += v * v;
            }
        }
        r.harmonics = __builtin_popcount (static_cast<unsigned> (r.bits));
    }

    const Base* winner = nullptr;
    for (const Base& r : results)
    {
        if (! r.found || r.harmonics == 0)
            continue;
        // More harmonics win and power breaks a tie; if both are equal, the 50 Hz set stays
        // because it comes first.
        if (winner == nullptr || r.harmonics > winner->harmonics || (r.harmonics == winner->harmonics && r.power > winner->power))
            winner = &r;
    }
    w.humHz = winner != nullptr ? winner->hz : 0.0;
    // Stores a bit mask, not a count: harmonics 1, 2 and 3 give 2 + 4 + 8 = 14.
    w.humHarmonics = winner != nullptr ? winner->bits : 0;
}

// Accepts a peak that stands out from its surroundings, exceeds the level floor and is equally
// strong in both halves. It reads w.magnitudes, so the spectrum must belong to the given context.
bool PolyEngine::humPeakValid (const HumContext& c, double hz, double v) const noexcept
{
    const double* mags = w.magnitudes.data();
    auto magAt = [&] (double f)
    { return mags[std::clamp (static_cast<long> (std::lround (f / c.binHz)), 0L, static_cast<long> (c.fftSize / 2))]; };
    // The side points lie beyond the Hann main lobe, which ends 2 / seconds from the peak.
    // Averaging the two lowest keeps a string partial on one side from raising the floor.
    double side[4] = { magAt (hz - 4.0 / c.seconds), magAt (hz - 6.0 / c.seconds), magAt (hz + 4.0 / c.seconds), magAt (hz + 6.0 / c.seconds) };
    std::sort (side, side + 4);
    const double floor = (side[0] + side[1]) / 2.0 + 1e-12;
    // Requires 10 dB above the floor; the negated comparison also rejects NaN.
    if (! (v > 3.16 * floor))
        return false;
    // One 0.25 is the Hann gain per sample, the other sets the smallest accepted sine amplitude to
    // a quarter of floorGain.
    if (! (v > c.length * t.poly.floorGain * 0.25 * 0.25))
        return false;

    auto& self = const_cast<PolyEngine&> (*this);
    const int half = static_cast<int> (c.halfLength);
    const auto start = static_cast<std::uint64_t> (c.windowStart);
    const double first = std::abs (self.hannDft (start, half, hz));
    const double second = std::abs (self.hannDft (start + static_cast<std::uint64_t> (half), half, hz));
    if (! (first > 0.0) || ! (second > 0.0))
        return false;
    // The allowed difference shrinks as the peak grows clearer: at ten times the floor it is 1.1
    // dB, near the 3.16 limit about 3.3 dB.
    return std::abs (20.0 * std::log10 (second / first)) <= 10.0 * floor / v + 0.1;
}
} // namespace zephyramp::tuner
