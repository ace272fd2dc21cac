// Every committed input of every fuzz target (tests/fuzz/corpus/<target>/) runs through the
// target within a time limit: the seeds, and the minimised reproducer of every fault found.
// A hang ends the whole test executable with the file's name instead of stalling the run.

#include "targets/Targets.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
#if MB_SANITIZER_BUILD
constexpr int secondsPerFile = 10; // the sanitizers slow everything several times
#else
constexpr int secondsPerFile = 2;
#endif

juce::File corpusFolder (const char* target)
{
    const char* source = std::getenv ("MB_SOURCE_DIR");
    return juce::File (juce::String (source != nullptr ? source : "")).getChildFile ("tests/fuzz/corpus").getChildFile (target);
}

/** Ends the process when one input runs longer than the limit. */
class Watchdog
{
public:
    Watchdog()
        : thread ([this] { watch(); })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> hold (mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }

    void arm (std::string what)
    {
        const std::lock_guard<std::mutex> hold (mutex);
        current = std::move (what);
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds (secondsPerFile);
        armed = true;
        wake.notify_all();
    }

    void disarm()
    {
        const std::lock_guard<std::mutex> hold (mutex);
        armed = false;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> hold (mutex);
        while (! stop)
        {
            if (! armed)
            {
                wake.wait (hold);
                continue;
            }
            if (wake.wait_until (hold, deadline) == std::cv_status::timeout && armed && std::chrono::steady_clock::now() >= deadline)
            {
                std::fprintf (stderr, "\nfuzz corpus: %s ran longer than %d s\n", current.c_str(), secondsPerFile);
                std::fflush (stderr);
                std::_Exit (3);
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool armed = false;
    std::string current;
    std::chrono::steady_clock::time_point deadline;
    std::thread thread;
};

class Corpus : public testing::TestWithParam<mbfuzz::Target>
{
};

TEST_P (Corpus, EveryInputRunsWithinItsTimeLimit)
{
    const auto& target = GetParam();
    mbfuzz::setUpProcess();
    const auto folder = corpusFolder (target.name);
    ASSERT_TRUE (folder.isDirectory()) << folder.getFullPathName();

    auto files = folder.findChildFiles (juce::File::findFiles, false);
    files.sort();
    ASSERT_FALSE (files.isEmpty()) << "no seeds for " << target.name;

    Watchdog watchdog;
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        const auto started = std::chrono::steady_clock::now();
        watchdog.arm (std::string (target.name) + "/" + file.getFileName().toStdString());
        target.run (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
        watchdog.disarm();
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        EXPECT_LT (seconds, secondsPerFile) << target.name << "/" << file.getFileName();
    }
}

// Reproducers too large to commit, made when the test runs. An LSTM layer of hidden size 1024
// reads 4H(H + 1) + 7H + 1 = 4.2 million weights: 8.4 MB of .nam text with every weight written
// "0", and as many two-byte halves in a NAMZ container, which does not compress.
TEST (GeneratedCorpus, EveryInputRunsWithinItsTimeLimit)
{
    mbfuzz::setUpProcess();
    const int hidden = 1024;
    std::string lstm = R"({"version":"0.5.4","architecture":"LSTM","sample_rate":48000,)"
                       R"("config":{"num_layers":1,"input_size":1,"hidden_size":1024},"weights":[0)";
    const std::size_t weights = std::size_t (4 * hidden * (hidden + 1) + 7 * hidden + 1);
    std::string rest (2 * (weights - 1), ',');
    for (std::size_t i = 1; i < rest.size(); i += 2)
        rest[i] = '0';
    lstm += rest + "]}";

    const auto* target = mbfuzz::findTarget ("nam_stage");
    ASSERT_NE (target, nullptr);
    Watchdog watchdog;
    const auto started = std::chrono::steady_clock::now();
    watchdog.arm ("nam_stage/generated LSTM of hidden size 1024");
    target->run (reinterpret_cast<const std::uint8_t*> (lstm.data()), lstm.size());
    watchdog.disarm();
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(), secondsPerFile);
}

INSTANTIATE_TEST_SUITE_P (Targets, Corpus, testing::ValuesIn (mbfuzz::allTargets().begin(), mbfuzz::allTargets().end()),
                          [] (const testing::TestParamInfo<mbfuzz::Target>& info) { return std::string (info.param.name); });
} // namespace
