#include "panel/MissingFileBanner.h"

#include <testkit/JuceTest.h>

#include <gtest/gtest.h>

#include <memory>

using zephyramp::ui::MissingFileBanner;
using Rect = juce::Rectangle<int>;

namespace
{
/** An editor with a banner over it whose text the test sets. */
struct Fixture
{
    explicit Fixture (int w = 1000, int h = 600, juce::String initial = "Missing")
        : text (std::move (initial))
    {
        editor = std::make_unique<juce::Component>();
        editor->setSize (w, h);
        banner = new MissingFileBanner (*editor, [this] { return text; });
    }

    juce::Component* add (Rect bounds, juce::Component* parent = nullptr)
    {
        auto& c = children.emplace_back (std::make_unique<juce::Component>());
        (parent != nullptr ? *parent : *editor).addAndMakeVisible (*c);
        c->setBounds (bounds);
        return c.get();
    }

    juce::String text;
    std::vector<std::unique_ptr<juce::Component>> children; // destroyed after the editor
    std::unique_ptr<juce::Component> editor;
    MissingFileBanner* banner = nullptr;
};

bool isLastChild (juce::Component& parent, juce::Component& child)
{
    return parent.getNumChildComponents() > 0 && parent.getChildComponent (parent.getNumChildComponents() - 1) == &child;
}
} // namespace

TEST (MissingFileBanner, WithoutControlsItIsCentredInTheInsetEditor)
{
    struct Case { int w, h; Rect expected; };
    const Case cases[] = {
        { 1000, 600, { 290, 225, 420, 150 } }, // 6 + (988 - 420) / 2, 6 + (588 - 150) / 2
        { 300, 100, { 6, 6, 288, 88 } },       // smaller than the cap: the whole inset area
        { 51, 35, { 6, 6, 39, 23 } },          // too small for a free area: the top strip fallback
    };
    for (const auto& c : cases)
    {
        Fixture f (c.w, c.h);
        EXPECT_TRUE (f.banner->isVisible());
        EXPECT_EQ (f.banner->getBounds(), c.expected) << c.w << "x" << c.h;
        EXPECT_EQ (f.banner->getParentComponent(), f.editor.get());
        EXPECT_TRUE (isLastChild (*f.editor, *f.banner));
        bool self = true, children = true;
        f.banner->getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self);
        EXPECT_FALSE (children);
        EXPECT_FALSE (f.banner->getWantsKeyboardFocus());
        EXPECT_TRUE (f.banner->isAlwaysOnTop());
    }
}

TEST (MissingFileBanner, BottomStripWhenEveryPlaceIsTaken)
{
    // Small clickable tiles (each at most a twelfth of the editor) leave no 40 x 24 gap anywhere.
    Fixture f (400, 200);
    for (int y = 0; y < 200; y += 20)
        for (int x = 0; x < 400; x += 40)
            f.add ({ x, y, 40, 20 });
    f.banner->refresh();
    EXPECT_EQ (f.banner->getBounds(), Rect (6, 130, 388, 64));
}

TEST (MissingFileBanner, StaysClearOfControlsAndFollowsResizes)
{
    Fixture f (1000, 600);
    auto* button = f.add ({ 480, 280, 40, 40 });
    f.banner->refresh();
    // Above the control: the first roomy free rectangle, 988 x 272, holds it centred.
    EXPECT_EQ (f.banner->getBounds(), Rect (290, 67, 420, 150));
    EXPECT_FALSE (f.banner->getBounds().intersects (button->getBounds().expanded (2)));

    button->setVisible (false);
    f.editor->setSize (500, 300); // resize lays it out at once
    EXPECT_EQ (f.banner->getBounds(), Rect (40, 75, 420, 150));
}

TEST (MissingFileBanner, MarkedRoomWinsOverALargerFreeArea)
{
    Fixture f (1000, 600);
    auto* room = f.add ({ 700, 480, 200, 80 });
    room->getProperties().set (MissingFileBanner::roomProperty, true);
    f.add ({ 10, 10, 30, 20 }, room); // a room's children are no obstacles either
    f.banner->refresh();
    EXPECT_EQ (f.banner->getBounds(), Rect (700, 480, 200, 80));

    // A control beside the room that reaches into it narrows the free part.
    f.add ({ 680, 480, 20, 80 });
    f.banner->refresh();
    EXPECT_EQ (f.banner->getBounds(), Rect (702, 480, 198, 80));

    // A room smaller than 150 x 64 after obstacles is passed over.
    room->setBounds (700, 480, 200, 63);
    f.banner->refresh();
    EXPECT_EQ (f.banner->getBounds(), Rect (290, 167, 420, 150)); // above the control, in the inset editor

    // Clipped to the editor before searching.
    room->setBounds (800, 500, 400, 300);
    f.banner->refresh();
    EXPECT_EQ (f.banner->getBounds(), Rect (800, 500, 200, 100));
}

TEST (MissingFileBanner, ObstaclesAreSmallClickableComponents)
{
    Fixture f (1200, 600); // a twelfth of the area: 60000
    auto* bigPanel = f.add ({ 100, 50, 400, 300 });
    f.add ({ 10, 10, 50, 20 }, bigPanel);                     // 1: clickable child of a large panel
    auto* passThrough = f.add ({ 600, 50, 100, 100 });
    passThrough->setInterceptsMouseClicks (false, true);
    f.add ({ 5, 5, 30, 30 }, passThrough);                    // 2: clickable child of a pass-through panel
    auto* deaf = f.add ({ 800, 50, 100, 100 });
    deaf->setInterceptsMouseClicks (false, false);
    f.add ({ 5, 5, 30, 30 }, deaf);                           // children of a deaf panel are never reached
    f.add ({ 900, 400, 300, 200 });                           // 3: exactly a twelfth
    f.add ({ 0, 400, 301, 200 });                             // just above it: not an obstacle
    f.add ({ 950, 50, 30, 30 })->setVisible (false);
    f.add ({ 990, 50, 0, 30 });
    auto* room = f.add ({ 1000, 100, 100, 100 });
    room->getProperties().set (MissingFileBanner::roomProperty, true);
    auto* small = f.add ({ 1100, 10, 60, 60 });               // 4: a small clickable; not descended into
    f.add ({ 1, 1, 10, 10 }, small);

    const std::vector<Rect> expected { { 110, 60, 50, 20 }, { 605, 55, 30, 30 }, { 900, 400, 300, 200 },
                                       { 1100, 10, 60, 60 } };
    EXPECT_EQ (MissingFileBanner::findObstacles (*f.editor, f.banner), expected);
}

TEST (MissingFileBanner, ObstaclesAroundTheEditorAreMeasuredFromTheTopLevelComponent)
{
    juce::Component root; // a twelfth of its area: 60000
    root.setSize (1200, 600);
    juce::Component wrapper; // ignores clicks, but holds the editor, so it is walked
    wrapper.setInterceptsMouseClicks (false, false);
    root.addAndMakeVisible (wrapper);
    wrapper.setBounds (0, 0, 1200, 600);
    juce::Component toolbarButton;
    root.addAndMakeVisible (toolbarButton);
    toolbarButton.setBounds (1000, 10, 40, 20);

    Fixture f (300, 200); // clickable and no larger than the limit, yet never an obstacle itself
    wrapper.addAndMakeVisible (*f.editor);
    f.editor->setTopLeftPosition (100, 100);
    f.add ({ 10, 10, 20, 20 });
    auto* scaled = f.add ({ 0, 0, 150, 150 }); // 22500 of its own pixels, 90000 of the root's
    scaled->setTransform (juce::AffineTransform::scale (2.0f));

    const std::vector<Rect> expected { { 10, 10, 20, 20 }, { 900, -90, 40, 20 } };
    EXPECT_EQ (MissingFileBanner::findObstacles (*f.editor, f.banner), expected);
}

TEST (MissingFileBanner, FindFreeArea)
{
    struct Case { const char* what; Rect area; std::vector<Rect> obstacles; Rect expected; };
    const Case cases[] = {
        { "whole area, capped and centred", { 10, 20, 1000, 400 }, {}, { 300, 145, 420, 150 } },
        { "odd remainders round down", { 0, 0, 425, 155 }, {}, { 2, 2, 420, 150 } },
        { "smallest free area", { 0, 0, 40, 24 }, {}, { 0, 0, 40, 24 } },
        { "39 wide", { 0, 0, 39, 100 }, {}, {} },
        { "23 high", { 0, 0, 100, 23 }, {}, {} },
        { "obstacle outside the area", { 0, 0, 100, 100 }, { { 500, 500, 10, 10 } }, { 0, 0, 100, 100 } },
        { "obstacles grow by 2", { 0, 0, 100, 100 }, { { 101, 0, 10, 100 } }, { 0, 0, 99, 100 } },
        { "gap of 39 between obstacles", { 0, 0, 200, 50 }, { { 0, 0, 80, 50 }, { 123, 0, 77, 50 } }, {} },
        { "gap of 40 between obstacles", { 0, 0, 200, 50 }, { { 0, 0, 80, 50 }, { 124, 0, 76, 50 } },
          { 82, 0, 40, 50 } },
        { "gap 23 high", { 0, 0, 200, 100 }, { { 0, 0, 200, 30 }, { 0, 57, 200, 43 } }, {} },
        { "gap 24 high", { 0, 0, 200, 100 }, { { 0, 0, 200, 30 }, { 0, 58, 200, 42 } }, { 0, 32, 200, 24 } },
        // A 149 x 200 column scores more than the 300 x 64 strip, but only the strip is roomy.
        { "roomy beats a higher score", { 0, 0, 300, 200 }, { { 151, 0, 149, 134 } }, { 0, 136, 300, 64 } },
        { "without a roomy one the score decides", { 0, 0, 300, 200 }, { { 151, 0, 149, 135 } },
          { 0, 25, 149, 150 } },
        { "equal scores keep the first", { 0, 0, 400, 100 }, { { 182, 0, 36, 100 } }, { 0, 0, 180, 100 } },
        { "free space below and beside", { 0, 0, 1000, 600 }, { { 0, 0, 1000, 100 }, { 0, 100, 500, 500 } },
          { 541, 276, 420, 150 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MissingFileBanner::findFreeArea (c.area, c.obstacles), c.expected) << c.what;
}

namespace
{
// The search written out plainly, every candidate tried: the reference for the pruned search.
Rect plainFreeArea (Rect area, const std::vector<Rect>& obstacles)
{
    std::vector<Rect> blocks;
    for (const auto& o : obstacles)
        if (const auto b = o.expanded (2).getIntersection (area); b.getWidth() > 0 && b.getHeight() > 0)
            blocks.push_back (b);
    auto capped = [] (Rect r)
    {
        const auto w = std::min (r.getWidth(), 420), h = std::min (r.getHeight(), 150);
        return Rect (r.getX() + (r.getWidth() - w) / 2, r.getY() + (r.getHeight() - h) / 2, w, h);
    };
    if (blocks.empty())
        return area.getWidth() >= 40 && area.getHeight() >= 24 ? capped (area) : Rect();
    std::vector<int> lefts { area.getX() }, rights { area.getRight() }, tops { area.getY() };
    for (const auto& b : blocks)
    {
        lefts.push_back (b.getRight());
        rights.push_back (b.getX());
        tops.push_back (b.getBottom());
    }
    std::pair<int, int> bestKey { -1, -1 };
    Rect best;
    for (int l : lefts)
        for (int r : rights)
            for (int t : tops)
            {
                if (r - l < 40)
                    continue;
                int bottom = area.getBottom();
                bool rejected = false;
                for (const auto& b : blocks)
                    if (b.getX() < r && b.getRight() > l)
                    {
                        if (b.getY() > t)
                            bottom = std::min (bottom, b.getY());
                        if (b.getY() <= t && b.getBottom() > t)
                            rejected = true;
                    }
                const int h = bottom - t, w = r - l;
                if (rejected || h < 24)
                    continue;
                const std::pair<int, int> key { h > 63 && w > 149 ? 1 : 0, std::min (w, 420) * std::min (h, 150) };
                if (key > bestKey)
                {
                    bestKey = key;
                    best = { l, t, w, h };
                }
            }
    return bestKey.first < 0 ? Rect() : capped (best);
}
} // namespace

TEST (MissingFileBanner, FindFreeAreaMatchesTheExhaustiveSearch)
{
    juce::Random random (1234);
    for (int round = 0; round < 400; ++round)
    {
        const Rect area (random.nextInt (20), random.nextInt (20), 60 + random.nextInt (900), 30 + random.nextInt (500));
        std::vector<Rect> obstacles;
        const auto count = random.nextInt (14);
        const auto grid = random.nextBool() ? 10 : 1; // gridded faces repeat edges
        for (int i = 0; i < count; ++i)
            obstacles.emplace_back (random.nextInt (area.getRight() + 20) / grid * grid - 10,
                                    random.nextInt (area.getBottom() + 20) / grid * grid - 10,
                                    (1 + random.nextInt (120)) / grid * grid + 1, (1 + random.nextInt (80)) / grid * grid + 1);
        ASSERT_EQ (MissingFileBanner::findFreeArea (area, obstacles), plainFreeArea (area, obstacles)) << round;
    }
}

TEST (MissingFileBanner, FollowsTheTextOnTheTimer)
{
    Fixture f (1000, 600, {});
    EXPECT_FALSE (f.banner->isVisible());

    f.text = "This project uses “X”, which is not on this computer.";
    EXPECT_TRUE (mbtest::drainUntil ([&] { return f.banner->isVisible(); }, 2000));
    EXPECT_EQ (f.banner->getText(), f.text);
    EXPECT_EQ (f.banner->getBounds(), Rect (290, 225, 420, 150));

    f.text = {};
    EXPECT_TRUE (f.banner->isVisible()); // until the next tick
    EXPECT_TRUE (mbtest::drainUntil ([&] { return ! f.banner->isVisible(); }, 2000));

    Fixture none (1000, 600);
    auto* silent = new MissingFileBanner (*none.editor, {});
    EXPECT_FALSE (silent->isVisible());
    EXPECT_TRUE (silent->getText().isEmpty());
}

TEST (MissingFileBanner, ComesBackToTheFrontAndClearsNewControls)
{
    Fixture f (1000, 600);
    // Another always-on-top child added later lands after it; the banner moves back in front.
    juce::Component overlay;
    overlay.setAlwaysOnTop (true);
    overlay.setBounds (480, 280, 40, 40);
    f.editor->addAndMakeVisible (overlay);
    EXPECT_TRUE (isLastChild (*f.editor, *f.banner));
    EXPECT_FALSE (f.banner->getBounds().intersects (overlay.getBounds().expanded (2)));

    // Hidden, it leaves the order alone until it has text again.
    f.text = {};
    f.banner->refresh();
    juce::Component later;
    later.setAlwaysOnTop (true);
    f.editor->addChildComponent (later);
    EXPECT_TRUE (isLastChild (*f.editor, later));
    f.text = "Missing";
    f.banner->refresh();
    EXPECT_TRUE (isLastChild (*f.editor, *f.banner));
    f.editor.reset();
}

TEST (MissingFileBanner, DrawsItsPanelBorderAndText)
{
    Fixture f (1000, 600, "Cabinet file missing");
    ASSERT_EQ (f.banner->getBounds().getWidth(), 420);
    const auto image = f.banner->createComponentSnapshot (f.banner->getLocalBounds(), false, 1.0f);
    EXPECT_EQ (image.getPixelAt (210, 0), juce::Colour (0xffe06a6au)); // border
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);                  // rounded corner
    const auto fill = image.getPixelAt (20, 20);
    EXPECT_EQ (fill.getAlpha(), 240);
    EXPECT_NEAR (fill.getRed(), 0x15, 2);
    EXPECT_NEAR (fill.getGreen(), 0x15, 2);
    EXPECT_NEAR (fill.getBlue(), 0x1f, 2);
    int textPixels = 0;
    for (int y = 60; y < 90; ++y)
        for (int x = 150; x < 270; ++x)
            textPixels += image.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT (textPixels, 20);
}

TEST (MissingFileBanner, DeletedWithItsEditor)
{
    // A plain editor, one that empties its child list in its destructor, one that deletes its children.
    struct Emptying : juce::Component { ~Emptying() override { removeAllChildren(); } };
    struct Deleting : juce::Component { ~Deleting() override { deleteAllChildren(); } };
    for (int kind = 0; kind < 3; ++kind)
    {
        juce::Component window;
        window.setSize (1000, 600);
        std::unique_ptr<juce::Component> editor;
        if (kind == 0)
            editor = std::make_unique<juce::Component>();
        else if (kind == 1)
            editor = std::make_unique<Emptying>();
        else
            editor = std::make_unique<Deleting>();
        window.addAndMakeVisible (*editor);
        editor->setSize (1000, 600);
        juce::Component::SafePointer<MissingFileBanner> banner (
            new MissingFileBanner (*editor, [] { return juce::String ("Missing"); }));
        auto* sibling = new juce::Component();
        editor->addAndMakeVisible (sibling);
        ASSERT_NE (banner.getComponent(), nullptr);
        EXPECT_TRUE (banner->isVisible());

        editor.reset();
        EXPECT_EQ (banner.getComponent(), nullptr) << kind;
        if (kind != 2)
            delete sibling;
        mbtest::drainMessages (300); // no tick may reach a freed banner
    }
}
