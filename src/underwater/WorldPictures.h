#pragma once

#include "underwater/UnderwaterGl.h"
#include "underwater/WorldFiles.h"

namespace zephyramp::underwater
{
/** A source of the WebP picture of that name: empty when the file does not exist now; otherwise
    a function that reads and decodes the file afresh on every call, giving the empty picture
    when reading or decoding fails or the picture is outside the console art's bounds
    (face::webpSizeWithinBudget, checked before any pixel memory is taken). Any thread. */
UnderwaterGl::PictureSource picture (const worlds::Files& files, const std::string& name);

/** The decoding of a picture source, on bytes in memory. */
UnderwaterGl::Picture decodePicture (const std::uint8_t* data, size_t size);
} // namespace zephyramp::underwater
