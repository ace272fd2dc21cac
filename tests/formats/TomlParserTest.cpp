/*
 * Tests the TOML parser from several sides: accepted documents are compared with the tree toml++
 * builds from the same text, refused ones with a fixed error kind and position, and the size
 * limits with texts on and just past the edge. The accepted language is a subset of TOML, so a
 * refusal by our parser alone is no contradiction, while accepting something toml++ refuses or
 * reads differently is. Parsed trees also go through the measuring pass, which has to agree with
 * the writer. The last test feeds in damaged documents and checks whichever ones still parse.
 */
#include "TomlTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using cabir::TomlErrorKind;
using cabir::TomlValue;

namespace
{
// The length is passed along with the pointer, so the end of the text comes from the string's size
// and not from a terminator.
cabir::TomlParseResult parse (const std::string& text) { return cabir::parseToml (text.data(), text.size()); }

// Joins pieces without operator+ on temporaries, which trips a false -Wrestrict in GCC 12.
std::string cat (std::initializer_list<std::string_view> pieces)
{
    std::string out;
    for (auto p : pieces)
        out.append (p);
    return out;
}

std::string repeat (const std::string& s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// Holds no expected tree: the reference parser supplies it from the same text.
struct Accepted
{
    const char* what;
    std::string text;
};
} // namespace

// Every accepted document must mean to the reference parser exactly what it means to ours.
TEST (TomlParser, AcceptedDocumentsMatchReference)
{
    // Several cases sit right on a limit whose other side is in the refused list. For example
    // 9007199254740.992 has three decimals and scales to 9007199254740992, which is 2 to the power
    // 53; one thousandth more is refused. Likewise 16 key parts and a 256-byte key pass here,
    // while 17 parts and 257 bytes do not.
    const Accepted cases[] = {
        { "empty", "" },
        { "comments and blank lines", "# one\n\n   # two\n\t\n" },
        { "scalars", "a = 1\nb = -7\nc = +1\nd = 1_000\ne = -0\nf = true\ng = false\nh = \"x\"\n" },
        { "decimals", "a = 0.05\nb = 1.0\nc = -0.0\nd = 3.141592653\ne = -12.5\nf = 1_0.0_1\ng = 9007199254740.992\n" },
        { "integer limits", "a = 9223372036854775807\nb = -9223372036854775808\n" },
        { "crlf", "a = 1\r\n[t]\r\nb = \"x\"\r\n" },
        { "no final line end", "a = 1" },
        { "escapes", "a = \"\\\"\\\\\\b\\f\\n\\r\\t\"\nb = \"\\u00e9\\U0001F600\"\nc = \"tab\tin\"\nd = \"h\xC3\xA9\"\n" },
        { "multi-line strings", "a = \"\"\"\nline one\nline two\"\"\"\nb = \"\"\"one \\\n    two\"\"\"\nc = \"\"\"q\"\"\"\"\"\n"
                                "d = \"\"\"\r\ncr\r\nlf\"\"\"\n" },
        { "quoted and dotted keys", "\"a b\" = 1\n\"\" = 2\nx . y = 3\nx.\"z.w\" = 4\n-_- = 5\n" },
        { "tables", "[mic.a]\non = true\n[mic.b]\non = false\n[eq]\nhigh_pass = 80\n" },
        { "header after sub-table", "[x.y]\na = 1\n[x]\nb = 2\n" },
        { "dotted then sibling", "a.b.c = 1\na.d = 2\n" },
        { "header then parent", "[mic.a]\nx = 1\n[mic]\ny = 2\n" },
        { "arrays", "a = [1, 2, ]\nb = [\n  \"x\", # note\n  \"y\"\n]\nc = []\nd = [true]\ne = [1.5, 2.0]\n" },
        { "inline tables", "mic = { a = { on = true, x = 0.5 }, b = { on = false } }\ne = {}\n" },
        { "array of inline tables", "p = [{ a = 1 }, { a = 2, b = [1,\n 2] }]\n" },
        { "arrays of tables", "[[p]]\na = 1\n[[p]]\na = 2\n[p.q]\nz = 3\n[[p.r]]\nw = 4\n" },
        { "16 key parts", "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p = 1\n" },
        { "256-byte key", cat ({ repeat ("k", 256), " = 1\n" }) },
        { "whitespace in headers", "[ a . \"b\" ]  # c\nx=1\n[[ p ]]\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto ours = parse (c.text);
        // An ASSERT leaves the whole test, so the cases after a failing one do not run. That is
        // needed here because the table is only worth comparing after a successful parse.
        ASSERT_TRUE (ours.ok) << "error kind " << int (ours.error.kind) << " at " << ours.error.line << ":" << ours.error.column;
        // Declared outside the try block because the comparison below still needs it.
        toml::table ref;
        try
        {
            ref = toml::parse (c.text);
        }
        catch (const toml::parse_error& e)
        {
            FAIL() << "reference refused: " << e.description();
        }
        // The result is the path of the first difference, so comparing it with an empty string
        // makes a failure print where the trees part.
        EXPECT_EQ (tomltest::compareTable (ours.table, ref, ""), "");
        // These documents are small enough that their written form must also stay inside the
        // limits.
        cabir::TomlMeasure measure;
        EXPECT_TRUE (measure.measureTable (ours.table));
    }
}

TEST (TomlParser, NumbersAndStringsAreHeldExactly)
{
    // A decimal is kept as a scaled integer, not as a double: 0.05 becomes value 5 with 2
    // decimals, and 1.0 becomes 10 with 1 decimal, so the trailing zero survives. An integer 0
    // cannot carry a sign, hence the separate negativeZero flag for -0.0. Without a decimal point,
    // -0 is simply the integer 0.
    const auto r = parse ("a = 0.05\nb = -0.0\nc = 1.0\nd = \"\\u00E9\"\ne = -0\n");
    ASSERT_TRUE (r.ok);
    const auto& a = r.table.find ("a")->asDecimal();
    EXPECT_EQ (a.value, 5);
    EXPECT_EQ (a.decimals, 2);
    const auto& b = r.table.find ("b")->asDecimal();
    EXPECT_EQ (b.value, 0);
    EXPECT_EQ (b.decimals, 1);
    EXPECT_TRUE (b.negativeZero);
    EXPECT_EQ (r.table.find ("c")->asDecimal().value, 10);
    EXPECT_EQ (r.table.find ("d")->asString(), "\xC3\xA9");
    EXPECT_EQ (r.table.find ("e")->tag(), TomlValue::Integer);
    EXPECT_EQ (r.table.find ("e")->asInteger(), 0);
}

TEST (TomlParser, PositionsCountLinesAndCodePoints)
{
    const auto r = parse ("a = 1\n\"\xC3\xA9\" = \"\xC3\xA9\" \n  [t]\n  k = [1, 2]\n");
    ASSERT_TRUE (r.ok);
    const auto& e = r.table.entries[1];
    EXPECT_EQ (e.keyPosition.line, 2u);
    EXPECT_EQ (e.keyPosition.column, 1u);
    EXPECT_EQ (e.value.position.line, 2u);
    EXPECT_EQ (e.value.position.column, 7u);  // the two-byte letter counts as one column
    const auto& t = r.table.find ("t")->asTable();
    EXPECT_EQ (t.definition, cabir::TomlDefinition::Defined);
    EXPECT_EQ (t.find ("k")->position.line, 4u);
    EXPECT_EQ (t.find ("k")->position.column, 7u);
}

TEST (TomlParser, TableDefinitionStates)
{
    // The state records how a table came to exist, which decides whether a later header may open
    // it. Dotted keys make a and b Dotted, and a later [a] is refused; [x.y] makes x only
    // Implicit, so a later [x] is still accepted. Both outcomes are covered by the accepted and
    // refused lists.
    const auto r = parse ("a.b.c = 1\n[x.y]\n[i]\nt = { u = 1 }\n");
    ASSERT_TRUE (r.ok);
    EXPECT_EQ (r.table.find ("a")->asTable().definition, cabir::TomlDefinition::Dotted);
    EXPECT_EQ (r.table.find ("a")->asTable().find ("b")->asTable().definition, cabir::TomlDefinition::Dotted);
    EXPECT_EQ (r.table.find ("x")->asTable().definition, cabir::TomlDefinition::Implicit);
    const auto& t = r.table.find ("i")->asTable().find ("t")->asTable();
    EXPECT_TRUE (t.isInline);
    EXPECT_EQ (t.definition, cabir::TomlDefinition::Inline);
}

namespace
{
// Line and column both count from one, and the column counts code points.
struct Refused
{
    const char* what;
    std::string text;
    TomlErrorKind kind;
    uint32_t line;
    uint32_t column;
};
} // namespace

// Documents outside the accepted subset, with the kind and position of the error.
TEST (TomlParser, RefusedDocumentsReportTheirPosition)
{
    // The position is that of the offending part, not of the line's start. With 17 key parts,
    // sixteen letters and their dots fill 32 columns, so the error is at column 33. Under [z] the
    // header's part counts too, so the sixteenth part of the key is already one too many, at
    // column 31. When the text ends too early, the position is just past its last character. The
    // byte-order mark is a literal of its own because the letter a after it would otherwise be
    // read as another hex digit of the escape.
    const Refused cases[] = {
        { "byte-order mark", "\xEF\xBB\xBF" "a = 1\n", TomlErrorKind::ByteOrderMark, 1, 1 },
        { "lone CR in a comment", "a = 1 # x\ry\n", TomlErrorKind::BadByte, 1, 10 },
        { "lone CR in a string", "a = \"x\ry\"\n", TomlErrorKind::BadByte, 1, 7 },
        { "control byte", "a = 1\nb = \"\x01\"\n", TomlErrorKind::BadByte, 2, 6 },
        { "DEL", "a = 1\x7F\n", TomlErrorKind::BadByte, 1, 6 },
        { "malformed UTF-8", "a = \"\xC3\"\n", TomlErrorKind::BadByte, 1, 6 },
        { "overlong UTF-8", "a = \"\xC0\xAF\"\n", TomlErrorKind::BadByte, 1, 6 },
        { "encoded surrogate", "a = \"\xED\xA0\x80\"\n", TomlErrorKind::BadByte, 1, 6 },
        { "parse error before a bad byte", "a = \n\x01", TomlErrorKind::MissingValue, 1, 5 },
        { "literal string", "a = 'x'\n", TomlErrorKind::BadValue, 1, 5 },
        { "literal key", "'a' = 1\n", TomlErrorKind::BadKey, 1, 1 },
        { "exponent", "a = 1e3\n", TomlErrorKind::BadNumber, 1, 5 },
        { "inf", "a = inf\n", TomlErrorKind::BadValue, 1, 5 },
        { "signed nan", "a = +nan\n", TomlErrorKind::BadNumber, 1, 5 },
        { "date", "d = 1979-05-27\n", TomlErrorKind::BadNumber, 1, 5 },
        { "time", "d = 07:32:00\n", TomlErrorKind::BadNumber, 1, 5 },
        { "hex", "a = 0x1F\n", TomlErrorKind::BadNumber, 1, 5 },
        { "leading zero", "a = 007\n", TomlErrorKind::BadNumber, 1, 5 },
        { "zero underscore", "a = 0_7\n", TomlErrorKind::BadNumber, 1, 5 },
        { "doubled underscore", "a = 1__0\n", TomlErrorKind::BadNumber, 1, 5 },
        { "trailing underscore", "a = 10_\n", TomlErrorKind::BadNumber, 1, 5 },
        { "trailing point", "a = 1.\n", TomlErrorKind::BadNumber, 1, 5 },
        { "leading point", "a = .5\n", TomlErrorKind::BadValue, 1, 5 },
        { "ten fraction digits", "a = 0.1234567890\n", TomlErrorKind::BadNumber, 1, 5 },
        { "integer overflow", "a = 9223372036854775808\n", TomlErrorKind::NumberOutOfRange, 1, 5 },
        { "scaled decimal too big", "a = 9007199254740.993\n", TomlErrorKind::NumberOutOfRange, 1, 5 },
        { "missing value", "a =\n", TomlErrorKind::MissingValue, 1, 4 },
        { "missing equals", "a 1\n", TomlErrorKind::ExpectedEquals, 1, 3 },
        { "empty bare key part", "a..b = 1\n", TomlErrorKind::BadKey, 1, 3 },
        { "257-byte key", cat ({ repeat ("k", 257), " = 1\n" }), TomlErrorKind::KeyTooLong, 1, 1 },
        { "17 key parts", "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q = 1\n", TomlErrorKind::TooManyKeyParts, 1, 33 },
        { "16 key parts under a header", "[z]\na.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p = 1\n", TomlErrorKind::TooManyKeyParts, 2, 31 },
        { "line end in a string", "a = \"x\ny\"\n", TomlErrorKind::BadString, 1, 7 },
        { "unclosed string", "a = \"x", TomlErrorKind::BadString, 1, 7 },
        { "unclosed multi-line string", "a = \"\"\"x\n", TomlErrorKind::BadString, 2, 1 },
        { "bad escape", "a = \"\\q\"\n", TomlErrorKind::BadEscape, 1, 6 },
        { "short unicode escape", "a = \"\\u12\"\n", TomlErrorKind::BadEscape, 1, 6 },
        { "surrogate escape", "a = \"\\uD800\"\n", TomlErrorKind::BadEscape, 1, 6 },
        { "escape beyond unicode", "a = \"\\U00110000\"\n", TomlErrorKind::BadEscape, 1, 6 },
        { "backslash and blank without line end", "a = \"\"\"x\\ y\"\"\"\n", TomlErrorKind::BadEscape, 1, 9 },
        { "mixed array", "a = [1, \"a\"]\n", TomlErrorKind::MixedArray, 1, 9 },
        { "integer and float", "a = [1, 2.0]\n", TomlErrorKind::MixedArray, 1, 9 },
        { "nested array", "a = [[1], [2]]\n", TomlErrorKind::BadArray, 1, 6 },
        { "missing comma", "a = [1 2]\n", TomlErrorKind::BadArray, 1, 8 },
        { "unclosed array", "a = [1,\n", TomlErrorKind::BadArray, 2, 1 },
        { "inline comma before brace", "a = { b = 1, }\n", TomlErrorKind::BadInlineTable, 1, 14 },
        { "inline over two lines", "a = { b = 1,\n c = 2 }\n", TomlErrorKind::BadInlineTable, 1, 13 },
        { "comment in inline table", "a = { b = 1 # x\n}\n", TomlErrorKind::BadInlineTable, 1, 13 },
        { "missing header bracket", "[a\nb = 1\n", TomlErrorKind::BadHeader, 1, 3 },
        { "split array header brackets", "[[a] ]\n", TomlErrorKind::BadHeader, 1, 4 },
        { "text after a pair", "a = 1 b = 2\n", TomlErrorKind::TrailingText, 1, 7 },
        { "text after a header", "[a] b\n", TomlErrorKind::TrailingText, 1, 5 },
        { "duplicate key", "a = 1\na = 2\n", TomlErrorKind::DuplicateKey, 2, 1 },
        { "table defined twice", "[x]\n[x]\n", TomlErrorKind::BadRedefinition, 2, 2 },
        { "header after dotted keys", "a.b.c = 1\n[a.b]\n", TomlErrorKind::BadRedefinition, 2, 4 },
        { "header for a dotted parent", "a.b.c = 1\n[a]\n", TomlErrorKind::BadRedefinition, 2, 2 },
        { "dotted key into a defined table", "[a.b]\n[a]\nb.c = 1\n", TomlErrorKind::BadRedefinition, 3, 1 },
        { "dotted mic.a then header", "mic.a.on = true\n[mic.a]\n", TomlErrorKind::BadRedefinition, 2, 6 },
        { "key into an inline table", "a = { b = 1 }\n[a]\n", TomlErrorKind::BadRedefinition, 2, 2 },
        { "header over a value", "a = 1\n[a.b]\n", TomlErrorKind::BadRedefinition, 2, 2 },
        { "array header over an inline array", "p = [{ a = 1 }]\n[[p]]\n", TomlErrorKind::BadRedefinition, 2, 3 },
        { "array header over a table", "[p]\n[[p]]\n", TomlErrorKind::BadRedefinition, 2, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = parse (c.text);
        // Stops here if the text was accepted, since the error fields below describe a refusal
        // only.
        ASSERT_FALSE (r.ok);
        // Casting to int lets a mismatch print as two plain numbers.
        EXPECT_EQ (int (r.error.kind), int (c.kind));
        EXPECT_EQ (r.error.line, c.line);
        EXPECT_EQ (r.error.column, c.column);
    }
}

TEST (TomlParser, TextAndStringSizeLimits)
{
    // Exactly 1 MiB parses; one byte more fails before any parsing.
    std::string text = cat ({ "a = \"", std::string (65536, 'x'), "\"\n" });
    // The string above is at its own limit of 65536 bytes. A single comment line fills the rest:
    // the hash sign and the line end take two bytes, so the filler is two shorter than the gap.
    const size_t comments = cabir::tomlMaxText - text.size();
    text += cat ({ "#", std::string (comments - 2, 'c'), "\n" });
    ASSERT_EQ (text.size(), cabir::tomlMaxText);
    EXPECT_TRUE (parse (text).ok);
    // A blank line would be valid at this point, so only the total size can cause the refusal.
    text.push_back ('\n');
    const auto over = parse (text);
    ASSERT_FALSE (over.ok);
    EXPECT_EQ (over.error.kind, TomlErrorKind::TextTooLong);

    // One byte longer than the string accepted above, in a text far below the total limit.
    const auto longString = parse (cat ({ "a = \"", std::string (65537, 'x'), "\"\n" }));
    ASSERT_FALSE (longString.ok);
    EXPECT_EQ (longString.error.kind, TomlErrorKind::StringTooLong);

    // The refused list tests this limit with a bare key; a quoted key has to obey it as well.
    const auto longQuotedKey = parse (cat ({ "\"", std::string (257, 'k'), "\" = 1\n" }));
    ASSERT_FALSE (longQuotedKey.ok);
    EXPECT_EQ (longQuotedKey.error.kind, TomlErrorKind::KeyTooLong);
}

TEST (TomlParser, ItemAndElementLimits)
{
    // 65536 items are accepted: 65535 pairs in a table plus the table itself.
    std::string ok = "[t]\n";
    for (int i = 0; i < 65535; ++i)
        ok += cat ({ "k", std::to_string (i), "=1\n" });
    EXPECT_TRUE (parse (ok).ok);
    // This pair would be item 65537.
    const auto over = parse (ok + "z=1\n");
    ASSERT_FALSE (over.ok);
    EXPECT_EQ (over.error.kind, TomlErrorKind::TooManyItems);

    // A trailing comma is allowed, so closing the bracket right after the loop gives exactly 65536
    // elements, and one more 1 gives 65537. The elements cannot count as items of the document:
    // together with the pair itself they would already exceed the 65536 items allowed.
    std::string elements = "a = [";
    for (int i = 0; i < 65536; ++i)
        elements += "1,";
    EXPECT_TRUE (parse (elements + "]\n").ok);
    const auto tooMany = parse (elements + "1]\n");
    ASSERT_FALSE (tooMany.ok);
    EXPECT_EQ (tooMany.error.kind, TomlErrorKind::TooManyElements);
}

// The parser accepts trees that the serializer would write longer than 1 MiB; the limits pass
// refuses them.
TEST (TomlParser, LimitsPassMeasuresTheWrittenForm)
{
    // A long dotted key is written as one header per level, each repeating the path so far.
    std::string text;
    // Each line has 16 key parts, the most allowed, and its own first part, so no two lines share
    // a table. The first 15 parts become nested tables, a depth the writer still accepts. Their
    // headers repeat 251 * (1 + 2 + ... + 14) = 26355 bytes of path, and 40 lines of that make
    // 1054200 bytes, above 1 MiB, although the source text is only about 150000 bytes.
    for (int i = 0; i < 40; ++i)
    {
        text += cat ({ "k", std::to_string (i) });
        for (int part = 1; part < 16; ++part)
            text += cat ({ ".", std::string (250, char ('a' + part)) });
        text += " = 1\n";
    }
    // Makes sure that the parser's own size check is not what refuses this text.
    ASSERT_LT (text.size(), cabir::tomlMaxText);
    const auto r = parse (text);
    ASSERT_TRUE (r.ok);
    cabir::TomlMeasure measure;
    EXPECT_FALSE (measure.measureTable (r.table));

    // The measured length is exactly what the writer produces.
    const auto small = parse ("b = 1\n[a.b]\nc = \"x\\ty\"\np = [{ q = 1 }]\n[[r]]\n");
    ASSERT_TRUE (small.ok);
    cabir::TomlMeasure m;
    ASSERT_TRUE (m.measureTable (small.table));
    cabir::TomlWriter w;
    w.writeTable (small.table, "", 0);
    ASSERT_FALSE (w.failed);
    // Measuring and writing are separate passes over the same tree. A change to the written form
    // has to be made in both, or the length or item count drifts apart here.
    EXPECT_EQ (m.length, w.out.size());
    EXPECT_EQ (m.items, w.items);
}

// Random damage to valid documents: whatever we still accept, the reference reader must accept
// with the same meaning, and nothing may crash.
TEST (TomlParser, DamagedDocumentsNeverMisread)
{
    // Both seeds are valid before any damage. The first uses headers and decimals with trailing
    // zeros, the second inline tables, escapes, multi-line strings and arrays of tables.
    const std::string seeds[] = {
        "name = \"ROCK \xC2\xB7 X\"\ncabir = 1\nbox = \"4x10-classic\"\nblend = 0.500\n\n[mic.a]\non = true\nx = -0.300\n"
        "\n[mic.b]\nmodel = \"u87\"\nshift = 0.000\n\n[eq.bell1]\nhz = 250\nq = 1.00\n",
        "a = [1, 2, 3]\nt = { x = \"\\u00e9\", y = [true, false] }\n[[p]]\nq = \"\"\"\nm\"\"\"\n[p.r]\ns = -0.0\n",
    };
    // Mostly characters with a meaning in TOML, so that an edit is likely to hit the grammar. The
    // last two are the separate bytes of one UTF-8 letter; a single one of them usually leaves
    // malformed text.
    const char alphabet[] = "[]{}=.,\"'#\\ \n\r\t0123456789-+_abefnrtuxyz\xC3\xA9";
    // A fixed start makes each run produce the same documents, so a failure can be repeated. It
    // must not be zero, because shifts and exclusive-ors of zero stay zero.
    uint32_t state = 12345;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    int accepted = 0;
    for (int n = 0; n < 6000; ++n)
    {
        std::string text = seeds[n % 2];
        const int edits = 1 + static_cast<int> (next() % 3);
        for (int e = 0; e < edits; ++e)
        {
            // The position may equal the size, which lets an insertion append at the end. Erasing
            // and replacing need an existing character and do nothing there. The added one also
            // keeps the divisor above zero.
            const size_t at = next() % (text.size() + 1);
            // The size of the array includes the terminating null, which is left out of the
            // choice.
            const char c = alphabet[next() % (sizeof (alphabet) - 1)];
            switch (next() % 3)
            {
                case 0: text.insert (text.begin() + static_cast<long> (at), c); break;
                case 1: if (at < text.size()) text.erase (at, 1); break;
                default: if (at < text.size()) text[at] = c; break;
            }
        }
        const auto ours = parse (text);
        // Refusing damaged text is a correct result, so there is nothing to compare.
        if (! ours.ok)
            continue;
        ++accepted;
        toml::table ref;
        try
        {
            ref = toml::parse (text);
        }
        catch (const toml::parse_error& e)
        {
            ADD_FAILURE() << "reference refused what we accept:\n" << text << "\n" << e.description();
            // The reference table is still empty here, and comparing it would only add a second,
            // misleading failure.
            continue;
        }
        EXPECT_EQ (tomltest::compareTable (ours.table, ref, ""), "") << text;
    }
    // Without this a parser that refused everything would pass, since the loop checks accepted
    // documents only.
    EXPECT_GT (accepted, 100);
}
