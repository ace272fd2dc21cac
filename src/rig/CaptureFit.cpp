/*
 * Finds the delay, polarity and up to two allpass corners that best explain the phase of a
 * capture's output against its input. fitRequest loads files from a pack through fitFiles;
 * fitCapture then probes each model with sine tones and gives the measured response to
 * fitResponse, which searches lags and corner pairs. FitBook does the bookkeeping around this:
 * plan answers from its cache or queues one request per unmatched file, take hands them out one at
 * a time, accept gathers the results and merged joins them with the rig's own matches.
 */
#include "rig/CaptureFit.h"

#include "stage/NamStage.h"
#include "stage/PackFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brightloom::rigplayer
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kChunk = 512;
constexpr int kGridCorners = 40;
constexpr int kGridSize = kGridCorners + 1; // "none" first
// Sections commute, so only pairs with a <= b are needed: 41 * 42 / 2 = 861, including no section
// at all and one section alone.
constexpr int kPairs = kGridSize * (kGridSize + 1) / 2;

using cd = std::complex<double>;

// Response at f of the first-order allpass with corner c (0 = no section).
cd allpassAt (double f, double c, double fs)
{
    if (! (c > 0.0))
        return { 1.0, 0.0 };
    // With t as the warped frequency ratio this is (1 - jt) / (1 + jt): magnitude 1 at every
    // frequency, and a phase of -90 degrees where f equals c, since t is then 1.
    const double t = std::tan (kPi * f / fs) / std::tan (kPi * c / fs);
    const double d = 1.0 + t * t;
    return { (1.0 - t * t) / d, -2.0 * t / d };
}

// Unit phases of the tones; false for a silent response.
bool unitPhases (const ProbeResponse& h, ProbeResponse& u)
{
    double s = 0.0;
    for (const auto& v : h)
        s += std::abs (v);
    // Written as a negated comparison so that a NaN sum also counts as silent.
    if (! (s > probeTones * 1e-9))
        return false;
    for (int k = 0; k < probeTones; ++k)
    {
        const double m = std::abs (h[k]);
        // Dividing by the magnitude gives each tone an equal vote whatever the capture's frequency
        // response. A tone below a billionth of the sum has no usable phase and becomes zero,
        // which adds nothing to the score.
        u[k] = m > 1e-9 * s ? h[k] / m : cd {};
    }
    return true;
}

// Turns each tone forward by the lag and back by the allpass phases, then adds the cosine of the
// phase error left over. A perfect tone adds 1, one that is 60 degrees off adds 0.5 and an
// inverted one -1, so the sum lies within plus or minus probeTones and its sign tells the
// polarity.
double scoreOnUnits (const ProbeResponse& u, double fs, int lag, double c1, double c2)
{
    double s = 0.0;
    for (int k = 0; k < probeTones; ++k)
    {
        const double f = probeFrequencies[size_t (k)];
        const cd p = u[k] * std::polar (1.0, 2.0 * kPi * f * lag / fs);
        s += (p * std::conj (allpassAt (f, c1, fs) * allpassAt (f, c2, fs))).real();
    }
    return s;
}
} // namespace

bool measureProbe (nam::NamStage& stage, double fs, double amp, ProbeResponse& response)
{
    // The stage is not reset between tones here, so the first 0.1 s of each tone gives it time to
    // settle and is left out of the measurement.
    const long lead = std::lround (0.1 * fs);
    std::vector<float> x, y;
    for (int k = 0; k < probeTones; ++k)
    {
        const double f = probeFrequencies[size_t (k)];
        // Measures whole cycles lasting at least 0.15 s. At 48 kHz a 50 Hz tone would take 8
        // cycles, 7680 samples.
        const int cycles = static_cast<int> (std::ceil (0.15 * f));
        long n = std::lround (cycles * fs / f);
        if (n < 2)
            n = 1;
        const size_t total = size_t (lead + n);
        x.resize (total);
        for (size_t i = 0; i < total; ++i)
            x[i] = static_cast<float> (amp * std::sin (2.0 * kPi * f * double (i) / fs));
        y = x;
        // The copy is processed in place in blocks of at most kChunk, the block size fitCapture
        // prepares the stages for; x stays untouched as the reference.
        for (size_t pos = 0; pos < total; pos += kChunk)
        {
            float* ch[1] { y.data() + pos };
            const int m = static_cast<int> (std::min<size_t> (kChunk, total - pos));
            if (! stage.process (ch, 1, m, false))
                return false;
        }
        cd X {}, Y {};
        for (long j = 0; j < n; ++j)
        {
            // The half-sample offset makes the Hann window symmetric, and gives it a weight of 1
            // when n is 1. Input and output share the window and the phase reference, so both
            // cancel in Y / X.
            const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * (double (j) + 0.5) / double (n));
            const cd e = std::polar (1.0, -2.0 * kPi * f * double (lead + j) / fs);
            X += w * double (x[size_t (lead + j)]) * e;
            Y += w * double (y[size_t (lead + j)]) * e;
        }
        response[size_t (k)] = std::norm (X) > 0.0 ? Y / X : cd {};
    }
    return true;
}

double fitScore (const ProbeResponse& response, double fs, int lag, double c1, double c2)
{
    ProbeResponse u;
    if (! unitPhases (response, u))
        return 0.0;
    return scoreOnUnits (u, fs, lag, c1, c2);
}

std::optional<CleanMatch> fitResponse (const ProbeResponse& response, double fs, int lag0, bool guessInverted)
{
    ProbeResponse u;
    if (! unitPhases (response, u))
        return std::nullopt;
    lag0 = std::max (lag0, 0);

    const double plain = scoreOnUnits (u, fs, lag0, 0.0, 0.0);
    // Scores the guess with its own polarity, so a wrong polarity guess goes negative and can be
    // beaten by a flip alone. If plain is -9 and the guess is not inverted, guessScore is -9 while
    // best starts at 9.
    const double guessScore = guessInverted ? -plain : plain;
    double best = std::abs (plain);
    int bestLag = lag0;
    double c1 = 0.0, c2 = 0.0;

    // Searches at least 5 ms, or 1.25 ms past the guess if that is further: at 48 kHz a guess of 0
    // gives 240 samples and a guess of 300 gives 360. The cap leaves room for the block loop to
    // add 8 without overflowing int.
    const long maxLagL = std::max (std::lround (0.005 * fs), long (lag0) + std::lround (0.00125 * fs));
    const int maxLag = static_cast<int> (std::min<long> (maxLagL, std::numeric_limits<int>::max() - 8));
    // Forty corners spaced evenly in pitch from 10 Hz to 2000 Hz, or to 0.45 of the rate if lower,
    // take 39 steps of about 1.1455 each. Entry 0 of the grid stays 0 for no section.
    const double ratio = std::pow (std::min (0.45 * fs, 2000.0) / 10.0, 1.0 / 39.0);
    std::array<double, kGridSize> grid {};
    for (int k = 0; k < kGridCorners; ++k)
        grid[size_t (k + 1)] = 10.0 * std::pow (ratio, k);

    // conj(A(f, a) A(f, b)) per tone and grid pair (a <= b), tone-major so the pair loop is contiguous.
    std::vector<double> br (size_t (probeTones) * kPairs), bi (size_t (probeTones) * kPairs);
    std::vector<std::pair<int, int>> pairs;
    pairs.reserve (kPairs);
    for (int a = 0; a < kGridSize; ++a)
        for (int b = a; b < kGridSize; ++b)
            pairs.emplace_back (a, b);
    for (int k = 0; k < probeTones; ++k)
    {
        const double f = probeFrequencies[size_t (k)];
        std::array<cd, kGridSize> resp;
        for (int g = 0; g < kGridSize; ++g)
            resp[size_t (g)] = allpassAt (f, grid[size_t (g)], fs);
        for (int p = 0; p < kPairs; ++p)
        {
            const cd v = std::conj (resp[size_t (pairs[size_t (p)].first)] * resp[size_t (pairs[size_t (p)].second)]);
            br[size_t (k) * kPairs + size_t (p)] = v.real();
            bi[size_t (k) * kPairs + size_t (p)] = v.imag();
        }
    }

    // Coarse search. Re(P B) = Pr Br - Pi Bi summed over the tones. A single-precision pass over
    // blocks of lags finds the pairs that may beat the best so far; only those are scored again in
    // double precision and compared strictly, in lag then pair order, so the result is the one an
    // exact search gives (the single-precision error stays far below the margin).
    constexpr int kLagBlock = 8, kLanes = 8;
    // Rounds 861 pairs up to 864 so the inner loops always run full groups of eight. The extra
    // columns stay zero and the candidate scan stops at kPairs.
    constexpr int kPaddedPairs = (kPairs + kLanes - 1) / kLanes * kLanes;
    constexpr float kMargin = 1e-3f;
    std::vector<float> fr (size_t (probeTones) * kPaddedPairs, 0.0f), fi (size_t (probeTones) * kPaddedPairs, 0.0f);
    for (int k = 0; k < probeTones; ++k)
        for (int q = 0; q < kPairs; ++q)
        {
            fr[size_t (k) * kPaddedPairs + size_t (q)] = float (br[size_t (k) * kPairs + size_t (q)]);
            fi[size_t (k) * kPaddedPairs + size_t (q)] = float (bi[size_t (k) * kPairs + size_t (q)]);
        }
    std::vector<float> blockScores (size_t (kLagBlock) * kPaddedPairs);
    std::array<cd, probeTones> phase {};
    for (int L0 = 0; L0 <= maxLag; L0 += kLagBlock)
    {
        const int lags = std::min (kLagBlock, maxLag - L0 + 1);
        alignas (32) float pr[probeTones][kLagBlock] {}, pi[probeTones][kLagBlock] {};
        for (int l = 0; l < lags; ++l)
            for (int k = 0; k < probeTones; ++k)
            {
                const cd p = u[size_t (k)] * std::polar (1.0, 2.0 * kPi * probeFrequencies[size_t (k)] * (L0 + l) / fs);
                pr[k][l] = float (p.real());
                pi[k][l] = float (p.imag());
            }
        for (int q0 = 0; q0 < kPaddedPairs; q0 += kLanes)
        {
            float acc[kLagBlock][kLanes] {};
            for (int k = 0; k < probeTones; ++k)
            {
                const float* rr = fr.data() + size_t (k) * kPaddedPairs + size_t (q0);
                const float* ii = fi.data() + size_t (k) * kPaddedPairs + size_t (q0);
                for (int l = 0; l < kLagBlock; ++l)
                    for (int j = 0; j < kLanes; ++j)
                        acc[l][j] += pr[k][l] * rr[j] - pi[k][l] * ii[j];
            }
            for (int l = 0; l < kLagBlock; ++l)
                for (int j = 0; j < kLanes; ++j)
                    blockScores[size_t (l) * kPaddedPairs + size_t (q0 + j)] = acc[l][j];
        }
        for (int l = 0; l < lags; ++l)
        {
            const int L = L0 + l;
            const float* row = blockScores.data() + size_t (l) * kPaddedPairs;
            bool phased = false;
            for (int q = 0; q < kPairs; ++q)
            {
                // best rises during the scan, so this filter gets tighter and fewer pairs need the
                // exact sum.
                if (! (std::abs (row[q]) > float (best) - kMargin))
                    continue;
                if (! phased)
                {
                    // The exact phases are computed once per lag, and only if a candidate turns
                    // up.
                    for (int k = 0; k < probeTones; ++k)
                        phase[size_t (k)] = u[size_t (k)] * std::polar (1.0, 2.0 * kPi * probeFrequencies[size_t (k)] * L / fs);
                    phased = true;
                }
                double exact = 0.0;
                for (int k = 0; k < probeTones; ++k)
                    exact += phase[size_t (k)].real() * br[size_t (k) * kPairs + size_t (q)]
                             - phase[size_t (k)].imag() * bi[size_t (k) * kPairs + size_t (q)];
                if (std::abs (exact) > best)
                {
                    best = std::abs (exact);
                    bestLag = L;
                    c1 = grid[size_t (pairs[size_t (q)].first)];
                    c2 = grid[size_t (pairs[size_t (q)].second)];
                }
            }
        }
    }

    // Fine search around the coarse result.
    const int baseLag = bestLag;
    const double base1 = c1, base2 = c2;
    for (int L = baseLag - 3; L <= baseLag + 3; ++L)
    {
        if (L < 0 || L > maxLag)
            continue;
        for (int i = -8; i <= 8; ++i)
        {
            // A missing section has no corner to vary, so only the middle step runs for it and it
            // stays missing.
            if (! (base1 > 0.0) && i != 0)
                continue;
            // Eighths of a grid step, up to one full step either way: a 100 Hz corner is tried
            // from about 87 to 115 Hz.
            const double f1 = base1 > 0.0 ? base1 * std::pow (ratio, i / 8.0) : 0.0;
            for (int j = -8; j <= 8; ++j)
            {
                if (! (base2 > 0.0) && j != 0)
                    continue;
                const double f2 = base2 > 0.0 ? base2 * std::pow (ratio, j / 8.0) : 0.0;
                const double s = std::abs (scoreOnUnits (u, fs, L, f1, f2));
                if (s > best)
                {
                    best = s;
                    bestLag = L;
                    c1 = f1;
                    c2 = f2;
                }
            }
        }
    }

    // The small allowance keeps rounding noise from passing as an improvement. If nothing beats
    // the guess, no match is returned and the guess stands.
    if (! (guessScore + probeTones * 1e-12 < best))
        return std::nullopt;

    CleanMatch m;
    m.lagSamples = bestLag;
    m.inverted = scoreOnUnits (u, fs, bestLag, c1, c2) < 0.0;
    // The fine search can carry two neighbouring corners past each other, so they are put in order
    // again. A single section goes first, with 0 in the second place.
    if (c1 > 0.0 && c2 > 0.0)
        m.allpassHz = { std::min (c1, c2), std::max (c1, c2) };
    else
        m.allpassHz = { c1 > 0.0 ? c1 : c2, 0.0 };
    m.modelRate = fs;
    return m;
}

// On failure the return is empty and the cause goes to reason if the caller passed one; on success
// reason is left as it was.
std::optional<CleanMatch> fitCapture (const std::vector<std::byte>& bytes, const RigSpec::File& file, double inputDb,
                                      const Measures& guess, std::string* reason)
{
    auto fail = [reason] (const char* why) -> std::optional<CleanMatch> {
        if (reason != nullptr)
            *reason = why;
        return std::nullopt;
    };
    if (bytes.empty())
        return fail ("the capture file could not be read");

    // This first load, at 48 kHz, is also how the model's own rate is learned; a model that
    // declares none is taken as 48 kHz.
    auto first = std::make_unique<nam::NamStage>();
    first->prepare (zephyramp::dsp::ChainSpec::of (48000.0, kChunk, 1));
    if (! first->loadModelFromMemory (bytes.data(), bytes.size(), 0.0f))
        return fail ("the capture does not load");
    const double declared = first->modelSampleRate();
    const double fs = declared > 0.0 ? declared : 48000.0;
    if (! std::isfinite (fs) || fs < minFitRate || fs > maxFitRate)
        return fail ("the capture's sample rate is outside 8000 to 768000 Hz");

    std::unique_ptr<nam::NamStage> second;
    nam::NamStage* measure = first.get();
    // For any other rate the model is loaded again in a stage prepared at that rate, so the probe
    // and the fitted lag count in the model's own samples. measure only borrows whichever stage is
    // used, and both live until the function returns.
    if (std::abs (fs - 48000.0) > 0.5)
    {
        second = std::make_unique<nam::NamStage>();
        second->prepare (zephyramp::dsp::ChainSpec::of (fs, kChunk, 1));
        if (! second->loadModelFromMemory (bytes.data(), bytes.size(), 0.0f))
            return fail ("the capture does not load at its own rate");
        measure = second.get();
    }

    // The probe peaks at 0.1 when the two gains add up to 0 dB, and at about 0.2 for +6 dB, so the
    // capture is measured at the drive level it is set to.
    const double amp = 0.1 * std::pow (10.0, (file.inputDb + inputDb) / 20.0);
    ProbeResponse h {};
    if (! std::isfinite (amp) || ! measureProbe (*measure, fs, amp, h))
        return fail ("the capture failed to process the probe");

    // Starting guess: the rig's input lag, else its lag, counted at the Measures' rate.
    double lag = 0.0;
    if (const auto it = guess.inputLags.find (file.file); it != guess.inputLags.end())
        lag = it->second;
    else if (const auto it2 = guess.lags.find (file.file); it2 != guess.lags.end())
        lag = it2->second;
    const double r = guess.rate > 0.0 ? guess.rate : fs;
    // Converts the lag to the model's rate: 24 samples at 48 kHz become 48 for a 96 kHz model. A
    // missing Measures rate means the lag is taken as already counted at fs.
    std::int32_t lag0 = saturatingRound (lag * fs / r);
    // A guess beyond one second of audio only lengthens the search; it cannot be a real lag.
    lag0 = std::clamp<std::int32_t> (lag0, 0, static_cast<std::int32_t> (std::lround (fs)));
    const auto inv = guess.inverted.find (file.file);
    const bool guessInverted = inv != guess.inverted.end() && inv->second;

    double s = 0.0;
    for (const auto& v : h)
        s += std::abs (v);
    // fitResponse would also return nothing for silence; testing here first gives that case its
    // own reason.
    if (! (s > probeTones * 1e-9))
        return fail ("the capture is silent");
    auto m = fitResponse (h, fs, lag0, guessInverted);
    if (! m)
        return fail ("the rig's own lag and polarity fit best");
    return m;
}

std::map<std::string, CleanMatch> fitFiles (const RigSpec::Capture& stage, double inputDb, const Measures& measures,
                                            const FileLoader& loader)
{
    Measures guess = measures;
    guess.cleanMatches.clear();
    std::map<std::string, CleanMatch> out;
    std::vector<std::string> handled;
    for (const auto& f : stage.files)
    {
        if (f.file.empty() || std::find (handled.begin(), handled.end(), f.file) != handled.end())
            continue;
        // Recorded before the fit, so a name listed twice is tried once even if it fails, and the
        // first entry's input gain is the one used.
        handled.push_back (f.file);
        const std::vector<std::byte> bytes = loader ? loader (f.file) : std::vector<std::byte> {};
        if (auto m = fitCapture (bytes, f, inputDb, guess))
            out[f.file] = *m;
    }
    return out;
}

std::map<std::string, CleanMatch> fitRequest (const FitRequest& request)
{
    const auto pack = request.pack;
    // The loader holds its own copy of the pack pointer. A null pack yields empty bytes, which
    // fitCapture reports as unreadable, so the file is simply absent from the result.
    const FileLoader loader = [pack] (const std::string& name) {
        std::vector<std::byte> bytes;
        if (pack == nullptr)
            return bytes;
        const juce::MemoryBlock block = zephyramp::device::readPackFile (*pack, juce::String::fromUTF8 (name.c_str()));
        const auto* p = static_cast<const std::byte*> (block.getData());
        bytes.assign (p, p + block.getSize());
        return bytes;
    };
    return fitFiles (request.stage, request.inputDb, request.measures, loader);
}

//==============================================================================
std::optional<std::map<std::string, CleanMatch>> FitBook::plan (
    const std::shared_ptr<const zephyramp::device::DeviceLibrary::Pack>& pack, const RigSpec::ChainEntry& entry,
    bool active, const Measures& playerMeasures)
{
    // Earlier requests and results are dropped before any early return, so nothing from the
    // previous device can mix with the new one.
    queue.clear();
    results.clear();
    rigCleanMatches.clear();
    if (! enabled || pack == nullptr || ! active)
        return std::nullopt;
    rigCleanMatches = measuresOf (entry.capture).cleanMatches;

    bool allMatched = true;
    for (const auto& f : entry.capture.files)
        if (! f.file.empty() && rigCleanMatches.count (f.file) == 0)
            allMatched = false;
    if (allMatched)
        return std::nullopt;

    deviceKey = keyOf (*pack);
    if (const auto* hit = cached (deviceKey))
    {
        // An empty cached map records that an earlier run found nothing to improve, so the files
        // are not queued again.
        if (hit->empty())
            return std::nullopt;
        return *hit;
    }

    for (const auto& f : entry.capture.files)
    {
        if (f.file.empty() || rigCleanMatches.count (f.file) != 0)
            continue;
        const bool queued = std::any_of (queue.begin(), queue.end(), [&] (const FitRequest& r) {
            return ! r.stage.files.empty() && r.stage.files.front().file == f.file;
        });
        if (queued)
            continue;
        FitRequest r;
        r.pack = pack;
        r.stage = entry.capture;
        // Each request carries one file only, and the duplicate check above relies on that by
        // looking at the front file.
        r.stage.files = { f };
        r.inputDb = entry.inputDb;
        r.measures = playerMeasures;
        queue.push_back (std::move (r));
    }
    return std::nullopt;
}

std::optional<FitRequest> FitBook::take()
{
    // take sets inFlight but nothing here clears it; until it is false again no further request is
    // handed out.
    if (inFlight || queue.empty())
        return std::nullopt;
    FitRequest r = std::move (queue.front());
    queue.erase (queue.begin());
    inFlight = true;
    return r;
}

std::optional<std::map<std::string, CleanMatch>> FitBook::accept (int generation, int current,
                                                                  std::map<std::string, CleanMatch> fitted)
{
    // A result from an older generation belongs to a plan that has been replaced, so it is
    // dropped.
    if (generation != current)
        return std::nullopt;
    const bool any = ! fitted.empty();
    for (auto& [name, match] : fitted)
        results[name] = match;
    // Cached only once the queue is empty and inFlight is false, so a partial set is never stored
    // as complete. An empty set is stored too, which plan reads as nothing to do.
    if (queue.empty() && ! inFlight)
        store (deviceKey, results);
    if (! any)
        return std::nullopt;
    // Returns everything gathered so far, not just the new matches, so the caller can replace its
    // previous set.
    return results;
}

Measures FitBook::merged (const Measures& playerMeasures, const std::map<std::string, CleanMatch>& fitted) const
{
    Measures m = playerMeasures;
    m.cleanMatches = rigCleanMatches;
    for (const auto& [name, match] : fitted)
        m.cleanMatches.emplace (name, match); // the rig's own clean matches win
    return m;
}

const std::map<std::string, CleanMatch>* FitBook::cached (const std::string& key) const
{
    const auto it = cache.find (key);
    return it != cache.end() ? &it->second : nullptr;
}

// The modification time is part of the key, so a changed pack file misses the cache and is fitted
// again.
std::string FitBook::keyOf (const zephyramp::device::DeviceLibrary::Pack& pack)
{
    return (pack.file.getFullPathName() + "|" + juce::String (pack.file.getLastModificationTime().toMilliseconds()))
        .toStdString();
}

// Evicts in order of first insertion, and only for a new key; storing a known key again replaces
// the value but keeps its place in the queue. Pointers from cached can dangle after an eviction,
// which is why plan copies the map out at once.
void FitBook::store (const std::string& key, const std::map<std::string, CleanMatch>& value)
{
    if (cache.count (key) == 0)
    {
        while (cache.size() >= cacheLimit && ! cacheOrder.empty())
        {
            cache.erase (cacheOrder.front());
            cacheOrder.erase (cacheOrder.begin());
        }
        cacheOrder.push_back (key);
    }
    cache[key] = value;
}
} // namespace brightloom::rigplayer
