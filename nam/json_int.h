#pragma once
// Integer fields of a model description. The JSON library converts a number to int with a plain
// cast, which is undefined for a float outside the int range (a "dilations" entry of 1e57); these
// readers check the value as an integer in range first. Any thread.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nam
{
// The value as an int: an integer, a float without a fractional part, or a boolean (as 0 or 1),
// within the int range. Other JSON types throw the JSON library's type error; a number that is
// not such an integer throws std::runtime_error "<what> must be an integer (got <value>)".
int get_int(const nlohmann::json& value, const std::string& what);

// get_int of object[key] when the object has that key, otherwise fallback. A value that is not an
// object throws the JSON library's type error.
int get_int_or(const nlohmann::json& object, const char* key, int fallback);

// An array of get_int values; anything but an array throws the JSON library's type error.
std::vector<int> get_int_list(const nlohmann::json& value, const std::string& what);
} // namespace nam
