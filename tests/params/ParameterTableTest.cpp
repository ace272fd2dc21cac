// The parameter table: lookups by key and by id, and the id families the syncs build from numbers.

#include "params/ParameterRef.h"

#include "testkit/BareProcessor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

namespace
{
using namespace zephyramp;
using params::Key;

// Checks the parameter table from three sides: ids and keys map to each other one to one, the
// numbered key families spell the ids expected of them, and typed lookups reach the right
// parameter in a real value tree. A key or id that has no match must give Key::count or null, and
// the tests hold the lookups to that.
TEST (ParameterTable, EveryRowFoundByItsIdAndNothingElse)
{
    std::set<std::string> ids;
    for (const auto& row : params::rows)
    {
        EXPECT_EQ (params::keyOf (params::idOf (row.key)), row.key) << row.id;
        EXPECT_EQ (params::row (row.key).id, row.id);
        ids.insert (row.id);
    }
    // The set drops duplicates, so equal sizes prove that no two rows share an id and that no key
    // lacks its row.
    EXPECT_EQ (ids.size(), params::numKeys);
    // Near misses: a bare prefix, a number past the family's end, a missing number, a trailing
    // space and a wrong capital. The lookup must match whole ids exactly.
    for (const char* stranger : { "", "preamp", "preamp_meas7", "preamp_meas", "tuner_on ", "Tuner_on" })
        EXPECT_EQ (params::keyOf (juce::String (stranger)), Key::count) << stranger;
}

TEST (ParameterTable, FamiliesSpellTheirNumberedIds)
{
    // The arrays count from 0 and the ids from 1, so measKeys[5] must give preamp_meas6.
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ (params::idOf (params::measKeys[n]), "preamp_meas" + juce::String (n + 1));
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ (params::idOf (params::selectorKeys[n]), "preamp_sel" + juce::String (n + 1));
    for (int b = 0; b < 3; ++b)
    {
        const auto band = "preamp_eq_b" + juce::String (b + 1);
        EXPECT_EQ (params::idOf (params::eqBandDbKeys[b]), band + "_db");
        EXPECT_EQ (params::idOf (params::eqBandHzKeys[b]), band + "_hz");
        EXPECT_EQ (params::idOf (params::eqBandQKeys[b]), band + "_q");
    }
}

TEST (ParameterTable, TypedReferencesFindTheDeclaredType)
{
    // Holds just two of the table's parameters, so the same tree also serves the case of a key
    // with no parameter behind it.
    struct Tiny : mbtest::BareProcessor
    {
        Tiny() : tree (*this, nullptr, "state", layout()) {}
        // Static because it runs while the tree is still being constructed.
        static juce::AudioProcessorValueTreeState::ParameterLayout layout()
        {
            juce::AudioProcessorValueTreeState::ParameterLayout l;
            l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "gate_on", 1 }, "Gate", false));
            l.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "preamp_device", 1 }, "Amp Device", 0, 127, 0));
            return l;
        }
        juce::AudioProcessorValueTreeState tree;
    } tiny;

    static_assert (std::is_same_v<params::ParameterOf<Key::gateOn>, juce::AudioParameterBool>);
    static_assert (std::is_same_v<params::ParameterOf<Key::preampDevice>, juce::AudioParameterInt>);
    static_assert (std::is_same_v<params::ParameterOf<Key::reverbType>, juce::AudioParameterChoice>);
    static_assert (std::is_same_v<params::ParameterOf<Key::inTrim>, juce::AudioParameterFloat>);
    EXPECT_EQ (params::ref<Key::gateOn> (tiny.tree), tiny.tree.getParameter ("gate_on"));
    EXPECT_EQ (params::ref<Key::preampDevice> (tiny.tree), tiny.tree.getParameter ("preamp_device"));
    EXPECT_EQ (params::raw (tiny.tree, Key::gateOn), tiny.tree.getRawParameterValue ("gate_on"));
    // A valid key whose parameter this tree lacks gives null, so a caller with a partial tree has
    // to check.
    EXPECT_EQ (params::ref<Key::inTrim> (tiny.tree), nullptr);
    EXPECT_EQ (params::raw (tiny.tree, Key::count), nullptr);
}
} // namespace
