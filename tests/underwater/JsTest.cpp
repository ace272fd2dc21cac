/*
 * Checks double-precision maths functions, an integer hash and several shaping helpers against
 * exact results. Recorded vectors are read from a text file into GoldenLine records, evaluated by
 * function name and compared as bit patterns, so a difference in the last place fails. Further
 * tests pin signed zeros, infinities, NaN, overflow and the argument size at which sine and cosine
 * hand over to the platform. The last test compares the hash with an independent restatement and
 * works through rounding, wrapping and clamping cases.
 */
#include "underwater/Js.h"
#include "underwater/WorldHash.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace Js = zephyramp::harrow::WalkerWorld::Js;
using namespace zephyramp::underwater;

namespace
{
std::uint64_t bitsOf (double x) { return std::bit_cast<std::uint64_t> (x); }
double fromBits (std::uint64_t b) { return std::bit_cast<double> (b); }

std::string hex (std::uint64_t b)
{
    std::ostringstream s;
    s << std::hex << b;
    return s.str();
}

/** Any NaN matches any NaN (the engine's NaN payload is not part of the contract); every other
    result must match bit for bit, the sign of zero included. */
bool sameResult (double ours, std::uint64_t golden)
{
    const double g = fromBits (golden);
    if (std::isnan (g))
        return std::isnan (ours);
    return bitsOf (ours) == golden;
}

struct GoldenLine
{
    std::string function;
    std::vector<std::uint64_t> arguments;
    std::uint64_t result = 0;
};

// Each line holds a function name and then 64-bit patterns in hexadecimal: the last is the
// expected result, those before it are the arguments. A file that cannot be opened gives an empty
// list, which the size check in the test turns into a failure.
std::vector<GoldenLine> readGolden()
{
    std::ifstream in (MB_UNDERWATER_DATA "/js-golden.txt");
    std::vector<GoldenLine> lines;
    std::string text;
    while (std::getline (in, text))
    {
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream words (text);
        GoldenLine line;
        words >> line.function;
        std::vector<std::uint64_t> values;
        std::string word;
        while (words >> word)
            values.push_back (std::stoull (word, nullptr, 16));
        line.result = values.back();
        values.pop_back();
        line.arguments = values;
        lines.push_back (line);
    }
    return lines;
}

// at() throws if a line has fewer arguments than its function needs. An unknown name records a
// failure and returns 0.0, so the remaining lines are still checked.
double evaluate (const GoldenLine& line)
{
    const auto a = [&] (size_t i) { return fromBits (line.arguments.at (i)); };
    if (line.function == "sin") return Js::sin (a (0));
    if (line.function == "cos") return Js::cos (a (0));
    if (line.function == "exp") return Js::exp (a (0));
    if (line.function == "atan2") return Js::atan2 (a (0), a (1));
    if (line.function == "hypot2") return Js::hypot (a (0), a (1));
    if (line.function == "hypot3") return Js::hypot (a (0), a (1), a (2));
    if (line.function == "round") return Js::round (a (0));
    ADD_FAILURE() << "unknown function " << line.function;
    return 0.0;
}
} // namespace

TEST (JsMaths, MatchesTheGoldenVectorsBitForBit)
{
    const auto lines = readGolden();
    ASSERT_GT (lines.size(), 10000u) << "golden vectors missing";
    std::map<std::string, int> checked, failed;
    for (const auto& line : lines)
    {
        ++checked[line.function];
        const double ours = evaluate (line);
        if (! sameResult (ours, line.result))
        {
            // Only five mismatches per function are printed, but the counter rises on every one,
            // so the totals reported below are complete.
            if (++failed[line.function] <= 5)
            {
                std::string args;
                for (auto b : line.arguments)
                    args += hex (b) + " ";
                ADD_FAILURE() << line.function << " " << args << "gives " << hex (bitsOf (ours)) << ", golden "
                              << hex (line.result);
            }
        }
    }
    for (const auto& [name, count] : checked)
        EXPECT_EQ (failed[name], 0) << name << ": " << failed[name] << " of " << count << " differ";
    // One entry for each name that evaluate knows; a golden file that lost a whole function would
    // otherwise pass unnoticed.
    EXPECT_EQ (checked.size(), 7u);
}

TEST (JsMaths, EdgeValues)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Plain == treats 0.0 and -0.0 as equal, so results whose sign of zero matters are compared by
    // bits.
    const auto same = [] (double a, double b) { return bitsOf (a) == bitsOf (b); };

    EXPECT_TRUE (same (Js::sin (-0.0), -0.0));
    // For such small x the next series term, x^3 / 6, is less than half a unit in the last place,
    // so the correct result is x itself.
    for (double x : { 1e-9, -3.7e-12, 7.4e-9, 1e-300 })
        EXPECT_TRUE (same (Js::sin (x), x)) << x;
    EXPECT_EQ (Js::cos (0.0), 1.0);
    for (double x : { inf, -inf, nan })
    {
        EXPECT_TRUE (std::isnan (Js::sin (x)));
        EXPECT_TRUE (std::isnan (Js::cos (x)));
    }

    EXPECT_EQ (Js::exp (1.0), 2.718281828459045);
    EXPECT_EQ (Js::exp (inf), inf);
    EXPECT_TRUE (same (Js::exp (-inf), 0.0));
    EXPECT_TRUE (std::isnan (Js::exp (nan)));
    // The largest double is about e^709.78, so 710 overflows. The smallest subnormal is about
    // e^-744.4, and -746 is below even half of it, so it underflows to zero.
    EXPECT_EQ (Js::exp (710.0), inf);
    EXPECT_TRUE (same (Js::exp (-746.0), 0.0));
    EXPECT_EQ (Js::exp (1e-300), 1.0);

    const double pi = 3.141592653589793;
    EXPECT_EQ (Js::atan2 (0.0, -0.0), pi);
    EXPECT_EQ (Js::atan2 (-0.0, -0.0), -pi);
    EXPECT_TRUE (same (Js::atan2 (-0.0, 0.0), -0.0));
    EXPECT_EQ (Js::atan2 (1.0, -inf), pi);
    EXPECT_EQ (Js::atan2 (inf, inf), pi / 4);

    // An infinite argument wins over NaN, wherever it stands; NaN comes out only when no argument
    // is infinite.
    EXPECT_EQ (Js::hypot (inf, nan), inf);
    EXPECT_EQ (Js::hypot (nan, 1.0, inf), inf);
    EXPECT_TRUE (std::isnan (Js::hypot (nan, 1.0)));
    EXPECT_TRUE (same (Js::hypot (0.0, -0.0), 0.0));
    EXPECT_EQ (Js::hypot (3.0, 4.0), 5.0);
    // Squaring 1e300 directly would overflow to infinity, so the arguments have to be scaled
    // before they are squared.
    EXPECT_TRUE (std::isfinite (Js::hypot (1e300, 1e300)));
    EXPECT_NEAR (Js::hypot (1e300, 1e300) / 1e300, 1.4142135623730951, 1e-15);

    EXPECT_EQ (Js::round (0.5), 1.0);
    EXPECT_TRUE (same (Js::round (-0.5), -0.0));
    EXPECT_TRUE (same (Js::round (-0.4), -0.0));
    // Adding 0.5 to this value rounds up to 1.0 in double arithmetic, so a plain floor (x + 0.5)
    // would give 1 here.
    EXPECT_TRUE (same (Js::round (0.49999999999999994), 0.0));
    // Halves go towards positive infinity, unlike std::round, which would give -3.
    EXPECT_EQ (Js::round (-2.5), -2.0);
    EXPECT_EQ (Js::round (2.5), 3.0);
}

TEST (JsMaths, LargeArgumentsUseThePlatformPastTheReductionBound)
{
    // High word 0x413921fb is the last one reduced here; the next is the platform's.
    const double below = fromBits (0x413921fbffffffffull);
    // The two values are neighbouring doubles near 2^20 * pi / 2, one on each side of the switch.
    // Below it a tolerance is enough; above it the platform's bits must come back unchanged, for
    // negative arguments too.
    const double above = fromBits (0x413921fc00000000ull);
    EXPECT_NEAR (Js::sin (below), std::sin (below), 1e-15);
    EXPECT_EQ (bitsOf (Js::sin (above)), bitsOf (std::sin (above)));
    EXPECT_EQ (bitsOf (Js::cos (above)), bitsOf (std::cos (above)));
    EXPECT_EQ (bitsOf (Js::cos (-above * 3)), bitsOf (std::cos (-above * 3)));
}

TEST (WorldHash, HashAndShapingValues)
{
    // lowbias32 against a 64-bit restatement of its steps.
    constexpr auto ref = [] (std::uint32_t x) {
        x ^= x >> 16;
        x = static_cast<std::uint32_t> (static_cast<std::uint64_t> (x) * 0x7feb352dull);
        x ^= x >> 15;
        x = static_cast<std::uint32_t> (static_cast<std::uint64_t> (x) * 0x846ca68bull);
        return x ^ (x >> 16);
    };
    for (std::uint32_t v : { 0u, 1u, 2u, 0x12345678u, 0xffffffffu, 0x9E3779B1u })
        EXPECT_EQ (ih (v), ref (v)) << v;
    EXPECT_EQ (ih (0), 0u);

    EXPECT_EQ (unit (0xFFFFFFFFu), 1.0);
    EXPECT_EQ (unit (0xFFFFFF80u), 1.0);       // halfway rounds to even: up
    EXPECT_LT (unit (0xFFFFFF7Fu), 1.0);
    EXPECT_EQ (unit (0), 0.0);
    EXPECT_EQ (unit (0x80000000u), 0.5);
    EXPECT_EQ (unit (1), 0x1p-32);
    // Single-precision rounding of h / 2^32, ties to even, against the float conversion itself.
    for (std::uint32_t h : { 0xdcb1dc07u, 0x01000001u, 0x01000003u, 0x02000002u, 0x02000006u, 0x00ffffffu, 0x7fffffc0u,
                             0x80000080u, 0x80000180u, 0xfffffe7fu, 0x12345678u })
    {
        volatile double exact = static_cast<double> (h) * 0x1p-32; // kept out of the optimiser's reach
        EXPECT_EQ (unit (h), static_cast<double> (static_cast<float> (exact))) << std::hex << h;
    }
    EXPECT_EQ (unit (0xdcb1dc07u), 0x1.b963b8p-1);

    EXPECT_EQ (hcell (3, -7, 11), unit (ih ((3u * 0x9E3779B1u) ^ ih ((static_cast<std::uint32_t> (-7) * 0x85EBCA77u) ^ 11u))));
    EXPECT_NE (hcell (3, 7, 11), hcell (7, 3, 11));
    EXPECT_NE (hcell (3, 7, 11), hcell (3, 7, 12));

    // The result takes the sign of the modulus, so -1 gives 4 where the % operator would give -1.
    EXPECT_EQ (wrap (-1, 5), 4);
    EXPECT_EQ (wrap (-5, 5), 0);
    EXPECT_EQ (wrap (7, 5), 2);
    EXPECT_EQ (wrap (-43201, 43200), 43199);
    EXPECT_EQ (wrap (std::numeric_limits<std::int32_t>::min(), 256), 0);

    // The width is the double difference 0.3999999999999999, not 0.4.
    EXPECT_EQ (0.95 - 0.55, 0.3999999999999999);
    EXPECT_EQ (smooth (0.55, 0.95, 0.75), 0.5);
    // Here t is 0.25 / 0.4 = 0.625, and t * t * (3 - 2 * t) gives 0.68359375; the trailing digits
    // come from the inexact width.
    EXPECT_EQ (smooth (0.55, 0.95, 0.8), 0.6835937500000002);
    EXPECT_EQ (smooth (0.55, 0.95, 0.6), 0.04296874999999991);
    for (double v : { 0.95, 1.0, 7.0 })
        EXPECT_EQ (smooth (0.55, 0.95, v), 1.0);
    for (double v : { 0.55, 0.2, -3.0 })
        EXPECT_EQ (smooth (0.55, 0.95, v), 0.0);
    // The edges may run downwards: (11 - 22) / (12 - 22) is 1.1, which clamps to 1, while 30 gives
    // -0.8, which clamps to 0.
    EXPECT_EQ (smooth (22, 12, 11.0), 1.0);
    EXPECT_EQ (smooth (22, 12, 30.0), 0.0);
    EXPECT_TRUE (std::isnan (smooth (0.0, 1.0, std::numeric_limits<double>::quiet_NaN())));
}
