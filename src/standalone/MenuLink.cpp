/*
 * Fills two tables of callbacks through which menu code reaches the running holder and the input
 * picker. Callbacks that need the holder look it up when they are called, not when they are
 * linked, so linking may come before a holder exists.
 */
#include "standalone/MenuLink.h"

#include "panel/ConsoleSeams.h"
#include "panel/MenuSeams.h"
#include "standalone/InputPicker.h"
#include "standalone/PluginHolder.h"

namespace zephyramp::standalone
{
void linkConsoleMenus()
{
    auto& link = face::standaloneLink();
    link.settings = []() -> juce::PropertySet* {
        auto* holder = PluginHolder::getInstance();
        return holder != nullptr ? holder->settings.get() : nullptr;
    };
    link.installInputPicker = [] { standaloneInputs::ensurePicker(); };
    link.addInputList = [] (juce::PopupMenu& menu, bool withHeader) { return standaloneInputs::addInputList (menu, withHeader); };

    auto& extras = face::standaloneExtras();
    extras.inputSummary = [] { return standaloneInputs::inputSummary(); };
    extras.midiInputs = [] {
        std::vector<face::MidiInputState> inputs;
        auto* holder = PluginHolder::getInstance();
        // An empty list, so a caller can't tell a missing holder from a computer without MIDI
        // inputs.
        if (holder == nullptr)
            return inputs;
        for (const auto& device : juce::MidiInput::getAvailableDevices())
            inputs.push_back ({ device.name, device.identifier, holder->deviceManager.isMidiInputDeviceEnabled (device.identifier) });
        return inputs;
    };
    extras.setMidiInput = [] (const juce::String& identifier, bool on) {
        if (auto* holder = PluginHolder::getInstance())
        {
            holder->deviceManager.setMidiInputDeviceEnabled (identifier, on);
            // The device state carries the enabled MIDI inputs, so an open device's switch needn't
            // wait for the holder's destructor.
            holder->saveAudioDeviceState();
        }
    };
}
} // namespace zephyramp::standalone
