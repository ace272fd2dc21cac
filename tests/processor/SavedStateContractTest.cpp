// The saved-state contract of the bass product, pinned by files recorded from an earlier build:
// every parameter's id, name, range, default, steps and texts in host order, and a saved blob
// with every parameter moved off its default that must restore to the same values.
//
// MB_RECORD_STATE_CONTRACT=1 rewrites the files (only when the contract is meant to change).

#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using namespace zephyramp;

juce::File dataFile (const char* name)
{
    return juce::File (MB_PROCESSOR_TEST_DATA).getChildFile (name);
}

bool recording()
{
    const char* flag = std::getenv ("MB_RECORD_STATE_CONTRACT");
    return flag != nullptr && juce::String (flag) == "1";
}

juce::String number (double v)
{
    return juce::String (v, 9);
}

/** One line a parameter, tab separated: everything a host or a saved state sees of it. */
juce::String describe (const juce::AudioProcessor& processor)
{
    juce::String text;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
        {
            text << "(not ranged)\n";
            continue;
        }
        const auto& range = ranged->getNormalisableRange();
        juce::StringArray fields { ranged->getParameterID(), juce::String (ranged->getVersionHint()), p->getName (1024),
                                   p->getLabel(), number (range.start), number (range.end), number (range.interval),
                                   number (range.skew), range.symmetricSkew ? "sym" : "-",
                                   number (ranged->convertFrom0to1 (p->getDefaultValue())), number (p->getDefaultValue()),
                                   juce::String (p->getNumSteps()), p->isBoolean() ? "bool" : "-", p->isDiscrete() ? "discrete" : "-",
                                   p->getText (0.0f, 1024), p->getText (0.5f, 1024), p->getText (1.0f, 1024) };
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            fields.add (choice->choices.joinIntoString ("|"));
        else if (auto* whole = dynamic_cast<juce::AudioParameterInt*> (p))
            fields.add (juce::String (whole->getRange().getStart()) + ".." + juce::String (whole->getRange().getEnd()));
        text << fields.joinIntoString ("\t") << "\n";
    }
    return text;
}

/** Moves every parameter of the tree to its own off-default position. */
void moveEveryParameter (AmpProcessor& processor)
{
    int n = 0;
    for (auto* p : processor.getParameters())
    {
        ++n;
        const float target = static_cast<float> ((n * 7) % 19 + 1) / 21.0f;
        const float moved = std::abs (target - p->getDefaultValue()) < 0.05f ? 1.0f - target : target;
        p->setValueNotifyingHost (moved);
    }
}

/** id and raw value of every parameter, one a line. */
juce::String values (AmpProcessor& processor)
{
    juce::String text;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            text << ranged->getParameterID() << "\t" << number (ranged->convertFrom0to1 (ranged->getValue())) << "\n";
    return text;
}

TEST (SavedStateContract, ParametersDescribeAsRecorded)
{
    mbtest::ScopedHome home; // the device scan reads and creates user folders
    AmpProcessor processor (underwater::product);
    const auto now = describe (processor);
    const auto file = dataFile ("parameters.tsv");
    if (recording())
    {
        ASSERT_TRUE (file.replaceWithText (now));
    }
    ASSERT_TRUE (file.existsAsFile());
    const auto recorded = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
    const auto current = juce::StringArray::fromLines (now.trimEnd());
    ASSERT_EQ (current.size(), recorded.size());
    for (int i = 0; i < current.size(); ++i)
        EXPECT_EQ (current[i], recorded[i]) << "parameter " << i + 1;
}

TEST (SavedStateContract, RecordedBlobRestoresEveryValue)
{
    mbtest::ScopedHome home;
    const auto blobFile = dataFile ("moved-state.b64");
    const auto valuesFile = dataFile ("moved-values.tsv");
    if (recording())
    {
        AmpProcessor source (underwater::product);
        moveEveryParameter (source);
        juce::MemoryBlock blob;
        source.getStateInformation (blob);
        ASSERT_TRUE (blobFile.replaceWithText (blob.toBase64Encoding()));
        ASSERT_TRUE (valuesFile.replaceWithText (values (source)));
    }
    ASSERT_TRUE (blobFile.existsAsFile());
    juce::MemoryBlock blob;
    ASSERT_TRUE (blob.fromBase64Encoding (blobFile.loadFileAsString().trim()));

    AmpProcessor target (underwater::product);
    target.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    const auto recorded = juce::StringArray::fromLines (valuesFile.loadFileAsString().trimEnd());
    const auto restored = juce::StringArray::fromLines (values (target).trimEnd());
    // A blob of a build before the bypass travelled in it (the recorded one) leaves the switch
    // where it was.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
    ASSERT_NE (xml, nullptr);
    const bool carriesBypass = xml->hasAttribute ("bypass");
    ASSERT_EQ (restored.size(), recorded.size());
    for (int i = 0; i < restored.size(); ++i)
        EXPECT_EQ (restored[i], recorded[i].startsWith ("bypass\t") && ! carriesBypass ? "bypass\t" + number (0.0) : recorded[i]);

    // Saved again with the bypass on, the same values are in the blob, the bypass among them.
    target.bypassSwitch().setValueNotifyingHost (1.0f);
    juce::MemoryBlock again;
    target.getStateInformation (again);
    AmpProcessor third (underwater::product);
    third.setStateInformation (again.getData(), static_cast<int> (again.getSize()));
    EXPECT_EQ (values (third), values (target));
    EXPECT_TRUE (third.bypassSwitch().get());
}
} // namespace
