#pragma once

#include "synth/CabSynth.h"

#include <array>

// The renderer's per-render working set: everything a frequency bin needs that does not depend on
// frequency, built once by render() and then read by every bin on several threads at once.
namespace cabir::synth
{

// The capsule's frequency-dependent part at one frequency.
struct Capsule
{
    bool figure8 = false;
    Complex proximity;        // 1 / (j kappa), with the proximity corner's high-pass
    double offAxisLog = 0.0;  // the off-axis loss is exp (offAxisLog * t); 0 below 1 kHz
    bool offAxisFull = false; // at or above the off-axis corner: the path's fullLoss applies
};

// The frequency-independent part of a path from a source to the capsule.
struct PathShape
{
    double distance = 0.0;
    double cosine = 1.0;      // of the angle off the capsule's axis
    double offAxis = 0.0;     // the off-axis loss's angle term t (0 on axis, 4 at 90 degrees)
    double proximity = 0.0;   // 0.55 * proximity / (distance + 0.02)
    double fullLoss = 1.0;    // the whole off-axis loss, reached at the off-axis corner
};

Capsule capsuleAt (const Cab& cab, double f);
PathShape pathShape (const Cab& cab, const MicPose& axis, double vx, double vy, double vz);

inline Complex hear (const Capsule& k, const PathShape& p)
{
    const Complex rise = 1.0 + p.proximity * k.proximity;
    if (k.figure8)
        return rise * p.cosine;
    const Complex pattern = 0.5 + 0.5 * p.cosine * rise;
    if (k.offAxisFull)
        return pattern * p.fullLoss;
    return k.offAxisLog != 0.0 ? pattern * std::exp (k.offAxisLog * p.offAxis) : pattern;
}

// exp (-j k step delay_p) for every bin k and path p, as the product of two table entries
// (k mod 64 and k / 64): exact per bin, so every bin is computed the same on any thread.
struct Rotations
{
    size_t count = 0;
    std::vector<double> loRe, loIm;  // 64 rows of count
    std::vector<double> hiRe, hiIm;  // (maxBin / 64 + 1) rows of count

    void build (const std::vector<double>& delays, double step, size_t maxBin);
    size_t loRow (size_t k) const { return (k & 63u) * count; }
    size_t hiRow (size_t k) const { return (k >> 6) * count; }
};

// One straight path with its scaling and delay against the time reference.
struct Path
{
    PathShape shape;
    double level = 0.0;   // reflection factor and distance scaling of the source's term
    double delay = 0.0;   // seconds after t0
    double aux = 0.0;     // the open back's shade share p of the path
};

// 32-bit xorshift (13, 17, 5); a draw advances the state and maps it into (-1, 1).
struct XorShift
{
    uint32_t state;
    double next();
};

uint32_t wordCode (double v);
uint32_t wordHash (std::initializer_list<uint32_t> words);

struct BinSetup
{
    const Cab* cab = nullptr;
    size_t size = 0;

    std::vector<std::vector<ConePoint>> points;
    std::vector<std::vector<double>> jitter;               // per driver, per point, seconds
    std::vector<std::vector<std::vector<double>>> shapes;  // per driver, per mode, per point

    int floorImages = 1;
    double floorY = 0.0;
    MicPose mic;
    MicPose home;
    double t0 = 0.0;

    std::vector<Complex> coil;
    std::vector<Biquad> bodyBiquads, micBiquads, hornBiquads;

    double stepDb = 0.0, stepHz = 0.0, baffleRadius = 0.0;
    double firstX = 0.0, firstY = 0.0;
    double micSum = 0.0, homeSum = 0.0, rimPath = 0.0;
    double hornToHome[3] = { 0.0, 0.0, 0.0 };
    double hornToHomeLength = 0.0;
    std::array<std::array<double, 2>, 4> edges {};

    std::vector<std::vector<Image>> frontImages, rearImages;
    std::vector<Complex> topNoise, boxNoise;
    double boxNoiseGain = 0.0;
    std::vector<Complex> diffuseLow, diffuseHigh;

    // Each bin writes only its own element.
    mutable std::vector<Complex> spectrum;

    // Paths derived from the members above.
    double apexDistance = 0.0;                  // first driver's apex to the capsule
    std::vector<std::vector<Path>> conePaths;   // per driver: point-major, floorImages per point
    struct Lanes  // the cone paths of one driver, one array per field
    {
        std::vector<double> level, cosine, proximity, fullLoss, offAxis, ones;
    };
    std::vector<Lanes> coneLanes;               // per driver, in conePaths order
    std::vector<Rotations> coneRotations;       // per driver, for its cone paths' delays
    std::vector<Rotations> jitterRotations;     // per driver, for its points' jitter
    std::vector<std::vector<Path>> capPaths;    // per driver, per floor image
    std::vector<Path> portPaths;                // per floor image; level holds the port's scaling
    std::vector<std::vector<Path>> backPaths;   // per driver, per floor image
    std::vector<std::vector<Path>> wallPaths;   // per driver, per floor image; empty without a wall
    std::vector<Path> hornPaths;
    PathShape hornHome;                         // home capsule to the horn
    std::array<Path, 4> edgePaths {};
    std::array<PathShape, 6> diffuseShapes {};
};

} // namespace cabir::synth
