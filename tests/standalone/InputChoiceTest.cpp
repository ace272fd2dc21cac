/*
 * Checks, with tables of fixed cases, how a choice of device inputs is read from text, defaulted
 * for a device, moved off inactive inputs, changed by clicks and packed into a routing word. The
 * helpers take inputs counted from one, as the texts do, and store them counted from zero, as
 * Choice and the click index expect. Active inputs travel as a 64-bit mask. No state is shared
 * between the tests, so they can run in any order.
 */
#include "standalone/InputChoice.h"

#include <gtest/gtest.h>

using namespace zephyramp::standaloneInputs;

namespace
{
Choice single (int a) { return { Choice::single, a - 1, 0 }; }
Choice sum (int a, int b) { return { Choice::sum, a - 1, b - 1 }; }
Choice pair (int a, int b) { return { Choice::pair, a - 1, b - 1 }; }
// Input n sets bit n - 1, so inputs ({ 1, 3 }) is 0b101. Numbers must be 1 to 64, or the shift is
// undefined.
std::uint64_t inputs (std::initializer_list<int> oneBased)
{
    std::uint64_t m = 0;
    for (int i : oneBased)
        m |= std::uint64_t { 1 } << (i - 1);
    return m;
}
} // namespace

TEST (InputChoice, RememberedTexts)
{
    struct Case { const char* text; std::optional<Choice> expected; };
    const Case cases[] = {
        { "1", single (1) }, { "64", single (64) }, { "1+2", sum (1, 2) }, { "2/5", pair (2, 5) }, { "07/64", pair (7, 64) },
        { "", std::nullopt }, { "0", std::nullopt }, { "65", std::nullopt }, { "100", std::nullopt },
        { "1 + 2", std::nullopt }, { "1+", std::nullopt }, { "+2", std::nullopt }, { "1+2+3", std::nullopt },
        { "1/2/3", std::nullopt }, { "1+2/3", std::nullopt }, { " 1", std::nullopt }, { "x", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto parsed = parseChoice (c.text);
        // Must stop the test on a mismatch, because the block below dereferences c.expected.
        ASSERT_EQ (parsed.has_value(), c.expected.has_value());
        if (parsed)
        {
            EXPECT_TRUE (parsed->sameAs (*c.expected));
            // A lone input must also carry second 0, as single() builds it.
            EXPECT_EQ (parsed->second, c.expected->second);
        }
    }
    for (const auto& c : { single (3), sum (1, 2), pair (12, 64) })
        EXPECT_TRUE (parseChoice (formatChoice (c))->sameAs (c)) << formatChoice (c);
    EXPECT_EQ (formatChoice (sum (1, 2)), "1+2");
    EXPECT_EQ (formatChoice (pair (3, 3)), "3/3");
    EXPECT_EQ (choiceKey ("My Interface", true), "inputOf My Interface (STEREO)");
}

TEST (InputChoice, DefaultsForANewDevice)
{
    // With inputs 1 and 2 active, inputMode 0 takes the first, 1 the second and 2 their sum. A
    // lone active input 3 gives a stereo pair 3/3, and an empty mask still gives input 1 and pair
    // 1/2.
    struct Case { std::uint64_t mask; int inputMode; Choice mono, stereo; };
    const Case cases[] = {
        { inputs ({ 1, 2 }), 2, sum (1, 2), pair (1, 2) },
        { inputs ({ 1, 2 }), 1, single (2), pair (1, 2) },
        { inputs ({ 1, 2 }), 0, single (1), pair (1, 2) },
        { inputs ({ 3 }), 2, single (3), pair (3, 3) },
        { inputs ({ 5, 9, 12 }), 2, sum (5, 9), pair (5, 9) },
        { 0, 2, single (1), pair (1, 2) },
    };
    for (const auto& c : cases)
    {
        const auto d = defaultChoices (c.mask, c.inputMode);
        EXPECT_TRUE (d.mono.sameAs (c.mono)) << formatChoice (d.mono);
        EXPECT_TRUE (d.stereo.sameAs (c.stereo)) << formatChoice (d.stereo);
    }
}

TEST (InputChoice, InactiveInputsFallBackWithoutLosingTheMode)
{
    // A sum moves to the active inputs as a sum while two are there (2+4 becomes 1+3); with one or
    // none left, the cases expect a single input.
    struct Case { Choice stored; std::uint64_t mask; Choice expected; };
    const Case cases[] = {
        { sum (2, 4), inputs ({ 2, 4 }), sum (2, 4) },
        { sum (2, 4), inputs ({ 1, 3 }), sum (1, 3) },
        { pair (7, 8), inputs ({ 3 }), single (3) },
        { single (6), inputs ({ 2, 5 }), single (2) },
        { pair (1, 2), 0, single (1) },
        { single (64), ~std::uint64_t { 0 }, single (64) },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (usableChoice (c.stored, c.mask).sameAs (c.expected)) << formatChoice (c.stored);
}

TEST (InputChoice, ClicksBuildSumsAndPairs)
{
    const auto all = inputs ({ 1, 2, 3, 4 });
    // Mono: plain click 4, Shift 2 -> 2+4, Shift 4 keeps 2+4, Shift 2 -> 2.
    auto mono = clickedChoice (single (1), all, 3, false, false);
    EXPECT_TRUE (mono.sameAs (single (4)));
    mono = clickedChoice (mono, all, 1, true, false);
    EXPECT_TRUE (mono.sameAs (sum (2, 4)));
    mono = clickedChoice (mono, all, 3, true, false);
    EXPECT_TRUE (mono.sameAs (sum (2, 4)));
    mono = clickedChoice (mono, all, 1, true, false);
    EXPECT_TRUE (mono.sameAs (single (2)));
    // Stereo from 1/2: Shift-click 3 makes it the right input, a plain click the left one.
    EXPECT_TRUE (clickedChoice (pair (1, 2), all, 2, true, true).sameAs (pair (1, 3)));
    // The right input stays: 1/2 becomes 3/2.
    EXPECT_TRUE (clickedChoice (pair (1, 2), all, 2, false, true).sameAs (pair (3, 2)));
}

TEST (InputChoice, RoutingWordAndSummary)
{
    // One byte each for mode, first and second index: sum (2, 4) is 01, 01, 03.
    EXPECT_EQ (routingWord (sum (2, 4)), 0x010103u);
    EXPECT_EQ (routingWord (pair (1, 64)), 0x02003fu);
    EXPECT_TRUE (routingSays (0x010103u, sum (2, 4)));
    EXPECT_FALSE (routingSays (0x010103u, sum (2, 5)));
    // The low byte 5 must not matter either, since a single input has no second.
    EXPECT_TRUE (routingSays (0x070005u, single (1))); // unknown mode bytes read as single
    EXPECT_EQ (summaryOf (single (3)), "IN 3");
    EXPECT_EQ (summaryOf (sum (1, 2)), "IN 1 + IN 2");
    EXPECT_EQ (summaryOf (pair (1, 2)), "IN 1, IN 2");
}
