#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zephyramp::standaloneInputs
{
/** Which device inputs feed the processor: one input, the sum of two, or a left/right pair.
    Inputs are 0-based device input indices. */
struct Choice
{
    enum Mode : std::uint8_t
    {
        single = 0,
        sum = 1,
        pair = 2
    };

    std::uint8_t mode = single;
    int first = 0;
    int second = 0;

    /** Equal in mode and first input, and in the second input for sum and pair. */
    bool sameAs (const Choice& other) const noexcept
    {
        return mode == other.mode && first == other.first && (mode == single || second == other.second);
    }
};

/** Parses a remembered choice: "a" (single), "a+b" (sum) or "a/b" (pair), each a 1-based input
    of one or two digits from 1 to 64. Anything else gives nothing. */
std::optional<Choice> parseChoice (const std::string& text);

/** The remembered text of a choice, with 1-based input numbers. */
std::string formatChoice (const Choice& choice);

/** The settings key of a device's choice: "inputOf " + device name, plus " (STEREO)" for the
    stereo one. */
juce::String choiceKey (const juce::String& deviceName, bool stereo);

/** The choices first made for a device whose active inputs are the mask, given the processor's
    input mode (0 left, 1 right, 2 both). */
struct Defaults
{
    Choice mono, stereo;
};
Defaults defaultChoices (std::uint64_t activeMask, int inputMode);

/** The choice to use: the stored one when its inputs are active, else a fallback on the lowest
    active inputs that keeps a sum or pair mode when two inputs are active. */
Choice usableChoice (const Choice& stored, std::uint64_t activeMask);

/** The routing word of a choice, inputs clamped to 0..63. */
std::uint32_t routingWord (const Choice& choice);

/** True when the routing word already says this choice (mode byte read as 1, 2 or else 0). */
bool routingSays (std::uint32_t word, const Choice& choice);

/** The choice a click on input i makes from the stored choice of the current kind. */
Choice clickedChoice (const Choice& stored, std::uint64_t activeMask, int input, bool shift, bool stereo);

/** "IN 1", "IN 1 + IN 2" or "IN 1, IN 2". */
juce::String summaryOf (const Choice& choice);

/** Whether input i is one the choice uses: its first input, or its second when it is not single. */
bool usesInput (const Choice& choice, int input) noexcept;

/** The mark of input i in the input list: "+" on both inputs of a sum, "L" and "R" on the two
    inputs of a pair ("LR" when a pair takes one input twice), otherwise empty. */
juce::String inputMark (const Choice& choice, int input);
} // namespace zephyramp::standaloneInputs
