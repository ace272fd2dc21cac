#include "product/PluginFactory.h"

#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    static constexpr const char* displayName = "Marigold Bass";
    zephyramp::setAccessibleApplicationName (displayName);
    return new zephyramp::AmpProcessor (zephyramp::underwater::product);
}
