// The console's channel strip: its widgets built and bound, the tone knobs bound to the current
// device's parameters, the filter and switch keys placed, worded and lit, the cabinet step slider
// and its caption, the import of dropped cabinet files, and the key keeper.

#include "panel/ChannelStrip.h"

#include "appkit/ProductFolders.h"
#include "panel/CabinetDrop.h"
#include "panel/Clock.h"
#include "panel/Console.h"
#include "params/ParameterTable.h"
#include "processor/ChannelEngine.h"

#include <mutex>

namespace zephyramp::face
{
using params::Key;

namespace
{
// Rounds position and size separately, so a box keeps its size wherever it sits. The right edge
// can differ from the rounded one: x 10.4 with width 20.4 ends at 30, not 31.
juce::Rectangle<int> nearest (juce::Rectangle<float> r)
{
    return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight()) };
}
} // namespace

void HoverSpot::mouseEnter (const juce::MouseEvent&)
{
    if (onHover)
        onHover (true);
}

void HoverSpot::mouseExit (const juce::MouseEvent&)
{
    if (onHover)
        onHover (false);
}

//==============================================================================
ChannelStrip::ChannelStrip (Console& c, const ConsoleLook& look)
    : console (c),
      driveKnob (look.knobDrive, { look.drivePointer[0], look.drivePointer[1] }, look.drivePointer[2]),
      sliderNames (captionHeight),
      cabCaption (captionHeight)
{
}

ChannelStrip::~ChannelStrip() = default;

// Creates the widgets that the other methods use, so it has to run first: nameWidgets,
// attachChannelKnobs and layoutKeys dereference the knobs and keys without a null check. What
// depends on the device stays hidden here and is shown by layoutKeys once a channel is known.
void ChannelStrip::build (const ConsoleLook& look)
{
    auto& stage = console.stage;
    const auto& places = console.places;

    stage.addAndMakeVisible (driveKnob);
    driveKnob.setBounds (pixels (places.drive));

    for (int i = 0; i < 6; ++i)
    {
        auto& knob = toneKnobs[static_cast<size_t> (i)];
        auto& spot = toneSpots[static_cast<size_t> (i)];
        knob = std::make_unique<ArtKnob> (look.knobTone, std::make_pair (look.tonePointer[0], look.tonePointer[1]), look.tonePointer[2]);
        spot = std::make_unique<HoverSpot>();
        stage.addChildComponent (*knob);
        stage.addChildComponent (*spot);
        // The handler holds the index, not the label, and reads keyLayout when the pointer
        // arrives, so it names the knob of the current device even after a channel change. Knob
        // and label spot share it, which puts the tag above the knob whichever of the two is
        // hovered.
        auto hover = [this, i] (bool inside) {
            if (! inside || i >= static_cast<int> (keyLayout.tones.size()))
            {
                console.nameTag.say ({}, {});
                return;
            }
            const auto& box = keyLayout.tones[static_cast<size_t> (i)].box;
            console.nameTag.say (keyLayout.tones[static_cast<size_t> (i)].text, { box.getCentreX(), box.getCentreY() - 26.0f });
        };
        knob->onHover = hover;
        spot->onHover = hover;
    }

    const char* keyLabels[] { "HIGHPASS", "LOWPASS" };
    // Keys 0 and 1 are the filter keys, with a fixed label and place. Keys 2 to 7 start blank and
    // hidden; layoutKeys gives them a name, a place and a state for each device.
    for (int i = 0; i < 8; ++i)
    {
        auto& key = keys[static_cast<size_t> (i)];
        key = std::make_unique<PushButton> (i < 2 ? keyLabels[i] : "");
        key->toggles = true;
        stage.addChildComponent (*key);
        if (i < 2 && places.hasFilterKeys)
        {
            // A width or height that is not positive falls back to the square keySize, each on its
            // own.
            const float w = places.keyWidth > 0.0f ? places.keyWidth : places.keySize;
            const float h = places.keyHeight > 0.0f ? places.keyHeight : places.keySize;
            key->setVisible (true);
            key->setBounds (pixels (centred (places.keys[static_cast<size_t> (i)], w, h)));
            keyNames[static_cast<size_t> (i)] = key->label;
        }
        key->onHover = [this, i] (bool inside) { keyHover (i, inside); };
    }

    const auto warm = saffron.darker (0.3f);
    const juce::Colour firstColours[3] { warm, violet, warm };
    const int cabinets = console.channels != nullptr ? static_cast<int> (console.channels->lineup.cabinets.size()) : 0;
    // Only the third slider has steps, one per cabinet and at least two: a step's position is
    // index / (steps - 1), which would divide by zero with a single step.
    for (int i = 0; i < 3; ++i)
    {
        auto& slider = sliders[static_cast<size_t> (i)];
        slider = std::make_unique<PlateSlider> (look.sliderCap, firstColours[i], saffron, i == 2 ? std::max (2, cabinets) : 0);
        slider->capAngle = places.sliderCapAngle;
        slider->capSize = places.sliderCapLength;
        slider->glowColour = look.handLight;
        stage.addChildComponent (*slider);
        slider->setVisible (places.hasSliders);
        slider->setBounds (pixels (places.sliders[static_cast<size_t> (i)]));
    }

    stage.addChildComponent (sliderNames);
    sliderNames.setVisible (places.hasSliders);
    sliderNames.setBounds (pixels (places.sliderNames));
    sliderNames.onClick = [this] { console.showReverbMenu(); };

    cabCaption.setInterceptsMouseClicks (false, false);
    stage.addChildComponent (cabCaption);
    cabCaption.setVisible (places.hasSliders);
    cabCaption.setBounds (pixels (places.cabCaption));
    sliders[2]->onPopup = [this] (const juce::MouseEvent&) {
        if (console.channels != nullptr && console.channels->lineup.usesCabinetSlots)
            console.showDrawnCabs();
        else
            console.showCabs();
    };

    console.bindings.bind (driveKnob, Key::preampGain);
    driveKnob.onPopup = [this] (const juce::MouseEvent&) { console.showDriveMenu(); };
    driveKnob.mapping = [this] (float position) { return console.snapDrive (position); };
    // The third slider is left out because no parameter holds its position: cabinetsChanged gives
    // it an onStep handler, and refreshChannel moves it to the current cabinet.
    if (places.hasSliders)
    {
        console.bindings.bind (*sliders[0], Key::reverbMix);
        console.bindings.bind (*sliders[1], Key::delayMix);
    }

    if (places.hasFilterKeys)
    {
        console.bindButton (*keys[0], Key::cabHpfOn);
        console.bindButton (*keys[1], Key::cabLpfOn);
    }
    // Unlike the filter keys, these are not bound to a parameter. A key stands for one value of a
    // selector, so toggleSwitchKey has to translate on and off into values through the current
    // switchEntries.
    for (int b = 2; b < 8; ++b)
        keys[static_cast<size_t> (b)]->onToggle = [this, b] (bool on) { toggleSwitchKey (b, on); };
    // A selector can also change from outside the keys, so the whole key layout is worked out
    // again, not just the lit states.
    console.follow (Key::preampSel1, [this] (float) { layoutKeys(); });
    console.follow (Key::preampSel2, [this] (float) { layoutKeys(); });
    console.follow (Key::cabOn, [this] (float) { refreshCabCaption(); });
}

// Numbers start at 0, giving "tone-0" to "tone-5" and "key-0" to "key-7". When cabinetsChanged
// replaces "slider-2" it copies the ID, so this need not run again.
void ChannelStrip::nameWidgets()
{
    driveKnob.setComponentID ("drive");
    for (size_t i = 0; i < toneKnobs.size(); ++i)
        toneKnobs[i]->setComponentID ("tone-" + juce::String (static_cast<int> (i)));
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i]->setComponentID ("key-" + juce::String (static_cast<int> (i)));
    for (size_t i = 0; i < sliders.size(); ++i)
        sliders[i]->setComponentID ("slider-" + juce::String (static_cast<int> (i)));
    sliderNames.setComponentID ("slider-names");
    cabCaption.setComponentID ("cab-caption");
}

//==============================================================================
std::vector<DeviceSwitch> ChannelStrip::deviceSwitches (int channel)
{
    std::vector<DeviceSwitch> switches;
    if (console.channels == nullptr)
        return switches;
    for (const auto& row : console.channels->selectorRows (channel))
        switches.push_back ({ row.index, row.name, row.values, row.chosen, row.overridden });
    return switches;
}

std::vector<SwitchSpot> ChannelStrip::switchSpotsFor (int channel)
{
    return switchSpots (console.places.channelWords, channel, deviceSwitches (channel));
}

// For the active channel this reuses switchEntries, so layoutKeys must refill that list before
// calling here or the layout would describe the previous switches. Other channels get their spots
// worked out afresh. Without channels the knob lists stay empty.
KeyLayout ChannelStrip::keyLayoutFor (int channel)
{
    ChannelKnobs knobs;
    if (auto* channels = console.channels)
    {
        knobs.names = channels->deviceKnobLabels (channel);
        for (int i = 0; i < knobs.names.size(); ++i)
            knobs.parameterIds.add (channels->knobParameterId (channel, i));
        knobs.controls = console.processor.toneControls (channel);
    }
    return face::keyLayout (console.places, knobs, channel == console.activeChannel() ? switchEntries : switchSpotsFor (channel));
}

// Brings the strip in line with the active channel. The order matters at the end: the cabinet
// slider is moved before refreshCabCaption, which reads the file name from the slider's position.
void ChannelStrip::refreshChannel()
{
    const int c = console.activeChannel();
    console.channelChanged (c);
    attachChannelKnobs();
    layoutKeys();

    auto* slider = sliders[2].get();
    auto* channels = console.channels;
    if (slider != nullptr && channels != nullptr && slider->getSteps() >= 2)
    {
        const int n = slider->getSteps();
        // Stays -1 when no user cabinet file is loaded, and the slider then keeps its place. An
        // index past the last step is held at the last step.
        int i = -1;
        if (channels->lineup.usesCabinetSlots)
            i = juce::jlimit (0, n - 1, channels->cabinetIndex());
        else if (const int ir = channels->userIrIndex(); ir >= 0)
            i = std::min (ir, n - 1);
        if (i >= 0)
        {
            // Index 3 of 5 steps gives 3 / 4 = 0.75. A difference below the tolerance counts as
            // the same place and causes no repaint.
            const float v = std::min (1.0f, static_cast<float> (i) / static_cast<float> (n - 1));
            if (std::abs (v - slider->getValue()) >= 1.0e-6f)
            {
                slider->setValue (v);
                slider->repaint();
            }
        }
    }
    refreshCabCaption();
}

// Ties each tone knob to the parameter the current device has at that position. A knob whose
// parameter ID is unchanged keeps its link, so calling this again for the same channel does not
// disturb a knob in use.
void ChannelStrip::attachChannelKnobs()
{
    if (console.channels == nullptr)
        return;
    const int c = console.activeChannel();
    for (size_t i = 0; i < 6; ++i)
    {
        auto& knob = *toneKnobs[i];
        const auto id = console.channels->knobParameterId (c, static_cast<int> (i));
        if (id.isNotEmpty() && id == knobIds[i])
            continue;
        if (id.isNotEmpty())
        {
            auto link = console.attach (knob, id);
            // Without a new link the callbacks could still lead to the previous parameter, so they
            // are cleared by hand.
            if (link == nullptr)
            {
                knob.onGestureStart = nullptr;
                knob.onChange = nullptr;
                knob.onGestureEnd = nullptr;
            }
            knobLinks[i] = std::move (link); // the previous one goes after the new one exists
            knobIds[i] = id;
            continue;
        }
        // The device has no parameter for this knob. Clearing the stored ID as well matters:
        // otherwise a return to the former device would match the old ID and skip the attach.
        knob.onGestureStart = nullptr;
        knob.onChange = nullptr;
        knob.onGestureEnd = nullptr;
        knobLinks[i].reset();
        knobIds[i].clear();
    }
}

// Refreshes the switch and tone controls for the active channel in dependent steps: first the
// switch entries, then the state and name of their keys, then the layout built from those entries,
// and last the bounds, the picture and the readouts that use the layout.
void ChannelStrip::layoutKeys()
{
    const int c = console.activeChannel();
    switchEntries = switchSpotsFor (c);
    for (const auto& spot : switchEntries)
    {
        // Anything outside 2 to 7 is passed over, which keeps the two filter keys out of the
        // switch handling.
        if (spot.button < 2 || spot.button > 7)
            continue;
        auto& key = *keys[static_cast<size_t> (spot.button)];
        auto& name = keyNames[static_cast<size_t> (spot.button)];
        // A dead switch is disabled but keeps its name, because keyCallout shows that name with a
        // note.
        if (spot.dead)
        {
            console.setKeyLit (key, false);
            key.setEnabled (false);
            name = spot.text;
        }
        else if (spot.control >= 0)
        {
            key.setEnabled (true);
            // The parameter stores 0 to 1, so it is converted to its own range and rounded to a
            // whole value. Several keys may share one selector: with lit values 1 and 2 and a
            // current value of 2, only the second key lights. A missing parameter counts as 0.
            int value = 0;
            if (auto* p = console.parameter (params::selectorKeys[static_cast<size_t> (spot.control)]))
                value = juce::roundToInt (p->convertFrom0to1 (p->getValue()));
            console.setKeyLit (key, value == spot.litValue);
            name = spot.sub.isEmpty() ? spot.text : spot.sub + " " + spot.text;
        }
    }

    keyLayout = keyLayoutFor (c);

    // A device with four tone controls shows knobs 0 to 3 and hides the other two together with
    // their label spots.
    for (size_t i = 0; i < 6; ++i)
    {
        const bool shown = i < keyLayout.tones.size();
        toneKnobs[i]->setVisible (shown);
        toneSpots[i]->setVisible (shown);
        if (shown)
        {
            toneKnobs[i]->setBounds (nearest (keyLayout.tones[i].box));
            toneSpots[i]->setBounds (nearest (keyLayout.tones[i].label));
        }
    }

    bool placed[8] {};
    // The layout lists the switches from firstSwitch on, in the order of switchEntries: with
    // firstSwitch 2, entry 1 takes its box from keys[3]. The entry's button, not its position in
    // the list, decides which widget is moved. The loop ends with the shorter list.
    for (size_t u = 0; u < switchEntries.size() && keyLayout.firstSwitch + static_cast<int> (u) < static_cast<int> (keyLayout.keys.size()); ++u)
    {
        const int b = switchEntries[u].button;
        if (b < 2 || b > 7)
            continue;
        keys[static_cast<size_t> (b)]->setBounds (nearest (keyLayout.keys[static_cast<size_t> (keyLayout.firstSwitch) + u].box));
        placed[b] = true;
    }
    // Keys that got no place this time are hidden, which removes those left over from the previous
    // channel.
    for (int b = 2; b < 8; ++b)
        keys[static_cast<size_t> (b)]->setVisible (placed[b]);

    // The picture gets the keys only when they differ, so a mere change of a lit state does not
    // set them again.
    if (console.picture != nullptr && keyLayout != console.picture->getKeys())
        console.picture->setKeys (keyLayout);
    console.placeReadouts (keyLayout);
}

// Shows OFF, the recipe name of the current cabinet slot, or the display name of a cabinet file.
// In the last case the file comes from the slider's position, not from the loaded index, so the
// slider has to be up to date before this runs.
void ChannelStrip::refreshCabCaption()
{
    juce::String value;
    if (auto* channels = console.channels)
    {
        if (! channels->cabinetOn())
            value = "OFF";
        else if (channels->lineup.usesCabinetSlots)
            value = channels->cabinetRecipeName (channels->cabinetIndex());
        else
        {
            const auto* slider = sliders[2].get();
            const int n = slider != nullptr ? slider->getSteps() : 0;
            // The reverse of index / (steps - 1): 0.75 on 5 steps gives 4 * 0.75 = 3. A slider
            // without steps means the first file, a missing slider means none, and an index beyond
            // the list leaves the value empty.
            const int a = slider == nullptr ? -1 : n >= 2 ? juce::roundToInt (static_cast<float> (n - 1) * slider->getValue()) : 0;
            if (a >= 0 && a < channels->irs.size())
                value = channels::irDisplayName (channels->irs[a]);
        }
    }
    cabCaption.setTexts ("CAB", value);
}

// Has to run whenever the list of cabinets changes: it fits the slider's step count to the list,
// sets what a step does, and ends in refreshChannel so that position and caption match.
void ChannelStrip::cabinetsChanged()
{
    auto& slider = sliders[2];
    auto* channels = console.channels;
    if (slider == nullptr || channels == nullptr)
        return;
    const bool drawn = channels->lineup.usesCabinetSlots;
    const int count = drawn ? static_cast<int> (channels->lineup.cabinets.size()) : channels->irs.size();
    const int n = std::max (2, count);
    if (n != slider->getSteps())
    {
        // A new step count is a new slider at the same cabinet.
        const int old = slider->getSteps();
        // The index is kept, not the position: 0.75 on 5 steps is index 3, which on 9 steps
        // becomes 3 / 8 = 0.375. If only 3 steps remain, the index is held at 2.
        const int index = old < 2 ? 0 : juce::jlimit (0, n - 1, juce::roundToInt (static_cast<float> (old - 1) * slider->getValue()));
        auto fresh = std::make_unique<PlateSlider> (console.sliderCapPicture, saffron.darker (0.3f), saffron, n);
        // Whatever build or nameWidgets set on the old slider has to be carried over, since moving
        // the new one into its place destroys the old one. The onStep handler is not copied
        // because it is set again below.
        fresh->capAngle = slider->capAngle;
        fresh->capSize = slider->capSize;
        fresh->glowColour = slider->glowColour;
        fresh->onPopup = slider->onPopup;
        fresh->setComponentID (slider->getComponentID());
        fresh->setBounds (slider->getBounds());
        fresh->setVisible (slider->isVisible());
        console.stage.addChildComponent (*fresh);
        fresh->setValue (static_cast<float> (index) / static_cast<float> (n - 1));
        slider = std::move (fresh);
        // The new slider was added above its siblings and would cover the name tag; false keeps
        // the keyboard focus where it is.
        console.nameTag.toFront (false);
    }

    if (drawn || count >= 2)
    {
        // The kind of cabinet is captured by value, so the handler stays right only until the next
        // cabinetsChanged. A file that is already loaded is not loaded again, but a step turns the
        // cabinet on in either case.
        slider->onStep = [this, drawn] (int index) {
            auto& c = *console.channels;
            if (drawn)
                c.selectCabinet (index);
            else if (index >= 0 && index < c.irs.size() && index != c.userIrIndex())
                console.engine->host.loadUserIr (c.irs[index]);
            c.setCabinetOn (true);
            refreshCabCaption();
        };
        slider->setEnabled (true);
        slider->setAlpha (1.0f);
    }
    else
    {
        // At most one file leaves nothing to step through, so the slider is dimmed and disabled.
        // Cabinet slots do not come here, whatever their count.
        slider->onStep = nullptr;
        slider->setEnabled (false);
        slider->setAlpha (0.35f);
    }
    refreshChannel();
}

void ChannelStrip::addCabinetFiles (const juce::StringArray& paths)
{
    if (console.channels == nullptr)
        return;
    const auto target = userIrFolder (juce::String (console.processor.product().id));
    // Paired with importEnded in the message-thread callback below, which also runs when no file
    // was added.
    console.menus.importStarted();
    // The copies run on their own thread; the rescan, the selection and the message follow on
    // the message thread, in that order, while the console lives.
    juce::Thread::launch ([paths, target, before = console.channels->irs, safe = juce::Component::SafePointer<Console> (&console)] {
        // One import at a time: each picks free names in the folder the last one filled.
        static std::mutex importLock;
        std::shared_ptr<ImportReport> report;
        {
            // The lock covers only the copying and is released before the callback is posted, so a
            // waiting import is not held up by the message thread.
            const std::lock_guard<std::mutex> lock (importLock);
            report = std::make_shared<ImportReport> (importCabinets (paths, target));
        }
        // The thread works on its own copies of the paths, the folder and the earlier list. It
        // only passes the pointer to the console along; the pointer is tested and used here, on
        // the message thread, where components are deleted.
        juce::MessageManager::callAsync ([safe, report, before] {
            if (safe == nullptr)
                return;
            auto& console = *safe;
            console.menus.importEnded();
            auto& c = *console.channels;
            c.scanUserIrs();
            // Finds the first file that was not listed before the import, wherever the rescan put
            // it. The search starts after the factory entries, and -1 means that nothing new
            // appeared.
            int fresh = -1;
            for (int i = c.factoryIrCount; i < c.irs.size() && fresh < 0; ++i)
                if (! before.contains (c.irs[i]))
                    fresh = i;
            // The slider needs steps for the longer list before the new file is selected; the
            // refresh after the selection then moves it to that file.
            console.cabinetsChanged();
            if (fresh >= 0)
            {
                if (fresh != c.userIrIndex())
                    console.engine->host.loadUserIr (c.irs[fresh]);
                c.setCabinetOn (true);
                console.refreshChannel();
            }
            if (const auto message = notAddedMessage (*report); message.isNotEmpty())
                if (auto& warn = dialogs().warn)
                    warn ("Not added", message);
        });
    });
}

//==============================================================================
juce::String ChannelStrip::keyCallout (int index) const
{
    // A live key reads like "HIGHPASS  ON". A disabled one gets the note only if its switch is
    // dead on this device; other disabled keys and unnamed keys give an empty text, so the name
    // tag has nothing to show.
    const auto& key = *keys[static_cast<size_t> (index)];
    const auto& name = keyNames[static_cast<size_t> (index)];
    if (key.isEnabled())
        return name.isEmpty() ? juce::String() : name + "  " + (key.isOn() ? "ON" : "OFF");
    for (const auto& spot : switchEntries)
        if (spot.button == index && spot.dead)
            return name + "  " + console.places.keyNote;
    return {};
}

void ChannelStrip::keyHover (int index, bool inside)
{
    const auto& key = *keys[static_cast<size_t> (index)];
    console.nameTag.say (inside ? keyCallout (index) : juce::String(),
                         { key.getBounds().toFloat().getCentreX(), key.getBounds().toFloat().getCentreY() - 40.0f });
}

// Turns a key press into a selector value. With a lit value of 2 and an off value of 0, pressing
// the key on writes 2 and pressing it off writes 0. A dead switch or one without a control is
// ignored.
void ChannelStrip::toggleSwitchKey (int button, bool on)
{
    const auto found = std::find_if (switchEntries.begin(), switchEntries.end(), [button] (const SwitchSpot& s) { return s.button == button; });
    if (found == switchEntries.end() || found->control < 0)
        return;
    // The lit value for on; the switch's off value for off (a switch without one keeps its key lit).
    const int value = on ? found->litValue : found->offIndex;
    auto& key = *keys[static_cast<size_t> (button)];
    // The press has already turned the key off, but there is no value to write, so the key is lit
    // again and the parameter is left alone.
    if (value < 0)
    {
        if (! key.isOn())
            console.setKeyLit (key, true);
        return;
    }
    if (auto* p = console.parameter (params::selectorKeys[static_cast<size_t> (found->control)]))
    {
        // The begin and end calls mark the change as one complete user gesture, which hosts rely
        // on when they record automation.
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (static_cast<float> (value)));
        p->endChangeGesture();
    }
}

// Compares the position after snapping with the one last drawn, so turning the knob within one
// snap step causes no repaint.
void ChannelStrip::redrawDrive()
{
    const float drawn = juce::jlimit (0.0f, 1.0f, driveKnob.mapping ? driveKnob.mapping (driveKnob.getValue()) : driveKnob.getValue());
    if (std::abs (drawn - driveKnob.getDrawnValue()) > 1.0e-6f)
        driveKnob.repaint();
}

//==============================================================================
void ChannelStrip::takeKeysBack()
{
    // Only among our own windows, never from another application, and without raising ours.
    if (! console.isShowing() || ! keysAreOurs())
        return;
    // The native window comes first, because a component can hold the keyboard only while its
    // window has the focus.
    if (auto* peer = console.getPeer(); peer != nullptr && ! peer->isFocused())
        peer->grabFocus();
    auto& target = console.sheet != nullptr ? static_cast<juce::Component&> (*console.sheet) : static_cast<juce::Component&> (console);
    // The check includes child components, so a focused text field inside the sheet or the console
    // does not lose its keys.
    if (! target.hasKeyboardFocus (true) && ! target.isCurrentlyBlockedByAnotherModalComponent())
        target.grabKeyboardFocus();
}

// Meant to be called repeatedly: it looks at where the keyboard focus is now and moves it only
// when needed. With no modal open or a menu on top the keys go to the console or its sheet, with
// another dialog on top to that dialog.
void ChannelStrip::keepKeys()
{
    // The window around the editor takes the keyboard itself when it is activated again (after
    // a closed dialog, at start): no key would reach the console then.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Only a parent of the console is overruled here; focus in a child or in an unrelated
    // component is left alone.
    if (focused != nullptr && focused != &console && focused->isParentOf (&console))
        console.grabKeyboardFocus();

    auto* modals = juce::ModalComponentManager::getInstance();
    const int open = modals->getNumModalComponents();
    // The keeper decides from the time, the number of open modals and the present focus whether to
    // act; the focus is read again because the step above may have moved it.
    if (! keyKeeper.look (nowMs(), open, console.hasKeyboardFocus (true), juce::Component::getCurrentlyFocusedComponent() != nullptr))
        return;
    // A menu takes its keys through the editor's window; a dialog takes them itself.
    auto* top = open > 0 ? modals->getModalComponent (0) : nullptr;
    if (top == nullptr || top->getName() == "menu")
    {
        takeKeysBack();
        return;
    }
    // A dialog that already has the focus, itself or in one of its children, is left as it is, so
    // typing in its fields is not interrupted.
    if (keysAreOurs() && ! top->hasKeyboardFocus (true))
        top->grabKeyboardFocus();
}
} // namespace zephyramp::face
