// Enclosure factors, filter shapes, the capsule, reflection images, the transform and the tails.
#include "synth/CabSynth.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cabir::synth;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Level of a complex amplitude: 0.5 gives about -6.02 dB, and an exact zero gives minus infinity.
double db (Complex v) { return 20.0 * std::log10 (std::abs (v)); }

// Shared starting point with one driver at the origin. Each test changes only the fields it
// examines and leaves the rest at the defaults of Cab.
Cab sealedBox()
{
    Cab c;
    c.drivers = { { 0.0, 0.0 } };
    c.fs = 50;
    c.qts = 0.4;
    c.vasLitres = 40;
    c.chamberLitres = 50;
    return c;
}
} // namespace

// Checks cone plus port against the fourth-order high-pass s^4 / D(s) of a vented box, worked out
// here independently from the same parameters.
TEST (CabEnclosure, VentedBoxSumsToItsWholeResponseAndDipsAtTuning)
{
    auto c = sealedBox();
    c.ported = true;
    c.fbHz = 42;
    c.portQ = 7;
    // Here h is 42 / 50 = 0.84, and w0 is the geometric mean of driver and box resonance, about
    // 45.8 Hz as a frequency.
    const double ws = 2 * pi * c.fs, wb = 2 * pi * c.fbHz, h = c.fbHz / c.fs, w0 = std::sqrt (ws * wb);
    const double alpha = c.chamberDrivers * c.vasLitres / c.chamberLitres;
    const double ql = c.portQ, qt = c.qts;
    const double a1 = (ql + h * qt) / (std::sqrt (h) * ql * qt);
    const double a2 = (h + (alpha + 1 + h * h) * ql * qt) / (h * ql * qt);
    const double a3 = (h * ql + qt) / (std::sqrt (h) * ql * qt);
    for (const double f : { 10.0, 30.0, 42.0, 60.0, 200.0, 2000.0 })
    {
        const auto e = enclosureAt (c, f);
        const Complex s (0.0, 2 * pi * f);
        const Complex d = std::pow (s, 4) + a1 * w0 * std::pow (s, 3) + a2 * w0 * w0 * s * s + a3 * std::pow (w0, 3) * s + std::pow (w0, 4);
        // The magnitude of the complex difference is compared, so a phase error fails as surely as
        // a level error.
        EXPECT_NEAR (std::abs (e.cone + e.port - std::pow (s, 4) / d), 0.0, 1e-9) << f;
        EXPECT_EQ (e.back, Complex (0.0));
    }
    // At the tuning frequency the port carries the output and the cone barely moves, so its share
    // must be under half of that at 30 and 60 Hz.
    const double atTuning = std::abs (enclosureAt (c, 42).cone);
    EXPECT_LT (atTuning, 0.5 * std::abs (enclosureAt (c, 30).cone));
    EXPECT_LT (atTuning, 0.5 * std::abs (enclosureAt (c, 60).cone));
}

TEST (CabEnclosure, LeakyBoxHasALowerHump)
{
    auto tight = sealedBox();
    auto leaky = sealedBox();
    leaky.boxQ = 0.65;
    double peakTight = 0, peakLeaky = 0;
    // Scans 20 to 399 Hz in 1 Hz steps for the highest cone response, so the test does not depend
    // on where each hump lies.
    for (double f = 20; f < 400; f += 1)
    {
        peakTight = std::max (peakTight, std::abs (enclosureAt (tight, f).cone));
        peakLeaky = std::max (peakLeaky, std::abs (enclosureAt (leaky, f).cone));
    }
    EXPECT_LT (peakLeaky, peakTight);
    // Far above the resonance the sealed response must settle at unity.
    EXPECT_NEAR (std::abs (enclosureAt (tight, 5000).cone), 1.0, 1e-3);
}

TEST (CabEnclosure, OpenBackDropsTheDepthModesAndKeepsTheOthersAtItsShare)
{
    auto c = sealedBox();
    // From 343 / (2 * 0.35) = 490. The 480 Hz mode lies close to this and is expected to vanish
    // with an open back; the 1500 Hz mode stays, although three half waves (1470 Hz) are near it.
    c.baffleDepth = 0.35;  // half wave at 490 Hz
    c.cavityModes = { { 480, 5, 0.2 }, { 1500, 5, 0.2 } };
    c.openBack = true;
    c.openCavityShare = 0.5;
    const Complex at480 = boxBodyAt (c, {}, 480);
    const Complex at1500 = boxBodyAt (c, {}, 1500);
    // Only the skirt of the 1500 Hz mode is left at 480 Hz, scaled by share times gain, 0.5 * 0.2
    // = 0.1.
    EXPECT_NEAR (std::abs (at480 - (1.0 + 0.5 * 0.2 * bandPass2 (480.0 / 1500, 5))), 0.0, 1e-12);
    EXPECT_NEAR (std::abs (at1500 - (1.0 + 0.5 * 0.2 * bandPass2 (1.0, 5))), 0.0, 1e-12);

    // With the back closed both modes count at their full gain of 0.2.
    c.openBack = false;
    EXPECT_NEAR (std::abs (boxBodyAt (c, {}, 480) - (1.0 + 0.2 * bandPass2 (1.0, 5) + 0.2 * bandPass2 (480.0 / 1500, 5))), 0.0, 1e-12);
}

TEST (CabEnclosure, EchoDipsAtTheDepthsHalfWaves)
{
    auto c = sealedBox();
    c.baffleDepth = 0.35;
    c.echoGain = -0.35;
    c.echoLowHz = 400;
    c.echoHighHz = 2000;
    c.echoRounds = 1;
    // The path to the back and return is 0.7 m, so at 490 Hz the echo arrives one whole period
    // late and at 980 Hz two. With its negative gain it then opposes the direct sound, which puts
    // the dips there.
    const double half = 343.0 / 0.7;  // 490 Hz
    for (const double dip : { half, 2 * half })
    {
        const double at = std::abs (boxBodyAt (c, {}, dip));
        EXPECT_LT (at, std::abs (boxBodyAt (c, {}, dip * 1.25)) - 0.05) << dip;
        EXPECT_LT (at, std::abs (boxBodyAt (c, {}, dip * 0.75)) - 0.05) << dip;
    }
}

TEST (CabEnclosure, BaffleStepAndCapShelf)
{
    auto c = sealedBox();
    c.baffleWidth = 0.5;
    c.baffleStepDb = 6;
    // The corner follows from the width: 115 / 0.5 = 230 Hz. The step must run from -6 dB far
    // below it, through half of that in dB at the corner, to 0 dB far above.
    const double stepHz = 115.0 / 0.5;
    EXPECT_NEAR (20 * std::log10 (baffleStepAt (c, 1)), -6.0, 1e-3);
    EXPECT_NEAR (20 * std::log10 (baffleStepAt (c, stepHz)), -3.0, 1e-9);
    EXPECT_NEAR (20 * std::log10 (baffleStepAt (c, 100 * stepHz)), 0.0, 1e-3);

    // Without cap settings the shelf must be exactly zero, so that it adds nothing. The level set
    // next is 10^(-20 / 20) = 0.1.
    EXPECT_EQ (capShelfAt (c, 9000), Complex (0.0));
    c.capTop = { std::pow (10.0, -20.0 / 20), 8000, 12000, 0.7 };
    // Well below the band the shelf must be under -60 dB; inside it, anything from -26 to -14 dB
    // passes.
    EXPECT_LT (db (capShelfAt (c, 2000)), -40 - 20);
    EXPECT_NEAR (db (capShelfAt (c, 10000)), -20, 6);
}

TEST (CabFilters, DesignedSectionsHitTheirCorners)
{
    const double rate = 48000;
    EXPECT_NEAR (db (biquadAt ({ designBiquad ("peak", 1000, 2, 6, rate) }, 1000, rate)), 6.0, 1e-9);
    // With a Q of sqrt (0.5) a second-order section has a gain of 1 / sqrt (2) at its corner,
    // which is -3.0103 dB.
    EXPECT_NEAR (db (biquadAt ({ designBiquad ("hp", 500, std::sqrt (0.5), 0, rate) }, 500, rate)), -3.0103, 1e-3);
    EXPECT_NEAR (db (biquadAt ({ designBiquad ("lp", 500, std::sqrt (0.5), 0, rate) }, 500, rate)), -3.0103, 1e-3);
    EXPECT_NEAR (db (biquadAt ({ designBiquad ("lp", 500, std::sqrt (0.5), 0, rate) }, 50, rate)), 0.0, 1e-3);
    // A kind named "shelf" must yield a section that passes the signal unchanged, and an empty
    // list of sections is a product of nothing, so both give exactly 1.
    EXPECT_EQ (biquadAt ({ designBiquad ("shelf", 500, 1, 6, rate) }, 3000, rate), Complex (1.0));
    EXPECT_EQ (biquadAt ({}, 3000, rate), Complex (1.0));
    EXPECT_NEAR (std::abs (bandPass2 (1.0, 3) - 1.0), 0.0, 1e-15);
}

TEST (CabCapsule, PatternsProximityAndOffAxisLoss)
{
    Cab c;
    c.proximity = 0;
    c.offAxisDb = 6;
    c.offAxisHz = 8000;
    const MicPose pose;  // facing -z
    // Turns an angle off the axis into a direction in the x-z plane; 0 degrees gives (0, 0, -1),
    // along the way the capsule faces.
    const auto at = [&] (double degrees, double f)
    {
        const double t = degrees * pi / 180;
        return heard (c, pose, std::sin (t), 0.0, -std::cos (t), f);
    };
    // Plain cardioid without proximity; full loss at 90 degrees from the corner on; none below 1 kHz.
    EXPECT_NEAR (std::abs (at (0, 500)), 1.0, 1e-12);
    // The cardioid is 0.5 + 0.5 cos: 0.75 at 60 degrees, 0.5 at 90.
    EXPECT_NEAR (std::abs (at (60, 500)), 0.75, 1e-12);
    EXPECT_NEAR (std::abs (at (90, 900)), 0.5, 1e-12);
    EXPECT_NEAR (db (at (90, 10000)), 20 * std::log10 (0.5) - 6.0, 1e-9);
    // Subtracting the level at 500 Hz for the same angle cancels the cardioid and leaves the
    // off-axis loss alone, which has grown from 6 dB at 90 degrees to 7 dB at 120.
    EXPECT_NEAR (db (at (120, 10000)) - db (at (120, 500)), -7.0, 1e-9);
    EXPECT_NEAR (db (at (0, 12000)), 0.0, 1e-12);

    // The figure-of-eight follows |cos| and must show no extra loss at 10 kHz, not even from
    // behind.
    c.figure8 = true;
    EXPECT_NEAR (std::abs (at (90, 10000)), 0.0, 1e-12);
    EXPECT_NEAR (std::abs (at (0, 10000)), 1.0, 1e-12);
    EXPECT_NEAR (std::abs (at (180, 10000)), 1.0, 1e-12);

    c.figure8 = false;
    c.proximity = 1;
    EXPECT_GT (std::abs (at (0, 20)), std::abs (at (0, 100)));
    EXPECT_GT (std::abs (at (0, 5)), 2 * std::abs (at (0, 20)));  // keeps rising without a corner
    c.proximityCornerHz = 80;
    EXPECT_LT (std::abs (at (0, 5)), 1.5 * std::abs (at (0, 20)));
}

TEST (CabReflections, ImagesOfARoom)
{
    const Walls w { -2, 2, -0.5, 2.5, -1, 4 };
    const auto front = reflections (w, 0.1, 0.2, 0.0, 1.0);
    // 5 single mirrors, as the plain floor one is left out, plus 18 double ones: 12 from walls on
    // two different axes and 6 from opposite walls, two orders on each of three axes.
    ASSERT_EQ (front.size(), 23u);
    int single = 0, floorPlusWall = 0;
    for (const auto& im : front)
    {
        EXPECT_FALSE (im.floors == 1 && im.order == 0) << "plain floor mirror";
        const int total = im.order + im.floors;
        EXPECT_TRUE (total == 1 || total == 2);
        single += total == 1;
        floorPlusWall += im.floors == 1 && im.order == 1;
        // One mirror in z takes the source from 0 to 2 * -1 - 0 = -2 or 2 * 4 - 0 = 8 and turns it
        // round. Two mirrors in z, or none, keep the facing.
        const bool oddZ = std::abs (im.z + 2.0) < 1e-12 || std::abs (im.z - 8.0) < 1e-12;
        EXPECT_EQ (im.facing, oddZ ? -1.0 : 1.0) << im.z;
    }
    EXPECT_EQ (single, 5);
    // The floor pairs with the four upright walls and, in two orders, with the ceiling: 4 + 2 = 6.
    EXPECT_EQ (floorPlusWall, 6);

    // The same rule for a source at -0.4 that faces the other way: its single z mirrors lie at
    // -1.6 and 8.4 and face forwards.
    for (const auto& im : reflections (w, 0.1, 0.2, -0.4, -1.0))
    {
        const bool oddZ = std::abs (im.z + 1.6) < 1e-12 || std::abs (im.z - 8.4) < 1e-12;
        EXPECT_EQ (im.facing, oddZ ? 1.0 : -1.0) << im.z;
    }

    Cab c;
    EXPECT_EQ (imageSum (c, 0.3, MicPose {}, 0.0, {}, 1.0, 1000), Complex (0.0));
}

TEST (CabReflections, BesselAndPiston)
{
    // The directivity 2 J1(x) / x is 0 / 0 at zero, so the limit of 1 has to be returned there and
    // very close to it.
    EXPECT_EQ (pistonDirectivity (0.0), 1.0);
    EXPECT_EQ (pistonDirectivity (1e-7), 1.0);
    // Reference values of J1.
    struct Point
    {
        double x, j1;
    };
    for (const auto& p : { Point { 1.0, 0.4400505857449335 }, Point { 3.8317059702075125, 0.0 },
                           Point { 5.0, -0.3275791375914652 }, Point { 10.0, 0.04347274616886144 },
                           Point { 20.0, 0.06683312417584993 } })
    {
        EXPECT_NEAR (besselJ1 (p.x), p.j1, 2e-4) << p.x;
        // J1 is an odd function, and the symmetry must hold exactly, not just within the
        // tolerance.
        EXPECT_EQ (besselJ1 (-p.x), -besselJ1 (p.x));
    }
    EXPECT_NEAR (pistonDirectivity (3.8317059702075125), 0.0, 1e-12);
}

TEST (CabTransform, MatchesTheDiscreteTransform)
{
    const size_t n = 64;
    std::vector<Complex> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = Complex (std::sin (0.3 * i) + 0.1 * i, std::cos (0.7 * i));
    auto forward = x;
    fftInPlace (forward, false);
    for (size_t k = 0; k < n; ++k)
    {
        Complex sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += x[i] * std::polar (1.0, -2 * pi * double (k * i) / n);
        EXPECT_NEAR (std::abs (forward[k] - sum), 0.0, 1e-9) << k;
    }
    // Neither direction scales its result, so a round trip returns n times the input and the check
    // divides by n.
    fftInPlace (forward, true);
    for (size_t i = 0; i < n; ++i)
        EXPECT_NEAR (std::abs (forward[i] / double (n) - x[i]), 0.0, 1e-12);

    // Length 1 is the smallest transform and must leave its value as it is.
    std::vector<Complex> one { Complex (3, 4) };
    fftInPlace (one, false);
    EXPECT_EQ (one[0], Complex (3, 4));
}

TEST (CabTails, NoiseBurstsAreSeededByTheBox)
{
    Cab a;
    a.drivers = { { 0, 0 }, { 0, 0.3 } };
    Cab b = a;
    b.fs = 99;  // not part of the seed
    const size_t n = 4096;
    const auto ta = noiseTail (a, n, 0, 12);
    EXPECT_EQ (ta, noiseTail (b, n, 0, 12));
    EXPECT_NE (ta, noiseTail (a, n, 0x9e3779b9u, 12));
    // One millimetre of baffle depth is enough to change the seed and with it the noise.
    b.baffleDepth += 0.001;
    EXPECT_NE (ta, noiseTail (b, n, 0, 12));

    // noiseTail returns a spectrum, so it goes back to the time domain, divided by n, before its
    // onset and energy can be read.
    auto time = ta;
    fftInPlace (time, true);
    double energy = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double v = time[i].real() / double (n);
        // Samples 0 to 48 must be silent; what follows them carries a total energy of 1.
        if (i <= 48)
        {
            EXPECT_NEAR (v, 0.0, 1e-15) << i;
        }
        energy += v * v;
    }
    EXPECT_NEAR (energy, 1.0, 1e-9);
    for (const auto& v : noiseTail (a, 32, 0, 12))
        EXPECT_EQ (v, Complex (0.0));  // every sample within the onset: silent, never NaN
}

TEST (CabTails, DiffuseTailClampsAbsorption)
{
    RoomTail room;
    room.volume = 60;
    room.surface = 94;
    room.distance = 0.2;
    room.onsetStart = 0.005;
    room.onsetEnd = 0.02;
    room.size = 2048;
    for (int i = 0; i < 3000; ++i)
        room.noise.push_back (std::sin (i * 1.7));
    // Absorption is held within 0.01 to 0.99, so values beyond give results identical to those at
    // the limits, while values between them still differ.
    EXPECT_EQ (diffuseTail (room, 0.0), diffuseTail (room, 0.01));
    EXPECT_EQ (diffuseTail (room, 1.0), diffuseTail (room, 0.99));
    EXPECT_NE (diffuseTail (room, 0.3), diffuseTail (room, 0.5));

    // Without noise to shape the tail must be all zeros.
    room.noise.clear();
    for (const auto& v : diffuseTail (room, 0.3))
        EXPECT_EQ (v, Complex (0.0));
}
