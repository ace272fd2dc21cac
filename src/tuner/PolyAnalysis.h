#pragma once

#include "dsp/Biquad.h"
#include "tuner/Tuner.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace zephyramp::tuner
{
using Complex = std::complex<double>;

/** A spectral peak of one pass. */
struct Peak
{
    double hz = 0.0;
    double magnitude = 0.0;
    bool active = false;
};

/** Per-string search record of one pass. kind: 0 none, 1 own band or octave, 2 shared peak. */
struct StringSeed
{
    std::int32_t kind = 0;
    bool sharedOnlyKnown = false;
    double bandLow = 0.0;
    double bandHigh = 0.0;
    std::int32_t harmonicCount = 0;
};

/** One partial hypothesis: a decaying complex exponential over the sub-window. */
struct Candidate
{
    std::int32_t string = -1; // -1: a hum line
    std::int32_t harmonic = 1;
    bool shared = false;
    bool aboveTop = false;
    bool active = false;
    double omega = 0.0; // radians per decimated sample
    double decay = 0.0; // amplitude decay per decimated sample
    Complex amplitude {};
    double priorOmega = 0.0, priorWidth = 0.0;
    double priorDecay = 0.0, priorDecayWidth = 0.0;
    double omegaMin = 0.0, omegaMax = 0.0;
    double omegaVariance = 0.0;
};

/** Neighbouring candidates fitted together over one band of bins. */
struct Group
{
    std::int32_t first = 0;
    std::int32_t count = 0;
    std::int32_t binLow = 0, binHigh = 0;
    double energy = 0.0;
    double residual = 0.0;
    double total = 0.0;
};

/** The result of one pass; the published copy lives in the Tuner (slotCount, slots) and PolyState. */
struct PolyResult
{
    std::int32_t slotCount = 0;
    StringSlot slots[6];
    float windowMs = 0.0f;
    double endSeconds = 0.0;
    std::int32_t pluckId = 0;
    bool singleString = false;
};

/** Weighted fit of y = a + 0.5 ln(1 + B x) over a string's partials (x = n^2, y = ln(omega / n)). */
struct SeriesFit
{
    bool valid = false;
    double a = 0.0, b = 0.0;
    double varA = 0.0, cov = 0.0, varB = 0.0;
};

struct SeriesPoint
{
    double x = 0.0, y = 0.0, variance = 0.0;
    bool inUse = true;
    bool isProtected = false;
};

/** Filters, history, pluck and hum state, candidate-analysis run state and work buffers. */
struct PolyWork
{
    static constexpr int historySize = 16384;
    static constexpr int chunkSize = 24576;
    static constexpr int maxFft = 8192;
    static constexpr int maxPeaks = 1024;
    static constexpr int maxExclusions = 128;
    static constexpr int maxCandidates = 128;
    static constexpr int maxGroups = 128;
    static constexpr int maxBand = 512;
    static constexpr int maxMembers = 8;

    double inputRate = 0.0;
    std::int32_t decimation = 1;
    dsp::BiquadCoeffs antiAlias[4];
    dsp::BiquadState<dsp::BiquadForm::doubleState> antiAliasState[4];
    dsp::BiquadCoeffs clickFilter;
    dsp::BiquadState<dsp::BiquadForm::doubleState> clickState;
    double clickSum = 0.0;
    std::int32_t phaseCount = 0;
    std::vector<float> history;
    std::uint64_t decimatedCount = 0;
    double clickFast = 0.0, clickSlow = 0.0, clickAlpha = 0.0;
    std::int32_t blockLength = 4;
    std::int32_t blockFill = 0;
    std::uint64_t blockCount = 0;
    double blockEnergies[15] {};
    bool plucked = false;
    std::uint64_t lastPluck = 0;
    std::uint64_t lastStart = 0;
    std::int64_t settleSamples = 0;
    std::int64_t rerunSamples = 0;
    std::int32_t minWindow = 0;
    std::int32_t pluckCount = 0;
    std::int32_t lastStartPluck = -1;
    double humHz = 0.0;
    std::int32_t humHarmonics = 0;
    double windowHumHz = 0.0;
    std::int32_t windowHumHarmonics = 0;
    std::vector<Complex> spectrum;
    std::vector<double> magnitudes;
    bool running = false;
    std::int32_t runPluck = 0;
    std::uint64_t windowStart = 0;
    std::int32_t windowLength = 0;
    double workDone = 0.0;
    double level = 0.0, levelAlpha = 0.0, levelPeak = 0.0;
    bool peakArmed = false;
    std::uint64_t lastSteady = 0;
    bool readerStarted = false;
    std::uint32_t readPos = 0;
    std::vector<float> chunk;
    std::vector<Complex> twiddles;
    double windowSeconds = 0.0;

    // Candidate-analysis run state (cleared at each start).
    std::int32_t pass = 0, phase = 0, sweep = 0;
    std::int32_t groupCursor = 0, stringCursor = 0;
    std::int32_t retries = 0;
    bool retryPending = false;
    bool loud[3] {};
    double passDecays[2][6] {};
    std::int32_t subLength = 0;
    std::int32_t fftSize = 0;
    double theta = 0.0, cosTheta = 1.0, sinTheta = 0.0;
    double floorPower = 0.0, floorMagnitude = 0.0;
    double costScale = 1.0;
    double minAmplitude = 0.0;
    double known[6] {};
    double levels[6] {};
    double maxLevel = 0.0;
    bool mainsSeries = false;
    Peak peaks[maxPeaks];
    std::int32_t peakCount = 0;
    double largestPeak = 0.0;
    double exclusionHz[maxExclusions] {};
    bool exclusionFixed[maxExclusions] {};
    std::int32_t exclusionCount = 0;
    StringSeed seeds[6];
    double harmonicTable[6][41] {};
    Candidate candidates[maxCandidates];
    std::int32_t candidateCount = 0;
    Group groups[maxGroups];
    std::int32_t groupCount = 0;
    double harmonicWeights[6][41] {};
    bool overlapFlags[6][41] {};
    bool looseTolerance[6] {};
    double stringDecay[6] {};
    PolyResult results[3];

    // Scratch copies for the ambiguous-group comparison and the leave-one-out confirmation.
    Candidate savedCandidates[maxCandidates];
    Candidate fittedCandidates[maxCandidates];
    Group savedGroups[maxGroups];
    Group fittedGroup;

    // Work buffers of the candidate analysis (sized in prepare).
    std::vector<Complex> passSpectrum;  // 8192
    std::vector<double> passMagnitudes; // 4097
    std::vector<double> scratchA;       // 4097
    std::vector<double> scratchB;       // 4097
    std::vector<Complex> bandResidual;  // 512
    std::vector<Complex> memberModels;  // 8 members x 4 x 512
    std::vector<double> columnsRe;      // 32768
    std::vector<double> columnsIm;      // 32768
    std::vector<double> normal;         // 1024
    std::vector<double> factor;         // 1024
};

/** The candidate analysis, partial fitting and string evaluation, working on one Tuner's state.
    Message thread only; allocates nothing. */
struct PolyEngine
{
    Tuner& t;
    PolyWork& w;

    double sample (std::uint64_t n) const noexcept { return w.history[static_cast<std::size_t> (n % PolyWork::historySize)]; }
    double hzOf (double omega) const noexcept;
    double omegaOf (double hz) const noexcept;
    int count() const noexcept;

    // Shared helpers.
    void fft (Complex* data, int n) noexcept;
    Complex hannDft (std::uint64_t start, int length, double hz) noexcept;

    // Hum analysis.
    void measureHum() noexcept;
    bool humPeakValid (const HumContext& context, double hz, double magnitude) const noexcept;

    // Run control.
    bool analyse() noexcept;
    bool phaseSpectrum() noexcept;
    bool passEnd() noexcept;
    void agree() noexcept;
    void publish() noexcept;
    bool nearExclusion (double hz, double T) const noexcept;

    // Partial fitting.
    void regroup() noexcept;
    void fitStep() noexcept;
    void fitGroup (int g, int iterations, bool amplitudeOnly) noexcept;
    double bandBase (int g) noexcept;
    void memberModel (int slot, const Candidate& c, int binLow, int bins) noexcept;
    void partialSpectrum (int firstBin, int bins, double omega, double decay, Complex* value, Complex* derivative) noexcept;
    void hannSum (Complex z, Complex& s, Complex& ts) const noexcept;
    static bool choleskySolve (double* matrix, double* rhs, int n) noexcept;
    SeriesFit siblingSeries (int string, int leftOut) const noexcept;
    static SeriesFit fitSeries (SeriesPoint* points, int n) noexcept;
    double strength (const Candidate& c) const noexcept;
    double priorPenalty (const Candidate& c) const noexcept;
    int groupOf (int candidate) const noexcept;

    // String evaluation.
    void evaluationPrepare() noexcept;
    void evaluateStep() noexcept;
    bool onHumLine (double hz, double tolerance) const noexcept;
    static bool onMainsLine (double hz, double tolerance) noexcept;
    bool harmonicsAgree (int string, int fundamental) const noexcept;
    bool subharmonicSupport (int string, double hz, double tolerance) const noexcept;
    void combinedEstimate (int string, int fundamental, double& hz, double& spread) noexcept;
};

constexpr double centsPerLog = 1731.2340490667561; // 1200 / ln 2
} // namespace zephyramp::tuner
