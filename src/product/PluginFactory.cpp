#include "product/PluginFactory.h"

#include "processor/AmpProcessor.h"
#include "processor/MessageThreadHold.h"
#include "product/MarigoldBass.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    static constexpr const char* displayName = "Marigold Bass";
    // A host may build the plug-in on a thread of its own while the message thread runs (JUCE's
    // LV2 wrapper does): the message thread waits until the processor is whole, so that its timer
    // and posted continuations never see it half-built.
    zephyramp::MessageThreadHold hold;
    hold.engage();
    zephyramp::setAccessibleApplicationName (displayName);
    return new zephyramp::AmpProcessor (zephyramp::underwater::product);
}
