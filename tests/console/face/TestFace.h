#pragma once

// A small product face for the console's tests and its window: Places that give every widget of
// the console a place on the stage, a Look of pictures drawn here, and a background picture that
// draws the panel and the captions of the key layout.

#include "panel/Console.h"

#include <memory>

namespace zephyramp
{
class AmpProcessor;
struct Product;
} // namespace zephyramp

namespace facetest
{
/** The pictures of the Look; they must outlive the console, so the face holds them in a base
    that is built before the console. */
struct TestArt
{
    TestArt();
    juce::Image knob, tone, sliderCap, faderCap;
};

struct FaceOptions
{
    bool hasSliders = true;
    bool hasFilterKeys = true;
    bool tunerStrip = false;
    std::vector<juce::StringArray> channelWords;
};

/** The test face's Places and Look. */
zephyramp::face::ConsolePlaces testPlaces (const FaceOptions& options = {});
zephyramp::face::ConsoleLook testLook (const TestArt& art);

/** The background: a dark panel with the maker and product names, the tone and key captions of
    the key layout and the plate behind the switch keys. */
class TestPicture : public zephyramp::face::Picture
{
public:
    explicit TestPicture (const zephyramp::face::ConsolePlaces& places) : places (places) {}
    void drawArt (juce::Graphics& g, float scale) override;

    const zephyramp::face::ConsolePlaces places;
};

class TestFace : private TestArt,
                 public zephyramp::face::Console
{
public:
    explicit TestFace (zephyramp::AmpProcessor& processor, const FaceOptions& options = {});

    const TestArt& art() const { return *this; }
};

/** An editor factory for a product record: the test face over the processor. */
juce::AudioProcessorEditor* makeTestFace (zephyramp::AmpProcessor& processor);
} // namespace facetest
