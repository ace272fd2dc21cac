/*
 * Turns a recipe into an impulse response stored as a 24-bit mono WAV. renderCab picks the table
 * and builds two shots; PairRenderer::mixed resolves them into cabs, renders them or reuses the
 * last render with the same cacheKey, then delays, level-matches, sums and equalises. The renderer
 * keeps one finished render per microphone slot, so changing only the shift, polarity or EQ needs
 * no new render. Those slots belong to one table, so renderCab must clear them on a change of
 * table before it calls mixed.
 */
#include "synth/CabSynth.h"
#include "synth/Catalog.h"

#include <BinaryData.h>
#include <GuitarCabData.h>

#include <cmath>
#include <cstdio>
#include <future>

namespace cabir::synth
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double mixRate = 48000.0;

// Doubles from 1 until n is reached: 5 gives 8, 8 stays 8, and 0 gives 1.
size_t powerOfTwoAtLeast (size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

void runSections (std::vector<float>& signal, const std::vector<Biquad>& sections)
{
    std::vector<double> x (signal.begin(), signal.end());
    for (const auto& s : sections)
    {
        // A fresh state per section starts each filter from silence. The whole signal passes one
        // section before the next, which equals running them in series, and it stays in double
        // until the end so rounding to float happens once.
        zephyramp::dsp::BiquadState<zephyramp::dsp::BiquadForm::doubleState> state;
        for (auto& v : x)
            v = state.tick (s, v);
    }
    for (size_t i = 0; i < x.size(); ++i)
        signal[i] = static_cast<float> (x[i]);
}

// Filters the mix and its two parts alike, then rescales all three. With no active section it
// returns early and leaves the levels as they came.
void applyEq (Mixed& m, const State::Eq& eq)
{
    if (! eq.on)
        return;
    std::vector<Biquad> sections;
    // A corner of 0 or less means off. A high corner is held at 21600 Hz, below the 24000 Hz
    // Nyquist limit, while a low pass at or above 21600 Hz is left out altogether.
    if (eq.high_pass > 0.0)
        cutCascade (sections, true, eq.high_pass_slope, std::min (eq.high_pass, 21600.0));
    if (eq.low_pass > 0.0 && eq.low_pass < 21600.0)
        cutCascade (sections, false, eq.low_pass_slope, eq.low_pass);
    for (const auto& bell : eq.bell)
        if (std::abs (bell.db) >= 0.05 && bell.hz < 21600.0)
            sections.push_back (designBiquad ("peak", bell.hz, bell.q, bell.db, mixRate));
    if (sections.empty())
        return;

    // The filters are linear, so running the same sections over the parts keeps a + b equal to the
    // mix. The parts are empty when there is one microphone.
    for (auto* signal : { &m.mix, &m.a, &m.b })
        if (! signal->empty())
            runSections (*signal, sections);

    float peak = 0.0f;
    for (const auto v : m.mix)
        peak = std::max (peak, std::abs (v));
    // The peak comes from the mix alone and one gain serves all three signals, so their balance
    // holds. A peak of 0.8 gives a gain of 0.625; the floor keeps a silent mix from dividing by
    // zero.
    const float gain = 0.5f / std::max (peak, 1e-12f);
    for (auto* signal : { &m.mix, &m.a, &m.b })
        for (auto& v : *signal)
            v *= gain;
}

Table tableOf (const char* data, int size)
{
    return parseTable (std::string (data, static_cast<size_t> (std::max (0, size))), {});
}
} // namespace

//==============================================================================
double arrival (const Cab& c)
{
    if (c.drivers.empty())
        return 0.0;
    // Samples each cone on 7 rings of 16 points and keeps the shortest path to the microphone. The
    // microphone offset is in cone radii from the first driver, even when another driver turns out
    // to be nearer.
    const double R = c.radius;
    const double mx = c.drivers[0].first + c.micX * R;
    const double my = c.drivers[0].second + c.micY * R;
    const double mz = c.micDistance;
    double best = 1e300;
    for (const auto& [dx, dy] : c.drivers)
        for (int i = 0; i < 7; ++i)
        {
            // Ring centres run from 1/14 to 13/14 of the radius. The cone is deepest in the
            // middle: with depth 0.25 and radius 0.105 the first ring lies about 0.0244 behind the
            // rim plane.
            const double rho = (2.0 * i + 1.0) / 14.0;
            const double z = -c.coneDepth * R * (1.0 - rho);
            for (int k = 0; k < 16; ++k)
            {
                // Odd rings are turned by half a step, 11.25 degrees, so neighbouring rings do not
                // line up.
                const double phi = 2.0 * pi * (k + ((i % 2) == 1 ? 0.5 : 0.0)) / 16.0;
                const double x = dx + rho * R * std::cos (phi) - mx;
                const double y = dy + rho * R * std::sin (phi) - my;
                best = std::min (best, std::sqrt (x * x + y * y + (z - mz) * (z - mz)));
            }
        }
    return best / speedOfSound;
}

std::vector<double> delayBy (const std::vector<double>& response, double seconds)
{
    if (std::abs (seconds) < 1e-12 || response.empty())
        return response;
    // Delays by turning phases in the frequency domain, so the delay need not be a whole number of
    // samples. Padding to at least twice the length gives the tail room to move into instead of
    // wrapping to the start; what passes the old length is dropped.
    const size_t L = response.size();
    const size_t n = powerOfTwoAtLeast (2 * L);
    std::vector<Complex> x (n);
    for (size_t i = 0; i < L; ++i)
        x[i] = response[i];
    fftInPlace (x, false);
    // Bin k lies at k * mixRate / n Hz, and a delay turns it by -2 pi times frequency times
    // seconds.
    for (size_t k = 1; k <= n / 2; ++k)
        x[k] *= std::polar (1.0, -2.0 * pi * static_cast<double> (k) * (mixRate / static_cast<double> (n)) * seconds);
    // The upper half must mirror the lower as conjugates, and the Nyquist bin must be real, or the
    // inverse would not give a real signal.
    for (size_t k = 1; k < n / 2; ++k)
        x[n - k] = std::conj (x[k]);
    x[n / 2].imag (0.0);
    fftInPlace (x, true);
    std::vector<double> out (L);
    for (size_t i = 0; i < L; ++i)
        out[i] = x[i].real() / static_cast<double> (n);
    return out;
}

double bandLevel (size_t n, const double* response, size_t count)
{
    std::vector<Complex> x (n);
    for (size_t i = 0; i < std::min (n, count); ++i)
        x[i] = response[i];
    fftInPlace (x, false);
    // Sums the energy from 500 to 2000 Hz: bins 170 to 682 for n = 16384, 85 to 341 for 8192. The
    // tiny starting sum keeps the result above zero, since mixed divides by it.
    const auto k0 = static_cast<size_t> (std::floor (static_cast<double> (n) * 500.0 / mixRate));
    const auto k1 = static_cast<size_t> (std::floor (static_cast<double> (n) * 2000.0 / mixRate));
    double sum = 1e-30;
    for (size_t k = k0; k <= k1 && k < n; ++k)
        sum += std::norm (x[k]);
    return std::sqrt (sum);
}

void cutCascade (std::vector<Biquad>& sections, bool highPass, int slope, double corner)
{
    // A slope of 6 or less becomes one first-order section; 7 to 11 add nothing.
    if (slope <= 6)
    {
        sections.push_back (zephyramp::dsp::biquad::bilinearFirstOrder (highPass, corner, mixRate));
        return;
    }
    if (slope < 12)
        return;
    const int order = slope / 6;
    for (int j = 0; j < slope / 12; ++j)
    {
        // Butterworth Q values, one per pair of poles. Slope 12 gives 0.707; slope 24 gives order
        // 4 with Q 0.541 and 1.307.
        const double q = 1.0 / (2.0 * std::cos ((2.0 * j + 1.0) * pi / (2.0 * order)));
        sections.push_back (designBiquad (highPass ? "hp" : "lp", corner, q, 0.0, mixRate));
    }
}

std::string cacheKey (const std::string& box, const Shot& shot, size_t n, double arrivalOverride)
{
    // Holds what the render depends on, including its length, so a quick render never stands in
    // for a full one. Blend, shift, polarity and EQ stay out because they are applied afterwards.
    // The table is not named here either.
    std::string key = box + "|" + shot.model + "|" + shot.speaker + (shot.wall ? "|wall|" : "||") + shot.cone + "|" + shot.room;
    const char* format = "|%.6f|%.6f|%.6f|%d|%.4f|%.4f|%d|%.12g|%zu|%.0f|";
    const auto print = [&] (char* buffer, size_t size)
    {
        return std::snprintf (buffer, size, format, shot.x, shot.y, shot.distance, shot.horn ? 1 : 0, shot.angle, shot.horn_db,
                              static_cast<int> (shot.back), arrivalOverride, n, mixRate);
    };
    // Sized by a first pass: a huge number never cuts the key short, so two placements never share one.
    const int needed = print (nullptr, 0);
    if (needed > 0)
    {
        // One extra byte takes the terminator that snprintf writes; the resize below removes it
        // again.
        std::string numbers (static_cast<size_t> (needed) + 1, '\0');
        print (numbers.data(), numbers.size());
        numbers.resize (static_cast<size_t> (needed));
        key += numbers;
    }
    return key;
}

//==============================================================================
std::vector<double>& PairRenderer::fetch (Entry& entry, const std::string& key, const Cab& cab, size_t n)
{
    if (entry.key == key && ! key.empty())
        return entry.samples;
    // Renders before touching the entry, so an exception leaves the old key and samples matching.
    // The returned reference shows new samples after the next miss on the same entry.
    auto samples = render (cab, n);
    ++renders;
    entry.key = key;
    entry.samples = std::move (samples);
    return entry.samples;
}

Mixed PairRenderer::mixed (const Table& table, const std::string& box, const Pair& pair, size_t n, double rate)
{
    juce::ignoreUnused (rate);
    Mixed out;

    // A blend that is not a number counts as 0: one microphone.
    if (! (pair.blend > 0.0))
    {
        // Fills the mix alone and leaves both parts empty, which renderCab reads as a sign that
        // there are no parts to pass on.
        Cab cab;
        resolveCab (cab, table, box, pair.a);
        const auto& samples = fetch (a, cacheKey (box, pair.a, n, cab.arrivalOverride), cab, n);
        double peak = 1e-12;
        for (const auto v : samples)
            if (std::isfinite (v))
                peak = std::max (peak, std::abs (v));
        out.mix.resize (samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            out.mix[i] = static_cast<float> (samples[i] * 0.5 / peak);
        applyEq (out, pair.eq);
        return out;
    }

    // Both microphones stand before the same cabinet in the same room, so those settings come from
    // the first shot. Position, angle and model stay with the second.
    Shot b2 = pair.b;
    b2.horn = pair.a.horn;
    b2.horn_db = pair.a.horn_db;
    b2.back = pair.a.back;
    b2.speaker = pair.a.speaker;
    b2.wall = pair.a.wall;
    b2.cone = pair.a.cone;
    b2.room = pair.a.room;

    Cab cabA, cabB;
    resolveCab (cabA, table, box, pair.a);
    resolveCab (cabB, table, box, b2);
    const double tA = arrival (cabA), tB = arrival (cabB);
    // Aligned cabs each get their own arrival time, otherwise both get the earlier one. The value
    // is part of the key, so switching align renders again just the microphone whose value
    // changes, the later one.
    if (pair.align)
    {
        cabA.arrivalOverride = tA;
        cabB.arrivalOverride = tB;
    }
    else
    {
        cabA.arrivalOverride = cabB.arrivalOverride = std::min (tA, tB);
    }
    const auto keyA = cacheKey (box, pair.a, n, cabA.arrivalOverride);
    const auto keyB = cacheKey (box, b2, n, cabB.arrivalOverride);

    // Runs both renders at once when neither is cached and more than one thread is allowed. The
    // fetch calls below then find matching keys; in the other cases they do the rendering
    // themselves.
    if (keyA != a.key && keyB != b.key && renderThreads() != 1)
    {
        auto task = std::async (std::launch::async, [&cabB, n] { return render (cabB, n); });
        // The future waits for the task when this scope is left by an exception.
        auto samplesA = render (cabA, n);
        // Stored before waiting for the second render, so this one stays cached if the other
        // throws.
        a.key = keyA;
        a.samples = std::move (samplesA);
        ++renders;
        auto samplesB = task.get();
        b.key = keyB;
        b.samples = std::move (samplesB);
        ++renders;
    }

    // Copies, because the delay below must not reach the cached samples.
    std::vector<double> A = fetch (a, keyA, cabA, n);
    std::vector<double> B = fetch (b, keyB, cabB, n);

    // The sign chooses which microphone is held back; neither is moved earlier, so no onset is cut
    // off.
    if (pair.shift < 0.0)
        A = delayBy (A, -pair.shift);
    else if (pair.shift > 0.0)
        B = delayBy (B, pair.shift);

    const double La = bandLevel (n, A.data(), A.size());
    const double Lb = bandLevel (n, B.data(), B.size());
    // Dividing by the band level evens out the loudness first, so blend alone sets the balance:
    // 0.25 weighs them 0.75 to 0.25. Inverting flips the second part only.
    const double wa = (1.0 - pair.blend) / La;
    const double wb = (pair.invert ? -pair.blend : pair.blend) / Lb;

    const size_t m = std::min (A.size(), B.size());
    if (m == 0)
        return out;
    double peak = 1e-12;
    for (size_t i = 0; i < m; ++i)
    {
        const double v = std::abs (A[i] * wa + B[i] * wb);
        if (std::isfinite (v))
            peak = std::max (peak, v);
    }
    // One gain from the peak of the sum scales all three, so a + b still gives the mix, apart from
    // float rounding.
    const double g = 0.5 / peak;
    out.mix.resize (m);
    out.a.resize (m);
    out.b.resize (m);
    for (size_t i = 0; i < m; ++i)
    {
        out.a[i] = static_cast<float> (g * (A[i] * wa));
        out.b[i] = static_cast<float> (g * (B[i] * wb));
        out.mix[i] = static_cast<float> (g * (A[i] * wa + B[i] * wb));
    }
    applyEq (out, pair.eq);
    return out;
}

//==============================================================================
const Table& bassTable()
{
    // Parsed on the first call and kept for the life of the program, so renderCab can compare
    // tables by address.
    static const Table table = tableOf (BinaryData::cabinets_txt, BinaryData::cabinets_txtSize);
    return table;
}

const Table& guitarTable()
{
    static const Table table = tableOf (GuitarCabData::guitarcabinets_txt, GuitarCabData::guitarcabinets_txtSize);
    return table;
}

CabRender renderCab (std::unique_ptr<PairRenderer>& renderer, const State& recipe, bool quick)
{
    // At 48000 Hz this is about 171 ms for a quick render and 341 ms for a full one.
    const size_t n = quick ? 8192 : 16384;
    const Table* table = &bassTable();
    // The guitar table is used only when the bass catalogue lacks the box and the guitar one has
    // it; an unknown box falls to the bass table.
    if (! bassCatalog().hasCabinet (recipe.box) && guitarCatalog().hasCabinet (recipe.box))
        table = &guitarTable();

    if (renderer == nullptr)
        renderer = std::make_unique<PairRenderer>();
    if (renderer->catalogue != table)
    {
        renderer->a = {};
        renderer->b = {};
        renderer->catalogue = table;
    }

    Pair pair;
    pair.a = shotFor (recipe, recipe.a);
    pair.b = shotFor (recipe, recipe.b);
    pair.blend = recipe.blend;
    pair.align = recipe.align;
    pair.invert = recipe.invert;
    pair.shift = recipe.shift / 1000.0;
    pair.eq = recipe.eq;
    // With one microphone on, its shot takes the first place and blend 0 selects the single path.
    // With both off, the first is still rendered.
    if (! recipe.b.on)
    {
        pair.blend = 0.0;
    }
    else if (! recipe.a.on)
    {
        pair.a = shotFor (recipe, recipe.b);
        pair.blend = 0.0;
    }

    auto mixed = renderer->mixed (*table, recipe.box, pair, n, mixRate);

    CabRender result;
    const auto bytes = wav::encode (mixed.mix);
    result.wav = std::make_shared<juce::MemoryBlock> (bytes.data(), bytes.size());
    if (! mixed.a.empty())
    {
        auto parts = std::make_shared<CabParts>();
        parts->a = std::move (mixed.a);
        parts->b = std::move (mixed.b);
        result.parts = std::move (parts);
    }
    return result;
}

} // namespace cabir::synth

//==============================================================================
namespace cabir::wav
{
// Low byte first, as RIFF requires: 48000 is written as 80 BB 00 00.
void putU32 (std::vector<uint8_t>& bytes, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back (static_cast<uint8_t> ((v >> (8 * i)) & 0xffu));
}

void putU16 (std::vector<uint8_t>& bytes, uint16_t v)
{
    bytes.push_back (static_cast<uint8_t> (v & 0xffu));
    bytes.push_back (static_cast<uint8_t> ((v >> 8) & 0xffu));
}

int32_t toPcm24 (float sample)
{
    if (! std::isfinite (sample))
        return 0;
    // The 24-bit range is uneven: -1 maps to -8388608, but +1 is held at 8388607, since 8388608
    // would wrap to the negative end. NaN and infinities become 0.
    if (sample < -1.0f)
        return -8388608;
    const double v = std::min (static_cast<double> (sample), 8388607.0 / 8388608.0) * 8388608.0;
    return static_cast<int32_t> (std::lround (v));
}

std::vector<uint8_t> encode (const std::vector<float>& samples)
{
    const auto dataBytes = static_cast<uint32_t> (3 * samples.size());
    std::vector<uint8_t> b;
    b.reserve (44 + dataBytes + 1);
    for (const char c : { 'R', 'I', 'F', 'F' })
        b.push_back (static_cast<uint8_t> (c));
    // A placeholder; the RIFF size is written at the end, once the padding is known.
    putU32 (b, 0);
    for (const char c : { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' })
        b.push_back (static_cast<uint8_t> (c));
    // The format block: 16 bytes, PCM, one channel, 48000 Hz, 48000 * 3 bytes per second, 3 bytes
    // per frame, 24 bits.
    putU32 (b, 16);
    putU16 (b, 1);
    putU16 (b, 1);
    putU32 (b, 48000);
    putU32 (b, 144000);
    putU16 (b, 3);
    putU16 (b, 24);
    for (const char c : { 'd', 'a', 't', 'a' })
        b.push_back (static_cast<uint8_t> (c));
    putU32 (b, dataBytes);
    for (const auto s : samples)
    {
        const auto v = static_cast<uint32_t> (toPcm24 (s));
        b.push_back (static_cast<uint8_t> (v & 0xffu));
        b.push_back (static_cast<uint8_t> ((v >> 8) & 0xffu));
        b.push_back (static_cast<uint8_t> ((v >> 16) & 0xffu));
    }
    // Chunks take an even number of bytes. The pad counts in the RIFF size but not in the data
    // size: one sample gives data size 3 and RIFF size 40.
    if ((dataBytes & 1u) != 0)
        b.push_back (0);
    const auto riff = static_cast<uint32_t> (b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[4 + static_cast<size_t> (i)] = static_cast<uint8_t> ((riff >> (8 * i)) & 0xffu);
    return b;
}
} // namespace cabir::wav
