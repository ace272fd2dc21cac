#pragma once
// Bounded read position over a model's flat weight list. Every layer takes its values through it,
// so a list that ends early fails with a message instead of being read past its end.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace nam
{
// Thrown when a module asks for more weights than the list has left.
class WeightsExhausted : public std::runtime_error
{
public:
  explicit WeightsExhausted(size_t provided)
  : std::runtime_error("Weight mismatch: provided " + std::to_string(provided) + " weights, but the model expects more.")
  {
  }
};

class WeightCursor
{
public:
  explicit WeightCursor(const std::vector<float>& weights)
  : first(weights.data())
  , pos(weights.data())
  , last(weights.data() + weights.size())
  {
  }

  float next()
  {
    if (pos == last)
      throw WeightsExhausted(size());
    return *pos++;
  }

  // Pointer to the next n values, which the caller reads before advancing further.
  const float* take(size_t n)
  {
    if (remaining() < n)
      throw WeightsExhausted(size());
    const float* p = pos;
    pos += n;
    return p;
  }

  size_t size() const { return static_cast<size_t>(last - first); }
  size_t consumed() const { return static_cast<size_t>(pos - first); }
  size_t remaining() const { return static_cast<size_t>(last - pos); }
  bool at_end() const { return pos == last; }

private:
  const float* first;
  const float* pos;
  const float* last;
};
} // namespace nam
