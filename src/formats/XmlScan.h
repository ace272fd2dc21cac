#pragma once

// The strict pre-scan run before the framework's XML parser reads outside text. That parser
// loops forever on a processing instruction inside an element followed by text, reads past the
// end of a text that ends inside a broken UTF-8 sequence, expands entities a document type
// declares, and recurses once per element level; and a reader of its tree looks each attribute up
// by walking the list before it. The scan accepts the plain XML the framework itself writes, of a
// size its callers can take, and refuses everything else before the parser sees it.

#include <cstddef>
#include <string_view>

namespace brightloom::formats
{
struct XmlScanLimits
{
    std::size_t maxBytes = std::size_t (64) << 20;
    int maxDepth = 64;                                  // element levels, the root counting one
    std::size_t maxElements = std::size_t (1) << 16;    // in the whole text, the root among them
    int maxAttributes = 256;                            // of one element
    std::size_t maxTotalAttributes = std::size_t (1) << 16;
};

/** Told of every attribute of an accepted form, in the order of the text. */
class XmlAttributeVisitor
{
public:
    virtual ~XmlAttributeVisitor() = default;
    /** `element` numbers the elements in the order their start tags come (the root is 0); `value`
        is the text between the quotes as it stands (references unreplaced), starting at `offset`
        in the text. False refuses the text. */
    virtual bool attribute (std::size_t element, std::string_view name, std::string_view value, std::size_t offset) = 0;
};

/** True when the text is one well-formed element of the accepted form:
    - strict UTF-8 without NUL bytes, at most maxBytes, an optional UTF-8 byte-order mark first;
    - before the root element only white space, comments and processing instructions (the XML
      declaration among them); after it only white space and comments; no document type;
    - ASCII names (a letter, "_" or ":" first, then letters, digits, "_", ":", "." or "-"), quoted
      attribute values without "<", and end tags that close the element they end;
    - at most maxElements elements, each with at most maxAttributes attributes of distinct names,
      and at most maxTotalAttributes attributes in all;
    - inside elements text, comments, CDATA sections and elements, nested at most maxDepth deep,
      and no processing instruction or other markup;
    - references only to the five predefined entities (lower case) and to characters by decimal or
      hexadecimal number that are neither 0, nor surrogates, nor above U+10FFFF.
    Linear in the text; any thread. The visitor, when given, is told of every attribute. */
bool isSafeXml (std::string_view text, const XmlScanLimits& limits = {}) noexcept;
bool isSafeXml (std::string_view text, const XmlScanLimits& limits, XmlAttributeVisitor& visitor) noexcept;

/** Where the root element's start tag ends (the offset just past its ">"), or 0 when isSafeXml
    refuses the text. */
std::size_t safeXmlRootStartEnd (std::string_view text, const XmlScanLimits& limits = {}) noexcept;
} // namespace brightloom::formats
