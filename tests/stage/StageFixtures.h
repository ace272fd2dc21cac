/*
 * Makes inputs for loader and stage tests: model descriptions as JSON, byte buffers to hold them,
 * and a model type that reports on itself. The text from probeNam() names an architecture whose
 * registered parser fills a ProbeConfig, and that config's create() builds the ProbeDsp instances.
 * Every instance reports to the one counter set behind probe(). Nothing here resets those
 * counters, so a test has to compare against a reading taken beforehand or reset them itself.
 */
#pragma once

// Capture fixtures for the model build and the model stage: small Linear descriptions, and a probe
// architecture registered by the tests that counts what the stage does with its instances.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/registry.h"

namespace stagetest
{
using SharedBytes = std::shared_ptr<const std::vector<std::byte>>;

inline SharedBytes share (const std::string& text)
{
    // The bytes are copied, so the result doesn't depend on the lifetime of text; no terminating
    // zero is included.
    const auto* p = reinterpret_cast<const std::byte*> (text.data());
    return std::make_shared<const std::vector<std::byte>> (p, p + text.size());
}

template <typename Container>
SharedBytes share (const Container& bytes)
{
    // size() serves as the byte count, so the container must be contiguous with one-byte elements.
    const auto* p = reinterpret_cast<const std::byte*> (bytes.data());
    return std::make_shared<const std::vector<std::byte>> (p, p + bytes.size());
}

struct LinearSpec
{
    std::vector<float> taps { 0.5f, 0.25f, -0.125f };
    std::optional<float> bias;
    std::optional<double> sampleRate = 48000.0;
    std::optional<double> loudness;
};

inline nlohmann::json linearModel (const LinearSpec& s = {})
{
    nlohmann::json m;
    m["version"] = "0.5.4";
    m["architecture"] = "Linear";
    // receptive_field counts the taps only, while a bias goes last in weights: the default spec
    // gives 3 and three weights, and setting a bias leaves it at 3 with four weights.
    m["config"] = { { "receptive_field", s.taps.size() }, { "bias", s.bias.has_value() } };
    auto weights = nlohmann::json::array();
    for (float t : s.taps)
        weights.push_back (t);
    if (s.bias)
        weights.push_back (*s.bias);
    m["weights"] = weights;
    // An unset optional leaves its key out altogether instead of writing a null.
    if (s.sampleRate)
        m["sample_rate"] = *s.sampleRate;
    if (s.loudness)
        m["metadata"] = { { "loudness", *s.loudness } };
    return m;
}

//==============================================================================
// "StageProbe": y = scale * x on every output channel, with a configurable prewarm length. Counts
// live instances, samples processed, and calls made on an instance that was already destroyed or
// destroyed while inside process().
struct ProbeCounters
{
    std::atomic<int> alive { 0 };
    std::atomic<std::int64_t> processed { 0 };
    std::atomic<int> violations { 0 };
};

inline ProbeCounters& probe()
{
    static ProbeCounters counters;
    return counters;
}

class ProbeDsp : public nam::DSP
{
public:
    ProbeDsp (int outChannels, double rate, int prewarmLength, float gain)
        : nam::DSP (1, outChannels, rate), prewarmLength (prewarmLength), scale (gain)
    {
        ++probe().alive;
    }

    ~ProbeDsp() override
    {
        if (inside.load())
            ++probe().violations;
        magic = 0xdead;
        --probe().alive;
    }

    void process (float** input, float** output, int n) override
    {
        if (magic != kAlive)
            ++probe().violations;
        inside.store (true);
        for (int c = 0; c < out_channels; ++c)
            for (int i = 0; i < n; ++i)
                output[c][i] = input[0][i] * scale;
        // Adds n once per call whatever the channel count: 64 samples on two outputs count as 64.
        // Relaxed order is enough for a plain total that publishes no other data.
        probe().processed.fetch_add (n, std::memory_order_relaxed);
        inside.store (false);
    }

    int GetPrewarmSamples() override { return prewarmLength; }

private:
    static constexpr std::uint32_t kAlive = 0x600d;
    std::uint32_t magic = kAlive;
    std::atomic<bool> inside { false };
    int prewarmLength;
    float scale;
};

struct ProbeConfig : nam::ModelConfig
{
    int outChannels = 1;
    int prewarm = 0;
    float scale = 1.0f;

    std::unique_ptr<nam::DSP> create (std::vector<float>, double sampleRate) override
    {
        // The weights are ignored, so the empty array from probeNam() suffices.
        return std::make_unique<ProbeDsp> (outChannels, sampleRate, prewarm, scale);
    }
};

inline void registerProbe()
{
    static std::once_flag once;
    std::call_once (once, [] {
        nam::register_config_parser ("StageProbe", [] (const nlohmann::json& config, double) {
            auto c = std::make_unique<ProbeConfig>();
            // A missing key takes the default given here; a value of the wrong type throws.
            c->outChannels = config.value ("out_channels", 1);
            c->prewarm = config.value ("prewarm", 0);
            c->scale = config.value ("scale", 1.0f);
            return std::unique_ptr<nam::ModelConfig> (std::move (c));
        });
    });
}

inline std::string probeNam (int prewarm = 0, float scale = 1.0f, int outChannels = 1)
{
    // Registering here lets a caller parse the returned text without any setup of its own.
    registerProbe();
    nlohmann::json m;
    m["version"] = "0.5.4";
    m["architecture"] = "StageProbe";
    m["config"] = { { "prewarm", prewarm }, { "scale", scale }, { "out_channels", outChannels } };
    m["weights"] = nlohmann::json::array();
    m["sample_rate"] = 48000;
    return m.dump();
}

} // namespace stagetest
