#pragma once

#include "appkit/ProductInfo.h"

#include <juce_core/juce_core.h>

namespace zephyramp::face
{
/** The window title of a product: its maker name, one space and its display name, with every
    ASCII apostrophe replaced by the typographic one (U+2019). */
juce::String curlApostrophes (const ProductInfo& info);
} // namespace zephyramp::face
