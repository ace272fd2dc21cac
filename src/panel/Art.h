#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zephyramp::face
{
/** The shipped art folder of a product: factory folder / "Faces" / product id. */
juce::File facesFolder (const juce::String& productId);

/** An art file: the file of that name in the folder the environment variable names, when it
    exists there as a file; otherwise the file of that name in the shipped art folder (which may
    not exist). */
juce::File artFile (const juce::String& productId, const juce::String& fileName, const char* environmentVariable);

/** Decodes an art picture into a premultiplied ARGB image, resolved through artFile with
    UNDERWATER_ART_DIR. WebP files (any case of the extension) are decoded with libwebp and must
    be still pictures of 1 to 16383 pixels a side; other files go through the framework's image
    formats. A missing, unreadable or undecodable file gives a null image. Message thread. */
juce::Image loadArt (const juce::String& productId, const juce::String& fileName);

/** The WebP decoding of loadArt, on bytes in memory. */
juce::Image decodeWebp (const void* data, size_t size);
} // namespace zephyramp::face
