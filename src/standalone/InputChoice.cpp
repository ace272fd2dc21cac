/*
 * Turns input choices into settings text, routing words and labels and back, and decides which
 * choice applies for a given set of active inputs. The functions keep no state: the caller passes
 * in the stored choice and a 64-bit mask in which bit i stands for device input i. Text and labels
 * count inputs from 1, everything else from 0. A stored choice goes through usableChoice before it
 * is routed, and clickedChoice starts from that same result, so a click builds on what is in use.
 */
#include "standalone/InputChoice.h"

namespace zephyramp::standaloneInputs
{
namespace
{
std::optional<int> parseInput (const std::string& text)
{
    // Two characters at most keep the value at 99 or below, so the sum cannot overflow. "07" is
    // accepted and gives index 6.
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    int value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 64)
        return std::nullopt;
    return value - 1;
}

bool active (std::uint64_t mask, int input) noexcept
{
    // The range test must come before the shift, because shifting a 64-bit value by a negative
    // count or by 64 and more is undefined.
    return input >= 0 && input < 64 && ((mask >> input) & 1u) != 0;
}

/** The lowest active input and the next active one above it (-1 when absent). */
std::pair<int, int> lowestTwo (std::uint64_t mask) noexcept
{
    // Mask 0b1010 gives { 1, 3 }, and 0b1000 gives { 3, -1 }.
    int f = -1, s = -1;
    for (int i = 0; i < 64; ++i)
    {
        if (! active (mask, i))
            continue;
        if (f < 0)
            f = i;
        else
        {
            s = i;
            break;
        }
    }
    return { f, s };
}
} // namespace

std::optional<Choice> parseChoice (const std::string& text)
{
    // Splits at the first separator only; a further one lands in the right part and makes
    // parseInput refuse it. "3/4" gives a pair of indices 2 and 3.
    const auto sep = text.find_first_of ("+/");
    if (sep == std::string::npos)
    {
        if (auto a = parseInput (text))
            return Choice { Choice::single, *a, 0 };
        return std::nullopt;
    }
    const auto a = parseInput (text.substr (0, sep));
    const auto b = parseInput (text.substr (sep + 1));
    if (! a || ! b)
        return std::nullopt;
    return Choice { text[sep] == '+' ? std::uint8_t (Choice::sum) : std::uint8_t (Choice::pair), *a, *b };
}

std::string formatChoice (const Choice& choice)
{
    // A single choice drops its second input, so parsing the text back gives 0 there; sameAs
    // ignores the difference.
    auto text = std::to_string (choice.first + 1);
    if (choice.mode == Choice::sum || choice.mode == Choice::pair)
    {
        text.push_back (choice.mode == Choice::sum ? '+' : '/');
        text.append (std::to_string (choice.second + 1));
    }
    return text;
}

juce::String choiceKey (const juce::String& deviceName, bool stereo)
{
    return "inputOf " + deviceName + (stereo ? " (STEREO)" : "");
}

Defaults defaultChoices (std::uint64_t mask, int inputMode)
{
    const auto [f, s] = lowestTwo (mask);
    if (f < 0)
        return { { Choice::single, 0, 0 }, { Choice::pair, 0, 1 } };
    if (s < 0)
        return { { Choice::single, f, 0 }, { Choice::pair, f, f } };
    // With mask 0b0110, mode 0 gives input 1, mode 1 gives input 2 and mode 2 gives the sum of
    // both; the stereo choice is the pair 1, 2 in each case.
    Choice mono { Choice::single, f, 0 };
    if (inputMode == 2)
        mono = { Choice::sum, f, s };
    else if (inputMode == 1)
        mono = { Choice::single, s, 0 };
    return { mono, { Choice::pair, f, s } };
}

Choice usableChoice (const Choice& stored, std::uint64_t mask)
{
    const bool firstOk = stored.first < 64 && active (mask, stored.first);
    const bool secondOk = stored.mode == Choice::single || (stored.second <= 63 && active (mask, stored.second));
    if (firstOk && secondOk)
        return stored;
    // The stored pair 0, 5 with mask 0b0011 becomes the pair 0, 1; with mask 0b0100 it becomes the
    // single input 2.
    const auto [f, s] = lowestTwo (mask);
    if (f < 0)
        return { Choice::single, 0, 0 };
    if (stored.mode != Choice::single && s >= 0)
        return { stored.mode, f, s };
    return { Choice::single, f, 0 };
}

std::uint32_t routingWord (const Choice& choice)
{
    const auto clampInput = [] (int i) { return static_cast<std::uint32_t> (juce::jlimit (0, 63, i)); };
    // Mode sits in bits 16 and up, the first input in bits 8 to 15, the second in bits 0 to 7: the
    // pair 2, 3 gives 0x020203.
    return (static_cast<std::uint32_t> (choice.mode) << 16) | (clampInput (choice.first) << 8) | clampInput (choice.second);
}

bool routingSays (std::uint32_t word, const Choice& choice)
{
    const auto modeByte = (word >> 16) & 0xffu;
    Choice said;
    said.mode = modeByte == 1 ? std::uint8_t (Choice::sum) : modeByte == 2 ? std::uint8_t (Choice::pair) : std::uint8_t (Choice::single);
    said.first = static_cast<int> ((word >> 8) & 0xffu);
    said.second = static_cast<int> (word & 0xffu);
    // Comparing through sameAs means the second input's byte does not matter for a single choice.
    return said.sameAs (choice);
}

Choice clickedChoice (const Choice& stored, std::uint64_t mask, int input, bool shift, bool stereo)
{
    const auto effective = usableChoice (stored, mask);
    const int e = effective.first;
    const int h = effective.mode == Choice::single ? effective.first : effective.second;
    // A plain click replaces the left input and keeps the right; Shift replaces the right. From a
    // single input 0, clicking 3 gives the pair 3, 0.
    if (stereo)
        return shift ? Choice { Choice::pair, e, input } : Choice { Choice::pair, input, h };
    // The lower input goes first: with 4 in use, Shift-click on 1 gives the sum 1, 4. Shift-click
    // on the first input itself falls through to a single choice.
    if (shift && input != e)
        return { Choice::sum, juce::jmin (input, e), juce::jmax (input, e) };
    return { Choice::single, input, 0 };
}

juce::String summaryOf (const Choice& choice)
{
    const auto in = [] (int i) { return "IN " + juce::String (i + 1); };
    if (choice.mode == Choice::sum)
        return in (choice.first) + " + " + in (choice.second);
    if (choice.mode == Choice::pair)
        return in (choice.first) + ", " + in (choice.second);
    return in (choice.first);
}

bool usesInput (const Choice& choice, int input) noexcept
{
    return input == choice.first || (choice.mode != Choice::single && input == choice.second);
}

juce::String inputMark (const Choice& choice, int input)
{
    if (choice.mode == Choice::sum)
        return usesInput (choice, input) ? "+" : "";
    if (choice.mode == Choice::pair)
    {
        // Tested first, because an input taken twice would otherwise be marked "L" alone.
        if (choice.first == choice.second)
            return input == choice.first ? "LR" : "";
        if (input == choice.first)
            return "L";
        if (input == choice.second)
            return "R";
    }
    return {};
}
} // namespace zephyramp::standaloneInputs
