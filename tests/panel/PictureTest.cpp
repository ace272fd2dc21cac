/*
 * Renders a picture, a name tag and a sheet into plain images without opening a window, then
 * checks their bounds, pixels, hook counters and destruction log. Each test drives one component
 * through direct calls or a simulated mouse. The steps inside a test build on each other: paint
 * counts, the cached art and the sheet's size carry over from earlier lines, so moving or adding a
 * paint changes the numbers expected further down.
 */
#include "KitTestSupport.h"

#include "panel/NameTag.h"
#include "panel/Picture.h"
#include "panel/Sheet.h"
#include "panel/Typography.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace face = zephyramp::face;

namespace
{
/** A face picture that counts its drawing and paints a red square at (100, 100, 50, 50). */
struct CountingPicture final : face::Picture
{
    void drawArt (juce::Graphics& g, float) override
    {
        ++arts;
        cachingDuringArt = isDrawingCache();
        g.setColour (juce::Colours::red);
        g.fillRect (100, 100, 50, 50);
    }
    void drawOverArt (juce::Graphics& g, float) override
    {
        ++overs;
        cachingDuringOver = isDrawingCache();
        g.setColour (juce::Colours::blue);
        g.fillRect (120, 120, 10, 10);
    }
    void drawLive (juce::Graphics& g) override
    {
        ++lives;
        g.setColour (juce::Colours::lime);
        g.fillRect (0, 0, 4, 4);
    }
    int artKey() const override { return key; }
    juce::Rectangle<int> historyArea() const override { return { 10, 20, 30, 40 }; }

    int arts = 0, overs = 0, lives = 0, key = 0;
    // Both flags start at the opposite of what the test expects, so a hook that never runs fails
    // the check too.
    bool cachingDuringArt = false, cachingDuringOver = true;
};

/** Paints the picture into an image at a pixel scale, as a display of that density would. */
juce::Image paintAt (face::Picture& picture, float scale, int w = 400, int h = 300)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    // The scale reaches the picture only through the graphics context. The image keeps its 400 x
    // 300 pixels, so it shows just the top left part of the stage, while the picture's cache is
    // sized for the whole stage.
    g.addTransform (juce::AffineTransform::scale (scale));
    picture.paint (g);
    return image;
}
} // namespace

TEST (FacePicture, DrawsItsArtOncePerScaleAndArtKey)
{
    CountingPicture picture;
    picture.setBounds (0, 0, face::Picture::stageWidth, face::Picture::stageHeight);
    // Both start as true, so the checks fail if the call leaves them untouched. False for both
    // means clicks pass through the picture and its children.
    bool self = true, children = true;
    picture.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);

    auto image = paintAt (picture, 1.0f);
    EXPECT_EQ (picture.arts, 1);
    EXPECT_EQ (picture.overs, 1);
    // The art is drawn into the cache, whereas the layer over it goes straight to the target.
    EXPECT_TRUE (picture.cachingDuringArt);
    EXPECT_FALSE (picture.cachingDuringOver);
    EXPECT_EQ (picture.getCache().getBounds(), juce::Rectangle<int> (0, 0, 1672, 941));
    EXPECT_EQ (kit::at (image, 110, 110), juce::Colours::red);
    // This point lies in both squares, so blue here proves that the second layer is painted after
    // the art. At (110, 110) there is only the red one.
    EXPECT_EQ (kit::at (image, 125, 125), juce::Colours::blue);
    EXPECT_EQ (kit::at (image, 1, 1), juce::Colours::lime);

    struct Step { const char* what; float scale; int key; int arts; };
    // The arts column is a running total that includes the first paint above. A scale change of
    // 0.0005 reuses the cache and one of 0.002 redraws it, so the tolerance lies between them. At
    // an unchanged scale, a new key alone forces a redraw.
    const Step steps[] = {
        { "same scale", 1.0f, 0, 1 },
        { "0.0005 finer", 1.0005f, 0, 1 },
        { "0.002 finer", 1.002f, 0, 2 },
        { "new art key", 1.002f, 7, 3 },
        { "same key again", 1.002f, 7, 3 },
    };
    for (const auto& s : steps)
    {
        // A plain field tells nobody that it changed, so the picture has to ask artKey() again
        // when it paints.
        picture.key = s.key;
        paintAt (picture, s.scale);
        EXPECT_EQ (picture.arts, s.arts) << s.what;
    }
    // One first paint plus five steps makes six, although the art was drawn just three times.
    EXPECT_EQ (picture.lives, 6); // the live layer on every paint

    // Half density: 836 x 470.5, taken to even.
    image = paintAt (picture, 0.5f);
    EXPECT_EQ (picture.getCache().getBounds(), juce::Rectangle<int> (0, 0, 836, 470));
    // At half scale the red square covers 50 to 74 and the blue one 60 to 64, so 55 hits red
    // alone.
    EXPECT_EQ (kit::at (image, 55, 55), juce::Colours::red);

    // A changed key layout drops the cache; the same layout again does not.
    face::KeyLayout layout;
    layout.keys.push_back ({ { 10, 10, 40, 20 }, { 10, 32, 40, 10 }, "HPF", true, true });
    picture.setKeys (layout);
    EXPECT_TRUE (picture.getCache().isNull());
    paintAt (picture, 0.5f);
    // Read after the repaint, so that the redraw caused by the first setKeys is not counted
    // against the second.
    const int before = picture.arts;
    picture.setKeys (layout);
    paintAt (picture, 0.5f);
    EXPECT_EQ (picture.arts, before);
    EXPECT_EQ (picture.getKeys(), layout);
    // The picture holds its own copy of the layout, so editing this one makes the two differ, even
    // by a single live flag.
    layout.keys[0].live = false;
    EXPECT_NE (picture.getKeys(), layout);

    picture.setHistory (true, false, 2);
    EXPECT_TRUE (picture.isUndoable());
    EXPECT_FALSE (picture.isRedoable());
    EXPECT_EQ (picture.getActiveRegister(), 2);
    EXPECT_EQ (picture.accent(), juce::Colour (0xffc9b8f5));
}

TEST (NameTag, SaysATextCentredAboveAPointInsideItsParent)
{
    juce::Component stage;
    stage.setSize (600, 300);
    face::NameTag tag;
    // Adding it this way leaves the tag hidden, so it is say() that has to show it.
    stage.addChildComponent (tag);

    tag.say ("DRIVE", { 300, 150 });
    EXPECT_TRUE (tag.isVisible());
    const float w = face::textBounds (face::faceFont (21.2265625f).withExtraKerningFactor (0.06f), "DRIVE").getWidth() + 30;
    const auto bounds = tag.getBounds();
    // 132 plus half of 36 is 150, so the tag's middle sits at the height of the given point.
    EXPECT_EQ (bounds.getY(), 132);
    EXPECT_EQ (bounds.getHeight(), 36);
    EXPECT_NEAR (bounds.getWidth(), w + 4, 2);
    EXPECT_NEAR (bounds.getCentreX(), 300, 1);

    const auto image = kit::snap (tag);
    EXPECT_EQ (kit::at (image, 6, 6).getAlpha(), 0xe8); // the box
    EXPECT_TRUE (kit::near (kit::at (image, 1, 18).withAlpha ((juce::uint8) 255), face::violet, 8)); // its rim, outside the box
    // The threshold 0xf0 is above the box's own alpha of 0xe8, so the box by itself does not count
    // as ink.
    const auto ink = kit::inkBounds (image.getClippedImage ({ 8, 6, bounds.getWidth() - 16, 24 }), 0xf0);
    EXPECT_FALSE (ink.isEmpty()); // the bright text on the dark box

    // An empty text hides the tag and keeps its bounds.
    tag.say ({}, { 10, 10 });
    EXPECT_FALSE (tag.isVisible());
    EXPECT_EQ (tag.getBounds(), bounds);

    // Near the edges it is moved inside the parent.
    tag.say ("LONG NAME OF A CONTROL", { 5, 5 });
    EXPECT_EQ (tag.getX(), 0);
    EXPECT_EQ (tag.getY(), 0);
    // Centred here, the tag would reach down to 298 + 18 = 316, so it is pushed up until its
    // bottom is at 300.
    tag.say ("LONG NAME OF A CONTROL", { 598, 298 });
    EXPECT_EQ (tag.getRight(), 600);
    EXPECT_EQ (tag.getBottom(), 300);
}

namespace
{
/** A panel that reports its destruction. */
struct Panel final : juce::Component
{
    explicit Panel (std::vector<std::string>& logIn) : log (logIn) { setSize (200, 100); }
    ~Panel() override { log.push_back ("panel gone"); }
    std::vector<std::string>& log;
};

/** Records its destruction when the dismiss function that holds it goes. */
struct Token
{
    explicit Token (std::vector<std::string>& logIn) : log (logIn) {}
    ~Token() { log.push_back ("dismiss gone"); }
    std::vector<std::string>& log;
};
} // namespace

TEST (Sheet, CentresItsPanelAndDismissesOnEscapeAndOutsidePresses)
{
    // Declared first because the panels write to it from their destructors, including the one in
    // the last sheet of this test.
    std::vector<std::string> log;
    {
        auto sheet = std::make_unique<face::Sheet> (std::make_unique<Panel> (log));
        sheet->setSize (400, 300);
        int dismissed = 0;
        auto token = std::make_shared<Token> (log);
        sheet->onDismiss = [&dismissed, token] { ++dismissed; };
        // From here the dismiss function is the token's sole owner, so the token's log entry marks
        // the moment that function is destroyed.
        token.reset();
        // The panel is centred at (400 - 200) / 2 = 100 and (300 - 100) / 2 = 100. The frame
        // reaches 12 pixels further on each side.
        EXPECT_EQ (sheet->frameArea(), juce::Rectangle<int> (88, 88, 224, 124));
        EXPECT_EQ (sheet->getContent()->getBounds(), juce::Rectangle<int> (100, 100, 200, 100));
        EXPECT_TRUE (sheet->getContent()->getWantsKeyboardFocus());

        kit::Mouse mouse (*sheet);
        struct Press { float x, y; bool dismisses; };
        // The frame covers x from 88 to 311, because its right edge, 88 + 224 = 312, is already
        // outside. A press in the margin between frame and panel, such as x 90, does not dismiss.
        for (const auto p : { Press { 90, 150, false }, Press { 87, 150, true }, Press { 311, 150, false },
                              Press { 312, 150, true }, Press { 200, 88, false }, Press { 200, 87, true },
                              Press { 150, 150, false } })
        {
            const int before = dismissed;
            mouse.down (p.x, p.y);
            mouse.up (p.x, p.y);
            // Compared after both press and release, so a click that dismissed twice would fail.
            EXPECT_EQ (dismissed - before, p.dismisses ? 1 : 0) << p.x << "," << p.y;
        }

        const int before = dismissed;
        EXPECT_TRUE (sheet->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_FALSE (sheet->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
        EXPECT_FALSE (sheet->keyPressed (juce::KeyPress ('a')));
        EXPECT_EQ (dismissed, before + 1);

        // A panel that changes its own size stays centred; so does a resized sheet.
        sheet->getContent()->setSize (300, 200);
        EXPECT_EQ (sheet->getContent()->getPosition(), juce::Point<int> (50, 50));
        sheet->setSize (500, 400);
        EXPECT_EQ (sheet->getContent()->getPosition(), juce::Point<int> (100, 100));

        // Dimmed outside the frame, the frame's plate inside its margin.
        sheet->getContent()->setVisible (false);
        // The sheet is now 500 x 400 with the frame starting at 88, so (95, 200) lies in the
        // margin and (10, 10) in the dimmed part.
        const auto image = kit::snap (*sheet);
        EXPECT_EQ (kit::at (image, 10, 10).getAlpha(), 56);
        EXPECT_EQ (kit::at (image, 10, 10).withAlpha ((juce::uint8) 255), juce::Colours::black);
        EXPECT_TRUE (kit::near (kit::at (image, 95, 200), juce::Colour (0xff0b0a12), 2));

        sheet.reset();
        // The panel must go before the dismiss function, so whatever that function holds is still
        // alive while the panel is being destroyed.
        EXPECT_EQ (log, (std::vector<std::string> { "panel gone", "dismiss gone" }));
    }
    // Escape is consumed even without a dismiss function.
    face::Sheet bare (std::make_unique<Panel> (log));
    EXPECT_TRUE (bare.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
}
