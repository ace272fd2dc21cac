/*
 * Renders a whole signal in three passes: the input is filtered into a buffer, the valve path is
 * computed from it block by block into its own array, and a last pass shapes that array and mixes
 * it with the buffer. The valve array lags by the oversampler's delay, so the input is padded with
 * zeros and the last pass reads ahead by the same amount. Each render builds its stages anew, so
 * signals do not influence each other. The blend and level helpers serve render as well as outside
 * callers, which keeps both on the same laws.
 */
#include "Circuit.h"

#include "dsp/Oversampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zephyramp::capture
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Amplitude, not power: 20 dB is a factor of 10.
double fromDb (double db)
{
    return std::pow (10.0, db / 20.0);
}

/** First-order high-pass by the bilinear transform; starts settled on a DC input. */
struct HighPass
{
    // With x1 at the resting input and y1 at 0, a constant input of that value gives exactly 0
    // from the first sample.
    HighPass (double hz, double rate, double restInput = 0.0)
    {
        // The tangent pre-warps the corner so that it lands on hz at this rate. Gain is 0 at DC
        // and 1 at half the rate.
        const double k = std::tan (pi * hz / rate);
        b0 = 1.0 / (1.0 + k);
        a1 = (k - 1.0) / (k + 1.0);
        x1 = restInput;
    }
    double process (double x)
    {
        const double y = b0 * (x - x1) - a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
    double b0 = 1.0, a1 = 0.0, x1 = 0.0, y1 = 0.0;
};

constexpr double stageCouplingHz = 15.0;
constexpr int firTapsPerPhase = 32;
constexpr double levelDbPerStep = 2.4;

TriodeParts bypassed()
{
    TriodeParts p;
    p.cathodeFarads = 22e-6;
    return p;
}

TriodeParts unbypassed()
{
    return TriodeParts {};
}

// Indexed by the numeric value of Voicing, so the rows must keep the order of the enum. The diode
// drive is ignored where the diode flag is false.
const VoicingParts voicings[] = {
    { "clean", unbypassed(), unbypassed(), -46.0, -20.0, false, 0.0, -40.0, 0.0 },
    { "dirt", bypassed(), unbypassed(), -35.0, -9.0, false, 0.0, -43.0, 0.0 },
    { "drive", bypassed(), bypassed(), -40.0, -14.0, true, -26.0, -3.0, 0.0 },
};
} // namespace

const VoicingParts& partsOf (Voicing v)
{
    return voicings[static_cast<int> (v)];
}

const char* nameOf (Voicing v)
{
    switch (v)
    {
        case Voicing::clean: return "CLEAN";
        case Voicing::dirt: return "DIRT";
        case Voicing::drive: return "DRIVE";
    }
    return "";
}

const ToneStackParts& toneStackParts()
{
    static const ToneStackParts parts;
    return parts;
}

double recoveryGain()
{
    // Computed on first use and kept. The scan rises in 2 % steps from 30 Hz to 10 kHz, and uses
    // the product's rate even when a circuit renders at another.
    static const double gain = [] {
        const ToneStack stack (toneStackParts(), ToneSettings {}, Circuit::sampleRate);
        double peak = 0.0;
        for (double hz = 30.0; hz <= 10000.0; hz *= 1.02)
            peak = std::max (peak, std::abs (stack.response (hz)));
        return 1.0 / peak;
    }();
    return gain;
}

Circuit::Circuit (Voicing v, const Controls& c, double r) : voicing (v), controls (c), rate (r)
{
}

double Circuit::toneMagnitude (const ToneSettings& tone, double hz)
{
    const ToneStack stack (toneStackParts(), tone, sampleRate);
    return std::abs (stack.response (hz)) * recoveryGain();
}

// The two shares add up to 1: blend 7.5 gives 0.25 dry and 0.75 wet.
double Circuit::dryShare (double blend)
{
    return 1.0 - std::clamp (blend / 10.0, 0.0, 1.0);
}

double Circuit::wetShare (double blend)
{
    return std::clamp (blend / 10.0, 0.0, 1.0);
}

double Circuit::levelGain (double level)
{
    // Level 0 gives -12 dB, 5 gives 0 dB and 10 gives +12 dB.
    return fromDb (levelDbPerStep * (std::clamp (level, 0.0, 10.0) - 5.0));
}

double Circuit::dryGain() const
{
    return fromDb (partsOf (voicing).dryDb);
}

std::vector<float> Circuit::render (const std::vector<float>& input)
{
    const auto& parts = partsOf (voicing);
    const double highRate = rate * oversampling;
    const int latency = firTapsPerPhase - 1; // up and down through one linear-phase prototype
    const auto n = static_cast<int> (input.size());
    // The extra zeros push the delayed end of the valve path out, so the last input sample still
    // has its wet partner.
    const int padded = n + latency;

    // Input buffer: the coupling high-pass; the dry path taps it here.
    std::vector<double> buffered (static_cast<size_t> (padded), 0.0);
    {
        HighPass coupling (Circuit::inputCouplingHz, rate);
        for (int i = 0; i < padded; ++i)
            buffered[static_cast<size_t> (i)] = coupling.process (i < n ? input[static_cast<size_t> (i)] : 0.0);
    }

    dsp::PolyphaseFir up, down;
    if (! dsp::designWindowedFir (up, oversampling, 1, firTapsPerPhase)
        || ! dsp::designWindowedFir (down, oversampling, 1, firTapsPerPhase))
        throw std::runtime_error ("circuit: oversampler design failed");

    TriodeStage first (parts.first, highRate), second (parts.second, highRate);
    DiodeClipper clipper (DiodeParts {}, highRate);
    // The plates idle at a DC voltage. Starting each coupling there avoids a large step, and so a
    // thump, at the first sample.
    HighPass firstCoupling (stageCouplingHz, highRate, first.quiescentPlate());
    HighPass secondCoupling (stageCouplingHz, highRate, second.quiescentPlate());
    // Interpolated in dB, then made linear: DIRT at gain 5 gives -35 + 26 * 0.5 = -22 dB.
    const double gainAtten = fromDb (parts.gainLowDb + (parts.gainHighDb - parts.gainLowDb) * std::clamp (controls.gain, 0.0, 10.0) / 10.0);
    const double diodeDrive = fromDb (parts.diodeDriveDb);
    const double outputScale = fromDb (parts.outputDb);

    std::vector<double> wet (static_cast<size_t> (padded), 0.0);
    constexpr int block = 1024;
    std::vector<float> baseIn (block), highIn (block * oversampling), highOut (block * oversampling), baseOut (block);
    for (int start = 0; start < padded; start += block)
    {
        const int count = std::min (block, padded - start);
        // Only the valve path is scaled to volts; the dry path later reads the unscaled buffer.
        for (int i = 0; i < count; ++i)
            baseIn[static_cast<size_t> (i)] = static_cast<float> (buffered[static_cast<size_t> (start + i)] * inputVolts);
        const float* inPtr = baseIn.data();
        float* highPtr = highIn.data();
        dsp::PolyphaseFir::upsample (up, &inPtr, 1, count, &highPtr);

        for (int i = 0; i < count * oversampling; ++i)
        {
            double v = first.process (highIn[static_cast<size_t> (i)]);
            v = firstCoupling.process (v) * gainAtten;
            v = second.process (v);
            v = secondCoupling.process (v);
            if (parts.diode)
                v = clipper.process (v * diodeDrive);
            highOut[static_cast<size_t> (i)] = static_cast<float> (v * outputScale);
        }
        dsp::PolyphaseFir::downsample (down, 0, highOut.data(), count, baseOut.data());
        for (int i = 0; i < count; ++i)
            wet[static_cast<size_t> (start + i)] = baseOut[static_cast<size_t> (i)];
    }
    // Replaces the figure of the previous render; the clipper's iterations are not counted.
    worst = std::max (first.worstIterations(), second.worstIterations());

    ToneStack stack (toneStackParts(), ToneSettings { controls.bass, controls.middle, controls.treble }, rate);
    const double recovery = recoveryGain();
    const double wetGain = wetShare (controls.blend);
    const double dry = dryGain() * dryShare (controls.blend);
    const double level = levelGain (controls.level);

    std::vector<float> out (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        // Output 0 pairs wet[31] with buffered[0], and the last index reached is padded - 1.
        // Without the offset the two paths would comb-filter each other when blended.
        const double shaped = stack.process (wet[static_cast<size_t> (i + latency)]) * recovery;
        out[static_cast<size_t> (i)] = static_cast<float> (level * (wetGain * shaped + dry * buffered[static_cast<size_t> (i)]));
    }
    return out;
}
} // namespace zephyramp::capture
