#pragma once

// A VST3 host of the tests' own on the plug-in's interfaces, under an instance that JUCE's hosting
// made (and connected to its controller): it activates the component as a DAW does (setup,
// arrangements, buses, activation, processing) in real-time or offline mode and at any block
// size, and hands over parameter changes at sample offsets inside a block, which JUCE's hosting
// cannot (it sends every change at the block's start).

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <utility>
#include <vector>

namespace mbtest::vst3
{
namespace sv = Steinberg::Vst;

/** The VST3 id JUCE's wrapper gives a parameter: the hash of its id in the positive 31-bit range. */
inline sv::ParamID idOf (const juce::String& parameterId)
{
    return static_cast<sv::ParamID> (static_cast<juce::uint32> (parameterId.hashCode()) & 0x7fffffffu);
}

/** One block's parameter changes: for each parameter its points (sample offset, normalised value). */
class Changes final : public sv::IParameterChanges
{
public:
    void add (sv::ParamID id, Steinberg::int32 offset, double value)
    {
        for (auto& q : queues)
            if (q.id == id)
            {
                q.points.emplace_back (offset, value);
                return;
            }
        queues.push_back ({});
        queues.back().id = id;
        queues.back().points.emplace_back (offset, value);
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32> (queues.size()); }
    sv::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t> (index)] : nullptr;
    }
    sv::IParamValueQueue* PLUGIN_API addParameterData (const sv::ParamID&, Steinberg::int32& index) override
    {
        index = -1;
        return nullptr;
    }

private:
    struct Queue final : sv::IParamValueQueue
    {
        sv::ParamID id = 0;
        std::vector<std::pair<Steinberg::int32, double>> points;

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        sv::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32> (points.size()); }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, sv::ParamValue& value) override
        {
            if (index < 0 || index >= getPointCount())
                return Steinberg::kResultFalse;
            offset = points[static_cast<size_t> (index)].first;
            value = points[static_cast<size_t> (index)].second;
            return Steinberg::kResultTrue;
        }
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, sv::ParamValue, Steinberg::int32& index) override
        {
            index = -1;
            return Steinberg::kResultFalse;
        }
    };
    std::vector<Queue> queues;
};

/** Drives the component of a VST3 instance made by JUCE's hosting, stereo in and out. */
class Driver
{
public:
    explicit Driver (juce::AudioPluginInstance& instance)
    {
        struct Finder : juce::ExtensionsVisitor
        {
            void* found = nullptr;
            void visitVST3Client (const VST3Client& client) override { found = client.getIComponentPtr(); }
        } finder;
        instance.getExtensions (finder);
        component = static_cast<sv::IComponent*> (finder.found);
        if (component != nullptr && component->queryInterface (sv::IAudioProcessor::iid, (void**) &processor) != Steinberg::kResultOk)
            processor = nullptr;
    }

    ~Driver()
    {
        deactivate();
        if (processor != nullptr)
            processor->release();
    }

    bool valid() const { return processor != nullptr; }

    /** Activates for this rate and largest block, in real-time or offline mode, as a DAW does
        before a playback or a bounce (a running activation is ended first). */
    void activate (double rate, int block, bool offline)
    {
        deactivate();
        mode = offline ? sv::kOffline : sv::kRealtime;
        sampleRate = rate;
        sv::ProcessSetup setup { mode, sv::kSample32, block, rate };
        processor->setupProcessing (setup);
        sv::SpeakerArrangement in = sv::SpeakerArr::kStereo, out = in;
        processor->setBusArrangements (&in, 1, &out, 1);
        component->activateBus (sv::kAudio, sv::kInput, 0, true);
        component->activateBus (sv::kAudio, sv::kOutput, 0, true);
        component->setActive (true);
        processor->setProcessing (true);
        active = true;
    }

    void deactivate()
    {
        if (! active)
            return;
        processor->setProcessing (false);
        component->setActive (false);
        active = false;
    }

    /** Runs one block in place on the buffer's first two channels, with the changes given. */
    void process (juce::AudioBuffer<float>& buffer, Changes* changes = nullptr)
    {
        float* channels[] = { buffer.getWritePointer (0), buffer.getWritePointer (std::min (1, buffer.getNumChannels() - 1)) };
        sv::AudioBusBuffers in, out;
        in.numChannels = out.numChannels = 2;
        in.channelBuffers32 = channels;
        out.channelBuffers32 = channels;
        sv::ProcessContext context {};
        context.sampleRate = sampleRate;
        context.projectTimeSamples = position;
        context.state = sv::ProcessContext::kPlaying;
        sv::ProcessData data;
        data.processMode = mode;
        data.symbolicSampleSize = sv::kSample32;
        data.numSamples = buffer.getNumSamples();
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.inputParameterChanges = changes;
        data.processContext = &context;
        processor->process (data);
        position += buffer.getNumSamples();
    }

    int latency() const { return static_cast<int> (processor->getLatencySamples()); }

    sv::IComponent* component = nullptr;
    sv::IAudioProcessor* processor = nullptr;

private:
    bool active = false;
    Steinberg::int32 mode = sv::kRealtime;
    double sampleRate = 48000.0;
    Steinberg::int64 position = 0;
};
} // namespace mbtest::vst3
