// Bit pins of the rig: the whole audio side of the amp slot (amp input
// gains, cut filters of every order and placement, band sets with their glides, the dry ring, the
// slots' cross-fades and lag lines, the loading mute and the switch fade), and the clean blend on its
// own. The stored hashes are the outputs these units gave when the pins were written; a change of
// any bit of any sample fails them.

#include "RigFixtures.h"

#include "dsp/Biquad.h"
#include "dsp/StageFade.h"
#include "rig/CleanBlend.h"
#include "rig/RigAudio.h"

#include <testkit/BitHash.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace rigtest;
using mbtest::bassLine;
using mbtest::BitHash;
using mbtest::inBlocks;
namespace rp = brightloom::rigplayer;
namespace kit = zephyramp::dsp;

namespace
{
rp::BiquadCoeffs peak (double hz, double q, double db, double rate)
{
    return kit::biquad::cookbook (kit::biquad::Shape::peak, hz, rate, q, db);
}

/** A device with a swept gain control captured at 0, 5 and 10 and the given cut filters. */
RigSpec::ChainEntry sweptEntry (int hpOrder, const char* hpPlace, int lpOrder, const char* lpPlace)
{
    RigSpec::ChainEntry e;
    e.capture.controls.push_back (control ("Gain", { "0", "5", "10" }, RigSpec::Role::gain, 10));
    e.capture.files = { file ("g0.nam", { { "Gain", "0" } }), file ("g5.nam", { { "Gain", "5" } }),
                        file ("g10.nam", { { "Gain", "10" } }) };
    e.capture.files[1].inputDb = -3.0;
    e.capture.files[2].outputDb = 2.0;
    e.inputDb = -1.5;
    e.outputDb = 1.0;
    e.highPass = { 30.0 + 10.0 * hpOrder, 6 * hpOrder, hpPlace };
    e.lowPass = { 9000.0 - 700.0 * lpOrder, 6 * lpOrder, lpPlace };
    return e;
}
} // namespace

// The amp slot's whole audio side on two channels: devices whose cut filters cycle through every
// order and placement, the gain control swept across its captures with and without the cross-fade,
// new timing facts that glide the lag lines and move the blend's alignment, band sets that glide,
// the clean blend on and off, the rig's dry path, the amp's input gains and the switch fade.
TEST (RigPins, TheAmpSlotsAudioSide)
{
    mbtest::TempDir dir;
    Harness h (44100.0, 512, 2); // the 48 kHz captures resample: the models have a latency
    const std::vector<std::pair<std::string, std::string>> texts {
        { "g0.nam", linearCapture ({ 0.5f, 0.2f }) },
        { "g5.nam", linearCapture ({ 0.0f, 0.9f, -0.3f }) },
        { "g10.nam", linearCapture ({ 1.2f, -0.4f, 0.1f }) },
    };
    const char* places[] = { "pre", "post" };
    for (int d = 0; d < 8; ++d)
        h.captured.addDevice (rigFolder (dir, "d" + std::to_string (d), texts,
                                         sweptEntry (d + 1, places[d % 2], 8 - d, places[(d / 2) % 2])));
    h.prepare();

    const int total = 48000 * 12;
    auto a = bassLine (total, 1, 0.5f, 41.2), b = bassLine (total, 2, 0.5f, 41.2);
    kit::StageFade fade;
    fade.step = kit::StageFade::stepFor (44100.0);
    BitHash hash;
    int latencies = 0, heard = 0;
    inBlocks (total, [&] (int at, int n, int k) {
        if (k % 150 == 0)
            h.captured.select ((k / 150) % 8);
        h.sync();
        auto& p = h.captured.player();
        if (k % 9 == 4)
            p.setControlValue ("Gain", (k * 7) % 11);
        if (k % 23 == 5)
            p.setCrossfade (0.5, (k / 23) % 2 == 0 ? 1.0 : 0.0);
        if (k % 17 == 3)
        {
            const int side = (k / 17) % 2;
            rp::BandSet set;
            set.count = (k / 34) % 5;
            for (int i = 0; i < set.count; ++i)
                set.sections[static_cast<size_t> (i)] = peak (60.0 * (i + 1) + 5.0 * (k % 13), 0.7 + 0.3 * i, 6.0 - 2.0 * ((k + i) % 7), 44100.0);
            p.publishBands (side, set);
        }
        if (k % 31 == 7)
        {
            rp::Measures m = p.measures();
            for (const char* f : { "g0.nam", "g5.nam", "g10.nam" })
            {
                const int i = f[1] - '0';
                m.lags[f] = (k * (i + 3)) % 90;
                rp::CleanMatch match;
                match.lagSamples = (k * (i + 5)) % 70;
                match.inverted = ((k / 31 + i) % 3) == 0;
                match.allpassHz = { (k % 2) == 0 ? 0.0 : 120.0 + i, (k % 4) == 3 ? 900.0 : 0.0 };
                m.cleanMatches[f] = match;
            }
            p.remeasure (m);
        }
        if (k % 29 == 11)
        {
            const float amounts[] = { 0.0f, 0.3f, 0.7f, 0.0f, 1.0f };
            const float corners[] = { 150.0f, 20000.0f, 400.0f, 80.0f, 2000.0f };
            h.captured.setDryAmount (amounts[(k / 29) % 5]);
            h.captured.setCrossoverHz (corners[(k / 29) % 5]);
        }
        if (k % 41 == 13)
        {
            auto& forced = p.sharedForDrivers();
            forced.blendPresent.store ((k / 41) % 3 != 0);
            forced.dryGain.store (0.25f * static_cast<float> ((k / 41) % 4));
            forced.wetGain.store (1.0f - 0.2f * static_cast<float> ((k / 41) % 3));
        }
        if (k % 19 == 2)
        {
            auto& forced = p.sharedForDrivers();
            forced.ampInputGain.store (0.5f + 0.25f * static_cast<float> ((k / 19) % 5));
            forced.ampInputLevelDb.store ((k / 19) % 4 == 1 ? 6.0f : ((k / 19) % 4 == 3 ? -200.0f : 0.0f));
        }
        latencies += p.latencySamples() > 0 ? 1 : 0;

        float* ch[2] { a.data() + at, b.data() + at };
        zephyramp::dsp::SlotBlock block;
        block.channels = ch;
        block.numChannels = 2;
        block.numSamples = n;
        block.enabled = (k / 70) % 4 != 3;
        block.ramp = fade.advance (block.enabled, n);
        h.amp.process (block);
        h.amp.finish (block);
        hash.add (ch[0], n);
        hash.add (ch[1], n);
        for (int i = 0; i < n; ++i)
            heard += std::abs (ch[0][i]) > 1e-3f && std::abs (ch[1][i]) > 1e-3f ? 1 : 0;
    });
    EXPECT_GT (latencies, 0) << "the dry ring reads back the model latency";
    EXPECT_GT (heard, total / 2) << "the pin hashes sound, not the loading mute";
    EXPECT_PIN (hash, 0xaf42240ba720fbbe);
}

// The clean blend alone: two slots cross-faded and faded, aligned by a table whose lags, polarities
// and all-passes change, its twin lag lines gliding, the rig's dry mix, and the crossover joining,
// gliding, going full band and leaving.
TEST (RigPins, TheCleanBlend)
{
    rp::BlendSettings settings;
    rp::CleanBlend blend (settings);
    blend.prepare (zephyramp::dsp::ChainSpec::of (48000.0, 512, 2));
    blend.designCrossover();

    const int total = 48000 * 8;
    auto a = bassLine (total, 3, 0.5f, 41.2), b = bassLine (total, 4, 0.5f, 41.2);
    const auto d0 = bassLine (total, 5, 0.3f, 41.2), d1 = bassLine (total, 6, 0.3f, 41.2);
    rp::AlignmentTable table (16);
    BitHash hash;
    double position = 0.0, level = 0.0;
    inBlocks (total, [&] (int at, int n, int k) {
        if (k % 37 == 0)
        {
            const float amounts[] = { 0.5f, 0.0f, 0.8f, 0.2f, 0.0f, 1.0f };
            const float corners[] = { 150.0f, 150.0f, 20000.0f, 500.0f, 80.0f, 1200.0f };
            settings.dryAmount.store (amounts[(k / 37) % 6]);
            settings.crossoverHz.store (corners[(k / 37) % 6]);
        }
        if (k % 23 == 0)
            for (std::size_t i = 0; i < 2; ++i)
            {
                table.wireDelay[i] = static_cast<std::int32_t> ((k * (i + 2)) % 300);
                table.invert[i] = static_cast<std::uint8_t> (((k / 23) + i) % 2);
                table.allpassCoef[2 * i] = (k / 23) % 3 == 0 ? 1.0f : rp::allpassCoefficient (100.0 + 50.0 * i, 48000.0);
                table.allpassCoef[2 * i + 1] = (k / 46) % 2 == 0 ? 1.0f : rp::allpassCoefficient (700.0, 48000.0);
            }
        if (k % 19 == 0)
            for (int s = 0; s < 2; ++s)
                blend.twin[s].retarget ((k * (s + 3)) % 120, blend.lagGlide);

        rp::SlotView view;
        view.modelId[0] = 1;
        view.modelId[1] = (k / 50) % 3 == 2 ? 0 : 2;
        view.running[0] = true;
        view.running[1] = view.modelId[1] != 0;
        view.step = 1.0 / 960.0;
        const double target = (k / 13) % 3 == 0 ? 1.0 : ((k / 13) % 3 == 1 ? 0.0 : 0.4);
        const double reach = n * view.step;
        view.f = position;
        view.g = position = std::clamp (position + std::clamp (target - position, -reach, reach), 0.0, 1.0);
        view.e = level;
        view.e2 = level = (k / 90) % 5 == 4 ? std::max (0.0, level - reach) : std::min (1.0, level + reach);
        view.linearFade = k % 61 == 60;

        const float* dry[2] { d0.data() + at, d1.data() + at };
        float* chain[2] { a.data() + at, b.data() + at };
        blend.begin (k % 211 == 210, dry, n);
        blend.align (k % 5 == 4 ? nullptr : &table, view, 2, n);
        for (int s = 0; s < 2; ++s)
            blend.twin[s].advance (n);
        blend.mixRigDry (dry, 0.1f, 0.2f * (k % 3), 1.0f, 0.9f, n);
        blend.mix (chain, 2, n);
        hash.add (chain[0], n);
        hash.add (chain[1], n);
    });
    EXPECT_PIN (hash, 0x48843176283071df);
}
