/*
 * Turns the bytes of a capture into one or two model instances ready to be configured. A NAMZ
 * container is decoded first and, where its config allows, built straight from the decoded
 * weights; otherwise it is unpacked to text and takes the same final route as plain JSON. Both
 * routes estimate cost or bound the text before any instance is made, and failures leave as
 * exceptions.
 */
#include "stage/ModelBuild.h"

#include <algorithm>
#include <stdexcept>

#include "nam/cost.h"
#include "nam/get_dsp.h"

namespace brightloom::nam::detail
{
namespace
{
using json = nlohmann::json;

// A null pointer becomes an empty range, so the parser gets a valid pair of pointers and reports
// empty input with its own parse exception.
json parseStrict (const char* text, size_t size)
{
    static const char empty = 0;
    if (text == nullptr)
        text = &empty, size = 0;
    return json::parse (text, text + size);
}

// Refuses a description too heavy to play before anything of it is built.
void checkCost (const json& description)
{
    const auto why = ::nam::cost::too_heavy (::nam::cost::estimate (description));
    if (! why.empty())
        throw TooHeavy (why);
}

int instanceCount (int count, const ModelInfo& info)
{
    // A stateful model gets two instances whatever was asked; otherwise 0 gives 1 and 5 gives 2,
    // which fits the two slots of Instances.
    return info.stateful ? 2 : std::clamp (count, 1, 2);
}

} // namespace

int buildModels (const void* data, size_t size, int count, Instances& out, ModelInfo& info)
{
    const char* text = static_cast<const char*> (data);
    json model;

    if (namz::isNamz (data, size))
    {
        auto decoded = namz::decode (data, size, namz::kMaxWeights);
        if (! decoded)
            throw std::runtime_error ("namz: not a capture");

        checkCost (decoded->config);
        if (::nam::direct_buildable (decoded->config))
        {
            info = ::nam::model_info (decoded->config);
            const int n = instanceCount (count, info);
            // The lookup holds a reference to decoded, so decoded must stay alive until the loop
            // has built the last instance.
            const ::nam::WeightsLookup weightsOf = [&decoded] (const json& node) { return decoded->weightsOf (node); };
            for (int i = 0; i < n; ++i)
                out[size_t (i)] = ::nam::build_direct (decoded->config, weightsOf);
            return n;
        }

        // Frees the decoded form first, so it and the unpacked text are not held in memory
        // together.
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
        checkCost (model);
    }

    info = ::nam::model_info (model);
    const int n = instanceCount (count, info);
    for (int i = 0; i < n; ++i)
        out[size_t (i)] = ::nam::get_dsp (model);
    return n;
}

} // namespace brightloom::nam::detail
