// JUCE's LV2 client with one layer of ours around its instance: a host's patch:Get is answered.
//
// JUCE's wrapper declares every parameter as a patch property and sends a patch:Set when a value
// changes, but ignores patch:Get, by which a host asks for the current values whenever it needs
// them (jalv's generic controls when they open, a host's editor opened later in the session).
// Here the instance is JUCE's with a reply of its own: after JUCE's run, a patch:Set for every
// value asked for is appended to the notify port, as many a block as the port has room for.
//
// The entry point is ours too: JUCE's lv2_descriptor is compiled under another name, and ours
// hands out its descriptor with instantiate, connect_port and run of this instance. The handle
// stays JUCE's instance (ours derives from it), so JUCE's state interface, clean-up and editor
// (which reaches the instance through instance access) work on it unchanged.

// As JUCE's LV2 client source sets them, before the first JUCE header.
#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#define JUCE_CORE_INCLUDE_OBJC_HELPERS 1
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>

namespace juce::lv2_client
{
std::unique_ptr<AudioProcessor> createRecordedPluginFilter (AudioProcessor::WrapperType type);
}

// JUCE's instance makes its processor through createPluginFilterOfType: the call is routed
// through ours, which notes the processor for the instance being built on this thread.
#define createPluginFilterOfType createRecordedPluginFilter
#define lv2_descriptor juceLv2Descriptor
#include <juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp>
#undef lv2_descriptor
#undef createPluginFilterOfType

#include <vector>

namespace juce::lv2_client
{
namespace
{
thread_local AudioProcessor* recordedProcessor = nullptr;
}

std::unique_ptr<AudioProcessor> createRecordedPluginFilter (AudioProcessor::WrapperType type)
{
    auto processor = createPluginFilterOfType (type);
    recordedProcessor = processor.get();
    return processor;
}

namespace
{
/** JUCE's instance, answering patch:Get. Construction and connection run where the host
    instantiates; run() on the audio thread, allocation-free and lock-free: the request flags
    and the parameter table are sized when the instance is made. */
class AnsweringInstance final : public LV2PluginInstance
{
public:
    AnsweringInstance (double sampleRate, int64_t maxBlockSize, const char* bundle, LV2_URID_Map mapIn)
        : LV2PluginInstance (sampleRate, maxBlockSize, bundle, mapIn),
          processor (*std::exchange (recordedProcessor, nullptr)),
          map (mapIn),
          patchSet (mapIn, JucePlugin_LV2URI),
          eventsInPort ((uint32_t) (processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels())
                        + (uint32_t) PortKind::seqInput),
          eventsOutPort (eventsInPort + 1)
    {
        lv2_atom_forge_init (&forge, &map);
        // The parameters in the order and under the URIs of JUCE's ParameterStorage.
        for (auto* param : LegacyAudioParametersWrapper (processor, false))
        {
            const auto uri = JucePlugin_LV2URI + String (uriSeparator) + ParameterStorage::getIri (*param);
            const auto urid = map.map (map.handle, uri.toRawUTF8());
            indexOfUrid.emplace (urid, parameters.size());
            parameters.push_back ({ param, dynamic_cast<const RangedAudioParameter*> (param), urid });
        }
        asked.assign (parameters.size(), false);
    }

    void connect (uint32_t port, void* data)
    {
        if (port == eventsInPort)
            eventsIn = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port == eventsOutPort)
            eventsOut = static_cast<LV2_Atom_Sequence*> (data);
        LV2PluginInstance::connect (port, data);
    }

    /** Audio thread. */
    void run (uint32_t numSamples)
    {
        noteRequests();
        // JUCE's run overwrites the host's capacity in the port's size with the size it wrote.
        const auto capacity = eventsOut != nullptr ? eventsOut->atom.size : 0;
        LV2PluginInstance::run (numSamples);
        if (pending)
            answer (capacity);
    }

private:
    struct Parameter
    {
        const AudioProcessorParameter* param;
        const RangedAudioParameter* ranged;
        LV2_URID urid;

        /** The value as JUCE's wrapper sends it: the parameter's real value where it has a range. */
        float hostValue() const noexcept
        {
            return ranged != nullptr ? ranged->convertFrom0to1 (ranged->getValue()) : param->getValue();
        }
    };

    /** Every patch:Get to the plug-in marks what it asks for: one property, or all of them. */
    void noteRequests() noexcept
    {
        if (eventsIn == nullptr || eventsIn->atom.type != forge.Sequence)
            return;
        LV2_ATOM_SEQUENCE_FOREACH (eventsIn, event)
        {
            if (event->body.type != forge.Object)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != patchGet)
                continue;
            const LV2_Atom* subject = nullptr;
            const LV2_Atom* property = nullptr;
            lv2_atom_object_get (object, patchSet.mLV2_PATCH__subject, &subject, patchSet.mLV2_PATCH__property, &property, 0);
            if (! patchSet.isPlugin (subject))
                continue;
            if (property == nullptr)
            {
                std::fill (asked.begin(), asked.end(), true);
                pending = true;
            }
            else if (property->type == forge.URID)
            {
                const auto it = indexOfUrid.find (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                if (it != indexOfUrid.end())
                {
                    asked[it->second] = true;
                    pending = true;
                }
            }
        }
    }

    /** Appends a patch:Set for each value asked for to JUCE's notify sequence, at its last
        event's time, while a whole message fits; the rest follow in the next blocks. */
    void answer (uint32_t capacity) noexcept
    {
        if (eventsOut == nullptr || eventsOut->atom.type != forge.Sequence)
            return;
        int64_t frames = 0;
        LV2_ATOM_SEQUENCE_FOREACH (eventsOut, event)
            frames = event->time.frames;

        // JUCE's wrapper sets its forge to the port's capacity counted from the port itself.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (eventsOut), capacity);
        forge.offset = (uint32_t) sizeof (LV2_Atom) + eventsOut->atom.size;
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_push (&forge, &sequence, reinterpret_cast<LV2_Atom_Forge_Ref> (eventsOut));

        pending = false;
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            if (! asked[i])
                continue;
            if ((uint64_t) forge.offset + setEventBytes > forge.size)
            {
                pending = true;
                break;
            }
            asked[i] = false;
            lv2_atom_forge_frame_time (&forge, frames);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, patchSet.mLV2_PATCH__Set);
            lv2_atom_forge_key (&forge, patchSet.mLV2_PATCH__property);
            lv2_atom_forge_urid (&forge, parameters[i].urid);
            lv2_atom_forge_key (&forge, patchSet.mLV2_PATCH__value);
            lv2_atom_forge_float (&forge, parameters[i].hostValue());
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
    }

    /** One patch:Set event: its time, the object's header and body, and two properties (a URID and
        a float, each padded to eight bytes). */
    static constexpr uint32_t setEventBytes = (uint32_t) (sizeof (int64_t) + sizeof (LV2_Atom_Object)
                                                          + 2 * (sizeof (LV2_Atom_Property_Body) + 8));

    AudioProcessor& processor;
    LV2_URID_Map map;
    lv2_shared::PatchSetHelper patchSet;
    const LV2_URID patchGet = map.map (map.handle, LV2_PATCH__Get);
    LV2_Atom_Forge forge;
    const uint32_t eventsInPort, eventsOutPort;
    const LV2_Atom_Sequence* eventsIn = nullptr;
    LV2_Atom_Sequence* eventsOut = nullptr;
    std::vector<Parameter> parameters;
    std::map<LV2_URID, size_t> indexOfUrid;
    std::vector<bool> asked;
    bool pending = false;
};

AnsweringInstance& answering (LV2_Handle handle)
{
    return static_cast<AnsweringInstance&> (*static_cast<LV2PluginInstance*> (handle));
}
} // namespace
} // namespace juce::lv2_client

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    using namespace juce;
    using namespace juce::lv2_client;
    const auto* juceDescriptor = ::juceLv2Descriptor (index);
    if (juceDescriptor == nullptr)
        return nullptr;

    static const LV2_Descriptor descriptor {
        juceDescriptor->URI,
        [] (const LV2_Descriptor*, double sampleRate, const char* bundle, const LV2_Feature* const* features) -> LV2_Handle {
            // The features JUCE's own instantiate requires.
            const auto* mapFeature = findMatchingFeatureData<const LV2_URID_Map*> (features, LV2_URID__map);
            const auto* options = findMatchingFeatureData<const LV2_Options_Option*> (features, LV2_OPTIONS__options);
            if (mapFeature == nullptr || options == nullptr || ! hasFeature (features, LV2_BUF_SIZE__boundedBlockLength))
                return nullptr;
            const lv2_shared::NumericAtomParser parser { *mapFeature };
            const auto blockLength = mapFeature->map (mapFeature->handle, LV2_BUF_SIZE__maxBlockLength);
            const auto blockSize = parser.parseNumericOption<int64_t> (findMatchingOption (options, blockLength));
            if (! blockSize.hasValue())
                return nullptr;
            LV2PluginInstance* instance = new AnsweringInstance (sampleRate, *blockSize, bundle, *mapFeature);
            return instance;
        },
        [] (LV2_Handle instance, uint32_t port, void* data) { answering (instance).connect (port, data); },
        juceDescriptor->activate,
        [] (LV2_Handle instance, uint32_t numSamples) { answering (instance).run (numSamples); },
        juceDescriptor->deactivate,
        juceDescriptor->cleanup,
        juceDescriptor->extension_data,
    };
    return &descriptor;
}
