// Benchmark main for executables that use JUCE: the framework runs exactly as long as main, with
// this thread as its message thread, so that none of it is torn down by the exit handlers.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRunning;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
