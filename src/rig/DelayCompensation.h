#pragma once

// Delay compensation of a rig's captures: the timing facts of a chain entry (Measures), the wire
// offset bookkeeping across rig reloads, the alignment delay that lines a model up with the latest
// capture, and the per-model table of wire delay, polarity and allpass phase that the audio side
// reads. Everything here is message-thread (or pool-thread) maths on plain values; the table is
// built whole and published by pointer exchange, never changed once published.

#include "stage/RigSpec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brightloom::rigplayer
{
/** How one capture lines up with the clean signal. */
struct CleanMatch
{
    std::int32_t lagSamples = 0;          // lag behind the clean signal, counted at modelRate
    bool inverted = false;                // the capture turns the polarity
    std::array<double, 2> allpassHz { 0.0, 0.0 }; // corners of up to two first-order allpasses, ascending; 0 = none
    double modelRate = 0.0;               // rate of lagSamples; 0 = the Measures' rate, then the model's own

    bool operator== (const CleanMatch&) const = default;
};

/** Timing facts of one chain entry, copied and moved whole. */
struct Measures
{
    std::map<std::string, std::int32_t> lags;
    double rate = 0.0; // rate of lags and inputLags; 0 = each model's own rate
    std::string anchor;
    std::map<std::string, std::int32_t> inputLags;
    std::map<std::string, bool> inverted;
    bool relative = false;
    std::map<std::string, CleanMatch> cleanMatches;

    bool operator== (const Measures&) const = default;
};

/** Per model id (index id - 1): wire delay at the host rate, polarity and two allpass coefficients
    (1.0 = section off). Immutable once published. */
struct AlignmentTable
{
    explicit AlignmentTable (std::size_t capacity);

    std::size_t capacity = 0;
    std::vector<std::int32_t> wireDelay;
    std::vector<std::uint8_t> invert;
    std::vector<float> allpassCoef; // 2 per model: 2i and 2i + 1 for model id i + 1
};

inline constexpr std::int32_t maxWireDelay = 2048;
inline constexpr int maxAlignmentDelay = 128;
inline constexpr std::size_t minAlignmentCapacity = 16;

/** The timing facts of a capture part. */
Measures measuresOf (const RigSpec::Capture& capture);

/** Wire-offset bookkeeping that survives reloads of the same rig. */
struct DelayBook
{
    std::int32_t wireOffset = 0;
    std::string lastRigKey;
    std::string lastAnchor;
    double lastRate = 0.0;
    std::map<std::string, std::int32_t> lastLags;
};

/** Updates the wire offset for new Measures (fresh: a device was just selected) and remembers
    them with the rig key. */
void configureDelays (DelayBook& book, const Measures& measures, bool fresh, const std::string& rigKey);

using RateOf = std::function<double (const std::string&)>;

/** The model's rate rule: its rate when above 0, else 48000 (also for an unknown, NaN rate). */
double effectiveModelRate (double rate) noexcept;

/** Alignment delay from input lags, in host samples: the latest input lag (in seconds) minus the
    named file's. 0 when the file has no input lag or the host rate is not above 0. */
double measuredDelay (const Measures& measures, const std::string& name, const RateOf& rateOf, double hostRate);

/** Alignment delay before rounding. modelRate is the named model's rate (used for non-relative
    Measures); rateOf answers other files' rates (used for relative Measures). */
double rawAlignmentDelay (const Measures& measures, const std::string& name, double modelRate, const RateOf& rateOf,
                          double hostRate);

/** 128 at or above 128, else lround clamped to 0..128. */
int roundAlignmentDelay (double raw) noexcept;

/** lround with saturation at the int32 limits (NaN gives 0). */
std::int32_t saturatingRound (double x) noexcept;

/** First-order allpass coefficient a of (a + z^-1) / (1 + a z^-1) for a corner; 1.0 (off) unless
    0 < hz < 0.49 hostRate. */
float allpassCoefficientOf (double hz, double hostRate) noexcept;

/** Everything the alignment table of a model list depends on. */
struct AlignmentInputs
{
    const std::vector<std::string>* modelFiles = nullptr; // model id - 1 -> file name
    const std::vector<double>* modelRates = nullptr;      // NaN or missing = not installed yet
    const Measures* measures = nullptr;
    std::int32_t wireOffset = 0;
    double hostRate = 48000.0;
    bool prepared = false;
};

struct AlignmentBuild
{
    std::unique_ptr<AlignmentTable> table;
    bool fits = true;       // every wire delay fell within 0..maxWireDelay (prepared players only)
    bool within128 = true;  // every raw alignment delay below 128.5 (prepared players only)
};

/** Builds the table for the models. Slots at or beyond the model count keep the values of
    `previous` (when it has them), so a reader indexing a stale id sees what it saw before. */
AlignmentBuild buildAlignment (const AlignmentInputs& in, const AlignmentTable* previous);
} // namespace brightloom::rigplayer
