/*
 * Computes the impulse response of a loudspeaker cabinet as a microphone hears it, by adding up in
 * the frequency domain the sound paths from cone, port, rear, horn, baffle edges and room.
 * render() first fills one BinSetup with everything that does not depend on frequency: the
 * microphone pose, cone points, path lengths and levels, noise spectra and phase tables.
 * forEachBin() then spreads binResponse() over a few threads, and each call reads that shared
 * setup and stores one bin of the spectrum. Back in render(), the half spectrum is mirrored,
 * transformed to time, cut to length and faded. The setup steps depend on each other: points and
 * microphone come before the reference time t0, and t0 before any path is built.
 */
#include "synth/CabBins.h"

#include <atomic>
#include <cmath>
#include <future>
#include <stdexcept>
#include <thread>

namespace cabir::synth
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// Zero means no explicit setting, in which case workerCount() goes by the hardware. Relaxed
// ordering is enough because no other data is published through this value.
std::atomic<int> threadCap { 0 };

int workerCount()
{
    const int cap = threadCap.load (std::memory_order_relaxed);
    if (cap > 0)
        return std::min (cap, 4);
    // hardware_concurrency() may return 0 when the count is unknown, and the work then stays on
    // the calling thread.
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int> (std::min (hw, 4u));
}

double distance (double ax, double ay, double az, double bx, double by, double bz)
{
    const double dx = ax - bx, dy = ay - by, dz = az - bz;
    return std::sqrt (dx * dx + dy * dy + dz * dz);
}

// Xor-shifts and multiplications by odd constants can each be undone, so different inputs always
// give different outputs. Zero maps to zero.
uint32_t hashWord (uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Builds the path from a source at (x, y, z) to the microphone. It reads s.cab, s.mic and s.t0, so
// all three must be final before the first call. extraDelay is a length added to the travel time
// only; the distance in shape, which callers use for their levels, stays the straight line.
Path pathTo (const BinSetup& s, double x, double y, double z, double level, double extraDelay = 0.0)
{
    Path p;
    p.shape = pathShape (*s.cab, s.mic, x - s.mic.x, y - s.mic.y, z - s.mic.z);
    p.level = level;
    p.delay = (p.shape.distance + extraDelay) / speedOfSound - s.t0;
    return p;
}

// The floor images of a source: itself, and its mirror under the floor when the floor reflects.
template <typename Fn>
void forFloorImages (const BinSetup& s, double x, double y, double z, Fn&& fn)
{
    // The direct source comes first and the mirror second. binResponse() relies on that order when
    // it finds the images of cone point p at p * images + n. With the floor at -0.5, a source at y
    // = 0.1 is mirrored to -1.1.
    fn (x, y, z, 1.0);
    if (s.floorImages == 2)
        fn (x, 2.0 * s.floorY - y, z, s.cab->floorReflection);
}

inline Complex arrive (const Capsule& capsule, const Path& p, double omega)
{
    return p.level * hear (capsule, p.shape) * std::polar (1.0, -omega * p.delay);
}

// Builds the voice coil's treble loss for all n bins, with a phase that belongs to its magnitude.
// The magnitude (1 + x^2)^(-1/4) is about 0.84 at the corner frequency and then falls by some 3 dB
// per octave.
std::vector<Complex> coilResponse (const Cab& c, size_t n)
{
    std::vector<Complex> coil (n, Complex (1.0, 0.0));
    // Written as a negated comparison so that a NaN corner, like zero or a negative one, leaves
    // the response flat.
    if (! (c.coilCornerHz > 0.0))
        return coil;
    for (size_t k = 0; k < n; ++k)
    {
        // Bins above n / 2 take the frequency of their mirror bin, which keeps the log magnitude
        // even and its cepstrum real.
        const size_t kk = k <= n / 2 ? k : n - k;
        const double f = static_cast<double> (kk) * c.rate / static_cast<double> (n);
        const double x = f / c.coilCornerHz;
        const double magnitude = std::pow (1.0 + x * x, -0.25);
        coil[k] = std::log (std::max (magnitude, 1e-9));
    }
    // Minimum phase by the real cepstrum.
    fftInPlace (coil, true);
    for (auto& v : coil)
        v /= static_cast<double> (n);
    // Folding the cepstrum makes it causal: entries 1 to n / 2 - 1 are doubled, the upper half is
    // cleared, and entries 0 and n / 2 stay as they are because they are their own mirror. The
    // forward transform then gives log magnitude as real part and phase as imaginary part.
    for (size_t i = 1; i < n / 2; ++i)
        coil[i] *= 2.0;
    for (size_t i = n / 2 + 1; i < n; ++i)
        coil[i] = 0.0;
    fftInPlace (coil, false);
    for (auto& v : coil)
        v = std::exp (v.real()) * Complex (std::cos (v.imag()), std::sin (v.imag()));
    return coil;
}
} // namespace

// Negative counts become 0, the automatic setting. The value is a ceiling that workerCount()
// further limits to 4, and renderThreads() returns this setting rather than the number of threads
// in use.
void setRenderThreads (int threads) noexcept { threadCap.store (std::max (0, threads), std::memory_order_relaxed); }
int renderThreads() noexcept { return threadCap.load (std::memory_order_relaxed); }

void forEachBin (size_t begin, size_t end, const std::function<void (size_t)>& fn)
{
    if (end <= begin)
        return;
    const size_t workers = static_cast<size_t> (workerCount());
    // Threads take runs of 64 bins from a shared counter until none is left: the cost of a bin
    // varies along the spectrum and a thread may be held up by other work on the machine, so fixed
    // shares would leave threads idle. Each bin is computed on its own, so which thread takes it
    // never changes a sample.
    constexpr size_t run = 64;
    std::atomic<size_t> next { begin };
    const auto work = [&fn, &next, end]
    {
        for (;;)
        {
            // The counter may run past end, since each worker adds a last run before it notices
            // there is nothing left.
            const size_t from = next.fetch_add (run, std::memory_order_relaxed);
            if (from >= end)
                return;
            for (size_t k = from; k < std::min (from + run, end); ++k)
                fn (k);
        }
    };

    // A future of std::async waits for its task when destroyed, so unwinding never leaves a task
    // running over data that is being released.
    std::vector<std::future<void>> tasks;
    // A thread is started only if there is a run for it. Bins 1 to 32 fit into a single run, so
    // the calling thread does them alone.
    for (size_t w = 1; w < workers && begin + w * run < end; ++w)
        tasks.push_back (std::async (std::launch::async, work));
    work();
    // get() also rethrows an exception that fn raised on another thread.
    for (auto& t : tasks)
        t.get();
}

//==============================================================================
Complex binResponse (const BinSetup& s, size_t k)
{
    // s is shared by all workers, and the only part of it written here is spectrum[k], so calls
    // for different k do not disturb each other.
    const Cab& c = *s.cab;
    const double f = static_cast<double> (k) * c.rate / static_cast<double> (s.size);
    const double omega = 2.0 * pi * f;
    const double kappa = omega / speedOfSound;
    const Capsule capsule = capsuleAt (c, f);
    const Enclosure enclosure = enclosureAt (c, f);
    const Complex W = enclosure.cone;
    const Complex U = boxBodyAt (c, s.bodyBiquads, f);
    const double Gs = baffleStepAt (c, f);
    const Complex Ew = wooferChainAt (c, f);
    const Complex Ct = capShelfAt (c, f);
    const Complex coil = s.coil[k];
    const Complex driverFactor = W * U * Gs * coil;
    const bool room = c.roomWidth > 0.0;
    // Strength of the irregular cone motion, halved at coneFloorLowpassHz and falling with the
    // square of frequency above it.
    const double floorShare = c.coneFloor > 0.0 ? c.coneFloor / (1.0 + (f / c.coneFloorLowpassHz) * (f / c.coneFloorLowpassHz)) : 0.0;

    Complex L = 0.0, F = 0.0;
    double K = 0.0;
    std::vector<Complex> modeTerms;
    // Sized for the 112 points per driver that render() lays out, and for two floor images of
    // each. Fixed arrays avoid allocating in every bin, so a denser cone grid needs larger sizes
    // here.
    std::array<Complex, 112> motion;
    std::array<double, 224> arrivalRe, arrivalIm, partLoss;
    const auto& arrivals = arrivalRe;

    for (size_t d = 0; d < c.drivers.size(); ++d)
    {
        const auto& points = s.points[d];
        const size_t np = std::min (points.size(), motion.size());
        const auto& modes = c.driverModes[d];
        modeTerms.resize (modes.size());
        for (size_t i = 0; i < modes.size(); ++i)
            modeTerms[i] = modes[i].residue * bandPass2 (f / modes[i].hz, modes[i].q);

        // The cone loosens from the rim inwards as frequency rises: a point at radius rho keeps 1
        // / (1 + x^2) of its motion. At f = coneDecoupleHz a point near the rim keeps about half,
        // while the centre hardly changes. total / all is the share of the cone that still moves
        // with the coil.
        double total = 0.0, all = 0.0;
        for (size_t p = 0; p < np; ++p)
        {
            const double x = points[p].rho * f / c.coneDecoupleHz;
            const double x2 = x * x;
            total += points[p].weight / (1.0 + x2);
            all += points[p].weight;
            motion[p] = 1.0 / (1.0 + x2);
        }
        if (c.coneFloor > 0.0)
        {
            // The motion lost to decoupling partly returns here with a small random delay per
            // point. Its phase factor for bin k is the product of one entry from a low and one
            // from a high table, which saves a sine and cosine per point.
            const auto& rot = s.jitterRotations[d];
            const size_t lo = rot.loRow (k), hi = rot.hiRow (k);
            for (size_t p = 0; p < np; ++p)
            {
                const double x = points[p].rho * f / c.coneDecoupleHz;
                const double x2 = x * x;
                const Complex z (rot.loRe[lo + p], rot.loIm[lo + p]);
                const Complex w (rot.hiRe[hi + p], rot.hiIm[hi + p]);
                motion[p] += x2 / (1.0 + x2) * floorShare * (z * w);
            }
        }
        // Resonances add to the motion of each point: the fixed shape from render() times the
        // mode's strength at this frequency.
        for (size_t i = 0; i < modes.size(); ++i)
        {
            const auto& shape = s.shapes[d][i];
            const Complex m = modeTerms[i];
            for (size_t p = 0; p < np; ++p)
                motion[p] += shape[p] * m;
        }
        // With a mass fraction, the drive is divided by the mass still moving: a fraction of 0.3
        // with half the cone decoupled gives 0.7 * 0.5 + 0.3 = 0.65. Without one, all / total
        // restores the summed motion to that of a rigid cone, so the same case doubles the drive.
        const Complex sigma = c.coneMassFraction > 0.0
                                ? Ew / ((1.0 - c.coneMassFraction) * total / all + c.coneMassFraction)
                                : Ew * all / total;

        // D collects what reaches the microphone directly or by the floor. Q collects the same
        // motion as seen from straight ahead and feeds the room reflections.
        Complex D = 0.0, Q = 0.0;
        // Every cone path heard and delayed, in plain arrays the compiler can vectorise; the
        // same sums as hear() and the path's delay factor.
        const auto& lanes = s.coneLanes[d];
        const size_t count = std::min (lanes.level.size(), arrivals.size());
        const auto& rot = s.coneRotations[d];
        const double* loRe = rot.loRe.data() + rot.loRow (k);
        const double* loIm = rot.loIm.data() + rot.loRow (k);
        const double* hiRe = rot.hiRe.data() + rot.hiRow (k);
        const double* hiIm = rot.hiIm.data() + rot.hiRow (k);
        const double* level = lanes.level.data();
        const double* cosine = lanes.cosine.data();
        const double* proximity = lanes.proximity.data();
        const double* loss = lanes.ones.data();
        // Chooses the off-axis loss per path: the full loss, a partial loss as a power set by
        // offAxisLog, or none. The ones lane lets the loop below multiply in every case without a
        // branch.
        if (capsule.offAxisFull)
            loss = lanes.fullLoss.data();
        else if (capsule.offAxisLog != 0.0)
        {
            for (size_t i = 0; i < count; ++i)
                partLoss[i] = std::exp (capsule.offAxisLog * lanes.offAxis[i]);
            loss = partLoss.data();
        }
        const double kr = capsule.proximity.real(), ki = capsule.proximity.imag();
        const bool figure8 = capsule.figure8;
        for (size_t i = 0; i < count; ++i)
        {
            // The proximity effect scales only the direction-dependent half of the cardioid
            // pattern. Without it, a source on axis gives 0.5 + 0.5 = 1 and one directly behind
            // gives 0. A figure-8 is all direction-dependent and takes no off-axis loss.
            const double rr = 1.0 + proximity[i] * kr;
            const double ri = proximity[i] * ki;
            const double hr = figure8 ? rr * cosine[i] : 0.5 + 0.5 * cosine[i] * rr;
            const double hi = figure8 ? ri * cosine[i] : 0.5 * cosine[i] * ri;
            const double g = figure8 ? level[i] : level[i] * loss[i];
            // Joins the two table entries into the path's delay factor, which is then multiplied
            // by the capsule response and the level.
            const double zr = loRe[i] * hiRe[i] - loIm[i] * hiIm[i];
            const double zi = loRe[i] * hiIm[i] + loIm[i] * hiRe[i];
            arrivalRe[i] = g * (hr * zr - hi * zi);
            arrivalIm[i] = g * (hr * zi + hi * zr);
        }

        const size_t images = static_cast<size_t> (s.floorImages);
        for (size_t p = 0; p < np; ++p)
        {
            Complex a = 0.0;
            for (size_t n = 0; n < images; ++n)
                a += Complex (arrivalRe[p * images + n], arrivalIm[p * images + n]);
            const Complex sv = motion[p] * sigma * points[p].weight;
            D += sv * a;
            // z is negative inside the cone, so this factor delays each point by its depth, up to
            // the baffle plane at z = 0 from which the front images are measured.
            if (room)
                Q += sv * std::polar (1.0, omega * points[p].z / speedOfSound);
        }
        if (c.capTop.gain > 0.0)
            for (const auto& path : s.capPaths[d])
                D += Ct * arrive (capsule, path, omega);

        L += D * c.driverGains[d] * driverFactor;

        // Wavenumber times effective cone radius. The moving area shrinks with total / all, so the
        // radius shrinks with its root: a quarter of the area halves it. Every driver has the same
        // rings and weights and therefore the same K, which is why the value left after the loop
        // can serve the rear images and the diffuse sound.
        K = std::sqrt (total / all) * c.radius * kappa;
        if (room)
        {
            const Complex Sd = Q * c.driverGains[d] * driverFactor;
            F += Sd;
            L += Sd * imageSum (c, s.baffleRadius, s.mic, s.t0, s.frontImages[d], K, f);
        }
    }

    // Cone, cap and front reflections were summed with plain 1 / distance levels and are scaled
    // here relative to the apex distance. Sources added from here on must carry that factor
    // themselves, as the port, rear and horn levels do, or it would be applied twice or not at
    // all.
    L *= s.apexDistance;

    if (c.ported)
    {
        const Complex leak = lowPass2 (f / c.portLeakHz, 0.707);
        const Complex portCoil = c.coneMassFraction > 0.0 ? coil : Complex (1.0);
        for (const auto& path : s.portPaths)
            L += enclosure.port * portCoil * leak * arrive (capsule, path, omega);
    }

    double backSum = 0.0;  // sum of |R_d|^2 for the room's source strength
    if (c.openBack && ! c.drivers.empty())
    {
        Complex B;
        if (c.halfBack)
        {
            // A partly open back resonates as a Helmholtz resonator: a is the open area, 1.7 times
            // its equivalent radius plus 0.015 is the neck length, and the last three factors are
            // the box volume. A box 0.7 wide, 0.5 high and 0.3 deep that is 60 % closed has a =
            // 0.14 and a neck of about 0.374, which gives roughly 103 Hz at 343 m/s.
            const double a = c.baffleWidth * c.baffleHeight * (1.0 - c.halfClosed);
            const double fh = (speedOfSound / (2.0 * pi))
                            * std::sqrt (a / ((1.7 * std::sqrt (a / pi) + 0.015) * c.baffleDepth * c.baffleWidth * c.baffleHeight));
            B = lowPass2 (f / fh, c.halfQ);
        }
        else
        {
            B = lowPass1 (f / c.openLowpassHz);
        }
        // l falls from 1 to 0 around the baffle step and h from 1 to 0.5. At stepHz itself l = 0.5
        // and h = 0.75.
        const double l = 1.0 / (1.0 + (f / s.stepHz) * (f / s.stepHz));
        const double h = 0.5 * l + 0.5;
        const Complex backFactor = W * enclosure.back * coil * B;
        for (size_t d = 0; d < c.drivers.size(); ++d)
        {
            const Complex drive = backFactor * c.driverGains[d];
            for (const auto& path : s.backPaths[d])
            {
                const double ps = path.aux;
                // The first form lets the rear wave through in full at low frequencies and settles
                // at 0.5 * ps at high ones. The second holds that upper value at all frequencies.
                // The sum is subtracted because the back of the cone moves air in the opposite
                // sense to the front.
                const double shade = c.openFullBelowStep ? ((1.0 - ps) * l + ps) * h : 0.5 * ps;
                L -= drive * shade * arrive (capsule, path, omega);
            }
            if (! s.wallPaths.empty())
                for (const auto& path : s.wallPaths[d])
                {
                    const double pw = path.aux;
                    L -= drive * (((1.0 - pw) * l + pw) * h) * arrive (capsule, path, omega);
                }
            if (room)
            {
                const Complex Rd = drive * (c.openFullBelowStep ? h : 0.5);
                // Rear strengths are added as powers, without regard to phase, for the diffuse
                // field below.
                backSum += std::norm (Rd);
                // apexDistance appears here because the common scaling of L has already been done.
                L -= s.apexDistance * Rd * imageSum (c, s.baffleRadius, s.mic, s.t0, s.rearImages[d], K, f);
            }
        }
    }

    if (c.horn)
    {
        const Complex drive = std::pow (10.0, c.hornDb / 20.0) * highPass2 (f / c.hornCrossoverHz, c.hornQ)
                            * lowPass2 (f / c.hornLowpassHz, 0.707) * biquadAt (s.hornBiquads, f, c.rate);
        if (c.hornAtMic)
        {
            // Only the capsule's magnitudes enter, so the horn keeps its stated level at home.
            const double homeLevel = std::max (std::abs (hear (capsule, s.hornHome)), 1e-300);
            for (const auto& path : s.hornPaths)
                L += drive * (path.level * std::abs (hear (capsule, path.shape)) / homeLevel)
                   * std::polar (1.0, -omega * path.delay);
        }
        else
        {
            for (const auto& path : s.hornPaths)
                L += drive * arrive (capsule, path, omega);
        }
    }

    {
        // The level in decibels is shared equally by the four edges: -6 dB is a factor of about
        // 0.5, so each edge gets about 0.125. Edge waves are subtracted, as they return with
        // inverted sign.
        const double g = std::pow (10.0, c.diffractionDb / 20.0);
        const Complex edge = W * (g / 4.0) * Ew * coil * lowPass2 (f / c.diffractionHz, 0.707);
        for (const auto& path : s.edgePaths)
            L -= edge * arrive (capsule, path, omega);
    }

    // Taken before any noise is added, so both tails follow the level of the cabinet and the
    // second is not raised by the first.
    const double M = std::abs (L);
    if (c.tailTop.gain > 0.0 && ! s.topNoise.empty())
        L += c.tailTop.gain * M * s.topNoise[k] * highPass2 (f / c.tailTop.fromHz, 0.707);
    if (c.boxTail.gain > 0.0 && ! s.boxNoise.empty())
        L += M * s.boxNoise[k] * s.boxNoiseGain
           * std::abs (highPass2 (f / c.boxTail.lowHz, 0.707) * lowPass2 (f / c.boxTail.highHz, 0.707));
    if (room && ! s.diffuseLow.empty())
    {
        // Front and rear count as independent sources here, hence the root of summed squares
        // instead of a complex sum.
        const double S = c.openBack ? std::sqrt (std::norm (F) + backSum) : std::abs (F);
        double sens = 0.0;
        for (const auto& shape : s.diffuseShapes)
            sens += std::norm (hear (capsule, shape));
        // Root mean square of the capsule's response over six directions. A plain cardioid aimed
        // along one axis hears 1, 0 and four times 0.5, which gives sqrt(2 / 6), about 0.58.
        sens = std::sqrt (sens / 6.0);
        // Drop in radiated power as the cone becomes large against the wavelength, from the
        // radiation resistance of a piston. It tends to 1 for small K, where the formula would
        // subtract nearly equal numbers and divide by almost zero, so 1 is used directly. At K =
        // 10 it is about 0.14.
        const double rhoK = K < 0.05 ? 1.0 : std::sqrt (2.0 * (1.0 - besselJ1 (2.0 * K) / K)) / K;
        // Blends from the low to the high absorption tail over three octaves: 0 up to 500 Hz, one
        // third at 1000 Hz, and 1 from 4000 Hz.
        const double t = std::clamp (std::log2 (f / 500.0) / 3.0, 0.0, 1.0);
        L += sens * S * (t * s.diffuseHigh[k] + (1.0 - t) * s.diffuseLow[k]) * rhoK;
    }

    // A positive micTopHz replaces the second-order treble roll-off by a first-order one.
    const Complex micFilter = highPass2 (f / c.micHighpassHz, 0.707)
                            * (c.micTopHz > 0.0 ? lowPass1 (f / c.micTopHz) : lowPass2 (f / c.micLowpassHz, 0.707))
                            * biquadAt (s.micBiquads, f, c.rate);
    const Complex out = L * micFilter;
    s.spectrum[k] = out;
    return out;
}

//==============================================================================
std::vector<double> render (const Cab& c, size_t length)
{
    // With no drivers the result is silence of exactly length samples, and the code below may rely
    // on drivers[0].
    if (c.drivers.empty())
        return std::vector<double> (length, 0.0);

    // A power of two shares no bit with its predecessor, while 6 & 5 is 4. Lengths 0 and 1 pass,
    // and 0 leads to an empty result further down.
    if (length > 1 && (length & (length - 1)) != 0)
        throw std::invalid_argument ("render length is not a power of two");

    size_t n = length;
    // Long room responses get a larger transform so that the tail, plus a tenth in reserve, fits
    // without wrapping round. 500 ms at 48 kHz needs 26400 samples, so 16384 becomes 32768.
    // Lengths up to 8192 are kept as asked.
    if (length > 8192 && c.roomWidth > 0.0)
        while (1.1 * c.lengthMs * c.rate / 1000.0 > static_cast<double> (n))
            n *= 2;

    // The duration decides the number of samples returned, but never more than the transform
    // holds: 200 ms at 48 kHz would be 9600 and is cut to 8192 if n is 8192.
    const auto outLength = static_cast<int32_t> (std::min<long> (std::lround (c.lengthMs * c.rate / 1000.0), static_cast<long> (n)));
    if (outLength <= 0 || n == 0)
        return {};

    BinSetup s;
    s.cab = &c;
    s.size = n;
    s.spectrum.assign (n, Complex());

    const double R = c.radius;
    const double cx = c.drivers[0].first, cy = c.drivers[0].second;
    s.firstX = cx;
    s.firstY = cy;

    // Microphone pose: offsets in cone radii from the first driver's centre, tilted towards it.
    {
        s.mic.x = cx + R * c.micX;
        s.mic.y = cy + R * c.micY;
        s.mic.z = c.micDistance;
        const double theta = c.micAngle * pi / 180.0;
        const double lean = std::sqrt (c.micX * c.micX + c.micY * c.micY);
        // A microphone on the centre line has no direction to lean towards, so it tilts towards
        // negative x. An angle of 0 points straight at the cabinet along negative z, and the axis
        // always has unit length.
        const double ux = lean > 1e-6 ? -c.micX / lean : -1.0;
        const double uy = lean > 1e-6 ? -c.micY / lean : 0.0;
        s.mic.ax = ux * std::sin (theta);
        s.mic.ay = uy * std::sin (theta);
        s.mic.az = -std::cos (theta);
    }

    // Cone points: 7 rings of 16, odd rings turned by half a step; apex coneDepth * R deep.
    for (const auto& [dx, dy] : c.drivers)
    {
        std::vector<ConePoint> pts;
        pts.reserve (112);
        for (int i = 0; i < 7; ++i)
        {
            const double r0 = i / 7.0, r1 = (i + 1) / 7.0;
            // Each point stands for its share of the ring's area. The innermost ring gets 1 / 784
            // per point and the outermost 13 / 784, and the weights of all 112 points add up to 1.
            const double weight = (r1 * r1 - r0 * r0) / 16.0;
            const double rho = (r0 + r1) / 2.0;
            for (int k = 0; k < 16; ++k)
            {
                const double phi = 2.0 * pi * (k + ((i % 2) == 1 ? 0.5 : 0.0)) / 16.0;
                pts.push_back ({ dx + rho * R * std::cos (phi), dy + rho * R * std::sin (phi),
                                 -c.coneDepth * R * (1.0 - rho), weight, rho, phi });
            }
        }
        s.points.push_back (std::move (pts));
    }

    s.floorY = -c.baffleHeight / 2.0 - c.floorGap;
    s.floorImages = c.floorReflection > 0.0 ? 2 : 1;
    // One point on each side of the baffle, level with the first driver.
    s.edges = { { { -c.baffleWidth / 2.0, cy }, { c.baffleWidth / 2.0, cy }, { cx, -c.baffleHeight / 2.0 }, { cx, c.baffleHeight / 2.0 } } };

    s.jitter.resize (c.drivers.size());
    if (c.coneFloor > 0.0)
    {
        // Seeds depend only on the driver and point number, so every render of the same cabinet
        // gets the same jitter while the drivers differ from each other. Scaling the hash by 2^-32
        // keeps the delay from 0 up to, but not including, coneFloorJitterMs.
        uint32_t seed = 1;
        for (size_t d = 0; d < c.drivers.size(); ++d, seed += 7919u)
        {
            s.jitter[d].resize (s.points[d].size());
            for (size_t p = 0; p < s.points[d].size(); ++p)
            {
                const uint32_t h = hashWord (seed + 104729u * static_cast<uint32_t> (p));
                s.jitter[d][p] = static_cast<double> (h) * 0x1p-32 * c.coneFloorJitterMs / 1000.0;
            }
        }
    }

    s.shapes.resize (c.drivers.size());
    for (size_t d = 0; d < c.drivers.size(); ++d)
    {
        const auto& modes = d < c.driverModes.size() ? c.driverModes[d] : std::vector<Cab::Mode>();
        for (const auto& m : modes)
        {
            std::vector<double> shape;
            shape.reserve (s.points[d].size());
            // circles shapes the mode along the radius and diameters around the cone. With
            // diameters at 0 the mode is the same all the way round.
            for (const auto& p : s.points[d])
                shape.push_back (std::cos (m.circles * pi * p.rho + m.phase)
                                 * (m.diameters != 0 ? std::cos (m.diameters * p.phi + m.azimuth) + m.eps : 1.0));
            s.shapes[d].push_back (std::move (shape));
        }
    }

    // Time zero is the arrival from the nearest cone point of any driver, unless arrivalOverride
    // sets it. A negative override means none is given.
    s.t0 = 1e9;
    for (const auto& pts : s.points)
        for (const auto& p : pts)
            s.t0 = std::min (s.t0, distance (p.x, p.y, p.z, s.mic.x, s.mic.y, s.mic.z) / speedOfSound);
    if (c.arrivalOverride >= 0.0)
        s.t0 = c.arrivalOverride;

    s.coil = coilResponse (c, n);

    // Reference sums and the catalogue's own placement, which levels the horn.
    {
        for (const auto& p : s.points[0])
            s.micSum += p.weight / distance (p.x, p.y, p.z, s.mic.x, s.mic.y, s.mic.z);
        s.home.x = cx + R * c.homeRadial;
        s.home.y = cy;
        s.home.z = c.homeDistance;
        const double thetaH = c.homeAngle * pi / 180.0;
        // Tilts the home microphone back towards the driver's axis, and towards negative x when it
        // sits on the axis, as for the actual microphone.
        const double sign = c.homeRadial > 1e-6 ? -1.0 : (c.homeRadial < -1e-6 ? 1.0 : -1.0);
        s.home.ax = sign * std::sin (thetaH);
        s.home.ay = 0.0;
        s.home.az = -std::cos (thetaH);
        for (const auto& p : s.points[0])
            s.homeSum += p.weight / distance (p.x, p.y, p.z, s.home.x, s.home.y, s.home.z);
        s.hornToHome[0] = c.hornX - s.home.x;
        s.hornToHome[1] = c.hornY - s.home.y;
        s.hornToHome[2] = -c.hornDepth - s.home.z;
        s.hornToHomeLength = std::sqrt (s.hornToHome[0] * s.hornToHome[0] + s.hornToHome[1] * s.hornToHome[1]
                                        + s.hornToHome[2] * s.hornToHome[2]);
    }

    // How much further the rim is from a microphone on the axis than the apex. With a radius of
    // 0.15 and 0.2 from apex to microphone, that is 0.25 - 0.2 = 0.05. The port level divides by
    // it when a mass fraction is set.
    const double depthToMic = c.coneDepth * R + c.micDistance;
    s.rimPath = std::sqrt (depthToMic * depthToMic + R * R) - depthToMic;

    for (const auto& b : c.bodyEq)
        s.bodyBiquads.push_back (designBiquad ("peak", b.hz, b.q, b.gain, c.rate));
    for (const auto& b : c.micEq)
        s.micBiquads.push_back (designBiquad ("peak", b.hz, b.q, b.gain, c.rate));
    for (const auto& b : c.hornEq)
        s.hornBiquads.push_back (designBiquad ("peak", b.hz, b.q, b.gain, c.rate));

    s.stepDb = c.baffleStepDb;
    // A baffle 0.5 wide puts the step at 230 Hz.
    s.stepHz = 115.0 / c.baffleWidth;
    // Radius of the disc with the same area as the baffle.
    s.baffleRadius = std::sqrt (c.baffleWidth * c.baffleHeight / pi);

    s.apexDistance = distance (cx, cy, -c.coneDepth * R, s.mic.x, s.mic.y, s.mic.z);
    const double A = s.apexDistance;

    if (c.roomWidth > 0.0)
    {
        const Walls walls { c.roomSide - c.roomWidth / 2.0, c.roomSide + c.roomWidth / 2.0, s.floorY, s.floorY + c.roomHeight,
                            -c.baffleDepth - c.roomBack, -c.baffleDepth - c.roomBack + c.roomLength };
        for (const auto& [dx, dy] : c.drivers)
        {
            s.frontImages.push_back (reflections (walls, dx, dy, 0.0, 1.0));
            s.rearImages.push_back (reflections (walls, dx, dy, -c.baffleDepth, -1.0));
        }

        RoomTail room;
        room.volume = c.roomWidth * c.roomLength * c.roomHeight;
        room.surface = 2.0 * (c.roomLength * c.roomHeight + c.roomWidth * c.roomHeight + c.roomWidth * c.roomLength);
        room.distance = A;
        room.onsetStart = std::min ({ c.roomWidth, c.roomLength, c.roomHeight }) * 0.5 / speedOfSound;
        room.onsetEnd = std::max ({ c.roomWidth, c.roomLength, c.roomHeight }) * 2.0 / speedOfSound;
        room.size = n;
        room.roomTail = c.roomTail;
        room.rate = c.rate;
        const auto samples = static_cast<size_t> (std::max<long> (0, std::lround (c.lengthMs * c.rate / 1000.0)));
        // The noise seed depends on the room size and on the microphone position in steps of a
        // quarter unit, so small moves keep the same diffuse tail: x = 0.30 and x = 0.35 both
        // round to 1.
        XorShift g { wordHash ({ wordCode (std::round (4.0 * s.mic.x)), wordCode (std::round (4.0 * s.mic.y)),
                                 wordCode (std::round (4.0 * s.mic.z)), wordCode (c.roomWidth), wordCode (c.roomLength),
                                 wordCode (c.roomHeight) }) };
        room.noise.resize (samples);
        for (auto& v : room.noise)
            v = g.next();
        // Both tails are shaped from the same noise, so binResponse() can blend them without two
        // unrelated signals interfering.
        s.diffuseLow = diffuseTail (room, c.roomAbsorption);
        s.diffuseHigh = diffuseTail (room, c.roomAbsorptionHigh);

        const double arrivals[6][3] = { { 3, 0, 0 }, { -3, 0, 0 }, { 0, 3, 0 }, { 0, -3, 0 }, { 0, 0, 3 }, { 0, 0, -3 } };
        for (size_t i = 0; i < 6; ++i)
            s.diffuseShapes[i] = pathShape (c, s.mic, arrivals[i][0], arrivals[i][1], arrivals[i][2]);
    }

    if (c.tailTop.gain > 0.0)
        s.topNoise = noiseTail (c, n, 0u, c.tailTop.ms);
    if (c.boxTail.gain > 0.0)
        s.boxNoise = noiseTail (c, n, 0x9e3779b9u, c.boxTail.ms);
    // A partly closed back mixes the closed and open gains by its closed share: at 0.75 it takes
    // three quarters of gain and one quarter of openGain.
    s.boxNoiseGain = ! c.openBack ? c.boxTail.gain
                   : (! c.halfBack ? c.boxTail.openGain : c.halfClosed * c.boxTail.gain + (1.0 - c.halfClosed) * c.boxTail.openGain);

    // Paths of every source, geometry only.
    for (size_t d = 0; d < c.drivers.size(); ++d)
    {
        // Plain names rather than a structured binding: the lambdas below capture them.
        const double dx = c.drivers[d].first, dy = c.drivers[d].second;
        std::vector<Path> cone;
        cone.reserve (s.points[d].size() * static_cast<size_t> (s.floorImages));
        // The level needs the distance that pathTo() works out, so it is filled in afterwards. It
        // leaves out the apex distance, which binResponse() applies to the whole cone sum.
        for (const auto& p : s.points[d])
            forFloorImages (s, p.x, p.y, p.z, [&] (double x, double y, double z, double r)
                            { cone.push_back (pathTo (s, x, y, z, 0.0));
                              cone.back().level = r / cone.back().shape.distance; });
        s.conePaths.push_back (std::move (cone));

        std::vector<Path> cap;
        forFloorImages (s, dx, dy, -c.coneDepth * R, [&] (double x, double y, double z, double r)
                        { cap.push_back (pathTo (s, x, y, z, 0.0));
                          cap.back().level = r / cap.back().shape.distance; });
        s.capPaths.push_back (std::move (cap));

        std::vector<Path> back, wall;
        if (c.openBack)
        {
            const double b = s.baffleRadius;
            const double dm = std::max (c.micDistance, 0.005);
            // Together with the path length and the squared depth, this sets how much treble of
            // the rear wave gets to the microphone. aux falls as the path grows and is held
            // between 0.2 and 1.
            const double Rs = (b - dm * std::atan (b / dm)) * 2.0 / pi;
            const double depth2 = c.baffleDepth * c.baffleDepth;
            forFloorImages (s, dx, dy, -c.baffleDepth, [&] (double x, double y, double z, double r)
                            {
                                auto path = pathTo (s, x, y, z, 0.0);
                                const double l = path.shape.distance;
                                path.level = r * A / l;
                                path.aux = std::clamp (1.0 - Rs * l / depth2, 0.2, 1.0);
                                back.push_back (path);
                                if (c.backWall > 0.0)
                                {
                                    // Mirror image of the back of the cabinet in a wall backWall
                                    // behind it. With a depth of 0.3 and a gap of 0.5 the wall is
                                    // at z = -0.8 and the image at -1.3.
                                    auto w = pathTo (s, dx, y, -2.0 * c.backWall - c.baffleDepth, 0.0);
                                    const double lw = w.shape.distance;
                                    w.level = r * c.backWallReflection * A / lw;
                                    w.aux = std::clamp (1.0 - Rs * lw / depth2, 0.2, 1.0);
                                    wall.push_back (w);
                                }
                            });
        }
        s.backPaths.push_back (std::move (back));
        // Either every driver gets an entry or the list stays empty, which is what binResponse()
        // tests before it indexes by driver.
        if (c.backWall > 0.0)
            s.wallPaths.push_back (std::move (wall));
    }

    if (c.ported)
    {
        const bool massForm = c.coneMassFraction > 0.0;
        // Sound from a rear port first has to travel round the cabinet, by half its width plus its
        // depth. This lengthens both its delay and the distance in its level.
        const double extra = massForm && c.portRear ? c.baffleWidth / 2.0 + c.baffleDepth : 0.0;
        const double share = massForm && c.portRear ? 0.35 : 1.0;
        forFloorImages (s, c.portX, c.portY, 0.0, [&] (double x, double y, double z, double r)
                        {
                            auto path = pathTo (s, x, y, z, 0.0, extra);
                            const double l = path.shape.distance;
                            if (massForm)
                                path.level = r * s.micSum * A * share * c.chamberDrivers * c.chambers * pi * R * R
                                           / (2.0 * pi * (l + extra) * s.rimPath);
                            else
                                path.level = r * c.chamberDrivers * c.portAreaCm2 / (pi * R * R * 10000.0) * A / l;
                            s.portPaths.push_back (path);
                        });
    }

    if (c.horn)
    {
        s.hornHome = pathShape (c, s.home, s.hornToHome[0], s.hornToHome[1], s.hornToHome[2]);
        forFloorImages (s, c.hornX, c.hornY, -c.hornDepth, [&] (double x, double y, double z, double r)
                        {
                            auto path = pathTo (s, x, y, z, 0.0);
                            const double l = path.shape.distance;
                            // With hornAtMic the level is tied to the home position: there l
                            // equals hornToHomeLength, and the direct path comes to homeSum * A,
                            // the cone's own summed level at home. Otherwise the horn simply falls
                            // off with distance.
                            path.level = c.hornAtMic ? r / l * s.hornToHomeLength * s.homeSum * A : r * A / l;
                            s.hornPaths.push_back (path);
                        });
    }

    for (size_t e = 0; e < 4; ++e)
    {
        const double ex = s.edges[e][0], ey = s.edges[e][1];
        // The wave first runs along the baffle from the first driver to the edge, so that stretch
        // is added to the delay. The level stays 1 whatever the distance.
        const double run = std::sqrt ((ex - cx) * (ex - cx) + (ey - cy) * (ey - cy));
        s.edgePaths[e] = pathTo (s, ex, ey, 0.0, 1.0, run);
    }

    // Phase advance per bin for one second of delay; bin k has the angular frequency k * step.
    const double step = 2.0 * pi * c.rate / static_cast<double> (n);
    for (size_t d = 0; d < c.drivers.size(); ++d)
    {
        std::vector<double> delays;
        for (const auto& path : s.conePaths[d])
            delays.push_back (path.delay);
        s.coneRotations.emplace_back().build (delays, step, n / 2);
        // Copies the cone paths into separate arrays in the order of conePaths. The rotation table
        // was built from the same order, so one index fits both.
        auto& lanes = s.coneLanes.emplace_back();
        for (const auto& path : s.conePaths[d])
        {
            lanes.level.push_back (path.level);
            lanes.cosine.push_back (path.shape.cosine);
            lanes.proximity.push_back (path.shape.proximity);
            lanes.fullLoss.push_back (path.shape.fullLoss);
            lanes.offAxis.push_back (path.shape.offAxis);
            lanes.ones.push_back (1.0);
        }
        // Without irregular motion the table covers no bins, and binResponse() skips it on the
        // same condition.
        s.jitterRotations.emplace_back().build (s.jitter[d], step, c.coneFloor > 0.0 ? n / 2 : 0);
    }

    // Only bins 1 to n / 2 are computed. Bin 0 is set to zero, so the response has no constant
    // offset.
    forEachBin (1, n / 2 + 1, [&s] (size_t k) { binResponse (s, k); });

    auto& spectrum = s.spectrum;
    spectrum[0] = 0.0;
    // Conjugate mirroring makes the time signal real. Bin n / 2 has no partner, and its imaginary
    // part is dropped below by taking only the real part.
    if (n >= 4)
        for (size_t k = 1; k < n / 2; ++k)
            spectrum[n - k] = std::conj (spectrum[k]);
    fftInPlace (spectrum, true);

    const auto L = static_cast<size_t> (outLength);
    const long fade = std::lround (c.rate * c.tailFadeMs / 1000.0);
    std::vector<double> out (L);
    for (size_t i = 0; i < L; ++i)
    {
        // Raised-cosine fade over the last samples. With L = 1000 and fade = 100 the weight is 1
        // up to sample 900, 0.5 at 950 and nearly 0 at 999. With a fade of 0 the second branch,
        // which divides by fade, is not reached.
        const long from = static_cast<long> (L) - fade;
        const double w = static_cast<long> (i) < from ? 1.0
                                                      : 0.5 + 0.5 * std::cos (pi * static_cast<double> (static_cast<long> (i) - from) / static_cast<double> (fade));
        // The inverse transform is unscaled, hence the division by n.
        out[i] = w * spectrum[i].real() / static_cast<double> (n);
    }
    return out;
}

} // namespace cabir::synth
