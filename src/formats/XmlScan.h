#pragma once

// The strict pre-scan run before the framework's XML parser reads outside text. That parser
// loops forever on a processing instruction inside an element followed by text, reads past the
// end of a text that ends inside a broken UTF-8 sequence, expands entities a document type
// declares, and recurses once per element level. The scan accepts the plain XML the framework
// itself writes and refuses everything else before the parser sees it.

#include <cstddef>
#include <string_view>

namespace brightloom::formats
{
struct XmlScanLimits
{
    std::size_t maxBytes = std::size_t (64) << 20;
    int maxDepth = 64;   // element levels, the root counting one
};

/** True when the text is one well-formed element of the accepted form:
    - strict UTF-8 without NUL bytes, at most maxBytes, an optional UTF-8 byte-order mark first;
    - before the root element only white space, comments and processing instructions (the XML
      declaration among them); after it only white space and comments; no document type;
    - ASCII names (a letter, "_" or ":" first, then letters, digits, "_", ":", "." or "-"), quoted
      attribute values without "<", and end tags that close the element they end;
    - inside elements text, comments, CDATA sections and elements, nested at most maxDepth deep,
      and no processing instruction or other markup;
    - references only to the five predefined entities (lower case) and to characters by decimal or
      hexadecimal number that are neither 0, nor surrogates, nor above U+10FFFF.
    Linear in the text; any thread. */
bool isSafeXml (std::string_view text, const XmlScanLimits& limits = {}) noexcept;

/** Where the root element's start tag ends (the offset just past its ">"), or 0 when isSafeXml
    refuses the text. */
std::size_t safeXmlRootStartEnd (std::string_view text, const XmlScanLimits& limits = {}) noexcept;
} // namespace brightloom::formats
