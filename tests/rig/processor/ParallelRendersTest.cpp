// Many offline renders of the factory DRIVE device at once, as a batch on a loaded machine runs
// them: each plays, sample for sample, what the same render plays alone. Every other render of a
// wave finds no device and ends first, while the others still load their captures: a render that
// lost a capture file it was reading (or the folder it read them from) under another one would
// play a neighbouring capture, or nothing, in its place.

#include "OfflineHost.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** The renderer's arguments for the DRIVE channel with every stage but the amp off. */
juce::StringArray driveAt (float gain, const juce::File& factory, const juce::File& out)
{
    juce::StringArray args { MB_OFFLINE_RENDER, "--factory", factory.getFullPathName(), "--phrase", "0.5", "--out", out.getFullPathName(),
                             "--set", "underwater_channel=2", "--set", "preamp_smooth=1", "--set", "preamp_gain=" + juce::String (gain) };
    for (const char* id : { "tuner_on", "reverb_on", "limiter_on", "gate_on", "cab_on", "delay_on", "comp_on", "octave_on", "filter_on",
                            "chorus_on", "bass_hpf_on", "bass_lpf_on" })
        args.addArray ({ "--set", juce::String (id) + "=0" });
    return args;
}

juce::MemoryBlock samplesOf (const juce::File& wav)
{
    juce::MemoryBlock data;
    wav.loadFileAsData (data);
    return data;
}
} // namespace

TEST (ParallelRenders, EachPlaysTheCapturesItAskedFor)
{
    const char* share = std::getenv ("MB_INSTALLED_SHARE");
    if (share == nullptr)
        GTEST_SKIP() << "runs on the installed factory folder (under ctest)";
    const juce::File factory (juce::String ((std::filesystem::path (share) / "Heron's Wake" / "Amps" / "Marigold Bass" / "Factory").string()));
    ASSERT_TRUE (factory.isDirectory());
    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("mb-parallel-renders-" + juce::String (juce::Time::currentTimeMillis()));
    work.createDirectory();
    const auto none = work.getChildFile ("no-factory");
    none.createDirectory();

    // Each gain alone first: what every render of it must play.
    const float gains[] = { 4.0f, 6.0f, 5.0f, 8.0f };
    std::vector<juce::MemoryBlock> alone;
    for (const float g : gains)
    {
        const auto out = work.getChildFile ("alone-" + juce::String (g) + ".wav");
        juce::ChildProcess render;
        ASSERT_TRUE (render.start (driveAt (g, factory, out)));
        const auto report = render.readAllProcessOutput();
        ASSERT_EQ (render.getExitCode(), 0u) << report;
        alone.push_back (samplesOf (out));
        ASSERT_GT (alone.back().getSize(), 40000u);
    }
    for (size_t i = 1; i < alone.size(); ++i)
        ASSERT_NE (alone[i], alone[0]) << "gain " << gains[i] << " plays a capture of its own";

    // Waves of six renders and six without a device, started together.
    int wrong = 0, renders = 0;
    for (int wave = 0; wave < 8; ++wave)
    {
        std::vector<std::unique_ptr<juce::ChildProcess>> running;
        std::vector<std::pair<juce::File, size_t>> outputs;
        for (int k = 0; k < 12; ++k)
        {
            auto render = std::make_unique<juce::ChildProcess>();
            const size_t which = static_cast<size_t> (wave + k / 2) % std::size (gains);
            const bool empty = k % 2 == 0;
            const auto out = work.getChildFile ("wave" + juce::String (wave) + "-" + juce::String (k) + ".wav");
            ASSERT_TRUE (render->start (driveAt (gains[which], empty ? none : factory, out)));
            if (! empty)
                outputs.push_back ({ out, which });
            running.push_back (std::move (render));
        }
        for (auto& r : running)
        {
            r->readAllProcessOutput();
            EXPECT_TRUE (r->waitForProcessToFinish (120000));
        }
        for (const auto& [out, which] : outputs)
        {
            ++renders;
            if (samplesOf (out) != alone[which])
            {
                ++wrong;
                ADD_FAILURE() << out.getFileName() << " (gain " << gains[which] << ") does not play what it plays alone";
            }
        }
    }
    std::printf ("%d of %d renders played other captures than alone\n", wrong, renders);
    work.deleteRecursively();
}
