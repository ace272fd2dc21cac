// Bit pins of the renderer's filters: the section designs and cut cascades, a single-microphone
// render through body, microphone and horn bands, and the two-microphone mix through the output EQ
// of every slope.
#include "synth/CabSynth.h"

#include <testkit/BitHash.h>

#include <gtest/gtest.h>

using namespace cabir::synth;

namespace
{
/** The pins hold for the optimised build: under AddressSanitizer the compiler's std::complex
    arithmetic, which the renderer's responses go through, rounds differently in the last bit. */
bool complexRoundsAsPinned()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}
} // namespace

TEST (CabPins, SectionDesignsAndCutCascades)
{
    if (! complexRoundsAsPinned())
        GTEST_SKIP() << "pinned in the optimised build";
    // One hash gathers every value of a test, so a failed pin says that some bit moved but not
    // which case moved it; adding, dropping or reordering a case calls for a new pin too.
    mbtest::BitHash h;
    // Four types, four frequencies and three Qs make 48 designs. The fourth argument is 6.0 at 20
    // and 180 Hz and -9.0 at 2500 and 21000 Hz, so both signs are pinned.
    for (const char* type : { "hp", "lp", "peak", "shelf" })
        for (const double hz : { 20.0, 180.0, 2500.0, 21000.0 })
            for (const double q : { 0.5, 0.7071, 4.0 })
                h.add (designBiquad (type, hz, q, hz < 1000.0 ? 6.0 : -9.0, 48000.0));
    for (const bool highPass : { true, false })
        for (const int slope : { 6, 9, 12, 24, 36, 48 })
        {
            std::vector<Biquad> sections;
            cutCascade (sections, highPass, slope, highPass ? 90.0 : 6000.0);
            for (const auto& s : sections)
                h.add (s);
            // Besides the coefficients, this pins how biquadAt combines the sections into one
            // response at 1 kHz.
            h.add (biquadAt (sections, 1000.0, 48000.0).real());
        }
    EXPECT_PIN (h, 0x34bed4b8d2db4ee5);
}

TEST (CabPins, RenderThroughBodyMicrophoneAndHornBands)
{
    if (! complexRoundsAsPinned())
        GTEST_SKIP() << "pinned in the optimised build";
    Shot shot;
    shot.model = "md421";
    Cab c;
    resolveCab (c, bassTable(), "1x15-classic", shot);
    // Both checks guard the premise: without a horn and body bands the render would pass while
    // covering less than the pin is meant to cover.
    ASSERT_TRUE (c.horn);
    ASSERT_FALSE (c.bodyEq.empty());
    // The microphone keeps the bands it was resolved with and gains one more, while the horn's
    // list is replaced outright.
    c.micEq.push_back ({ 4000.0, 1.2, 3.0 });
    c.hornEq = { { 3000.0, 0.8, -4.0 }, { 9000.0, 2.0, 5.0 } };
    mbtest::BitHash h;
    h.add (render (c, 8192));
    EXPECT_PIN (h, 0xd1c2d2338b655b05);
}

TEST (CabPins, TwoMicrophonesThroughTheOutputEq)
{
    if (! complexRoundsAsPinned())
        GTEST_SKIP() << "pinned in the optimised build";
    cabir::State recipe;
    recipe.box = "2x10-classic";
    recipe.a.model = "md421";
    recipe.b.on = true;
    recipe.b.model = "u87";
    recipe.b.x = 0.5;
    recipe.b.distance = 0.2;
    recipe.eq.on = true;
    // Only the gain of the first bell is set, so its other values stay at their defaults.
    recipe.eq.bell[0].db = 4.0;
    recipe.eq.bell[1] = { 900.0, -6.0, 2.5 };
    recipe.eq.bell[2] = { 5000.0, 3.0, 0.7 };
    struct Cuts
    {
        double highPass;
        int highSlope;
        double lowPass;
        int lowSlope;
    };
    // Each side meets the slopes 6, 12, 24 and 48 once, in unequal order.
    const Cuts cuts[] = { { 60.0, 6, 8000.0, 6 }, { 80.0, 12, 6000.0, 24 }, { 100.0, 24, 4000.0, 48 }, { 40.0, 48, 0.0, 12 } };
    // The same pointer serves all four calls and only the cuts change between them, so the pin
    // also covers reuse of a renderer.
    std::unique_ptr<PairRenderer> renderer;
    mbtest::BitHash h;
    for (const auto& cut : cuts)
    {
        recipe.eq.high_pass = cut.highPass;
        recipe.eq.high_pass_slope = cut.highSlope;
        recipe.eq.low_pass = cut.lowPass;
        recipe.eq.low_pass_slope = cut.lowSlope;
        const auto r = renderCab (renderer, recipe, true);
        ASSERT_NE (r.parts, nullptr);
        h.add (r.parts->a);
        h.add (r.parts->b);
        // The WAV is hashed whole, header included, so the mix and its sample format are pinned
        // along with the two parts.
        const auto* bytes = static_cast<const std::uint8_t*> (r.wav->getData());
        for (size_t i = 0; i < r.wav->getSize(); ++i)
            h.byte (bytes[i]);
    }
    EXPECT_PIN (h, 0x680a373f225ff713);
}
