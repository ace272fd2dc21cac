/*
 * Pins down which texts the XML scan lets through and which block texts, a byte count, a dot and
 * encoded characters, count as well formed. The first test runs a table of documents under the
 * default limits; the second tightens the limits one group at a time, then checks what the
 * attribute visitor is told and where the root's start tag ends. The last covers two checks on
 * block text, one loose and one exact.
 */
#include "formats/BlockText.h"
#include "formats/XmlScan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brightloom::formats;

namespace
{
// The text is a std::string so that a row can contain a NUL byte; that row passes its size, 3 + 1
// + 4 = 8.
struct Case
{
    const char* what;
    std::string text;
    bool safe;
};

// The result has its innermost element at depth `levels`, and its opening tags take 3 * levels
// characters, which the table uses to find the middle.
std::string nested (int levels)
{
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    for (int i = 0; i < levels; ++i)
        s += "</a>";
    return s;
}
} // namespace

TEST (XmlScan, AcceptsWhatTheFrameworkWritesAndRefusesWhatBreaksItsParser)
{
    // The depth rows place the default limit between 64 and 65. For the empty element, 63 nested
    // tags get <b/> inserted at 63 * 3 = 189, just inside the innermost one, and <r> around them
    // all makes 64 open levels with <b/> as the 65th. An element that closes itself therefore
    // counts as a level too.
    const Case cases[] {
        { "declaration, CR LF, attributes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<state a=\"1\" b='x y'>\r\n  <PARAM id=\"g\" value=\"0.5\"/>\r\n</state>\r\n", true },
        { "byte-order mark", "\xEF\xBB\xBF<a/>", true },
        { "comments before, inside and after", "<!-- c --><a><!-- d -->t<!-- e --></a>\n<!-- f -->\n", true },
        { "CDATA and text", "<a>x<![CDATA[<not markup> & ]]>y</a>", true },
        { "predefined and numeric references", "<a t=\"&amp;&lt;&gt;&quot;&apos;&#9;&#x10FFFF;\">&#233;&#xE9;</a>", true },
        { "UTF-8 text and names", "<a n=\"\xC3\xA9\xE2\x82\xAC\">\xF0\x9F\x8E\xB8</a>", true },
        { "processing instruction inside an element, then text", "<state chain=\"bass\"><?a?>x</state>", false },
        { "processing instruction after the root", "<a/><?x?>", false },
        { "document type", "<!DOCTYPE a><a/>", false },
        { "entity of a document type", "<!DOCTYPE s [<!ENTITY e \"<x/>\">]><s>&e;</s>", false },
        { "text ends inside a UTF-8 sequence", "<a>\xF0\x9F", false },
        { "overlong UTF-8", "<a>\xC0\xAF</a>", false },
        { "NUL byte", std::string ("<a>\0</a>", 8), false },
        { "unknown entity", "<a>&nbsp;</a>", false },
        { "upper-case entity", "<a>&AMP;</a>", false },
        { "reference to NUL", "<a>&#0;</a>", false },
        { "reference to a surrogate", "<a>&#xD800;</a>", false },
        { "reference beyond Unicode", "<a>&#x110000;</a>", false },
        { "reference without digits", "<a>&#;</a>", false },
        { "unterminated reference", "<a>&amp</a>", false },
        { "mismatched end tag", "<a><b></a></b>", false },
        { "unclosed root", "<a><b/>", false },
        { "text before the root", "x<a/>", false },
        { "two roots", "<a/><b/>", false },
        { "space after <", "< a/>", false },
        { "name starting with a digit", "<1a/>", false },
        { "attribute without quotes", "<a b=1/>", false },
        { "attribute without space", "<a b=\"1\"c=\"2\"/>", false },
        { "< in an attribute", "<a b=\"<\"/>", false },
        { "unterminated attribute", "<a b=\"1/>", false },
        { "unterminated comment", "<a><!-- x</a>", false },
        { "unterminated CDATA", "<a><![CDATA[x</a>", false },
        { "other markup inside", "<a><!ELEMENT x></a>", false },
        { "empty text", "", false },
        { "white space only", " \r\n", false },
        { "64 levels", nested (64), true },
        { "65 levels", nested (65), false },
        { "empty element at level 65", nested (63).insert (63 * 3, "<b/>").insert (0, "<r>") + "</r>", false },
        { "an attribute twice", "<a b=\"1\" c=\"2\" b=\"3\"/>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isSafeXml (c.text), c.safe) << c.what;
}

TEST (XmlScan, LimitsAndRootStartTag)
{
    XmlScanLimits small;
    small.maxBytes = 8;
    // Seven bytes against a limit of 8; the next text has nine.
    EXPECT_TRUE (isSafeXml ("<a></a>", small));
    EXPECT_FALSE (isSafeXml ("<ab></ab>", small));
    // At four bytes the text is within maxBytes, so it is the depth that refuses it: the root is
    // already level 1.
    small.maxDepth = 0;
    EXPECT_FALSE (isSafeXml ("<a/>", small));

    XmlScanLimits counted;
    counted.maxElements = 3;
    counted.maxAttributes = 2;
    counted.maxTotalAttributes = 3;
    // This text sits exactly on all three limits: elements a, b and c, two attributes on a, and
    // three in total. Each text after it goes over one limit only.
    EXPECT_TRUE (isSafeXml ("<a x=\"1\" y=\"2\"><b z=\"3\"/><c/></a>", counted));
    EXPECT_FALSE (isSafeXml ("<a><b/><c/><d/></a>", counted));                  // a fourth element
    EXPECT_FALSE (isSafeXml ("<a x=\"1\" y=\"2\" z=\"3\"/>", counted));        // three on one
    EXPECT_FALSE (isSafeXml ("<a x=\"1\" y=\"2\"><b z=\"3\" w=\"4\"/></a>", counted)); // four in all

    // The visitor sees every attribute with its element and its text as it stands.
    struct Seen : XmlAttributeVisitor
    {
        // The offset is that of the value's first byte in the whole text. Returning false makes
        // the scan refuse the document.
        bool attribute (std::size_t element, std::string_view name, std::string_view value, std::size_t offset) override
        {
            seen.push_back (std::to_string (element) + " " + std::string (name) + "=" + std::string (value) + "@" + std::to_string (offset));
            return name != "stop";
        }
        std::vector<std::string> seen;
    } seen;
    EXPECT_TRUE (isSafeXml ("<a x=\"1&amp;\"><b/>t<c y='' z=\">\"/></a>", {}, seen));
    // Elements are numbered from 0 in document order, so b uses up number 1 although it has no
    // attributes. References stay undecoded, and an empty value still has a place: y's is 25, the
    // position of its closing quote.
    EXPECT_EQ (seen.seen, (std::vector<std::string> { "0 x=1&amp;@6", "2 y=@25", "2 z=>@30" }));
    EXPECT_FALSE (isSafeXml ("<a stop=\"1\"/>", {}, seen));

    // The result is one past the start tag's >: 21 characters of declaration, a line feed and 18
    // characters of tag make 40.
    EXPECT_EQ (safeXmlRootStartEnd ("<?xml version=\"1.0\"?>\n<PROPERTIES x=\"1\">\n</PROPERTIES>"), 40u);
    EXPECT_EQ (safeXmlRootStartEnd ("<a/>"), 4u);
    // The root tag itself is sound here, but a refusal further on still gives 0.
    EXPECT_EQ (safeXmlRootStartEnd ("<a><?x?>y</a>"), 0u);
}

TEST (BlockText, CountsTheCharactersCanFill)
{
    struct Case
    {
        const char* text;
        bool fits;
    };
    // A character carries 6 bits, and a last partial byte is allowed: five characters give 30
    // bits, or 3.75 bytes, so a count of 4 fits and 5 does not. Zero is refused with or without
    // characters.
    for (const auto& c : { Case { "1.A", true }, Case { "3.AAAA", true }, Case { "4.AAAAAA", true }, Case { "4.AAAAA", true },
                           Case { "5.AAAAA", false }, Case { "0.", false }, Case { "0.AAAA", false }, Case { "-3.VMj", false },
                           Case { "2000000000.AAAA", false }, Case { "12345678901.A", false }, Case { "AAAA", false },
                           Case { ".AAAA", false }, Case { "1 .A", false }, Case { "", false } })
        EXPECT_EQ (isFittingBlockText (c.text), c.fits) << c.text;

    // Exactly what the framework writes: ceil(count * 8 / 6) characters of its alphabet.
    for (const auto& c : { Case { "1.AA", true }, Case { "3.AAAA", true }, Case { "4.A+.zAA", true }, Case { "1.A", false },
                           Case { "1.AAA", false }, Case { "3.AA&A", false }, Case { "0.", false } })
    {
        // One byte needs two characters here, so "1.A", which passed above, fails. Only the first
        // dot separates: in "4.A+.zAA" the second is one of the six characters that 32 bits need.
        std::uint64_t count = 0;
        EXPECT_EQ (isExactBlockText (c.text, count), c.fits) << c.text;
    }
}
