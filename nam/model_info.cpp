#include "nam/model_info.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "nam/limits.h"
#include "nam/linear/linear.h"
#include "nam/lstm/lstm.h"

namespace nam
{
namespace
{
using json = nlohmann::json;

constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
constexpr int kUnscannablePenalty = 48000;
constexpr int kLinearPrewarm = 2048;
constexpr int kMaxSearchDepth = 31;
// No model the engine builds reads further back than its receptive limit, so an estimate above it
// (plus the penalty) comes only from keys the model does not use; a host warms for this long at most.
constexpr std::int64_t kMaxEstimate = limits::kMaxReceptiveField + kUnscannablePenalty;

std::int64_t clampCount(std::int64_t v)
{
  return std::clamp<std::int64_t>(v, 0, kIntMax);
}

// Reads a JSON value as a 32-bit integer the way every scan does; nothing on failure.
std::optional<std::int64_t> readInt(const json& v)
{
  if (v.is_boolean())
    return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned())
  {
    const auto u = v.get<std::uint64_t>();
    return u <= std::uint64_t(kIntMax) ? std::optional<std::int64_t>(std::int64_t(u)) : std::nullopt;
  }
  if (v.is_number_integer())
  {
    const auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<int>::min() || i > kIntMax)
      return std::nullopt;
    return i;
  }
  if (v.is_number_float())
  {
    const double d = v.get<double>();
    if (!(d >= -2147483648.0 && d <= 2147483647.0))
      return std::nullopt; // also NaN
    return std::int64_t(std::trunc(d));
  }
  return std::nullopt;
}

const json* member(const json& v, const char* key)
{
  if (!v.is_object())
    return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

bool memberIs(const json& v, const char* key, json::value_t type)
{
  const json* m = member(v, key);
  return m != nullptr && m->type() == type;
}

bool hasObject(const json& v, const char* key) { return memberIs(v, key, json::value_t::object); }
bool hasArray(const json& v, const char* key) { return memberIs(v, key, json::value_t::array); }

bool architectureIs(const json& value, const char* name)
{
  const json* a = member(value, "architecture");
  return a != nullptr && a->is_string() && a->get_ref<const std::string&>() == name;
}

bool isLinearArchitecture(const json& value) { return architectureIs(value, linear::kArchitectureName); }
bool isLstmArchitecture(const json& value) { return architectureIs(value, lstm::kArchitectureName); }

// ---- The parts the receptive scan reads; every other model-like part is one it does not understand.

// At config level: the WaveNet's layer arrays, post-stack head and condition model, the ConvNet's
// dilations, the Linear receptive field and the container's submodels.
bool isReadConfigKey(const std::string& key)
{
  return key == "layers" || key == "dilations" || key == "head" || key == "receptive_field" || key == "condition_dsp"
         || key == "submodels";
}

// In a layer-array object.
bool isReadLayerKey(const std::string& key)
{
  return key == "dilations" || key == "kernel_sizes" || key == "kernel_size" || key == "head";
}

// In a submodel entry.
bool isReadSubmodelKey(const std::string& key)
{
  return key == "model";
}

bool isModelLike(const json& v)
{
  return v.is_object()
         && (hasObject(v, "config") || hasObject(v, "model") || hasArray(v, "layers") || hasArray(v, "dilations")
             || hasArray(v, "submodels") || hasObject(v, "condition_dsp") || v.contains("receptive_field"));
}

template <typename Visit>
void visitMember(const std::string& key, const json& value, Visit& visit)
{
  if (isModelLike(value))
  {
    visit(value);
  }
  else if (key == "config" && value.is_object())
  {
    visit(value);
  }
  else if (value.is_array())
  {
    for (const auto& element : value)
      if (isModelLike(element))
        visit(element);
  }
}

// Calls visit on every part of a config that the receptive scan does not read.
template <typename Visit>
void walkSkipped(const json& c, Visit visit)
{
  if (!c.is_object())
    return;
  for (const auto& [key, value] : c.items())
    if (!isReadConfigKey(key))
      visitMember(key, value, visit);

  if (const json* layers = member(c, "layers"); layers != nullptr && layers->is_array())
    for (const auto& entry : *layers)
      if (entry.is_object())
        for (const auto& [key, value] : entry.items())
          if (!isReadLayerKey(key))
            visitMember(key, value, visit);

  if (const json* submodels = member(c, "submodels"); submodels != nullptr && submodels->is_array())
    for (const auto& entry : *submodels)
      if (entry.is_object())
        for (const auto& [key, value] : entry.items())
          if (!isReadSubmodelKey(key))
            visitMember(key, value, visit);
}

// ---- Receptive spans, one reader per architecture's keys. mark is set for a value that does not read.

std::int64_t headKernelSum(const json& c, bool& mark)
{
  const json* head = member(c, "head");
  if (head == nullptr || !head->is_object() || !hasArray(*head, "kernel_sizes"))
    return 0;
  std::int64_t sum = 0;
  for (const auto& k : head->at("kernel_sizes"))
  {
    const auto v = readInt(k);
    if (!v)
    {
      mark = true;
      continue;
    }
    sum = clampCount(sum + std::max<std::int64_t>(*v, 1) - 1);
  }
  return sum;
}

// WaveNet: the sum of dilation x (kernel - 1) over every layer, plus the heads, plus one.
std::int64_t layerSum(const json& c, bool& mark)
{
  if (!hasArray(c, "layers"))
    return 0;
  std::int64_t s = 0;
  for (const auto& L : c.at("layers"))
  {
    if (const json* head = member(L, "head"); head != nullptr && head->is_object() && head->contains("kernel_size"))
    {
      const json& k = head->at("kernel_size");
      std::int64_t h = 0;
      if (!k.is_boolean())
      {
        const auto v = readInt(k);
        if (!v)
          mark = true;
        else if (*v >= 2)
          h = *v - 1;
      }
      s = clampCount(s + h);
    }

    if (!hasArray(L, "dilations"))
      continue;
    const json& dilations = L.at("dilations");
    const json* perIndex = hasArray(L, "kernel_sizes") ? &L.at("kernel_sizes") : nullptr;
    std::int64_t single = 0;
    if (perIndex == nullptr)
    {
      if (!L.contains("kernel_size"))
        continue;
      const auto v = readInt(L.at("kernel_size"));
      if (!v)
      {
        mark = true;
        continue;
      }
      single = *v;
    }

    for (size_t i = 0; i < dilations.size(); ++i)
    {
      std::int64_t kernel = single;
      if (perIndex != nullptr)
      {
        if (i >= perIndex->size())
          break;
        const auto v = readInt((*perIndex)[i]);
        if (!v)
        {
          mark = true;
          continue;
        }
        kernel = *v;
      }
      const auto dilation = readInt(dilations[i]);
      if (!dilation)
      {
        mark = true;
        continue;
      }
      const std::int64_t d = clampCount(*dilation);
      const std::int64_t m = std::max<std::int64_t>(kernel, 1) - 1;
      // d and m are below 2^31, so the product fits before clamping.
      s = clampCount(s + d * m);
    }
  }
  const std::int64_t t = s + headKernelSum(c, mark);
  return t > 0 ? std::min(t + 1, kIntMax) : 0;
}

// ConvNet: the sum of the dilations, plus one.
std::int64_t dilationSum(const json& c, bool& mark)
{
  if (!hasArray(c, "dilations"))
    return 0;
  std::int64_t sum = 0;
  for (const auto& d : c.at("dilations"))
  {
    const auto v = readInt(d);
    if (!v)
    {
      mark = true;
      continue;
    }
    sum = clampCount(sum + clampCount(*v));
  }
  return sum > 0 ? std::min(sum + 1, kIntMax) : 0;
}

// Linear: the receptive field less the current sample.
std::int64_t receptiveField(const json& c, bool& mark)
{
  const json* r = member(c, "receptive_field");
  if (r == nullptr || r->is_boolean())
    return 0;
  const auto v = readInt(*r);
  if (!v)
  {
    mark = true;
    return 0;
  }
  return *v >= 2 ? *v - 1 : 0;
}

std::int64_t receptiveScan(const json& c, bool& mark)
{
  std::int64_t sub = 0;
  if (hasArray(c, "submodels"))
    for (const auto& entry : c.at("submodels"))
      if (hasObject(entry, "model") && entry.at("model").contains("config"))
        sub = std::max(sub, receptiveScan(entry.at("model").at("config"), mark));

  bool local = false;
  const std::int64_t a = layerSum(c, local);
  const std::int64_t b = dilationSum(c, local);
  const std::int64_t l = receptiveField(c, local);
  const std::int64_t c2 = std::max(b, l);
  if ((a > 0 && c2 > 0) || local)
    mark = true;

  walkSkipped(c, [&mark](const json&) { mark = true; });

  std::int64_t d = 0;
  if (hasArray(c, "layers") && hasObject(c, "condition_dsp") && c.at("condition_dsp").contains("config"))
    d = receptiveScan(c.at("condition_dsp").at("config"), mark);

  const std::int64_t e = clampCount(d + (a > 0 ? a : c2));
  return std::max(e, sub);
}

// ---- The search for an architecture: the condition model, the submodels, and the skipped parts
// (each searched as a model and as a config, up to kMaxSearchDepth + 1 levels of them).

using Predicate = bool (*)(const json&);

bool architectureSearch(const json& c, Predicate p, int depth)
{
  if (hasArray(c, "layers") && hasObject(c, "condition_dsp"))
  {
    const json& cd = c.at("condition_dsp");
    if (p(cd))
      return true;
    if (cd.contains("config") && architectureSearch(cd.at("config"), p, depth))
      return true;
  }
  if (hasArray(c, "submodels"))
  {
    for (const auto& entry : c.at("submodels"))
    {
      const json* model = member(entry, "model");
      if (model == nullptr)
        continue;
      if (p(*model))
        return true;
      if (model->is_object() && model->contains("config") && architectureSearch(model->at("config"), p, depth))
        return true;
    }
  }
  bool found = false;
  walkSkipped(c, [&found, p, depth](const json& part) {
    if (!found && depth <= kMaxSearchDepth)
      found = p(part) || architectureSearch(part, p, depth + 1);
  });
  return found;
}
} // namespace

ModelInfo model_info(const nlohmann::json& description)
{
  ModelInfo info;
  const json* config = member(description, "config");
  bool mark = false;
  if (config != nullptr)
  {
    std::int64_t r = receptiveScan(*config, mark);
    if (mark)
      r += kUnscannablePenalty;
    info.receptiveSamples = int(std::clamp<std::int64_t>(r, 0, kMaxEstimate));
  }

  if (isLinearArchitecture(description)
      || (config != nullptr && architectureSearch(*config, &isLinearArchitecture, 0)))
    info.extraPrewarm = kLinearPrewarm;
  else if (config != nullptr && mark)
    info.extraPrewarm = kLinearPrewarm;

  info.stateful = isLstmArchitecture(description)
                  || (config != nullptr && architectureSearch(*config, &isLstmArchitecture, 0));
  return info;
}
} // namespace nam
