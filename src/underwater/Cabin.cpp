/*
 * Paints the fixed parts of the bass face: dashboard picture, embossed logo, name plates and
 * captions. The pictures are loaded once per process on first use, shared by all faces and
 * released when the framework shuts down. Some parts depend on whether the drawing goes into a
 * cache and on two optional callbacks, and artKey condenses those callbacks into a number. Text is
 * measured and drawn with the same letter spacing, so fitted widths hold for what is painted.
 */
#include "underwater/Cabin.h"

#include "panel/Art.h"
#include "panel/Emblem.h"
#include "panel/Typography.h"
#include "underwater/FaceWidgets.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace zephyramp::underwater
{
namespace
{
constexpr float plateHeight = 21.2265625f;
constexpr float labelHeight = 19.59375f;

// One instance serves the whole process. The once flag guards the loading, and the counter records
// how often it really ran.
struct ArtStore
{
    FaceArt pictures;
    std::once_flag loaded;
    std::atomic<int> loads { 0 };
};

ArtStore& store()
{
    static ArtStore art;
    return art;
}

/** Drops the pictures when the framework shuts down, before the statics go. */
class ArtRelease : public juce::DeletedAtShutdown
{
public:
    // The images are emptied while the framework is still up; left to static destruction, they
    // could go after the services they rely on.
    ~ArtRelease() override { releaseFaceArt(); }
};

float plateWidth (const juce::String& text, float height)
{
    // The 0.08 spacing has to equal the value passed to drawPressedText, or fitted text would come
    // out wider or narrower than measured.
    return face::textBounds (face::faceFont (height).withExtraKerningFactor (0.08f), text).getWidth();
}
} // namespace

const FaceArt& faceArt()
{
    auto& art = store();
    std::call_once (art.loaded, [&art] {
        // The order fixes the indices into the pictures; drawArt takes the dashboard from index 0.
        const char* files[4] { "dashboard.webp", "knob-drive.webp", "knob-tone.webp", "fader-cap.webp" };
        for (size_t i = 0; i < 4; ++i)
            art.pictures[i] = face::loadArt (productId, files[i]);
        art.loads.fetch_add (1);
        // No pointer is kept because the object registers itself with the framework, which deletes
        // it at shutdown.
        new ArtRelease();
    });
    return art.pictures;
}

// The once flag stays set, so a later faceArt returns empty images and does not load again;
// drawing code has to check isValid.
void releaseFaceArt()
{
    for (auto& picture : store().pictures)
        picture = {};
}

int faceArtLoads() { return store().loads.load(); }

float fitPlateHeight (const juce::String& text, float limit)
{
    const float w = plateWidth (text, plateHeight);
    // Text that fits keeps the full height, and a zero width returns here before it can become a
    // divisor.
    if (limit >= w || w <= 0.0f)
        return plateHeight;
    // A width of 200 against a limit of 182 starts at 0.91 of the full height, about 19.32. Glyph
    // widths may not scale exactly with height, so the loop then shrinks by 0.5 % at a time, for
    // at most 16 steps.
    float h = plateHeight * limit / w;
    for (int i = 0; i < 16; ++i)
    {
        if (plateWidth (text, h) <= limit)
            return h;
        h *= 0.995f;
    }
    return h;
}

//==============================================================================
Cabin::Cabin() = default;
Cabin::~Cabin() = default;

juce::Colour Cabin::accent() const { return juce::Colour (0xffb9a6ffu); }

juce::Rectangle<int> Cabin::historyArea() const { return { 1182, 692, 459, 52 }; }

int Cabin::artKey() const
{
    // The two conditions take separate bits, giving 0 to 3, so each combination that changes the
    // cached drawing has its own key. An unset callback counts as false.
    return ((coversDashboard && coversDashboard()) ? 1 : 0) + ((blendDimmed && blendDimmed()) ? 2 : 0);
}

void Cabin::drawArt (juce::Graphics& g, float scale)
{
    const auto ink = harrow::productInk();
    const auto& dashboard = faceArt()[0];
    // The dashboard is left out only of a cached drawing while coversDashboard reports true;
    // direct drawing includes it.
    if (dashboard.isValid() && ! (isDrawingCache() && coversDashboard && coversDashboard()))
        g.drawImage (dashboard, { 0.0f, 0.0f, static_cast<float> (stageWidth), static_cast<float> (stageHeight) });

    // The maker's logo pressed into the panel: a dark edge above, a light edge below, the face.
    const juce::Rectangle<float> mark (799.0f, 661.5f, 74.0f, 74.0f);
    const auto logo = face::Emblem::logoImage (scale, mark);
    if (logo.isValid())
    {
        // Dividing by the scale keeps the edge offset near 1.6 device pixels: at scale 2, d is 0.8
        // units. Below scale 1 it stays at 1.6 units.
        const float k = 1.0f / std::max (scale, 1.0f), d = 1.6f * k;
        // The last argument makes the logo's alpha a mask for the current colour or gradient, so
        // one image serves all three layers.
        auto fillAlpha = [&g, &logo] (float x, float y) {
            g.drawImage (logo, { x, y, 74.0f, 74.0f }, juce::RectanglePlacement::stretchToFit, true);
        };
        g.setColour (juce::Colours::black.withAlpha (0.8f));
        fillAlpha (799.0f - d / 2.0f, 661.5f - d);
        g.setColour (juce::Colour (0xffd8d2eeu).withAlpha (0.28f));
        fillAlpha (799.0f + 0.4f * d, 661.5f + d);
        // The face is painted last and covers the middle, leaving the dark and light layers
        // visible just at the edges.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff8a8698u), 836.0f, 661.5f, juce::Colour (0xff4b4858u), 836.0f, 735.5f, false));
        fillAlpha (799.0f, 661.5f);
    }

    // Name plates.
    const float h = std::min (fitPlateHeight (maker, 196.0f - 14.0f), fitPlateHeight (product, 196.0f - 14.0f));
    const juce::Colour plateInk (0xff9eabc0u);
    // Both plates share the smaller of the two fitted heights, so the names match in size. Their
    // centres lie 188 units either side of the logo's centre at 836.
    face::drawPressedText (ink, g, maker, plateInk, juce::Rectangle<float> (360.0f, 32.0f).withCentre ({ 648.0f, 715.5f }), h, 0.08f);
    face::drawPressedText (ink, g, product, plateInk, juce::Rectangle<float> (360.0f, 32.0f).withCentre ({ 1024.0f, 715.5f }), h, 0.08f);

    // Control labels.
    const juce::Colour labelInk (0xffa9b6ccu);
    auto label = [&] (const char* text, float cx, float height, juce::Colour colour, bool squeezed) {
        const auto box = juce::Rectangle<float> (360.0f, 32.0f).withCentre ({ cx, 778.0f });
        juce::Graphics::ScopedSaveState saved (g);
        if (squeezed)
        {
            const float w = plateWidth (text, height);
            // Wide text is compressed horizontally about its own centre: a width of 75 is scaled
            // by 0.8 to 60. The squeezed labels stand 75 units apart, which leaves a gap of 15.
            // The saved state undoes the transform for the next label.
            if (w > 60.0f)
                g.addTransform (juce::AffineTransform::scale (60.0f / w, 1.0f, cx, 778.0f));
        }
        face::drawPressedText (ink, g, text, colour, box, height, 0.08f);
    };
    label ("DRIVE", 465.0f, 24.4921875f, labelInk, false);
    // This label's opacity follows blendDimmed, and it is painted into the cached drawing alone.
    if (isDrawingCache())
        label ("BLEND", 564.0f, labelHeight, (blendDimmed && blendDimmed()) ? labelInk.withAlpha (0.35f) : labelInk, false);
    label ("COMP", 331.0f, labelHeight, labelInk, false);
    label ("OCT", 993.0f, labelHeight, labelInk, true);
    label ("CHR", 1068.0f, labelHeight, labelInk, true);
    label ("REV", 1143.0f, labelHeight, labelInk, true);
}

void Cabin::drawOverArt (juce::Graphics& g, float)
{
    const auto ink = harrow::productInk();
    const juce::Colour labelInk (0xffa9b6ccu);
    const auto& layout = getKeys();
    auto caption = [&] (juce::Rectangle<float> r, const juce::String& text) {
        // The box grows by 20 units on each side, giving captions wider than their key some room
        // while keeping the same centre.
        face::drawPressedText (ink, g, text, labelInk, { r.getX() - 20.0f, r.getY(), r.getWidth() + 40.0f, r.getHeight() }, labelHeight, 0.08f);
    };
    for (const auto& tone : layout.tones)
        caption (tone.label, tone.text);
    for (const auto& key : layout.keys)
        caption (key.label, key.text);
}
} // namespace zephyramp::underwater
