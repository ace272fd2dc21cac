/*
 * Turns the text of a rig.json into a RigSpec, working on a parsed JSON tree and copying what it
 * needs into plain structs. Faults have three weights: a bad scalar falls back to a default, a bad
 * map or file is left out while the rest loads, and a structural contradiction or an oversized
 * grid fails the whole rig. parseRigJson walks the chain and, for a "nam" entry, reads gear, then
 * the capture, then tone maps, then blend maps; the capture takes its name and slot from what was
 * read before it. The helpers share no state: they take JSON nodes and report through return
 * values and out parameters.
 */
#include "stage/RigSpec.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include <nlohmann/json.hpp>

namespace brightloom::rigplayer
{

using json = nlohmann::json;

namespace
{

// The result points into object, so it lives no longer than the parsed tree. A key that is present
// with the value null gives a pointer to a JSON null, not nullptr.
const json* member (const json& object, const char* key)
{
    if (! object.is_object())
        return nullptr;

    auto it = object.find (key);
    return it == object.end() ? nullptr : &*it;
}

// Tests presence, not type: "norm": null counts as present. The structural checks on maps rely on
// this, so a key of the wrong type still takes part in them.
bool has (const json& object, const char* key)
{
    return member (object, key) != nullptr;
}

// A value of the wrong type reads the same as a missing key, so callers need one null test for
// both.
const json* arrayMember (const json& object, const char* key)
{
    auto* value = member (object, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

const json* objectMember (const json& object, const char* key)
{
    auto* value = member (object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

/** The full value of a JSON integer; no value for other types and unsigned values past int64. */
std::optional<std::int64_t> integerOf (const json* value)
{
    if (value == nullptr)
        return std::nullopt;

    // The unsigned test has to come first, because is_number_integer is true for unsigned values
    // too and reading those as int64 would wrap. 9223372036854775808 is one past the int64 maximum
    // and gives no value.
    if (value->is_number_unsigned())
    {
        auto u = value->get<std::uint64_t>();
        if (u > (std::uint64_t) std::numeric_limits<std::int64_t>::max())
            return std::nullopt;
        return (std::int64_t) u;
    }

    if (value->is_number_integer())
        return value->get<std::int64_t>();

    return std::nullopt;
}

// The bounds must themselves fit in 32 bits, as the callers' 0..48000 and 1..5 do; then the
// narrowing cast loses nothing. A number outside them gives no value instead of being clamped.
std::optional<std::int32_t> integerInRange (const json* value, std::int64_t lo, std::int64_t hi)
{
    auto v = integerOf (value);
    if (! v || *v < lo || *v > hi)
        return std::nullopt;
    return (std::int32_t) *v;
}

/** Strings unchanged; numbers, booleans and null as their compact JSON text; nothing for
    objects and arrays. */
std::optional<std::string> scalarText (const json& value)
{
    // Strings skip dump(), which would add quotes and escapes. That way a setting written as 5 and
    // one written as "5" both become the text 5.
    if (value.is_string())
        return value.get<std::string>();

    if (value.is_object() || value.is_array() || value.is_binary() || value.is_discarded())
        return std::nullopt;

    return value.dump();
}

// Keys whose value is an object or array are left out, and a missing or non-object member gives an
// empty map.
RigSpec::Settings scalarMap (const json& object, const char* key)
{
    RigSpec::Settings result;

    if (auto* map = objectMember (object, key))
        for (auto it = map->begin(); it != map->end(); ++it)
            if (auto text = scalarText (it.value()))
                result[it.key()] = std::move (*text);

    return result;
}

// Elements that are not strings are skipped, not replaced, so ["a", 3, "b"] gives two entries and
// "b" moves from index 2 to index 1.
std::vector<std::string> stringList (const json& object, const char* key)
{
    std::vector<std::string> result;

    if (auto* list = arrayMember (object, key))
        for (auto& element : *list)
            if (element.is_string())
                result.push_back (element.get<std::string>());

    return result;
}

// Skipping a non-number shortens the list. For a "db" curve that is what readToneMaps notices: the
// length no longer equals the grid's point count and the position is passed over.
std::vector<double> numberList (const json& object, const char* key)
{
    std::vector<double> result;

    if (auto* list = arrayMember (object, key))
        for (auto& element : *list)
            if (element.is_number())
                result.push_back (element.get<double>());

    return result;
}

std::string httpsOnly (std::string text)
{
    return text.rfind ("https://", 0) == 0 ? text : std::string();
}

bool finitePositive (double x)
{
    return std::isfinite (x) && x > 0.0;
}

// Matching is exact. An unknown word becomes Kind::other, and the caller keeps the word itself in
// kindText.
RigSpec::Kind kindFromText (const std::string& text)
{
    if (text == "nam") return RigSpec::Kind::nam;
    if (text == "ir")  return RigSpec::Kind::ir;
    if (text == "eq")  return RigSpec::Kind::eq;
    return RigSpec::Kind::other;
}

RigSpec::Role roleFromText (const std::string& text)
{
    if (text == "channel")  return RigSpec::Role::channel;
    if (text == "gain")     return RigSpec::Role::gain;
    if (text == "boost")    return RigSpec::Role::boost;
    if (text == "topology") return RigSpec::Role::topology;
    return RigSpec::Role::generic;
}

// The classic locale keeps "." as the decimal sign and leaves out digit grouping whatever the
// program's global locale is. The stream's default six significant digits apply, so 1234567 prints
// as 1.23457e+06.
std::string numberText (double x)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << x;
    return out.str();
}

// Takes the count as text so that a number too large for the stored 32-bit field can be reported
// as the file wrote it.
std::string pointsProblem (const std::string& count)
{
    return "a grid of " + count + " points (at most " + std::to_string (RigSpec::Grid::maxGridPoints) + ")";
}

/** Reads "grid" when it is an object; why it is out of range, or nothing. */
std::string readGrid (const json& object, RigSpec::Grid& grid)
{
    auto* g = objectMember (object, "grid");
    if (g == nullptr)
        return {};

    // Missing members get 20 Hz, 20000 Hz and 0 points, and 0 points means there is no grid. A
    // count written as 64.0 is a floating-point number to the parser, so it reads as 0 as well.
    grid.fLo = jsonDouble (*g, "f_lo", 20.0);
    grid.fHi = jsonDouble (*g, "f_hi", 20000.0);
    grid.points = jsonInt (*g, "points", 0);

    // Checked as written: a count past 32 bits wraps into range as it is stored.
    if (auto* points = member (*g, "points"); points != nullptr && points->is_number_integer())
    {
        // 4294967297 would be stored as 1 and look like a fine grid, so the comparison uses the
        // 64-bit value. The conditional operator binds more loosely than ||, so both signed
        // comparisons belong to its second branch.
        const bool outside = points->is_number_unsigned() ? points->get<std::uint64_t>() > (std::uint64_t) RigSpec::Grid::maxGridPoints
                                                          : points->get<std::int64_t>() < 0 || points->get<std::int64_t>() > RigSpec::Grid::maxGridPoints;
        if (outside)
            return pointsProblem (points->dump());
    }
    // Reached when the written count is in range or not an integer; this adds the check of the
    // corner frequencies.
    return grid.problem();
}

/** Why a measured curve is longer than any grid, or nothing. */
std::string curveProblem (const std::vector<double>& curve)
{
    // A curve of exactly maxGridPoints values is accepted.
    if (curve.size() <= (size_t) RigSpec::Grid::maxGridPoints)
        return {};
    return "a curve of " + std::to_string (curve.size()) + " values (at most " + std::to_string (RigSpec::Grid::maxGridPoints) + ")";
}

/** Why a tone map's "sweep" is out of range, or nothing. Checked as written: a count past 32 bits
    wraps into range (or past the bound) as it is stored. Not above 0 leaves the map unswept. */
std::string sweepProblem (const json& object)
{
    auto* sweep = member (object, "sweep");
    if (sweep == nullptr || ! sweep->is_number_integer())
        return {};
    // The lower bound matters as much as the upper one: -4294967295 would be stored as 1 and turn
    // an unswept map into a swept one. Ordinary negative counts pass and simply mean unswept.
    const bool outside = sweep->is_number_unsigned() ? sweep->get<std::uint64_t>() > (std::uint64_t) RigSpec::Curve::maxSweep
                                                     : sweep->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min()
                                                           || sweep->get<std::int64_t>() > RigSpec::Curve::maxSweep;
    if (! outside)
        return {};
    return "a sweep of " + sweep->dump() + " steps (at most " + std::to_string (RigSpec::Curve::maxSweep) + ")";
}

// Completes a fragment from pointsProblem, curveProblem, sweepProblem or Grid::problem into a
// sentence part such as: the tone map "Bass" has a curve of ... values.
std::string mapProblem (const char* kind, const std::string& name, const std::string& problem)
{
    return std::string ("the ") + kind + " map \"" + name + "\" has " + problem;
}

// Without a "trusted" object the range keeps the values it had; with one, each member missing from
// it becomes 0.
void readTrust (const json& object, RigSpec::TrustRange& trust)
{
    if (auto* t = objectMember (object, "trusted"))
    {
        trust.loHz = jsonDouble (*t, "lo_hz", 0.0);
        trust.hiHz = jsonDouble (*t, "hi_hz", 0.0);
        trust.loIndex = jsonInt (*t, "lo_index", 0);
        trust.hiIndex = jsonInt (*t, "hi_index", 0);
        trust.spanDb = jsonDouble (*t, "span_db", 0.0);
        trust.levels = jsonInt (*t, "levels", 0);
    }
}

//==============================================================================
// Capture part of a "nam" entry

std::optional<RigSpec::StoredMatch> readStoredMatch (const json& file)
{
    // All or nothing: one bad member discards the whole match, because a lag, a polarity and
    // all-pass corners only make sense together. The capture file that holds it is still read.
    auto* cm = objectMember (file, "clean_match");
    if (cm == nullptr)
        return std::nullopt;

    RigSpec::StoredMatch match;

    auto lag = integerInRange (member (*cm, "lag_samples"), 0, 48000);
    if (! lag)
        return std::nullopt;
    match.lagSamples = *lag;

    auto* pol = member (*cm, "polarity");
    auto sign = pol != nullptr ? jsonSign (*pol) : std::nullopt;
    // jsonSign lets 0 through, but a match needs a direction, so 0 is refused here like a missing
    // polarity.
    if (! sign || *sign == 0)
        return std::nullopt;
    match.polarity = *sign;

    if (auto* corners = member (*cm, "allpass_hz"))
    {
        // The corners are optional and their absence leaves an empty list. More than two, or one
        // that is not a number of at least 1 Hz, rejects the match.
        if (! corners->is_array() || corners->size() > 2)
            return std::nullopt;

        for (auto& c : *corners)
        {
            if (! c.is_number())
                return std::nullopt;
            auto hz = c.get<double>();
            if (! std::isfinite (hz) || hz < 1.0)
                return std::nullopt;
            match.allpassHz.push_back (hz);
        }
    }

    return match;
}

RigSpec::File readCaptureFile (const json& object)
{
    RigSpec::File f;
    f.file = jsonString (object, "file", {});
    f.settings = scalarMap (object, "settings");
    f.inputDb = jsonDouble (object, "input_db", 0.0);
    f.outputDb = jsonDouble (object, "output_db", 0.0);
    // A lag outside one of these ranges is left unset, not clamped, so 48001 reads the same as no
    // lag at all.
    f.lagSamples = integerInRange (member (object, "lag_samples"), -48000, 48000);
    f.inputLagSamples = integerInRange (member (object, "input_lag_samples"), -48000, 48000);

    // A polarity of 0 or of the wrong type leaves the field's default in place, unlike in
    // readStoredMatch, where it discards the match.
    if (auto* pol = member (object, "polarity"))
        if (auto sign = jsonSign (*pol); sign && *sign != 0)
            f.polarity = *sign;

    f.match = readStoredMatch (object);

    // The parser stores non-negative whole numbers as unsigned, so this test also turns away
    // negative and fractional counts. A refused count leaves epochs unset and the file is kept.
    if (auto* epochs = member (object, "epochs"); epochs != nullptr && epochs->is_number_unsigned())
        if (epochs->get<std::uint64_t>() <= (std::uint64_t) std::numeric_limits<std::int32_t>::max())
            f.epochs = (std::int32_t) epochs->get<std::uint64_t>();

    if (auto* esr = member (object, "esr"); esr != nullptr && esr->is_number())
        if (auto v = esr->get<double>(); std::isfinite (v) && v >= 0.0)
            f.esr = v;

    return f;
}

void readCapture (const json& entry, const RigSpec& rig, RigSpec::ChainEntry& e)
{
    // Needs readGear to have run and the slot to be set, since both are copied from the entry. An
    // entry without a gear model takes the name of the rig.
    e.capture.name = e.model.empty() ? rig.name : e.model;
    e.capture.rigId = rig.rigId;
    e.capture.slot = e.slot;

    if (auto* controls = arrayMember (entry, "controls"))
    {
        for (auto& c : *controls)
        {
            if (! c.is_object())
                continue;

            RigSpec::Control control;
            control.name = jsonString (c, "name", {});
            control.role = roleFromText (jsonString (c, "role", "generic"));

            if (auto* values = arrayMember (c, "values"))
                for (auto& v : *values)
                    if (auto text = scalarText (v))
                        control.values.push_back (std::move (*text));

            control.labels = stringList (c, "labels");
            control.sweep = jsonInt (c, "sweep", 0);

            // A control without a name or without a single usable value could not select a
            // capture, so it is left out.
            if (! control.name.empty() && ! control.values.empty())
                e.capture.controls.push_back (std::move (control));
        }
    }

    if (auto* files = arrayMember (entry, "files"))
    {
        for (auto& f : *files)
        {
            if (! f.is_object())
                continue;

            auto file = readCaptureFile (f);
            // A file entry without a name has nothing to load and is skipped; the others keep
            // their order.
            if (! file.file.empty())
                e.capture.files.push_back (std::move (file));
        }
    }
}

//==============================================================================
// Tone maps

enum class Form { none, hz, db, sections };

// What a named tone map looked like in the file. It is kept even when the map itself is left out,
// so the cross-checks at the end of readToneMaps judge the file as written and not what survived.
struct NameNote
{
    std::string name;
    bool isHzMap = false;
    bool hasQ = false;
};

// One band's mention of an hz map by name, and whether that band also gives its own "q_at".
struct ReferenceNote
{
    std::string name;
    bool hasQAt = false;
};

bool isDecimalIndex (const std::string& text)
{
    // The limit of six digits keeps the later std::stol from overflowing and throwing. Leading
    // zeros are accepted, as in 007; signs, blanks and an empty text are not.
    return ! text.empty() && text.size() <= 6
        && std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
}

bool isStoredHzMap (const RigSpec::Curve& c)
{
    // The form of a map is not stored, so it is told from the data: only the hz form writes a
    // position's hz, and only when it is above 0. The empty test must stay ahead of front().
    return ! c.positions.empty() && c.bands.empty() && c.positions.front().hz > 0.0;
}

/** Reads one section of a section-map position; no value when it breaks a rule. */
std::optional<RigSpec::Section> readSection (const json& s)
{
    if (! s.is_object())
        return std::nullopt;

    auto type = bandTypeFromText (jsonString (s, "type", {}));
    if (! type)
        return std::nullopt;

    RigSpec::Section section;
    section.type = *type;
    section.hz = jsonDouble (s, "hz", 0.0);
    section.q = jsonDouble (s, "q", 0.0);
    section.gainDb = jsonDouble (s, "gain_db", 0.0);

    // A missing hz or q reads as 0 and is refused here, which makes both required; a missing gain
    // is a plain 0 dB.
    if (! finitePositive (section.hz) || ! finitePositive (section.q) || ! std::isfinite (section.gainDb))
        return std::nullopt;

    // Only a tilt has a pivot. Values outside 0..1 are pulled to the nearer end, so 1.5 becomes 1.
    if (section.type == RigSpec::BandType::tilt)
        section.pivot = std::clamp (jsonDouble (s, "pivot", 0.5), 0.0, 1.0);

    return section;
}

/** Reads one swept band of a band map; no value when it breaks a rule. */
std::optional<RigSpec::Band> readBand (const json& b)
{
    if (! b.is_object())
        return std::nullopt;

    auto type = bandTypeFromText (jsonString (b, "type", {}));
    if (! type)
        return std::nullopt;

    RigSpec::Band band;
    band.type = *type;
    band.hz = jsonDouble (b, "hz", 0.0);
    band.q = jsonDouble (b, "q", 0.0);

    if (! finitePositive (band.hz) || ! finitePositive (band.q))
        return std::nullopt;

    // Required, unlike the optional end pairs below: without a pair of numbers the band has no
    // sweep of its gain and is refused.
    auto range = jsonPair (b, "range_db");
    if (! range)
        return std::nullopt;
    band.rangeDb = { range->first, range->second };

    if (band.type == RigSpec::BandType::tilt)
    {
        if (auto* pivot = member (b, "pivot"))
        {
            if (! pivot->is_number())
                return std::nullopt;
            band.pivot = pivot->get<double>();
        }
    }

    // An end equal to the nominal value is stored as 0, which stands for "no change from nominal".
    // With hz 100 and hz_at [100, 250] the stored ends are 0 and 250. A missing key is no error
    // and leaves the ends untouched.
    auto readEnds = [&b] (const char* key, double nominal, std::array<double, 2>& ends)
    {
        if (! has (b, key))
            return true;

        auto pair = jsonPair (b, key);
        // Written as "not above 0" so that a NaN would be refused along with zero and negative
        // numbers.
        if (! pair || ! (pair->first > 0.0) || ! (pair->second > 0.0))
            return false;

        ends = { pair->first == nominal ? 0.0 : pair->first,
                 pair->second == nominal ? 0.0 : pair->second };
        return true;
    };

    if (! readEnds ("hz_at", band.hz, band.hzAt) || ! readEnds ("q_at", band.q, band.qAt))
        return std::nullopt;

    band.hzBy = jsonString (b, "hz_by", {});
    return band;
}

/** Reads the "tone" maps of one "nam" entry into its curves; false on a whole-rig failure, with
    problem set when a grid or curve is out of range. */
bool readToneMaps (const json& entry, std::vector<RigSpec::Curve>& curves, std::string& problem)
{
    auto* tone = arrayMember (entry, "tone");
    if (tone == nullptr)
        return true;

    // Filled over the whole entry and compared after the loop, because a band may name an hz map
    // that comes later in the list.
    std::vector<NameNote> names;
    std::vector<ReferenceNote> references;

    for (auto& element : *tone)
    {
        if (! element.is_object())
            continue;

        // The two keys are rival ways to describe one map, positions or swept bands. With both
        // present there is no telling which holds, so the whole rig fails.
        if (has (element, "positions") && has (element, "sections"))
            return false;

        RigSpec::Curve curve;
        curve.name = jsonString (element, "name", {});
        curve.sweep = jsonInt (element, "sweep", 0);
        curve.placement = jsonString (element, "placement", "post");
        curve.reference = jsonString (element, "reference", {});
        curve.defaultValue = jsonString (element, "default", {});
        curve.operatingPoint = scalarMap (element, "operating_point");
        readTrust (element, curve.trusted);
        // The ranges are checked before the positions, and for each form alike, so a bad sweep or
        // grid fails the rig even in a map that would have been left out. The sweep is reported
        // first when both are bad.
        auto bad = sweepProblem (element);
        if (bad.empty())
            bad = readGrid (element, curve.grid);
        if (! bad.empty())
        {
            problem = mapProblem ("tone", curve.name, bad);
            return false;
        }

        auto* positions = arrayMember (element, "positions");
        const bool swept = curve.sweep >= 1;

        // Which form the positions use; mixing forms, or naming two in one position, is structural.
        Form form = Form::none;
        // Once one position of an hz map gives a Q, all of its positions must give one.
        bool anyQ = false;

        if (positions != nullptr)
        {
            // A first pass that only settles the form and stores nothing. The second pass can then
            // read each position by a known form, including positions that name none.
            for (auto& p : *positions)
            {
                if (! p.is_object())
                    continue;

                const bool hasSections = has (p, "sections");
                const bool hasDb = has (p, "db");
                const bool hasHz = has (p, "hz");

                if ((int) hasSections + (int) hasDb + (int) hasHz > 1)
                    return false;

                if (auto* sections = arrayMember (p, "sections"))
                    for (auto& s : *sections)
                        if (has (s, "range_db") || has (s, "hz_at") || has (s, "q_at") || has (s, "hz_by"))
                            return false;

                if (hasHz && has (p, "q"))
                    anyQ = true;

                const Form used = hasSections ? Form::sections : hasDb ? Form::db : hasHz ? Form::hz : Form::none;
                if (used != Form::none)
                {
                    if (form != Form::none && form != used)
                        return false;
                    form = used;
                }
            }
        }

        // Positions that name no form are treated as db curves. They then have zero values and
        // fall to the length check against the grid.
        if (form == Form::none)
            form = Form::db;

        const bool isHzMap = positions != nullptr && form == Form::hz;

        // Noted before anything can drop the map. An unnamed map gets no note, so no band can
        // refer to it.
        if (! curve.name.empty())
            names.push_back ({ curve.name, isHzMap, anyQ });

        if (isHzMap)
        {
            if (! curve.name.empty())
            {
                std::vector<std::string> seen;
                for (auto& p : *positions)
                {
                    if (! p.is_object())
                        continue;
                    auto value = jsonString (p, "value", {});
                    if (value.empty())
                        continue;
                    // The reference is looked up by value, so two positions with the same value
                    // would make it ambiguous. This is a fault of the whole rig, not just of the
                    // map.
                    if (std::find (seen.begin(), seen.end(), value) != seen.end())
                        return false;
                    seen.push_back (std::move (value));
                }
            }

            // An hz map gives frequencies for a band of another map and has no response curve of
            // its own, so placement, grid and trusted range go back to their defaults whatever the
            // file says.
            curve.placement = "post";
            curve.grid = {};
            curve.trusted = {};
        }

        if (positions != nullptr)
        {
            // "norm" must be there exactly when the map is swept. A map with sweep 10 and one
            // position without norm fails the rig, and so does an unswept map with a norm.
            for (auto& p : *positions)
                if (p.is_object() && has (p, "norm") != swept)
                    return false;

            if (swept && form == Form::sections)
                return false;
        }

        // The milder failure: the map is left out and the rest of the rig loads, whereas "return
        // false" gives up the whole rig.
        bool dropped = false;

        // A db curve means nothing without a grid, so its positions are not read when there are no
        // points. The map then ends up without positions and is left out below.
        const bool readPositions = positions != nullptr
            && (form == Form::hz || form == Form::sections || curve.grid.points >= 1);

        if (readPositions)
        {
            for (auto& p : *positions)
            {
                if (! p.is_object())
                    continue;

                RigSpec::Position position;
                position.value = jsonString (p, "value", {});
                position.label = jsonString (p, "label", {});
                if (swept)
                    position.norm = jsonDouble (p, "norm", 0.0);

                if (form == Form::hz)
                {
                    auto* hz = member (p, "hz");
                    if (hz == nullptr || ! hz->is_number() || ! finitePositive (hz->get<double>()))
                    {
                        dropped = true;
                        break;
                    }
                    position.hz = hz->get<double>();

                    if (anyQ)
                    {
                        auto* q = member (p, "q");
                        if (q == nullptr || ! q->is_number() || ! finitePositive (q->get<double>()))
                        {
                            dropped = true;
                            break;
                        }
                        position.q = q->get<double>();
                    }

                    if (swept)
                    {
                        auto* norm = member (p, "norm");
                        // The raw type is tested because jsonDouble turns a string into 0.0, which
                        // would pass as a first norm. Norms must rise strictly within 0..1 from
                        // the last stored position: 0, 0.5, 0.5 drops the map at the third.
                        const bool normOk = norm != nullptr && norm->is_number()
                                         && std::isfinite (position.norm)
                                         && position.norm >= 0.0 && position.norm <= 1.0
                                         && (curve.positions.empty() || position.norm > curve.positions.back().norm);
                        if (! normOk)
                        {
                            dropped = true;
                            break;
                        }
                    }
                }
                else if (form == Form::sections)
                {
                    auto* sections = arrayMember (p, "sections");
                    // Covers a position that has no sections among others that do, and one whose
                    // "sections" is not an array. An empty array is accepted and gives a position
                    // without sections.
                    if (sections == nullptr)
                    {
                        dropped = true;
                        break;
                    }

                    for (auto& s : *sections)
                    {
                        auto section = readSection (s);
                        if (! section)
                        {
                            dropped = true;
                            break;
                        }
                        position.sections.push_back (*section);
                    }

                    // The break above leaves only the inner loop; this one ends the reading of
                    // positions.
                    if (dropped)
                        break;
                }
                else
                {
                    position.levelDb = jsonDouble (p, "level_db", 0.0);
                    position.db = numberList (p, "db");
                    // A curve longer than any grid fails the rig with a message, while any other
                    // length mismatch only skips the position. With 64 grid points, a curve of 63
                    // values is passed over.
                    if (auto bad = curveProblem (position.db); ! bad.empty())
                    {
                        problem = mapProblem ("tone", curve.name, bad);
                        return false;
                    }

                    if ((std::int64_t) position.db.size() != (std::int64_t) curve.grid.points)
                        continue;
                }

                // A position is addressed by its value, so one without it is passed over without
                // dropping the map.
                if (! position.value.empty())
                    curve.positions.push_back (std::move (position));
            }
        }

        if (auto* bands = arrayMember (element, "sections"))
        {
            // The references are gathered in a loop of their own, since the reading loop below
            // stops at the first bad band and would leave later references out of the
            // cross-checks.
            for (auto& b : *bands)
            {
                if (! b.is_object() || ! has (b, "hz_by"))
                    continue;

                auto* by = member (b, "hz_by");
                // "hz_by" must name a map, and it excludes "hz_at" because both would set how the
                // band's frequency moves.
                if (! by->is_string() || by->get<std::string>().empty() || has (b, "hz_at"))
                    return false;

                references.push_back ({ by->get<std::string>(), has (b, "q_at") });
            }

            for (auto& b : *bands)
            {
                auto band = readBand (b);
                if (! band)
                {
                    dropped = true;
                    break;
                }
                curve.bands.push_back (std::move (*band));
            }
        }

        if (! dropped && ! curve.bands.empty())
        {
            // For a band map the reference is a step number from 0 to sweep. With sweep 10, " 5 "
            // is trimmed and accepted, while "11" or "noon" drops the map. isDecimalIndex must
            // stay ahead of std::stol, which throws on text without digits.
            auto ref = trimmed (curve.reference);
            if (! isDecimalIndex (ref) || curve.sweep < 1 || std::stol (ref) > curve.sweep)
                dropped = true;
        }

        if (! dropped && ! curve.positions.empty())
        {
            auto matches = [&curve] (const std::string& value)
            {
                return std::any_of (curve.positions.begin(), curve.positions.end(),
                                    [&value] (const RigSpec::Position& p) { return p.value == value; });
            };

            // Without its reference position a map has nothing to measure the others against, so
            // it is dropped; this also happens when that position was skipped above. An unknown
            // default of an unswept map is merely cleared.
            if (! matches (curve.reference))
                dropped = true;
            else if (curve.sweep <= 0 && ! curve.defaultValue.empty() && ! matches (curve.defaultValue))
                curve.defaultValue.clear();
        }

        // True when exactly one of the two lists is filled. A map of positions also needs at least
        // two of them, as a single one offers no choice.
        const bool oneKind = curve.positions.empty() != curve.bands.empty();
        const bool enoughPositions = ! curve.bands.empty() || curve.positions.size() >= 2;

        if (! dropped && ! curve.name.empty() && oneKind && enoughPositions)
            curves.push_back (std::move (curve));
    }

    // Every band that names an hz map names exactly one, and every hz map is named exactly once.
    for (auto& ref : references)
    {
        // Counts maps of any form, so two maps called "Mid" make a reference to "Mid" ambiguous
        // and fail the rig. The find below can be dereferenced because the count is 1.
        auto count = std::count_if (names.begin(), names.end(), [&ref] (const NameNote& n) { return n.name == ref.name; });
        if (count != 1)
            return false;

        auto& named = *std::find_if (names.begin(), names.end(), [&ref] (const NameNote& n) { return n.name == ref.name; });
        // The named map must be an hz map, and only one side may move the Q: either the band by
        // "q_at" or the map by its positions.
        if (! named.isHzMap || (ref.hasQAt && named.hasQ))
            return false;
    }

    for (auto& n : names)
    {
        if (! n.isHzMap)
            continue;

        auto count = std::count_if (references.begin(), references.end(), [&n] (const ReferenceNote& r) { return r.name == n.name; });
        if (count != 1)
            return false;
    }

    // The reference position of a named hz map carries the nominal frequency (and Q) of its band.
    for (auto& curve : curves)
    {
        for (auto& band : curve.bands)
        {
            if (band.hzBy.empty())
                continue;

            auto hzMap = std::find_if (curves.begin(), curves.end(), [&band] (const RigSpec::Curve& c)
                                       { return isStoredHzMap (c) && c.name == band.hzBy; });

            // The named map existed in the file, as checked above, but was dropped. The band stays
            // and loses only the link, so it keeps its nominal frequency.
            if (hzMap == curves.end())
            {
                band.hzBy.clear();
                continue;
            }

            auto refPos = std::find_if (hzMap->positions.begin(), hzMap->positions.end(),
                                        [&hzMap] (const RigSpec::Position& p) { return p.value == hzMap->reference; });

            // Compared exactly, so the file must give the same number in both places: 650 and
            // 650.0 agree, 650 and 650.1 fail the rig. Q is compared only when the map carries
            // one.
            if (refPos == hzMap->positions.end() || refPos->hz != band.hz || (refPos->q > 0.0 && refPos->q != band.q))
                return false;
        }
    }

    curves.erase (std::remove_if (curves.begin(), curves.end(), [&curves] (const RigSpec::Curve& c)
    {
        // Removes hz maps whose naming band went with a dropped map: nothing is left for them to
        // steer. Maps of other forms stay.
        if (! isStoredHzMap (c))
            return false;

        for (auto& other : curves)
            for (auto& band : other.bands)
                if (band.hzBy == c.name)
                    return false;

        return true;
    }), curves.end());

    return true;
}

//==============================================================================
// Blend maps

/** Reads the "blend" maps of one "nam" entry into its blends; false on a whole-rig failure, with
    problem set when a grid or curve is out of range. */
bool readBlendMaps (const json& entry, std::vector<RigSpec::Blend>& blends, std::string& problem)
{
    auto* list = arrayMember (entry, "blend");
    if (list == nullptr)
        return true;

    for (auto& element : *list)
    {
        if (! element.is_object())
            continue;

        RigSpec::Blend blend;
        blend.name = jsonString (element, "name", {});
        blend.sweep = jsonInt (element, "sweep", 0);
        blend.reference = jsonString (element, "reference", {});
        blend.dryEnd = jsonString (element, "dry_end", {});
        blend.defaultValue = jsonString (element, "default", {});
        blend.law = jsonString (element, "law", "linear");
        blend.gainsMeasured = jsonBool (element, "gains_measured", false);

        // Only the sign counts: -3 becomes -1, and 0 becomes 1. A missing or fractional polarity
        // keeps the field's default.
        if (auto pol = integerOf (member (element, "polarity")))
            blend.polarity = *pol < 0 ? -1 : 1;

        blend.operatingPoint = scalarMap (element, "operating_point");
        readTrust (element, blend.trusted);
        auto bad = readGrid (element, blend.grid);
        blend.dryLevelDb = jsonDouble (element, "dry_level_db", 0.0);
        blend.dry = numberList (element, "dry");
        // The dry curve is checked only when the grid is in order, so the message names the first
        // problem found.
        if (bad.empty())
            bad = curveProblem (blend.dry);
        if (! bad.empty())
        {
            problem = mapProblem ("blend", blend.name, bad);
            return false;
        }

        const bool swept = blend.sweep >= 1;
        bool dropped = false;

        if (auto* positions = arrayMember (element, "positions"))
        {
            // Done for all positions before one is read, so a misplaced norm fails the rig even if
            // an earlier position would have dropped the blend.
            for (auto& p : *positions)
                if (p.is_object() && has (p, "norm") != swept)
                    return false;

            for (auto& p : *positions)
            {
                if (! p.is_object())
                    continue;

                RigSpec::BlendPosition position;
                position.value = jsonString (p, "value", {});
                position.label = jsonString (p, "label", {});

                // An unswept blend must state both gains at each position, or the whole blend is
                // left out. A swept one may omit them and then gets -120 dB dry and 0 dB wet.
                if (swept)
                    position.norm = jsonDouble (p, "norm", 0.0);
                else if (! has (p, "dry_db") || ! has (p, "wet_db"))
                {
                    dropped = true;
                    break;
                }

                position.dryDb = jsonDouble (p, "dry_db", -120.0);
                position.wetDb = jsonDouble (p, "wet_db", 0.0);

                if (! position.value.empty())
                    blend.positions.push_back (std::move (position));
            }
        }

        // One position is enough here, and the reference is not compared with the positions,
        // unlike in a tone map.
        if (! dropped && ! blend.name.empty() && ! blend.positions.empty())
            blends.push_back (std::move (blend));
    }

    return true;
}

//==============================================================================

void readGear (const json& entry, RigSpec::ChainEntry& e)
{
    // Without a "gear" object the entry keeps its defaults; readCapture then sees an empty model
    // and uses the rig's name.
    auto* gear = objectMember (entry, "gear");
    if (gear == nullptr)
        return;

    e.make = jsonString (*gear, "make", {});
    e.model = jsonString (*gear, "model", {});
    e.type = jsonString (*gear, "type", {});
    e.year = jsonInt (*gear, "year", 0);
    e.serialNumber = jsonString (*gear, "serial_number", {});
    e.designedIn = jsonString (*gear, "designed_in", {});
    e.madeIn = jsonString (*gear, "made_in", {});
    e.gearUrl = httpsOnly (jsonString (*gear, "url", {}));
}

} // namespace

//==============================================================================

std::string trimmed (std::string_view text)
{
    // A fixed list of ASCII blanks, so the result does not depend on the locale. For " 5 " first
    // and last are both 1, which gives a length of 1; text of blanks alone gives an empty string.
    constexpr std::string_view blanks = " \t\n\v\f\r";
    auto first = text.find_first_not_of (blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of (blanks);
    return std::string (text.substr (first, last - first + 1));
}

// There is no fallback type: an unknown word gives no value, and readSection and readBand then
// refuse their input.
std::optional<RigSpec::BandType> bandTypeFromText (std::string_view text)
{
    if (text == "low_shelf")  return RigSpec::BandType::lowShelf;
    if (text == "bell")       return RigSpec::BandType::bell;
    if (text == "high_shelf") return RigSpec::BandType::highShelf;
    if (text == "tilt")       return RigSpec::BandType::tilt;
    return std::nullopt;
}

// Numbers are not turned into text here, unlike in scalarText. A position with "value": 5
// therefore reads as having no value and is skipped.
std::string jsonString (const json& object, const char* key, const std::string& fallback)
{
    auto* value = member (object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

// Keeps the low 32 bits of a larger integer: 4294967297 gives 1 and 4294967295 gives -1. Code that
// needs a range check must look at the JSON value itself, as readGrid and sweepProblem do.
// Fractional numbers, even 10.0, give the fallback.
std::int32_t jsonInt (const json& object, const char* key, std::int32_t fallback)
{
    auto* value = member (object, key);
    if (value == nullptr)
        return fallback;

    if (value->is_number_unsigned())
        return (std::int32_t) (std::uint32_t) value->get<std::uint64_t>();

    if (value->is_number_integer())
        return (std::int32_t) (std::uint32_t) (std::uint64_t) value->get<std::int64_t>();

    return fallback;
}

// Accepts whole numbers too, so 3 reads as 3.0. Range and sign are left to the caller.
double jsonDouble (const json& object, const char* key, double fallback)
{
    auto* value = member (object, key);
    return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

// Only JSON true and false count; 0, 1 and "true" give the fallback.
bool jsonBool (const json& object, const char* key, bool fallback)
{
    auto* value = member (object, key);
    return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<std::pair<double, double>> jsonPair (const json& object, const char* key)
{
    auto* value = member (object, key);
    // The size is tested before the elements are touched, since indexing a const array past its
    // end is undefined. Order and sign of the two numbers are left to the caller.
    if (value == nullptr || ! value->is_array() || value->size() != 2
        || ! (*value)[0].is_number() || ! (*value)[1].is_number())
        return std::nullopt;

    return std::pair { (*value)[0].get<double>(), (*value)[1].get<double>() };
}

// Gives -1, 0 or 1, and nothing for other integers or for 1.0. Zero is passed on so that each
// caller decides what it means.
std::optional<std::int32_t> jsonSign (const json& value)
{
    if (value.is_number_unsigned())
    {
        auto u = value.get<std::uint64_t>();
        return u <= 1 ? std::optional<std::int32_t> ((std::int32_t) u) : std::nullopt;
    }

    if (value.is_number_integer())
    {
        auto v = value.get<std::int64_t>();
        return v >= -1 && v <= 1 ? std::optional<std::int32_t> ((std::int32_t) v) : std::nullopt;
    }

    return std::nullopt;
}

void readFilterSpec (const json& object, const char* key, RigSpec::FilterSpec& spec)
{
    auto* filter = objectMember (object, key);
    if (filter == nullptr)
        return;

    auto hz = jsonDouble (*filter, "hz", 0.0);
    // Read through integerOf instead of jsonInt, so an oversized slope is refused and not wrapped
    // into range. The spec is written only when both frequency and slope hold, so it is never half
    // filled.
    auto slope = integerOf (member (*filter, "db_per_oct"));

    if (! finitePositive (hz) || ! slope || *slope <= 0 || *slope > std::numeric_limits<std::int32_t>::max())
        return;

    spec.hz = hz;
    spec.dbPerOct = (std::int32_t) *slope;
    spec.placement = jsonString (*filter, "placement", "post");
}

std::string RigSpec::Grid::problem() const
{
    // No points means no grid, so the corners are not looked at and an absent or unused grid
    // cannot fail a rig.
    if (points == 0)
        return {};
    if (points < 0 || points > maxGridPoints)
        return pointsProblem (std::to_string (points));
    // The grid's frequencies are fLo x (fHi / fLo)^(i / (n - 1)): corners outside this range make
    // them infinite, NaN or not rising.
    if (! (fLo >= minGridHz && fLo < fHi && fHi <= maxGridHz))
        return "a grid from " + numberText (fLo) + " Hz to " + numberText (fHi) + " Hz (the corners from "
             + numberText (minGridHz) + " Hz to " + numberText (maxGridHz) + " Hz, rising)";
    return {};
}

RigSpec parseRigJson (std::string_view text, bool& ok, std::string* problem)
{
    // Set first so that each early return below reports failure without further work.
    ok = false;
    if (problem != nullptr)
        problem->clear();

    try
    {
        // The arguments after the range mean no callback, no exceptions on bad syntax and no
        // comments allowed in the text. A syntax error comes back as a discarded value, tested on
        // the next line.
        auto root = json::parse (text.begin(), text.end(), nullptr, false, false);
        if (root.is_discarded() || ! root.is_object())
            return {};

        if (jsonString (root, "format", {}) != "zephyrrig")
            return {};

        // The schema may be missing, but when present it must be a whole number from 1 to 5; null
        // or 6 refuses the file.
        if (has (root, "schema") && ! integerInRange (member (root, "schema"), 1, 5))
            return {};

        RigSpec rig;
        rig.rigId = jsonString (root, "rig_id", {});
        rig.familyId = jsonString (root, "family_id", {});
        rig.name = jsonString (root, "name", {});
        rig.modeledBy = jsonString (root, "modeled_by", {});
        rig.picture = jsonString (root, "picture", {});
        rig.url = httpsOnly (jsonString (root, "url", {}));

        auto* chain = arrayMember (root, "chain");
        // Without a chain the caller still gets the names read so far, but ok stays false. An
        // empty chain array, by contrast, is a success.
        if (chain == nullptr)
            return rig;

        ok = true;

        for (auto& element : *chain)
        {
            if (! element.is_object())
                continue;

            RigSpec::ChainEntry e;
            e.kindText = jsonString (element, "kind", {});
            e.kind = kindFromText (e.kindText);
            e.slot = jsonString (element, "slot", {});
            // Must come before the switch, because readCapture takes the capture's name from the
            // gear model set here.
            readGear (element, e);
            e.toneType = jsonString (element, "tone_type", {});
            e.voicing = jsonString (element, "voicing", {});
            e.circuit = jsonString (element, "circuit", {});
            e.inputDb = jsonDouble (element, "input_db", 0.0);
            e.outputDb = jsonDouble (element, "output_db", 0.0);
            readFilterSpec (element, "high_pass", e.highPass);
            readFilterSpec (element, "low_pass", e.lowPass);

            switch (e.kind)
            {
                case RigSpec::Kind::eq:
                    e.eqModel = jsonString (element, "model", {});
                    e.toneOnly = jsonBool (element, "tone_only", false);
                    e.showCurve = jsonBool (element, "show_curve", true);
                    e.eqDefaults = scalarMap (element, "defaults");
                    e.eqHidden = stringList (element, "hidden");
                    break;

                case RigSpec::Kind::ir:
                    e.irFiles = stringList (element, "files");
                    break;

                case RigSpec::Kind::nam:
                {
                    readCapture (element, rig, e);
                    std::string bad;
                    // The blend maps are not read once the tone maps have failed, so the text
                    // belongs to the first failure. It stays empty for structural faults, which
                    // give the caller no reason beyond ok being false.
                    if (! readToneMaps (element, e.curves, bad) || ! readBlendMaps (element, e.blends, bad))
                    {
                        if (problem != nullptr)
                            *problem = std::move (bad);
                        ok = false;
                        // Returns an empty rig, dropping the entries already read, so a caller
                        // cannot end up playing half a chain.
                        return {};
                    }
                    break;
                }

                case RigSpec::Kind::other:
                    break;
            }

            // Entries of unknown kind are added as well, so the chain keeps its order and their
            // common fields stay available.
            rig.chain.push_back (std::move (e));
        }

        return rig;
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory says nothing about the file, so it is passed on and not reported
        // as a bad rig.
        throw;
    }
    catch (...)
    {
        // The flag was already true while the chain was being read, so it has to be taken back
        // here.
        ok = false;
        return {};
    }
}

} // namespace brightloom::rigplayer
