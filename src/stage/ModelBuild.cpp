#include "stage/ModelBuild.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "nam/container/container.h"
#include "nam/get_dsp.h"
#include "nam/version.h"

namespace brightloom::nam::detail
{
namespace
{
using json = nlohmann::json;

constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
constexpr int kUnscannablePenalty = 48000;
constexpr int kLinearPrewarm = 2048;
constexpr int kMaxSearchDepth = 31;

std::int64_t clampCount (std::int64_t v)
{
    return std::clamp<std::int64_t> (v, 0, kIntMax);
}

// Reads a JSON value as a 32-bit integer the way every scan does; nothing on failure.
std::optional<std::int64_t> readInt (const json& v)
{
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned())
    {
        const auto u = v.get<std::uint64_t>();
        return u <= std::uint64_t (kIntMax) ? std::optional<std::int64_t> (std::int64_t (u)) : std::nullopt;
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
        if (! (d >= -2147483648.0 && d <= 2147483647.0))
            return std::nullopt; // also NaN
        return std::int64_t (std::trunc (d));
    }
    return std::nullopt;
}

const json* member (const json& v, const char* key)
{
    if (! v.is_object())
        return nullptr;
    const auto it = v.find (key);
    return it == v.end() ? nullptr : &*it;
}

bool memberIs (const json& v, const char* key, json::value_t type)
{
    const json* m = member (v, key);
    return m != nullptr && m->type() == type;
}

bool hasObject (const json& v, const char* key) { return memberIs (v, key, json::value_t::object); }
bool hasArray (const json& v, const char* key) { return memberIs (v, key, json::value_t::array); }

bool isModelLike (const json& v)
{
    return v.is_object()
           && (hasObject (v, "config") || hasObject (v, "model") || hasArray (v, "layers")
               || hasArray (v, "dilations") || hasArray (v, "submodels") || hasObject (v, "condition_dsp")
               || v.contains ("receptive_field"));
}

using Visitor = void (*) (const json&, void*);

void visitMember (const std::string& key, const json& value, Visitor visitor, void* context)
{
    if (isModelLike (value))
    {
        visitor (value, context);
    }
    else if (key == "config" && value.is_object())
    {
        visitor (value, context);
    }
    else if (value.is_array())
    {
        for (const auto& element : value)
            if (isModelLike (element))
                visitor (element, context);
    }
}

// Calls the visitor on every part of a config that the receptive scan does not read.
void walkSkipped (const json& c, Visitor visitor, void* context)
{
    if (! c.is_object())
        return;
    for (const auto& [key, value] : c.items())
        if (! isReadConfigKey (key))
            visitMember (key, value, visitor, context);

    if (const json* layers = member (c, "layers"); layers != nullptr && layers->is_array())
        for (const auto& entry : *layers)
            if (entry.is_object())
                for (const auto& [key, value] : entry.items())
                    if (! isReadLayerKey (key))
                        visitMember (key, value, visitor, context);

    if (const json* submodels = member (c, "submodels"); submodels != nullptr && submodels->is_array())
        for (const auto& entry : *submodels)
            if (entry.is_object())
                for (const auto& [key, value] : entry.items())
                    if (! isReadSubmodelKey (key))
                        visitMember (key, value, visitor, context);
}

std::int64_t headKernelSum (const json& c, bool& mark)
{
    const json* head = member (c, "head");
    if (head == nullptr || ! head->is_object() || ! hasArray (*head, "kernel_sizes"))
        return 0;
    std::int64_t sum = 0;
    for (const auto& k : head->at ("kernel_sizes"))
    {
        const auto v = readInt (k);
        if (! v)
        {
            mark = true;
            continue;
        }
        sum = clampCount (sum + std::max<std::int64_t> (*v, 1) - 1);
    }
    return sum;
}

// WaveNet: the sum of dilation x (kernel - 1) over every layer, plus the heads, plus one.
std::int64_t layerSum (const json& c, bool& mark)
{
    if (! hasArray (c, "layers"))
        return 0;
    std::int64_t s = 0;
    for (const auto& L : c.at ("layers"))
    {
        if (const json* head = member (L, "head"); head != nullptr && head->is_object() && head->contains ("kernel_size"))
        {
            const json& k = head->at ("kernel_size");
            std::int64_t h = 0;
            if (! k.is_boolean())
            {
                const auto v = readInt (k);
                if (! v)
                    mark = true;
                else if (*v >= 2)
                    h = *v - 1;
            }
            s = clampCount (s + h);
        }

        if (! hasArray (L, "dilations"))
            continue;
        const json& dilations = L.at ("dilations");
        const json* perIndex = hasArray (L, "kernel_sizes") ? &L.at ("kernel_sizes") : nullptr;
        std::int64_t single = 0;
        if (perIndex == nullptr)
        {
            if (! L.contains ("kernel_size"))
                continue;
            const auto v = readInt (L.at ("kernel_size"));
            if (! v)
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
                const auto v = readInt ((*perIndex)[i]);
                if (! v)
                {
                    mark = true;
                    continue;
                }
                kernel = *v;
            }
            const auto dilation = readInt (dilations[i]);
            if (! dilation)
            {
                mark = true;
                continue;
            }
            const std::int64_t d = clampCount (*dilation);
            const std::int64_t m = std::max<std::int64_t> (kernel, 1) - 1;
            // d and m are below 2^31, so the product fits before clamping.
            s = clampCount (s + d * m);
        }
    }
    const std::int64_t t = s + headKernelSum (c, mark);
    return t > 0 ? std::min (t + 1, kIntMax) : 0;
}

// ConvNet: the sum of the dilations, plus one.
std::int64_t dilationSum (const json& c, bool& mark)
{
    if (! hasArray (c, "dilations"))
        return 0;
    std::int64_t sum = 0;
    for (const auto& d : c.at ("dilations"))
    {
        const auto v = readInt (d);
        if (! v)
        {
            mark = true;
            continue;
        }
        sum = clampCount (sum + clampCount (*v));
    }
    return sum > 0 ? std::min (sum + 1, kIntMax) : 0;
}

// Linear: the receptive field less the current sample.
std::int64_t receptiveField (const json& c, bool& mark)
{
    const json* r = member (c, "receptive_field");
    if (r == nullptr || r->is_boolean())
        return 0;
    const auto v = readInt (*r);
    if (! v)
    {
        mark = true;
        return 0;
    }
    return *v >= 2 ? *v - 1 : 0;
}

std::int64_t receptiveScan (const json& c, bool& mark)
{
    std::int64_t sub = 0;
    if (hasArray (c, "submodels"))
        for (const auto& entry : c.at ("submodels"))
            if (hasObject (entry, "model") && entry.at ("model").contains ("config"))
                sub = std::max (sub, receptiveScan (entry.at ("model").at ("config"), mark));

    bool local = false;
    const std::int64_t a = layerSum (c, local);
    const std::int64_t b = dilationSum (c, local);
    const std::int64_t l = receptiveField (c, local);
    const std::int64_t c2 = std::max (b, l);
    if ((a > 0 && c2 > 0) || local)
        mark = true;

    walkSkipped (c, &unplaced::scanAny, &mark);

    std::int64_t d = 0;
    if (hasArray (c, "layers") && hasObject (c, "condition_dsp") && c.at ("condition_dsp").contains ("config"))
        d = receptiveScan (c.at ("condition_dsp").at ("config"), mark);

    const std::int64_t e = clampCount (d + (a > 0 ? a : c2));
    return std::max (e, sub);
}

using Predicate = bool (*) (const json&);

struct SearchContext
{
    Predicate predicate;
    int depth;
    bool found;
};

bool architectureSearch (const json& c, Predicate p, int depth)
{
    if (hasArray (c, "layers") && hasObject (c, "condition_dsp"))
    {
        const json& cd = c.at ("condition_dsp");
        if (p (cd))
            return true;
        if (cd.contains ("config") && architectureSearch (cd.at ("config"), p, depth))
            return true;
    }
    if (hasArray (c, "submodels"))
    {
        for (const auto& entry : c.at ("submodels"))
        {
            const json* model = member (entry, "model");
            if (model == nullptr)
                continue;
            if (p (*model))
                return true;
            if (model->is_object() && model->contains ("config") && architectureSearch (model->at ("config"), p, depth))
                return true;
        }
    }
    SearchContext context { p, depth, false };
    walkSkipped (c, &unplaced::scanPred, &context);
    return context.found;
}

bool architectureIs (const json& value, const char* name)
{
    const json* a = member (value, "architecture");
    return a != nullptr && a->is_string() && a->get_ref<const std::string&>() == name;
}

bool hasWeightsMemberAnywhere (const json& v)
{
    if (v.is_object())
    {
        if (v.contains ("weights"))
            return true;
        for (const auto& element : v)
            if (hasWeightsMemberAnywhere (element))
                return true;
    }
    else if (v.is_array())
    {
        for (const auto& element : v)
            if (hasWeightsMemberAnywhere (element))
                return true;
    }
    return false;
}

bool isPlainModel (const json& m)
{
    return (architectureIs (m, "Linear") || architectureIs (m, "WaveNet")) && hasObject (m, "config")
           && ! hasWeightsMemberAnywhere (m.at ("config"));
}

::nam::ModelMetadata readMetadata (const json& m)
{
    ::nam::ModelMetadata meta;
    meta.version = m.at ("version").get<std::string>();
    meta.sample_rate = ::nam::get_sample_rate_from_nam_file (m);
    const json* levels = member (m, "metadata");
    if (levels != nullptr && levels->is_object())
    {
        auto read = [levels] (const char* key) -> std::optional<double> {
            const auto it = levels->find (key);
            if (it == levels->end() || it->is_null())
                return std::nullopt;
            return it->get<double>();
        };
        meta.loudness = read ("loudness");
        meta.input_level = read ("input_level_dbu");
        meta.output_level = read ("output_level_dbu");
    }
    return meta;
}

std::unique_ptr<::nam::DSP> buildPlain (const json& m, const namz::Decoded& decoded)
{
    ::nam::verify_config_version (m.at ("version").get<std::string>());
    const auto meta = readMetadata (m);
    const std::vector<float>* weights = decoded.weightsOf (m);
    if (weights == nullptr)
        throw std::runtime_error ("Corrupted model file is missing weights.");
    auto config = ::nam::parse_model_config_json (m.at ("architecture").get<std::string>(), m.at ("config"),
                                                  meta.sample_rate);
    return ::nam::create_dsp (std::move (config), *weights, meta);
}

json parseStrict (const char* text, size_t size)
{
    static const char empty = 0;
    if (text == nullptr)
        text = &empty, size = 0;
    return json::parse (text, text + size);
}

int instanceCount (int count, const ModelInfo& info)
{
    return info.stateful ? 2 : std::clamp (count, 1, 2);
}

} // namespace

namespace unplaced
{
void scanAny (const nlohmann::json&, void* mark)
{
    *static_cast<bool*> (mark) = true;
}

void scanPred (const nlohmann::json& part, void* context)
{
    auto& search = *static_cast<SearchContext*> (context);
    if (! search.found && search.depth <= kMaxSearchDepth)
        search.found = search.predicate (part) || architectureSearch (part, search.predicate, search.depth + 1);
}
} // namespace unplaced

bool isLinearArchitecture (const nlohmann::json& value)
{
    return architectureIs (value, "Linear");
}

bool isLstmArchitecture (const nlohmann::json& value)
{
    return architectureIs (value, "LSTM");
}

bool isReadConfigKey (const std::string key)
{
    return key == "layers" || key == "dilations" || key == "head" || key == "receptive_field" || key == "condition_dsp"
           || key == "submodels";
}

bool isReadLayerKey (const std::string key)
{
    return key == "dilations" || key == "kernel_sizes" || key == "kernel_size" || key == "head";
}

bool isReadSubmodelKey (const std::string key)
{
    return key == "model";
}

ModelInfo modelInfo (const nlohmann::json& model)
{
    ModelInfo info;
    const json* config = member (model, "config");
    bool mark = false;
    if (config != nullptr)
    {
        std::int64_t r = receptiveScan (*config, mark);
        if (mark)
            r += kUnscannablePenalty;
        info.receptiveSamples = int (clampCount (r));
    }

    if (isLinearArchitecture (model) || (config != nullptr && architectureSearch (*config, &isLinearArchitecture, 0)))
        info.extraPrewarm = kLinearPrewarm;
    else if (config != nullptr && mark)
        info.extraPrewarm = kLinearPrewarm;

    info.stateful = isLstmArchitecture (model)
                    || (config != nullptr && architectureSearch (*config, &isLstmArchitecture, 0));
    return info;
}

bool directBuildable (const nlohmann::json& model)
{
    if (isPlainModel (model))
        return true;
    if (! architectureIs (model, "SlimmableContainer") || ! hasObject (model, "config"))
        return false;
    const json& config = model.at ("config");
    if (! hasArray (config, "submodels") || config.at ("submodels").empty())
        return false;
    for (const auto& entry : config.at ("submodels"))
        if (! hasObject (entry, "model") || ! isPlainModel (entry.at ("model")))
            return false;
    return true;
}

std::unique_ptr<::nam::DSP> buildDirect (const namz::Decoded& decoded)
{
    const json& top = decoded.config;
    if (top.at ("architecture").get<std::string>() != "SlimmableContainer")
        return buildPlain (top, decoded);

    // A container of plain models, each built from its own tensor.
    ::nam::verify_config_version (top.at ("version").get<std::string>());
    if (decoded.weightsOf (top) == nullptr)
        throw std::runtime_error ("Corrupted model file is missing weights.");
    const auto meta = readMetadata (top);
    std::vector<::nam::container::Submodel> entries;
    for (const auto& entry : top.at ("config").at ("submodels"))
    {
        const double maxValue = entry.at ("max_value").get<double>();
        entries.push_back ({ maxValue, buildPlain (entry.at ("model"), decoded) });
    }
    auto container = std::make_unique<::nam::container::ContainerModel> (std::move (entries), meta.sample_rate);
    if (meta.loudness)
        container->SetLoudness (*meta.loudness);
    if (meta.input_level)
        container->SetInputLevel (*meta.input_level);
    if (meta.output_level)
        container->SetOutputLevel (*meta.output_level);
    return container;
}

int buildModels (const void* data, size_t size, int count, Instances& out, ModelInfo& info)
{
    const char* text = static_cast<const char*> (data);
    json model;

    if (namz::isNamz (data, size))
    {
        auto decoded = namz::decode (data, size, namz::kMaxWeights);
        if (! decoded)
            throw std::runtime_error ("namz: not a capture");

        if (directBuildable (decoded->config))
        {
            info = modelInfo (decoded->config);
            const int n = instanceCount (count, info);
            for (int i = 0; i < n; ++i)
                out[size_t (i)] = buildDirect (*decoded);
            return n;
        }

        decoded.reset();
        const auto unpacked = namz::unpack (data, size, namz::kMaxTextBytes);
        if (unpacked.empty())
            throw std::runtime_error ("namz: not a capture");
        model = parseStrict (reinterpret_cast<const char*> (unpacked.data()), unpacked.size());
    }
    else
    {
        // Outside text: the same bounds as a NAMZ description before anything is parsed.
        if (size > kMaxDescriptionBytes)
            throw std::runtime_error ("Model description is too large");
        if (text != nullptr && ! namz::checkDepth (text, size))
            throw std::runtime_error ("Model description is nested too deeply");
        model = parseStrict (text, size);
    }

    info = modelInfo (model);
    const int n = instanceCount (count, info);
    for (int i = 0; i < n; ++i)
        out[size_t (i)] = ::nam::get_dsp (model);
    return n;
}

} // namespace brightloom::nam::detail
