// Captures: the engine's .nam loader, the model stage's build, the library scan's metadata reader
// and the NAMZ container.

#include "targets/Targets.h"

#include "nam/get_dsp.h"
#include "stage/NamMetadata.h"
#include "stage/NamStage.h"
#include "stage/Namz.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

namespace mbfuzz
{
namespace
{
// Buffers, Reset and the stage's prepare share this length, so a process call never passes more
// samples than were announced.
constexpr int block = 64;

/** One block of a small signal through every input of the model, as many outputs as it has. */
void play (nam::DSP& model)
{
    // The channel counts are the loaded model's own, so the buffers follow the description and not
    // a fixed layout.
    const auto inputs = static_cast<size_t> (model.NumInputChannels());
    const auto outputs = static_cast<size_t> (model.NumOutputChannels());
    std::vector<std::vector<float>> in (inputs, std::vector<float> (block)), out (outputs, std::vector<float> (block));
    for (auto& channel : in)
        for (int i = 0; i < block; ++i)
            channel[size_t (i)] = 0.25f * std::sin (0.05f * float (i));
    // Pointers are taken once the channel vectors have their final size. Resizing one afterwards
    // would leave its pointer dangling.
    std::vector<float*> ins, outs;
    for (auto& c : in)
        ins.push_back (c.data());
    for (auto& c : out)
        outs.push_back (c.data());
    // Reset gives the model its rate and largest block before the first samples. The output is not
    // inspected: this run looks for crashes and sanitizer reports.
    model.Reset (48000.0, block);
    model.process (ins.data(), outs.data(), block);
}
} // namespace

int namModel (const std::uint8_t* data, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    // Comes before the parse, so a text whose nesting is refused reaches neither the JSON parser
    // nor the loader.
    if (! namz::checkDepth (text, size))
        return 0;
    // The last argument turns parse exceptions off. Bad JSON comes back as a discarded value,
    // which matters because this line stands outside the try block.
    auto description = nlohmann::json::parse (text, text + size, nullptr, false);
    if (description.is_discarded())
        return 0;
    // Covers the run as well as the load, so a std::exception thrown while playing also counts as
    // a refusal. Other thrown types are not caught.
    try
    {
        if (auto model = nam::get_dsp (description))
            play (*model);
    }
    catch (const std::exception&)
    {
        // A refused description: the loader's contract.
    }
    return 0;
}

int modelBuild (const std::uint8_t* data, std::size_t size)
{
    using brightloom::nam::NamStage;
    static NamStage stage;
    static const bool prepared = (stage.prepare (48000.0, block, 1), true);
    (void) prepared;

    const auto* bytes = reinterpret_cast<const std::byte*> (data);
    auto shared = std::make_shared<const std::vector<std::byte>> (bytes, bytes + size);
    // Rate, block and channel count repeat those of the stage's prepare above. Change them
    // together.
    auto set = NamStage::prepareModel (shared, 48000.0, block, 0.0f, 1, NamStage::Warm::Minimal);
    if (set != nullptr && stage.install (std::move (set)))
    {
        std::array<float, block> samples {};
        samples[0] = 1.0f;
        float* channels[] { samples.data() };
        stage.process (channels, 1, block, true);
        // The second block runs the stage after its model was cleared. It works in place, so it
        // takes in what the first block left in the samples.
        stage.clearModel();
        stage.process (channels, 1, block, true);
    }
    // Runs for refused inputs too, since the stage is static and outlives each call.
    stage.collectGarbage();
    return 0;
}

int namMetadata (const std::uint8_t* data, std::size_t size)
{
    const auto meta = zephyramp::device::readNamMetadata (reinterpret_cast<const char*> (data), size);
    // Whatever the scan reports must be what a full parse of the same text finds there.
    if (! meta.empty())
    {
        const auto* text = reinterpret_cast<const char*> (data);
        auto full = nlohmann::json::parse (text, text + size, nullptr, false);
        require (! full.is_discarded() && full.is_object(), "metadata read from a text that is not a JSON object");
        // The presence test must come first: on a non-const object, operator[] would insert a null
        // member under a missing key.
        require (full.contains ("metadata") && full["metadata"].is_object(), "metadata read without a metadata object");
        // Compares counts, not values. The full parse keeps one member per key, so {"a":1,"a":2}
        // counts as 1 and the metadata reader has to report 1 as well.
        require (full["metadata"].size() == meta.size(), "metadata member count differs from a full parse");
    }
    return 0;
}

int namz (const std::uint8_t* data, std::size_t size)
{
    // decode, unpack and readMeta each start from the raw bytes, so a refusal by one does not keep
    // the others from running.
    if (auto decoded = namz::decode (data, size, namz::kMaxWeights))
    {
        for (const auto& tensor : decoded->tensors)
            for (float v : tensor)
                require (std::isfinite (v), "decoded tensor element is not finite");
    }
    const auto text = namz::unpack (data, size, 1 << 22);
    // An empty text stands for a container that was not unpacked, which is allowed. Only text that
    // was handed out has to be JSON.
    if (! text.empty())
    {
        const auto* chars = reinterpret_cast<const char*> (text.data());
        auto parsed = nlohmann::json::parse (chars, chars + text.size(), nullptr, false);
        require (! parsed.is_discarded(), "unpacked NAMZ is not JSON");
    }
    (void) namz::readMeta (data, size);
    return 0;
}
} // namespace mbfuzz
