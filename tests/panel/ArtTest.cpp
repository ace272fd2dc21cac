/*
 * Checks how art files are found, decoded and refused, by writing small files into a factory
 * folder under a temporary home and asking for them back by name. The fixture creates that folder
 * before each test; an override folder named through an environment variable can take precedence
 * over it. Decoding tests compare exact premultiplied pixels, while failure tests expect a null
 * image for anything unreadable. Two limits are probed on both sides of their edge: the pixel
 * count a WebP header declares and the byte length of the file.
 */
#include "panel/Art.h"

#include <testkit/TempDir.h>
#include <testkit/TinyWebp.h>

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace zephyramp;

namespace
{
juce::File toFile (const std::filesystem::path& p) { return juce::File (juce::String (p.string())); }

// Sets an environment variable for one scope and puts the earlier state back at its end, so that a
// test leaves nothing behind for the tests that run after it in the same process.
struct ScopedEnv
{
    ScopedEnv (const char* n, const std::string& value) : name (n)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer hold it afterwards.
        if (const char* old = std::getenv (n))
            saved = old;
        setenv (n, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        // An empty optional means the variable did not exist. It is then removed again, which is
        // not the same as setting it to an empty string.
        if (saved)
            setenv (name, saved->c_str(), 1);
        else
            unsetenv (name);
    }
    // Only the pointer is kept, so the text must outlive this object; a string literal does.
    const char* name;
    std::optional<std::string> saved;
};

/** A lossless WebP of BGRA pixels. */
std::string encodeWebp (const std::vector<uint8_t>& bgra, int w, int h)
{
    uint8_t* out = nullptr;
    // The fourth argument is the row stride in bytes, four per pixel. libwebp allocates the output
    // itself, so the bytes are copied into the string before WebPFree releases them.
    const size_t size = WebPEncodeLosslessBGRA (bgra.data(), w, h, w * 4, &out);
    std::string bytes (reinterpret_cast<const char*> (out), size);
    WebPFree (out);
    return bytes;
}

struct ArtFixture : ::testing::Test
{
    // Members are built in declaration order: the temporary home is in place before facesFolder is
    // asked for the shipped path, and it is destroyed after the members below it.
    mbtest::ScopedHome home;
    mbtest::TempDir overrideDir;
    juce::File shipped = face::facesFolder ("MarigoldBass");

    void SetUp() override { ASSERT_TRUE (shipped.createDirectory()); }
};
} // namespace

TEST_F (ArtFixture, ShippedFolderIsTheFactoryFacesFolder)
{
    EXPECT_EQ (shipped.getFileName(), "MarigoldBass");
    EXPECT_EQ (shipped.getParentDirectory().getFileName(), "Faces");
    EXPECT_EQ (shipped.getParentDirectory().getParentDirectory().getFileName(), "Factory");
}

TEST_F (ArtFixture, OverrideFolderWinsOnlyWithARealFile)
{
    const ScopedEnv env ("UNDERWATER_ART_DIR", overrideDir.path().string());
    const auto shippedFile = shipped.getChildFile ("dashboard.webp");

    // Missing in the override folder, or there only as a sub-folder: the shipped file.
    EXPECT_EQ (face::artFile ("MarigoldBass", "dashboard.webp", "UNDERWATER_ART_DIR"), shippedFile);
    ASSERT_TRUE (toFile (overrideDir.path()).getChildFile ("dashboard.webp").createDirectory());
    EXPECT_EQ (face::artFile ("MarigoldBass", "dashboard.webp", "UNDERWATER_ART_DIR"), shippedFile);

    // One byte that is no picture is enough here: artFile chooses by whether a file exists and
    // leaves its content to the decoder.
    overrideDir.write ("knob.webp", "x");
    EXPECT_EQ (face::artFile ("MarigoldBass", "knob.webp", "UNDERWATER_ART_DIR"),
               toFile (overrideDir.path()).getChildFile ("knob.webp"));
}

TEST_F (ArtFixture, WebpPixelsArePremultiplied)
{
    // B, G, R, A: an opaque pixel, red at alpha 128, and a transparent one.
    const std::vector<uint8_t> bgra { 10, 20, 30, 255, 0, 0, 255, 128, 0, 0, 0, 0 };
    const auto bytes = encodeWebp (bgra, 3, 1);
    // The upper-case name checks that the extension is matched without regard to case.
    for (const char* name : { "pic.webp", "PIC.WEBP" })
    {
        SCOPED_TRACE (name);
        shipped.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
        const auto image = face::loadArt ("MarigoldBass", name);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        // Each pixel is read as one 32-bit value with alpha in the top byte. The opaque pixel B
        // 10, G 20, R 30 therefore reads ff 1e 14 0a.
        const auto* px = reinterpret_cast<const juce::uint32*> (data.getLinePointer (0));
        EXPECT_EQ (px[0], 0xff1e140au);
        EXPECT_EQ (px[1], 0x80800000u); // (255 * 128 + 127) / 255 = 128
        // Only alpha is compared for the transparent pixel.
        EXPECT_EQ (px[2] >> 24, 0u);
    }
}

TEST_F (ArtFixture, UnreadableArtGivesANullImage)
{
    // The container tags are there but no picture follows them, so a check of the tags alone would
    // not be enough to refuse this file.
    shipped.getChildFile ("broken.webp").replaceWithText ("RIFF0000WEBPjunk");
    shipped.getChildFile ("empty.webp").create();
    ASSERT_TRUE (shipped.getChildFile ("folder.webp").createDirectory());
    for (const char* name : { "broken.webp", "empty.webp", "folder.webp", "missing.webp", "missing.png" })
        EXPECT_FALSE (face::loadArt ("MarigoldBass", name).isValid()) << name;
    // The decoder is also called directly with no data at all, a case that no file name can
    // produce.
    EXPECT_FALSE (face::decodeWebp (nullptr, 0).isValid());
}

TEST_F (ArtFixture, OtherFormatsGoThroughTheFrameworkDecoders)
{
    juce::Image source (juce::Image::RGB, 4, 2, true);
    source.setPixelAt (1, 1, juce::Colours::red);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (source, png);
    shipped.getChildFile ("mark.png").replaceWithData (png.getData(), png.getDataSize());
    const auto image = face::loadArt ("MarigoldBass", "mark.png");
    ASSERT_TRUE (image.isValid());
    // The source has no alpha channel, yet the result must be ARGB, the same format the WebP path
    // gives.
    EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colours::red);
}

// A WebP declares its size in its header, and a dozen bytes can declare 117 million pixels that
// libwebp then decodes (468 MB, and as much again for the image): the pixel budget is checked
// from the header first.
TEST_F (ArtFixture, PicturesBeyondThePixelBudgetAreRefusedFromTheirHeader)
{
    struct Case
    {
        int width, height;
        bool riff, decodes;
    };
    // The budget is 4096 x 4096 = 16777216 pixels. One more column adds 4096 pixels and is
    // refused, while 16383 x 1 passes, so it is the product that counts and not the longer side.
    const Case cases[] = {
        { 4096, 2304, true, true },     // the shipped atlas
        { 4096, 4096, false, true },    // the whole budget
        { 4097, 4096, true, false },
        { 10000, 11700, false, false }, // 12 bytes
        { 16383, 16383, true, false },
        { 16383, 1, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
        const auto bytes = mbtest::solidWebp (c.width, c.height, c.riff);
        int w = -1, h = -1;
        EXPECT_EQ (face::webpSizeWithinBudget (bytes.data(), bytes.size(), w, h), c.decodes);
        // The decoder is run for the refused sizes too, to show that it applies the budget itself.
        const auto image = face::decodeWebp (bytes.data(), bytes.size());
        EXPECT_EQ (image.isValid(), c.decodes);
        if (c.decodes)
        {
            EXPECT_EQ (image.getWidth(), c.width);
            EXPECT_EQ (image.getHeight(), c.height);
            // The last pixel of the last row shows that the picture was decoded to its end.
            EXPECT_EQ (image.getPixelAt (c.width - 1, c.height - 1).getARGB(), 0xff804020u);
        }
    }
}

// Art files are read whole only up to a size no picture needs.
TEST_F (ArtFixture, ArtFilesOverTheByteLimitAreNotRead)
{
    const auto bytes = mbtest::solidWebp (64, 64);
    // The limit is inclusive: a file of exactly maxArtFileBytes loads, and one byte more does not.
    for (const auto& [length, loads] : { std::pair { face::maxArtFileBytes, true }, { face::maxArtFileBytes + 1, false } })
    {
        const auto file = shipped.getChildFile ("padded.webp");
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        // Growing the file appends zeros after a complete picture. The picture stays the same in
        // both rounds, so only the length can decide the result.
        std::filesystem::resize_file (file.getFullPathName().toStdString(), std::uintmax_t (length)); // sparse: no time, no room
        EXPECT_EQ (face::loadArt ("MarigoldBass", "padded.webp").isValid(), loads) << length;
    }
}
