#include "panel/Art.h"
#include "underwater/ShippedFiles.h"
#include "underwater/WorldPictures.h"

#include <testkit/AllocationGuard.h>
#include <testkit/TempDir.h>
#include <testkit/TinyWebp.h>

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <optional>

using namespace zephyramp;

namespace
{
struct ScopedEnv
{
    ScopedEnv (const char* n, const std::optional<std::string>& value) : name (n)
    {
        if (const char* old = std::getenv (n))
            saved = old;
        if (value)
            setenv (n, value->c_str(), 1);
        else
            unsetenv (n);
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

juce::File toFile (const std::filesystem::path& p) { return juce::File (juce::String (p.string())); }

std::string losslessWebp (const std::vector<std::uint8_t>& rgba, int w, int h)
{
    std::uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessRGBA (rgba.data(), w, h, w * 4, &out);
    std::string bytes (reinterpret_cast<const char*> (out), size);
    WebPFree (out);
    return bytes;
}

std::string text (const std::vector<std::uint8_t>& bytes) { return std::string (bytes.begin(), bytes.end()); }

/** The shipped Faces folder of the product inside a scoped home, and an override folder. */
struct FilesFixture : ::testing::Test
{
    mbtest::ScopedHome home;
    mbtest::TempDir overrideDir;
    juce::File shipped = face::facesFolder ("MarigoldBass");

    void SetUp() override { ASSERT_TRUE (shipped.createDirectory()); }

    void ship (const std::string& name, const std::string& bytes)
    {
        const auto file = shipped.getChildFile (name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        // replaceWithData deletes the file for no bytes.
        ASSERT_TRUE (bytes.empty() ? file.create().wasOk() : file.replaceWithData (bytes.data(), bytes.size()));
    }
};
} // namespace

TEST_F (FilesFixture, ShippedFolderWithoutOverride)
{
    const ScopedEnv env ("UNDERWATER_ART_DIR", std::nullopt);
    const auto files = face::shippedFiles ("MarigoldBass", "UNDERWATER_ART_DIR", {});
    std::vector<std::uint8_t> bytes { 1, 2, 3 };
    EXPECT_FALSE (files.exists ("sea.webp"));
    EXPECT_FALSE (files.read ("sea.webp", bytes));
    EXPECT_TRUE (bytes.empty());
    EXPECT_FALSE (underwater::picture (files, "sea.webp"));

    ship ("sprites.txt", "cell\n");
    ship ("empty.txt", "");
    EXPECT_TRUE (files.exists ("sprites.txt"));
    ASSERT_TRUE (files.read ("sprites.txt", bytes));
    EXPECT_EQ (text (bytes), "cell\n");
    bytes = { 9 };
    EXPECT_TRUE (files.read ("empty.txt", bytes));
    EXPECT_TRUE (bytes.empty());
    // A folder is not a file.
    ASSERT_TRUE (shipped.getChildFile ("folder").createDirectory());
    EXPECT_FALSE (files.exists ("folder"));
    EXPECT_FALSE (files.read ("folder", bytes));

    // With no shared folders, a name with a folder part is a path inside the chosen folder.
    ship ("sub/deep.txt", "deep");
    ASSERT_TRUE (files.read ("sub/deep.txt", bytes));
    EXPECT_EQ (text (bytes), "deep");

    // An empty existing file makes a source that gives the empty picture.
    const auto source = underwater::picture (files, "empty.txt");
    ASSERT_TRUE (source);
    EXPECT_EQ (source().width, 0);
    EXPECT_TRUE (source().rgba.empty());
}

TEST_F (FilesFixture, OverrideFolderFileByFileAndFolderByFolder)
{
    const ScopedEnv env ("UNDERWATER_ART_DIR", overrideDir.path().string());
    const auto files = face::shippedFiles ("MarigoldBass", "UNDERWATER_ART_DIR", {});
    std::vector<std::uint8_t> bytes;

    ship ("atlas.webp", "shipped atlas");
    ship ("sprites.txt", "shipped sprites");
    overrideDir.write ("sprites.txt", "override sprites");
    ASSERT_TRUE (files.read ("sprites.txt", bytes));
    EXPECT_EQ (text (bytes), "override sprites");
    ASSERT_TRUE (files.read ("atlas.webp", bytes));
    EXPECT_EQ (text (bytes), "shipped atlas");

    // "sea.webp" is a folder in the override: files fall back to the shipped folder, folders
    // take the override's.
    ship ("sea.webp", "shipped sea");
    overrideDir.write ("sea.webp/inside.txt", "x");
    ASSERT_TRUE (files.read ("sea.webp", bytes));
    EXPECT_EQ (text (bytes), "shipped sea");
    const auto listed = files.list ("sea.webp");
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].name, "inside.txt");
    EXPECT_FALSE (listed[0].folder);

    // A folder only shipped is listed from the Faces folder.
    ship ("only/a.txt", "a");
    ASSERT_EQ (files.list ("only").size(), 1u);
    EXPECT_TRUE (files.list ("missing").empty());
}

TEST_F (FilesFixture, SharedFoldersResolveInsideTheirFolder)
{
    const ScopedEnv env ("UNDERWATER_ART_DIR", overrideDir.path().string());
    const auto files = face::shippedFiles ("MarigoldBass", "UNDERWATER_ART_DIR", { "common" });
    std::vector<std::uint8_t> bytes;

    // The shared folder exists in the override: its files come from there even when the
    // shipped folder has the same name; other files of the shared folder do not fall back.
    ship ("common/a.txt", "shipped a");
    ship ("common/b.txt", "shipped b");
    overrideDir.write ("common/a.txt", "override a");
    ASSERT_TRUE (files.read ("common/a.txt", bytes));
    EXPECT_EQ (text (bytes), "override a");
    EXPECT_FALSE (files.exists ("common/b.txt"));
    EXPECT_EQ (files.list ("common").size(), 1u);

    // Not a shared name: the ordinary file rule (override file, else shipped).
    ship ("other/b.txt", "shipped other");
    ASSERT_TRUE (files.read ("other/b.txt", bytes));
    EXPECT_EQ (text (bytes), "shipped other");
}

TEST_F (FilesFixture, ListIsSortedByBytesWithHiddenNames)
{
    const ScopedEnv env ("UNDERWATER_ART_DIR", std::nullopt);
    const auto files = face::shippedFiles ("MarigoldBass", "UNDERWATER_ART_DIR", {});
    ship ("pics/a", "1");
    ship ("pics/B", "2");
    ship ("pics/.hidden", "3");
    ship ("pics/ab", "4");
    ship ("pics/sub/x", "5");
    const auto entries = files.list ("pics");
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back (e.name + (e.folder ? "/" : ""));
    EXPECT_EQ (names, (std::vector<std::string> { ".hidden", "B", "a", "ab", "sub/" }));
}

TEST (JuceFiles, EmptyResolversThrow)
{
    const auto files = worlds::juceFiles ({}, {});
    std::vector<std::uint8_t> bytes;
    EXPECT_THROW (files.read ("x", bytes), std::bad_function_call);
    EXPECT_THROW (files.exists ("x"), std::bad_function_call);
    EXPECT_THROW (files.list ("x"), std::bad_function_call);
}

TEST (WorldPictures, DecodesStraightRgbaTopRowFirst)
{
    // 3 x 2: the top row red, green, blue; the bottom row half-transparent white, black,
    // transparent.
    const std::vector<std::uint8_t> rgba { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                           255, 255, 255, 128, 0, 0, 0, 255, 0, 0, 0, 0 };
    const auto webp = losslessWebp (rgba, 3, 2);
    mbtest::TempDir dir;
    dir.write ("p.webp", webp);
    const auto files = worlds::juceFiles ([&] (const std::string& n) { return toFile (dir.path()).getChildFile (n); },
                                          [&] (const std::string& n) { return toFile (dir.path()).getChildFile (n); });
    const auto source = underwater::picture (files, "p.webp");
    ASSERT_TRUE (source);
    const auto p = source();
    EXPECT_EQ (p.width, 3);
    EXPECT_EQ (p.height, 2);
    EXPECT_EQ (p.rgba, rgba);

    // Decoded afresh on every call: a file deleted after the source was made gives nothing.
    ASSERT_TRUE (toFile (dir.path()).getChildFile ("p.webp").deleteFile());
    EXPECT_EQ (source().width, 0);
    EXPECT_FALSE (underwater::picture (files, "p.webp"));

    const std::string junk = "RIFF\x10\0\0\0WEBPVP8 nonsense";
    EXPECT_EQ (underwater::decodePicture (reinterpret_cast<const std::uint8_t*> (junk.data()), junk.size()).width, 0);
    EXPECT_EQ (underwater::decodePicture (nullptr, 10).width, 0);
}

TEST (WorldPictures, OversizedPicturesAreRefusedBeforeTheirPixelsAreTaken)
{
    // A lossless header that claims 16384 x 16384 pixels (a 1 GiB buffer) over a few bytes.
    const auto header = [] (std::uint32_t w, std::uint32_t h) {
        std::string data;
        data += '\x2f';
        const std::uint32_t bits = (w - 1) | ((h - 1) << 14) | (1u << 28);
        for (int i = 0; i < 4; ++i)
            data += static_cast<char> ((bits >> (8 * i)) & 0xff);
        data += std::string (11, '\0');
        std::string chunk = "VP8L";
        const auto size = static_cast<std::uint32_t> (data.size());
        for (int i = 0; i < 4; ++i)
            chunk += static_cast<char> ((size >> (8 * i)) & 0xff);
        chunk += data;
        std::string riff = "RIFF";
        const auto riffSize = static_cast<std::uint32_t> (4 + chunk.size());
        for (int i = 0; i < 4; ++i)
            riff += static_cast<char> ((riffSize >> (8 * i)) & 0xff);
        return riff + "WEBP" + chunk;
    };
    const auto big = header (16384, 16384);
    int w = 0, h = 0;
    ASSERT_NE (WebPGetInfo (reinterpret_cast<const std::uint8_t*> (big.data()), big.size(), &w, &h), 0);
    ASSERT_EQ (w, 16384);

    mbtest::AllocationGuard guard;
    const auto p = underwater::decodePicture (reinterpret_cast<const std::uint8_t*> (big.data()), big.size());
    EXPECT_EQ (guard.count(), 0u);
    EXPECT_EQ (p.width, 0);
    EXPECT_TRUE (p.rgba.empty());

    // Within the cap the same broken stream is tried and refused by the decoder.
    const auto small = header (64, 16);
    EXPECT_EQ (underwater::decodePicture (reinterpret_cast<const std::uint8_t*> (small.data()), small.size()).width, 0);

    // A picture libwebp would decode is refused too once it declares more than the console art's
    // pixel budget; within it, it decodes.
    for (const auto& [w, h, decodes] : { std::tuple { 4097, 4096, false }, { 10000, 11700, false }, { 64, 16, true } })
    {
        const auto solid = mbtest::solidWebp (w, h);
        mbtest::AllocationGuard within;
        const auto picture = underwater::decodePicture (reinterpret_cast<const std::uint8_t*> (solid.data()), solid.size());
        EXPECT_EQ (picture.width, decodes ? w : 0) << w << " x " << h;
        if (! decodes)
            EXPECT_EQ (within.count(), 0u);
    }

    // Files are read whole only within the art's byte limit.
    mbtest::TempDir dir;
    dir.write ("big.webp", small);
    const auto files = worlds::juceFiles ([&] (const std::string& n) { return toFile (dir.path()).getChildFile (n); },
                                          [&] (const std::string& n) { return toFile (dir.path()).getChildFile (n); });
    std::vector<std::uint8_t> bytes;
    std::filesystem::resize_file (dir.path() / "big.webp", std::uintmax_t (face::maxArtFileBytes));
    EXPECT_TRUE (files.read ("big.webp", bytes));
    EXPECT_EQ (bytes.size(), size_t (face::maxArtFileBytes));
    std::filesystem::resize_file (dir.path() / "big.webp", std::uintmax_t (face::maxArtFileBytes + 1));
    EXPECT_FALSE (files.read ("big.webp", bytes));
    EXPECT_TRUE (bytes.empty());
}
