// The console's bindings: follows, the two-way attachments of knobs, sliders, levers and keys, the
// lever callouts and the parameter helpers.

#include "panel/ConsoleBindings.h"

#include "panel/Console.h"

#include "panel/ConsoleText.h"
#include "processor/ChannelEngine.h"
#include "processor/Parameters.h"

namespace zephyramp::face
{
using params::Key;

// Ties widgets to the processor's parameters through JUCE parameter attachments. A parameter
// change runs the attachment's callback, which updates the widget; a gesture on the widget goes
// back through a raw pointer to the same attachment. The lever callouts wrap whatever callbacks a
// lever already has, while attach overwrites them, so a lever has to be bound before it gets its
// callout.
ConsoleBindings::ConsoleBindings (Console& c) : console (c) {}

juce::ParameterAttachment* ConsoleBindings::follow (const juce::String& id, std::function<void (float)> onChange)
{
    auto* p = parameter (id);
    if (p == nullptr)
        return nullptr;
    attachments.push_back (std::make_unique<juce::ParameterAttachment> (*p, std::move (onChange)));
    return attachments.back().get();
}

void ConsoleBindings::setKeyLit (PushButton& key, bool lit)
{
    // Repeated updates with the same state stop here, so the hover text is renewed only on a real
    // change.
    if (key.isOn() == lit)
        return;
    key.setOn (lit);
    if (key.onHover && key.isMouseOver())
        key.onHover (true);
}

void ConsoleBindings::bindButton (PushButton& key, const char* id)
{
    auto* p = parameter (id);
    if (p == nullptr)
        return;
    auto link = std::make_unique<juce::ParameterAttachment> (*p, [this, &key] (float v) { setKeyLit (key, v > 0.5f); });
    // The toggle handler keeps the raw pointer; moving the unique_ptr into the vector below leaves
    // the attachment at the same address.
    auto* raw = link.get();
    key.onToggle = [raw] (bool on) { raw->setValueAsCompleteGesture (on ? 1.0f : 0.0f); };
    link->sendInitialUpdate();
    attachments.push_back (std::move (link));
}

void ConsoleBindings::sayLever (ColumnFader& lever, const juce::String& name, std::function<float()> valueDb)
{
    sayLeverAs (lever, name, [valueDb = std::move (valueDb)] { return levelText (valueDb ? valueDb() : 0.0f); });
}

void ConsoleBindings::sayLeverAs (ColumnFader& lever, const juce::String& name, std::function<juce::String()> text)
{
    auto say = [this, &lever, name, text] {
        console.nameTag.say (name + "  " + (text ? text() : juce::String()), console.above (lever, 24.0f));
    };
    // The capture copies the old handler before the assignment replaces it, so the parameter
    // gesture set up by attach still opens.
    lever.onGestureStart = [previous = lever.onGestureStart, say] {
        if (previous)
            previous();
        say();
    };
    lever.onChange = [previous = lever.onChange, say] (float v) {
        if (previous)
            previous (v);
        // Spoken after the previous handler, so a text that reads the parameter finds the value
        // just set.
        say();
    };
    lever.onGestureEnd = [this, previous = lever.onGestureEnd] {
        if (previous)
            previous();
        console.nameTag.say ({}, {});
    };
}

void ConsoleBindings::followReverbType (std::function<void (float)> onChange)
{
    // follow sends no first update, hence the explicit one below.
    reverbTypeLink = follow (Key::reverbType, std::move (onChange));
    if (reverbTypeLink != nullptr)
        reverbTypeLink->sendInitialUpdate();
}

void ConsoleBindings::followDelay (std::function<void (float)> onChange)
{
    // Both links share one callback, so its argument may be a division or a tempo. It is copied
    // here because the next line moves it away.
    delayDivLink = follow (Key::delayDiv, onChange);
    delayBpmLink = follow (Key::delayBpm, std::move (onChange));
}

juce::RangedAudioParameter* ConsoleBindings::parameter (const juce::String& id) const
{
    return console.processor.parameters().getParameter (id);
}

float ConsoleBindings::defaultValueOf (const juce::RangedAudioParameter& p) const
{
    return defaultParameterValue (p, console.processor.defaultDeviceIndex());
}

float ConsoleBindings::realValue (const juce::String& id, float fallback) const
{
    if (auto* p = parameter (id))
        return p->convertFrom0to1 (p->getValue());
    return fallback;
}

void ConsoleBindings::setReal (const juce::String& id, float value)
{
    // The host takes normalised values, so the own-unit value is converted first; no gesture is
    // opened around the change.
    if (auto* p = parameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}
} // namespace zephyramp::face
