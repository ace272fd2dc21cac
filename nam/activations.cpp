/*
 * Turns activation settings from model JSON into objects and holds the loops that transform
 * samples in place. from_json resolves the name and reads the parameters that belong to that type;
 * get_activation then hands out a shared instance from the registry or builds a new one around the
 * parameters. The Activation base class funnels matrices and blocks into the flat apply loops
 * here, except that PReLU treats a whole matrix by row.
 */
#include "nam/activations.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nam::activations
{
namespace
{
using ArrayMap = Eigen::Map<Eigen::ArrayXf>;

// The registry points at these objects without owning them, so they need static storage;
// shorter-lived objects would leave its pointers dangling.
ActivationTanh tanhInstance;
ActivationHardTanh hardTanhInstance;
ActivationFastTanh fastTanhInstance;
ActivationReLU reluInstance;
// The same 0.01 is the fallback in from_json and for PReLU in get_activation; keep them in step.
ActivationLeakyReLU leakyReluInstance(0.01f);
ActivationSigmoid sigmoidInstance;
ActivationSwish swishInstance;
ActivationHardSwish hardSwishInstance;
ActivationSoftsign softsignInstance;

// Matching is exact and case-sensitive; LeakyHardtanh alone has two accepted spellings. Being a
// local static, the map is built on first use and can serve calls made during static
// initialisation.
const std::unordered_map<std::string, ActivationType>& typeNames()
{
  static const std::unordered_map<std::string, ActivationType> names{
    {"Tanh", ActivationType::Tanh},
    {"Hardtanh", ActivationType::Hardtanh},
    {"Fasttanh", ActivationType::Fasttanh},
    {"ReLU", ActivationType::ReLU},
    {"LeakyReLU", ActivationType::LeakyReLU},
    {"PReLU", ActivationType::PReLU},
    {"Sigmoid", ActivationType::Sigmoid},
    {"SiLU", ActivationType::SiLU},
    {"Hardswish", ActivationType::Hardswish},
    {"LeakyHardtanh", ActivationType::LeakyHardtanh},
    {"LeakyHardTanh", ActivationType::LeakyHardtanh},
    {"Softsign", ActivationType::Softsign},
  };
  return names;
}

ActivationType lookUp(const std::string& name)
{
  auto it = typeNames().find(name);
  if (it == typeNames().end())
    throw std::runtime_error("Unknown activation type: " + name);
  return it->second;
}

// The fallback covers a missing key only. A key holding null or a string makes get<float> throw
// the JSON library's own exception.
float memberOr(const nlohmann::json& j, const char* key, float fallback)
{
  auto it = j.find(key);
  return it == j.end() ? fallback : it->get<float>();
}

} // namespace

ActivationConfig ActivationConfig::simple(ActivationType type)
{
  ActivationConfig c;
  c.type = type;
  return c;
}

ActivationConfig ActivationConfig::from_json(const nlohmann::json& j)
{
  if (j.is_string())
    return simple(lookUp(j.get<std::string>()));
  if (!j.is_object())
    throw std::runtime_error("Invalid activation config: expected string or object");
  if (!j.contains("type"))
    throw std::runtime_error("Invalid activation config: object has no \"type\"");
  ActivationConfig c = simple(lookUp(j.at("type").get<std::string>()));
  // Parameters of other types are ignored, so a negative_slope given with ReLU has no effect.
  switch (c.type)
  {
    case ActivationType::LeakyReLU: c.negative_slope = memberOr(j, "negative_slope", 0.01f); break;
    case ActivationType::LeakyHardtanh:
      c.min_val = memberOr(j, "min_val", -1.0f);
      c.max_val = memberOr(j, "max_val", 1.0f);
      c.min_slope = memberOr(j, "min_slope", 0.01f);
      c.max_slope = memberOr(j, "max_slope", 0.01f);
      break;
    case ActivationType::PReLU:
      // A single negative_slope wins over a list. With neither, both stay empty and get_activation
      // uses 0.01.
      if (j.contains("negative_slope"))
        c.negative_slope = j.at("negative_slope").get<float>();
      else if (j.contains("negative_slopes"))
      {
        c.negative_slopes = j.at("negative_slopes").get<std::vector<float>>();
        if (c.negative_slopes->empty())
          throw std::runtime_error("Invalid activation config: PReLU negative_slopes must not be empty");
      }
      break;
    default: break;
  }
  return c;
}

void check_slope_count(const ActivationConfig& config, long channels, const std::string& where)
{
  if (config.type != ActivationType::PReLU || !config.negative_slopes)
    return;
  const size_t n = config.negative_slopes->size();
  // For 8 channels, 1 or 8 slopes pass and 3 throw. A single slope serves every channel.
  if (n != 1 && static_cast<long>(n) != channels)
    throw std::runtime_error(where + ": PReLU has " + std::to_string(n) + " slopes for " + std::to_string(channels)
                             + " channels");
}

// PReLU and LeakyHardtanh are absent because they are built per configuration. The map is returned
// by mutable reference and without a lock: replacing an entry changes what later get_activation
// calls return, and must not overlap with them.
std::unordered_map<std::string, Activation::Ptr>& Activation::_activations()
{
  static std::unordered_map<std::string, Ptr> registry{
    {"Tanh", make_singleton_ptr<Activation>(tanhInstance)},
    {"Hardtanh", make_singleton_ptr<Activation>(hardTanhInstance)},
    {"Fasttanh", make_singleton_ptr<Activation>(fastTanhInstance)},
    {"ReLU", make_singleton_ptr<Activation>(reluInstance)},
    {"LeakyReLU", make_singleton_ptr<Activation>(leakyReluInstance)},
    {"Sigmoid", make_singleton_ptr<Activation>(sigmoidInstance)},
    {"SiLU", make_singleton_ptr<Activation>(swishInstance)},
    {"Hardswish", make_singleton_ptr<Activation>(hardSwishInstance)},
    {"Softsign", make_singleton_ptr<Activation>(softsignInstance)},
  };
  return registry;
}

Activation::Ptr Activation::get_activation(const ActivationConfig& config)
{
  auto& shared = _activations();
  switch (config.type)
  {
    case ActivationType::Tanh: return shared.at("Tanh");
    case ActivationType::Hardtanh: return shared.at("Hardtanh");
    case ActivationType::Fasttanh: return shared.at("Fasttanh");
    case ActivationType::ReLU: return shared.at("ReLU");
    case ActivationType::Sigmoid: return shared.at("Sigmoid");
    case ActivationType::SiLU: return shared.at("SiLU");
    case ActivationType::Hardswish: return shared.at("Hardswish");
    case ActivationType::Softsign: return shared.at("Softsign");
    case ActivationType::LeakyReLU:
      // from_json always fills the slope, so the shared instance serves configs made by simple()
      // or by hand.
      if (config.negative_slope)
        return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
      return shared.at("LeakyReLU");
    case ActivationType::PReLU:
      if (config.negative_slopes)
        return std::make_shared<ActivationPReLU>(*config.negative_slopes);
      // A lone slope becomes a one-element list; any index modulo 1 is 0, so it applies
      // everywhere.
      if (config.negative_slope)
        return std::make_shared<ActivationPReLU>(std::vector<float>{*config.negative_slope});
      return std::make_shared<ActivationPReLU>(std::vector<float>{0.01f});
    case ActivationType::LeakyHardtanh:
      return std::make_shared<ActivationLeakyHardTanh>(config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
                                                       config.min_slope.value_or(0.01f),
                                                       config.max_slope.value_or(0.01f));
  }
  // Reached when the enum holds a value outside its enumerators. With no default label above,
  // compilers can warn about a newly added type that has no case.
  throw std::runtime_error("Unknown activation type value " + std::to_string(static_cast<int>(config.type)));
}

// Eigen's vectorised single-precision tanh; exact to a few units in the last place and saturating
// to +-1 for large inputs, which is what the captures were trained against in float.
void ActivationTanh::apply(float* data, int64_t size)
{
  if (size <= 0)
    return;
#if defined(__AVX2__) && defined(__FMA__)
  int64_t i = 0;
  // Unaligned loads are used because data may start anywhere. For size 20, two passes cover
  // elements 0 to 15 and four remain for the tail.
  for (; i + 8 <= size; i += 8)
    _mm256_storeu_ps(data + i, tanh8(_mm256_loadu_ps(data + i)));
  if (i < size)
  {
    // The tail through the same lanes, so results do not depend on where a block ends.
    alignas(32) float tail[8] = {};
    std::copy(data + i, data + size, tail);
    _mm256_store_ps(tail, tanh8(_mm256_load_ps(tail)));
    std::copy(tail, tail + (size - i), data + i);
  }
#else
  ArrayMap a(data, size);
  a = a.tanh();
#endif
}

void ActivationHardTanh::apply(float* data, int64_t size)
{
  // The argument order decides what NaN becomes: the comparison inside max fails, -1 is returned,
  // and the output is -1.
  for (int64_t i = 0; i < size; ++i)
    data[i] = std::min(1.0f, std::max(-1.0f, data[i]));
}

// A rational approximation of tanh. The sign comes from the leading x, as the rest depends on |x|
// and x * x, and the denominator is at least c4, so zero maps to zero. At x = 1 it gives 6.6255 /
// 8.6966 = 0.7618. As |x| grows it approaches c2 / c5, about 1.008, so callers cannot count on a
// bound of 1.
void ActivationFastTanh::apply(float* data, int64_t size)
{
  const float c1 = 2.4555075f, c2 = 0.82122666f, c3 = 0.89322984f, c4 = 2.4450665f, c5 = 0.8146427f;
  for (int64_t i = 0; i < size; ++i)
  {
    const float x = data[i];
    const float ax = std::fabs(x);
    const float x2 = x * x;
    data[i] = x * ((c2 * ax + c3) * x2 + (c1 * ax + c1)) / (std::fabs(x + c5 * x * ax) * (x2 + c4) + c4);
  }
}

void ActivationReLU::apply(float* data, int64_t size)
{
  for (int64_t i = 0; i < size; ++i)
    data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply(float* data, int64_t size)
{
  // A local copy tells the compiler that writes through data cannot change the slope, which helps
  // it vectorise the loop.
  const float s = negative_slope;
  for (int64_t i = 0; i < size; ++i)
    data[i] = data[i] > 0.0f ? data[i] : s * data[i];
}

ActivationPReLU::ActivationPReLU(std::vector<float> slopes)
: negative_slopes(std::move(slopes))
{
  // apply takes indices modulo the slope count, so an empty list would mean a division by zero.
  if (negative_slopes.empty())
    throw std::runtime_error("PReLU: negative_slopes must not be empty");
}

// Rows are channels here. Flat indexing would differ when the slope count does not divide the row
// count: with 3 rows and 2 slopes, row 0 of column 1 is flat element 3 and would get slope 1
// instead of 0.
void ActivationPReLU::apply(Eigen::MatrixXf& matrix)
{
  const int64_t n = static_cast<int64_t>(negative_slopes.size());
  for (Eigen::Index col = 0; col < matrix.cols(); ++col)
    for (Eigen::Index row = 0; row < matrix.rows(); ++row)
    {
      float& x = matrix(row, col);
      if (!(x > 0.0f))
        x *= negative_slopes[static_cast<size_t>(row % n)];
    }
}

// Counting restarts at slope 0 on each call, so data must begin at the first channel. The base
// class's block overloads end up here.
void ActivationPReLU::apply(float* data, int64_t size)
{
  const int64_t n = static_cast<int64_t>(negative_slopes.size());
  for (int64_t i = 0; i < size; ++i)
    if (!(data[i] > 0.0f))
      data[i] *= negative_slopes[static_cast<size_t>(i % n)];
}

void ActivationSigmoid::apply(float* data, int64_t size)
{
  if (size <= 0)
    return;
  ArrayMap a(data, size);
  a = ((-a).exp() + 1.0f).inverse();
}

void ActivationSwish::apply(float* data, int64_t size)
{
  if (size <= 0)
    return;
  ArrayMap a(data, size);
  // Eigen computes each coefficient before storing it, so reading a twice while overwriting it
  // needs no temporary.
  a = a * ((-a).exp() + 1.0f).inverse();
}

void ActivationHardSwish::apply(float* data, int64_t size)
{
  const float sixth = 0.16666667f;
  for (int64_t i = 0; i < size; ++i)
  {
    const float x = data[i];
    // The ramp x + 3 is held to 0..6, then scales x. For x = 1 the result is 4 * 1 / 6 = 0.667;
    // from 3 upwards x passes through, and at -3 or below the result is zero.
    const float t = x + 3.0f;
    const float r = t < 0.0f ? 0.0f : std::min(6.0f, t);
    data[i] = (r * x) * sixth;
  }
}

void ActivationLeakyHardTanh::apply(float* data, int64_t size)
{
  for (int64_t i = 0; i < size; ++i)
  {
    const float x = data[i];
    // Both lines meet the identity at their limits, so there is no jump. With min_val -1 and
    // min_slope 0.01, x = -3 becomes -2 * 0.01 - 1 = -1.02. Values in between, and NaN, are left
    // untouched.
    if (x < min_val)
      data[i] = (x - min_val) * min_slope + min_val;
    else if (x > max_val)
      data[i] = (x - max_val) * max_slope + max_val;
  }
}

void ActivationSoftsign::apply(float* data, int64_t size)
{
  for (int64_t i = 0; i < size; ++i)
    data[i] = data[i] / (std::fabs(data[i]) + 1.0f);
}
} // namespace nam::activations
