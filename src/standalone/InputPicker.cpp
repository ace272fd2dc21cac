/*
 * Keeps one picker that decides which device inputs reach the processor, remembers that choice per
 * device and feeds the input menu. A 30 Hz timer calls refresh(), which reads the device, loads
 * the stored choices when the device name changes, and writes a routing word to the mixer if the
 * result differs. A click enables the input, stores the new choice and refreshes at once. The
 * audio side enters through prepare() and process(), which hand over to the mixer. The free
 * functions at the end reach the picker through livePicker and give neutral answers when it is
 * null.
 */
#include "standalone/InputPicker.h"

#include "appkit/InputList.h"
#include "dsp/InputMixer.h"
#include "processor/AmpProcessor.h"

#include <array>
#include <functional>

namespace zephyramp::standaloneInputs
{
namespace
{
class Picker;
// Does not own the picker: the constructor sets it and the destructor clears it.
Picker* livePicker = nullptr;
// Lives outside the picker so that displayLevel() can read it without one; the picker's timer
// writes it.
std::array<float, 64> displayLevels {};

std::uint64_t maskOf (const juce::BigInteger& bits)
{
    // Bits from 64 upwards are dropped. Channels 0 and 2 give 0b101.
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (bits[i])
            mask |= std::uint64_t { 1 } << i;
    return mask;
}

// State is split by thread: the holder calls prepare() and process() for the audio device, while
// refresh(), click() and the timer work on the message thread. The mixer is the member both sides
// use.
class Picker final : public juce::StandalonePluginHolder::InputPicker,
                     public juce::DeletedAtShutdown,
                     private juce::Timer
{
public:
    explicit Picker (juce::StandalonePluginHolder& holder)
    {
        livePicker = this;
        // Both hooks look up the holder on each call instead of keeping a reference, so they still
        // work if it has been replaced or is gone. Without settings, reading gives no text and
        // storing does nothing.
        readHook = [] (const std::string& key) -> std::string {
            if (auto* h = juce::StandalonePluginHolder::getInstance(); h != nullptr && h->settings != nullptr)
                return h->settings->getValue (juce::String::fromUTF8 (key.c_str())).toStdString();
            return {};
        };
        storeHook = [] (const std::string& key, const std::string& value) {
            if (auto* h = juce::StandalonePluginHolder::getInstance(); h != nullptr && h->settings != nullptr)
                h->settings->setValue (juce::String::fromUTF8 (key.c_str()), juce::String::fromUTF8 (value.c_str()));
        };
        // Must follow the hooks, which it uses to load the stored choices, and comes before
        // installation so that the mixer already has its routing word when audio reaches it.
        refresh();
        {
            // The lock keeps the audio callback out until the picker is both prepared and
            // installed. A device that is already open is prepared here, because its start has
            // already passed.
            const juce::ScopedLock hold (holder.deviceManager.getAudioCallbackLock());
            if (auto* device = holder.deviceManager.getCurrentAudioDevice(); device != nullptr && device->isOpen())
                prepare (device);
            holder.inputPicker = this;
        }
        startTimerHz (30);
    }

    ~Picker() override
    {
        // Stopped first, so that no tick runs refresh() on a picker being torn down.
        stopTimer();
        if (livePicker == this)
            livePicker = nullptr;
    }

    void prepare (juce::AudioIODevice* device) override
    {
        mixer.setRouting (maskOf (device->getActiveInputChannels()), device->getCurrentSampleRate());
    }

    void process (const float* const* deviceInputs, int numDeviceInputs, float* const* processorInputs,
                  int numProcessorInputs, int numSamples) override
    {
        mixer.process (deviceInputs, numDeviceInputs, processorInputs, numProcessorInputs, numSamples);
    }

    void refresh()
    {
        auto* holder = juce::StandalonePluginHolder::getInstance();
        auto* device = holder != nullptr ? holder->deviceManager.getCurrentAudioDevice() : nullptr;
        if (device == nullptr)
        {
            // Only the count is cleared. The device name and choices stay, so they still apply if
            // the same device comes back.
            inputs = 0;
            return;
        }

        const auto setup = holder->deviceManager.getAudioDeviceSetup();
        // Capped at 64 to match the width of the masks and the size of displayLevels.
        inputs = juce::jmin (64, device->getInputChannelNames().size());
        activeMask = maskOf (device->getActiveInputChannels());

        // Settings are read only when the device name changes, not on each of the 30 ticks a
        // second.
        if (setup.inputDeviceName != deviceName)
        {
            // Must be set before key() is called, since key() builds the settings key from it.
            deviceName = setup.inputDeviceName;
            // Only the mono entry decides whether the device is known; if it is absent or does not
            // parse, both entries are written anew.
            const bool remembered = readHook && parseChoice (readHook (key (false))).has_value();
            if (! remembered)
            {
                // Defaults are worked out before enableInputs() widens the mask, so they follow
                // the inputs the device had active on its own.
                const auto defaults = defaultChoices (activeMask, currentInputMode());
                remember (deviceName, defaults.mono);
                // Passing the suffix in the name gives the same key that choiceKey builds for
                // stereo, so key (true) finds this entry again.
                remember (deviceName + " (STEREO)", defaults.stereo);
                // Asks for every input: 4 inputs give 0b1111. The case of 64 is separate because a
                // shift by 64 is undefined.
                enableInputs (inputs >= 64 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << inputs) - 1);
            }
            const auto text = [this] (bool stereo) { return readHook ? readHook (key (stereo)) : std::string(); };
            mono = parseChoice (text (false)).value_or (Choice { Choice::single, 0, 0 });
            stereoChoice = parseChoice (text (true)).value_or (Choice { Choice::pair, 0, 1 });
        }

        // Worked out on each pass, because the processor's stereo parameter can change while the
        // device stays the same.
        stereo = computeStereoFlag (*holder);
        // The fallback goes into next and leaves the stored choices alone, so an inactive input is
        // used again once it becomes active.
        const auto next = usableChoice (stereo ? stereoChoice : mono, activeMask);
        // Checking the mixer's word as well matters at the start, when next may equal the initial
        // current although the mixer has not been given it.
        if (next.sameAs (current) && routingSays (mixer.routingWord(), next))
            return;
        current = next;
        mixer.setRoutingWord (routingWord (current));
    }

    void click (int input, const juce::ModifierKeys& modifiers)
    {
        if (input < 0 || input >= inputs)
            return;
        // Comes before the choice is computed, so that activeMask includes the clicked input. If
        // the device does not enable it, the choice is still remembered, but refresh() routes a
        // fallback.
        enableInputs (std::uint64_t { 1 } << input);
        const bool shift = modifiers.isShiftDown();
        if (stereo)
        {
            // Mono and stereo choices are kept and stored separately, so switching the processor
            // between the two modes brings back the choice made for each.
            stereoChoice = clickedChoice (stereoChoice, activeMask, input, shift, true);
            remember (deviceName + " (STEREO)", stereoChoice);
        }
        else
        {
            mono = clickedChoice (mono, activeMask, input, shift, false);
            remember (deviceName, mono);
        }
        refresh();
    }

    juce::String summary() const { return inputs > 0 ? summaryOf (current) : juce::String(); }
    int inputCount() const noexcept { return inputs; }
    bool stereoApplies() const noexcept { return stereo; }
    const Choice& currentChoice() const noexcept { return current; }
    const juce::String& inputDeviceName() const noexcept { return deviceName; }

    /** The input list as a popup menu item: clicks inside it do not close the menu. */
    class ListItem final : public juce::PopupMenu::CustomComponent
    {
    public:
        explicit ListItem (std::unique_ptr<brightloom::appkit::InputList> listIn)
            : CustomComponent (false), list (std::move (listIn))
        {
            addAndMakeVisible (*list);
        }

        void getIdealSize (int& idealWidth, int& idealHeight) override
        {
            // The item takes the size the list already has, so the list must have its size before
            // the menu asks.
            idealWidth = list->getWidth();
            idealHeight = list->getHeight();
        }

        void resized() override { list->setTopLeftPosition (0, 0); }

        brightloom::appkit::InputList& getList() noexcept { return *list; }

    private:
        std::unique_ptr<brightloom::appkit::InputList> list;
    };

    /** The picker's lines of the input menu. The row functions read the live picker when they
        are called, so a list that outlives its picker shows nothing chosen and silent meters. */
    static void addTo (juce::PopupMenu& menu, bool withHeader)
    {
        if (livePicker == nullptr)
            return;
        if (withHeader)
            menu.addSectionHeader ("IN  " + inputSummary());

        brightloom::appkit::InputListStyle style;
        style.background = juce::Colour (0xff111119);
        style.titleText = juce::Colour (0xff6f6b86);
        style.rowText = juce::Colour (0xffa6a2bd);
        style.accent = juce::Colour (0xffff8a3d);
        style.highlight = juce::Colour (0xff15151f);
        style.meterBackground = juce::Colour (0xff050509);
        style.meter = juce::Colour (0xff9778ff);
        style.meterHot = juce::Colour (0xffff8a3d);
        style.meterFloorDb = -60.0f;
        style.hotThresholdDb = -3.0f;
        style.fontSize = 13.0f;

        brightloom::appkit::InputList::Rows rows;
        // These callbacks capture nothing and go through livePicker, so marks follow a click while
        // the menu stays open.
        rows.isChosen = [] (int i) { return livePicker != nullptr && usesInput (livePicker->currentChoice(), i); };
        rows.mark = [] (int i) { return livePicker != nullptr ? inputMark (livePicker->currentChoice(), i) : juce::String(); };
        rows.level = [] (int i) { return livePicker != nullptr ? displayLevel (i) : 0.0f; };
        rows.click = [] (int i, juce::ModifierKeys mods) {
            if (livePicker != nullptr)
                livePicker->click (i, mods);
        };
        // Name and count are handed over once, when the menu is built; only the row callbacks stay
        // live.
        auto list = std::make_unique<brightloom::appkit::InputList> (livePicker->inputDeviceName(), livePicker->inputCount(),
                                                                    std::move (style), std::move (rows));
        menu.addCustomItem (0x7f000000, std::make_unique<ListItem> (std::move (list)));
        // The last argument disables the item, which makes it a line of help that cannot be
        // chosen.
        menu.addItem (0x7f000001,
                      livePicker->stereoApplies() ? "Click: the left amp's input, Shift-click: the right one's"
                                                  : "Shift-click adds a second input: the two together, which combs a DI with a mic",
                      false);
    }

private:
    std::string key (bool stereoKey) const { return choiceKey (deviceName, stereoKey).toStdString(); }

    void remember (const juce::String& name, const Choice& choice)
    {
        // The name may already carry the stereo suffix, so the key is built with the stereo flag
        // off.
        if (storeHook)
            storeHook (choiceKey (name, false).toStdString(), formatChoice (choice));
    }

    static AmpProcessor* ampOf (juce::StandalonePluginHolder& holder)
    {
        // Gives null when the holder has no processor or one of another type; callers then use
        // input mode 0 and the mono choice.
        return dynamic_cast<AmpProcessor*> (holder.processor.get());
    }

    int currentInputMode() const
    {
        auto* holder = juce::StandalonePluginHolder::getInstance();
        auto* amp = holder != nullptr ? ampOf (*holder) : nullptr;
        // The processor's input choice for a newly seen device: 0 left, 1 right, 2 both.
        return amp != nullptr ? amp->faceView().inputMode() : 0;
    }

    static bool computeStereoFlag (juce::StandalonePluginHolder& holder)
    {
        auto* amp = ampOf (holder);
        if (amp == nullptr)
            return false;
        // Stays 0 if the processor has no such parameter. The raw value is a float, hence the
        // rounding before it is compared with 1.
        float stereoMode = 0.0f;
        if (auto* raw = amp->parameters.getRawParameterValue ("stereo_mode"))
            stereoMode = raw->load();
        return (! amp->product.isBass() && juce::roundToInt (stereoMode) == 1) || amp->getTotalNumInputChannels() < 2;
    }

    // Switches inputs on and leaves the others as they are.
    void enableInputs (std::uint64_t mask)
    {
        auto* holder = juce::StandalonePluginHolder::getInstance();
        // Returns when each requested input is already active, so an ordinary click does not set
        // the device up again. With 0b0011 active, a request for 0b0010 stops here and 0b0100 goes
        // on.
        if (holder == nullptr || (mask & ~activeMask) == 0)
            return;
        auto setup = holder->deviceManager.getAudioDeviceSetup();
        // The device manager uses the explicit channel set only when the default one is turned
        // off.
        setup.useDefaultInputChannels = false;
        for (int i = 0; i < juce::jmin (inputs, 64); ++i)
            if (((mask >> i) & 1u) != 0)
                setup.inputChannels.setBit (i);
        holder->deviceManager.setAudioDeviceSetup (setup, true);
        holder->saveAudioDeviceState();
        // Read back from the device instead of assumed, because it may not have accepted the
        // requested channels.
        if (auto* device = holder->deviceManager.getCurrentAudioDevice())
            activeMask = maskOf (device->getActiveInputChannels());
    }

    void timerCallback() override
    {
        // The meter jumps up to a new peak at once and otherwise falls by 15 percent a tick: 1.0
        // goes to 0.85, then 0.72, and to about 0.2 after ten ticks, a third of a second.
        for (int i = 0; i < juce::jmin (inputs, 64); ++i)
            displayLevels[static_cast<size_t> (i)] = juce::jmax (mixer.takePeak (i), 0.85f * displayLevels[static_cast<size_t> (i)]);
        refresh();
    }

    dsp::InputMixer mixer;
    std::function<std::string (const std::string&)> readHook;
    std::function<void (const std::string&, const std::string&)> storeHook;
    juce::String deviceName;
    int inputs = 0;
    std::uint64_t activeMask = 0;
    // The choices as remembered for this device; current below is the one in use after
    // usableChoice, and may differ from both.
    Choice mono { Choice::single, 0, 0 };
    Choice stereoChoice { Choice::pair, 0, 1 };
    Choice current { Choice::single, 0, 0 };
    bool stereo = false;
};
} // namespace

void ensurePicker()
{
    // The constructor sets livePicker, so repeated calls, from the console and the application
    // alike, leave a single picker.
    if (livePicker != nullptr)
        return;
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
        new Picker (*holder); // a DeletedAtShutdown object: deleted at the end of the process
}

bool hasPicker() noexcept { return livePicker != nullptr; }

juce::String inputSummary()
{
    return livePicker != nullptr ? livePicker->summary() : juce::String();
}

int inputCount() { return livePicker != nullptr ? livePicker->inputCount() : 0; }

float displayLevel (int input)
{
    // Any index outside the table reads as silence.
    return input >= 0 && input < 64 ? displayLevels[static_cast<size_t> (input)] : 0.0f;
}

bool stereoChoiceApplies() { return livePicker != nullptr && livePicker->stereoApplies(); }

void clickInput (int input, const juce::ModifierKeys& modifiers)
{
    if (livePicker != nullptr)
        livePicker->click (input, modifiers);
}

void refreshNow()
{
    if (livePicker != nullptr)
        livePicker->refresh();
}
Choice currentChoice()
{
    return livePicker != nullptr ? livePicker->currentChoice() : Choice { Choice::single, 0, 0 };
}

juce::String inputDeviceName() { return livePicker != nullptr ? livePicker->inputDeviceName() : juce::String(); }

bool addInputList (juce::PopupMenu& menu, bool withHeader)
{
    // A picker whose device reports no inputs adds nothing either, so the menu gets no empty list
    // and the caller learns this from the result.
    if (livePicker == nullptr || livePicker->inputCount() < 1)
        return false;
    Picker::addTo (menu, withHeader);
    return true;
}
} // namespace zephyramp::standaloneInputs
