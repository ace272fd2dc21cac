/*
 * Checks the text's encoding, nesting and size, parses it into a tree and converts that tree node
 * by node into juce::var. toVar calls itself once per level, so the depth check made before
 * parsing also bounds its stack use. A refusal at one step ends the work before the next, and the
 * caller's value is assigned only after the whole conversion has succeeded.
 */
#include "appkit/JsonValue.h"

#include "formats/JsonNesting.h"
#include "formats/Utf8.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace brightloom::appkit
{
namespace
{
using Json = nlohmann::ordered_json;

juce::var toVar (const Json& value)
{
    switch (value.type())
    {
        case Json::value_t::null:
            return {};
        case Json::value_t::boolean:
            return value.get<bool>();
        // The parser gives this type to negative integers: -5 becomes an int, while -3000000000 is
        // below the int range and becomes an int64.
        case Json::value_t::number_integer:
        {
            const auto i = value.get<std::int64_t>();
            if (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max())
                return static_cast<int> (i);
            return static_cast<juce::int64> (i);
        }
        // Integers without a minus sign arrive here: 2147483647 stays an int, 2147483648 becomes
        // an int64, and 9223372036854775808 no longer fits a signed 64-bit value, so it becomes a
        // double and may lose low digits.
        case Json::value_t::number_unsigned:
        {
            const auto u = value.get<std::uint64_t>();
            if (u <= std::uint64_t (std::numeric_limits<int>::max()))
                return static_cast<int> (u);
            if (u <= std::uint64_t (std::numeric_limits<std::int64_t>::max()))
                return static_cast<juce::int64> (u);
            return static_cast<double> (u);
        }
        case Json::value_t::number_float:
            return value.get<double>();
        case Json::value_t::string:
        {
            const auto& s = value.get_ref<const std::string&>();
            return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
        }
        case Json::value_t::array:
        {
            juce::Array<juce::var> list;
            list.ensureStorageAllocated (static_cast<int> (value.size()));
            for (const auto& element : value)
                list.add (toVar (element));
            return list;
        }
        case Json::value_t::object:
        {
            auto* object = new juce::DynamicObject();
            // The var takes its reference before members are added, so the object is freed if a
            // nested conversion throws.
            juce::var result (object);
            for (const auto& [key, member] : value.items())
                object->setProperty (juce::Identifier (juce::String::fromUTF8 (key.data(), static_cast<int> (key.size()))),
                                     toVar (member));
            return result;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    return {};
}
} // namespace

bool parseJsonValue (std::string_view text, int maxDepth, juce::var& out)
{
    if (! formats::isStrictUtf8 (text) || ! formats::nestsAtMost (text, maxDepth, formats::StrayClosers::count))
        return false;
    // Strings hold at most 2^31 bytes so that the framework's lengths can hold them.
    if (text.size() >= std::size_t (std::numeric_limits<int>::max()))
        return false;
    // The last argument turns parse exceptions off; a syntax error gives a discarded value
    // instead.
    auto parsed = Json::parse (text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded())
        return false;
    try
    {
        out = toVar (parsed);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}
} // namespace brightloom::appkit
