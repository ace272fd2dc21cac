/*
 * Works out how long each model file's signal must wait, whether it is inverted and which all-pass
 * coefficients it gets, so that captures line up in time. measuresOf gathers the lags and
 * polarities of a capture, configureDelays carries a wire offset across changes of the anchor
 * file, and buildAlignment combines both with the model rates into a table with one slot per file.
 * Lags count samples at a reference rate and are scaled to the host rate. Absent facts fall back
 * to neutral values.
 */
#include "rig/DelayCompensation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brightloom::rigplayer
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Returns a pointer into the map, or null when the key is absent; it is valid only as long as the
// map's entry is.
template <typename Map>
const typename Map::mapped_type* find (const Map& m, const std::string& key)
{
    const auto it = m.find (key);
    return it != m.end() ? &it->second : nullptr;
}
} // namespace

// Each slot has two all-pass coefficients. The starting value 1 is what allpassCoefficientOf
// returns for no corner.
AlignmentTable::AlignmentTable (std::size_t cap)
    : capacity (cap), wireDelay (cap, 0), invert (cap, 0), allpassCoef (2 * cap, 1.0f)
{
}

Measures measuresOf (const RigSpec::Capture& capture)
{
    Measures m;
    // Lags are used only if every named file has one, since a partial set could not be compared.
    // Files without a name are skipped and do not count against this.
    bool allLags = true, allInputLags = true;
    std::map<std::string, std::int32_t> lags;
    for (const auto& f : capture.files)
    {
        if (f.file.empty())
            continue;
        if (m.anchor.empty())
            m.anchor = f.file;
        if (f.inputLagSamples)
            m.inputLags[f.file] = *f.inputLagSamples;
        if (f.polarity && *f.polarity == -1)
            m.inverted[f.file] = true;
        if (f.match)
        {
            const auto& s = *f.match;
            // A match is taken whole or not at all: one corner that is not finite or is below 1 Hz
            // discards its lag and polarity too.
            const bool lagOk = s.lagSamples >= 0 && s.lagSamples <= 48000;
            const bool polarityOk = s.polarity == 1 || s.polarity == -1;
            bool cornersOk = s.allpassHz.size() <= 2;
            for (double hz : s.allpassHz)
                cornersOk = cornersOk && std::isfinite (hz) && hz >= 1.0;
            if (lagOk && polarityOk && cornersOk)
            {
                CleanMatch c;
                c.lagSamples = s.lagSamples;
                c.inverted = s.polarity == -1;
                c.allpassHz[0] = s.allpassHz.size() > 0 ? s.allpassHz[0] : 0.0;
                c.allpassHz[1] = s.allpassHz.size() > 1 ? s.allpassHz[1] : 0.0;
                c.modelRate = 0.0;
                m.cleanMatches[f.file] = c;
            }
        }
        if (f.lagSamples)
            lags[f.file] = *f.lagSamples;
        else
            allLags = false;
        if (! f.inputLagSamples)
            allInputLags = false;
    }

    if (allLags)
        m.lags = std::move (lags);
    else if (allInputLags && ! m.anchor.empty())
    {
        // Without a full set of lags, input lags are restated against the anchor: 130 for the
        // anchor and 118 for another file become 0 and -12.
        m.relative = true;
        const std::int64_t anchorLag = m.inputLags.at (m.anchor);
        for (const auto& [name, lag] : m.inputLags)
        {
            const std::int64_t d = std::int64_t (lag) - anchorLag;
            // The 64-bit difference cannot overflow, and one that does not fit 32 bits drops the
            // whole set.
            if (d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max())
            {
                m.lags.clear();
                break;
            }
            m.lags[name] = static_cast<std::int32_t> (d);
        }
    }
    // Zero means no common rate, so later steps fall back to each model's own rate.
    m.rate = 0.0;
    // An anchor name alone carries no measurement, so the result is reset to the default.
    if (m.lags.empty() && m.inputLags.empty() && m.inverted.empty() && m.cleanMatches.empty())
        return Measures {};
    return m;
}

void configureDelays (DelayBook& book, const Measures& measures, bool fresh, const std::string& rigKey)
{
    const bool sameRate = measures.rate == book.lastRate && ! std::isnan (measures.rate);
    if (fresh && rigKey != book.lastRigKey)
        book.wireOffset = 0;
    else if (measures.anchor == book.lastAnchor && sameRate && (! fresh || measures.lags == book.lastLags))
    {
        // unchanged facts: the offset stays
    }
    else
    {
        bool rebase = false;
        const auto* newPrev = find (measures.lags, book.lastAnchor);
        if (newPrev != nullptr && sameRate)
        {
            rebase = true;
            if (fresh)
            {
                const auto* lastPrev = find (book.lastLags, book.lastAnchor);
                // Equal sizes, with every old name found again below, prove that both sets hold
                // the same files.
                rebase = measures.lags.size() == book.lastLags.size() && lastPrev != nullptr;
                for (auto it = book.lastLags.begin(); rebase && it != book.lastLags.end(); ++it)
                {
                    const auto* n = find (measures.lags, it->first);
                    // Compares spacing, not absolute lags: 0 and 5 before match 12 and 17 now, as
                    // both are 5 apart.
                    rebase = n != nullptr
                             && std::int64_t (*n) - *newPrev == std::int64_t (it->second) - *lastPrev;
                }
            }
        }
        if (rebase)
        {
            // Keeps the old anchor's total delay when its lag was 0. With an offset of 40 and a
            // new lag of 12 the offset becomes 28, and 28 + 12 is 40 again. A result out of range
            // resets to 0 instead of being clamped.
            const std::int64_t w = std::int64_t (book.wireOffset) - *newPrev;
            book.wireOffset = (w >= -maxWireDelay && w <= maxWireDelay) ? static_cast<std::int32_t> (w) : 0;
        }
        else
            book.wireOffset = 0;
    }
    // Stored last, because the comparisons above need the previous values.
    book.lastRigKey = rigKey;
    book.lastAnchor = measures.anchor;
    book.lastRate = measures.rate;
    book.lastLags = measures.lags;
}

double effectiveModelRate (double rate) noexcept
{
    return rate > 0.0 ? rate : 48000.0; // NaN compares false
}

double measuredDelay (const Measures& measures, const std::string& name, const RateOf& rateOf, double hostRate)
{
    const auto* own = find (measures.inputLags, name);
    if (own == nullptr || ! (hostRate > 0.0))
        return 0.0;
    auto rateFor = [&] (const std::string& file) {
        const double r = rateOf ? rateOf (file) : 0.0;
        return r > 0.0 ? r : hostRate;
    };
    // Lags are compared in seconds because files may differ in rate. At a host rate of 48000, lag
    // 96 at 96000 is 1 ms and lag 144 at 48000 is 3 ms, so the first waits 96 samples and the
    // latest waits none.
    double latest = -std::numeric_limits<double>::infinity();
    for (const auto& [file, lag] : measures.inputLags)
        latest = std::max (latest, double (lag) / rateFor (file));
    return hostRate * (latest - double (*own) / rateFor (name));
}

double rawAlignmentDelay (const Measures& measures, const std::string& name, double modelRate, const RateOf& rateOf,
                          double hostRate)
{
    if (measures.relative)
        return measuredDelay (measures, name, rateOf, hostRate);
    const auto* own = find (measures.lags, name);
    if (own == nullptr)
        return 0.0;
    const double ref = measures.rate > 0.0 ? measures.rate : effectiveModelRate (modelRate);
    const double scale = hostRate > 0.0 && ref > 0.0 ? hostRate / ref : 1.0;
    std::int32_t maxLag = std::numeric_limits<std::int32_t>::min();
    for (const auto& [file, lag] : measures.lags)
        maxLag = std::max (maxLag, lag);
    // Lags of 10 and 34 at 48000 with a host at 96000 give the first file 24 x 2 = 48 samples.
    return scale * std::max (0.0, double (maxLag) - double (*own));
}

int roundAlignmentDelay (double raw) noexcept
{
    // Large and infinite values are caught before lround, whose result would not be defined for
    // them; the next test turns NaN and negatives into 0.
    if (raw >= maxAlignmentDelay)
        return maxAlignmentDelay;
    if (! (raw > 0.0))
        return 0;
    return static_cast<int> (std::clamp<long> (std::lround (raw), 0, maxAlignmentDelay));
}

std::int32_t saturatingRound (double x) noexcept
{
    if (std::isnan (x))
        return 0;
    if (x >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t> (std::lround (x));
}

float allpassCoefficientOf (double hz, double hostRate) noexcept
{
    // Near half the host rate the tangent grows without bound, so corners from 0.49 of the rate up
    // are treated as absent, like a corner of 0.
    if (! (hz > 0.0) || ! (hostRate > 0.0) || ! (hz < 0.49 * hostRate))
        return 1.0f;
    // A corner at a quarter of the host rate gives t = 1 and a coefficient of 0.
    const double t = std::tan (kPi * hz / hostRate);
    return static_cast<float> ((t - 1.0) / (t + 1.0));
}

AlignmentBuild buildAlignment (const AlignmentInputs& in, const AlignmentTable* previous)
{
    static const std::vector<std::string> noFiles;
    static const std::vector<double> noRates;
    static const Measures noMeasures;
    const auto& files = in.modelFiles != nullptr ? *in.modelFiles : noFiles;
    const auto& rates = in.modelRates != nullptr ? *in.modelRates : noRates;
    const auto& m = in.measures != nullptr ? *in.measures : noMeasures;

    AlignmentBuild out;
    const std::size_t count = files.size();
    // The capacity never falls below the previous table's, so every slot that existed before still
    // exists.
    const std::size_t capacity = std::max ({ count, minAlignmentCapacity, previous != nullptr ? previous->capacity : 0 });
    out.table = std::make_unique<AlignmentTable> (capacity);
    auto& t = *out.table;
    // Slots beyond the current files keep their earlier settings instead of falling back to
    // neutral ones.
    if (previous != nullptr)
        for (std::size_t i = count; i < previous->capacity; ++i)
        {
            t.wireDelay[i] = previous->wireDelay[i];
            t.invert[i] = previous->invert[i];
            t.allpassCoef[2 * i] = previous->allpassCoef[2 * i];
            t.allpassCoef[2 * i + 1] = previous->allpassCoef[2 * i + 1];
        }
    if (count == 0)
        return out;

    auto rateOfIndex = [&] (std::size_t i) { return effectiveModelRate (i < rates.size() ? rates[i] : 0.0); };
    const RateOf rateOf = [&] (const std::string& name) {
        // With duplicate names the first slot's rate counts.
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i] == name)
                return rateOfIndex (i);
        return 48000.0;
    };

    const double host = in.hostRate;
    bool fits = true, within = true;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::string& n = files[i];
        const double mr = rateOfIndex (i);
        const double ref = m.rate > 0.0 ? m.rate : mr;
        const double scale = host > 0.0 && ref > 0.0 ? host / ref : 1.0;
        double d;
        const CleanMatch* match = find (m.cleanMatches, n);
        // A clean match comes first, then an input lag, then the plain lag. Only the last adds the
        // wire offset: 40 with a lag of -12 at scale 2 gives 56.
        if (match != nullptr)
        {
            const double ref2 = match->modelRate > 0.0 ? match->modelRate : ref;
            d = double (match->lagSamples) * (host > 0.0 && ref2 > 0.0 ? host / ref2 : 1.0);
        }
        else if (const auto* il = find (m.inputLags, n))
            d = double (*il) * scale;
        else
        {
            const auto* lag = find (m.lags, n);
            d = (double (in.wireOffset) + (lag != nullptr ? double (*lag) : 0.0)) * scale;
        }
        const std::int32_t rounded = saturatingRound (d);
        // Tested before clamping, so fits reports a delay the table cannot hold even though the
        // stored value is in range.
        if (in.prepared && (rounded < 0 || rounded > maxWireDelay))
            fits = false;
        t.wireDelay[i] = std::clamp (rounded, 0, maxWireDelay);
        const auto* inv = find (m.inverted, n);
        // A match decides polarity by itself, even when the inverted map says otherwise.
        t.invert[i] = (match != nullptr ? match->inverted : (inv != nullptr && *inv)) ? 1 : 0;
        t.allpassCoef[2 * i] = match != nullptr ? allpassCoefficientOf (match->allpassHz[0], host) : 1.0f;
        t.allpassCoef[2 * i + 1] = match != nullptr ? allpassCoefficientOf (match->allpassHz[1], host) : 1.0f;

        // 128.5 is the first value that rounds to 129, so this marks any delay that rounds above
        // 128 samples.
        if (in.prepared && rawAlignmentDelay (m, n, mr, rateOf, host) >= 128.5)
            within = false;
    }
    out.fits = fits;
    out.within128 = within;
    return out;
}
} // namespace brightloom::rigplayer
