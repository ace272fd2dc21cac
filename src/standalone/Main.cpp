// The program: the application object of Application.cpp run by the framework's loop.
#include "standalone/Application.h"

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &zephyramp::standalone::createStandaloneApp;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
