#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in entry point: a new processor for this build's product. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
