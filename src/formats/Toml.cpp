/*
 * Reads a subset of TOML into a tree of tables, turns such a tree back into text, and measures
 * that text without building it. parseToml drives one cursor over the bytes: a key, its value,
 * then insertion into the table opened by the last header. Writing and measuring share one
 * templated walk and differ in the sink, so they apply the same limits and agree on the length.
 * Tables keep their entries in insertion order, with a balanced search tree beside them for
 * lookup. The first failure sets a flag that later steps test.
 */
#include "formats/Toml.h"

#include "formats/Utf8.h"

#include <algorithm>

namespace cabir
{
using brightloom::formats::utf8SequenceLength;

// ================================================================ table index

long TomlTable::findIndex (std::string_view key) const
{
    // Nodes are numbered from 1 so that 0 can mean no child: node n stands for entries[n - 1] and
    // keeps its links in index[n - 1]. The two must grow together, and a stored key must not
    // change, or the search would take the wrong side.
    uint32_t node = root;
    while (node != 0)
    {
        const int c = key.compare (entries[node - 1].key);
        if (c == 0)
            return static_cast<long> (node - 1);
        node = c < 0 ? index[node - 1].left : index[node - 1].right;
    }
    return -1;
}

const TomlValue* TomlTable::find (std::string_view key) const
{
    const long i = findIndex (key);
    return i < 0 ? nullptr : &entries[static_cast<size_t> (i)].value;
}

TomlValue* TomlTable::find (std::string_view key)
{
    const long i = findIndex (key);
    return i < 0 ? nullptr : &entries[static_cast<size_t> (i)].value;
}

void TomlTable::update (uint32_t node)
{
    auto& n = index[node - 1];
    n.height = 1 + std::max (heightOf (n.left), heightOf (n.right));
}

// Lifts the right child, which must exist, above node and hands its left subtree to node; those
// keys lie between the two, so the order holds. Node 1 with right child 2, whose right child is 3,
// comes back as 2 with children 1 and 3. The caller must store the returned number in place of
// node.
uint32_t TomlTable::rotateLeft (uint32_t node)
{
    const uint32_t r = index[node - 1].right;
    index[node - 1].right = index[r - 1].left;
    index[r - 1].left = node;
    // The lowered node goes first, since the height of r is computed from it.
    update (node);
    update (r);
    return r;
}

// Mirror of rotateLeft: the left child must exist and becomes the new subtree root.
uint32_t TomlTable::rotateRight (uint32_t node)
{
    const uint32_t l = index[node - 1].left;
    index[node - 1].left = index[l - 1].right;
    index[l - 1].right = node;
    update (node);
    update (l);
    return l;
}

// Keeps the heights of a node's two sides within one of each other, provided both subtrees already
// do so. Returns the subtree root, which may be a different node from the one passed in.
uint32_t TomlTable::rebalance (uint32_t node)
{
    update (node);
    auto& n = index[node - 1];
    const int32_t balance = heightOf (n.left) - heightOf (n.right);
    if (balance > 1)
    {
        const auto& l = index[n.left - 1];
        // If the left child is heavier on its inner side, one turn would just move the excess
        // across. Node 3 with left child 1, whose right child is 2, first becomes 3 above 2 above
        // 1, and then 2 above 1 and 3.
        if (heightOf (l.left) < heightOf (l.right))
            index[node - 1].left = rotateLeft (index[node - 1].left);
        return rotateRight (node);
    }
    if (balance < -1)
    {
        const auto& r = index[n.right - 1];
        if (heightOf (r.right) < heightOf (r.left))
            index[node - 1].right = rotateRight (index[node - 1].right);
        return rotateLeft (node);
    }
    return node;
}

// Descends by key, puts the fresh node in the empty place and rebalances the path on the way back.
// An equal key leaves the links as they were and sets inserted to false. The recursion is as deep
// as the tree is high, which balancing keeps logarithmic.
uint32_t TomlTable::insertNode (uint32_t node, uint32_t fresh, std::string_view key, bool& inserted)
{
    if (node == 0)
    {
        inserted = true;
        return fresh;
    }
    const int c = key.compare (entries[node - 1].key);
    if (c == 0)
    {
        inserted = false;
        return node;
    }
    if (c < 0)
        index[node - 1].left = insertNode (index[node - 1].left, fresh, key, inserted);
    else
        index[node - 1].right = insertNode (index[node - 1].right, fresh, key, inserted);
    return inserted ? rebalance (node) : node;
}

// Refuses a key that is already present and leaves value unmoved in that case. The lookup comes
// before the append, because a duplicate met during the tree walk would leave a stored entry that
// the tree cannot reach.
bool TomlTable::insert (std::string key, TomlValue&& value, uint32_t line, uint32_t column)
{
    if (findIndex (key) >= 0)
        return false;
    const auto fresh = static_cast<uint32_t> (entries.size() + 1);
    entries.push_back (Entry { std::move (key), std::move (value), TomlPosition { line, column } });
    index.push_back (Node {});
    bool inserted = false;
    root = insertNode (root, fresh, entries.back().key, inserted);
    return true;
}

// ================================================================ serializer and limits pass

namespace
{
// Appends to a borrowed string. CountSink offers the same calls, which lets Emitter and putEscaped
// work with either.
struct TextSink
{
    std::string& out;
    void put (std::string_view s) { out.append (s); }
    void put (char c) { out.push_back (c); }
    uint64_t size() const { return out.size(); }
    bool empty() const { return out.empty(); }
};

// Adds up bytes and keeps no text. Its empty() has to answer as TextSink's would, because header
// puts a blank line depending on it and the measured length would otherwise differ.
struct CountSink
{
    uint64_t& n;
    void put (std::string_view s) { n += s.size(); }
    void put (char) { ++n; }
    uint64_t size() const { return n; }
    bool empty() const { return n == 0; }
};

bool isBareKey (const std::string& key)
{
    if (key.empty())
        return false;
    for (unsigned char c : key)
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Writes one byte of a key or string in a form the parser reads back. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 sequences whole, and a tab stays raw because the parser accepts it
// in strings.
template <class Sink>
void putEscaped (Sink& sink, unsigned char c)
{
    switch (c)
    {
        case '\b': sink.put ("\\b"); return;
        case '\n': sink.put ("\\n"); return;
        case '\f': sink.put ("\\f"); return;
        case '\r': sink.put ("\\r"); return;
        case '"': sink.put ("\\\""); return;
        case '\\': sink.put ("\\\\"); return;
        default: break;
    }
    if (c == 0x7F || (c < 0x20 && c != '\t'))
    {
        static const char hex[] = "0123456789ABCDEF";
        const char buf[6] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15] };
        sink.put (std::string_view (buf, 6));
        return;
    }
    sink.put (static_cast<char> (c));
}

std::string digitsOf (uint64_t v)
{
    char buf[24];
    int n = 0;
    do
    {
        buf[n++] = static_cast<char> ('0' + v % 10);
        v /= 10;
    } while (v != 0);
    std::string s;
    while (n > 0)
        s.push_back (buf[--n]);
    return s;
}

uint64_t magnitude (int64_t v)
{
    // Negating in unsigned arithmetic covers the lowest int64_t, whose magnitude 2^63 has no
    // signed 64-bit counterpart.
    return v < 0 ? uint64_t (0) - static_cast<uint64_t> (v) : static_cast<uint64_t> (v);
}

// One implementation of the walk for both the writer and the limits pass.
template <class Sink>
struct Emitter
{
    // The sink holds a reference too, so text or length, item count and failure live in the
    // TomlWriter or TomlMeasure, and successive calls add up.
    Sink sink;
    uint64_t& items;
    bool& failed;

    bool fail()
    {
        failed = true;
        return false;
    }

    bool sizeOk() { return sink.size() <= tomlMaxText || fail(); }
    // Counts table entries and elements of table arrays, as TomlParser::countItem does, so both
    // sides reach the same total for the same tree.
    bool countItem() { return ++items <= tomlMaxItems || fail(); }
    static bool keyOk (const std::string& key) { return key.size() <= tomlMaxKey && isStrictUtf8 (key); }

    void key (const std::string& k)
    {
        if (isBareKey (k))
        {
            sink.put (k);
            return;
        }
        sink.put ('"');
        for (unsigned char c : k)
            putEscaped (sink, c);
        sink.put ('"');
    }

    void header (const std::string& path, bool arrayOfTables)
    {
        if (failed)
            return;
        if (! sink.empty())
            sink.put ('\n');
        sink.put (arrayOfTables ? "[[" : "[");
        sink.put (path);
        sink.put (arrayOfTables ? "]]\n" : "]\n");
        sizeOk();
    }

    // Picks the entries that wait for a header of their own instead of going out as key = value.
    // An empty table array is among them, so the last pass of table meets it and fails. One
    // element that is not inline moves the whole array to the header form.
    static bool passedOver (const TomlValue& v)
    {
        if (v.tag() == TomlValue::Table)
            return ! v.asTable().isInline;
        if (v.tag() == TomlValue::TableArray)
        {
            const auto& ts = v.asTables();
            return ts.empty() || std::any_of (ts.begin(), ts.end(), [] (const TomlTable& t) { return ! t.isInline; });
        }
        return false;
    }

    // Writes plain pairs, then subtables, then arrays of tables. Pairs have to come first because
    // a pair belongs to the header above it and would otherwise land in a subtable. depth is the
    // number of key parts that lead to t, zero for the root.
    void table (const TomlTable& t, const std::string& path, size_t depth)
    {
        if (failed)
            return;
        if (depth > tomlMaxDepth)
        {
            fail();
            return;
        }
        for (const auto& e : t.entries)
        {
            if (! countItem())
                return;
            // A key here lies one part deeper than depth. An empty table at the maximum depth is
            // therefore accepted, while one with entries fails, which is the bound parseKey sets
            // too.
            if (depth >= tomlMaxDepth || ! keyOk (e.key))
            {
                fail();
                return;
            }
            if (passedOver (e.value))
                continue;
            key (e.key);
            sink.put (" = ");
            value (e.value, depth + 1, true);
            if (failed)
                return;
            sink.put ('\n');
            if (! sizeOk())
                return;
        }
        auto subPath = [&] (const std::string& k) {
            std::string s = path;
            if (depth > 0)
                s.push_back ('.');
            s += TomlWriter::keyText (k);
            return s;
        };
        for (const auto& e : t.entries)
        {
            if (e.value.tag() != TomlValue::Table || e.value.asTable().isInline)
                continue;
            const std::string sub = subPath (e.key);
            // Written even when the table holds no pairs; without it an empty table would vanish
            // from the text.
            header (sub, false);
            table (e.value.asTable(), sub, depth + 1);
            if (failed)
                return;
        }
        for (const auto& e : t.entries)
        {
            if (e.value.tag() != TomlValue::TableArray || ! passedOver (e.value))
                continue;
            const auto& ts = e.value.asTables();
            if (ts.empty() || ts.size() > tomlMaxElements)
            {
                fail();
                return;
            }
            const std::string sub = subPath (e.key);
            for (const auto& element : ts)
            {
                if (! countItem())
                    return;
                header (sub, true);
                table (element, sub, depth + 1);
                if (failed)
                    return;
            }
        }
    }

    // depth counts the key parts leading to v, and arrays add none. table passes multiLine as
    // true; within inline tables and plain arrays it is false, which keeps their strings on one
    // line.
    void value (const TomlValue& v, size_t depth, bool multiLine)
    {
        if (failed)
            return;
        switch (v.tag())
        {
            case TomlValue::TableArray:
            {
                const auto& ts = v.asTables();
                if (ts.empty() || ts.size() > tomlMaxElements)
                {
                    fail();
                    return;
                }
                sink.put (multiLine ? "[\n" : "[");
                bool first = true;
                for (const auto& t : ts)
                {
                    if (! countItem())
                        return;
                    // The multi-line form ends each table with a comma, the last one too, which
                    // parseArray accepts before the closing bracket. The one-line form puts a
                    // comma ahead of the later elements instead.
                    if (multiLine)
                        sink.put ("    ");
                    else if (! first)
                        sink.put (", ");
                    first = false;
                    inlineTable (t, depth);
                    if (failed)
                        return;
                    if (multiLine)
                        sink.put (",\n");
                    if (! sizeOk())
                        return;
                }
                sink.put (']');
                return;
            }
            case TomlValue::Table:
                inlineTable (v.asTable(), depth);
                return;
            case TomlValue::Array:
            {
                const auto& a = v.asArray();
                if (a.size() > tomlMaxElements)
                {
                    fail();
                    return;
                }
                sink.put ('[');
                for (size_t i = 0; i < a.size(); ++i)
                {
                    const auto tag = a[i].tag();
                    // Elements must be scalars with the tag of the first one, as parseArray also
                    // demands.
                    if (tag != a[0].tag() || tag == TomlValue::Array || tag == TomlValue::Table
                        || tag == TomlValue::TableArray)
                    {
                        fail();
                        return;
                    }
                    if (i > 0)
                        sink.put (", ");
                    scalar (a[i], false);
                    if (failed)
                        return;
                }
                sink.put (']');
                return;
            }
            default:
                scalar (v, multiLine);
                return;
        }
    }

    void scalar (const TomlValue& v, bool multiLine)
    {
        if (failed)
            return;
        switch (v.tag())
        {
            case TomlValue::String:
            {
                const auto& s = v.asString();
                if (s.size() > tomlMaxString || ! isStrictUtf8 (s))
                {
                    fail();
                    return;
                }
                // The line end put after the opening quotes is not part of the value:
                // parseBasicString drops it when reading back.
                if (multiLine && s.find ('\n') != std::string::npos)
                {
                    sink.put ("\"\"\"\n");
                    for (size_t i = 0; i < s.size(); ++i)
                    {
                        const auto c = static_cast<unsigned char> (s[i]);
                        // A quote goes out raw when a character other than a quote follows it. In
                        // a""b the first is escaped and the second is not, so three raw quotes
                        // cannot meet. A quote at the very end is escaped so that it does not join
                        // the closing ones.
                        if (c == '\n' || (c == '"' && i + 1 < s.size() && s[i + 1] != '"'))
                            sink.put (static_cast<char> (c));
                        else
                            putEscaped (sink, c);
                    }
                    sink.put ("\"\"\"");
                }
                else
                {
                    sink.put ('"');
                    for (unsigned char c : s)
                        putEscaped (sink, c);
                    sink.put ('"');
                }
                break;
            }
            case TomlValue::Boolean:
                sink.put (v.asBoolean() ? "true" : "false");
                break;
            case TomlValue::Decimal:
            {
                const auto& d = v.asDecimal();
                // One decimal is the minimum because the text needs a digit after the point, and
                // nine is the maximum parseScalar reads. negativeZero must go with a zero value,
                // since it stands for the sign that zero cannot hold.
                if (d.decimals < 1 || d.decimals > 9 || magnitude (d.value) > static_cast<uint64_t> (tomlMaxScaled)
                    || (d.negativeZero && d.value != 0))
                {
                    fail();
                    return;
                }
                uint64_t scale = 1;
                for (int i = 0; i < d.decimals; ++i)
                    scale *= 10;
                const uint64_t m = magnitude (d.value);
                if (d.negativeZero || d.value < 0)
                    sink.put ('-');
                // Splits the scaled integer at the point. Value -105 with two decimals gives m 105
                // and scale 100, so 1 before the point and 5 after it, padded to 05: -1.05.
                // Without the padding it would read -1.5.
                sink.put (digitsOf (m / scale));
                sink.put ('.');
                std::string frac = digitsOf (m % scale);
                sink.put (std::string (d.decimals - frac.size(), '0'));
                sink.put (frac);
                break;
            }
            case TomlValue::Integer:
            {
                const int64_t i = v.asInteger();
                if (i < 0)
                    sink.put ('-');
                sink.put (digitsOf (magnitude (i)));
                break;
            }
            default:
                fail();
                return;
        }
        sizeOk();
    }

    // Follows the depth rule of table: at the maximum depth an empty table still goes out as {},
    // but a first entry would lie too deep.
    void inlineTable (const TomlTable& t, size_t depth)
    {
        if (failed)
            return;
        if (depth > tomlMaxDepth)
        {
            fail();
            return;
        }
        if (t.entries.empty())
        {
            sink.put ("{}");
            return;
        }
        if (depth >= tomlMaxDepth)
        {
            fail();
            return;
        }
        sink.put ("{ ");
        bool first = true;
        for (const auto& e : t.entries)
        {
            if (! countItem())
                return;
            if (! keyOk (e.key))
            {
                fail();
                return;
            }
            if (! first)
                sink.put (", ");
            first = false;
            key (e.key);
            sink.put (" = ");
            // false keeps line breaks out of the nested value. Tables below come out inline
            // whatever their own flag says, because no header can stand inside braces.
            value (e.value, depth + 1, false);
            if (failed || ! sizeOk())
                return;
        }
        sink.put (" }");
    }
};

Emitter<TextSink> writerFor (TomlWriter& w) { return Emitter<TextSink> { TextSink { w.out }, w.items, w.failed }; }
Emitter<CountSink> measureFor (TomlMeasure& m) { return Emitter<CountSink> { CountSink { m.length }, m.items, m.failed }; }
} // namespace

// Gives the same text as Emitter::key, but as a string. table joins these into header paths even
// while measuring, when the sink itself keeps no text.
std::string TomlWriter::keyText (const std::string& key)
{
    if (isBareKey (key))
        return key;
    std::string s;
    TextSink sink { s };
    sink.put ('"');
    for (unsigned char c : key)
        putEscaped (sink, c);
    sink.put ('"');
    return s;
}

void TomlWriter::writeTable (const TomlTable& table, const std::string& path, size_t depth) { writerFor (*this).table (table, path, depth); }
// Emitter::key does not look at the flag, hence the test here.
void TomlWriter::writeKey (const std::string& key) { if (! failed) writerFor (*this).key (key); }
void TomlWriter::writeHeader (const std::string& path, bool arrayOfTables) { writerFor (*this).header (path, arrayOfTables); }
void TomlWriter::writeValue (const TomlValue& value, size_t depth, bool multiLine) { writerFor (*this).value (value, depth, multiLine); }
void TomlWriter::writeScalar (const TomlValue& value, bool multiLine) { writerFor (*this).scalar (value, multiLine); }
void TomlWriter::writeInlineTable (const TomlTable& table, size_t depth) { writerFor (*this).inlineTable (table, depth); }
void TomlWriter::escapeChar (unsigned char c)
{
    if (failed)
        return;
    TextSink sink { out };
    putEscaped (sink, c);
}

// Starts at the root with an empty path. Nothing is reset first, so length, items and an earlier
// failure carry over from previous calls on the same object.
bool TomlMeasure::measureTable (const TomlTable& root)
{
    measureFor (*this).table (root, std::string(), 0);
    return ! failed;
}

void TomlMeasure::measureTable (const TomlTable& table, const std::string& path, size_t depth) { measureFor (*this).table (table, path, depth); }
void TomlMeasure::measureValue (const TomlValue& value, size_t depth, bool multiLine) { measureFor (*this).value (value, depth, multiLine); }
void TomlMeasure::measureScalar (const TomlValue& value, bool multiLine) { measureFor (*this).scalar (value, multiLine); }
void TomlMeasure::measureInlineTable (const TomlTable& table, size_t depth) { measureFor (*this).inlineTable (table, depth); }

// ================================================================ positions

TomlPosition TomlPositionCounter::at (size_t offset)
{
    offset = std::min (offset, length);
    // Continues from the last answer, so rising offsets cost one pass over the text in total; a
    // smaller offset starts again from the beginning.
    if (offset < cachedOffset)
    {
        cachedOffset = 0;
        cachedLine = 1;
        cachedColumn = 1;
    }
    for (size_t i = cachedOffset; i < offset; ++i)
    {
        const auto c = static_cast<unsigned char> (text[i]);
        if (c == '\n')
        {
            ++cachedLine;
            cachedColumn = 1;
        }
        else if (c < 0x80 || c > 0xBF)
        {
            // Continuation bytes 0x80 to 0xBF add no column: after a two-byte character at the
            // start of a line the column is 2, not 3.
            ++cachedColumn;
        }
    }
    cachedOffset = offset;
    return { cachedLine, cachedColumn };
}

// ================================================================ parser

namespace
{
// One part of a dotted key. offset serves error reports, which run turns into a line and column at
// the end; position is worked out while the counter moves forward and is stored in the tree.
struct KeyPart
{
    std::string name;
    size_t offset = 0;
    TomlPosition position;
};

/** Adds an empty table of the given kind under the key, placed at pos; returns it. */
TomlTable& addTable (TomlTable& parent, const KeyPart& key, TomlDefinition kind, TomlPosition pos)
{
    // Callers must have found the key absent and counted the item. If it were present, insert
    // would refuse and the lookup below would return the older value.
    TomlTable fresh;
    fresh.definition = kind;
    fresh.position = pos;
    TomlValue tv (std::move (fresh));
    tv.position = pos;
    // Two places are kept. For the header [a.b] the table b gets the place of the opening bracket
    // and its entry gets that of the key part b.
    parent.insert (key.name, std::move (tv), key.position.line, key.position.column);
    return parent.find (key.name)->asTable();
}

bool isBareChar (unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isDigit (unsigned char c) { return c >= '0' && c <= '9'; }

int hexValue (unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

// Moves one cursor p over the text before end, once per object. Nested values recurse through
// parseValue, and that depth is bounded: an array may not directly hold an array, and a value
// inside an inline table needs at least one further key part, which parseKey counts against
// tomlMaxDepth. The prefix parameters carry the number of parts so far.
class TomlParser
{
public:
    TomlParser (const char* text, size_t length) : text (text), length (length), end (length), positions (text, length) {}

    TomlParseResult run();

private:
    const char* text;
    size_t length;
    size_t end;
    size_t p = 0;
    bool failed = false;
    TomlErrorKind errorKind = TomlErrorKind::None;
    size_t errorOffset = 0;
    uint64_t items = 0;
    TomlPositionCounter positions;

    enum class ArrayKind { None, String, Integer, Decimal, Boolean, Table };

    unsigned char at (size_t i) const { return static_cast<unsigned char> (text[i]); }
    bool more() const { return ! failed && p < end; }

    // Keeps the first error; a later call changes neither kind nor offset. Returns false so that a
    // failing step can return the call itself.
    bool fail (TomlErrorKind kind, size_t offset)
    {
        if (! failed)
        {
            failed = true;
            errorKind = kind;
            errorOffset = offset;
        }
        return false;
    }

    bool countItem (size_t offset) { return ++items <= tomlMaxItems || fail (TomlErrorKind::TooManyItems, offset); }

    TomlPosition positionOf (size_t offset) { return positions.at (offset); }

    size_t firstBadByte() const;
    void skipWhitespace();
    void skipComment();
    bool atLineEnd() const;
    bool skipLineEnd();
    void skipArrayFiller();
    bool finishLine();

    bool parseKey (std::vector<KeyPart>& parts, size_t prefix);
    bool parseBasicString (std::string& out, bool multiLineAllowed, size_t limit, TomlErrorKind tooLong);
    bool parseEscape (std::string& out);
    bool parseValue (TomlValue& out, size_t prefix);
    bool parseScalar (TomlValue& out);
    bool parseArray (TomlValue& out, size_t prefix);
    bool parseInlineTable (TomlValue& out, size_t prefix);

    bool insertPair (TomlTable& current, std::vector<KeyPart>& parts, TomlValue&& value);
    TomlTable* openTable (TomlTable& root, std::vector<KeyPart>& parts, bool arrayOfTables, TomlPosition pos);
};

// Finds the first byte the format does not allow: a carriage return without a line feed, a control
// character other than tab and line feed, 0x7F, or the start of a malformed UTF-8 sequence.
// Returns length if there is none.
size_t TomlParser::firstBadByte() const
{
    size_t i = 0;
    const auto* u = reinterpret_cast<const unsigned char*> (text);
    while (i < length)
    {
        const unsigned char c = u[i];
        if (c == '\r')
        {
            if (i + 1 >= length || u[i + 1] != '\n')
                return i;
            ++i;
            continue;
        }
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
            return i;
        const size_t len = utf8SequenceLength (u + i, length - i);
        if (len == 0)
            return i;
        i += len;
    }
    return length;
}

void TomlParser::skipWhitespace()
{
    while (p < end && (text[p] == ' ' || text[p] == '\t'))
        ++p;
}

void TomlParser::skipComment()
{
    while (p < end && text[p] != '\n' && text[p] != '\r')
        ++p;
}

bool TomlParser::atLineEnd() const
{
    return p >= end || text[p] == '\n' || (text[p] == '\r' && p + 1 < end && text[p + 1] == '\n');
}

// Takes one LF or CR LF. A lone CR stays in place and gives false.
bool TomlParser::skipLineEnd()
{
    if (p < end && text[p] == '\n')
    {
        ++p;
        return true;
    }
    if (p + 1 < end && text[p] == '\r' && text[p + 1] == '\n')
    {
        p += 2;
        return true;
    }
    return false;
}

// Whitespace, comments and line ends, as they may stand between array elements.
void TomlParser::skipArrayFiller()
{
    while (p < end)
    {
        skipWhitespace();
        if (p < end && text[p] == '#')
            skipComment();
        if (! skipLineEnd())
            return;
    }
}

// Lets nothing but blanks and a comment follow a header or pair. Reaching end counts as success
// even if a bad byte stands there, since run reports that one itself.
bool TomlParser::finishLine()
{
    skipWhitespace();
    if (p < end && text[p] == '#')
        skipComment();
    if (p >= end)
        return true;
    if (skipLineEnd())
        return true;
    return fail (TomlErrorKind::TrailingText, p);
}

// Reads one dotted key and leaves p behind it and its trailing blanks, where the caller looks for
// an equals sign or closing bracket. A quoted part may be empty, a bare one may not.
bool TomlParser::parseKey (std::vector<KeyPart>& parts, size_t prefix)
{
    for (;;)
    {
        skipWhitespace();
        if (p >= end)
            return fail (TomlErrorKind::BadKey, p);
        KeyPart part;
        part.offset = p;
        part.position = positionOf (p);
        if (text[p] == '"')
        {
            if (! parseBasicString (part.name, false, tomlMaxKey, TomlErrorKind::KeyTooLong))
                return false;
        }
        else
        {
            const size_t start = p;
            while (p < end && isBareChar (at (p)))
                ++p;
            if (p == start)
                return fail (TomlErrorKind::BadKey, p);
            if (p - start > tomlMaxKey)
                return fail (TomlErrorKind::KeyTooLong, start);
            part.name.assign (text + start, p - start);
        }
        // Counts this part before it is pushed: with prefix 2 and one part already read it is the
        // fourth, and fails if tomlMaxDepth is 3.
        if (prefix + parts.size() + 1 > tomlMaxDepth)
            return fail (TomlErrorKind::TooManyKeyParts, part.offset);
        parts.push_back (std::move (part));
        skipWhitespace();
        if (p < end && text[p] == '.')
        {
            ++p;
            continue;
        }
        return true;
    }
}

// Decodes one escape and appends it. A bad escape is reported at its backslash, one before p on
// entry, while a text that ends right after the backslash is an unfinished string.
bool TomlParser::parseEscape (std::string& out)
{
    // p is on the character after the backslash.
    const size_t start = p - 1;
    if (p >= end)
        return fail (TomlErrorKind::BadString, p);
    const char c = text[p++];
    switch (c)
    {
        case '"': out.push_back ('"'); return true;
        case '\\': out.push_back ('\\'); return true;
        case 'b': out.push_back ('\b'); return true;
        case 'f': out.push_back ('\f'); return true;
        case 'n': out.push_back ('\n'); return true;
        case 'r': out.push_back ('\r'); return true;
        case 't': out.push_back ('\t'); return true;
        case 'u':
        case 'U':
        {
            // Eight hex digits fill the 32 bits of cp exactly, so the shifts lose nothing.
            const int digits = c == 'u' ? 4 : 8;
            uint32_t cp = 0;
            for (int i = 0; i < digits; ++i)
            {
                const int h = p < end ? hexValue (at (p)) : -1;
                if (h < 0)
                    return fail (TomlErrorKind::BadEscape, start);
                cp = (cp << 4) | static_cast<uint32_t> (h);
                ++p;
            }
            // Surrogates and values above 0x10FFFF have no valid UTF-8 form.
            if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF))
                return fail (TomlErrorKind::BadEscape, start);
            brightloom::formats::appendUtf8 (out, cp);
            return true;
        }
        default:
            return fail (TomlErrorKind::BadEscape, start);
    }
}

// Reads from the opening quote and leaves p after the closing one. limit counts decoded bytes, so
// an escaped line feed costs one. It is tested as the string grows, so an overlong string stops
// early, with the error at the opening quote.
bool TomlParser::parseBasicString (std::string& out, bool multiLineAllowed, size_t limit, TomlErrorKind tooLong)
{
    const size_t start = p;
    // Two quotes without a third are an empty string, which the single-line branch handles.
    const bool multi = multiLineAllowed && p + 2 < end && text[p + 1] == '"' && text[p + 2] == '"';
    auto checkLength = [&] { return out.size() <= limit || fail (tooLong, start); };
    if (! multi)
    {
        ++p;
        for (;;)
        {
            if (p >= end)
                return fail (TomlErrorKind::BadString, p);
            const unsigned char c = at (p);
            if (c == '"')
            {
                ++p;
                return true;
            }
            if (c == '\n' || c == '\r')
                return fail (TomlErrorKind::BadString, p);
            if (c == '\\')
            {
                ++p;
                if (! parseEscape (out))
                    return false;
            }
            else
            {
                const size_t len = utf8SequenceLength (reinterpret_cast<const unsigned char*> (text) + p, end - p);
                if (len == 0)
                    return fail (TomlErrorKind::BadByte, p);
                out.append (text + p, len);
                p += len;
            }
            if (! checkLength())
                return false;
        }
    }

    p += 3;
    skipLineEnd();  // a line end right after the opening quotes is dropped
    for (;;)
    {
        if (p >= end)
            return fail (TomlErrorKind::BadString, p);
        const unsigned char c = at (p);
        if (c == '"')
        {
            // Takes the whole run of quotes, because up to two may belong to the text before the
            // closing three. A run of five keeps 2 and closes with 3. With six, p moves past five
            // and the last is left for the caller to refuse.
            size_t run = 0;
            while (p + run < end && text[p + run] == '"')
                ++run;
            if (run >= 3)
            {
                const size_t kept = std::min<size_t> (run - 3, 2);
                out.append (kept, '"');
                p += kept + 3;
                return checkLength();
            }
            out.append (run, '"');
            p += run;
        }
        else if (c == '\\')
        {
            const size_t slash = p;
            ++p;
            // Looks ahead without moving p: blanks after a backslash are accepted if a line end
            // follows them and are a bad escape otherwise.
            size_t q = p;
            while (q < end && (text[q] == ' ' || text[q] == '\t'))
                ++q;
            const bool lineEnd = q < end && (text[q] == '\n' || (text[q] == '\r' && q + 1 < end && text[q + 1] == '\n'));
            if (lineEnd)
            {
                // Drops the line end, further blank lines and the leading blanks of the next text:
                // a with a backslash, then a line of three blanks and b, gives ab.
                p = q;
                for (;;)
                {
                    skipWhitespace();
                    if (! skipLineEnd())
                        break;
                }
            }
            else if (q > p)
            {
                return fail (TomlErrorKind::BadEscape, slash);
            }
            else if (! parseEscape (out))
            {
                return false;
            }
        }
        else if (c == '\r')
        {
            if (! skipLineEnd())
                return fail (TomlErrorKind::BadByte, p);
            // CR LF enters the string as one line feed, so the value does not depend on the line
            // ends of the text.
            out.push_back ('\n');
        }
        else
        {
            const size_t len = utf8SequenceLength (reinterpret_cast<const unsigned char*> (text) + p, end - p);
            if (len == 0)
                return fail (TomlErrorKind::BadByte, p);
            out.append (text + p, len);
            p += len;
        }
        if (! checkLength())
            return false;
    }
}

// Takes the characters up to a blank, line end, hash, comma or closing bracket as one token: a
// boolean, an integer or a decimal. Exponents, hex numbers and dates fail, because nothing may be
// left after the digits and the fraction.
bool TomlParser::parseScalar (TomlValue& out)
{
    const size_t start = p;
    while (p < end)
    {
        const char c = text[p];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#' || c == ',' || c == ']' || c == '}')
            break;
        ++p;
    }
    const std::string_view s (text + start, p - start);
    if (s.empty())
        return fail (TomlErrorKind::MissingValue, start);
    const unsigned char first = static_cast<unsigned char> (s[0]);
    // Parts what cannot be a scalar, a BadValue, from a malformed one. A word such as truth passes
    // here and fails at digitRun as BadNumber.
    if (! (isDigit (first) || first == '+' || first == '-' || first == 't' || first == 'f'))
        return fail (TomlErrorKind::BadValue, start);
    if (s == "true" || s == "false")
    {
        out = TomlValue (s == "true");
        return true;
    }

    size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-')
        negative = s[i++] == '-';

    // A run of digits with single underscores only between two digits.
    auto digitRun = [&] (std::string& digits) {
        const size_t runStart = i;
        while (i < s.size())
        {
            const unsigned char c = static_cast<unsigned char> (s[i]);
            if (isDigit (c))
            {
                digits.push_back (static_cast<char> (c));
                ++i;
            }
            else if (c == '_')
            {
                // A digit is needed on both sides: 1_000 is accepted, while 1_, 1__0 and 1._5 are
                // not.
                if (i == runStart || ! isDigit (static_cast<unsigned char> (s[i - 1])) || i + 1 >= s.size()
                    || ! isDigit (static_cast<unsigned char> (s[i + 1])))
                    return false;
                ++i;
            }
            else
                break;
        }
        return ! digits.empty();
    };

    std::string intDigits, fracDigits;
    if (! digitRun (intDigits))
        return fail (TomlErrorKind::BadNumber, start);
    // Tested on the digits without underscores, so 0_1 fails like 01, while 0 and 0.5 pass.
    if (intDigits.size() > 1 && intDigits[0] == '0')
        return fail (TomlErrorKind::BadNumber, start);
    bool isFloat = false;
    if (i < s.size() && s[i] == '.')
    {
        ++i;
        isFloat = true;
        if (! digitRun (fracDigits))
            return fail (TomlErrorKind::BadNumber, start);
        if (fracDigits.size() > 9)
            return fail (TomlErrorKind::BadNumber, start);
    }
    if (i != s.size())
        return fail (TomlErrorKind::BadNumber, start);

    if (! isFloat)
    {
        const uint64_t limit = negative ? uint64_t (1) << 63 : (uint64_t (1) << 63) - 1;
        uint64_t v = 0;
        for (char d : intDigits)
        {
            const uint64_t digit = static_cast<uint64_t> (d - '0');
            // Tested before multiplying, so v cannot overflow. With the positive limit
            // 9223372036854775807 and v at 922337203685477580, a last digit 7 passes; for 8 the
            // quotient is 922337203685477579 and the number is refused.
            if (v > (limit - digit) / 10)
                return fail (TomlErrorKind::NumberOutOfRange, start);
            v = v * 10 + digit;
        }
        const int64_t value = negative ? static_cast<int64_t> (uint64_t (0) - v) : static_cast<int64_t> (v);
        out = TomlValue (value);
        return true;
    }

    uint64_t v = 0;
    // Reads the digits as one integer without the point: -1.50 gives v 150, value -150 and
    // decimals 2, so the trailing zero is kept. The limit applies to this scaled number, so more
    // decimals leave less room before the point.
    for (char d : intDigits + fracDigits)
    {
        v = v * 10 + static_cast<uint64_t> (d - '0');
        if (v > static_cast<uint64_t> (tomlMaxScaled))
            return fail (TomlErrorKind::NumberOutOfRange, start);
    }
    TomlDecimal dec;
    dec.value = negative ? -static_cast<int64_t> (v) : static_cast<int64_t> (v);
    dec.decimals = static_cast<uint8_t> (fracDigits.size());
    // An integer zero has no sign, so the minus of -0.0 is kept here for the writer.
    dec.negativeZero = negative && v == 0;
    out = TomlValue (dec);
    return true;
}

// Blanks, comments and line ends may stand around the elements, and one comma may follow the last.
// Scalars and tables are gathered apart, and the kind of the first element binds the rest.
bool TomlParser::parseArray (TomlValue& out, size_t prefix)
{
    ++p;
    std::vector<TomlValue> scalars;
    std::vector<TomlTable> tables;
    ArrayKind kind = ArrayKind::None;
    size_t count = 0;
    for (;;)
    {
        skipArrayFiller();
        if (failed)
            return false;
        if (p >= end)
            return fail (TomlErrorKind::BadArray, p);
        if (text[p] == ']')
        {
            ++p;
            break;
        }
        const size_t elementStart = p;
        // Refusing an array directly inside an array also keeps the recursion from deepening
        // without a new key part.
        if (text[p] == '[')
            return fail (TomlErrorKind::BadArray, p);
        if (++count > tomlMaxElements)
            return fail (TomlErrorKind::TooManyElements, elementStart);
        TomlValue element;
        if (! parseValue (element, prefix))
            return false;
        ArrayKind k = ArrayKind::None;
        switch (element.tag())
        {
            case TomlValue::String: k = ArrayKind::String; break;
            case TomlValue::Integer: k = ArrayKind::Integer; break;
            case TomlValue::Decimal: k = ArrayKind::Decimal; break;
            case TomlValue::Boolean: k = ArrayKind::Boolean; break;
            case TomlValue::Table: k = ArrayKind::Table; break;
            default: return fail (TomlErrorKind::BadArray, elementStart);
        }
        if (kind != ArrayKind::None && k != kind)
            return fail (TomlErrorKind::MixedArray, elementStart);
        kind = k;
        if (k == ArrayKind::Table)
        {
            if (! countItem (elementStart))
                return false;
            tables.push_back (std::move (element.asTable()));
        }
        else
        {
            scalars.push_back (std::move (element));
        }
        skipArrayFiller();
        if (p >= end)
            return fail (TomlErrorKind::BadArray, p);
        if (text[p] == ',')
        {
            ++p;
            continue;
        }
        if (text[p] == ']')
        {
            ++p;
            break;
        }
        return fail (TomlErrorKind::BadArray, p);
    }
    // An empty array still has kind None and becomes a plain array, so a later [[key]] header for
    // it is refused by openTable.
    if (kind == ArrayKind::Table)
        out = TomlValue (std::move (tables));
    else
        out = TomlValue (std::move (scalars));
    return true;
}

// Marks the table as inline, which stops insertPair and openTable from extending it later. Keys
// inside still count their depth from the full path through prefix.
bool TomlParser::parseInlineTable (TomlValue& out, size_t prefix)
{
    const size_t open = p;
    ++p;
    TomlTable table;
    table.isInline = true;
    table.definition = TomlDefinition::Inline;
    const auto pos = positionOf (open);
    table.position = pos;
    skipWhitespace();
    if (p < end && text[p] == '}')
    {
        ++p;
        out = TomlValue (std::move (table));
        return true;
    }
    for (;;)
    {
        skipWhitespace();
        // Reached at the start and after a comma. The empty table has been handled above, so a
        // closing brace here means a trailing comma, which is refused.
        if (p >= end || text[p] == '\n' || text[p] == '\r' || text[p] == '#' || text[p] == '}')
            return fail (TomlErrorKind::BadInlineTable, p);
        std::vector<KeyPart> parts;
        if (! parseKey (parts, prefix))
            return false;
        if (p >= end || text[p] != '=')
            return fail (p < end && (text[p] == '\n' || text[p] == '\r' || text[p] == '#') ? TomlErrorKind::BadInlineTable
                                                                                             : TomlErrorKind::ExpectedEquals,
                         p);
        ++p;
        skipWhitespace();
        TomlValue value;
        if (! parseValue (value, prefix + parts.size()))
            return false;
        if (! insertPair (table, parts, std::move (value)))
            return false;
        skipWhitespace();
        if (p >= end)
            return fail (TomlErrorKind::BadInlineTable, p);
        if (text[p] == ',')
        {
            ++p;
            continue;
        }
        if (text[p] == '}')
        {
            ++p;
            break;
        }
        return fail (TomlErrorKind::BadInlineTable, p);
    }
    out = TomlValue (std::move (table));
    return true;
}

bool TomlParser::parseValue (TomlValue& out, size_t prefix)
{
    const size_t start = p;
    // Taken before the value is read, because a nested value moves the counter on and a smaller
    // offset would then make it start over.
    const auto pos = positionOf (start);
    if (p >= end)
        return fail (TomlErrorKind::MissingValue, p);
    const char c = text[p];
    bool ok = false;
    if (c == '\n' || c == '\r' || c == '#' || c == ',' || c == ']' || c == '}')
        return fail (TomlErrorKind::MissingValue, p);
    if (c == '"')
    {
        std::string s;
        ok = parseBasicString (s, true, tomlMaxString, TomlErrorKind::StringTooLong);
        if (ok)
            out = TomlValue (std::move (s));
    }
    else if (c == '\'')
        return fail (TomlErrorKind::BadValue, p);
    else if (c == '[')
        ok = parseArray (out, prefix);
    else if (c == '{')
        ok = parseInlineTable (out, prefix);
    else
        ok = parseScalar (out);
    // Set last, because the readers replace out as a whole.
    if (ok)
        out.position = pos;
    return ok;
}

// Walks the leading key parts below current and stores value under the last. Missing tables on the
// way become Dotted, and existing ones may be entered if Dotted or Implicit, so a.b = 1 and a.c =
// 2 fill the same table a.
bool TomlParser::insertPair (TomlTable& current, std::vector<KeyPart>& parts, TomlValue&& value)
{
    TomlTable* t = &current;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
    {
        auto& part = parts[i];
        TomlValue* v = t->find (part.name);
        if (v == nullptr)
        {
            if (! countItem (part.offset))
                return false;
            t = &addTable (*t, part, TomlDefinition::Dotted, part.position);
            continue;
        }
        if (v->tag() != TomlValue::Table)
            return fail (TomlErrorKind::BadRedefinition, part.offset);
        auto& sub = v->asTable();
        if (sub.definition == TomlDefinition::Inline || sub.definition == TomlDefinition::Defined || sub.isInline)
            return fail (TomlErrorKind::BadRedefinition, part.offset);
        // Closes the table to headers: after [x.a.b] and then [x], the pair a.c = 1 turns a from
        // Implicit to Dotted, so a later [x.a] is refused.
        if (sub.definition == TomlDefinition::Implicit)
            sub.definition = TomlDefinition::Dotted;
        t = &sub;
    }
    auto& last = parts.back();
    if (t->find (last.name) != nullptr)
        return fail (TomlErrorKind::DuplicateKey, last.offset);
    if (! countItem (last.offset))
        return false;
    const auto pos = last.position;
    t->insert (std::move (last.name), std::move (value), pos.line, pos.column);
    return true;
}

// Finds or makes the table a header names, or returns null after recording an error. Missing
// parents become Implicit, which leaves them open for one header of their own. The result points
// into the tree; run replaces it at the next header, so it is not used after a later append to the
// same array.
TomlTable* TomlParser::openTable (TomlTable& root, std::vector<KeyPart>& parts, bool arrayOfTables, TomlPosition pos)
{
    TomlTable* t = &root;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
    {
        auto& part = parts[i];
        TomlValue* v = t->find (part.name);
        if (v == nullptr)
        {
            if (! countItem (part.offset))
                return nullptr;
            t = &addTable (*t, part, TomlDefinition::Implicit, part.position);
        }
        else if (v->tag() == TomlValue::Table)
        {
            if (v->asTable().isInline)
                return fail (TomlErrorKind::BadRedefinition, part.offset), nullptr;
            t = &v->asTable();
        }
        else if (v->tag() == TomlValue::TableArray)
        {
            auto& ts = v->asTables();
            if (ts.empty() || ts.back().isInline)
                return fail (TomlErrorKind::BadRedefinition, part.offset), nullptr;
            // A path through an array of tables means its newest element: after two [[a]] headers,
            // [a.b] puts b into the second.
            t = &ts.back();
        }
        else
        {
            return fail (TomlErrorKind::BadRedefinition, part.offset), nullptr;
        }
    }

    auto& last = parts.back();
    TomlValue* v = t->find (last.name);
    if (! arrayOfTables)
    {
        if (v == nullptr)
        {
            if (! countItem (last.offset))
                return nullptr;
            return &addTable (*t, last, TomlDefinition::Defined, pos);
        }
        // Turning Implicit into Defined lets this happen once: [a.b] and then [a] is accepted, a
        // second [a] is not.
        if (v->tag() == TomlValue::Table && v->asTable().definition == TomlDefinition::Implicit && ! v->asTable().isInline)
        {
            v->asTable().definition = TomlDefinition::Defined;
            return &v->asTable();
        }
        return fail (TomlErrorKind::BadRedefinition, last.offset), nullptr;
    }

    if (v == nullptr)
    {
        // The first [[a]] counts twice, for the key here and for the element below, which agrees
        // with Emitter::table.
        if (! countItem (last.offset))
            return nullptr;
        TomlValue tv (std::vector<TomlTable> {});
        tv.position = pos;
        const auto keyPos = last.position;
        t->insert (last.name, std::move (tv), keyPos.line, keyPos.column);
        v = t->find (last.name);
    }
    else if (v->tag() != TomlValue::TableArray || (! v->asTables().empty() && v->asTables().back().isInline))
    {
        return fail (TomlErrorKind::BadRedefinition, last.offset), nullptr;
    }
    auto& ts = v->asTables();
    if (ts.size() >= tomlMaxElements)
        return fail (TomlErrorKind::TooManyElements, last.offset), nullptr;
    if (! countItem (last.offset))
        return nullptr;
    TomlTable element;
    element.definition = TomlDefinition::Defined;
    element.position = pos;
    ts.push_back (std::move (element));
    return &ts.back();
}

// Reads one header or pair per round, and the first error ends the loop. root is moved into the
// result at the very end, so a failed parse hands out no partial table.
TomlParseResult TomlParser::run()
{
    TomlParseResult result;
    if (length > tomlMaxText)
    {
        result.error = { TomlErrorKind::TextTooLong, 1, 1 };
        return result;
    }
    if (length >= 3 && at (0) == 0xEF && at (1) == 0xBB && at (2) == 0xBF)
    {
        result.error = { TomlErrorKind::ByteOrderMark, 1, 1 };
        return result;
    }
    const size_t bad = firstBadByte();
    // Treats the bad byte as the end of the text, so that syntax errors ahead of it can still be
    // found and reported first.
    end = bad;

    TomlTable root;
    TomlTable* current = &root;
    size_t headerParts = 0;
    while (more())
    {
        skipWhitespace();
        if (p >= end)
            break;
        const char c = text[p];
        if (c == '#')
        {
            skipComment();
            continue;
        }
        if (skipLineEnd())
            continue;
        if (c == '[')
        {
            const auto open = positionOf (p);
            const bool arrayOfTables = p + 1 < end && text[p + 1] == '[';
            p += arrayOfTables ? 2 : 1;
            std::vector<KeyPart> parts;
            if (! parseKey (parts, 0))
                break;
            if (arrayOfTables ? ! (p + 1 < end && text[p] == ']' && text[p + 1] == ']') : ! (p < end && text[p] == ']'))
            {
                fail (TomlErrorKind::BadHeader, p);
                break;
            }
            p += arrayOfTables ? 2 : 1;
            current = openTable (root, parts, arrayOfTables, open);
            if (current == nullptr)
                break;
            // Keys below the header count on from here: under [a.b], the key c.d reaches depth 4.
            headerParts = parts.size();
        }
        else
        {
            std::vector<KeyPart> parts;
            if (! parseKey (parts, headerParts))
                break;
            if (p >= end || text[p] != '=')
            {
                fail (TomlErrorKind::ExpectedEquals, p);
                break;
            }
            ++p;
            skipWhitespace();
            TomlValue value;
            if (! parseValue (value, headerParts + parts.size()))
                break;
            if (! insertPair (*current, parts, std::move (value)))
                break;
        }
        finishLine();
    }

    // Picks the earlier fault. An error right at the cut may come from the cut itself, such as a
    // string without its closing quote, so the bad byte is reported instead. Without a bad byte,
    // bad equals length, and an error at the very end of the text reaches the last branch.
    if (failed && errorOffset < bad)
    {
        result.error = { errorKind, positionOf (errorOffset).line, positionOf (errorOffset).column };
        return result;
    }
    if (bad < length)
    {
        const auto pos = positionOf (bad);
        result.error = { TomlErrorKind::BadByte, pos.line, pos.column };
        return result;
    }
    if (failed)
    {
        const auto pos = positionOf (errorOffset);
        result.error = { errorKind, pos.line, pos.column };
        return result;
    }
    result.ok = true;
    result.table = std::move (root);
    return result;
}

TomlParseResult parseToml (const char* text, size_t length)
{
    // Null is read as a text of length zero, whatever length says, and gives a successful result
    // with an empty table.
    if (text == nullptr)
        length = 0;
    TomlParser parser (text == nullptr ? "" : text, length);
    return parser.run();
}

} // namespace cabir
