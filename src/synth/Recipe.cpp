/*
 * Converts a recipe State to TOML text and back. writeToml gathers the values in tables, rounds
 * them to fixed decimals and serialises them, giving an empty string if any value cannot be
 * expressed. readToml parses the text, lets one TomlReader per table copy values over the
 * defaults, and rejects the whole recipe if any reader recorded an error. parseRecipe adds the
 * check against the cabinet and microphone catalogues, and parseRecipeOrDefault wraps that for
 * callers that want a result in every case.
 */
#include "synth/Recipe.h"

#include "synth/Catalog.h"

#include <cmath>
#include <cstring>

namespace cabir
{

namespace
{
// Indexed by the number of decimals, which must be 0 to 9. These powers are all exact as doubles,
// which the exact division in readNumber relies on.
constexpr double powersOfTen[] = { 1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9 };
// Up to this size every whole number has an exact double, so scaled values within it survive the
// trip through int64_t.
constexpr double twoTo53 = 9007199254740992.0;

// A double with a fixed count of decimals, halves away from zero. A value that does not fit gets
// 0 decimals, which the serializer refuses.
TomlDecimal decimalOf (double v, int decimals)
{
    TomlDecimal d;
    d.decimals = static_cast<uint8_t> (decimals);
    const double m = std::fabs (v) * powersOfTen[decimals];
    // Written as a negated comparison so that NaN, which fails every comparison, is caught here
    // along with infinity and values that are too large.
    if (! (m <= twoTo53))
    {
        d.decimals = 0;
        return d;
    }
    // Rounds on the magnitude and restores the sign afterwards: 0.0625 at 3 decimals scales to
    // 62.5, becomes 63 and is written as 0.063; -0.0625 gives -0.063.
    double whole = std::floor (m);
    if (m - whole >= 0.5)
        whole += 1.0;
    if (whole > twoTo53)
    {
        d.decimals = 0;
        return d;
    }
    const auto r = static_cast<int64_t> (whole);
    d.value = std::signbit (v) ? -r : r;
    // An integer cannot hold the sign of zero, so it is kept apart: -0.0004 at 3 decimals rounds
    // to 0 with this flag set.
    d.negativeZero = std::signbit (v) && r == 0;
    return d;
}

// The nearest integer, halves away from zero. A value that is not finite or does not fit an
// integer makes the whole text unwritable.
bool integerOf (double v, int64_t& out)
{
    // The bound lies just under the largest int64_t, so llround cannot overflow.
    if (! std::isfinite (v) || std::fabs (v) >= 9.2e18)
        return false;
    out = static_cast<int64_t> (std::llround (v));
    return true;
}

// Any negative value means the cabinet's own back, and any value above 2 is written as half.
// readToml maps the words back and must be changed together with this.
const char* backText (int32_t back)
{
    if (back < 0)
        return "own";
    switch (back)
    {
        case 0: return "closed";
        case 1: return "ported";
        case 2: return "open";
        default: return "half";
    }
}

bool isDefaultEq (const State::Eq& eq)
{
    return eq == State::Eq {};
}
} // namespace

// Shared by both microphones. Positions keep three decimals and the angle one, so a distance of
// 0.0254 is written as 0.025. An empty model is left out, and the reader takes a missing model as
// no error.
TomlTable micTable (const State::Mic& mic)
{
    TomlTable t;
    t.insert ("on", TomlValue (mic.on));
    if (! mic.model.empty())
        t.insert ("model", TomlValue (mic.model));
    t.insert ("x", TomlValue (decimalOf (mic.x, 3)));
    t.insert ("y", TomlValue (decimalOf (mic.y, 3)));
    t.insert ("distance", TomlValue (decimalOf (mic.distance, 3)));
    t.insert ("angle", TomlValue (decimalOf (mic.angle, 1)));
    return t;
}

std::string writeToml (const State& recipe)
{
    bool integersOk = true;
    auto integer = [&] (double v) {
        int64_t i = 0;
        // The conversion stands on the left of && so that it runs even after an earlier failure,
        // and one failure is never overwritten by a later success. The placeholder 0 does no harm,
        // since the text is then discarded.
        integersOk = integerOf (v, i) && integersOk;
        return TomlValue (i);
    };

    TomlTable root;
    root.insert ("cabir", TomlValue (int64_t (1)));
    root.insert ("box", TomlValue (recipe.box));
    root.insert ("back", TomlValue (backText (recipe.back)));
    if (! recipe.speaker.empty())
        root.insert ("speaker", TomlValue (recipe.speaker));
    if (recipe.wall)
        root.insert ("wall", TomlValue (true));
    if (! recipe.cone.empty())
        root.insert ("cone", TomlValue (recipe.cone));
    if (! recipe.room.empty())
        root.insert ("room", TomlValue (recipe.room));
    root.insert ("horn", TomlValue (recipe.horn));
    root.insert ("horn_db", integer (recipe.horn_db));
    root.insert ("blend", TomlValue (decimalOf (recipe.blend, 3)));
    root.insert ("align", TomlValue (recipe.align));
    root.insert ("invert", TomlValue (recipe.invert));

    const TomlTable a = micTable (recipe.a);
    TomlTable b = micTable (recipe.b);
    // The shift is a field of the recipe but is stored in the table of microphone b, where
    // readToml looks for it.
    b.insert ("shift", TomlValue (decimalOf (recipe.shift, 3)));

    TomlTable eq;
    // An equaliser equal to the default is left out entirely; reading such a text starts from the
    // same default and gets it back.
    const bool writeEq = ! isDefaultEq (recipe.eq);
    if (writeEq)
    {
        const auto& e = recipe.eq;
        eq.insert ("on", TomlValue (e.on));
        eq.insert ("high_pass", integer (e.high_pass));
        eq.insert ("low_pass", integer (e.low_pass));
        eq.insert ("high_pass_slope", TomlValue (int64_t (e.high_pass_slope)));
        eq.insert ("low_pass_slope", TomlValue (int64_t (e.low_pass_slope)));
        for (size_t i = 0; i < e.bell.size(); ++i)
        {
            TomlTable bell;
            bell.insert ("hz", integer (e.bell[i].hz));
            bell.insert ("db", TomlValue (decimalOf (e.bell[i].db, 1)));
            bell.insert ("q", TomlValue (decimalOf (e.bell[i].q, 2)));
            // Keys count from 1, so bell[0] is written as bell1; the reader builds its keys the
            // same way.
            eq.insert ("bell" + std::to_string (i + 1), TomlValue (std::move (bell)));
        }
    }

    if (! integersOk)
        return {};
    // The mic table holds no plain key, so only its two sub-tables get a header.
    TomlWriter writer;
    // The root's keys must come before the first header, because in TOML a key belongs to the
    // header above it.
    writer.writeTable (root, std::string(), 0);
    writer.writeHeader ("mic.a", false);
    writer.writeTable (a, "mic.a", 2);
    writer.writeHeader ("mic.b", false);
    writer.writeTable (b, "mic.b", 2);
    if (writeEq)
    {
        writer.writeHeader ("eq", false);
        writer.writeTable (eq, "eq", 1);
    }
    if (writer.failed)
        return {};
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return.
    return std::move (writer.out);
}

// ================================================================ reader

TomlReader::TomlReader (const TomlTable& table, std::vector<Issue>& issues, Severity unexpected, std::string path)
    : table (table), issues (issues), unexpectedSeverity (unexpected), path (std::move (path)), seen (table.entries.size(), false)
{
}

// Gives the dotted path from the root, so x read under mic.a is reported as mic.a.x.
std::string TomlReader::pathOf (const std::string& key) const
{
    return path.empty() ? TomlWriter::keyText (key) : path + "." + TomlWriter::keyText (key);
}

// The severity chosen at construction applies to unexpected keys alone; missing keys, wrong types
// and range failures are errors whatever it is.
void TomlReader::add (IssueKind kind, const std::string& key, TomlPosition position)
{
    issues.push_back (Issue { kind, kind == IssueKind::UnexpectedKey ? unexpectedSeverity : Severity::Error, pathOf (key), position });
}

const TomlValue* TomlReader::lookup (const std::string& key)
{
    const long i = table.findIndex (key);
    if (i < 0)
        return nullptr;
    // Marked before the caller checks type or range, so a bad value is reported once for its real
    // fault and not again as unexpected in finish.
    seen[static_cast<size_t> (i)] = true;
    return &table.entries[static_cast<size_t> (i)].value;
}

// The output is assigned only after all checks pass, so on any failure the caller's default stays
// in place; the other read methods do the same. Both range ends are inclusive and either may be
// left open. A missing key has no position of its own and is reported at its table's.
void TomlReader::readInteger (const std::string& key, int64_t& out, Range<int64_t> range, bool absenceAllowed)
{
    const TomlValue* v = lookup (key);
    if (v == nullptr)
    {
        if (! absenceAllowed)
            add (IssueKind::MissingKey, key, table.position);
        return;
    }
    if (v->tag() != TomlValue::Integer)
    {
        add (IssueKind::WrongType, key, v->position);
        return;
    }
    const int64_t i = v->asInteger();
    if ((range.min && i < *range.min) || (range.max && i > *range.max))
    {
        add (IssueKind::OutOfRange, key, v->position);
        return;
    }
    out = i;
}

void TomlReader::readString (const std::string& key, std::string& out, bool absenceAllowed)
{
    const TomlValue* v = lookup (key);
    if (v == nullptr)
    {
        if (! absenceAllowed)
            add (IssueKind::MissingKey, key, table.position);
        return;
    }
    if (v->tag() != TomlValue::String)
    {
        add (IssueKind::WrongType, key, v->position);
        return;
    }
    out = v->asString();
}

void TomlReader::readBool (const std::string& key, bool& out)
{
    const TomlValue* v = lookup (key);
    if (v == nullptr)
        return;
    if (v->tag() != TomlValue::Boolean)
    {
        add (IssueKind::WrongType, key, v->position);
        return;
    }
    out = v->asBoolean();
}

// Accepts whole numbers as well as decimals, so blend = 1 reads as 1.0. A missing key is no error.
void TomlReader::readNumber (const std::string& key, double& out, Range<double> range)
{
    const TomlValue* v = lookup (key);
    if (v == nullptr)
        return;
    double d = 0.0;
    if (v->tag() == TomlValue::Integer)
    {
        const int64_t i = v->asInteger();
        // Inside these limits, which are below 2^53, the conversion to double is exact.
        if (i > 900719925474099 || i < -900719925474099)
        {
            add (IssueKind::OutOfRange, key, v->position);
            return;
        }
        d = static_cast<double> (i);
    }
    else if (v->tag() == TomlValue::Decimal)
    {
        const auto& dec = v->asDecimal();
        // Requiring 1 to 9 decimals keeps the index inside powersOfTen and refuses the 0 that
        // marks a value that did not fit. A negative-zero flag on a non-zero value contradicts
        // itself and is refused too.
        if (dec.decimals < 1 || dec.decimals > 9 || dec.value > tomlMaxScaled || dec.value < -tomlMaxScaled
            || (dec.negativeZero && dec.value != 0))
        {
            add (IssueKind::OutOfRange, key, v->position);
            return;
        }
        // Both conversions are exact, so the quotient is the double nearest to the decimal.
        d = dec.negativeZero ? -0.0 : static_cast<double> (dec.value) / powersOfTen[dec.decimals];
    }
    else
    {
        add (IssueKind::WrongType, key, v->position);
        return;
    }
    if ((range.min && d < *range.min) || (range.max && d > *range.max))
    {
        add (IssueKind::OutOfRange, key, v->position);
        return;
    }
    out = d;
}

// Null covers both an absent table and a value of another type, but only the second records an
// error. The pointer leads into the parsed table, which must outlive its use.
const TomlTable* TomlReader::subTable (const std::string& key)
{
    const TomlValue* v = lookup (key);
    if (v == nullptr)
        return nullptr;
    if (v->tag() != TomlValue::Table)
    {
        add (IssueKind::WrongType, key, v->position);
        return nullptr;
    }
    return &v->asTable();
}

// The child reports into the same issue list and inherits the severity for unexpected keys, so one
// list at the root covers all nested tables.
TomlReader TomlReader::child (const TomlTable& sub, const std::string& key) const
{
    return TomlReader (sub, issues, unexpectedSeverity, pathOf (key));
}

// Call this after the last read, since each entry not looked up by then is reported as unexpected.
// A second call does nothing.
void TomlReader::finish()
{
    if (finished)
        return;
    finished = true;
    for (size_t i = 0; i < table.entries.size(); ++i)
        if (! seen[i])
            add (IssueKind::UnexpectedKey, table.entries[i].key, table.entries[i].keyPosition);
}

namespace
{
// Snaps to 6, 12, 24 or 48, switching midway between neighbours, with the midpoint going up: 17
// gives 12 and 18 gives 24.
int32_t snapSlope (int64_t s)
{
    return s < 9 ? 6 : s < 18 ? 12 : s < 36 ? 24 : 48;
}

void readMic (TomlReader& r, State::Mic& mic)
{
    r.readBool ("on", mic.on);
    r.readString ("model", mic.model, true);
    r.readNumber ("x", mic.x, { -1.5, 1.5 });
    r.readNumber ("y", mic.y, { -1.5, 1.5 });
    r.readNumber ("distance", mic.distance, { 0.001, 2.0 });
    r.readNumber ("angle", mic.angle, { 0.0, 90.0 });
}
} // namespace

std::optional<State> readToml (const char* text, size_t length)
{
    auto parsed = parseToml (text, length);
    if (! parsed.ok)
        return std::nullopt;
    {
        TomlMeasure measure;
        if (! measure.measureTable (parsed.table))
            return std::nullopt;
    }

    // Starts from the defaults, so absent optional keys keep them. The locals below hold values
    // that need converting once the checks have passed.
    State s;
    int64_t version = 0;
    std::string back = "own";
    int64_t hornDb = 0;
    int64_t highSlope = 12, lowSlope = 12;

    std::vector<TomlReader::Issue> issues;
    // Unknown keys are warnings here and in the child readers, so a key without a reader, such as
    // name, does not reject the recipe.
    TomlReader root (parsed.table, issues, TomlReader::Severity::Warning, std::string());
    // The version must be present and exactly 1. Along with box it is the only key whose absence
    // is an error.
    root.readInteger ("cabir", version, { 1, 1 }, false);
    root.readString ("box", s.box, false);
    root.readString ("back", back, true);
    root.readString ("speaker", s.speaker, true);
    root.readBool ("wall", s.wall);
    root.readString ("cone", s.cone, true);
    root.readString ("room", s.room, true);
    root.readBool ("horn", s.horn);
    // Accepts integers only: -6 is read, whereas -6.0 is a wrong type and rejects the recipe. The
    // writer rounds to whole numbers to match.
    root.readInteger ("horn_db", hornDb, { -12, 0 }, true);
    root.readNumber ("blend", s.blend, { 0.0, 1.0 });
    root.readBool ("align", s.align);
    root.readBool ("invert", s.invert);

    if (const TomlTable* mic = root.subTable ("mic"))
    {
        TomlReader micReader = root.child (*mic, "mic");
        if (const TomlTable* a = micReader.subTable ("a"))
        {
            TomlReader r = micReader.child (*a, "a");
            readMic (r, s.a);
            r.finish();
        }
        if (const TomlTable* b = micReader.subTable ("b"))
        {
            TomlReader r = micReader.child (*b, "b");
            readMic (r, s.b);
            r.readNumber ("shift", s.shift, { -2.0, 2.0 });
            r.finish();
        }
        micReader.finish();
    }

    if (const TomlTable* eq = root.subTable ("eq"))
    {
        TomlReader r = root.child (*eq, "eq");
        r.readBool ("on", s.eq.on);
        r.readNumber ("high_pass", s.eq.high_pass, { 0.0, 2000.0 });
        r.readNumber ("low_pass", s.eq.low_pass, { 0.0, 24000.0 });
        r.readInteger ("high_pass_slope", highSlope, { 6, 48 }, true);
        r.readInteger ("low_pass_slope", lowSlope, { 6, 48 }, true);
        for (size_t i = 0; i < s.eq.bell.size(); ++i)
        {
            const std::string key = "bell" + std::to_string (i + 1);
            if (const TomlTable* bell = r.subTable (key))
            {
                TomlReader br = r.child (*bell, key);
                br.readNumber ("hz", s.eq.bell[i].hz, { 20.0, 20000.0 });
                br.readNumber ("db", s.eq.bell[i].db, { -24.0, 24.0 });
                br.readNumber ("q", s.eq.bell[i].q, { 0.1, 20.0 });
                br.finish();
            }
        }
        r.finish();
    }
    root.finish();

    for (const auto& issue : issues)
        if (issue.severity == TomlReader::Severity::Error)
            return std::nullopt;
    // An empty box passes readString, which checks presence and type but not content, so it is
    // refused here.
    if (s.box.empty())
        return std::nullopt;

    // An unrecognised word falls through to -1, the cabinet's own back, and does not reject the
    // recipe.
    s.back = back == "closed" ? 0 : back == "ported" ? 1 : back == "open" ? 2 : back == "half" ? 3 : -1;
    s.horn_db = static_cast<double> (hornDb);
    s.eq.high_pass_slope = snapSlope (highSlope);
    s.eq.low_pass_slope = snapSlope (lowSlope);
    return s;
}

std::optional<State> parseRecipe (const std::string& text)
{
    auto s = readToml (text.data(), text.size());
    if (! s)
        return std::nullopt;
    const Catalog* catalog = nullptr;
    // The bass catalogue is asked first, so an id found in both would be treated as bass.
    if (bassCatalog().hasCabinet (s->box))
        catalog = &bassCatalog();
    else if (guitarCatalog().hasCabinet (s->box))
        catalog = &guitarCatalog();
    else
        return std::nullopt;
    // Both microphones must belong to the catalogue that holds the box, even if one is switched
    // off; an empty model passes. The speaker, cone and room names are not checked here.
    if (! Catalog::hasMic (catalog->micIds, s->a) || ! Catalog::hasMic (catalog->micIds, s->b))
        return std::nullopt;
    return s;
}

RecipeParse parseRecipeOrDefault (const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    RecipeParse result;
    // The bytes are copied into a std::string for the parser. If parsing fails, the result is
    // returned just as it was constructed.
    if (auto s = parseRecipe (std::string (bytes, std::strlen (bytes))))
    {
        result.recipe = std::move (*s);
        result.valid = true;
    }
    return result;
}

} // namespace cabir
