#include "processor/SavedState.h"

#include "formats/BlockText.h"
#include "formats/XmlScan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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
    // Parameters: each id once, and never far more of them than a processor has.
    std::vector<juce::String> ids;
    for (const auto& child : node)
        if (child.hasType ("PARAM") && child.hasProperty ("id"))
            ids.push_back (child["id"].toString());
    if (ids.size() > maxSavedParameters)
        return false;
    std::sort (ids.begin(), ids.end());
    if (std::adjacent_find (ids.begin(), ids.end()) != ids.end())
        return false;
    for (const auto& child : node)
        if (! restorableNode (child))
            return false;
    return true;
}

/** The binary values of a text ("base64:" before the attribute's name, the block's text form as
    its value), collected while the scan reads it: each exactly as the framework writes one, which
    also keeps the framework from sizing a block by a count its characters do not fill. */
class BinaryValues final : public brightloom::formats::XmlAttributeVisitor
{
public:
    struct Value
    {
        std::size_t element;
        std::string_view name; // with its prefix
        std::string_view text;
        std::size_t offset;
        bool kept;             // not larger than the largest a saved state carries
    };

    bool attribute (std::size_t element, std::string_view name, std::string_view value, std::size_t offset) override
    {
        if (! name.starts_with (binaryPrefix))
            return true;
        std::uint64_t count = 0;
        if (! brightloom::formats::isExactBlockText (value, count))
            return false;
        const bool kept = count <= maxSavedBinaryBytes;
        if (kept && (keptBytes += count) > maxSavedBinaryTotal)
            return false;
        values.push_back ({ element, name, value, offset, kept });
        textBytes += value.size();
        return true;
    }

    static constexpr std::string_view binaryPrefix = "base64:";
    std::vector<Value> values;
    std::uint64_t keptBytes = 0;
    std::size_t textBytes = 0;
};

/** Puts the binary values into the tree read from the text without them: each element that had
    one gets its properties again in their order, the placeholders (empty texts under the prefixed
    names) replaced by the decoded blocks, or left out for a block larger than a saved state
    carries. False when the tree does not match the text or a name would be there twice. */
bool putBinaryValues (juce::ValueTree& tree, const BinaryValues& binary)
{
    std::vector<juce::ValueTree> nodes; // in document order, as the scan numbered them
    std::vector<juce::ValueTree> stack { tree };
    while (! stack.empty())
    {
        auto node = stack.back();
        stack.pop_back();
        nodes.push_back (node);
        for (int i = node.getNumChildren(); --i >= 0;)
            stack.push_back (node.getChild (i));
    }
    if (binary.values.back().element >= nodes.size())
        return false;

    for (std::size_t v = 0; v < binary.values.size();)
    {
        const auto element = binary.values[v].element;
        auto& node = nodes[element];
        std::vector<std::pair<juce::Identifier, juce::var>> properties;
        for (int i = 0; i < node.getNumProperties(); ++i)
        {
            const auto name = node.getPropertyName (i);
            const auto& value = binary.values[std::min (v, binary.values.size() - 1)];
            if (v < binary.values.size() && value.element == element
                && name.toString() == juce::String::fromUTF8 (value.name.data(), static_cast<int> (value.name.size())))
            {
                if (value.kept)
                {
                    juce::MemoryBlock block;
                    block.fromBase64Encoding (juce::String::fromUTF8 (value.text.data(), static_cast<int> (value.text.size())));
                    properties.emplace_back (name.toString().substring (static_cast<int> (BinaryValues::binaryPrefix.size())),
                                             juce::var (std::move (block)));
                }
                ++v;
            }
            else
            {
                properties.emplace_back (name, node.getProperty (name));
            }
        }
        if (v < binary.values.size() && binary.values[v].element == element)
            return false; // a binary value the tree does not hold
        std::vector<juce::String> names;
        for (const auto& p : properties)
            names.push_back (p.first.toString());
        std::sort (names.begin(), names.end());
        if (std::adjacent_find (names.begin(), names.end()) != names.end())
            return false;
        node.removeAllProperties (nullptr);
        for (const auto& p : properties)
            node.setProperty (p.first, p.second, nullptr);
    }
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
    limits.maxElements = maxSavedElements;
    limits.maxAttributes = maxSavedAttributes;
    limits.maxTotalAttributes = maxSavedTotalAttributes;
    BinaryValues binary;
    if (! brightloom::formats::isSafeXml (text, limits, binary) || text.size() - binary.textBytes > maxSavedTreeText)
        return {};

    // The framework reads the text without the binary values, which are decoded one at a time
    // afterwards: what it holds of the text, twice over, is only the tree's own.
    std::string skeleton;
    if (! binary.values.empty())
    {
        skeleton.reserve (text.size() - binary.textBytes);
        std::size_t at = 0;
        for (const auto& v : binary.values)
        {
            skeleton.append (text.substr (at, v.offset - at));
            at = v.offset + v.text.size();
        }
        skeleton.append (text.substr (at));
    }
    const std::string_view treeText = binary.values.empty() ? text : std::string_view (skeleton);
    auto xml = juce::parseXML (juce::String::fromUTF8 (treeText.data(), static_cast<int> (treeText.size())));
    skeleton = {};
    if (xml == nullptr)
        return {};
    auto tree = juce::ValueTree::fromXml (*xml);
    xml.reset();
    if (! binary.values.empty() && ! putBinaryValues (tree, binary))
        return {};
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
