// JUCE's VST3 client with one layer of ours around its component: the buffers a host hands to
// process() are fitted to the bus arrangement the plug-in accepted before JUCE sees them, and a
// block is played in parts split where the host's automation changes a parameter.
//
// JUCE's wrapper plays only buffers whose channel counts equal the accepted arrangement and
// outputs silence otherwise. Hosts do not all keep to that: Ardour, on a mono track with strict
// I/O, sets a mono arrangement (kMono in and out) but keeps handing over two channels per bus,
// the second output unconnected. Here the host's channels are matched to the arrangement: the
// first ones are passed on, a channel the host lacks (or leaves null) is a silent input or a
// discarded output of our own, and a host output channel beyond the arrangement is cleared.
// Buffers that already match go to JUCE untouched.
//
// JUCE's wrapper takes each parameter's last point of the block's change queue and sets it before
// the whole block, so a change automated anywhere in a host cycle starts at the cycle's first
// sample. Here a block whose queues hold points of the processor's parameters inside it is played
// in parts, cut at those points (at least minPartSamples apart, at most maxParts): each part goes to
// JUCE with the points that fall in it (moved to its start), its MIDI events and its time, so that
// every change lands at its own sample within the parameter's own smoothing. The host's output
// parameter changes are handed to the last part only.
//
// The entry point is ours too: JUCE's GetPluginFactory is compiled under another name, and ours
// hands out a factory that makes this component and leaves everything else to JUCE's.

#define GetPluginFactory juceGetPluginFactory
#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>
#undef GetPluginFactory

#include <algorithm>
#include <array>
#include <vector>

namespace juce
{
namespace
{
/** A view the client owns and hands the processor for one call: not counted, no other interfaces. */
template <typename Interface>
class Unshared : public Interface
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

/** One host queue seen by a part of the block: its points that fall in the part, their offsets
    counted from the part's start (points before the block go to the first part, points past its
    end to the last). */
class PartQueue final : public Unshared<Vst::IParamValueQueue>
{
public:
    void select (Vst::IParamValueQueue* hostQueue, Steinberg::int32 from, Steinberg::int32 to, bool first, bool last) noexcept
    {
        host = hostQueue;
        start = from;
        firstPoint = 0;
        points = 0;
        if (host == nullptr)
            return;
        const auto n = host->getPointCount();
        for (Steinberg::int32 i = 0; i < n; ++i)
        {
            Steinberg::int32 offset = 0;
            Vst::ParamValue value = 0;
            if (host->getPoint (i, offset, value) != kResultTrue)
                continue;
            const bool inside = (offset >= from || first) && (offset < to || last);
            if (! inside)
                continue;
            if (points == 0)
                firstPoint = i;
            points = i - firstPoint + 1;
        }
    }

    Vst::ParamID PLUGIN_API getParameterId() override { return host != nullptr ? host->getParameterId() : 0; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return points; }
    tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, Vst::ParamValue& value) override
    {
        if (host == nullptr || index < 0 || index >= points || host->getPoint (firstPoint + index, offset, value) != kResultTrue)
            return kResultFalse;
        offset = jmax (0, offset - start);
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint (Steinberg::int32, Vst::ParamValue, Steinberg::int32& index) override
    {
        index = -1;
        return kResultFalse;
    }

private:
    Vst::IParamValueQueue* host = nullptr;
    Steinberg::int32 start = 0, firstPoint = 0, points = 0;
};

/** The host's parameter changes as one part of the block sees them. Its queues are sized off the
    audio thread. */
class PartChanges final : public Unshared<Vst::IParameterChanges>
{
public:
    std::vector<PartQueue> queues;
    Vst::IParameterChanges* host = nullptr;
    Steinberg::int32 from = 0, to = 0;
    bool first = false, last = false;

    Steinberg::int32 PLUGIN_API getParameterCount() override
    {
        return host != nullptr ? jmin (host->getParameterCount(), (Steinberg::int32) queues.size()) : 0;
    }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        if (index < 0 || index >= getParameterCount())
            return nullptr;
        auto& q = queues[(size_t) index];
        q.select (host->getParameterData (index), from, to, first, last);
        return &q;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, Steinberg::int32& index) override
    {
        index = -1;
        return nullptr;
    }
};

/** The host's events as one part of the block sees them: those that fall in it, their offsets
    counted from its start. */
class PartEvents final : public Unshared<Vst::IEventList>
{
public:
    Vst::IEventList* host = nullptr;
    Steinberg::int32 from = 0, to = 0;
    bool first = false, last = false;

    Steinberg::int32 PLUGIN_API getEventCount() override
    {
        Steinberg::int32 count = 0;
        forEach ([&count] (const Vst::Event&) { ++count; return false; });
        return count;
    }
    tresult PLUGIN_API getEvent (Steinberg::int32 index, Vst::Event& e) override
    {
        Steinberg::int32 seen = 0;
        const bool found = forEach ([&] (const Vst::Event& candidate) {
            if (seen++ != index)
                return false;
            e = candidate;
            e.sampleOffset = jmax (0, e.sampleOffset - from);
            return true;
        });
        return found ? kResultTrue : kResultFalse;
    }
    tresult PLUGIN_API addEvent (Vst::Event&) override { return kResultFalse; }

private:
    template <typename Visit>
    bool forEach (Visit&& visit)
    {
        if (host == nullptr)
            return false;
        const auto n = host->getEventCount();
        for (Steinberg::int32 i = 0; i < n; ++i)
        {
            Vst::Event e {};
            if (host->getEvent (i, e) != kResultTrue)
                continue;
            if ((e.sampleOffset >= from || first) && (e.sampleOffset < to || last) && visit (e))
                return true;
        }
        return false;
    }
};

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
        {
            prepareFit();
            prepareParts();
        }
        return result;
    }

    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        const bool refit = data.numSamples > 0 && data.numSamples <= maxSamples
                           && (inputs.mismatches (data.inputs, data.numInputs, doublePrecision)
                               || outputs.mismatches (data.outputs, data.numOutputs, doublePrecision));
        if (! refit)
            return processInParts (data);

        int scratchChannel = 0;
        fitSide (inputs, data.inputs, data.numInputs, data.numSamples, true, scratchChannel);
        fitSide (outputs, data.outputs, data.numOutputs, data.numSamples, false, scratchChannel);
        auto fitted = data;
        fitted.inputs = inputs.fitted.data();
        fitted.numInputs = (int32) inputs.fitted.size();
        fitted.outputs = outputs.fitted.data();
        fitted.numOutputs = (int32) outputs.fitted.size();
        const auto result = processInParts (fitted);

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
    static constexpr int minPartSamples = 16;
    static constexpr int maxParts = 32;
    static constexpr int maxCutPoints = 256;
    static constexpr int maxPartChannels = 32;

    /** One direction's buses of a part: the host's records with their channel pointers moved on. */
    struct PartBuses
    {
        std::vector<Vst::AudioBusBuffers> buses;
        std::vector<std::array<void*, maxPartChannels>> channels;

        bool fits (const Vst::AudioBusBuffers* host, int32 numHost) const noexcept
        {
            if (host == nullptr || numHost <= 0)
                return true;
            if ((size_t) numHost > buses.size())
                return false;
            for (int32 i = 0; i < numHost; ++i)
                if (host[i].numChannels > maxPartChannels)
                    return false;
            return true;
        }

        Vst::AudioBusBuffers* from (Vst::AudioBusBuffers* host, int32 numHost, Steinberg::int32 offset, bool doublePrecision) noexcept
        {
            if (host == nullptr || numHost <= 0)
                return host;
            const size_t bytes = doublePrecision ? sizeof (double) : sizeof (float);
            for (int32 i = 0; i < numHost; ++i)
            {
                auto& bus = buses[(size_t) i];
                bus = host[i];
                auto* const* ptrs = doublePrecision ? (void**) host[i].channelBuffers64 : (void**) host[i].channelBuffers32;
                if (ptrs == nullptr)
                    continue;
                auto& moved = channels[(size_t) i];
                for (int c = 0; c < host[i].numChannels; ++c)
                    moved[(size_t) c] = ptrs[c] != nullptr ? static_cast<char*> (ptrs[c]) + (size_t) offset * bytes : nullptr;
                if (doublePrecision)
                    bus.channelBuffers64 = reinterpret_cast<Vst::Sample64**> (moved.data());
                else
                    bus.channelBuffers32 = reinterpret_cast<Vst::Sample32**> (moved.data());
            }
            return buses.data();
        }
    };

    /** The processor's parameters (their VST3 ids, sorted) and room for the parts' views. */
    void prepareParts()
    {
        cutIds.clear();
        JuceAudioProcessor* processor = nullptr;
        if (JuceVST3Component::queryInterface (JuceAudioProcessor::iid, (void**) &processor) == kResultOk && processor != nullptr)
        {
            for (const auto id : processor->getParamIDs())
                if (id != processor->getProgramParamID() && processor->getParamForVSTParamID (id) != nullptr)
                    cutIds.push_back (id);
            processor->release();
        }
        std::sort (cutIds.begin(), cutIds.end());
        partChanges.queues.resize (4096);
        for (auto* side : { &partInputs, &partOutputs })
        {
            const auto buses = (size_t) jmax (2, (int) getBusCount (Vst::kAudio, side == &partInputs ? Vst::kInput : Vst::kOutput));
            side->buses.resize (buses);
            side->channels.resize (buses);
        }
    }

    /** The cuts of a block: 0, then the offsets inside it where the host's queues change a
        parameter of the processor. The number of parts; 1 plays the block whole. Audio thread. */
    int cutAtChanges (const Vst::ProcessData& data) noexcept
    {
        auto* changes = data.inputParameterChanges;
        if (changes == nullptr || data.numSamples < 2 * minPartSamples || cutIds.empty())
            return 1;
        const auto queues = changes->getParameterCount();
        if (queues <= 0 || (size_t) queues > partChanges.queues.size() || ! partInputs.fits (data.inputs, data.numInputs)
            || ! partOutputs.fits (data.outputs, data.numOutputs))
            return 1;
        std::array<Steinberg::int32, maxCutPoints> offsets;
        int found = 0;
        for (Steinberg::int32 q = 0; q < queues && found < maxCutPoints; ++q)
        {
            auto* queue = changes->getParameterData (q);
            if (queue == nullptr || ! std::binary_search (cutIds.begin(), cutIds.end(), queue->getParameterId()))
                continue;
            for (Steinberg::int32 i = 0, n = queue->getPointCount(); i < n && found < maxCutPoints; ++i)
            {
                Steinberg::int32 offset = 0;
                Vst::ParamValue value = 0;
                if (queue->getPoint (i, offset, value) == kResultTrue && offset > 0 && offset < data.numSamples)
                    offsets[(size_t) found++] = offset;
            }
        }
        std::sort (offsets.begin(), offsets.begin() + found);
        int parts = 1;
        cuts[0] = 0;
        for (int i = 0; i < found && parts < maxParts; ++i)
            if (offsets[(size_t) i] - cuts[(size_t) parts - 1] >= minPartSamples)
                cuts[(size_t) parts++] = offsets[(size_t) i];
        return parts;
    }

    /** Plays the block in the parts its parameter changes cut it into. Audio thread. */
    tresult processInParts (Vst::ProcessData& data) noexcept
    {
        const int parts = cutAtChanges (data);
        if (parts <= 1)
            return JuceVST3Component::process (data);
        tresult result = kResultTrue;
        for (int k = 0; k < parts; ++k)
        {
            const auto from = cuts[(size_t) k];
            const auto to = k + 1 < parts ? cuts[(size_t) k + 1] : data.numSamples;
            const bool first = k == 0, last = k + 1 == parts;
            auto part = data;
            part.numSamples = to - from;
            part.inputs = partInputs.from (data.inputs, data.numInputs, from, doublePrecision);
            part.outputs = partOutputs.from (data.outputs, data.numOutputs, from, doublePrecision);
            partChanges.host = data.inputParameterChanges;
            partChanges.from = from;
            partChanges.to = to;
            partChanges.first = first;
            partChanges.last = last;
            part.inputParameterChanges = &partChanges;
            partEvents.host = data.inputEvents;
            partEvents.from = from;
            partEvents.to = to;
            partEvents.first = first;
            partEvents.last = last;
            part.inputEvents = data.inputEvents != nullptr ? &partEvents : nullptr;
            part.outputParameterChanges = last ? data.outputParameterChanges : nullptr;
            part.outputEvents = last ? data.outputEvents : nullptr;
            if (data.processContext != nullptr)
            {
                partContext = *data.processContext;
                partContext.projectTimeSamples += from;
                partContext.continousTimeSamples += from;
                if (partContext.sampleRate > 0.0)
                {
                    const double seconds = from / partContext.sampleRate;
                    if ((partContext.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0
                        && (partContext.state & Vst::ProcessContext::kTempoValid) != 0)
                        partContext.projectTimeMusic += seconds * partContext.tempo / 60.0;
                    if ((partContext.state & Vst::ProcessContext::kSystemTimeValid) != 0)
                        partContext.systemTime += (Steinberg::int64) (seconds * 1.0e9);
                }
                part.processContext = &partContext;
            }
            const auto r = JuceVST3Component::process (part);
            if (r != kResultTrue)
                result = r;
        }
        return result;
    }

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
    std::vector<Vst::ParamID> cutIds;
    std::array<Steinberg::int32, maxParts> cuts {};
    PartChanges partChanges;
    PartEvents partEvents;
    PartBuses partInputs, partOutputs;
    Vst::ProcessContext partContext {};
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
