#pragma once

#include "underwater/UnderwaterGl.h"
#include "underwater/WorldFiles.h"

namespace zephyramp::underwater
{
/** The largest side of a scene picture, as for the console's art: bigger WebP pictures are
    refused before any pixel memory is taken. */
constexpr std::int32_t maxPictureSide = 16383;

/** A source of the WebP picture of that name: empty when the file does not exist now; otherwise
    a function that reads and decodes the file afresh on every call, giving the empty picture
    when reading or decoding fails or a side is outside 1 .. maxPictureSide. Any thread. */
UnderwaterGl::PictureSource picture (const worlds::Files& files, const std::string& name);

/** The decoding of a picture source, on bytes in memory. */
UnderwaterGl::Picture decodePicture (const std::uint8_t* data, size_t size);
} // namespace zephyramp::underwater
