// A loaded preset shows on the face at once, timers ticking late or not (the face clock drives
// time); the lever's own travel keeps its time on a busy message thread; a device that must load
// before it plays is named while it loads.
#include "FaceFixture.h"

#include "panel/Clock.h"
#include "panel/ConsoleProbe.h"
#include "panel/PresetMenus.h"
#include "processor/Presets.h"
#include "testkit/ProcessorProbe.h"

#include <testkit/JuceTest.h>

namespace facetests
{
namespace
{
/** The face's clock, moved by hand. */
struct HandClock
{
    double ms = 1000.0;
    face::ScopedClock scoped { [this] { return ms; } };
};

/** A tick of a timer that came late: the clock moves on, then the timer runs. */
void lateTick (HandClock& clock, underwater::UnderwaterEditor& face, double ms)
{
    clock.ms += ms;
    if (face.lever.isTimerRunning())
        face.lever.timerCallback();
    face.timerCallback();
}
} // namespace

TEST (ProductFacePresets, ALoadedPresetShowsAtOnce)
{
    HandClock clock;
    FaceFixture f;
    auto& face = *f.face;
    struct Sound
    {
        int channel;
        float octave, chorus, reverb, blend, threshold, knob;
        int strings;
    };
    const Sound a { 1, 0.2f, 0.1f, 10.0f, 0.3f, -12.0f, 0.25f, 0 }, b { 2, 0.7f, 0.45f, 60.0f, 0.9f, -36.0f, 0.8f, 1 };
    for (const auto& [name, s] : { std::pair { "A", a }, std::pair { "B", b } })
    {
        face.selectChannel (s.channel);
        f.setReal ("octave", s.octave);
        f.setReal ("chorus", s.chorus);
        f.setReal ("reverb_mix", s.reverb);
        f.setReal ("amp_blend_wet", s.blend);
        f.setReal ("comp_threshold", s.threshold);
        f.setReal ("bass_hpf", static_cast<float> (s.strings));
        f.parameter (face::ConsoleProbe::channels (face)->knobParameterId (s.channel, 0)).setValueNotifyingHost (s.knob);
        ASSERT_TRUE (face::ConsoleProbe::presets (face)->save (name));
    }
    ASSERT_TRUE (face::ConsoleProbe::presets (face)->load ("A").loaded);
    ASSERT_EQ (face.lever.getDetent(), 2);

    // B chosen in the preset menu, then a tenth of a second in which the timers tick late.
    const auto state = face::presetMenuState (face);
    face::applyPresetChoice (face, state, face::presetFirst + state.names.indexOf ("B"));
    lateTick (clock, face, 50.0);
    lateTick (clock, face, 50.0);

    EXPECT_EQ (face.lever.getDetent(), 3);
    EXPECT_EQ (face.lever.getPosition(), 3.0f) << "the lever stands on DRIVE, not on its way";
    EXPECT_EQ (face.activeChannel(), 2);
    EXPECT_NEAR (face.octaveFader.getValue(), b.octave, 1e-4f);
    EXPECT_NEAR (face.chorusFader.getValue(), b.chorus, 1e-4f);
    EXPECT_NEAR (face.reverbFader.getValue(), b.reverb / 100.0f, 1e-4f);
    EXPECT_NEAR (face.blendFader.getValue(), b.blend, 1e-4f);
    EXPECT_NEAR (face.compFader.getValue(), b.threshold / -48.0f, 1e-4f);
    EXPECT_EQ (f.readoutAt (948, 888)->text, "70%");
    EXPECT_EQ (f.readoutAt (289, 888)->text, "-36 dB");
    EXPECT_EQ (face.stringsSwitch.position, b.strings);
    EXPECT_NEAR (face::ConsoleProbe::toneKnobs (face)[0]->getValue(), b.knob, 1e-4f);
    EXPECT_EQ (zephyramp::face::ConsoleProbe::presetCaption (face).getValueText(), "B");
    EXPECT_EQ (face.cabinetScreen.shownName, face.cabinetText());
}

TEST (ProductFacePresets, TheLeverKeepsItsTimeWhenItsTicksComeLate)
{
    HandClock clock;
    FaceFixture f;
    auto& face = *f.face;
    ASSERT_EQ (face.lever.getDetent(), 2);
    ASSERT_TRUE (face.faceKeyPressed (juce::KeyPress ('1'))); // CLEAN: the lever travels one detent up
    ASSERT_TRUE (face.lever.isTimerRunning());

    // Ten ticks a second instead of sixty: the spring still comes to rest in about half a second.
    int ticks = 0;
    while (face.lever.isTimerRunning() && ticks < 100)
    {
        clock.ms += 100.0;
        face.lever.timerCallback();
        ++ticks;
    }
    EXPECT_LE (ticks, 10) << "a second of the face's time at most";
    EXPECT_EQ (face.lever.getPosition(), 1.0f);
}

TEST (ProductFacePresets, ADeviceStillLoadingIsNamed)
{
    FaceFixture f;
    auto& face = *f.face;
    auto& processor = *f.processor;
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    auto play = [&] {
        block.clear();
        processor.processBlock (block, midi);
    };
    // Loaded and playing, then the channel's device changes: until its first capture is in, the
    // amp cannot play it.
    ASSERT_TRUE (mbtest::drainUntil ([&] { play(); processor.timerCallback(); return ! processor.captureView().loading && probe (processor).captured.installs() > 0; }, 10000));
    face.selectChannel (2);
    play();
    ASSERT_TRUE (processor.captureView().loading);
    face.timerCallback();
    mbtest::drainMessages (100);
    EXPECT_EQ (face::ConsoleProbe::nameTag (face).getText(), "LOADING " + processor.captureView().device->name.toUpperCase());

    // Back to the device that plays while the others still load: it is not said to load, and
    // the one still loading is said again when it is chosen again.
    face.selectChannel (1);
    play();
    ASSERT_FALSE (probe (processor).captured.built());
    EXPECT_FALSE (processor.captureView().loading);
    face.timerCallback();
    mbtest::drainMessages (100);
    EXPECT_TRUE (face::ConsoleProbe::nameTag (face).getText().isEmpty());
    face.selectChannel (2);
    play();
    ASSERT_TRUE (processor.captureView().loading);

    ASSERT_TRUE (mbtest::drainUntil ([&] { play(); processor.timerCallback(); return ! processor.captureView().loading; }, 10000));
    mbtest::drainMessages (150);
    EXPECT_TRUE (face::ConsoleProbe::nameTag (face).getText().isEmpty()) << "said no longer once it plays";

    // A hover callout is not talked over.
    face.selectChannel (0);
    play();
    face::ConsoleProbe::nameTag (face).say ("BLEND  80%", { 560, 800 });
    mbtest::drainMessages (100);
    EXPECT_EQ (face::ConsoleProbe::nameTag (face).getText(), "BLEND  80%");
    processor.releaseResources();
}
} // namespace facetests
