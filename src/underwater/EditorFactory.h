#pragma once

#include "processor/FaceView.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zephyramp::underwater
{
/** The product's editor factory: the product face when the art folder holds "dashboard.webp"
    (UNDERWATER_ART_DIR first), otherwise the fallback editor sized 720 x 420; for a product with
    channels with the missing-file banner over it. The caller owns the result. Message thread. */
juce::AudioProcessorEditor* makeEditor (FaceView& processor);

/** True when the art folder (UNDERWATER_ART_DIR first, then the shipped folder) holds
    "dashboard.webp", the picture the product face needs. */
bool productArtInstalled();
} // namespace zephyramp::underwater
