// The console's message boxes draw their whole icon inside the box: the framework's own look cut
// the warning triangle of "Not saved" at its top and left.
#include "panel/Alerts.h"

#include "testkit/Artefacts.h"

#include <gtest/gtest.h>

namespace
{
/** The box around the icon's reddish pixels on a picture of the alert; empty when there are none. */
juce::Rectangle<int> warningTriangle (const juce::Image& shot)
{
    juce::Rectangle<int> box;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            if (const auto p = shot.getPixelAt (x, y); p.getRed() > p.getGreen() + 40 && p.getRed() > p.getBlue() + 40)
                box = box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });
    return box;
}
} // namespace

TEST (Alerts, TheWarningTriangleIsWhole)
{
    zephyramp::face::Alert alert ("Not saved", "DEEP REEF\n\nThe preset file could not be written.", juce::MessageBoxIconType::WarningIcon);
    alert.addButton ("OK", 0);
    const auto shot = alert.createComponentSnapshot (alert.getLocalBounds(), true, 1.0f);
    mbtest::saveArtefact (shot, "alert-not-saved.png");
    const auto triangle = warningTriangle (shot);
    ASSERT_FALSE (triangle.isEmpty());
    EXPECT_GE (triangle.getX(), 4) << "cut at the left";
    EXPECT_GE (triangle.getY(), 4) << "cut at the top";
    EXPECT_NEAR (triangle.getWidth(), triangle.getHeight(), 3) << "a whole triangle is as wide as it is tall: " << triangle.toString();
}
