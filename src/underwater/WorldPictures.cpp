/*
 * Turns a named WebP file into a callable that reads and decodes it when called, so an unused
 * source holds no pixels.
 */
#include "underwater/WorldPictures.h"

#include "panel/Art.h"

#include <webp/decode.h>

namespace zephyramp::underwater
{
UnderwaterGl::Picture decodePicture (const std::uint8_t* data, size_t size)
{
    int width = 0, height = 0;
    if (! face::webpSizeWithinBudget (data, size, width, height))
        return {};
    UnderwaterGl::Picture picture;
    // Sized before decoding because the decoder writes straight into it at width * 4 bytes a row;
    // 10 x 5 pixels take 200 bytes.
    picture.rgba.assign (static_cast<size_t> (width) * static_cast<size_t> (height) * 4, 0);
    if (WebPDecodeRGBAInto (data, size, picture.rgba.data(), picture.rgba.size(), width * 4) == nullptr)
        return {};
    picture.width = width;
    picture.height = height;
    return picture;
}

UnderwaterGl::PictureSource picture (const worlds::Files& files, const std::string& name)
{
    if (! files.exists || ! files.exists (name))
        return {};
    // Captures copies, so the source may outlive the arguments.
    return [files, name] {
        std::vector<std::uint8_t> bytes;
        if (! files.read || ! files.read (name, bytes) || bytes.empty())
            return UnderwaterGl::Picture {};
        return decodePicture (bytes.data(), bytes.size());
    };
}
} // namespace zephyramp::underwater
