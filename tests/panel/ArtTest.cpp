#include "panel/Art.h"

#include <testkit/TempDir.h>

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstdlib>
#include <fstream>

using namespace zephyramp;

namespace
{
juce::File toFile (const std::filesystem::path& p) { return juce::File (juce::String (p.string())); }

struct ScopedEnv
{
    ScopedEnv (const char* n, const std::string& value) : name (n)
    {
        if (const char* old = std::getenv (n))
            saved = old;
        setenv (n, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (saved)
            setenv (name, saved->c_str(), 1);
        else
            unsetenv (name);
    }
    const char* name;
    std::optional<std::string> saved;
};

/** A lossless WebP of BGRA pixels. */
std::string encodeWebp (const std::vector<uint8_t>& bgra, int w, int h)
{
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessBGRA (bgra.data(), w, h, w * 4, &out);
    std::string bytes (reinterpret_cast<const char*> (out), size);
    WebPFree (out);
    return bytes;
}

struct ArtFixture : ::testing::Test
{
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

    overrideDir.write ("knob.webp", "x");
    EXPECT_EQ (face::artFile ("MarigoldBass", "knob.webp", "UNDERWATER_ART_DIR"),
               toFile (overrideDir.path()).getChildFile ("knob.webp"));
}

TEST_F (ArtFixture, WebpPixelsArePremultiplied)
{
    // B, G, R, A: an opaque pixel, red at alpha 128, and a transparent one.
    const std::vector<uint8_t> bgra { 10, 20, 30, 255, 0, 0, 255, 128, 0, 0, 0, 0 };
    const auto bytes = encodeWebp (bgra, 3, 1);
    for (const char* name : { "pic.webp", "PIC.WEBP" })
    {
        SCOPED_TRACE (name);
        shipped.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
        const auto image = face::loadArt ("MarigoldBass", name);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        const auto* px = reinterpret_cast<const juce::uint32*> (data.getLinePointer (0));
        EXPECT_EQ (px[0], 0xff1e140au);
        EXPECT_EQ (px[1], 0x80800000u); // (255 * 128 + 127) / 255 = 128
        EXPECT_EQ (px[2] >> 24, 0u);
    }
}

TEST_F (ArtFixture, UnreadableArtGivesANullImage)
{
    shipped.getChildFile ("broken.webp").replaceWithText ("RIFF0000WEBPjunk");
    shipped.getChildFile ("empty.webp").create();
    ASSERT_TRUE (shipped.getChildFile ("folder.webp").createDirectory());
    for (const char* name : { "broken.webp", "empty.webp", "folder.webp", "missing.webp", "missing.png" })
        EXPECT_FALSE (face::loadArt ("MarigoldBass", name).isValid()) << name;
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
    EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colours::red);
}
