/*
 * Places a text notice over an editor where it covers as few controls as it can. A timer polls the
 * message through refresh(), which hides the banner on an empty text and otherwise runs layout().
 * That collects the clickable areas with findObstacles() and asks findFreeArea() for a gap, first
 * inside marked rooms, then in the whole editor. Editor resizes and child changes also lead to
 * layout(), but just while the banner is visible. All rectangles handed between these steps are in
 * the editor's coordinates.
 */
#include "panel/MissingFileBanner.h"

#include <algorithm>
#include <cstdint>

namespace zephyramp::ui
{
namespace
{
constexpr int maxWidth = 420;
constexpr int maxHeight = 150;
constexpr int minWidth = 40;
constexpr int minHeight = 24;
// A free rectangle at least this size holds the text comfortably and beats any smaller one.
constexpr int roomyWidth = 150;
constexpr int roomyHeight = 64;
constexpr int obstacleMargin = 2;
constexpr int inset = 6;

bool isRoom (const juce::Component& c)
{
    return static_cast<bool> (c.getProperties()[MissingFileBanner::roomProperty]);
}

// Collects small clickable components and looks inside the others. The editor and its ancestors
// are always entered, whatever their size or click settings. Sizes are compared in root
// coordinates, so that transforms count: a 1200 x 800 root gives a limit of 80000, so a 200 x 100
// button is an obstacle, while a 600 x 400 panel is searched for smaller controls. A component
// that lets no clicks reach itself or its children is passed over whole.
struct ObstacleWalk
{
    juce::Component& root;
    juce::Component& editor;
    const juce::Component* skip;
    std::int64_t areaLimit;
    std::vector<juce::Rectangle<int>> found;

    void walk (juce::Component& parent)
    {
        for (auto* c : parent.getChildren())
        {
            if (c == skip || ! c->isVisible() || c->getWidth() <= 0 || c->getHeight() <= 0 || isRoom (*c))
                continue;

            if (c == &editor || c->isParentOf (&editor))
            {
                walk (*c);
                continue;
            }

            bool clicksSelf = false, clicksChildren = false;
            c->getInterceptsMouseClicks (clicksSelf, clicksChildren);
            const auto inRoot = root.getLocalArea (c, c->getLocalBounds());
            const auto area = static_cast<std::int64_t> (inRoot.getWidth()) * inRoot.getHeight();

            if (clicksSelf && area <= areaLimit)
                found.push_back (editor.getLocalArea (c, c->getLocalBounds()));
            else if (c->getNumChildComponents() > 0 && (clicksSelf || clicksChildren))
                walk (*c);
        }
    }
};

// Parents are added before their children and a room is itself searched, so an outer room is tried
// before one nested in it.
void collectRooms (juce::Component& editor, juce::Component& parent, const juce::Component* skip,
                   std::vector<juce::Rectangle<int>>& rooms)
{
    for (auto* c : parent.getChildren())
    {
        if (c == skip || ! c->isVisible())
            continue;
        if (isRoom (*c))
            rooms.push_back (editor.getLocalArea (c, c->getLocalBounds()));
        collectRooms (editor, *c, skip, rooms);
    }
}

juce::Rectangle<int> centredIn (juce::Rectangle<int> free)
{
    const auto w = std::min (free.getWidth(), maxWidth);
    const auto h = std::min (free.getHeight(), maxHeight);
    return { free.getX() + (free.getWidth() - w) / 2, free.getY() + (free.getHeight() - h) / 2, w, h };
}
} // namespace

const juce::Identifier MissingFileBanner::roomProperty { "missingFileRoom" };

MissingFileBanner::MissingFileBanner (juce::Component& editorToCover, std::function<juce::String()> messageFunction)
    : editor (editorToCover), message (std::move (messageFunction))
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    // Keeps ordinary siblings that are added later beneath the banner.
    setAlwaysOnTop (true);
    editor.addChildComponent (this);
    editor.addComponentListener (this);
    refresh();
    startTimerHz (4);
}

MissingFileBanner::~MissingFileBanner()
{
    stopTimer();
    editor.removeComponentListener (this);
}

void MissingFileBanner::refresh()
{
    auto newText = message ? message() : juce::String();
    const bool changed = newText != text;
    text = std::move (newText);

    if (text.isNotEmpty())
    {
        // Runs on each poll, even for an unchanged text, because controls may have moved, appeared
        // or gone without the editor telling its listeners. It also comes before setVisible(), so
        // the banner appears already in place.
        layout();
        if (changed)
            repaint();
        // toFront() reorders the editor's children, which calls componentChildrenChanged(); the
        // test there and here ends that loop once the banner is last.
        if (! isEditorsLastChild())
            toFront (false);
    }

    setVisible (text.isNotEmpty());
}

void MissingFileBanner::timerCallback()
{
    refresh();
}

void MissingFileBanner::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // A hidden banner needs no place yet, since refresh() lays it out before showing it. A move
    // without a resize waits for the next poll.
    if (wasResized && isVisible())
        layout();
}

void MissingFileBanner::componentChildrenChanged (juce::Component&)
{
    if (! isVisible())
        return;
    if (! isEditorsLastChild())
        toFront (false);
    layout();
}

void MissingFileBanner::componentBeingDeleted (juce::Component&)
{
    // The editor is inside its base destructor; leave its child list and listener list before going,
    // so that it never touches this banner again.
    editor.removeComponentListener (this);
    // The listener was removed first, so this change to the child list does not call back into the
    // banner. After the delete below no member may be touched.
    editor.removeChildComponent (this);
    delete this;
}

bool MissingFileBanner::isEditorsLastChild() const
{
    const auto count = editor.getNumChildComponents();
    return count > 0 && editor.getChildComponent (count - 1) == this;
}

// Tries three places in turn: the first marked room with a gap of at least 150 x 64, the best gap
// in the editor less a 6-pixel border, and last a strip that ignores obstacles. A room with a
// smaller gap is passed over, even if the editor then offers nothing better.
void MissingFileBanner::layout()
{
    const auto obstacles = findObstacles (editor, this);
    const auto bounds = editor.getLocalBounds();

    std::vector<juce::Rectangle<int>> rooms;
    collectRooms (editor, editor, this, rooms);
    for (const auto& room : rooms)
    {
        const auto candidate = findFreeArea (room.getIntersection (bounds), obstacles);
        if (candidate.getWidth() >= roomyWidth && candidate.getHeight() >= roomyHeight)
        {
            setBounds (candidate);
            return;
        }
    }

    const juce::Rectangle<int> inner (inset, inset, std::max (bounds.getWidth() - 2 * inset, 0),
                                      std::max (bounds.getHeight() - 2 * inset, 0));
    const auto candidate = findFreeArea (inner, obstacles);
    if (candidate.getWidth() >= 1 && candidate.getHeight() >= 1)
    {
        setBounds (candidate);
        return;
    }

    // Nowhere free: a strip along the bottom, even over controls.
    const auto w = std::max (bounds.getWidth() - 2 * inset, 0);
    // An editor 300 high gets a strip from 230 to 294, leaving 6 below. At 76 or less the strip
    // fills the height between the borders, so it does not start above y 6.
    if (bounds.getHeight() >= 77)
        setBounds (bounds.getX() + inset, bounds.getHeight() - 70, w, 64);
    else
        setBounds (bounds.getX() + inset, inset, w, std::max (bounds.getHeight() - 2 * inset, 0));
}

std::vector<juce::Rectangle<int>> MissingFileBanner::findObstacles (juce::Component& editor, const juce::Component* skip)
{
    auto* root = editor.getTopLevelComponent();
    const auto rootArea = static_cast<std::int64_t> (root->getWidth()) * root->getHeight();
    ObstacleWalk walk { *root, editor, skip, std::max<std::int64_t> (1, rootArea / 12), {} };
    walk.walk (*root);
    return std::move (walk.found);
}

// Sides of candidates are taken from the area and the grown obstacles: a left edge from a block's
// right, a right edge from a block's left, a top from a block's bottom. In a 300 x 200 area an
// obstacle at (100, 80) of 50 x 20 grows to x 98 to 152, y 78 to 102. At full width, top 0 scores
// 300 x 78 = 23400 and top 102 scores 300 x 98 = 29400, so the lower one wins; the side gaps, 98
// and 148 wide, are not roomy.
juce::Rectangle<int> MissingFileBanner::findFreeArea (juce::Rectangle<int> area,
                                                      const std::vector<juce::Rectangle<int>>& obstacles)
{
    std::vector<juce::Rectangle<int>> blocks;
    blocks.reserve (obstacles.size());
    for (const auto& o : obstacles)
    {
        // Clipping to the area keeps the edges taken from the blocks inside it.
        const auto b = o.expanded (obstacleMargin).getIntersection (area);
        if (b.getWidth() > 0 && b.getHeight() > 0)
            blocks.push_back (b);
    }

    if (blocks.empty())
    {
        if (area.getWidth() >= minWidth && area.getHeight() >= minHeight)
            return centredIn (area);
        return {};
    }

    // Later duplicates of an edge only repeat candidates already tried, which can never score strictly
    // higher, so dropping them keeps the result and saves most of the work on gridded faces.
    std::vector<int> lefts { area.getX() }, rights { area.getRight() }, tops { area.getY() };
    const auto addEdge = [] (std::vector<int>& edges, int edge)
    {
        if (std::find (edges.begin(), edges.end(), edge) == edges.end())
            edges.push_back (edge);
    };
    for (const auto& b : blocks)
    {
        addEdge (lefts, b.getRight());
        addEdge (rights, b.getX());
        addEdge (tops, b.getBottom());
    }

    bool found = false;
    bool bestRoomy = false;
    int bestScore = 0;
    juce::Rectangle<int> best;
    std::vector<juce::Rectangle<int>> spanning;
    spanning.reserve (blocks.size());
    const auto fullHeight = area.getHeight();

    for (const auto left : lefts)
        for (const auto right : rights)
        {
            const auto width = right - left;
            // Also drops pairs whose right edge lies left of the left one.
            if (width < minWidth)
                continue;

            // Skip spans whose tallest possible candidate could not replace the best one.
            const bool canBeRoomy = width >= roomyWidth && fullHeight >= roomyHeight;
            const auto bound = std::min (width, maxWidth) * std::min (fullHeight, maxHeight);
            // Roominess ranks before score: a 150 x 64 gap (9600) beats one of 420 x 60 (25200).
            // The bound may therefore rule out a span only if the span could not be the first
            // roomy one.
            if (found && ((bestRoomy && ! canBeRoomy) || (! (canBeRoomy && ! bestRoomy) && bound <= bestScore)))
                continue;

            spanning.clear();
            // The comparisons are strict, so a block that merely touches the span's side does not
            // limit it.
            for (const auto& b : blocks)
                if (b.getX() < right && b.getRight() > left)
                    spanning.push_back (b);

            for (const auto top : tops)
            {
                auto bottom = area.getBottom();
                bool blocked = false;
                for (const auto& b : spanning)
                {
                    // A block starting below the top cuts the height; one that covers the top
                    // rules it out; one ending at or above it has no effect.
                    if (b.getY() > top)
                        bottom = std::min (bottom, b.getY());
                    else if (b.getBottom() > top)
                    {
                        blocked = true;
                        break;
                    }
                }
                const auto height = bottom - top;
                if (blocked || height < minHeight)
                    continue;

                const bool roomy = height >= roomyHeight && width >= roomyWidth;
                const auto score = std::min (width, maxWidth) * std::min (height, maxHeight);
                if (! found || (roomy && ! bestRoomy) || (roomy == bestRoomy && score > bestScore))
                {
                    found = true;
                    bestRoomy = roomy;
                    bestScore = score;
                    best = { left, top, width, height };
                }
            }
        }

    return found ? centredIn (best) : juce::Rectangle<int>();
}

void MissingFileBanner::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const juce::Rectangle<float> panel (0.5f, 0.5f, static_cast<float> (std::max (w - 1, 0)),
                                        static_cast<float> (std::max (h - 1, 0)));
    g.setColour (juce::Colour (0xff15151fu).withAlpha (0.94f));
    g.fillRoundedRectangle (panel, 6.0f);
    g.setColour (juce::Colour (0xffe06a6au));
    g.drawRoundedRectangle (panel, 6.0f, 2.0f);

    g.setColour (juce::Colour (0xffece9f6u));
    g.setFont (juce::Font (14.0f));
    // One line per 16 pixels of inner height, and at least one: a 64-high banner allows (64 - 12)
    // / 16 = 3. The scale of 1 keeps the letters from being squeezed.
    g.drawFittedText (text, juce::Rectangle<int> (10, 6, std::max (w - 20, 0), std::max (h - 12, 0)),
                      juce::Justification::centred, std::max (1, (h - 12) / 16), 1.0f);
}
} // namespace zephyramp::ui
