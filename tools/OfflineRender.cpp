// mb_offline_render: the processor on a WAV file, as a host would run it.
//
//   mb_offline_render --out <file.wav> [--in <file.wav> | --phrase <seconds>] [--state <blob>]
//                     [--devices <folder>] [--factory <folder>] [--home <folder>] [--block <n>] [--rate <hz>]
//                     [--set <id>=<value>]... [--settle <seconds>] [--save-state <blob>] [--describe <file>]
//
// The processor runs in a temporary home (or the one given) that sees the factory folder the
// application would find (or the one given) and no other file of the user's. Background work (model
// loads and fits, cabinet renders) takes no audio time, so a render repeats sample for sample; the
// input starts after at least --settle seconds of silence (0.5 by default) and once the device, the
// channels' devices (all their captures) and the cabinet have been installed for a quarter of a
// second. "cab_ir" is refused: the product's channels play their own drawn cabinets, so a factory IR
// choice would change nothing.
// Prints "latency <samples>", "peak <linear>" and "rms <linear>" of the output on success.
// --describe writes the processor's parameter list after the settings, one parameter a line, tab
// separated: id, name, label, range start, range end, default and current value (real units),
// default and current value (normalised), steps, boolean and discrete (0/1), and the texts at 0 and
// at 1.

#include "OfflineHost.h"

#include "appkit/ProductFolders.h"
#include "product/MarigoldBass.h"

#include <cmath>
#include <cstdio>

namespace
{
int usage()
{
    std::fprintf (stderr, "usage: mb_offline_render --out <file.wav> [--in <file.wav> | --phrase <seconds>] [--state <blob>] "
                          "[--devices <folder>] [--factory <folder>] [--home <folder>] [--block <n>] [--rate <hz>] [--set <id>=<value>]... "
                          "[--settle <seconds>] [--save-state <blob>] [--describe <file>]\n");
    return 2;
}

juce::String describeParameters (const juce::AudioProcessor& processor)
{
    juce::String text;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        if (ranged == nullptr || withId == nullptr)
            continue;
        const auto& range = ranged->getNormalisableRange();
        const auto real = [ranged] (float normalised) { return juce::String (ranged->convertFrom0to1 (normalised), 9); };
        juce::StringArray fields { withId->getParameterID(), p->getName (1024), p->getLabel(),
                                   juce::String (range.start, 9), juce::String (range.end, 9),
                                   real (p->getDefaultValue()), real (p->getValue()),
                                   juce::String (p->getDefaultValue(), 9), juce::String (p->getValue(), 9),
                                   juce::String (p->getNumSteps()), p->isBoolean() ? "1" : "0", p->isDiscrete() ? "1" : "0",
                                   p->getText (0.0f, 1024), p->getText (1.0f, 1024) };
        text << fields.joinIntoString ("\t") << "\n";
    }
    return text;
}
} // namespace

int main (int argc, char** argv)
{
    using namespace zephyramp;
    juce::File in, out, state, devices, factory, home, saveState, describe;
    double phraseSeconds = 0.0, rate = 48000.0;
    offline::Options options;
    juce::StringPairArray sets;
    juce::StringArray setOrder;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String key (argv[i]);
        if (i + 1 >= argc)
            return usage();
        const juce::String value (argv[++i]);
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        if (key == "--in") in = file;
        else if (key == "--out") out = file;
        else if (key == "--state") state = file;
        else if (key == "--devices") devices = file;
        else if (key == "--factory") factory = file;
        else if (key == "--home") home = file;
        else if (key == "--save-state") saveState = file;
        else if (key == "--describe") describe = file;
        else if (key == "--phrase") phraseSeconds = value.getDoubleValue();
        else if (key == "--block") options.blockSize = value.getIntValue();
        else if (key == "--rate") rate = value.getDoubleValue();
        else if (key == "--settle") options.settleSeconds = value.getDoubleValue();
        else if (key == "--set" && value.containsChar ('='))
            setOrder.add (value);
        else
            return usage();
    }
    if (out == juce::File() || (in == juce::File() && phraseSeconds <= 0.0) || options.blockSize < 1)
        return usage();

    juce::ScopedJuceInitialiser_GUI juce;
    if (factory == juce::File())
        factory = factoryFolder (underwater::product.id);
    const bool temporaryHome = home == juce::File();
    if (temporaryHome)
        home = offline::makeTemporaryFolder ("mb-offline-home");
    if (home == juce::File())
    {
        std::fprintf (stderr, "mb_offline_render: cannot make a temporary home\n");
        return 1;
    }
    const struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { if (folder != juce::File()) folder.deleteRecursively(); }
    } cleanup { temporaryHome ? home : juce::File() };
    offline::useHome (home, devices, factory);

    juce::AudioBuffer<float> input;
    if (in != juce::File())
    {
        auto read = offline::readAudioFile (in, rate);
        if (! read)
        {
            std::fprintf (stderr, "mb_offline_render: cannot read %s\n", in.getFullPathName().toRawUTF8());
            return 1;
        }
        input = std::move (*read);
    }
    else
    {
        input = offline::bassPhrase (rate, phraseSeconds);
    }
    options.sampleRate = rate;

    int rc = 0;
    {
        auto processor = std::make_unique<AmpProcessor> (underwater::product);
        if (state != juce::File())
        {
            juce::MemoryBlock blob;
            if (! state.loadFileAsData (blob))
            {
                std::fprintf (stderr, "mb_offline_render: cannot read %s\n", state.getFullPathName().toRawUTF8());
                return 1;
            }
            processor->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        }
        for (const auto& pair : setOrder)
        {
            const auto id = pair.upToFirstOccurrenceOf ("=", false, false).trim();
            if (id == "cab_ir" && processor->engine() != nullptr && processor->engine()->usesCabinetSlots())
            {
                std::fprintf (stderr, "mb_offline_render: cab_ir chooses a factory IR, which %s does not play: each channel "
                                      "plays its own drawn cabinet\n", processor->getName().toRawUTF8());
                return 1;
            }
            if (! offline::setParameter (*processor, id, pair.fromFirstOccurrenceOf ("=", false, false).getFloatValue()))
            {
                std::fprintf (stderr, "mb_offline_render: no parameter %s\n", id.toRawUTF8());
                return 1;
            }
        }

        if (describe != juce::File() && ! describe.replaceWithText (describeParameters (*processor)))
        {
            std::fprintf (stderr, "mb_offline_render: cannot write %s\n", describe.getFullPathName().toRawUTF8());
            return 1;
        }
        const auto result = offline::render (*processor, input, options);
        if (processor->captureView().deviceCount == 0)
            std::fprintf (stderr, "mb_offline_render: no device was found in the factory folder %s%s or the devices folder, "
                                  "so the amp stage played nothing; give --factory <folder> or --devices <folder>\n",
                          factory.getFullPathName().toRawUTF8(), factory.isDirectory() ? "" : " (which does not exist)");
        if (! result.settled)
            std::fprintf (stderr, "mb_offline_render: the device or the cabinet was not installed after %.1f s of settling; "
                                  "the input started anyway\n", result.settleSamples / rate);
        if (! offline::writeWav (out, result.output, rate))
        {
            std::fprintf (stderr, "mb_offline_render: cannot write %s\n", out.getFullPathName().toRawUTF8());
            rc = 1;
        }
        if (saveState != juce::File())
        {
            juce::MemoryBlock blob;
            processor->getStateInformation (blob);
            saveState.replaceWithData (blob.getData(), blob.getSize());
        }
        double energy = 0.0;
        float peak = 0.0f;
        for (int c = 0; c < result.output.getNumChannels(); ++c)
        {
            peak = std::max (peak, result.output.getMagnitude (c, 0, result.output.getNumSamples()));
            const auto r = result.output.getRMSLevel (c, 0, result.output.getNumSamples());
            energy += static_cast<double> (r) * r;
        }
        std::printf ("latency %d\npeak %.6f\nrms %.6f\n", result.latencySamples, peak,
                     std::sqrt (energy / std::max (1, result.output.getNumChannels())));
    }
    return rc;
}
