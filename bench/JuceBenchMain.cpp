// Benchmark main for executables that use JUCE: the framework runs exactly as long as main, with
// this thread as its message thread, so that none of it is torn down by the exit handlers. As
// JUCE's application shell does, Xlib is first made safe for the GL render threads of benchmarks
// that open windows, and X errors do not end the run.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{
int ignoreXError (void*, void*) { return 0; }

void prepareXlib()
{
   #if JUCE_LINUX || JUCE_BSD
    void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (x11 == nullptr)
        return;
    using InitThreads = int (*)();
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    if (auto init = reinterpret_cast<InitThreads> (dlsym (x11, "XInitThreads")))
        init();
    if (auto setHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
        setHandler (&ignoreXError);
   #endif
}
} // namespace

int main (int argc, char** argv)
{
    prepareXlib();
    juce::ScopedJuceInitialiser_GUI juceRunning;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
