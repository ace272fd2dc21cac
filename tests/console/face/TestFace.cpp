/*
 * Builds a complete console face from code alone: pictures drawn into images, fixed places on the
 * stage, and a background that captions the widgets. TestFace ties them together by handing the
 * console its picture, places and look when it is constructed. The places go to both the console
 * and the background picture, so captions and widgets line up only while both get the same values.
 * At paint time drawArt combines those places with the key layout it asks for through getKeys.
 */
#include "TestFace.h"

#include "panel/Typography.h"
#include "processor/AmpProcessor.h"

namespace facetest
{
using namespace zephyramp;

namespace
{
// The margin of 4 keeps the outline whole: a stroke 3 wide reaches 1.5 beyond the ellipse and
// would be cut off at the image edge without it. The corners stay transparent.
juce::Image disc (int size, juce::Colour light, juce::Colour dark)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto area = juce::Rectangle<float> (0, 0, (float) size, (float) size).reduced (4.0f);
    g.setGradientFill (juce::ColourGradient (light, area.getX(), area.getY(), dark, area.getRight(), area.getBottom(), false));
    g.fillEllipse (area);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawEllipse (area, 3.0f);
    return image;
}

juce::Image cap (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffd8d4e4), 0, 0, juce::Colour (0xff4a4656), 0, (float) h, false));
    g.fillRoundedRectangle (juce::Rectangle<float> (0, 0, (float) w, (float) h).reduced (2.0f), 6.0f);
    g.setColour (juce::Colour (0xff16141c));
    // The mark lies across the middle: for a cap 120 by 60 it covers y 28.5 to 31.5 and x 6 to
    // 114.
    g.fillRect (juce::Rectangle<float> (0, h / 2.0f - 1.5f, (float) w, 3.0f).reduced (6.0f, 0.0f));
    return image;
}
} // namespace

TestArt::TestArt()
    : knob (disc (256, juce::Colour (0xff6a6478), juce::Colour (0xff15131b))),
      tone (disc (192, juce::Colour (0xff5a5468), juce::Colour (0xff121018))),
      sliderCap (cap (120, 60)),
      faderCap (cap (120, 60))
{
}

// All coordinates are in stage units. Only the channel words, the slider and filter key switches
// and the tuner strip follow the options, so equal options give equal places.
face::ConsolePlaces testPlaces (const FaceOptions& options)
{
    face::ConsolePlaces p;
    p.drive = { 110, 150, 230, 230 };
    p.toneRow = { { 400, 160, 620, 200 }, 150.0f, 130.0f, 0.6f, false, false };
    p.toneGeometry = { 120.0f, 330.0f, 0.0f, 50.0f, 16.0f };
    p.keys = { juce::Point<float> (1150, 205), juce::Point<float> (1250, 205) };
    p.keySize = 56.0f;
    p.keyRow = { { 1080, 300, 520, 110 }, 85.0f, 60.0f, 0.6f, false, false };
    p.keyGeometry.values = { 24.0f, 24.0f, 100.0f, 272.0f, 392.0f, 84.0f };
    p.channelWords = options.channelWords;
    p.keyNote = "NOT ON THIS DEVICE";
    // The order matters: drawArt captions these six by index as UNDO, REDO, A, B, C and D.
    p.holes = { juce::Point<float> (1140, 80), juce::Point<float> (1215, 80), juce::Point<float> (1330, 80),
                juce::Point<float> (1400, 80), juce::Point<float> (1470, 80), juce::Point<float> (1540, 80) };
    p.holeKeySize = 54.0f;
    p.hasSliders = options.hasSliders;
    p.hasFilterKeys = options.hasFilterKeys;
    p.sliders = { juce::Rectangle<float> (420, 470, 290, 56), juce::Rectangle<float> (750, 470, 290, 56),
                  juce::Rectangle<float> (1080, 470, 420, 56) };
    // The three caption boxes take the x and width of the sliders above them and start 6 below
    // their lower edge, 470 + 56 = 526 against 532. Move a slider and its caption box together.
    p.sliderNames = { 420, 532, 290, 32 };
    p.delayArea = { 750, 532, 290, 32 };
    p.cabCaption = { 1080, 532, 420, 32 };
    p.sliderCapLength = 44.0f;
    p.faderCapLength = 48.0f;
    p.faderCapSquash = 0.8f;
    // Meters and faders share their top and height, and the output pair mirrors the input pair:
    // the meter is outside, with a gap of 14 between the two (76 to 90 and 1580 to 1594).
    p.inMeter = { 50, 440, 26, 420 };
    p.inFader = { 90, 440, 80, 420 };
    p.outFader = { 1500, 440, 80, 420 };
    p.outMeter = { 1594, 440, 26, 420 };
    p.meterDots = 0;
    p.lampDot = 16.0f;
    p.tuner = { 420, 620, 620, 150 };
    p.lamps = { juce::Rectangle<float> (1090, 620, 40, 40), juce::Rectangle<float> (1150, 620, 40, 40),
                juce::Rectangle<float> (1210, 620, 40, 40), juce::Rectangle<float> (1270, 620, 40, 40) };
    // The corners run once around the outline in order. The mark's box, x 1370 to 1440 and y 650
    // to 750, lies inside it.
    p.emblemFace = { { 1360, 640 }, { 1450, 640 }, { 1470, 700 }, { 1450, 760 }, { 1360, 760 }, { 1340, 700 } };
    p.emblemMark = { 1370, 650, 70, 100 };
    p.version = { 1090, 860, 110, 40 };
    p.load = { 1210, 860, 130, 40 };
    p.memory = { 1350, 860, 140, 40 };
    p.preset = { 420, 800, 320, 44 };
    p.gateDoor = { 1090, 690, 110, 40 };
    p.limiterDoor = { 1210, 690, 110, 40 };
    p.readingPx = 21.2265625f;
    p.readingsFit = true;
    p.presetNamed = true;
    p.tunerStrip = options.tunerStrip;
    return p;
}

face::ConsoleLook testLook (const TestArt& art)
{
    face::ConsoleLook look;
    // The look stores addresses of the pictures, not copies, so a temporary TestArt must not be
    // passed in.
    look.knobDrive = &art.knob;
    look.drivePointer = { 0.35f, 0.86f, 0.07f };
    look.knobTone = &art.tone;
    look.tonePointer = { 0.3f, 0.86f, 0.09f };
    look.sliderCap = &art.sliderCap;
    look.faderCap = &art.faderCap;
    look.midiText = "Program change n: channel n\nCC 21, 22: cabinet cuts\nCC 23: gain";
    look.handLight = juce::Colour (0xffac93ff);
    look.emblemLamp = face::saffron;
    return look;
}

// Paints back to front: panel, names, hole captions, the plate, then the captions that may lie on
// the plate.
void TestPicture::drawArt (juce::Graphics& g, float)
{
    const juce::Rectangle<float> stage (0, 0, (float) stageWidth, (float) stageHeight);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1a1824), 0, 0, juce::Colour (0xff07060b), 0, stage.getHeight(), false));
    g.fillRect (stage);
    g.setColour (juce::Colour (0xff2c2838));
    g.drawRoundedRectangle (stage.reduced (18.0f), 18.0f, 3.0f);

    face::drawCaption (g, maker, face::lilac, { 40, 30, 600, 40 }, 24.0f, 0.1f, 0.0f);
    face::drawCaption (g, product, juce::Colour (0xffece9f6), { 40, 70, 600, 50 }, 38.0f, 0.08f, 0.0f);

    const char* holeNames[] { "UNDO", "REDO", "A", "B", "C", "D" };
    // Each caption is centred 44 below its hole: the hole at (1140, 80) gets a box from x 1095 to
    // 1185 and y 112 to 136.
    for (size_t i = 0; i < 6; ++i)
        face::drawCaption (g, holeNames[i], juce::Colour (0xffc9b8f5), juce::Rectangle<float> (90, 24).withCentre (places.holes[i].translated (0, 44)),
                           17.0f, 0.05f, 0.0f);

    const auto& layout = getKeys();
    if (! layout.frame.isEmpty())
    {
        g.setColour (juce::Colour (0xff24202e));
        g.fillRoundedRectangle (layout.frame, 12.0f);
    }
    for (const auto& tone : layout.tones)
    {
        face::drawCaption (g, tone.text, juce::Colour (0xffc9b8f5), tone.label, 21.2265625f, 0.06f, 0.0f);
        // A curve of one point would divide zero by zero in the x step below, so at least two are
        // needed.
        if (tone.curve.size() >= 2)
        {
            juce::Path curve;
            // The curve gets a strip 16 high that ends 6 above the tone's box and is as wide as
            // its label.
            const auto area = juce::Rectangle<float> (tone.label.getX(), tone.box.getY() - 22.0f, tone.label.getWidth(), 16.0f);
            for (size_t i = 0; i < tone.curve.size(); ++i)
            {
                // Points are spread evenly over the width, and the value counts upwards: 0 lies on
                // the strip's lower edge and 1 on its upper edge. With five points the second sits
                // a quarter of the way along.
                const juce::Point<float> p (area.getX() + area.getWidth() * (float) i / (float) (tone.curve.size() - 1),
                                            area.getBottom() - area.getHeight() * tone.curve[i]);
                if (i == 0)
                    curve.startNewSubPath (p);
                else
                    curve.lineTo (p);
            }
            g.setColour (face::violet.withAlpha (0.7f));
            g.strokePath (curve, juce::PathStrokeType (1.6f));
        }
    }
    // Keys that are not live keep their caption at about half opacity, alpha 0x80.
    for (const auto& key : layout.keys)
        if (! key.capsOnly)
            face::drawCaption (g, key.text, juce::Colour (key.live ? 0xffc9b8f5 : 0x80c9b8f5), key.label, 17.0f, 0.05f, 0.0f);
    for (const auto& caption : layout.groupCaptions)
        face::drawCaption (g, caption.text, face::saffron, caption.box, 17.0f, 0.08f, 0.0f);
    // Captions at most two keys ahead of the first switch key; a firstSwitch of 0 draws none. The
    // key's own box serves as the caption box, moved down by three quarters of its height plus 6,
    // which is 48 for a box 56 high.
    for (size_t i = 0; i < layout.keys.size() && i < 2 && (int) i < layout.firstSwitch; ++i)
        face::drawCaption (g, layout.keys[i].text, juce::Colour (0xffc9b8f5),
                           layout.keys[i].box.translated (0.0f, layout.keys[i].box.getHeight() * 0.75f + 6.0f), 17.0f, 0.05f, 0.0f);
}

// The TestArt base is built first, so testLook can take addresses of finished pictures from this
// same object. The places are made twice because the picture keeps a copy of its own.
TestFace::TestFace (AmpProcessor& processor, const FaceOptions& options)
    : TestArt(), face::Console (processor.faceView(), std::make_unique<TestPicture> (testPlaces (options)), testPlaces (options), testLook (*this))
{
}

// The caller takes ownership of the new editor, which uses the default options.
juce::AudioProcessorEditor* makeTestFace (AmpProcessor& processor)
{
    return new TestFace (processor);
}
} // namespace facetest
