/*
 * Compares a tree from our TOML parser with the one toml++ built from the same text. compareTable
 * and compareValue call each other down the tree, extending the path as they go, and stop at the
 * first difference. An empty result means equal, so callers must treat any text as a failure.
 */
#pragma once

#include "formats/Toml.h"

#include <toml++/toml.h>

#include <cmath>
#include <string>

namespace tomltest
{

// decimals must lie in 0 to 9, the range of the table. Value 5 with 2 decimals gives 5 / 100. As
// long as the value is at most 2 to the power 53, both operands are exact, so the single division
// rounds to the double nearest the written number and can be compared with ==.
inline double decimalToDouble (const cabir::TomlDecimal& d)
{
    static const double pow10[] = { 1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9 };
    return d.negativeZero ? -0.0 : static_cast<double> (d.value) / pow10[d.decimals];
}

// Empty when our tree and the reference tree hold the same keys, kinds and values; otherwise the
// path of the first difference.
std::string compareTable (const cabir::TomlTable& ours, const toml::table& ref, const std::string& path);

inline std::string compareValue (const cabir::TomlValue& ours, const toml::node& ref, const std::string& path)
{
    using cabir::TomlValue;
    switch (ours.tag())
    {
        case TomlValue::String:
            return ref.is_string() && ref.as_string()->get() == ours.asString() ? "" : path;
        case TomlValue::Integer:
            return ref.is_integer() && ref.as_integer()->get() == ours.asInteger() ? "" : path;
        case TomlValue::Decimal:
        {
            if (! ref.is_floating_point())
                return path;
            const double a = decimalToDouble (ours.asDecimal()), b = ref.as_floating_point()->get();
            // -0.0 == 0.0 holds, so the sign needs its own check.
            return a == b && std::signbit (a) == std::signbit (b) ? "" : path;
        }
        case TomlValue::Boolean:
            return ref.is_boolean() && ref.as_boolean()->get() == ours.asBoolean() ? "" : path;
        case TomlValue::Array:
        {
            // Equal sizes are settled first, so each index below exists in both arrays.
            if (! ref.is_array() || ref.as_array()->size() != ours.asArray().size())
                return path;
            for (size_t i = 0; i < ours.asArray().size(); ++i)
                if (auto d = compareValue (ours.asArray()[i], *ref.as_array()->get (i), path + "[" + std::to_string (i) + "]");
                    ! d.empty())
                    return d;
            return "";
        }
        case TomlValue::Table:
            return ref.is_table() ? compareTable (ours.asTable(), *ref.as_table(), path) : path;
        case TomlValue::TableArray:
        {
            if (! ref.is_array() || ref.as_array()->size() != ours.asTables().size())
                return path;
            for (size_t i = 0; i < ours.asTables().size(); ++i)
            {
                const auto* t = ref.as_array()->get (i);
                // toml++ keeps arrays of tables in its ordinary array type, so each element's kind
                // has to be checked.
                if (t == nullptr || ! t->is_table())
                    return path;
                if (auto d = compareTable (ours.asTables()[i], *t->as_table(), path + "[" + std::to_string (i) + "]"); ! d.empty())
                    return d;
            }
            return "";
        }
        default:
            return path;
    }
}

inline std::string compareTable (const cabir::TomlTable& ours, const toml::table& ref, const std::string& path)
{
    // Keys are unique within a table, so equal sizes together with every one of our keys being
    // found mean that the reference has no extra key. Order is not compared.
    if (ours.entries.size() != ref.size())
        return path + " (size)";
    for (const auto& e : ours.entries)
    {
        const auto* node = ref.get (e.key);
        if (node == nullptr)
            return path + "." + e.key + " (missing)";
        if (auto d = compareValue (e.value, *node, path + "." + e.key); ! d.empty())
            return d;
    }
    return "";
}

} // namespace tomltest
