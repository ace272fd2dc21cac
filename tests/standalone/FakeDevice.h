/*
 * Stands in for audio hardware behind JUCE's device interfaces, with the test as its clock. The
 * device type creates a device by name, open() sizes the buffers and fills the inputs, start()
 * attaches the callback, and pump() then runs that callback synchronously on the calling thread.
 * What the callback wrote stays readable through output() until a later block or open() replaces
 * it. Nothing is locked, so open(), start() and stop() must not overlap a pump() on another
 * thread.
 */
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace mbtest
{
/** An audio device without hardware: the test pumps its blocks. Input channel k always carries
    the constant (k + 1) / 16, so a test can tell which device inputs reached an output. */
class FakeDevice final : public juce::AudioIODevice
{
public:
    FakeDevice (const juce::String& name, int inputs, int outputs)
        : AudioIODevice (name, "Fake"), numIns (inputs), numOuts (outputs)
    {
    }
    ~FakeDevice() override { close(); }

    // Channel 0 gives 0.0625 and channel 3 gives 0.25. Sixteenths are exact in float, and no
    // channel carries zero, so an input can't be mistaken for silence.
    static float inputValue (int channel) { return static_cast<float> (channel + 1) / 16.0f; }

    juce::StringArray getOutputChannelNames() override { return names ("out", numOuts); }
    juce::StringArray getInputChannelNames() override { return names ("in", numIns); }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 128, 256, 512 }; }
    int getDefaultBufferSize() override { return 256; }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int bufferSize) override
    {
        activeIns = ins;
        // The requested mask may name more channels than the device has; with 4 inputs, bits 4 to
        // 259 are cleared.
        activeIns.setRange (numIns, 256, false);
        activeOuts = outs;
        activeOuts.setRange (numOuts, 256, false);
        blockSize = bufferSize > 0 ? bufferSize : 256;
        opened = true;
        const int nIn = activeIns.countNumberOfSetBits(), nOut = activeOuts.countNumberOfSetBits();
        // Only active channels get a buffer. Four times the block size is what lets pump() exceed
        // the announced size: 256 gives room for 1024 samples.
        inData.assign (static_cast<size_t> (nIn), std::vector<float> (static_cast<size_t> (blockSize) * 4));
        outData.assign (static_cast<size_t> (nOut), std::vector<float> (static_cast<size_t> (blockSize) * 4));
        // Buffers are packed by active position, not by device channel: with inputs 0 and 2
        // active, buffer 0 holds 0.0625 and buffer 1 holds 0.1875.
        size_t position = 0;
        for (int k = 0; k < numIns; ++k)
        {
            if (! activeIns[k])
                continue;
            std::fill (inData[position].begin(), inData[position].end(), inputValue (k));
            ++position;
        }
        // The pointers are collected only after the buffers have their final size, and they hold
        // until the next open().
        inPtrs.clear();
        for (auto& c : inData)
            inPtrs.push_back (c.data());
        outPtrs.clear();
        for (auto& c : outData)
            outPtrs.push_back (c.data());
        // An empty string is JUCE's sign for success.
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (cb != nullptr && callback == nullptr)
        {
            // The callback prepares before it is stored, so pump() has nothing to call until
            // preparation is done. A null callback, or a second one while playing, is ignored.
            cb->audioDeviceAboutToStart (this);
            callback = cb;
        }
    }
    void stop() override
    {
        // The pointer is cleared before the notice goes out, so isPlaying() is already false
        // inside it and a repeated stop() doesn't notify twice.
        if (auto* cb = std::exchange (callback, nullptr))
            cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
    juce::BigInteger getActiveInputChannels() const override { return activeIns; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** Runs one block of n samples (n may exceed the announced size up to 4x). */
    void pump (int n)
    {
        // Without a callback the block is skipped and the output buffers keep their earlier
        // samples.
        if (callback == nullptr)
            return;
        callback->audioDeviceIOCallbackWithContext (inPtrs.data(), static_cast<int> (inPtrs.size()), outPtrs.data(),
                                                    static_cast<int> (outPtrs.size()), n, {});
    }
    // channel is a position among the active outputs, and neither index is checked.
    float output (int channel, int sample) const { return outData[static_cast<size_t> (channel)][static_cast<size_t> (sample)]; }

private:
    static juce::StringArray names (const char* prefix, int n)
    {
        juce::StringArray s;
        for (int i = 0; i < n; ++i)
            s.add (juce::String (prefix) + " " + juce::String (i + 1));
        return s;
    }

    int numIns, numOuts, blockSize = 256;
    bool opened = false;
    juce::BigInteger activeIns, activeOuts;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::vector<std::vector<float>> inData, outData;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
};

/** A device type offering fake devices of the given input counts, named "Fake <n> in". */
class FakeDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit FakeDeviceType (std::vector<int> inputCounts) : AudioIODeviceType ("Fake"), counts (std::move (inputCounts)) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override
    {
        juce::StringArray s;
        for (int n : counts)
            s.add ("Fake " + juce::String (n) + " in");
        return s;
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return getDeviceNames (false).indexOf (d->getName()); }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String& in) override
    {
        // One device covers both directions, so the output name decides and the input name is used
        // only when that is empty.
        const auto name = out.isNotEmpty() ? out : in;
        const int index = getDeviceNames (false).indexOf (name);
        // A name not in the list yields no device.
        if (index < 0)
            return nullptr;
        // The caller takes ownership. Each device has two outputs, whatever its input count.
        return new FakeDevice (name, counts[static_cast<size_t> (index)], 2);
    }

private:
    std::vector<int> counts;
};
} // namespace mbtest
