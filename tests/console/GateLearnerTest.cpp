// The gate learner with its clock ticked by hand: the loudest level of the listening window plus
// 6 dB, held to the gate's range, set as two gestures; nothing heard; cancels; and its glass.

#include "ConsoleFixture.h"
#include "panel/ConsoleProbe.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

namespace
{
using namespace consoletest;

/** Records the gesture starts and ends of the gate's two parameters, in order. */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // The parameters are not owned and must outlive the log, because its destructor unregisters
    // from each of them.
    explicit GestureLog (std::initializer_list<juce::RangedAudioParameter*> watched) : parameters (watched)
    {
        for (auto* p : parameters)
            p->addListener (this);
    }
    ~GestureLog() override
    {
        for (auto* p : parameters)
            p->removeListener (this);
    }
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool starting) override
    {
        // The callback carries only an index, so the matching parameter is looked up to record its
        // ID, with "+" for a gesture's start and "-" for its end.
        for (auto* p : parameters)
            if (p->getParameterIndex() == index)
                events.push_back ((starting ? "+" : "-") + p->getParameterID());
    }
    std::vector<juce::RangedAudioParameter*> parameters;
    std::vector<juce::String> events;
};

class LearnFixture : public ConsoleFixture
{
public:
    zephyramp::GateLearner& learner() { return zephyramp::face::ConsoleProbe::gateLearner (*face); }
    zephyramp::face::LearnGlass& glass() { return zephyramp::face::ConsoleProbe::learnGlass (*face); }
    // The tests write this meter value themselves, in place of processed audio, and the learner
    // takes its input level from it.
    std::atomic<float>& level() { return probe (*processor).chain.meters.inputLevelDb; }

    /** Ticks the learner by hand, the input level given per tick (1-based). */
    void run (int ticks, const std::function<float (int)>& levelAt)
    {
        // The loop ends as soon as the learner stops, so asking for more ticks than the run has
        // left does no harm. Counting restarts at 1 in each call, whatever ticks came before.
        for (int t = 1; t <= ticks && learner().running; ++t)
        {
            // The level has to be stored before the tick that is meant to hear it.
            level().store (levelAt (t));
            learner().timerCallback();
        }
    }
};

TEST (GateLearner, TheThresholdIsTheLoudestLevelPlusSixHeldToTheRange)
{
    struct Case
    {
        float input;
        int state;
        const char* shown;
        float threshold; // the gate's threshold afterwards
        float gateOn;
    };
    // An input of -12 would give -6 but is held at -10. At -75 the input still counts and gives
    // -69, whereas -78 is treated as nothing heard and leaves both parameters as they were.
    const Case cases[] = {
        { -60.0f, 0, "-54 dB", -54.0f, 1.0f },
        { -20.0f, 0, "-14 dB", -14.0f, 1.0f },
        { -12.0f, 0, "-10 dB", -10.0f, 1.0f },
        { -75.0f, 0, "-69 dB", -69.0f, 1.0f },
        { -78.0f, 1, "NOTHING HEARD", -50.0f, 0.0f },
        { -90.0f, 1, "NOTHING HEARD", -50.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        LearnFixture f;
        f.setReal ("gate_threshold", -50.0f);
        f.setReal ("gate_on", 0.0f);
        std::vector<zephyramp::GateLearner::Take> takes;
        // The glass already listens through onDone, so its handler is kept and called from the
        // replacement; without that the glass would never show the result.
        auto glassDone = f.learner().onDone;
        f.learner().onDone = [&] (zephyramp::GateLearner::Take t) {
            takes.push_back (t);
            glassDone (t);
        };
        // Created after the starting values are set, so that only the learner's gestures are
        // logged, and after the fixture, so that it is destroyed first while the parameters still
        // exist.
        GestureLog log { &f.parameter ("gate_threshold"), &f.parameter ("gate_on") };

        f.learner().start();
        EXPECT_TRUE (f.glass().shown);
        EXPECT_EQ (f.glass().title(), juce::String::fromUTF8 ("LEARN \xe2\x80\x94 STAY QUIET"));
        f.run (89, [&] (int) { return c.input; });
        EXPECT_TRUE (f.learner().running) << "three seconds are 90 ticks";
        // This is the 90th tick overall and the one that finishes the run.
        f.run (1, [&] (int) { return c.input; });

        EXPECT_FALSE (f.learner().running);
        EXPECT_FALSE (f.learner().isTimerRunning());
        // The outcome must be reported exactly once; the assertion stops the test here because the
        // first element is read next.
        ASSERT_EQ (takes.size(), 1u);
        EXPECT_EQ (takes[0].state, c.state) << c.input;
        EXPECT_EQ (f.glass().result, c.shown);
        EXPECT_EQ (f.glass().title(), "LEARN");
        // All 90 levels are kept, including those outside the listening window.
        EXPECT_EQ (f.learner().heard.size(), 90u);
        EXPECT_FLOAT_EQ (f.real ("gate_threshold"), c.threshold) << c.input;
        EXPECT_FLOAT_EQ (f.real ("gate_on"), c.gateOn) << c.input;
        // The threshold gesture closes before the gate's opens, so the gate is switched on with
        // its new threshold already in place. A run that heard nothing must not open a gesture at
        // all.
        if (c.state == 0)
            EXPECT_EQ (log.events, (std::vector<juce::String> { "+gate_threshold", "-gate_threshold", "+gate_on", "-gate_on" }));
        else
            EXPECT_TRUE (log.events.empty());
    }
}

TEST (GateLearner, OnlyTheListeningWindowCounts)
{
    // A loud note in ticks 1-15 or 76-89 is only recorded; one in 16-75 sets the threshold.
    struct Case
    {
        int loudTick;
        float threshold;
    };
    const Case cases[] = { { 1, -54.0f }, { 15, -54.0f }, { 16, -24.0f }, { 75, -24.0f }, { 76, -54.0f }, { 89, -54.0f } };
    for (const auto& c : cases)
    {
        LearnFixture f;
        f.learner().start();
        // One tick at -30 stands out from a floor of -60. Inside the window it gives -24; outside,
        // the floor decides and gives -54.
        f.run (90, [&] (int t) { return t == c.loudTick ? -30.0f : -60.0f; });
        EXPECT_FLOAT_EQ (f.real ("gate_threshold"), c.threshold) << c.loudTick;
        // Ticks count from 1 but the record counts from 0, so tick 16 is element 15.
        EXPECT_FLOAT_EQ (f.learner().heard[(size_t) c.loudTick - 1], -30.0f);
    }
}

TEST (GateLearner, ChangesDuringARunAndClicksCancelIt)
{
    struct Case
    {
        const char* name;
        std::function<void (LearnFixture&)> interrupt;
    };
    // The first two cases change a watched parameter and depend on a later tick to end the run;
    // the last two cancel through the learner or the glass.
    const Case cases[] = {
        { "gate toggled", [] (LearnFixture& f) { f.face->toggleGate(); } },
        { "threshold moved", [] (LearnFixture& f) { f.setReal ("gate_threshold", -40.0f); } },
        { "cancelled", [] (LearnFixture& f) { f.learner().cancel(); } },
        { "glass clicked", [] (LearnFixture& f) {
             auto& glass = f.glass();
             const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0, 0, 0, 0, &glass, &glass,
                                       juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
             glass.mouseDown (e);
         } },
    };
    for (const auto& c : cases)
    {
        LearnFixture f;
        f.setReal ("gate_on", 0.0f);
        f.learner().start();
        f.run (30, [] (int) { return -60.0f; });
        c.interrupt (f);
        // Together with the first 30 ticks this would complete a run of 90, so an interruption
        // that was ignored would end with a learned threshold, not with "CANCELLED".
        f.run (60, [] (int) { return -60.0f; }); // the next tick notices a change
        EXPECT_FALSE (f.learner().running) << c.name;
        EXPECT_EQ (f.glass().result, "CANCELLED") << c.name;
        EXPECT_TRUE (f.glass().shown);
        // The steady -60 input would have set exactly -54, so any other value shows that the run
        // wrote no threshold.
        EXPECT_NE (f.real ("gate_threshold"), -54.0f) << c.name;
    }
}

TEST (GateLearner, TheGlassShowsTheOutcomeFor300TicksOrUntilClicked)
{
    LearnFixture f;
    std::vector<bool> shownCalls;
    f.glass().onShown = [&] (bool on) { shownCalls.push_back (on); };
    EXPECT_FALSE (f.glass().hitTest (5, 5)); // a hidden glass lets clicks through

    f.learner().start();
    EXPECT_TRUE (f.glass().hitTest (5, 5));
    f.run (90, [] (int) { return -60.0f; });
    ASSERT_EQ (f.glass().result, "-54 dB");
    EXPECT_TRUE (f.glass().learned);
    // The outcome stays through 299 ticks and goes on the 300th, which also clears the text and
    // stops the glass's timer.
    for (int i = 0; i < 299; ++i)
        f.glass().timerCallback();
    EXPECT_TRUE (f.glass().shown);
    f.glass().timerCallback();
    EXPECT_FALSE (f.glass().shown);
    EXPECT_TRUE (f.glass().result.isEmpty());
    EXPECT_FALSE (f.glass().isTimerRunning());

    // A new run clears an outcome; a click on a shown outcome dismisses it at once.
    f.learner().start();
    // Cancelling leaves the glass up with its outcome, which gives the click below something to
    // dismiss.
    f.learner().cancel();
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0, 0, 0, 0, &f.glass(), &f.glass(),
                              juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
    f.glass().mouseDown (e);
    EXPECT_FALSE (f.glass().shown);
    // The two starts show the glass, while the timeout and the click hide it. Cancelling adds no
    // entry because the glass was already visible.
    EXPECT_EQ (shownCalls, (std::vector<bool> { true, false, true, false }));
}
} // namespace
