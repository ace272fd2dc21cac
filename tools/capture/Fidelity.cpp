/*
 * Measures how closely a capture follows the circuit by sending the same input through both and
 * comparing the results at the product's rate. Resampling and playback strip their own delays,
 * because the error measure subtracts sample from sample and a small shift would count as error.
 * measure collects three views of a capture: error on held-out pieces, harmonics of a steady tone,
 * and energy between the harmonics of a stepped probe. The report functions print those figures in
 * columns that rely on the held-out set keeping its order.
 */
#include "Fidelity.h"

#include "Devices.h"
#include "Signals.h"

#include "stage/ModelBuild.h"
#include "stage/NamStage.h"
#include "stage/RateMatch.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <stdexcept>

namespace zephyramp::capture
{
namespace
{
constexpr double pi = 3.14159265358979323846;
}

// Error energy over the energy of y, so the reference must come first. A silent yhat scores 1, and
// one that is 10 % too quiet throughout scores 0.01.
double errorToSignal (const std::vector<float>& y, const std::vector<float>& yhat)
{
    if (y.size() != yhat.size() || y.empty())
        throw std::invalid_argument ("errorToSignal: signals of different lengths");
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        const double d = static_cast<double> (y[i]) - yhat[i];
        error += d * d;
        energy += static_cast<double> (y[i]) * y[i];
    }
    // The floor avoids dividing by zero for a silent reference.
    return error / std::max (energy, 1e-30);
}

// Returns round(size * to / from) samples, aligned with the input.
std::vector<float> resampled (const std::vector<float>& input, double from, double to)
{
    constexpr int block = 512;
    const double ratio = to / from;
    const auto room = static_cast<int> (std::ceil (ratio * block)) + 16;
    brightloom::nam::Resampler converter;
    converter.design (2 * block + 16, from, to);
    // The delay removed is 32 input samples, counted at the output rate: 64 when going from 48 to
    // 96 kHz.
    const auto lag = static_cast<size_t> (std::lround (32.0 * ratio));
    const auto length = static_cast<size_t> (std::lround (ratio * static_cast<double> (input.size())));
    std::vector<float> out, piece (static_cast<size_t> (room)), zeros (block, 0.0f);
    out.reserve (length + lag + static_cast<size_t> (room));
    // Once the input runs out, blocks of zeros push the converter's tail through until the lag and
    // the full length are there.
    for (size_t start = 0; out.size() < length + lag; start += block)
    {
        const auto n = static_cast<int> (start < input.size() ? std::min<size_t> (block, input.size() - start) : block);
        converter.push (start < input.size() ? input.data() + start : zeros.data(), n);
        const int got = converter.pull (piece.data(), room);
        out.insert (out.end(), piece.begin(), piece.begin() + got);
    }
    return { out.begin() + static_cast<std::ptrdiff_t> (lag), out.begin() + static_cast<std::ptrdiff_t> (lag + length) };
}

std::vector<float> atCaptureRate (const std::vector<float>& input, double rate)
{
    return resampled (input, Circuit::sampleRate, rate);
}

// The circuit itself runs at the capture's rate and is then converted back, so the reference
// passes through rate conversion as the capture does. At equal rates both conversions are skipped.
std::vector<float> circuitAtCaptureRate (Voicing voicing, const Controls& controls, const std::vector<float>& input, double rate)
{
    if (rate == Circuit::sampleRate)
        return Circuit (voicing, controls).render (input);
    return resampled (Circuit (voicing, controls, rate).render (atCaptureRate (input, rate)), rate, Circuit::sampleRate);
}

std::vector<float> playCapture (const void* bytes, size_t size, const std::vector<float>& input)
{
    constexpr int block = 512;
    brightloom::nam::NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (Circuit::sampleRate, block, 1));
    if (! stage.loadModelFromMemory (bytes, size, 0.0f))
        throw std::runtime_error ("the capture does not build a model");

    // A capture made for another rate plays through the stage's converters, late by their latency.
    const auto latency = static_cast<size_t> (std::max (0, stage.latencySamples()));
    // The stage works in place on this copy. The added zeros let the delayed end come out before
    // the first latency samples are dropped, which leaves the input's length.
    std::vector<float> out (input);
    out.resize (input.size() + latency, 0.0f);
    for (size_t start = 0; start < out.size(); start += block)
    {
        float* channel = out.data() + start;
        const auto n = static_cast<int> (std::min<size_t> (block, out.size() - start));
        if (! stage.process (&channel, 1, n, false))
            throw std::runtime_error ("the model stage refused a block");
    }
    out.erase (out.begin(), out.begin() + static_cast<std::ptrdiff_t> (latency));
    return out;
}

double rateOf (const void* bytes, size_t size)
{
    brightloom::nam::detail::Instances instances;
    brightloom::nam::detail::ModelInfo info;
    brightloom::nam::detail::buildModels (bytes, size, 1, instances, info);
    const double rate = instances[0]->GetExpectedSampleRate();
    // A rate of zero or below means the model names none, and the product's rate is taken.
    return rate > 0.0 ? rate : Circuit::sampleRate;
}

double heldOutEsr (const void* bytes, size_t size, Voicing voicing, const Controls& controls, const std::vector<float>& input)
{
    return errorToSignal (circuitAtCaptureRate (voicing, controls, input, rateOf (bytes, size)), playCapture (bytes, size, input));
}

// Uses just the last second, which leaves the onset out. Over one second, tones at whole hertz
// complete whole cycles, so for a whole-number hz the harmonics do not leak into each other and no
// window is needed. Ten times hz should stay below half the rate.
double harmonicDistortion (const float* samples, size_t n, double hz, double rate)
{
    const auto length = static_cast<size_t> (rate);
    if (n < length)
        throw std::invalid_argument ("harmonicDistortion: less than a second of audio");
    const size_t from = n - length;
    double harmonic[11] {};
    for (int k = 1; k <= 10; ++k)
    {
        const std::complex<double> turn = std::polar (1.0, -2.0 * pi * hz * k / rate);
        // The starting phase has no effect on the magnitude taken below; turn then advances the
        // phasor by one sample per step, which saves a sine and cosine each time.
        std::complex<double> phasor = std::polar (1.0, -2.0 * pi * hz * k * static_cast<double> (from) / rate), sum;
        for (size_t i = from; i < n; ++i)
        {
            sum += static_cast<double> (samples[i]) * phasor;
            phasor *= turn;
        }
        harmonic[k] = std::abs (sum);
    }
    double distortion = 0.0;
    for (int k = 2; k <= 10; ++k)
        distortion += harmonic[k] * harmonic[k];
    // A ratio to the fundamental, so the sums need no scaling by length.
    return std::sqrt (distortion) / std::max (harmonic[1], 1e-30);
}

// For each probe step, takes one windowed frame, subtracts the energy near the harmonics and below
// 40 Hz from the total, and keeps the step whose remainder is largest against its fundamental.
Inharmonic inharmonicEnergy (const float* samples, size_t n, const std::vector<double>& hz, double rate)
{
    constexpr int frame = 4096;
    std::vector<double> window (frame), v (frame);
    for (int i = 0; i < frame; ++i)
    {
        // Four-term Blackman-Harris: side lobes below -92 dB, so a loud fundamental hides nothing.
        const double x = 2.0 * pi * i / frame;
        window[static_cast<size_t> (i)] = 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2.0 * x) - 0.01168 * std::cos (3.0 * x);
    }
    const double binHz = rate / frame;
    // Energy of bins lo..hi of the frame, one-sided, in the units of the windowed samples' energy.
    const auto band = [&] (double loHz, double hiHz) {
        // Edges round inwards: at 48 kHz a bin is about 11.7 Hz, so 0..40 Hz covers bins 0 to 3.
        // An empty range gives zero energy.
        const int lo = std::max (0, static_cast<int> (std::ceil (loHz / binHz)));
        const int hi = std::min (frame / 2, static_cast<int> (std::floor (hiHz / binHz)));
        double energy = 0.0;
        for (int k = lo; k <= hi; ++k)
        {
            const std::complex<double> turn = std::polar (1.0, -2.0 * pi * k / frame);
            std::complex<double> phasor (1.0, 0.0), sum;
            for (int i = 0; i < frame; ++i)
            {
                sum += v[static_cast<size_t> (i)] * phasor;
                phasor *= turn;
            }
            // Bins between DC and half the rate count twice for their mirror images. With the
            // division by frame, all bins together equal the time-domain energy, which is what
            // allows subtracting bands from total.
            energy += std::norm (sum) * (k == 0 || k == frame / 2 ? 1.0 : 2.0) / frame;
        }
        return energy;
    };

    Inharmonic result;
    for (size_t step = 0; step < hz.size(); ++step)
    {
        const auto end = static_cast<size_t> (signals::probeFrameEnd (static_cast<int> (step)));
        // The frame ends at this sample and reaches 4096 samples back, so both ends must lie
        // inside the audio.
        if (end > n || end < frame)
            throw std::invalid_argument ("inharmonicEnergy: the probe is longer than the audio");
        double total = 0.0;
        for (int i = 0; i < frame; ++i)
        {
            v[static_cast<size_t> (i)] = window[static_cast<size_t> (i)] * samples[end - frame + static_cast<size_t> (i)];
            total += v[static_cast<size_t> (i)] * v[static_cast<size_t> (i)];
        }
        // Each harmonic owns the main lobe and a little spread (a chorus or a slow drift).
        const double f0 = hz[step];
        // At 48 kHz the eight bins are 93.75 Hz; the 2 % takes over above about 4.7 kHz.
        const auto halfWidth = [&] (double f) { return std::max (8.0 * binHz, 0.02 * f); };
        const double fundamental = band (f0 - halfWidth (f0), f0 + halfWidth (f0));
        double harmonics = fundamental;
        for (int k = 2; k * f0 - halfWidth (k * f0) < rate / 2.0; ++k)
            harmonics += band (k * f0 - halfWidth (k * f0), k * f0 + halfWidth (k * f0));
        // Rounding can bring the difference to zero or below, where the logarithm would fail.
        const double rest = std::max (total - harmonics - band (0.0, 40.0), 1e-30);
        const double db = 10.0 * std::log10 (rest / std::max (fundamental, 1e-30));
        if (db > result.worstDb)
            result = { db, f0 };
    }
    return result;
}

Report measure (const void* bytes, size_t size, Voicing voicing, const Controls& controls)
{
    Report r;
    for (const auto& piece : signals::heldOutSet())
        r.esr.push_back (heldOutEsr (bytes, size, voicing, controls, piece.samples));

    // Two seconds, so the distortion measure reads the second one, after the start has settled.
    const auto tone = signals::tone (110.0, probePeak, 2.0);
    const auto circuitTone = Circuit (voicing, controls).render (tone);
    const auto capturedTone = playCapture (bytes, size, tone);
    r.thdCircuit = harmonicDistortion (circuitTone.data(), circuitTone.size(), 110.0, Circuit::sampleRate);
    r.thdCapture = harmonicDistortion (capturedTone.data(), capturedTone.size(), 110.0, Circuit::sampleRate);

    // The same list must build the probe and be passed to the analysis, which finds each frame by
    // its step index.
    const auto hz = signals::probeFrequencies();
    const auto probe = signals::steppedSweep (hz, probePeak);
    const auto circuitProbe = Circuit (voicing, controls).render (probe);
    const auto capturedProbe = playCapture (bytes, size, probe);
    r.aliasCircuit = inharmonicEnergy (circuitProbe.data(), circuitProbe.size(), hz, Circuit::sampleRate);
    r.aliasCapture = inharmonicEnergy (capturedProbe.data(), capturedProbe.size(), hz, Circuit::sampleRate);
    return r;
}

// A 24-character name column, then 11 characters per held-out piece, matching the widths in
// reportLine.
std::string reportHeader()
{
    std::string line (24, ' ');
    line.replace (0, 12, "held-out ESR");
    char cell[32];
    for (const auto& piece : signals::heldOutSet())
    {
        std::snprintf (cell, sizeof (cell), " %10s", piece.name);
        line += cell;
    }
    return line + "  THD % circuit/capture   alias dB circuit/capture";
}

std::string reportLine (const std::string& name, const Report& r)
{
    char cell[96];
    // Names longer than 24 characters shift the columns, and snprintf cuts them at 95.
    std::snprintf (cell, sizeof (cell), "%-24s", name.c_str());
    std::string line = cell;
    for (const double e : r.esr)
    {
        std::snprintf (cell, sizeof (cell), " %10.5f", e);
        line += cell;
    }
    std::snprintf (cell, sizeof (cell), "  %7.3f / %7.3f      %6.1f / %6.1f", 100.0 * r.thdCircuit, 100.0 * r.thdCapture,
                   r.aliasCircuit.worstDb, r.aliasCapture.worstDb);
    return line + cell;
}

// Returns -1 when the preamp path inverts the signal against the dry path, otherwise 1. It sums
// the product of the two renders sample by sample, which works because render leaves no delay
// between them.
int measuredPolarity (Voicing voicing)
{
    auto quiet = signals::bassPhrase (signals::validationSeed, 2.0);
    // A quiet phrase and a low gain keep the valves closer to linear, so the sign is not blurred
    // by distortion.
    for (auto& v : quiet)
        v *= 0.1f;
    // The wet controls keep the default blend of 10, which has no dry share; blend 0 below gives
    // the dry path alone.
    Controls wet, dry;
    wet.gain = 2.0;
    dry.gain = 2.0;
    dry.blend = 0.0;
    const auto a = Circuit (voicing, wet).render (quiet);
    const auto b = Circuit (voicing, dry).render (quiet);
    double c = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        c += static_cast<double> (a[i]) * b[i];
    return c < 0.0 ? -1 : 1;
}
} // namespace zephyramp::capture
