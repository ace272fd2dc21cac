#pragma once

#include "processor/FaceView.h"
#include "processor/Product.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zephyramp::ui
{
/** The editor shown when the product's art is not installed: it says, in the product's own
    name, that the data folder is missing, where it belongs and how to restore it. No controls;
    the processor keeps running behind it. Message thread. */
class FactoryMissingEditor : public juce::AudioProcessorEditor
{
public:
    explicit FactoryMissingEditor (FaceView& processor);
    ~FactoryMissingEditor() override;

    void paint (juce::Graphics& g) override;

    /** The whole message: a title line, a blank line, then the explanation. */
    static juce::String missingDataText (const Product& product);

private:
    const Product& product;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FactoryMissingEditor)
};
} // namespace zephyramp::ui
