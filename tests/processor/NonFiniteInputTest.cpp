// One bad sample handed in by a host (NaN, an infinity, or a value far beyond any audio) in a
// steady low A string through the processor with the installed factory folder: at the defaults
// and with each stage at work, the output stays finite and plays as the clean tone does again
// within 50 ms.

#include "../capture/FactoryFixture.h"
#include "OfflineHost.h"

#include "processor/AmpProcessor.h"

#include "product/MarigoldBass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace zephyramp;

constexpr double rate = 48000.0;
constexpr int badAt = 14400;                   // 0.3 s into the tone
constexpr int length = badAt + 24000;          // and 0.5 s after it
constexpr int window = 1746;                   // two periods of the tone
constexpr int hop = 240;                       // 5 ms
constexpr int allowed = 2400;                  // 50 ms
constexpr int never = std::numeric_limits<int>::max();

juce::AudioBuffer<float> tone (float bad, bool withBad)
{
    juce::AudioBuffer<float> x (1, length);
    for (int i = 0; i < length; ++i)
        x.setSample (0, i, 0.25f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / rate)));
    if (withBad)
        x.setSample (0, badAt, bad);
    return x;
}

double rmsDb (const juce::AudioBuffer<float>& b, int channel, int from)
{
    double e = 0.0;
    for (int i = from; i < from + window; ++i)
        e += static_cast<double> (b.getSample (channel, i)) * b.getSample (channel, i);
    return 10.0 * std::log10 (std::max (e / window, 1e-20));
}

/** Samples after the bad one until the output plays at the clean render's level (within 1 dB in
    every window of two periods from then on, on every channel) and is finite; `never` when it
    does not within the render. */
int recoveryOf (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& clean)
{
    int recovered = never;
    for (int from = badAt + (length - window - badAt) / hop * hop; from >= badAt; from -= hop)
    {
        bool same = true;
        for (int c = 0; c < out.getNumChannels() && same; ++c)
        {
            for (int i = from; i < from + window && same; ++i)
                same = std::isfinite (out.getSample (c, i)) && std::abs (out.getSample (c, i)) < 1.0e6f;
            same = same && std::abs (rmsDb (out, c, from) - rmsDb (clean, c, from)) <= 1.0;
        }
        if (! same)
            break;
        recovered = from - badAt;
    }
    return recovered;
}

/** A parameter of the processor by id, the host's bypass among them. */
juce::RangedAudioParameter* parameter (AmpProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return ranged;
    return nullptr;
}

TEST (NonFiniteInput, OneBadSampleLeavesTheOutputWithin50Ms)
{
    factorytest::InstalledFactory factory;
    ASSERT_FALSE (factory.folder().empty()) << "run through ctest: it installs the factory folder first";
    AmpProcessor processor (underwater::product);

    using Settings = std::vector<std::pair<const char*, float>>;
    const struct
    {
        const char* name;
        Settings settings;
    } rows[] {
        { "defaults", {} },
        { "gate", { { "gate_on", 1.0f }, { "gate_threshold", -60.0f } } },
        { "compressor hard", { { "comp", 1.0f }, { "comp_threshold", -40.0f }, { "comp_ratio", 10.0f } } },
        { "octave", { { "octave", 0.7f } } },
        { "envelope filter", { { "filter_present", 1.0f }, { "filter", 0.8f } } },
        { "chorus", { { "chorus", 0.8f } } },
        { "delay", { { "delay_present", 1.0f }, { "delay_mix", 50.0f } } },
        { "reverb", { { "reverb_mix", 50.0f } } },
        { "delay and reverb after the cabinet",
          { { "delay_present", 1.0f }, { "delay_mix", 50.0f }, { "reverb_mix", 50.0f }, { "delay_place", 1.0f }, { "reverb_place", 1.0f } } },
        { "cab mix 0", { { "cab_mix", 0.0f } } },
        { "cabinet off", { { "cab_on", 0.0f } } },
        { "amp off", { { "preamp_on", 0.0f } } },
        { "amp EQ", { { "preamp_eq_hpf_on", 1.0f }, { "preamp_eq_lpf_on", 1.0f }, { "preamp_eq_b3_on", 1.0f }, { "preamp_eq_b3_db", 12.0f },
                      { "preamp_eq_lo_db", 6.0f } } },
        { "amp smooth between captures", { { "preamp_smooth", 1.0f }, { "preamp_gain", 5.0f } } },
        { "CLEAN", { { "underwater_channel", 0.0f } } },
        { "DRIVE", { { "underwater_channel", 2.0f } } },
        { "bypassed", { { "bypass", 1.0f } } },
        { "every stage",
          { { "gate_on", 1.0f }, { "gate_threshold", -60.0f }, { "comp", 1.0f }, { "octave", 0.7f }, { "filter_present", 1.0f },
            { "filter", 0.8f }, { "chorus", 0.8f }, { "delay_present", 1.0f }, { "delay_mix", 50.0f }, { "reverb_mix", 50.0f },
            { "cab_mix", 50.0f }, { "preamp_eq_b3_on", 1.0f }, { "preamp_eq_b3_db", 12.0f } } },
    };
    const struct
    {
        const char* name;
        float value;
    } kinds[] {
        { "NaN", std::numeric_limits<float>::quiet_NaN() },
        { "+Inf", std::numeric_limits<float>::infinity() },
        { "-Inf", -std::numeric_limits<float>::infinity() },
        { "3e38", 3.0e38f },
    };

    const Settings defaults { { "underwater_channel", 1.0f } };
    offline::Options options;
    options.sampleRate = rate;
    options.settleSeconds = 0.1;
    options.afterInstallSeconds = 0.1;
    std::string table;
    for (const auto& row : rows)
    {
#if MB_SANITIZER_BUILD
        // Five renders a row take minutes under a sanitizer: there the rows that run every stage.
        if (std::string (row.name) != "defaults" && std::string (row.name) != "every stage")
            continue;
#endif
        SCOPED_TRACE (row.name);
        for (const auto& other : rows)
            for (const auto& [id, value] : other.settings)
                if (auto* p = parameter (processor, id))
                    p->setValueNotifyingHost (p->getDefaultValue());
        for (const auto& settings : { defaults, row.settings })
            for (const auto& [id, value] : settings)
            {
                auto* p = parameter (processor, id);
                ASSERT_NE (p, nullptr) << id;
                p->setValueNotifyingHost (p->convertTo0to1 (value));
            }

        const auto clean = offline::render (processor, tone (0.0f, false), options);
        ASSERT_TRUE (clean.settled);
        table += row.name;
        for (const auto& kind : kinds)
        {
            SCOPED_TRACE (kind.name);
            const auto out = offline::render (processor, tone (kind.value, true), options);
            // Before the bad sample the two renders play alike.
            for (int c = 0; c < out.output.getNumChannels(); ++c)
                ASSERT_NEAR (rmsDb (out.output, c, badAt - window), rmsDb (clean.output, c, badAt - window), 0.1);
            const int recovered = recoveryOf (out.output, clean.output);
            char figure[48];
            std::snprintf (figure, sizeof figure, recovered == never ? "  %s never" : "  %s %.0f ms", kind.name, recovered / 48.0);
            table += figure;
            EXPECT_LE (recovered, allowed);
        }
        table += "\n";
    }
    std::printf ("%s", table.c_str());
}
} // namespace
