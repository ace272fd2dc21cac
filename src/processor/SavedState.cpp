#include "processor/SavedState.h"

#include "formats/BlockText.h"
#include "formats/XmlScan.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace zephyramp
{
namespace
{
// juce::AudioProcessor's magic number of its binary form of XML.
constexpr std::uint32_t xmlBlobMagic = 0x21324356;

std::uint32_t le32 (const unsigned char* p)
{
    return std::uint32_t (p[0]) | std::uint32_t (p[1]) << 8 | std::uint32_t (p[2]) << 16 | std::uint32_t (p[3]) << 24;
}

/** A binary value as the value tree writes it into XML: "base64:" before the attribute's name
    and the block's text form as its value, which must fit (formats/BlockText.h); an empty block
    is refused too. */
bool binaryAttributesFit (const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        if (! element.getAttributeName (i).startsWith ("base64:"))
            continue;
        if (! brightloom::formats::isFittingBlockText (element.getAttributeValue (i).toStdString()))
            return false;
    }
    for (auto* child : element.getChildIterator())
        if (! binaryAttributesFit (*child))
            return false;
    return true;
}

/** A parameter value as a saved state writes it: a decimal number, with an exponent of at most four
    digits after its leading zeros, that is finite. The framework's number reader accumulates the
    exponent in an int, so a longer one overflows before any range check. */
bool isPlainNumberText (const juce::String& text)
{
    const auto s = text.trim().toStdString();
    std::size_t i = 0;
    const auto digitsFrom = [&s] (std::size_t& at) {
        const auto start = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9')
            ++at;
        return at - start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    auto mantissa = digitsFrom (i);
    if (i < s.size() && s[i] == '.')
    {
        ++i;
        mantissa += digitsFrom (i);
    }
    if (mantissa == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        while (i < s.size() && s[i] == '0' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')
            ++i;
        const auto exponent = digitsFrom (i);
        if (exponent == 0 || exponent > 4)
            return false;
    }
    return i == s.size() && std::isfinite (std::strtod (s.c_str(), nullptr));
}

bool restorableNode (const juce::ValueTree& node)
{
    for (int i = 0; i < node.getNumProperties(); ++i)
    {
        const auto& value = node.getProperty (node.getPropertyName (i));
        if (const auto* block = value.getBinaryData(); block != nullptr && block->isEmpty())
            return false;
    }
    if (node.hasType ("PARAM") && node.hasProperty ("value"))
    {
        const auto& value = node["value"];
        if (value.isString() ? ! isPlainNumberText (value.toString()) : ! std::isfinite (static_cast<double> (value)))
            return false;
    }
    for (const auto& child : node)
        if (! restorableNode (child))
            return false;
    return true;
}
} // namespace

bool isRestorableTree (const juce::ValueTree& tree)
{
    return tree.isValid() && restorableNode (tree);
}

juce::ValueTree readStateText (std::string_view text)
{
    text = text.substr (0, text.find ('\0'));
    brightloom::formats::XmlScanLimits limits;
    limits.maxBytes = maxSavedStateBytes;
    if (! brightloom::formats::isSafeXml (text, limits))
        return {};
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    if (xml == nullptr || ! binaryAttributesFit (*xml))
        return {};
    auto tree = juce::ValueTree::fromXml (*xml);
    return isRestorableTree (tree) ? tree : juce::ValueTree();
}

juce::ValueTree readStateBlob (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (bytes == nullptr || size <= 8 || le32 (bytes) != xmlBlobMagic)
        return {};
    const auto length = le32 (bytes + 4);
    if (length == 0 || length > 0x7FFFFFFFu)
        return {};
    const auto available = std::min<std::size_t> (size - 8, length);
    return readStateText (std::string_view (reinterpret_cast<const char*> (bytes + 8), available));
}
} // namespace zephyramp
