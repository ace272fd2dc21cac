#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

namespace zephyramp::face
{
/** Bounds of an art picture: 16383 pixels a side (libwebp's own limit) and a budget of pixels,
    the largest shipped picture (the 4096 x 2304 atlas) with room to spare. A WebP that declares
    more is refused from its header, before any pixel memory is taken. */
constexpr int maxArtSide = 16383;
constexpr std::int64_t maxArtPixels = std::int64_t (4096) * 4096;
/** The largest art file read (the largest shipped one has 166 kB). */
constexpr juce::int64 maxArtFileBytes = juce::int64 (32) << 20;

/** The size a WebP declares, when it is a still picture within maxArtSide and maxArtPixels; false
    otherwise. Reads only the header. */
bool webpSizeWithinBudget (const void* data, size_t size, int& width, int& height);

/** An art file read whole, within maxArtFileBytes; false (nothing read) for a missing, larger or
    unreadable file. */
bool readArtFile (const juce::File& file, juce::MemoryBlock& bytes);

/** The shipped art folder of a product: factory folder / "Faces" / product id. */
juce::File facesFolder (const juce::String& productId);

/** An art file: the file of that name in the folder the environment variable names, when it
    exists there as a file; otherwise the file of that name in the shipped art folder (which may
    not exist). */
juce::File artFile (const juce::String& productId, const juce::String& fileName, const char* environmentVariable);

/** Decodes an art picture into a premultiplied ARGB image, resolved through artFile with
    UNDERWATER_ART_DIR and read with readArtFile. WebP files (any case of the extension) are
    decoded with libwebp and must be still pictures within webpSizeWithinBudget; other files go
    through the framework's image formats. A missing, unreadable or undecodable file gives a null
    image. Message thread. */
juce::Image loadArt (const juce::String& productId, const juce::String& fileName);

/** The WebP decoding of loadArt, on bytes in memory. */
juce::Image decodeWebp (const void* data, size_t size);
} // namespace zephyramp::face
