// A real processor of the product: its state restore and its preset loading. One processor lives
// for the whole process; after every input it gets its first state back, so that inputs do not
// build on each other.

#include "targets/Targets.h"

#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"
#include "processor/Presets.h"
#include "product/MarigoldBass.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>

namespace mbfuzz
{
namespace
{
constexpr int block = 256;

struct Rig
{
    zephyramp::AmpProcessor processor { zephyramp::underwater::product };
    juce::MemoryBlock first;
    juce::AudioBuffer<float> buffer { 2, block };
    juce::MidiBuffer midi;

    Rig()
    {
        processor.prepareToPlay (48000.0, block);
        processor.getStateInformation (first);
    }

    /** What follows a restore in a running application: the timer's chain sync (which loads the
        cabinet IR the state names), a block of audio and the messages that came back. */
    void play()
    {
        processor.syncChain();
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        processor.processBlock (buffer, midi);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < block; ++i)
                require (std::isfinite (buffer.getSample (c, i)), "the processor played a sample that is not finite");
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    void reset()
    {
        processor.setStateInformation (first.getData(), static_cast<int> (first.getSize()));
        processor.syncChain();
    }
};

Rig& rig()
{
    // Kept for the whole process, like the framework (see setUpProcess).
    static auto* r = new Rig();
    return *r;
}
} // namespace

int stateRestore (const std::uint8_t* data, std::size_t size)
{
    auto& r = rig();
    r.processor.setStateInformation (data, static_cast<int> (std::min<std::size_t> (size, 1 << 30)));
    r.play();
    juce::MemoryBlock again;
    r.processor.getStateInformation (again);
    r.reset();
    return 0;
}

int preset (const std::uint8_t* data, std::size_t size)
{
    auto& r = rig();
    auto* engine = dynamic_cast<zephyramp::channels::Engine*> (r.processor.engine());
    require (engine != nullptr, "the product has no channel engine");
    zephyramp::channels::Presets presets { engine->host, engine->channels };

    const juce::String name ("Fuzzed");
    const auto file = presets.fileOf (name);
    if (! placeInput (file, data, size))
        return 0;
    const auto loaded = presets.load (name);
    require (loaded.loaded == loaded.message.isEmpty(), "a preset load without its message");
    if (loaded.loaded)
    {
        (void) presets.isModified();
        r.play();
    }
    r.reset();
    return 0;
}
} // namespace mbfuzz
