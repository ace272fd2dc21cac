// Benchmark main for executables that use JUCE: the framework runs exactly as long as main, with
// this thread as its message thread, so that none of it is torn down by the exit handlers. As
// JUCE's application shell does, Xlib is first made safe for the GL render threads of benchmarks
// that open windows, and X errors do not end the run.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "testkit/XlibSetup.h"


int main (int argc, char** argv)
{
    mbtest::prepareXlib();
    juce::ScopedJuceInitialiser_GUI juceRunning;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
