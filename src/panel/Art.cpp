/*
 * Finds, reads and decodes the artwork of a product's face. loadArt is the whole path: artFile
 * picks the file, readArtFile loads its bytes under a size cap, and the file name's ending chooses
 * between decodeWebp and the framework's decoders. A failure at any stage yields a null image, so
 * callers test isValid().
 */
#include "panel/Art.h"

#include "appkit/FileRead.h"
#include "appkit/ProductFolders.h"

#include <webp/decode.h>

#include <cstdlib>
#include <vector>

namespace zephyramp::face
{
juce::File facesFolder (const juce::String& productId)
{
    const auto factory = factoryFolder (productId);
    if (factory == juce::File())
        return {};
    return factory.getChildFile ("Faces").getChildFile (productId);
}

juce::File artFile (const juce::String& productId, const juce::String& fileName, const char* environmentVariable)
{
    const char* value = environmentVariable != nullptr ? std::getenv (environmentVariable) : nullptr;
    // A variable that is set but empty counts as unset.
    if (value != nullptr && *value != 0)
    {
        // A relative value is taken from the working directory, and an absolute one replaces it.
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (value));
        const auto candidate = folder.getChildFile (fileName);
        // The fallback is decided file by file, so the override folder may hold just the files
        // that differ.
        if (candidate.existsAsFile())
            return candidate;
    }
    return facesFolder (productId).getChildFile (fileName);
}

bool webpSizeWithinBudget (const void* data, size_t size, int& width, int& height)
{
    // Zeroed first, so a refusal never leaves old sizes with the caller.
    width = height = 0;
    if (data == nullptr || size == 0)
        return false;
    WebPBitstreamFeatures features;
    // Reads the header alone, so the limits apply before memory for the pixels is allocated.
    if (WebPGetFeatures (static_cast<const uint8_t*> (data), size, &features) != VP8_STATUS_OK)
        return false;
    // The product is taken in 64 bits, so the area test can't overflow an int.
    if (features.has_animation || features.width < 1 || features.height < 1 || features.width > maxArtSide
        || features.height > maxArtSide || std::int64_t (features.width) * features.height > maxArtPixels)
        return false;
    width = features.width;
    height = features.height;
    return true;
}

bool readArtFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    return brightloom::appkit::readWholeFile (file, maxArtFileBytes, bytes);
}

juce::Image decodeWebp (const void* data, size_t size)
{
    int w = 0, h = 0;
    if (! webpSizeWithinBudget (data, size, w, h))
        return {};

    const size_t stride = static_cast<size_t> (w) * 4;
    std::vector<uint8_t> pixels (stride * static_cast<size_t> (h), 0);
    if (WebPDecodeBGRAInto (static_cast<const uint8_t*> (data), size, pixels.data(), pixels.size(), static_cast<int> (stride))
        == nullptr)
        return {};

    // Left uncleared, since the loop below writes each pixel.
    juce::Image image (juce::Image::ARGB, w, h, false);
    juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        const uint8_t* src = pixels.data() + stride * static_cast<size_t> (y);
        // Asked for row by row, because the image's line stride may differ from that of the
        // decoded buffer.
        auto* row = reinterpret_cast<juce::uint32*> (out.getLinePointer (y));
        for (int x = 0; x < w; ++x, src += 4)
        {
            juce::uint32 b = src[0], g = src[1], r = src[2];
            const juce::uint32 a = src[3];
            // WebP delivers straight alpha, while the framework's ARGB images hold premultiplied
            // colour. Adding 127 rounds to the nearest value: 201 at alpha 128 is 25728 / 255 =
            // 100.9 and becomes 101. Opaque pixels would come out unchanged, so they skip the
            // arithmetic.
            if (a != 255)
            {
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    return image;
}

juce::Image loadArt (const juce::String& productId, const juce::String& fileName)
{
    juce::MemoryBlock bytes;
    if (! readArtFile (artFile (productId, fileName, "UNDERWATER_ART_DIR"), bytes))
        return {};

    juce::Image image;
    if (fileName.endsWithIgnoreCase (".webp"))
        image = decodeWebp (bytes.getData(), bytes.getSize());
    else
        image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());

    // Other decoders may return an image without an alpha channel; converting gives callers one
    // pixel format.
    if (image.isValid())
        image = image.convertedToFormat (juce::Image::ARGB);
    return image;
}
} // namespace zephyramp::face
