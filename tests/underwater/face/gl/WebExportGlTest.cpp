// The whole developer web export of the product face in a window under Xvfb with OpenGL: every
// place gets its live poster with the sea behind the glass, the first frame is the still, every
// file the description names decodes, and the user's channel is back at the end. The posters
// are kept as PNG in the artefact folder for a look by eye.
#include "../FaceFixture.h"

#include "panel/Art.h"
#include "panel/ConsoleProbe.h"
#include "processor/Channels.h"
#include "underwater/Cabin.h"
#include "web/WebExport.h"

#include <testkit/JuceTest.h>

namespace facetests
{
namespace
{
juce::Image decode (const juce::File& file)
{
    juce::MemoryBlock bytes;
    return file.loadFileAsData (bytes) ? face::decodeWebp (bytes.getData(), bytes.getSize()) : juce::Image();
}

void webpNames (const juce::var& v, std::vector<juce::String>& out)
{
    if (v.isString() && v.toString().endsWith (".webp"))
        out.push_back (v.toString());
    else if (auto* o = v.getDynamicObject())
        for (const auto& p : o->getProperties())
            webpNames (p.value, out);
    else if (auto* a = v.getArray())
        for (auto& item : *a)
            webpNames (item, out);
}

bool watery (juce::Colour c) { return c.getGreen() + c.getBlue() > 2 * c.getRed() + 40; }

/** The share of watery pixels in the upper middle of a poster at half size (1672 x 941). */
double wetShare (const juce::Image& poster)
{
    int wet = 0, total = 0;
    for (int y = 80; y < 400; y += 9)
        for (int x = 200; x < 1470; x += 9)
        {
            wet += watery (poster.getPixelAt (x, y)) ? 1 : 0;
            ++total;
        }
    return total > 0 ? static_cast<double> (wet) / total : 0.0;
}
} // namespace

TEST (ProductFaceWebExportGl, LivePostersOfEveryPlaceAndTheChannelBack)
{
    if (! bramble::displayRunsGl())
        GTEST_SKIP() << "this display runs no OpenGL";
    FaceFixture f;
    OnDesktop window (*f.editor, 1280, 720);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return f.face->cabin().coversDashboard(); }, 60000)) << "the scene is up";
    f.face->selectChannel (2);
    ASSERT_EQ (f.face->activeChannel(), 2);

    mbtest::TempDir dir;
    const juce::File folder (juce::String (dir.path().string()) + "/web");
    face::FaceExport::install();
    f.face->exportForWeb (folder);
    ASSERT_TRUE (mbtest::drainUntil ([&] { return folder.getChildFile ("done.txt").existsAsFile(); }, 300000));
    EXPECT_EQ (f.face->activeChannel(), 2) << "the user's channel is back";
    EXPECT_EQ (f.face->lever.getDetent(), 3);

    const auto doc = juce::JSON::parse (folder.getChildFile ("places.json").loadFileAsString());
    ASSERT_TRUE (doc.isObject());
    EXPECT_TRUE (doc["posterWindow"].toString().startsWith ("live: the sea's first frame")) << doc["posterWindow"].toString();
    EXPECT_EQ (doc["poster"].toString(), "poster.webp");
    const int places = zephyramp::face::ConsoleProbe::channels (*f.face)->count();
    ASSERT_EQ (doc["posters"].size(), places);

    std::vector<juce::String> names;
    webpNames (doc, names);
    for (const auto& name : names)
        EXPECT_TRUE (decode (folder.getChildFile (name)).isValid()) << name;

    const auto still = decode (folder.getChildFile ("still.webp"));
    ASSERT_TRUE (still.isValid());
    EXPECT_EQ (still.getWidth(), 3344);
    EXPECT_EQ (still.getHeight(), 1882);

    const juce::File artefacts (MB_ARTEFACTS);
    artefacts.createDirectory();
    for (int n = 0; n < places; ++n)
    {
        const auto entry = doc["posters"][n];
        EXPECT_EQ (entry["poster"].toString(), "poster-" + juce::String (n) + ".webp");
        const auto poster = decode (folder.getChildFile (entry["poster1x"].toString()));
        ASSERT_TRUE (poster.isValid());
        EXPECT_EQ (poster.getWidth(), 1672);
        EXPECT_GT (wetShare (poster), 0.5) << "the sea behind the glass of place " << n;
        juce::PNGImageFormat png;
        const auto out = artefacts.getChildFile ("web-poster-" + juce::String (n) + ".png");
        out.deleteFile();
        juce::FileOutputStream stream (out);
        png.writeImageToStream (poster, stream);
    }
}
} // namespace facetests
