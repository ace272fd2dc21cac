// JUCE's VST3 client with one layer of ours around its component: the buffers a host hands to
// process() are fitted to the bus arrangement the plug-in accepted before JUCE sees them.
//
// JUCE's wrapper plays only buffers whose channel counts equal the accepted arrangement and
// outputs silence otherwise. Hosts do not all keep to that: Ardour, on a mono track with strict
// I/O, sets a mono arrangement (kMono in and out) but keeps handing over two channels per bus,
// the second output unconnected. Here the host's channels are matched to the arrangement: the
// first ones are passed on, a channel the host lacks (or leaves null) is a silent input or a
// discarded output of our own, and a host output channel beyond the arrangement is cleared.
// Buffers that already match go to JUCE untouched.
//
// The entry point is ours too: JUCE's GetPluginFactory is compiled under another name, and ours
// hands out a factory that makes this component and leaves everything else to JUCE's.

#define GetPluginFactory juceGetPluginFactory
#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>
#undef GetPluginFactory

#include <vector>

namespace juce
{
namespace
{
/** One direction's audio buses: the channels each has in the accepted arrangement, whether the
    host activated it, and the bus records and channel pointers handed to JUCE. Sized off the
    audio thread (setActive); process() only fills them. */
struct BusSide
{
    std::vector<int> expected;
    std::vector<bool> hostActive;
    std::vector<Vst::AudioBusBuffers> fitted;
    std::vector<std::vector<void*>> channels;
    int totalChannels = 0;

    void resize (int buses)
    {
        expected.assign ((size_t) buses, 0);
        hostActive.resize ((size_t) buses, false);
        fitted.assign ((size_t) buses, {});
        channels.resize ((size_t) buses);
    }

    /** True when a host-active bus of the host's does not carry exactly its arranged channels. */
    bool mismatches (const Vst::AudioBusBuffers* host, int32 numHost, bool doublePrecision) const noexcept
    {
        for (size_t i = 0; i < expected.size(); ++i)
        {
            if (! hostActive[i])
                continue;
            if ((int32) i >= numHost || host == nullptr || host[i].numChannels != expected[i])
                return true;
            auto* const* ptrs = doublePrecision ? (void**) host[i].channelBuffers64 : (void**) host[i].channelBuffers32;
            if (ptrs == nullptr)
                return true;
            for (int c = 0; c < expected[i]; ++c)
                if (ptrs[c] == nullptr)
                    return true;
        }
        return false;
    }
};

class FittedVST3Component final : public JuceVST3Component
{
public:
    using JuceVST3Component::JuceVST3Component;

    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        const auto result = JuceVST3Component::setupProcessing (setup);
        if (result == kResultTrue)
        {
            maxSamples = jmax (0, (int) setup.maxSamplesPerBlock);
            doublePrecision = setup.symbolicSampleSize == Vst::kSample64;
        }
        return result;
    }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, Steinberg::int32 index, TBool state) override
    {
        const auto result = JuceVST3Component::activateBus (type, dir, index, state);
        if (type == Vst::kAudio && result == kResultTrue)
        {
            auto& side = dir == Vst::kInput ? inputs : outputs;
            if (index >= 0 && (size_t) index >= side.hostActive.size())
                side.hostActive.resize ((size_t) index + 1, false);
            if (index >= 0)
                side.hostActive[(size_t) index] = state != 0;
        }
        return result;
    }

    tresult PLUGIN_API setActive (TBool state) override
    {
        const auto result = JuceVST3Component::setActive (state);
        // The arrangement cannot change while active (and JUCE's activation may itself have
        // settled it), so it is read once here.
        if (state != 0)
            prepareFit();
        return result;
    }

    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        const bool fits = data.numSamples > 0 && data.numSamples <= maxSamples
                          && (inputs.mismatches (data.inputs, data.numInputs, doublePrecision)
                              || outputs.mismatches (data.outputs, data.numOutputs, doublePrecision));
        if (! fits)
            return JuceVST3Component::process (data);

        int scratchChannel = 0;
        fitSide (inputs, data.inputs, data.numInputs, data.numSamples, true, scratchChannel);
        fitSide (outputs, data.outputs, data.numOutputs, data.numSamples, false, scratchChannel);
        auto fitted = data;
        fitted.inputs = inputs.fitted.data();
        fitted.numInputs = (int32) inputs.fitted.size();
        fitted.outputs = outputs.fitted.data();
        fitted.numOutputs = (int32) outputs.fitted.size();
        const auto result = JuceVST3Component::process (fitted);

        // The host's output channels beyond the arrangement carry nothing of ours.
        for (int32 i = 0; i < data.numOutputs && data.outputs != nullptr && (size_t) i < outputs.expected.size(); ++i)
        {
            auto& bus = data.outputs[i];
            auto* const* ptrs = doublePrecision ? (void**) bus.channelBuffers64 : (void**) bus.channelBuffers32;
            if (ptrs == nullptr)
                continue;
            for (int c = outputs.hostActive[(size_t) i] ? outputs.expected[(size_t) i] : 0; c < bus.numChannels; ++c)
                if (ptrs[c] != nullptr)
                    std::memset (ptrs[c], 0, (size_t) data.numSamples * (doublePrecision ? sizeof (double) : sizeof (float)));
        }
        return result;
    }

private:
    void prepareFit()
    {
        for (const auto dir : { Vst::kInput, Vst::kOutput })
        {
            auto& side = dir == Vst::kInput ? inputs : outputs;
            const auto buses = jmax (0, (int) getBusCount (Vst::kAudio, dir));
            side.resize (buses);
            side.totalChannels = 0;
            for (int i = 0; i < buses; ++i)
            {
                Vst::SpeakerArrangement arrangement = 0;
                if (getBusArrangement (dir, i, arrangement) == kResultTrue)
                    side.expected[(size_t) i] = Vst::SpeakerArr::getChannelCount (arrangement);
                side.channels[(size_t) i].assign ((size_t) side.expected[(size_t) i], nullptr);
                side.totalChannels += side.expected[(size_t) i];
            }
        }
        const int channels = jmax (1, inputs.totalChannels + outputs.totalChannels);
        if (doublePrecision)
            scratch64.setSize (channels, jmax (1, maxSamples));
        else
            scratch32.setSize (channels, jmax (1, maxSamples));
    }

    void* scratchFor (int channel, int numSamples, bool clear) noexcept
    {
        if (doublePrecision)
        {
            auto* p = scratch64.getWritePointer (channel);
            if (clear)
                FloatVectorOperations::clear (p, numSamples);
            return p;
        }
        auto* p = scratch32.getWritePointer (channel);
        if (clear)
            FloatVectorOperations::clear (p, numSamples);
        return p;
    }

    void fitSide (BusSide& side, Vst::AudioBusBuffers* host, int32 numHost, int32 numSamples, bool isInput, int& scratchChannel) noexcept
    {
        for (size_t i = 0; i < side.expected.size(); ++i)
        {
            auto& bus = side.fitted[i];
            const bool present = host != nullptr && (int32) i < numHost;
            bus = present ? host[i] : Vst::AudioBusBuffers {};
            if (! side.hostActive[i])
            {
                if (! present)
                    bus.numChannels = 0;
                continue;
            }
            auto* const* hostPtrs = ! present ? nullptr
                                    : doublePrecision ? (void**) host[i].channelBuffers64 : (void**) host[i].channelBuffers32;
            const int hostChannels = present ? host[i].numChannels : 0;
            auto& ptrs = side.channels[i];
            for (int c = 0; c < side.expected[i]; ++c)
            {
                void* p = hostPtrs != nullptr && c < hostChannels ? hostPtrs[c] : nullptr;
                ptrs[(size_t) c] = p != nullptr ? p : scratchFor (scratchChannel++, numSamples, isInput);
            }
            bus.numChannels = side.expected[i];
            if (doublePrecision)
                bus.channelBuffers64 = reinterpret_cast<Vst::Sample64**> (ptrs.data());
            else
                bus.channelBuffers32 = reinterpret_cast<Vst::Sample32**> (ptrs.data());
        }
    }

    BusSide inputs, outputs;
    AudioBuffer<float> scratch32;
    AudioBuffer<double> scratch64;
    int maxSamples = 0;
    bool doublePrecision = false;
};

/** The plug-in's factory: JUCE's, except that the audio component it makes is the fitted one. */
class FittedFactory final : public IPluginFactory3
{
public:
    explicit FittedFactory (JucePluginFactory* juceFactoryIn) : juceFactory (juceFactoryIn) {}

    tresult PLUGIN_API queryInterface (const TUID targetIID, void** obj) override
    {
        const auto result = testForMultiple (*this, targetIID, UniqueBase<IPluginFactory3> {}, UniqueBase<IPluginFactory2> {},
                                             UniqueBase<IPluginFactory> {}, UniqueBase<FUnknown> {});
        if (result.isOk())
            return result.extract (obj);
        *obj = nullptr;
        return kNotImplemented;
    }

    uint32 PLUGIN_API addRef() override { return (uint32) ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const int r = --refCount;
        if (r == 0)
            delete this;
        return (uint32) r;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return juceFactory->getFactoryInfo (info); }
    Steinberg::int32 PLUGIN_API countClasses() override { return juceFactory->countClasses(); }
    tresult PLUGIN_API getClassInfo (Steinberg::int32 index, PClassInfo* info) override { return juceFactory->getClassInfo (index, info); }
    tresult PLUGIN_API getClassInfo2 (Steinberg::int32 index, PClassInfo2* info) override { return juceFactory->getClassInfo2 (index, info); }
    tresult PLUGIN_API getClassInfoUnicode (Steinberg::int32 index, PClassInfoW* info) override
    {
        return juceFactory->getClassInfoUnicode (index, info);
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        host.loadFrom (context);
        return juceFactory->setHostContext (context);
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString sourceIid, void** obj) override
    {
        if (cid == nullptr || sourceIid == nullptr || obj == nullptr || std::memcmp (cid, JuceVST3Component::iid, sizeof (TUID)) != 0)
            return juceFactory->createInstance (cid, sourceIid, obj);

        // As JUCE's factory makes its component.
        ScopedJuceInitialiser_GUI libraryInitialiser;
       #if JUCE_LINUX || JUCE_BSD
        SharedResourcePointer<MessageThread> messageThread;
       #endif
        *obj = nullptr;
        TUID iid;
        std::memcpy (iid, sourceIid, sizeof (TUID));
        auto* instance = static_cast<Vst::IAudioProcessor*> (new FittedVST3Component (host));
        const FReleaser releaser (instance);
        return instance->queryInterface (iid, obj) == kResultOk ? kResultOk : kNoInterface;
    }

    static FittedFactory* current;

private:
    ~FittedFactory()
    {
        if (current == this)
            current = nullptr;
        juceFactory->release();
    }

    std::atomic<int> refCount { 1 };
    JucePluginFactory* juceFactory;
    VSTComSmartPtr<Vst::IHostApplication> host;
};

FittedFactory* FittedFactory::current = nullptr;
} // namespace
} // namespace juce

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    using juce::FittedFactory;
    if (FittedFactory::current == nullptr)
        FittedFactory::current = new FittedFactory (dynamic_cast<juce::JucePluginFactory*> (juceGetPluginFactory()));
    else
        FittedFactory::current->addRef();
    return FittedFactory::current;
}
