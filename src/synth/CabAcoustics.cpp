/*
 * Models how loudspeakers, their box and a room shape what a microphone picks up, mostly as one
 * complex gain per frequency. What a microphone hears along a path is split in two: capsuleAt
 * holds the part that depends on frequency, pathShape the part that depends on geometry, and hear
 * joins them, so a loop over many paths or bins computes each part once. The noise tails are built
 * in time and returned as spectra through fftInPlace. The functions keep no global state, so calls
 * that work on separate data can run on several threads.
 */
#include "synth/CabSynth.h"
#include "synth/CabBins.h"

#include "dsp/BitReverse.h"

#include <cmath>
#include <stdexcept>

namespace cabir::synth
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr Complex j { 0.0, 1.0 };

// halfBack counts only together with openBack; a closed cab ignores it.
bool halfOpen (const Cab& cab) { return cab.openBack && cab.halfBack; }
bool fullyOpen (const Cab& cab) { return cab.openBack && ! cab.halfBack; }
} // namespace

//==============================================================================
Complex lowPass1 (double x) { return 1.0 / Complex (1.0, x); }
Complex highPass1 (double x) { return Complex (0.0, x) / Complex (1.0, x); }
Complex lowPass2 (double x, double q) { return 1.0 / Complex (1.0 - x * x, x / q); }
Complex highPass2 (double x, double q) { return -x * x / Complex (1.0 - x * x, x / q); }
Complex bandPass2 (double x, double q) { return Complex (0.0, x / q) / Complex (1.0 - x * x, x / q); }

Biquad designBiquad (const std::string& type, double hz, double q, double gainDb, double rate)
{
    namespace biquad = zephyramp::dsp::biquad;
    if (type == "hp")
        return biquad::cookbook (biquad::Shape::highPass, hz, rate, q);
    if (type == "lp")
        return biquad::cookbook (biquad::Shape::lowPass, hz, rate, q);
    if (type == "peak")
        return biquad::cookbook (biquad::Shape::peak, hz, rate, q, gainDb);
    // An unknown type gives a default-constructed section instead of an error.
    return {};
}

// Response of the sections in series at f. An empty list is a gain of 1.
Complex biquadAt (const std::vector<Biquad>& sections, double f, double rate)
{
    if (sections.empty())
        return 1.0;
    // This is z to the power -1, one sample of delay, so the coefficients apply to z and z2
    // directly. The leading denominator coefficient is taken as 1.
    const Complex z = std::polar (1.0, -2.0 * pi * f / rate);
    const Complex z2 = z * z;
    Complex product = 1.0;
    for (const auto& s : sections)
        product *= (s.b0 + s.b1 * z + s.b2 * z2) / (1.0 + s.a1 * z + s.a2 * z2);
    return product;
}

//==============================================================================
Enclosure enclosureAt (const Cab& c, double f)
{
    const double omega = 2.0 * pi * f;
    const Complex s (0.0, omega);
    const double ws = 2.0 * pi * c.fs;
    // Ratio of the drivers' equivalent air volume to the chamber's; a larger value means a stiffer
    // air spring.
    const double alpha = c.chamberDrivers * c.vasLitres / c.chamberLitres;

    Enclosure e;
    if (fullyOpen (c))
    {
        e.cone = s * s / (s * s + s * ws / (c.qts * c.openQ) + ws * ws);
    }
    else if (c.ported)
    {
        const double wb = 2.0 * pi * c.fbHz;
        // Fourth-order vented-box response: h is the tuning ratio, and w0, the geometric mean of
        // the driver and box resonances, scales the polynomial.
        const double h = c.fbHz / c.fs;
        const double w0 = std::sqrt (ws * wb);
        const double ql = c.portQ, qt = c.qts;
        const double a1 = (ql + h * qt) / (std::sqrt (h) * ql * qt);
        const double a2 = (h + (alpha + 1.0 + h * h) * ql * qt) / (h * ql * qt);
        const double a3 = (h * ql + qt) / (std::sqrt (h) * ql * qt);
        const Complex s2 = s * s;
        const Complex d = s2 * s2 + a1 * w0 * s2 * s + a2 * w0 * w0 * s2 + a3 * w0 * w0 * w0 * s + w0 * w0 * w0 * w0;
        e.cone = s2 * (s2 + s * wb / ql + wb * wb) / d;
        // Opposite in sign to the cone. The loss and tuning terms cancel in the sum, so cone plus
        // port is s^4 / d, a plain fourth-order high-pass.
        e.port = -s2 * wb * (s / ql + wb) / d;
    }
    else
    {
        // The air spring raises resonance and Q by the same factor. With a = 3 that factor is 2,
        // so an fs of 80 Hz becomes 160 Hz. A half-open back keeps just the halfClosed share of
        // the spring.
        const double a = halfOpen (c) ? alpha * c.halfClosed : alpha;
        const double wc = ws * std::sqrt (1.0 + a);
        const double qtc = c.qts * c.boxQ * std::sqrt (1.0 + a);
        e.cone = s * s / (s * s + s * wc / qtc + wc * wc);
    }

    if (c.openBack)
    {
        const double kappa = omega / speedOfSound;
        const double area = c.baffleWidth * c.baffleHeight;
        // The open box acts as a tube from the cone to the rear opening, lengthened by an end
        // correction based on the radius of a circle with the baffle's area.
        const double lp = c.baffleDepth + 0.6 * std::sqrt (area / pi);
        const Complex gamma (c.openLoss, kappa * lp);
        // At least 1, so an empty driver list does not give a zero load.
        const double drivers = std::max<double> (1.0, static_cast<double> (c.drivers.size()));
        const Complex zp = (411.6 * drivers / area) * std::tanh (gamma);
        const double sd = pi * c.radius * c.radius;
        // Compliance, mass and resistance are worked back from Vas, fs and Qts. Together they form
        // the cone's mechanical impedance zm.
        const double cms = (c.vasLitres / 1000.0) / (141178.8 * sd * sd);
        const double mms = 1.0 / (ws * ws * cms);
        const double rms = ws * mms / c.qts;
        const Complex zm (rms, omega * mms - 1.0 / (omega * cms));
        // The share of its motion the cone keeps once the air in the tube loads it.
        Complex lambda = zm / (zm + sd * sd * zp);
        // Moves lambda towards 1 by the closed share: lambda 0.5 with halfClosed 0.6 becomes 1 -
        // 0.5 * 0.4 = 0.8.
        if (c.halfBack)
            lambda = 1.0 + (lambda - 1.0) * (1.0 - c.halfClosed);
        e.cone *= lambda;
        // Flow at the opening relative to flow at the cone. It peaks where the tube is a quarter
        // wave long, and openLoss limits that peak.
        e.back = 1.0 / std::cosh (gamma);
    }
    return e;
}

// Colour added by the box: 1 for the direct sound plus the resonant modes, shaped by the body
// filters, then fed through the internal echoes.
Complex boxBodyAt (const Cab& c, const std::vector<Biquad>& bodyBiquads, double f)
{
    Complex u = 1.0;
    const double halfWave = speedOfSound / (2.0 * c.baffleDepth);
    for (const auto& m : c.cavityModes)
    {
        double share = 1.0;
        if (c.openBack)
        {
            // A mode within 8 % of the half-wave frequency of the depth needs the back panel to
            // reflect from. It vanishes with a fully open back and keeps the closed share with a
            // half-open one.
            if (std::abs (m.hz - halfWave) < 0.08 * m.hz)
                share = c.halfBack ? c.halfClosed : 0.0;
            else if (c.openCavityShare != 1.0)
                share = c.halfBack ? 1.0 - (1.0 - c.halfClosed) * (1.0 - c.openCavityShare) : c.openCavityShare;
        }
        if (share != 0.0)
            u += share * m.gain * bandPass2 (f / m.hz, m.q);
    }
    for (const auto& m : c.panelModes)
        u += m.gain * bandPass2 (f / m.hz, m.q);

    u *= biquadAt (bodyBiquads, f, c.rate);

    // Echoes need a back wall, so a fully open cab gets none and skips the block below.
    const double g = c.echoGain * (! c.openBack ? 1.0 : (c.halfBack ? c.halfClosed : 0.0));
    if (g != 0.0)
    {
        const double d1 = c.baffleDepth, d2 = c.baffleWidth, d3 = c.baffleHeight;
        double lengths[7];
        int count = 0;
        lengths[count++] = d1;
        if (c.echoRounds >= 3)
        {
            lengths[count++] = d2;
            lengths[count++] = d3;
        }
        // The diagonals follow the three plain dimensions. echoRounds is a threshold, so a value
        // of 5 still uses 3 lengths.
        if (c.echoRounds >= 7)
        {
            lengths[count++] = std::sqrt (d1 * d1 + d2 * d2);
            lengths[count++] = std::sqrt (d1 * d1 + d3 * d3);
            lengths[count++] = std::sqrt (d2 * d2 + d3 * d3);
            lengths[count++] = std::sqrt (d1 * d1 + d2 * d2 + d3 * d3);
        }
        const double omega = 2.0 * pi * f;
        Complex phi = 0.0;
        for (int i = 0; i < count; ++i)
            phi += std::polar (1.0, -omega * 2.0 * lengths[i] / speedOfSound);
        // Averaging keeps the magnitude of phi at 1 or less however many lengths are used.
        phi /= static_cast<double> (count);
        Complex band = highPass2 (f / c.echoLowHz, 0.707) * lowPass2 (f / c.echoHighHz, 0.707);
        // With a single length the band's phase would shift the echo peaks off the multiples of
        // the round-trip frequency, so just its magnitude is kept.
        if (count == 1)
            band = std::abs (band);
        // Closed form of an endless series of echoes, each g * band * phi times the last. g must
        // stay below 1 for it to settle.
        u /= 1.0 - g * band * phi;
    }
    return u;
}

// Real gain without phase, rising from -baffleStepDb at low frequencies to 0 dB. For a width of
// 0.5 the step lies at 230 Hz; a 6 dB step gives -3 dB there and -1.2 dB at 460 Hz.
double baffleStepAt (const Cab& c, double f)
{
    const double stepHz = 115.0 / c.baffleWidth;
    const double x = f / stepHz;
    return std::pow (10.0, (-c.baffleStepDb / 20.0) / (1.0 + x * x));
}

Complex wooferChainAt (const Cab& c, double f)
{
    Complex e = lowPass2 (f / c.wooferLowpassHz, c.wooferQ);
    // Zero switches the second low-pass off, which also avoids dividing by it.
    if (c.wooferSecondHz > 0.0)
        e *= lowPass2 (f / c.wooferSecondHz, c.wooferSecondQ);
    return e;
}

Complex capShelfAt (const Cab& c, double f)
{
    if (! (c.capTop.gain > 0.0))
        return 0.0;
    const Complex rise = highPass2 (f / c.capTop.fromHz, 0.707);
    // Squaring the rise makes its slope fourth order below fromHz.
    return c.capTop.gain * rise * rise * lowPass2 (f / c.capTop.toHz, c.capTop.q);
}

//==============================================================================
Capsule capsuleAt (const Cab& c, double f)
{
    Capsule k;
    k.figure8 = c.figure8;
    const double kappa = 2.0 * pi * f / speedOfSound;
    // p = 0.55 proximity / (j (r + 0.02) kappa): the per-path part is 0.55 proximity / (r + 0.02).
    k.proximity = 1.0 / (j * kappa);
    // The bare term grows without limit towards low frequencies; the high-pass levels it off below
    // the corner.
    if (c.proximityCornerHz > 0.0)
        k.proximity *= highPass1 (f / c.proximityCornerHz);
    // Runs from 0 at 1 kHz to 1 at offAxisHz in octaves: with offAxisHz at 16 kHz, 4 kHz gives 2 /
    // 4 = 0.5. offAxisHz must be above 1000, or the divisor is zero or negative.
    const double scale = std::clamp (std::log2 (f / 1000.0) / std::log2 (c.offAxisHz / 1000.0), 0.0, 1.0);
    // 10^(-(offAxisDb / 4) t scale / 20) = exp (offAxisLog t)
    k.offAxisLog = scale > 0.0 ? -(c.offAxisDb / 4.0) * scale / 20.0 * std::log (10.0) : 0.0;
    k.offAxisFull = scale >= 1.0;
    return k;
}

PathShape pathShape (const Cab& c, const MicPose& axis, double vx, double vy, double vz)
{
    PathShape p;
    const double r = std::sqrt (vx * vx + vy * vy + vz * vz);
    p.distance = r;
    // The clamp keeps rounding from pushing the value outside what acos accepts. A path of zero
    // length counts as on axis. The axis must have unit length.
    p.cosine = r > 0.0 ? std::clamp ((vx * axis.ax + vy * axis.ay + vz * axis.az) / r, -1.0, 1.0) : 1.0;
    const double theta = std::acos (p.cosine) * 180.0 / pi;
    // Straight segments through 0 at 0 degrees, 2.5 at 60, 4 at 90 and 6 at 180; 75 degrees gives
    // 3.25.
    p.offAxis = theta <= 60.0 ? 2.5 * theta / 60.0
              : theta <= 90.0 ? 2.5 + 1.5 * (theta - 60.0) / 30.0
                              : 4.0 + 2.0 * (theta - 90.0) / 90.0;
    p.proximity = 0.55 * c.proximity / (r + 0.02);
    // The loss is offAxisDb / 4 per unit of offAxis, so offAxisDb is the loss at 90 degrees.
    // Computed once here, it saves hear an exponential for each bin above the corner.
    p.fullLoss = std::exp (-(c.offAxisDb / 4.0) / 20.0 * std::log (10.0) * p.offAxis);
    return p;
}

void Rotations::build (const std::vector<double>& delays, double step, size_t maxBin)
{
    count = delays.size();
    // Bin k splits into 64 * (k / 64) + k % 64: bin 200 uses high row 3 and low row 8. The extra
    // row covers maxBin itself.
    const size_t rows = maxBin / 64 + 1;
    loRe.resize (64 * count);
    loIm.resize (64 * count);
    hiRe.resize (rows * count);
    hiIm.resize (rows * count);
    for (size_t r = 0; r < 64; ++r)
        for (size_t p = 0; p < count; ++p)
        {
            const auto z = std::polar (1.0, -step * static_cast<double> (r) * delays[p]);
            // Rows are per bin part, so all paths of one bin lie next to each other.
            loRe[r * count + p] = z.real();
            loIm[r * count + p] = z.imag();
        }
    for (size_t r = 0; r < rows; ++r)
        for (size_t p = 0; p < count; ++p)
        {
            const auto z = std::polar (1.0, -step * static_cast<double> (r * 64) * delays[p]);
            hiRe[r * count + p] = z.real();
            hiIm[r * count + p] = z.imag();
        }
}

// Does both halves for a single path. Loops should call capsuleAt once per frequency, as imageSum
// does.
Complex heard (const Cab& cab, const MicPose& axis, double vx, double vy, double vz, double f)
{
    return hear (capsuleAt (cab, f), pathShape (cab, axis, vx, vy, vz));
}

//==============================================================================
std::vector<Image> reflections (const Walls& w, double sx, double sy, double sz, double facing)
{
    struct Candidate
    {
        double at;
        int lo, hi;
    };
    const auto candidates = [] (double a, double lo, double hi)
    {
        // The position itself, its mirror in each wall, and both double bounces between the pair.
        // With walls at 0 and 4 and a source at 1 the results are 1, -1, 7, 9 and -7. lo and hi
        // count the hits on each wall.
        return std::array<Candidate, 5> { Candidate { a, 0, 0 }, Candidate { 2.0 * lo - a, 1, 0 },
                                          Candidate { 2.0 * hi - a, 0, 1 }, Candidate { a + 2.0 * (hi - lo), 1, 1 },
                                          Candidate { a - 2.0 * (hi - lo), 1, 1 } };
    };
    const auto xs = candidates (sx, w.xLo, w.xHi);
    const auto ys = candidates (sy, w.yLo, w.yHi);
    const auto zs = candidates (sz, w.zLo, w.zHi);

    std::vector<Image> images;
    for (const auto& x : xs)
        for (const auto& y : ys)
            for (const auto& z : zs)
            {
                const int total = x.lo + x.hi + y.lo + y.hi + z.lo + z.hi;
                if (total < 1 || total > 2)
                    continue;
                if (y.lo == 1 && total == 1)
                    continue;  // the plain floor mirror is the source's own floor image
                Image im;
                im.x = x.at;
                im.y = y.at;
                im.z = z.at;
                // Each bounce off a z wall turns the source round, so an odd count flips its
                // facing.
                im.facing = ((z.lo + z.hi) % 2 == 1) ? -facing : facing;
                // Floor hits are counted apart in floors, because imageSum weights them with
                // floorReflection instead of the wall factor.
                im.order = x.lo + x.hi + y.hi + z.lo + z.hi;
                im.floors = y.lo;
                images.push_back (im);
            }
    return images;
}

double besselJ1 (double x) { return std::cyl_bessel_j (1.0, std::abs (x)) * (x < 0.0 ? -1.0 : 1.0); }

double pistonDirectivity (double x)
{
    // The limit of the formula at zero, where the division would be 0 / 0.
    if (std::abs (x) < 1e-6)
        return 1.0;
    return 2.0 * besselJ1 (x) / x;
}

Complex imageSum (const Cab& c, double baffleRadius, const MicPose& mic, double t0,
                  const std::vector<Image>& images, double pistonSize, double f)
{
    if (images.empty())
        return 0.0;
    // Absorption moves from the low to the high value between 1 and 4 kHz; 2 kHz lies halfway.
    const double a = c.roomAbsorption
                   + (c.roomAbsorptionHigh - c.roomAbsorption) * std::clamp (0.5 * std::log2 (f / 1000.0), 0.0, 1.0);
    // Absorption is a share of energy, hence the root: 0.36 leaves 0.8 of the amplitude per
    // bounce. A negative value means no loss.
    const double beta = a < 0.0 ? 1.0 : std::sqrt (1.0 - std::min (a, 0.99));
    const double kappa = 2.0 * pi * f / speedOfSound;
    // Used for images facing away from the microphone: the piston's value at 90 degrees, reduced
    // further as the baffle grows against the wavelength.
    const double dBack = pistonDirectivity (pistonSize) / std::sqrt (1.0 + (kappa * baffleRadius) * (kappa * baffleRadius));
    const Capsule capsule = capsuleAt (c, f);

    Complex sum = 0.0;
    for (const auto& im : images)
    {
        const double vx = im.x - mic.x, vy = im.y - mic.y, vz = im.z - mic.z;
        const auto shape = pathShape (c, mic, vx, vy, vz);
        const double l = shape.distance;
        // Cosine of the angle between the image's facing and the microphone. The root below turns
        // it into the sine the piston formula needs. An image must not coincide with the
        // microphone, as l divides here and in the sum.
        const double u = (mic.z - im.z) * im.facing / l;
        const double directivity = u >= 0.0 ? pistonDirectivity (pistonSize * std::sqrt (std::max (0.0, 1.0 - u * u))) : dBack;
        sum += hear (capsule, shape) * directivity * std::pow (c.floorReflection, im.floors) * std::pow (beta, im.order) / l
             * std::polar (1.0, -2.0 * pi * f * (l / speedOfSound - t0));
    }
    return sum;
}

//==============================================================================
void fftInPlace (Complex* x, size_t n, bool inverse)
{
    if (n < 2)
        return;
    if ((n & (n - 1)) != 0)
        throw std::invalid_argument ("transform size is not a power of two");
    zephyramp::dsp::bitReversePermute (x, n);
    for (size_t m = 2; m <= n; m <<= 1)
    {
        const Complex wm = std::polar (1.0, (inverse ? 2.0 : -2.0) * pi / static_cast<double> (m));
        const size_t half = m / 2;
        for (size_t b = 0; b < n; b += m)
        {
            Complex w = 1.0;
            for (size_t q = 0; q < half; ++q)
            {
                const Complex t = w * x[b + q + half];
                // Written before the lower half, which still holds the old value this line reads.
                x[b + q + half] = x[b + q] - t;
                x[b + q] = x[b + q] + t;
                w *= wm;
            }
        }
    }
}

void fftInPlace (std::vector<Complex>& data, bool inverse) { fftInPlace (data.data(), data.size(), inverse); }

// Thousandths plus an offset of a million, so small negative values stay positive: 0.6 becomes
// 1000600.
uint32_t wordCode (double v) { return static_cast<uint32_t> (static_cast<uint64_t> (std::lround (v * 1000.0 + 1000000.0))); }

uint32_t wordHash (std::initializer_list<uint32_t> words)
{
    uint32_t h = 2166136261u;
    for (const auto w : words)
        h = (h ^ w) * 16777619u;
    return h;
}

// The state must not be 0, as the shifts would keep it there and each draw would be -1.
double XorShift::next()
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double> (state) * 0x1p-31 - 1.0;
}

std::vector<Complex> noiseTail (const Cab& c, size_t n, uint32_t seed, double ms)
{
    std::vector<Complex> out (n);
    // Seeding from the box dimensions and driver count gives the same cab and seed the same noise
    // in each render.
    XorShift g { wordHash ({ wordCode (c.baffleWidth), wordCode (c.baffleHeight), wordCode (c.baffleDepth),
                             wordCode (static_cast<double> (c.drivers.size())) })
                 ^ seed };
    double energy = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) * 1000.0 / c.rate;
        // Drawn even while the ramp is zero, so sample i uses the same draw whatever the decay
        // time.
        const double u = g.next();
        // Silent for the first 1 ms and full from 6 ms; 3.5 ms gives 0.5.
        const double ramp = std::clamp ((t - 1.0) / 5.0, 0.0, 1.0);
        const double v = ramp > 0.0 && ms > 0.0 ? std::exp (-t / ms) * u * ramp : 0.0;
        out[i] = v;
        energy += v * v;
    }
    // A burst with no energy (a zero decay time, or too short to pass its onset) stays silent.
    if (! (energy > 0.0))
        return std::vector<Complex> (n);
    // Scales to unit energy in time, so callers set the level with a gain alone. n must be a power
    // of two for the transform.
    const double norm = 1.0 / std::sqrt (energy);
    for (auto& v : out)
        v *= norm;
    fftInPlace (out, false);
    return out;
}

std::vector<Complex> diffuseTail (const RoomTail& room, double absorption)
{
    const size_t n = room.size;
    std::vector<Complex> out (n);
    // The limits keep both a and 1 - a, which are divided by below, away from zero.
    const double a = std::clamp (absorption, 0.01, 0.99);
    // Sabine's reverberation time: a volume of 50, a surface of 80 and absorption 0.2 give about
    // 0.5 s.
    const double rt = 0.161 * room.volume / (room.surface * a);
    const double t1 = room.onsetStart, t2 = room.onsetEnd;
    // Energy left at the middle of the onset. It uses twice the amplitude's decay rate, which the
    // sum of t1 and t2 already supplies.
    const double g = std::exp (-6.9 * (t1 + t2) / rt);
    double energy = 0.0;
    for (size_t i = 0; i < room.noise.size(); ++i)
    {
        const double t = static_cast<double> (i) / room.rate;
        // onsetEnd must be later than onsetStart, since their difference divides.
        const double ramp = std::clamp ((t - t1) / (t2 - t1), 0.0, 1.0);
        const double e = std::exp (-6.91 * t / rt) * ramp * room.noise[i];
        if (i < n)
            out[i] = e;
        // Counts the noise beyond n too, so cutting the tail to the transform size does not raise
        // the level of what remains.
        energy += e * e;
    }
    // Sets the tail's energy relative to the direct sound: it grows with the distance squared and
    // falls as the room absorbs more. Silent noise gives a gain of 0 instead of a division by
    // zero.
    const double gain = energy > 0.0
                          ? std::sqrt (room.roomTail * 8.0 * pi * room.distance * room.distance
                                       / (room.surface * a / (1.0 - a)) * g / energy)
                          : 0.0;
    for (auto& v : out)
        v *= gain;
    fftInPlace (out, false);
    return out;
}

} // namespace cabir::synth
