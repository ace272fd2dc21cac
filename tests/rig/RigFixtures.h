#pragma once

// Devices for the rig player tests: rig folders holding tiny Linear captures written by the tests,
// and a harness that drives the captured block's message side deterministically (jobs run inline,
// continuations queued and drained by the test) around the amp stage's audio blocks.

#include "rig/AmpStage.h"
#include "rig/CapturedBlock.h"
#include "stage/DeviceLibrary.h"
#include "../stage/StageFixtures.h"
#include "testkit/TempDir.h"

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace rigtest
{
using brightloom::rigplayer::RigSpec;
using Pack = zephyramp::device::DeviceLibrary::Pack;

/** A Linear capture: y[t] = sum taps[k] x[t - k]. */
inline std::string linearCapture (std::vector<float> taps, double rate = 48000.0)
{
    stagetest::LinearSpec spec;
    spec.taps = std::move (taps);
    spec.sampleRate = rate;
    return stagetest::linearModel (spec).dump();
}

inline std::string gainCapture (float g) { return linearCapture ({ g }); }

inline RigSpec::File file (const std::string& name, RigSpec::Settings settings = {})
{
    RigSpec::File f;
    f.file = name;
    f.settings = std::move (settings);
    return f;
}

inline RigSpec::Control control (const std::string& name, std::vector<std::string> values, RigSpec::Role role = RigSpec::Role::generic,
                                 int sweep = 0)
{
    RigSpec::Control c;
    c.name = name;
    c.values = std::move (values);
    c.role = role;
    c.sweep = sweep;
    return c;
}

/** A rig folder below dir/name with the given capture texts, and its pack. */
inline Pack rigFolder (const mbtest::TempDir& dir, const std::string& name, const std::vector<std::pair<std::string, std::string>>& texts,
                       RigSpec::ChainEntry entry)
{
    for (const auto& [fileName, text] : texts)
        dir.write (name + "/" + fileName, text);
    Pack p;
    p.name = name;
    p.file = juce::File (juce::String ((dir.path() / name).string()));
    entry.kind = RigSpec::Kind::nam;
    p.rig.chain.push_back (std::move (entry));
    return p;
}

/** A rig folder as a user keeps it (its rig.json with one chain entry, and the capture files) in
    a library folder of its own below dir, read back by the device library. */
inline Pack libraryRig (const mbtest::TempDir& dir, const std::string& name, const std::string& entryJson,
                        const std::vector<std::pair<std::string, std::string>>& texts)
{
    for (const auto& [fileName, text] : texts)
        dir.write ("lib-" + name + "/" + name + "/" + fileName, text);
    dir.write ("lib-" + name + "/" + name + "/rig.json",
               R"({"format":"zephyrrig","rig_id":")" + name + R"(","name":")" + name + R"(","chain":[)" + entryJson + "]}");
    juce::Array<Pack> list;
    zephyramp::device::DeviceLibrary::readFolder (juce::File (juce::String ((dir.path() / ("lib-" + name)).string())), false, list, {}, 1, nullptr);
    return list.isEmpty() ? Pack {} : list.getReference (0);
}

/** A device of one capture file. */
inline Pack singleCapture (const mbtest::TempDir& dir, const std::string& name, const std::string& text)
{
    RigSpec::ChainEntry e;
    e.capture.files.push_back (file ("a.nam"));
    return rigFolder (dir, name, { { "a.nam", text } }, e);
}

inline std::vector<float> sine (int n, double hz = 100.0, double amp = 0.5, double rate = 48000.0, int phase = 0)
{
    std::vector<float> x (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t> (i)] = static_cast<float> (amp * std::sin (2.0 * 3.141592653589793 * hz * (i + phase) / rate));
    return x;
}

/** The captured block, its amp stage, and a deterministic message side. With knobs(), the audio
    side reads the gain knob and the smoothing itself, as in the processor, and sync() hands them
    to the message side as the chain sync does. */
struct Harness
{
    explicit Harness (double rate = 48000.0, int block = 64, int channels = 1)
        : amp (captured), rate (rate), block (block), channels (channels)
    {
        captured.setPoster ([this] (zephyramp::core::CapturedBlock::Task t) { posted.push_back (std::move (t)); });
    }

    void prepare()
    {
        zephyramp::dsp::ChainSpec spec;
        spec.sampleRate = rate;
        spec.maxBlock = block;
        spec.bassChannels = channels;
        amp.prepare (spec);
    }

    /** The gain knob (0..10) and the smoothing as parameters the audio side reads. */
    void knobs (float knob, bool smooth)
    {
        gain.store (knob);
        smoothing.store (smooth ? 1.0f : 0.0f);
        if (! knobsUsed)
        {
            captured.controls().gain = &gain;
            captured.controls().smooth = &smoothing;
            captured.useControls();
            knobsUsed = true;
        }
    }

    /** One chain-sync pass: the pump runs its job inline, then the continuations run. */
    void sync()
    {
        if (knobsUsed)
        {
            captured.setSmoothing (smoothing.load() > 0.5f);
            captured.applyGainKnob (gain.load(), false);
        }
        captured.pump ([] (zephyramp::core::CapturedBlock::Task t) { t(); });
        auto queue = std::move (posted);
        posted.clear();
        for (auto& t : queue)
            t();
        amp.growWire (amp.modelLatency());
    }

    /** Plays a mono signal through the amp stage block by block, one sync before each block. */
    std::vector<float> play (const std::vector<float>& in, bool enabled = true, bool syncEach = true)
    {
        std::vector<float> out = in;
        std::vector<float> second (static_cast<size_t> (block), 0.0f);
        for (size_t pos = 0; pos < out.size(); pos += static_cast<size_t> (block))
        {
            if (syncEach)
                sync();
            const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (block), out.size() - pos));
            float* ch[2] { out.data() + pos, second.data() };
            zephyramp::dsp::SlotBlock b;
            b.channels = ch;
            b.numChannels = 1;
            b.numSamples = n;
            b.enabled = enabled;
            amp.process (b);
            amp.finish (b);
        }
        return out;
    }

    /** Plays silence until the player has stopped asking for models (or a limit). */
    void settle (int blocks = 400)
    {
        std::vector<float> quiet (static_cast<size_t> (block) * static_cast<size_t> (blocks), 0.0f);
        play (quiet);
    }

    zephyramp::core::CapturedBlock captured;
    zephyramp::dsp::AmpStage amp;
    std::vector<zephyramp::core::CapturedBlock::Task> posted;
    std::atomic<float> gain { 5.0f }, smoothing { 0.0f };
    bool knobsUsed = false;
    double rate;
    int block;
    int channels;
};

/** x delayed by d samples (zeros before) and scaled by g. */
inline std::vector<float> shifted (const std::vector<float>& x, int d, float g = 1.0f)
{
    std::vector<float> y (x.size(), 0.0f);
    for (size_t i = static_cast<size_t> (std::max (d, 0)); i < x.size(); ++i)
        y[i] = g * x[i - static_cast<size_t> (d)];
    return y;
}

inline float maxStep (const std::vector<float>& y, size_t from = 1)
{
    float m = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < y.size(); ++i)
        m = std::max (m, std::abs (y[i] - y[i - 1]));
    return m;
}

inline float maxAbsDiff (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    float m = 0.0f;
    for (size_t i = from; i < to && i < a.size() && i < b.size(); ++i)
        m = std::max (m, std::abs (a[i] - b[i]));
    return m;
}
} // namespace rigtest
