// The standalone application over the test product: the console with the test face, live on the
// audio device, for a look under a virtual display and a JACK server without hardware.
#include "face/TestDevices.h"

#include "processor/AmpProcessor.h"
#include "standalone/Application.h"
#include "standalone/PluginHolder.h"

namespace
{
juce::AudioProcessor* makeTestProcessor()
{
    return new zephyramp::AmpProcessor (facetest::testProduct());
}
} // namespace

int main (int argc, char* argv[])
{
    facetest::writeTestDevices();
    zephyramp::standalone::PluginHolder::setProcessorFactory (&makeTestProcessor);
    juce::JUCEApplicationBase::createInstance = &zephyramp::standalone::createStandaloneApp;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
