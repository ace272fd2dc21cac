/*
 * Checks how lags, polarity and matches become the delays that keep captures in step with each
 * other and with the clean signal. measuresOf gathers the facts of a rig. rawAlignmentDelay and
 * roundAlignmentDelay turn them into delays between captures, and buildAlignment into a table with
 * a wire delay, an inversion flag and two allpass coefficients per model. configureDelays carries
 * the wire offset from one load to the next in a DelayBook. The last test fits a synthetic capture
 * and measures that mixing it with the aligned clean path does not cancel.
 */
#include "rig/CaptureFit.h"
#include "rig/DelayCompensation.h"
#include "stage/NamStage.h"
#include "FitFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace brightloom::rigplayer;

namespace
{
RigSpec::File file (const std::string& name, std::optional<int> lag = {}, std::optional<int> inputLag = {},
                    std::optional<int> polarity = {})
{
    RigSpec::File f;
    f.file = name;
    f.lagSamples = lag;
    f.inputLagSamples = inputLag;
    f.polarity = polarity;
    return f;
}

RigSpec::Capture capture (std::vector<RigSpec::File> files)
{
    RigSpec::Capture c;
    c.files = std::move (files);
    return c;
}

std::vector<std::string> namesOf (const RigSpec::Capture& c)
{
    std::vector<std::string> n;
    for (const auto& f : c.files)
        n.push_back (f.file);
    return n;
}

std::vector<int> alignmentDelays (const Measures& m, const std::vector<std::string>& names, double host)
{
    std::vector<int> out;
    // Lags are counted at 48 kHz for each file, so a delay changes with the host rate alone: 20
    // samples become 40 at 96 kHz.
    const RateOf rate48 = [] (const std::string&) { return 48000.0; };
    for (const auto& n : names)
        out.push_back (roundAlignmentDelay (rawAlignmentDelay (m, n, 48000.0, rate48, host)));
    return out;
}
} // namespace

TEST (DelayCompensation, MeasuresFromTheRig)
{
    // The unnamed file is skipped along with its lag of 99; if it counted, the delays at 48 kHz
    // would be 89, 79 and 69.
    const auto lags = measuresOf (capture ({ file ("a", 10), file ("b", 20, {}, -1), file ("", 99), file ("c", 30) }));
    EXPECT_EQ (lags.anchor, "a");
    EXPECT_EQ (lags.lags, (std::map<std::string, std::int32_t> { { "a", 10 }, { "b", 20 }, { "c", 30 } }));
    EXPECT_FALSE (lags.relative);
    EXPECT_EQ (lags.inverted, (std::map<std::string, bool> { { "b", true } }));
    // Each capture waits for the latest one: 30 - 10 = 20, 30 - 20 = 10 and 30 - 30 = 0.
    EXPECT_EQ (alignmentDelays (lags, { "a", "b", "c" }, 48000.0), (std::vector<int> { 20, 10, 0 }));
    EXPECT_EQ (alignmentDelays (lags, { "a", "b", "c" }, 96000.0), (std::vector<int> { 40, 20, 0 }));

    const auto input = measuresOf (capture ({ file ("a", {}, 100), file ("b", {}, 160) }));
    EXPECT_TRUE (input.relative);
    EXPECT_EQ (input.lags, (std::map<std::string, std::int32_t> { { "a", 0 }, { "b", 60 } }));
    EXPECT_EQ (alignmentDelays (input, { "a", "b" }, 48000.0), (std::vector<int> { 60, 0 }));

    // One file without a lag makes the other's unusable too, since no delay between the two can be
    // worked out.
    const auto mixed = measuresOf (capture ({ file ("a", 10), file ("b", {}, {}, -1) }));
    EXPECT_TRUE (mixed.lags.empty());
    EXPECT_EQ (alignmentDelays (mixed, { "a", "b" }, 48000.0), (std::vector<int> { 0, 0 }));

    EXPECT_EQ (measuresOf (capture ({ file ("a"), file ("b") })), Measures {});
}

TEST (DelayCompensation, StoredCleanMatchesAreValidated)
{
    auto matched = [] (const std::string& name, int lag, int polarity, std::vector<double> corners) {
        RigSpec::File f = file (name);
        f.match = RigSpec::StoredMatch { lag, polarity, std::move (corners) };
        return f;
    };
    // Each file after the first breaks one rule: polarity has to be 1 or -1, a lag of 48001 is too
    // large, three corners are too many, and a corner of 0.5 or NaN is refused. A bad match is
    // dropped whole and does not affect the good one.
    const auto m = measuresOf (capture ({ matched ("ok", 30, -1, { 300.0, 80.0 }), matched ("pol0", 30, 0, {}),
                                          matched ("far", 48001, 1, {}), matched ("three", 1, 1, { 10, 20, 30 }),
                                          matched ("low", 1, 1, { 0.5 }), matched ("nan", 1, 1, { std::nan ("") }) }));
    ASSERT_EQ (m.cleanMatches.size(), 1u);
    const CleanMatch& c = m.cleanMatches.at ("ok");
    EXPECT_EQ (c.lagSamples, 30);
    EXPECT_TRUE (c.inverted);
    EXPECT_EQ (c.allpassHz, (std::array<double, 2> { 300.0, 80.0 }));
    // The stored form holds no rate. Given 0, buildAlignment goes by the model's own rate, as it
    // does for "lagged" in the wire delay test.
    EXPECT_EQ (c.modelRate, 0.0);
}

TEST (DelayCompensation, AlignmentBeyond128IsClampedAndFlagged)
{
    const auto c = capture ({ file ("a", 0), file ("b", 200) });
    const auto m = measuresOf (c);
    EXPECT_EQ (alignmentDelays (m, { "a", "b" }, 48000.0), (std::vector<int> { 128, 0 }));
    const auto names = namesOf (c);
    for (bool prepared : { false, true })
    {
        AlignmentInputs in { &names, nullptr, &m, 0, 48000.0, prepared };
        // The 200 samples needed exceed 128 in both rounds, but only a prepared player reports it.
        EXPECT_EQ (buildAlignment (in, nullptr).within128, ! prepared);
    }
}

TEST (DelayCompensation, WireDelaysPolarityAndAllpass)
{
    Measures m;
    m.lags = { { "lagged", 40 }, { "neg", -10 } };
    m.inputLags = { { "input", 25 } };
    m.inverted = { { "lagged", true } };
    m.cleanMatches["fit44"] = CleanMatch { 30, true, { 300.0, 23520.0 }, 44100.0 };
    m.cleanMatches["lagged"] = CleanMatch { 5, false, { 0.0, 0.0 }, 0.0 }; // beats the rig lag and polarity
    const std::vector<std::string> names { "fit44", "input", "lagged", "neg", "plain" };
    const std::vector<double> rates { 48000.0, std::nan (""), 96000.0, 48000.0, 48000.0 };

    // The 7 is the wire offset in samples. It is added to a rig lag, and stands alone for a file
    // without facts, but input lags and clean matches come out below without it.
    AlignmentInputs in { &names, &rates, &m, 7, 48000.0, true };
    const auto built = buildAlignment (in, nullptr);
    const AlignmentTable& t = *built.table;
    EXPECT_EQ (t.capacity, minAlignmentCapacity);
    EXPECT_EQ (t.wireDelay[0], 33);          // lround (30 x 48000 / 44100)
    EXPECT_EQ (t.wireDelay[1], 25);          // input lag at a model of unknown (48 kHz) rate
    // 5 samples at 96 kHz are 2.5 at 48 kHz, which rounds to 3.
    EXPECT_EQ (t.wireDelay[2], 3);           // clean match of 5 at the model's 96 kHz
    EXPECT_EQ (t.wireDelay[3], 0);           // wire offset 7 - 10 is negative
    EXPECT_EQ (t.wireDelay[4], 7);           // no facts: the wire offset alone
    EXPECT_FALSE (built.fits);
    EXPECT_EQ (std::vector<int> (t.invert.begin(), t.invert.begin() + 5), (std::vector<int> { 1, 0, 0, 0, 0 }));
    const double tan300 = std::tan (fittest::kPi * 300.0 / 48000.0);
    EXPECT_FLOAT_EQ (t.allpassCoef[0], float ((tan300 - 1.0) / (tan300 + 1.0)));
    EXPECT_EQ (t.allpassCoef[1], 1.0f); // 0.49 x host rate: section off
    for (size_t i = 2; i < t.allpassCoef.size(); ++i)
        EXPECT_EQ (t.allpassCoef[i], 1.0f);

    // An unprepared player never clears the flag; slots past a shorter model list keep their values.
    in.prepared = false;
    EXPECT_TRUE (buildAlignment (in, nullptr).fits);
    const std::vector<std::string> fewer { "plain" };
    in.modelFiles = &fewer;
    // The table passed in supplies what the shorter list does not set: slot 1 keeps its 25, while
    // slot 0 is written anew for "plain", with the old inversion and allpass cleared.
    const auto next = buildAlignment (in, &t);
    EXPECT_EQ (next.table->wireDelay[0], 7);
    EXPECT_EQ (next.table->wireDelay[1], 25);
    EXPECT_EQ (next.table->invert[0], 0);
    EXPECT_EQ (next.table->allpassCoef[0], 1.0f);

    // A table grows past 16 models.
    std::vector<std::string> many (20, "plain");
    in.modelFiles = &many;
    EXPECT_EQ (buildAlignment (in, &t).table->capacity, 20u);
}

TEST (DelayCompensation, WireOffsetAcrossReloads)
{
    DelayBook book;
    const auto first = measuresOf (capture ({ file ("a", 0), file ("b", 20) }));
    configureDelays (book, first, true, "rig:one");
    book.wireOffset = 100; // as a later adjustment would leave it
    configureDelays (book, first, true, "rig:one");
    EXPECT_EQ (book.wireOffset, 100) << "same rig, same facts";
    configureDelays (book, first, false, "rig:one");
    EXPECT_EQ (book.wireOffset, 100) << "fitting only adds clean matches";

    // The same rig with every lag moved by 30: re-based by the previous anchor's new lag.
    const auto shifted = measuresOf (capture ({ file ("a", 30), file ("b", 50) }));
    configureDelays (book, shifted, true, "rig:one");
    // 100 - 30 = 70. Offset plus lag stays the same, 70 + 30 = 100 for a and 70 + 50 = 120 for b,
    // so the clean path does not jump on the reload.
    EXPECT_EQ (book.wireOffset, 70);
    // Lags that no longer keep their distances: back to 0.
    configureDelays (book, measuresOf (capture ({ file ("a", 30), file ("b", 90) })), true, "rig:one");
    // b now comes 60 samples after a instead of 20, so no single offset could keep both where they
    // were.
    EXPECT_EQ (book.wireOffset, 0);

    book.wireOffset = 100;
    configureDelays (book, first, true, "rig:two");
    EXPECT_EQ (book.wireOffset, 0) << "another rig";
    EXPECT_EQ (book.lastRigKey, "rig:two");
    EXPECT_EQ (book.lastAnchor, "a");
}

namespace
{
// One tone through the capture and through the clean path the table describes, mixed half and half;
// the level of the mix against the capture's own level, in dB.
double crossfadeDipDb (brightloom::nam::NamStage& stage, const AlignmentTable* table, double hz)
{
    // Half a second at 48 kHz. Only the second half is measured, once the filters have settled and
    // whatever the previous call's tone left in the stage has run out.
    const int n = 24000, from = 12000;
    std::vector<float> x (n), wet;
    for (int i = 0; i < n; ++i)
        x[size_t (i)] = float (0.2 * std::sin (2.0 * fittest::kPi * hz * i / 48000.0));
    wet = x;
    for (int pos = 0; pos < n; pos += 512)
    {
        float* ch[1] { wet.data() + pos };
        EXPECT_TRUE (stage.process (ch, 1, std::min (512, n - pos), false));
    }
    std::vector<double> dry (n, 0.0);
    const int delay = table != nullptr ? table->wireDelay[0] : 0;
    const double sign = table != nullptr && table->invert[0] != 0 ? -1.0 : 1.0;
    for (int i = delay; i < n; ++i)
        dry[size_t (i)] = sign * x[size_t (i - delay)];
    for (int s = 0; table != nullptr && s < 2; ++s)
    {
        // A coefficient of exactly 1 is how the table marks a section as off, so it is skipped
        // rather than run.
        const double a = table->allpassCoef[size_t (s)];
        if (a == 1.0)
            continue;
        double x1 = 0.0, y1 = 0.0;
        for (auto& v : dry)
        {
            // A first-order allpass keeps the level at each frequency and moves only the phase. It
            // needs the previous input and output, so x1 and y1 are replaced after this line.
            const double y = a * v + x1 - a * y1;
            x1 = v;
            y1 = y;
            v = y;
        }
    }
    double mixPower = 0.0, wetPower = 0.0;
    for (int i = from; i < n; ++i)
    {
        const double m = 0.5 * dry[size_t (i)] + 0.5 * wet[size_t (i)];
        mixPower += m * m;
        wetPower += double (wet[size_t (i)]) * wet[size_t (i)];
    }
    // Two equal halves in step give the capture's own level, 0 dB; the further their phases are
    // apart, the lower the result.
    return 10.0 * std::log10 (mixPower / wetPower);
}
} // namespace

TEST (DelayCompensation, FittedAlignmentMakesTheCleanCrossfadePhaseCoherent)
{
    // A capture 30 samples late, inverted, with a first-order allpass at 150 Hz; the rig says nothing.
    const auto bytes = fittest::bytesOf (fittest::captureText (fittest::timingTaps (30, -1, 150.0)));
    const auto c = capture ({ file ("a.nam", 0) });
    const auto fitted = fitFiles (c, 0.0, measuresOf (c), [&] (const std::string&) { return bytes; });
    ASSERT_EQ (fitted.count ("a.nam"), 1u);

    Measures m = measuresOf (c);
    // The fitted match has to win over the rig's stated lag of 0, which is 30 samples off.
    m.cleanMatches = fitted;
    const auto names = namesOf (c);
    const std::vector<double> rates { 48000.0 };
    const auto built = buildAlignment ({ &names, &rates, &m, 0, 48000.0, true }, nullptr);
    ASSERT_TRUE (built.fits);

    brightloom::nam::NamStage stage;
    stage.prepare (zephyramp::dsp::ChainSpec::of (48000.0, 512, 1));
    ASSERT_TRUE (stage.loadModelFromMemory (bytes.data(), bytes.size(), 0.0f));
    double worstUnaligned = 0.0;
    for (double hz : { 35.0, 82.4, 150.0, 250.0 })
    {
        SCOPED_TRACE (hz);
        EXPECT_GT (crossfadeDipDb (stage, built.table.get(), hz), -0.25);
        worstUnaligned = std::min (worstUnaligned, crossfadeDipDb (stage, nullptr, hz));
    }
    // At 35 Hz a delay of 30 samples is only about 8 degrees, so there the inversion dominates.
    // One of the four tones dipping below -6 dB is enough to show that the alignment is what
    // closes the gap.
    EXPECT_LT (worstUnaligned, -6.0); // unaligned, the halves cancel
}
