#pragma once

#include "dsp/Biquad.h"
#include "synth/CabState.h"

#include <juce_core/juce_core.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The physical cabinet renderer: a catalogue cabinet and one microphone placement become a numeric
// model (Cab), the model becomes one microphone's impulse response (render), and two placements are
// aligned, levelled, mixed, equalised and encoded as 24-bit mono 48 kHz WAV data (PairRenderer,
// renderCab).
//
// Positions are metres in one frame: x right across the baffle, y up, z out of the baffle towards
// the microphone, the baffle's centre at the origin. Sound travels at 343 m/s. Every function here
// is deterministic: the same input gives the same bits on every run and for every thread count.
// Nothing here touches the audio thread; renders run on the processor's cabinet pool.
namespace cabir::synth
{

using Complex = std::complex<double>;
using KeyMap = std::map<std::string, std::string>;

constexpr double speedOfSound = 343.0;

//==============================================================================
// Catalogue texts

struct Section
{
    std::string name;
    KeyMap keys;
};

// The sections of one catalogue text in text order (names may repeat); option sections are
// consumed by the reader and laid over their targets.
using Table = std::vector<Section>;

// Reads a catalogue text. Options named in `off` are not applied. Never fails.
Table parseTable (const std::string& text, const std::vector<std::string>& off);

// Resolves every section called `name` with everything it inherits (eight levels deep at most)
// into `out`, which is emptied first.
void layInherit (KeyMap& out, const Table& table, const std::string& name, int depth);

//==============================================================================
// The cabinet model

// One microphone placement of a recipe, with the recipe's cabinet-wide switches.
struct Shot
{
    double x = 0.0;          // offset from the first driver's centre, in driver radii
    double y = 0.0;
    double distance = 0.05;  // metres in front of the baffle
    bool horn = true;
    std::string model;       // microphone id; empty keeps the cabinet's own microphone
    double angle = 0.0;      // degrees of tilt
    double horn_db = 0.0;
    int32_t back = -1;       // -1 own, 0 closed, 1 ported, 2 open, 3 half
    std::string speaker;
    bool wall = false;
    std::string cone;
    std::string room;
};

Shot shotFor (const State& recipe, const State::Mic& mic);

struct Cab
{
    struct Band
    {
        double hz = 0.0;
        double q = 0.0;
        double gain = 0.0;   // dB for EQ lists, a signed linear weight for mode lists
    };

    struct Mode
    {
        double hz = 0.0;
        double q = 0.0;
        double residue = 0.0;
        int32_t circles = 0;    // 0..6
        int32_t diameters = 0;  // 0..3; 0 = axisymmetric
        double azimuth = 0.0;
        double phase = 0.0;
        double eps = 0.0;
    };

    struct CapTop
    {
        double gain = 0.0;   // linear; 0 = none
        double fromHz = 8500.0;
        double toHz = 11000.0;
        double q = 0.707;
    };

    struct TopTail
    {
        double gain = 0.0;   // linear; 0 = none
        double fromHz = 4000.0;
        double ms = 12.0;
    };

    struct BoxTail
    {
        double gain = 0.0;      // linear; 0 = none
        double openGain = 0.0;  // linear, an open back's level
        double lowHz = 400.0;
        double highHz = 2000.0;
        double ms = 12.0;
    };

    std::vector<std::pair<double, double>> drivers;
    double radius = 0.105;
    double coneDepth = 0.25;
    double baffleWidth = 0.6;
    double baffleHeight = 0.6;
    bool ported = false;
    bool openBack = false;
    double openLowpassHz = 150.0;
    double openLoss = 0.48;
    bool halfBack = false;
    double halfClosed = 0.5;
    double halfQ = 1.2;
    bool openFullBelowStep = false;
    double backWall = 0.0;
    double backWallReflection = 0.0;
    double openCavityShare = 1.0;
    double boxQ = 1.0;
    double openQ = 1.0;
    double echoGain = 0.0;
    double echoLowHz = 300.0;
    double echoHighHz = 3000.0;
    int32_t echoRounds = 3;
    double fs = 50.0;
    double qts = 0.4;
    double vasLitres = 30.0;
    double chamberLitres = 60.0;
    double chamberDrivers = 1.0;
    double chambers = 1.0;
    double fbHz = 45.0;
    double portQ = 8.0;
    bool portRear = false;
    bool hornAtMic = false;
    double coneMassFraction = 0.0;
    double coilCornerHz = 0.0;
    double proximity = 1.0;
    double proximityCornerHz = 0.0;
    double micTopHz = 0.0;
    double baffleDepth = 0.4;
    bool figure8 = false;
    double portX = 0.0, portY = 0.0;
    double portAreaCm2 = 150.0;
    double portLeakHz = 700.0;
    double wooferLowpassHz = 5000.0;
    double wooferQ = 0.707;
    double coneDecoupleHz = 1200.0;
    double wooferSecondHz = 0.0;
    double wooferSecondQ = 0.707;
    CapTop capTop;
    TopTail tailTop;
    BoxTail boxTail;
    double coneFloor = 0.0;
    double coneFloorJitterMs = 0.3;
    double coneFloorLowpassHz = 5000.0;
    std::vector<std::vector<Mode>> driverModes;
    std::vector<double> driverGains;
    std::vector<Band> bodyEq;
    std::vector<Band> cavityModes;
    std::vector<Band> panelModes;
    bool horn = false;
    double hornX = 0.0, hornY = 0.0;
    double hornCrossoverHz = 4000.0;
    double hornQ = 0.707;
    double hornDb = 0.0;
    double hornLowpassHz = 17000.0;
    double hornDepth = 0.04;
    std::vector<Band> hornEq;
    double diffractionDb = -24.0;
    double diffractionHz = 4000.0;
    double micHighpassHz = 35.0;
    double micLowpassHz = 12000.0;
    double offAxisDb = 4.0;
    double offAxisHz = 8000.0;
    std::vector<Band> micEq;
    double micDistance = 0.05;
    double micX = 0.0;
    double micY = 0.0;
    double micAngle = 0.0;
    double homeDistance = 0.05;
    double homeRadial = 0.0;
    double homeAngle = 0.0;
    double baffleStepDb = 0.5;
    double floorGap = 0.0;
    double floorReflection = 0.0;
    double roomWidth = 0.0;
    double roomLength = 0.0;
    double roomHeight = 0.0;
    double roomBack = 1.0;
    double roomSide = 0.0;
    double roomAbsorption = 0.3;
    double roomAbsorptionHigh = 0.3;
    double roomTail = 1.0;
    double lengthMs = 200.0;
    double tailFadeMs = 30.0;
    double arrivalOverride = -1.0;  // seconds; -1 = the renderer finds the arrival itself
    double rate = 48000.0;
};

// Value forms of the catalogue texts.
double numberOf (const std::string& text);  // a leading decimal number, 0 when there is none
std::vector<double> numbersOf (const std::string& text);
std::vector<std::pair<double, double>> pairsOf (const KeyMap& keys, const std::string& key);
std::vector<Cab::Band> bandsOf (const KeyMap& keys, const std::string& key);
std::pair<double, double> rangeOf (const KeyMap& keys, const std::string& key, std::pair<double, double> fallback);

// Decodes a resolved key map, generating the cones' modes from the catalogue's seed. Pure.
Cab readCab (const KeyMap& keys);

// The cabinet `box` of `table` heard from `shot`: the cap section with the shot's speaker, cone,
// room and microphone sections laid over it, decoded, then the placement and switches applied.
void resolveCab (Cab& out, const Table& table, const std::string& box, const Shot& shot);

//==============================================================================
// Filters and enclosure factors

// One section, divided by a0: the kit's coefficient record.
using Biquad = zephyramp::dsp::BiquadCoeffs;

// RBJ cookbook section of type "hp", "lp" or "peak" (gain in dB); any other type passes.
Biquad designBiquad (const std::string& type, double hz, double q, double gainDb, double rate);

// Product of the sections' responses at f; 1 for none.
Complex biquadAt (const std::vector<Biquad>& sections, double f, double rate);

Complex lowPass1 (double x);
Complex highPass1 (double x);
Complex lowPass2 (double x, double q);
Complex highPass2 (double x, double q);
Complex bandPass2 (double x, double q);

// The enclosure's velocity responses at f: cone W, port Pt (0 unless vented) and the open back's
// transfer V (0 without an open back).
struct Enclosure
{
    Complex cone;
    Complex port;
    Complex back;
};

Enclosure enclosureAt (const Cab& cab, double f);
Complex boxBodyAt (const Cab& cab, const std::vector<Biquad>& bodyBiquads, double f);
double baffleStepAt (const Cab& cab, double f);
Complex wooferChainAt (const Cab& cab, double f);
Complex capShelfAt (const Cab& cab, double f);

//==============================================================================
// Capsule and reflections

struct MicPose
{
    double x = 0.0, y = 0.0, z = 0.0;
    double ax = 0.0, ay = 0.0, az = -1.0;  // unit axis the capsule faces
};

struct Image
{
    double x = 0.0, y = 0.0, z = 0.0;
    double facing = 1.0;
    int order = 0;   // reflections off walls other than the floor
    int floors = 0;  // reflections off the floor
};

// Wall planes of a room: x low/high, y floor/ceiling, z behind the box / in front.
struct Walls
{
    double xLo = 0.0, xHi = 0.0, yLo = 0.0, yHi = 0.0, zLo = 0.0, zHi = 0.0;
};

// The capsule's sensitivity to a sound arriving along v (capsule to source) at f.
Complex heard (const Cab& cab, const MicPose& axis, double vx, double vy, double vz, double f);

std::vector<Image> reflections (const Walls& walls, double sx, double sy, double sz, double facing);

Complex imageSum (const Cab& cab, double baffleRadius, const MicPose& mic, double t0,
                  const std::vector<Image>& images, double pistonSize, double f);

double besselJ1 (double x);
double pistonDirectivity (double x);

//==============================================================================
// Transform and tails

// Radix-2 in place, unscaled; n < 2 does nothing, any other n that is not a power of two throws
// std::invalid_argument.
void fftInPlace (std::vector<Complex>& data, bool inverse);
void fftInPlace (Complex* data, size_t n, bool inverse);

// Spectrum (size n) of a seeded noise burst of unit energy decaying with `ms`.
std::vector<Complex> noiseTail (const Cab& cab, size_t n, uint32_t seed, double ms);

struct RoomTail
{
    double volume = 0.0;
    double surface = 0.0;
    double distance = 0.0;   // first driver's apex to the microphone
    double onsetStart = 0.0; // seconds
    double onsetEnd = 0.0;
    std::vector<double> noise;
    size_t size = 0;         // transform size
    double roomTail = 1.0;
    double rate = 48000.0;
};

// Spectrum of the room's diffuse tail at absorption a, scaled to its level against the direct sound.
std::vector<Complex> diffuseTail (const RoomTail& room, double absorption);

//==============================================================================
// Single-microphone render

struct ConePoint
{
    double x = 0.0, y = 0.0, z = 0.0;
    double weight = 0.0;
    double rho = 0.0;
    double phi = 0.0;
};

struct BinSetup;

// The complex response of bin k (1..N/2), also stored in the setup's spectrum.
Complex binResponse (const BinSetup& setup, size_t k);

// Runs fn for every index of [begin, end) on the calling thread and up to three more (the
// hardware's concurrency, at most four threads in all), which take runs of 64 indices as they
// become free; returns when all are done. An exception of fn is rethrown here after every thread
// has finished.
void forEachBin (size_t begin, size_t end, const std::function<void (size_t)>& fn);

// Caps the threads a render may use (tests and benchmarks); 0 restores the default, the hardware's
// concurrency up to four. With 1 a two-microphone render also renders its placements one after
// the other. Any thread.
void setRenderThreads (int threads) noexcept;
int renderThreads() noexcept;

// The impulse response of the cab's microphone at its rate: min (lengthMs, transform) samples.
// `length` is the transform size, a power of two (std::invalid_argument otherwise, for a cab with
// drivers). Up to four threads compute the bins; the result never depends on how many. Allocation
// failures and threads that cannot start (std::system_error) propagate.
std::vector<double> render (const Cab& cab, size_t length);

//==============================================================================
// Two-microphone mix, output EQ and WAV data

struct Pair
{
    Shot a;
    Shot b;
    double blend = 0.5;
    bool align = true;
    bool invert = false;
    double shift = 0.0;  // seconds
    State::Eq eq;
};

struct Mixed
{
    std::vector<float> mix;
    std::vector<float> a;  // empty after a one-microphone render
    std::vector<float> b;
};

// The earliest time at which sound from a cone reaches the cab's microphone; 0 without drivers.
double arrival (const Cab& cab);

std::vector<double> delayBy (const std::vector<double>& response, double seconds);
double bandLevel (size_t n, const double* response, size_t count);
void cutCascade (std::vector<Biquad>& sections, bool highPass, int slope, double corner);
std::string cacheKey (const std::string& box, const Shot& shot, size_t n, double arrivalOverride);

// Two cached placements. One per processor; used only on its cabinet pool thread.
class PairRenderer
{
public:
    struct Entry
    {
        std::string key;
        std::vector<double> samples;
    };

    Mixed mixed (const Table& catalogue, const std::string& box, const Pair& pair, size_t n, double rate);
    std::vector<double>& fetch (Entry& entry, const std::string& key, const Cab& cab, size_t n);

    Entry a;
    Entry b;
    const Table* catalogue = nullptr;
    int renders = 0;  // placements rendered so far
};

// The two microphones' shares of a mixed render; a[i] + b[i] is the mix up to float rounding.
struct CabParts
{
    std::vector<float> a;
    std::vector<float> b;
};

struct CabRender
{
    std::shared_ptr<juce::MemoryBlock> wav;
    std::shared_ptr<const CabParts> parts;  // null for a one-microphone render
};

// The parsed catalogue texts, built once per process.
const Table& bassTable();
const Table& guitarTable();

// A recipe as WAV bytes, rendered with a transform of 8192 (quick) or 16384 through the
// processor's renderer (made when null). Cabinet pool thread; exceptions pass to the caller.
CabRender renderCab (std::unique_ptr<PairRenderer>& renderer, const State& recipe, bool quick);

} // namespace cabir::synth

namespace cabir::wav
{
void putU32 (std::vector<uint8_t>& bytes, uint32_t value);
void putU16 (std::vector<uint8_t>& bytes, uint16_t value);

// 24-bit mono 48 kHz PCM; a non-finite sample is written as 0.
std::vector<uint8_t> encode (const std::vector<float>& samples);
int32_t toPcm24 (float sample);
} // namespace cabir::wav
