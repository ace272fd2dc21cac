/*
 * Drives an AmpProcessor from plain function calls, with its timer counted in samples. In render,
 * the play step processes one block and, when a tick is due, runs the timer callback and then
 * waitForBackground, which pumps the message loop until the work and its hand-backs are done.
 * Silence goes through the same step first, until installed has held for long enough, and then the
 * input follows. The other functions prepare or store what surrounds a render: useHome has to run
 * before the processor is built, and the rest handle audio files, parameters and a test phrase.
 */
#include "OfflineHost.h"

#include "appkit/ProductFolders.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <cstdlib>
#include <vector>

#include <stdlib.h>

namespace zephyramp::offline
{
namespace
{
/** Delivers what the message loop holds now: a marker posted behind it has run. */
void deliverPosted (juce::MessageManager& mm, double deadline)
{
    // The flag is shared because the posted lambda may run after this function has given up at the
    // deadline; a local variable would be gone by then.
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    // If the marker cannot be posted it will never run, so waiting for it would only use up the
    // time to the deadline.
    if (! juce::MessageManager::callAsync ([delivered] { delivered->store (true); }))
        return;
    while (! delivered->load() && juce::Time::getMillisecondCounterHiRes() < deadline)
        mm.runDispatchLoopUntil (1);
}

/** Waits until the processor's pools are idle and their hand-backs have run (hand-backs may start
    more work, which is waited for too). False when the deadline passed first. */
bool waitForBackground (AmpProcessor& processor, juce::MessageManager& mm, double seconds)
{
    // One deadline covers the whole wait, so rounds of follow-up work do not each get the full
    // time again.
    const double deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    for (;;)
    {
        while (processor.backgroundWorkPending())
        {
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                return false;
            mm.runDispatchLoopUntil (1);
        }
        // Order matters: with the pools idle, their hand-backs are already queued, and a marker
        // posted now runs behind them.
        deliverPosted (mm, deadline);
        if (! processor.backgroundWorkPending())
            return true;
    }
}

/** The selected device plays its captures, fitted, every device kept built (the channels') has all
    its captures in, so no load runs during the input, and the cabinet the state names is in place. */
bool installed (const AmpProcessor& processor)
{
    return processor.devicesInPlace() && processor.cabinetSettled();
}
} // namespace

Result render (AmpProcessor& processor, const juce::AudioBuffer<float>& input, const Options& options)
{
    // Left running, the timer would also fire on wall-clock time while the message loop is pumped
    // below, and the ticks would no longer fall on fixed samples.
    processor.stopTimer();
    // A block of 0 would keep the loops below from advancing.
    const int block = std::max (1, options.blockSize);
    processor.setRateAndBufferSizeDetails (options.sampleRate, block);
    processor.prepareToPlay (options.sampleRate, block);

    const int outChannels = std::max (1, processor.getTotalNumOutputChannels());
    // processBlock works in place, so the buffer needs room for the inputs or the outputs,
    // whichever are more.
    const int hostChannels = std::max (outChannels, processor.getTotalNumInputChannels());
    const int settle = static_cast<int> (std::lround (options.settleSeconds * options.sampleRate));
    const int maxSettle = static_cast<int> (std::lround (options.maxSettleSeconds * options.sampleRate));
    const int total = input.getNumSamples();
    // At 48000 Hz this is 1600 samples, at 44100 Hz 1470.
    const int tickEvery = std::max (1, static_cast<int> (std::lround (options.sampleRate / 30.0)));

    Result result;
    result.output.setSize (outChannels, total);
    result.output.clear();

    juce::AudioBuffer<float> buffer (hostChannels, block);
    juce::MidiBuffer midi;
    auto& mm = *juce::MessageManager::getInstance();
    int sinceTick = 0;
    // Silence when `at` is negative, else the input from `at`; the timer ticks on audio time.
    const auto play = [&] (int at, int n) {
        // The last argument keeps the memory already allocated, since n is never above the block
        // size.
        buffer.setSize (hostChannels, n, false, false, true);
        buffer.clear();
        // The index stops at the input's last channel: a mono input gives min (c, 0) = 0, so every
        // processor input gets channel 0.
        if (at >= 0 && input.getNumChannels() > 0)
            for (int c = 0; c < processor.getTotalNumInputChannels(); ++c)
                buffer.copyFrom (c, 0, input, std::min (c, input.getNumChannels() - 1), at, n);
        processor.processBlock (buffer, midi);
        if (at >= 0)
            for (int c = 0; c < outChannels; ++c)
                result.output.copyFrom (c, at, buffer, c, 0, n);
        sinceTick += n;
        if (sinceTick >= tickEvery)
        {
            // Subtracting keeps the remainder, so ticks do not drift. With 256-sample blocks at
            // 48000 Hz the first tick comes after 7 blocks (1792) and carries 192 over; the next
            // comes 6 blocks later.
            sinceTick -= tickEvery;
            processor.timerCallback();
            waitForBackground (processor, mm, options.maxWaitSeconds);
        }
    };

    // Settle, a whole block at a time: settleSeconds, and on until everything has been installed
    // for afterInstallSeconds.
    const int afterInstall = static_cast<int> (std::lround (options.afterInstallSeconds * options.sampleRate));
    // Work begun before the first block, such as by a state restore, gets its chance to finish
    // here.
    waitForBackground (processor, mm, options.maxWaitSeconds);
    int installedFor = 0;
    // With the defaults at 48000 Hz, 24000 samples take 94 blocks of 256, or 24064. The maximum
    // bounds both conditions, so a device that never installs cannot hold the loop.
    while ((result.settleSamples < settle || installedFor < afterInstall) && result.settleSamples < maxSettle)
    {
        play (-1, block);
        result.settleSamples += block;
        // The count starts again at 0 whenever something is not in place, so only an unbroken
        // stretch counts.
        installedFor = installed (processor) ? installedFor + block : 0;
    }
    // The second check matters when afterInstall is 0, because the first then holds even with
    // nothing installed.
    result.settled = installedFor >= afterInstall && installed (processor);

    // The last block may be short: 1000 samples in blocks of 256 end with 232.
    for (int pos = 0; pos < total; pos += block)
        play (pos, std::min (block, total - pos));
    // The output is not shifted by the latency; the caller gets the figure to align it.
    result.latencySamples = processor.getLatencySamples();
    return result;
}

std::optional<juce::AudioBuffer<float>> readAudioFile (const juce::File& file, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // The buffer counts samples in int, so longer files are turned away before the cast could
    // overflow. Empty files count as unreadable too.
    if (reader == nullptr || reader->numChannels == 0 || reader->lengthInSamples <= 0
        || reader->lengthInSamples > std::numeric_limits<int>::max())
        return std::nullopt;
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return std::nullopt;
    // Set only on success, so the caller's rate is untouched when nothing is returned.
    sampleRate = reader->sampleRate;
    return audio;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // FileOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    // On failure the stream still belongs to the caller, so the unique_ptr keeps it until a writer
    // exists. At 32 bits JUCE writes float samples.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

bool setParameter (AmpProcessor& processor, const juce::String& id, float value)
{
    auto* param = processor.parameters.getParameter (id);
    if (param == nullptr)
        return false;
    // The host-facing setter takes 0 to 1, so the real value is converted first; JUCE snaps it to
    // the parameter's legal range on the way.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
    return true;
}

juce::File makeTemporaryFolder (const juce::String& prefix)
{
    const auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
    // mkdtemp replaces the six X in place, so it needs a writable, null-terminated copy.
    std::vector<char> name (pattern.begin(), pattern.end());
    name.push_back ('\0');
    if (::mkdtemp (name.data()) == nullptr)
        return {};
    return juce::File (juce::String (name.data()));
}

void useHome (const juce::File& home, const juce::File& devices, const juce::File& factory)
{
    const auto set = [] (const char* name, const juce::File& dir) {
        dir.createDirectory();
        ::setenv (name, dir.getFullPathName().toRawUTF8(), 1);
    };
    set ("HOME", home);
    set ("XDG_CONFIG_HOME", home.getChildFile (".config"));
    set ("XDG_DATA_HOME", home.getChildFile (".local/share"));
    set ("XDG_DATA_DIRS", home.getChildFile ("usr-share"));
    if (devices != juce::File())
    {
        // Looked up only now, after the variables are set, so that it can resolve under the new
        // home. The folder must exist before a link is made in it, and true lets a link left in a
        // reused home be replaced.
        const auto user = appDataFolder ("MarigoldBass");
        user.createDirectory();
        devices.createSymbolicLink (user.getChildFile ("Devices"), true);
    }
    // Unlike devices, a factory path that is not an existing folder is skipped.
    if (factory.isDirectory())
    {
        const auto link = factoryFolders ("MarigoldBass").getFirst();
        link.getParentDirectory().createDirectory();
        factory.createSymbolicLink (link, true);
    }
}

juce::AudioBuffer<float> bassPhrase (double rate, double seconds, float level)
{
    struct Note
    {
        double onset, hz;
    };
    const Note notes[] = { { 0.00, 41.20 }, { 0.37, 55.00 }, { 0.81, 61.74 }, { 1.05, 41.20 },
                           { 1.52, 73.42 }, { 1.71, 49.00 }, { 2.23, 55.00 }, { 2.60, 82.41 } };
    juce::AudioBuffer<float> x (1, static_cast<int> (rate * seconds));
    for (int n = 0; n < x.getNumSamples(); ++n)
    {
        const double t = static_cast<double> (n) / rate;
        double v = 0.0;
        for (const auto& note : notes)
        {
            // The phrase repeats every 3 s and notes overlap within it. A note still sounding at
            // the wrap is cut: the last one, at 2.60, gets 0.4 s.
            const double u = std::fmod (t, 3.0) - note.onset;
            if (u < 0.0 || u > 1.2)
                continue;
            // A linear 4 ms attack times a decay to about 37 % every 0.35 s; at the 1.2 s cut-off
            // about 3 % is left.
            const double env = std::min (1.0, u / 0.004) * std::exp (-u / 0.35);
            for (int h = 1; h <= 6; ++h)
                v += env * std::sin (2.0 * juce::MathConstants<double>::pi * note.hz * h * u) / (h * 1.6);
        }
        // level scales the sum and is not a peak: overlapping notes add up, and nothing limits
        // them.
        x.setSample (0, n, static_cast<float> (level * v));
    }
    return x;
}
} // namespace zephyramp::offline
