// The program: the application object of Application.cpp run by the framework's loop.
#include "standalone/Application.h"

#include <cstdlib>

int main (int argc, char* argv[])
{
   #if JUCE_LINUX || JUCE_BSD
    // Mesa's software renderer (llvmpipe) starts a drawing thread for every core when its first
    // context is made, and the scene would spread over all of them, taking the cores the audio
    // needs. It reads the count once, from the environment, before any GL driver is loaded, so it
    // is set here, first; a count the user set stays. Other GL drivers ignore the variable.
    setenv ("LP_NUM_THREADS", "1", 0);
   #endif
    juce::JUCEApplicationBase::createInstance = &zephyramp::standalone::createStandaloneApp;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
