// End to end through the offline host: a bass phrase through the whole processor, as a host runs it.

#include "testkit/AudioChecks.h"
#include "OfflineHost.h"

#include "product/MarigoldBass.h"
#include "../processor/ProcessorFixtures.h"

#include "testkit/TempDir.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace zephyramp;

// Averages over all channels together, so a mono signal copied to two channels keeps its level and
// can be compared with its mono source. An empty buffer gives 0, because the divisor is at least
// 1.
double rmsOf (const juce::AudioBuffer<float>& b)
{
    double e = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            e += static_cast<double> (b.getSample (c, i)) * b.getSample (c, i);
    return std::sqrt (e / std::max (1, b.getNumChannels() * b.getNumSamples()));
}

TEST (OfflineRender, BassPhraseThroughTheWholeChain)
{
    // Declared first and so destroyed last: the temporary home outlives the processor that uses
    // it.
    mbtest::ScopedHome home;
    proctest::writeTinyDevice (proctest::userDevices());
    proctest::writeRenderedCabinet();
    // Built after the device and the cabinet are written, so that they are there to be found when
    // it starts.
    AmpProcessor processor (underwater::product);
    // Stops here if the device was not picked up, since the level checks below are meant for a
    // chain with a model in it.
    ASSERT_EQ (probe (processor).captured.devices().size(), 1);
    const auto phrase = offline::bassPhrase (48000.0, 3.0);
    // The same processor renders each time, so it also has to cope with a changed block size. 1000
    // is not a multiple of the other two.
    for (const int block : { 64, 256, 1000 })
    {
        SCOPED_TRACE (block);
        offline::Options options;
        options.blockSize = block;
        const auto result = offline::render (processor, phrase, options);
        ASSERT_EQ (result.output.getNumSamples(), phrase.getNumSamples());
        EXPECT_TRUE (mbtest::allFinite (result.output));
        // Level of the output relative to the input. The limits are wide, from about 0.03 to about
        // 8 times the input, and catch a dead or runaway chain rather than a change of tone.
        const double ratioDb = 20.0 * std::log10 (rmsOf (result.output) / rmsOf (phrase));
        EXPECT_GT (ratioDb, -30.0);
        EXPECT_LT (ratioDb, 18.0);
        EXPECT_LE (result.output.getMagnitude (0, result.output.getNumSamples()), 1.01f); // the limiter holds
        EXPECT_EQ (result.latencySamples, processor.reportedLatency());
        // One loaded model is enough: this fails only when stages 0 and 1 are both empty.
        EXPECT_FALSE (probe (processor).captured.stageModel (0).empty() && probe (processor).captured.stageModel (1).empty());
        EXPECT_FALSE (processor.cabIrMissing());
    }
}

TEST (OfflineRender, ImpulseComesOutAtTheReportedLatency)
{
    mbtest::ScopedHome home;
    proctest::writeTinyDevice (proctest::userDevices());
    AmpProcessor processor (underwater::product);
    // Every stage that filters or colours off but the amp; the limiter stays on.
    for (const char* id : { "gate_on", "comp_on", "octave_on", "filter_on", "chorus_on", "delay_on",
                            "reverb_on", "cab_on", "bass_hpf_on", "bass_lpf_on" })
        ASSERT_TRUE (offline::setParameter (processor, id, 0.0f)) << id;
    ASSERT_TRUE (offline::setParameter (processor, "limiter_on", 1.0f));

    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        juce::AudioBuffer<float> impulse (1, 8192);
        impulse.clear();
        // Placed well inside the buffer, so that output arriving early would show up as an offset
        // that is too small.
        impulse.setSample (0, 1000, 0.5f);
        offline::Options options;
        options.sampleRate = rate;
        options.blockSize = 128;
        const auto result = offline::render (processor, impulse, options);
        int peakAt = -1;
        float peak = 0.0f;
        // Searches the first channel only. The comparison is strict, so the earliest of equal
        // peaks counts.
        for (int i = 0; i < result.output.getNumSamples(); ++i)
            if (std::abs (result.output.getSample (0, i)) > peak)
                peak = std::abs (result.output.getSample (0, i)), peakAt = i;
        // Guards the position checks: in a silent output peakAt would stay at -1 and the offset
        // would mean nothing.
        EXPECT_GT (peak, 0.1f);
        // With the other stages off, only the limiter and the amp model may contribute to the
        // delay.
        EXPECT_EQ (result.latencySamples, probe (processor).chain.limiterLatency() + probe (processor).ampStage.modelLatency());
        // The offset from the impulse is the measured delay: with a reported latency of 40, the
        // peak has to sit at sample 1040.
        if (rate == 48000.0)
            EXPECT_EQ (peakAt - 1000, result.latencySamples);
        else // the model stage resamples the 48 kHz capture: its band-limited response peaks within a sample
            EXPECT_NEAR (peakAt - 1000, result.latencySamples, 1);
    }
}

/** Runs the tool; its exit code, and its report in `report`. */
int runTool (const juce::StringArray& args, juce::String& report)
{
    juce::ChildProcess tool;
    juce::StringArray all { MB_OFFLINE_RENDER };
    all.addArray (args);
    // Both streams are collected, so error messages end up in the report too. A tool that does not
    // start, or does not finish in time, gives -1, which matches none of the exit codes the tests
    // expect.
    if (! tool.start (all, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;
    // Read before waiting: a tool that fills its output pipe would otherwise block until the wait
    // runs out.
    report = tool.readAllProcessOutput();
    if (! tool.waitForProcessToFinish (60000))
        return -1;
    return static_cast<int> (tool.getExitCode());
}

TEST (OfflineRender, ARunRepeatsAndStartsOnceTheDeviceAndTheCabinetAreIn)
{
    // Each run is a process of its own, so the cabinet is rendered afresh on its pool while the
    // audio waits for it.
    mbtest::TempDir dir;
    const juce::File folder (dir.path().string());
    const auto home = folder.getChildFile ("home"), devices = folder.getChildFile ("devices");
    devices.createDirectory();
    // Written once and shared by the three runs, so they differ only in the settle time and the
    // output name.
    proctest::writeTinyDevice (devices);
    // The moving effects off, so that a longer settle changes no modulation phase.
    const auto render = [&] (const juce::String& name, const juce::String& settle) {
        const auto out = folder.getChildFile (name);
        juce::String report;
        EXPECT_EQ (runTool ({ "--phrase", "2", "--home", home.getFullPathName(), "--devices", devices.getFullPathName(),
                              "--set", "chorus_on=0", "--set", "reverb_on=0", "--set", "delay_on=0", "--settle", settle,
                              "--out", out.getFullPathName() }, report), 0) << report;
        // Two runs that both lack the cabinet or the device could still match each other, so the
        // report is checked for that first.
        EXPECT_FALSE (report.contains ("not installed")) << report;
        EXPECT_FALSE (report.contains ("no device")) << report;
        double rate = 0.0;
        // An unreadable file becomes an empty buffer, which the length checks below turn into a
        // failure.
        return offline::readAudioFile (out, rate).value_or (juce::AudioBuffer<float>());
    };
    const auto first = render ("first.wav", "0.5"), again = render ("again.wav", "0.5"), longer = render ("longer.wav", "3");
    // Two seconds at 48 kHz. The run with a settle of 3 seconds must have the same length, so
    // settling adds nothing to the file.
    ASSERT_EQ (first.getNumSamples(), 96000);
    ASSERT_EQ (again.getNumSamples(), 96000);
    ASSERT_EQ (longer.getNumSamples(), 96000);

    float largest = 0.0f;
    for (int i = 0; i < first.getNumSamples(); ++i)
        largest = std::max (largest, std::abs (first.getSample (0, i) - again.getSample (0, i)));
    EXPECT_EQ (largest, 0.0f); // sample for sample

    // The first second already sounds as after a long settle.
    juce::AudioBuffer<float> firstSecond (1, 48000), difference (1, 48000);
    firstSecond.copyFrom (0, 0, first, 0, 0, 48000);
    difference.copyFrom (0, 0, first, 0, 0, 48000);
    // Adding with a gain of -1 leaves first minus longer. The length checks above ensure that
    // 48000 samples are there to copy.
    difference.addFrom (0, 0, longer, 0, 0, 48000, -1.0f);
    // -90 dB is an RMS ratio of about 0.00003. Identical signals give minus infinity and pass; if
    // the first second were silent as well, the result would be not a number and the check would
    // fail.
    EXPECT_LT (20.0 * std::log10 (rmsOf (difference) / rmsOf (firstSecond)), -90.0);
}

TEST (OfflineRender, CabinetIrChoiceIsRefusedWithAReason)
{
    mbtest::TempDir dir;
    const juce::File folder (dir.path().string());
    juce::String report;
    // Exit code 1 marks a setting that is refused, as against 2 for bad arguments in the last
    // test.
    EXPECT_EQ (runTool ({ "--phrase", "1", "--home", folder.getChildFile ("home").getFullPathName(), "--set", "cab_ir=3",
                          "--out", folder.getChildFile ("out.wav").getFullPathName() }, report), 1);
    EXPECT_TRUE (report.contains ("cab_ir")) << report;
    EXPECT_TRUE (report.contains ("drawn cabinet")) << report;
    // The refusal must leave no output file behind.
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
}

TEST (OfflineRender, ARenderWithoutAnyDeviceSaysSo)
{
    mbtest::TempDir dir;
    const juce::File folder (dir.path().string());
    // Never created, so the report has to list this folder as one that does not exist.
    const auto absent = folder.getChildFile ("no-factory");
    juce::String report;
    // A missing device is reported but is no failure: the tool still exits with 0.
    EXPECT_EQ (runTool ({ "--phrase", "1", "--home", folder.getChildFile ("home").getFullPathName(), "--factory",
                          absent.getFullPathName(), "--out", folder.getChildFile ("out.wav").getFullPathName() }, report), 0);
    EXPECT_TRUE (report.contains ("no device was found")) << report;
    EXPECT_TRUE (report.contains (absent.getFullPathName() + " (which does not exist)")) << report;
}

TEST (OfflineRender, CommandLineToolRendersAndSavesState)
{
    mbtest::TempDir dir;
    const juce::File folder (dir.path().string());
    const auto out = folder.getChildFile ("out.wav");
    const auto blob = folder.getChildFile ("state.bin");
    const auto home = folder.getChildFile ("home");
    const auto devices = folder.getChildFile ("devices");
    devices.createDirectory();
    proctest::writeTinyDevice (devices);

    juce::ChildProcess tool;
    // The odd block length and the two settings go in through the command line; comp_ratio=6 is
    // the value looked for in the saved state further down.
    juce::StringArray args { MB_OFFLINE_RENDER, "--phrase", "2", "--block", "192", "--home", home.getFullPathName(),
                             "--devices", devices.getFullPathName(), "--set", "cab_on=0",
                             "--set", "comp_ratio=6", "--out", out.getFullPathName(), "--save-state", blob.getFullPathName() };
    ASSERT_TRUE (tool.start (args));
    const auto report = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000));
    EXPECT_EQ (tool.getExitCode(), 0u) << report;
    EXPECT_TRUE (report.contains ("latency ")) << report;

    double rate = 0.0;
    const auto rendered = offline::readAudioFile (out, rate);
    ASSERT_TRUE (rendered.has_value());
    EXPECT_EQ (rate, 48000.0);
    // Two seconds at 48 kHz.
    EXPECT_EQ (rendered->getNumSamples(), 96000);
    EXPECT_TRUE (mbtest::allFinite (*rendered));
    // About -60 dB, enough to tell a real render from silence.
    EXPECT_GT (rmsOf (*rendered), 1.0e-3);

    // The saved state carries the setting and renders again through --state.
    const auto again = folder.getChildFile ("again.wav");
    juce::ChildProcess second;
    // This run loads the saved state and then writes its own over the same file, so the value
    // checked below has been through a load as well as a save. comp_ratio is not given again, so
    // it has to come from the state.
    ASSERT_TRUE (second.start (juce::StringArray { MB_OFFLINE_RENDER, "--phrase", "1", "--home", home.getFullPathName(),
                                                   "--state", blob.getFullPathName(), "--out", again.getFullPathName(),
                                                   "--save-state", blob.getFullPathName() }));
    const auto secondReport = second.readAllProcessOutput();
    ASSERT_TRUE (second.waitForProcessToFinish (60000));
    EXPECT_EQ (second.getExitCode(), 0u) << secondReport;
    juce::MemoryBlock data;
    ASSERT_TRUE (blob.loadFileAsData (data));
    auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), static_cast<int> (data.getSize()));
    ASSERT_NE (xml, nullptr);
    const auto tree = juce::ValueTree::fromXml (*xml);
    bool found = false;
    // If the Live branch is missing, JUCE hands back an invalid tree without children; the loop
    // then does not run and found stays false.
    for (auto p : tree.getChildWithName ("Live").getChild (0))
        if (p["id"].toString() == "comp_ratio")
            found = std::abs (static_cast<double> (p["value"]) - 6.0) < 1.0e-6;
    EXPECT_TRUE (found);

    // Bad arguments fail with a usage text.
    juce::ChildProcess bad;
    // Only the phrase length is given, which is not enough for a render.
    ASSERT_TRUE (bad.start (juce::StringArray { MB_OFFLINE_RENDER, "--phrase", "1" }));
    // The text is not examined, but reading it lets the tool finish writing and exit.
    bad.readAllProcessOutput();
    ASSERT_TRUE (bad.waitForProcessToFinish (10000));
    EXPECT_EQ (bad.getExitCode(), 2u);
}
} // namespace
