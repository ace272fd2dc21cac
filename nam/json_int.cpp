/*
 * Reads JSON numbers as int by first sorting them into unsigned, signed and floating storage, then
 * range-checking each in its own type before the cast. get_int_or and get_int_list pass each value
 * they read through get_int, so the same rules hold for single fields and lists.
 */
#include "nam/json_int.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace nam
{
namespace
{
[[noreturn]] void not_an_int(const std::string& what, const nlohmann::json& value)
{
  throw std::runtime_error(what + " must be an integer (got " + value.dump() + ")");
}
} // namespace

int get_int(const nlohmann::json& value, const std::string& what)
{
  constexpr auto lo = std::numeric_limits<int>::min();
  constexpr auto hi = std::numeric_limits<int>::max();
  // Must come before the signed test, because is_number_integer is also true for unsigned values.
  // Read as int64, 18446744073709551615 would become -1 and pass the range check.
  if (value.is_number_unsigned())
  {
    const auto u = value.get<std::uint64_t>();
    if (u > std::uint64_t(hi))
      not_an_int(what, value);
    return int(u);
  }
  if (value.is_number_integer())
  {
    const auto i = value.get<std::int64_t>();
    if (i < lo || i > hi)
      not_an_int(what, value);
    return int(i);
  }
  if (value.is_number_float())
  {
    const double d = value.get<double>();
    // Both int limits are exact as doubles, so 3.0 gives 3, while 3.5 and 1e57 throw before the
    // cast.
    if (!(d >= double(lo) && d <= double(hi)) || std::trunc(d) != d) // NaN fails the range test
      not_an_int(what, value);
    return int(d);
  }
  return value.get<int>(); // booleans; everything else throws the library's type error
}

int get_int_or(const nlohmann::json& object, const char* key, int fallback)
{
  if (!object.is_object())
    return object.value(key, fallback);
  const auto it = object.find(key);
  // Only an absent key gives the fallback; a key holding null reaches get_int and throws.
  return it == object.end() ? fallback : get_int(*it, key);
}

std::vector<int> get_int_list(const nlohmann::json& value, const std::string& what)
{
  if (!value.is_array())
    return value.get<std::vector<int>>();
  std::vector<int> out;
  out.reserve(value.size());
  for (const auto& v : value)
    out.push_back(get_int(v, what));
  return out;
}
} // namespace nam
