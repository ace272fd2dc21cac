/*
 * Turns JUCE images into WebP files and names them for the web export. saveWebp unpacks the pixels
 * into a tight BGR or BGRA buffer, has libwebp encode that in memory and only then replaces the
 * file. writeWebpSet feeds it one picture at three sizes, shrunk through downscale, and
 * writeSprite feeds it a single picture; both clean the name with safeFileName first and add
 * failures to the caller's counter.
 */
#include "web/WebPictures.h"

#include "appkit/FileWrite.h"

#include <webp/encode.h>

#include <algorithm>
#include <vector>

namespace zephyramp::face
{
namespace
{
struct Picture
{
    WebPPicture p;
    Picture() { WebPPictureInit (&p); }
    ~Picture() { WebPPictureFree (&p); }
};

struct Memory
{
    WebPMemoryWriter w;
    Memory() { WebPMemoryWriterInit (&w); }
    ~Memory() { WebPMemoryWriterClear (&w); }
};
} // namespace

bool saveWebp (const juce::File& file, const juce::Image& image, float quality)
{
    if (! image.isValid())
        return false;
    const auto argb = image.convertedToFormat (juce::Image::ARGB);
    const int w = argb.getWidth(), h = argb.getHeight();
    // Checked before the buffer is sized: 16383 a side with four channels takes 1,073,610,756
    // bytes, and the stride still fits an int.
    if (w >= webpMaxSide || h >= webpMaxSide)
        return false;

    const juce::Image::BitmapData data (argb, juce::Image::BitmapData::readOnly);
    bool hasAlpha = false;
    // One pixel below 255 settles it, so both loops stop there.
    for (int y = 0; y < h && ! hasAlpha; ++y)
        for (int x = 0; x < w; ++x)
            if (data.getPixelPointer (x, y)[3] < 255)
            {
                hasAlpha = true;
                break;
            }

    // JUCE keeps ARGB premultiplied, stored B, G, R, A on little-endian machines.
    const int channels = hasAlpha ? 4 : 3;
    std::vector<uint8_t> buffer (static_cast<size_t> (w) * static_cast<size_t> (h) * static_cast<size_t> (channels));
    auto* out = buffer.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto* px = data.getPixelPointer (x, y);
            const int a = px[3];
            for (int c = 0; c < 3; ++c)
            {
                // libwebp takes colours not multiplied by alpha, so the multiplication is undone:
                // a channel of 64 at alpha 128 becomes 64 * 255 / 128 = 127. Alpha 0 would divide
                // by zero, and min keeps a channel larger than its alpha from wrapping in the
                // byte.
                if (a == 255)
                    *out++ = px[c];
                else if (a == 0)
                    *out++ = 0;
                else
                    *out++ = static_cast<uint8_t> (std::min (255, px[c] * 255 / a));
            }
            if (hasAlpha)
                *out++ = static_cast<uint8_t> (a);
        }

    WebPConfig config;
    // The preset fills the whole config, so it has to come before the settings below; its 75 is
    // then replaced by quality.
    if (! WebPConfigPreset (&config, WEBP_PRESET_DEFAULT, 75.0f))
        return false;
    config.quality = std::clamp (quality, 0.0f, 100.0f);
    config.method = 6;
    config.alpha_quality = 100;
    if (! WebPValidateConfig (&config))
        return false;

    Picture picture;
    // The import below reads these fields, so they are set first.
    picture.p.use_argb = 1;
    picture.p.width = w;
    picture.p.height = h;
    const int stride = w * channels;
    const int imported = hasAlpha ? WebPPictureImportBGRA (&picture.p, buffer.data(), stride)
                                  : WebPPictureImportBGR (&picture.p, buffer.data(), stride);
    if (! imported)
        return false;

    Memory memory;
    picture.p.writer = WebPMemoryWrite;
    picture.p.custom_ptr = &memory.w;
    if (! WebPEncode (&config, &picture.p) || memory.w.size == 0)
        return false;

    // Reached only with a finished encoding, so a failure above leaves an existing file as it was.
    file.getParentDirectory().createDirectory();
    return brightloom::appkit::replaceFileContents (file, memory.w.mem, memory.w.size);
}

std::vector<juce::Point<int>> downscaleSteps (int width, int height, int targetWidth, int targetHeight)
{
    const int tw = std::max (1, targetWidth), th = std::max (1, targetHeight);
    std::vector<juce::Point<int>> steps;
    int w = width, h = height;
    // A side at its target stays there while the other goes on halving. From 1000 x 600 to 250 x
    // 150 the loop adds 500 x 300 and stops, as 500 is not more than twice 250; the last step adds
    // 250 x 150.
    while (w > 2 * tw || h > 2 * th)
    {
        w = std::max (w / 2, tw);
        h = std::max (h / 2, th);
        steps.push_back ({ w, h });
    }
    if (w != tw || h != th)
        steps.push_back ({ tw, th });
    return steps;
}

juce::Image downscale (const juce::Image& image, int targetWidth, int targetHeight)
{
    auto current = image;
    for (auto size : downscaleSteps (image.getWidth(), image.getHeight(), targetWidth, targetHeight))
        current = current.rescaled (size.x, size.y, juce::Graphics::highResamplingQuality);
    return current;
}

juce::var webpNames (const juce::String& stem, const juce::String& key)
{
    auto* names = new juce::DynamicObject();
    names->setProperty (key, stem + ".webp");
    names->setProperty (key + "1x", stem + "@1x.webp");
    names->setProperty (key + "Half", stem + "@half.webp");
    return juce::var (names);
}

juce::var writeWebpSet (const juce::File& folder, const juce::String& stem, const juce::Image& image,
                        const juce::String& key, float smallQuality, int* failures)
{
    if (! image.isValid())
        return {};
    const int w = image.getWidth(), h = image.getHeight();
    // Cleaned before the suffixes go on, because safeFileName would turn their '@' into '-'. The
    // returned names use the same cleaned stem, so they match the files.
    const auto name = safeFileName (stem);
    int failed = 0;
    // Each size is tried even when an earlier one failed, and the names are returned either way;
    // only the counter tells.
    failed += saveWebp (folder.getChildFile (name + ".webp"), image, 70.0f) ? 0 : 1;
    failed += saveWebp (folder.getChildFile (name + "@1x.webp"), downscale (image, w / 2, h / 2), 70.0f) ? 0 : 1;
    failed += saveWebp (folder.getChildFile (name + "@half.webp"), downscale (image, w / 4, h / 4), smallQuality) ? 0 : 1;
    if (failures != nullptr)
        *failures += failed;
    return webpNames (name, key);
}

juce::var writeSprite (const juce::File& folder, const juce::String& name, const juce::Image& image, int* failures)
{
    const auto path = "sprites/" + safeFileName (name) + ".webp";
    if (! saveWebp (folder.getChildFile (path), image, 70.0f))
    {
        if (failures != nullptr && image.isValid())
            ++*failures;
        return {};
    }
    return path;
}

juce::String safeFileName (const juce::String& name)
{
    juce::String out;
    for (auto c : name)
    {
        // isLetterOrDigit also accepts letters beyond ASCII, hence the limit of 128. "a/b" gives
        // "a-b".
        const bool plain = (c < 128 && juce::CharacterFunctions::isLetterOrDigit (c)) || c == '.' || c == '_' || c == '-';
        out += juce::String::charToString (plain ? c : static_cast<juce::juce_wchar> ('-'));
    }
    if (out.isEmpty() || out.containsOnly ("."))
        return "-";
    return out;
}
} // namespace zephyramp::face
