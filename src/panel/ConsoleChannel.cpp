// The console's channel refresh: the tone knobs bound to the current device's parameters, the
// filter and switch keys placed, worded and lit, the cabinet step slider and its caption.

#include "panel/Console.h"

#include "appkit/ProductFolders.h"
#include "processor/ChannelEngine.h"
#include "processor/Parameters.h"

namespace zephyramp::face
{
namespace
{
// Brings the console's controls into line with the active channel and its device. refreshChannel
// runs the sequence: it rebinds the tone knobs, places and lights the switch keys, moves the
// cabinet slider and rewrites the caption. layoutKeys stores the active channel's switch list in
// switchEntries, and keyLayoutFor reads it back, so key states and key positions come from the
// same list. cabinetsChanged rebuilds the slider when its step count changes, sets its step
// handler and ends in a full refresh.
juce::Rectangle<int> nearest (juce::Rectangle<float> r)
{
    // Position and size are rounded separately, so boxes of equal size stay equal in pixels
    // wherever they sit: x 10.4 with width 20.4 becomes 10 and 20.
    return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight()) };
}
} // namespace

std::vector<DeviceSwitch> Console::deviceSwitches (int channel)
{
    std::vector<DeviceSwitch> switches;
    if (channels == nullptr)
        return switches;
    for (const auto& row : channels->selectorRows (channel))
        switches.push_back ({ row.index, row.name, row.values, row.chosen, row.overridden });
    return switches;
}

std::vector<SwitchSpot> Console::switchSpotsFor (int channel)
{
    return switchSpots (places.channelWords, channel, deviceSwitches (channel));
}

KeyLayout Console::keyLayoutFor (int channel)
{
    ChannelKnobs knobs;
    if (channels != nullptr)
    {
        knobs.names = channels->deviceKnobLabels (channel);
        for (int i = 0; i < knobs.names.size(); ++i)
            knobs.parameterIds.add (channels->knobParameterId (channel, i));
        knobs.controls = processor.toneControls (channel);
    }
    // For the active channel switchEntries must already be filled; another channel's spots are
    // worked out afresh and leave the stored list alone.
    return face::keyLayout (places, knobs, channel == activeChannel() ? switchEntries : switchSpotsFor (channel));
}

void Console::refreshChannel()
{
    const int c = activeChannel();
    channelChanged (c);
    attachChannelKnobs();
    layoutKeys();

    // At least two steps are needed because the position below divides by n - 1.
    auto* slider = sliders[2].get();
    if (slider != nullptr && channels != nullptr && slider->getSteps() >= 2)
    {
        const int n = slider->getSteps();
        // Stays -1 when no user IR is chosen, and the slider then keeps its position.
        int i = -1;
        if (channels->lineup.usesCabinetSlots)
            i = juce::jlimit (0, n - 1, channels->cabinetIndex());
        else if (const int ir = channels->userIrIndex(); ir >= 0)
            i = std::min (ir, n - 1);
        if (i >= 0)
        {
            // Spreads the indices evenly over 0 to 1: index 2 of 5 steps gives 2 / 4 = 0.5.
            const float v = std::min (1.0f, static_cast<float> (i) / static_cast<float> (n - 1));
            if (std::abs (v - slider->getValue()) >= 1.0e-6f)
            {
                slider->setValue (v);
                slider->repaint();
            }
        }
    }
    // Comes after the slider has moved, since the caption of a user IR is read from the slider's
    // position.
    refreshCabCaption();
}

void Console::attachChannelKnobs()
{
    if (channels == nullptr)
        return;
    const int c = activeChannel();
    for (size_t i = 0; i < 6; ++i)
    {
        auto& knob = *toneKnobs[i];
        const auto id = channels->knobParameterId (c, static_cast<int> (i));
        // An unchanged id keeps its attachment and handlers, so a refresh on the same device
        // doesn't rebind the knob.
        if (id.isNotEmpty() && id == knobIds[i])
            continue;
        if (id.isNotEmpty())
        {
            auto link = attach (knob, id);
            if (link == nullptr)
            {
                // attach returns early for an id the tree lacks and leaves the old handlers in
                // place. They point at the attachment about to be destroyed, so they are cleared
                // first.
                knob.onGestureStart = nullptr;
                knob.onChange = nullptr;
                knob.onGestureEnd = nullptr;
            }
            knobLinks[i] = std::move (link); // the previous one goes after the new one exists
            knobIds[i] = id;
            continue;
        }
        // No parameter for this position: the handlers go before the attachment they point to.
        knob.onGestureStart = nullptr;
        knob.onChange = nullptr;
        knob.onGestureEnd = nullptr;
        knobLinks[i].reset();
        knobIds[i].clear();
    }
}

void Console::layoutKeys()
{
    const int c = activeChannel();
    // Must be stored before keyLayoutFor runs below, which reads it for the active channel.
    switchEntries = switchSpotsFor (c);
    for (const auto& spot : switchEntries)
    {
        // Only keys 2 to 7 are switch keys here; the check also guards the array lookups.
        if (spot.button < 2 || spot.button > 7)
            continue;
        auto& key = *keys[static_cast<size_t> (spot.button)];
        auto& name = keyNames[static_cast<size_t> (spot.button)];
        if (spot.dead)
        {
            setKeyLit (key, false);
            key.setEnabled (false);
            name = spot.text;
        }
        else if (spot.control >= 0)
        {
            key.setEnabled (true);
            // Remains 0 if the selector parameter is missing, so only a spot whose litValue is 0
            // would light.
            int value = 0;
            if (auto* p = parameter (params::selectorId (spot.control)))
                value = juce::roundToInt (p->convertFrom0to1 (p->getValue()));
            // Spots sharing a selector light by their own value: with the selector at 1, the spot
            // with litValue 1 is lit and the one with 0 is dark.
            setKeyLit (key, value == spot.litValue);
            name = spot.sub.isEmpty() ? spot.text : spot.sub + " " + spot.text;
        }
    }

    keyLayout = keyLayoutFor (c);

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
    // Switch boxes start at firstSwitch in the layout's key list: with firstSwitch 2, entry 1
    // takes box 3. The loop ends early if the layout has fewer boxes than entries.
    for (size_t u = 0; u < switchEntries.size() && keyLayout.firstSwitch + static_cast<int> (u) < static_cast<int> (keyLayout.keys.size()); ++u)
    {
        const int b = switchEntries[u].button;
        if (b < 2 || b > 7)
            continue;
        keys[static_cast<size_t> (b)]->setBounds (nearest (keyLayout.keys[static_cast<size_t> (keyLayout.firstSwitch) + u].box));
        placed[b] = true;
    }
    // Hides keys that got no box in this pass, such as those left over from the previous channel.
    for (int b = 2; b < 8; ++b)
        keys[static_cast<size_t> (b)]->setVisible (placed[b]);

    if (picture != nullptr && keyLayout != picture->getKeys())
        picture->setKeys (keyLayout);
    placeReadouts (keyLayout);
}

void Console::refreshCabCaption()
{
    juce::String value;
    if (channels != nullptr)
    {
        if (! channels->cabinetOn())
            value = "OFF";
        else if (channels->lineup.usesCabinetSlots)
            value = channels->cabinetRecipeName (channels->cabinetIndex());
        else
        {
            const auto* slider = sliders[2].get();
            const int n = slider != nullptr ? slider->getSteps() : 0;
            // Turns the position back into an index: 5 steps at 0.5 give round(4 * 0.5) = 2. An
            // index outside the IR list leaves the caption's value empty.
            const int a = slider == nullptr ? -1 : n >= 2 ? juce::roundToInt (static_cast<float> (n - 1) * slider->getValue()) : 0;
            if (a >= 0 && a < channels->irs.size())
                value = channels::irDisplayName (channels->irs[a]);
        }
    }
    cabCaption.setTexts ("CAB", value);
}

void Console::cabinetsChanged()
{
    auto& slider = sliders[2];
    if (slider == nullptr || channels == nullptr)
        return;
    const bool drawn = channels->lineup.usesCabinetSlots;
    const int count = drawn ? static_cast<int> (channels->lineup.cabinets.size()) : channels->irs.size();
    // Two steps are the minimum even for an empty list, which keeps n - 1 above zero.
    const int n = std::max (2, count);
    if (n != slider->getSteps())
    {
        // A new step count is a new slider at the same cabinet.
        const int old = slider->getSteps();
        // The old index is recovered with the old step count, then clamped to the new one: 5 steps
        // at 0.75 is index 3, which becomes 2 when only 3 steps remain.
        const int index = old < 2 ? 0 : juce::jlimit (0, n - 1, juce::roundToInt (static_cast<float> (old - 1) * slider->getValue()));
        auto fresh = std::make_unique<PlateSlider> (sliderCapPicture, saffron.darker (0.3f), saffron, n);
        fresh->capAngle = slider->capAngle;
        fresh->capSize = slider->capSize;
        fresh->glowColour = slider->glowColour;
        fresh->onPopup = slider->onPopup;
        fresh->setBounds (slider->getBounds());
        fresh->setVisible (slider->isVisible());
        // addChildComponent leaves visibility as copied above, so a hidden slider stays hidden.
        stage.addChildComponent (*fresh);
        fresh->setValue (static_cast<float> (index) / static_cast<float> (n - 1));
        slider = std::move (fresh);
        // The new slider was added on top of its siblings, so the name tag is raised again without
        // taking focus.
        nameTag.toFront (false);
    }

    if (drawn || count >= 2)
    {
        // The handler captures drawn by value, so a change between cabinet slots and user IRs
        // needs another call of this method. An IR that is already chosen is not loaded again, but
        // any step switches the cabinet on.
        slider->onStep = [this, drawn] (int index) {
            if (drawn)
                channels->selectCabinet (index);
            else if (index >= 0 && index < channels->irs.size() && index != channels->userIrIndex())
                engine->host.loadUserIr (channels->irs[index]);
            channels->setCabinetOn (true);
            refreshCabCaption();
        };
        slider->setEnabled (true);
        slider->setAlpha (1.0f);
    }
    else
    {
        // With fewer than two user IRs there is nothing to step through, so the slider is dimmed
        // and loses its handler.
        slider->onStep = nullptr;
        slider->setEnabled (false);
        slider->setAlpha (0.35f);
    }
    refreshChannel();
}
} // namespace zephyramp::face
