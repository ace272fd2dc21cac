// The bass cabinet mix as a bassist hears it: on every factory cabinet and at every "cab_mix" the
// low strings never drop out against the cabinet or the dry signal alone, and the mix above 250 Hz
// of the channels' own cabinets is the one the plain blend gave.

#include "dsp/CabIrStage.h"
#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"
#include "product/MarigoldBass.h"
#include "synth/CabSynth.h"
#include "synth/FactoryCabinets.h"

#include "testkit/JuceTest.h"
#include "testkit/MixChecks.h"
#include "testkit/ProcessorProbe.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
using namespace zephyramp;
using Complex = std::complex<double>;
constexpr int block = 512;

/** The impulse responses (0.7 s) of a bass cabinet stage playing `wav` at `rate`: the cabinet, and
    the dry share through its alignment. */
struct StageResponses
{
    std::vector<float> cabinet, dry;
};

StageResponses responsesOf (const juce::MemoryBlock& wav, double rate)
{
    const int length = static_cast<int> (0.7 * rate) / block * block;
    CabIrStage stage;
    stage.prepareToPlay (dsp::ChainSpec::of (rate, block, 1), true);
    EXPECT_TRUE (stage.loadFromMemory (wav.getData(), wav.getSize()));
    StageResponses r { std::vector<float> (length, 0.0f), std::vector<float> (length, 0.0f) };
    std::vector<float> silence (block);
    float* quiet[] { silence.data() };
    for (int i = 0; i < static_cast<int> (0.2 * rate) / block; ++i) // the switch to the impulse and its alignment
    {
        std::fill (silence.begin(), silence.end(), 0.0f);
        stage.process (quiet, 1, block, true);
        stage.alignDry (quiet, 1, block);
    }
    EXPECT_TRUE (stage.impulseSettled());
    r.cabinet[0] = r.dry[0] = 1.0f;
    for (int at = 0; at < length; at += block)
    {
        float* cab[] { r.cabinet.data() + at };
        float* dry[] { r.dry.data() + at };
        stage.process (cab, 1, block, true);
        stage.alignDry (dry, 1, block);
    }
    return r;
}

/** Between 30 and 250 Hz no mix of the two falls more than 3 dB below the weaker, and the dry
    share keeps its level; for a channel's own cabinet the default mix (70 % cabinet) above 250 Hz
    stays within 1 dB of the plain blend. */
void expectNoCancellation (const StageResponses& r, double rate, bool channelDefault)
{
    double worst = 0.0, worstHz = 0.0, plain = 0.0;
    for (double hz = 30.0; hz <= 250.0; hz *= 1.004)
    {
        const auto cab = mbtest::responseAt (r.cabinet, hz, rate), dry = mbtest::responseAt (r.dry, hz, rate);
        ASSERT_NEAR (std::abs (dry), 1.0, 1e-3) << hz << " Hz: the dry share keeps its level";
        if (const double m = mbtest::worstMixDb (cab, dry); m < worst)
            worst = m, worstHz = hz;
        plain = std::min (plain, mbtest::worstMixDb (cab, 1.0));
    }
    EXPECT_GE (worst, -3.0) << "at " << worstHz << " Hz (the plain blend fell to " << plain << " dB)";
    if (! channelDefault)
        return;
    double moved = 0.0, movedHz = 0.0;
    for (double hz = 250.0; hz <= 16000.0; hz *= 1.01)
    {
        const auto cab = mbtest::responseAt (r.cabinet, hz, rate), dry = mbtest::responseAt (r.dry, hz, rate);
        const double db = 20.0 * std::log10 (std::abs (0.7 * cab + 0.3 * dry) / std::abs (0.7 * cab + 0.3));
        if (std::abs (db) > std::abs (moved))
            moved = db, movedHz = hz;
    }
    EXPECT_LE (std::abs (moved), 1.0) << "at " << movedHz << " Hz";
}

TEST (CabinetMix, NoFactoryCabinetCancelsTheLowsAtAnyMix)
{
    std::unique_ptr<cabir::synth::PairRenderer> renderer;
    const auto& lineup = underwater::lineup();
    for (size_t slot = 0; slot < lineup.cabinets.size(); ++slot)
    {
        const auto recipeId = *lineup.cabinets[slot].recipeId;
        const auto ref = channels::findFactoryCabinet (recipeId, 1);
        ASSERT_NE (ref.list, nullptr);
        const auto render = cabir::synth::renderCab (renderer, (*ref.list)[static_cast<size_t> (ref.index)].recipe, false);
        ASSERT_NE (render.wav, nullptr);

        // The channels' own cabinets at the common host rates, the others at 48 kHz.
        bool channelDefault = false;
        for (const auto& channel : lineup.channels)
            channelDefault = channelDefault || channel.cabinet == static_cast<int> (slot);
        for (const double rate : { 48000.0, 44100.0, 96000.0 })
        {
            if (rate != 48000.0 && ! channelDefault)
                continue;
            SCOPED_TRACE (recipeId + " at " + juce::String (rate) + " Hz");
            expectNoCancellation (responsesOf (*render.wav, rate), rate, channelDefault);
        }
    }
}
} // namespace

namespace
{
void setParam (AmpProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** Plays silence with the timer ticking until the cabinet plays what the state names, then a
    little more (the mix and the cabinet fade glide over 20 ms). */
bool settle (AmpProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int after = 0;
    return mbtest::drainUntil ([&] {
        buffer.clear();
        p.processBlock (buffer, midi);
        p.timerCallback();
        after = p.cabinetSettled() && p.parameters.state["cab_ir_user"].toString().isNotEmpty() ? after + 1 : 0;
        return after > 10;
    }, 20000);
}

std::vector<float> impulseResponse (AmpProcessor& p, int length)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> h;
    for (int at = 0; at < length; at += block)
    {
        buffer.clear();
        if (at == 0)
            buffer.setSample (0, 0, 0.25f), buffer.setSample (1, 0, 0.25f);
        p.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
            h.push_back (buffer.getSample (0, i) * 4.0f);
    }
    return h;
}

/** The processor settled on the CLEAN channel with only the cabinet and its mix shaping the
    signal: every other stage that filters or moves is off. */
void prepareCabinetOnly (AmpProcessor& processor)
{
    processor.stopTimer();
    processor.prepareToPlay (48000.0, block);
    setParam (processor, "underwater_channel", 0.0f);
    ASSERT_TRUE (settle (processor));
    for (const char* id : { "preamp_on", "gate_on", "comp_on", "octave_on", "filter_on", "chorus_on", "delay_on",
                            "reverb_on", "bass_hpf_on", "bass_lpf_on", "limiter_on" })
        setParam (processor, id, 0.0f);
}

TEST (CabinetMix, LowStringsThroughTheProcessorOnTheCleanChannel)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    ASSERT_NO_FATAL_FAILURE (prepareCabinetOnly (processor));
    ASSERT_EQ (dynamic_cast<channels::Engine&> (*processor.engine()).channels.cabinetIndex(), underwater::lineup().channels[0].cabinet);

    struct Row
    {
        const char* name;
        float mix, on, phase;
        std::vector<float> h;
    };
    Row rows[] { { "default (Cab Mix 70)", 70.0f, 1.0f, 0.0f, {} },
                 { "Cab Mix 100 (cabinet only)", 100.0f, 1.0f, 0.0f, {} },
                 { "cabinet off", 70.0f, 0.0f, 0.0f, {} },
                 { "Cab Mix 70 + Cab Phase on", 70.0f, 1.0f, 1.0f, {} } };
    const int length = 32768;
    for (auto& row : rows)
    {
        setParam (processor, "cab_mix", row.mix);
        setParam (processor, "cab_on", row.on);
        setParam (processor, "cab_phase", row.phase);
        ASSERT_TRUE (settle (processor)) << row.name;
        row.h = impulseResponse (processor, length);
    }

    // The open strings' levels: every mix at least the weaker of cabinet and dry alone less 3 dB.
    const auto levelDb = [] (const std::vector<float>& h, double hz) { return 20.0 * std::log10 (std::abs (mbtest::responseAt (h, hz, 48000.0))); };
    const double notes[] { 30.87, 41.2, 49.0, 55.0, 73.4 };
    juce::String table;
    for (const auto& row : rows)
    {
        table << row.name << ":";
        for (const double hz : notes)
            table << " " << juce::String (levelDb (row.h, hz) - levelDb (row.h, 110.0), 1);
        table << "\n";
    }
    for (const auto& row : { rows[0], rows[3] })
        for (const double hz : notes)
            EXPECT_GE (levelDb (row.h, hz), std::min (levelDb (rows[1].h, hz), levelDb (rows[2].h, hz)) - 3.0)
                << row.name << " at " << hz << " Hz\n" << table;

    // Above 250 Hz the default sound is the plain blend of the two.
    for (double hz = 250.0; hz <= 16000.0; hz *= 1.02)
    {
        const auto blend = 0.7 * mbtest::responseAt (rows[1].h, hz, 48000.0) + 0.3 * mbtest::responseAt (rows[2].h, hz, 48000.0);
        EXPECT_NEAR (levelDb (rows[0].h, hz), 20.0 * std::log10 (std::abs (blend)), 1.0) << hz << " Hz";
    }
}

/** The largest difference of two responses of the same length. */
float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        d = std::max (d, std::abs (a[i] - b[i]));
    return a.size() == b.size() ? d : 1.0f;
}

TEST (CabinetMix, AtEitherEndTheMixIsTheOnePathAlone)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    ASSERT_NO_FATAL_FAILURE (prepareCabinetOnly (processor));

    const int length = 32768;
    const auto responseAt = [&] (float mix, float on) {
        setParam (processor, "cab_mix", mix);
        setParam (processor, "cab_on", on);
        EXPECT_TRUE (settle (processor)) << mix << " " << on;
        return impulseResponse (processor, length);
    };
    const auto cabinetOff = responseAt (70.0f, 0.0f);
    const auto dryAlone = responseAt (0.0f, 1.0f);
    const auto cabinetAlone = responseAt (100.0f, 1.0f);
    const auto backToDry = responseAt (0.0f, 1.0f); // from the cabinet alone, not from the mix

    // "Cab Mix" 0: the cabinet-off sound.
    EXPECT_LE (largestDifference (dryAlone, cabinetOff), 1e-6f);
    EXPECT_LE (largestDifference (backToDry, cabinetOff), 1e-6f);

    // "Cab Mix" 100: the cabinet's impulse on that sound, nothing of the dry share.
    const auto* bytes = probe (processor).irStore.find (processor.parameters.state["cab_ir_user"].toString());
    ASSERT_NE (bytes, nullptr);
    CabIrStage stage;
    stage.prepareToPlay (dsp::ChainSpec::of (48000.0, block, 1), true);
    ASSERT_TRUE (stage.loadFromMemory (bytes->getData(), bytes->getSize()));
    std::vector<float> silence (block);
    float* quiet[] { silence.data() };
    while (! stage.impulseSettled())
    {
        std::fill (silence.begin(), silence.end(), 0.0f);
        stage.process (quiet, 1, block, true);
    }
    for (int i = 0; i < 20; ++i) // past the cross-fade from the empty impulse
    {
        std::fill (silence.begin(), silence.end(), 0.0f);
        stage.process (quiet, 1, block, true);
    }
    auto cabinet = cabinetOff;
    for (int at = 0; at < length; at += block)
    {
        float* ch[] { cabinet.data() + at };
        stage.process (ch, 1, block, true);
    }
    EXPECT_LE (largestDifference (cabinetAlone, cabinet), 1e-6f);
}
} // namespace
