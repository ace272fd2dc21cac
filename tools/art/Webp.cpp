// WebP files of the art: lossy colour at a chosen quality, alpha kept exactly (the scene reads the
// dashboard's alpha as its glass and panel masks), method 6, one thread, so the bytes repeat.
#include "Art.h"

#include <webp/encode.h>

#include <vector>

namespace zephyramp::art
{
bool writeWebp (const juce::Image& source, const juce::File& file, float quality)
{
    if (! source.isValid())
        return false;
    const auto image = source.convertedToFormat (juce::Image::ARGB);
    const int w = image.getWidth(), h = image.getHeight();

    // Straight B, G, R, A bytes from the premultiplied image.
    std::vector<uint8_t> bgra (static_cast<size_t> (w) * static_cast<size_t> (h) * 4);
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                auto p = *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
                p.unpremultiply();
                auto* out = bgra.data() + (static_cast<size_t> (y) * static_cast<size_t> (w) + static_cast<size_t> (x)) * 4;
                out[0] = p.getBlue();
                out[1] = p.getGreen();
                out[2] = p.getRed();
                out[3] = p.getAlpha();
            }
    }

    WebPConfig config;
    if (! WebPConfigPreset (&config, WEBP_PRESET_DEFAULT, quality))
        return false;
    config.method = 6;
    config.alpha_quality = 100;
    config.alpha_compression = 1;
    config.alpha_filtering = 2;
    config.use_sharp_yuv = 1;
    config.thread_level = 0;
    if (! WebPValidateConfig (&config))
        return false;

    WebPPicture picture;
    if (! WebPPictureInit (&picture))
        return false;
    picture.use_argb = 1;
    picture.width = w;
    picture.height = h;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit (&writer);
    bool ok = WebPPictureImportBGRA (&picture, bgra.data(), w * 4) != 0;
    if (ok)
    {
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        ok = WebPEncode (&config, &picture) != 0;
    }
    WebPPictureFree (&picture);
    if (ok)
        ok = file.replaceWithData (writer.mem, writer.size);
    WebPMemoryWriterClear (&writer);
    return ok;
}
} // namespace zephyramp::art
