// The console's bindings: follows, the two-way attachments of keys and the lever callouts.

#include "panel/Console.h"

#include "panel/ConsoleText.h"
#include "processor/ChannelEngine.h"
#include "processor/Parameters.h"

namespace zephyramp::face
{
juce::ParameterAttachment* Console::follow (const juce::String& id, std::function<void (float)> onChange)
{
    auto* p = parameter (id);
    if (p == nullptr)
        return nullptr;
    attachments.push_back (std::make_unique<juce::ParameterAttachment> (*p, std::move (onChange)));
    return attachments.back().get();
}

void Console::setKeyLit (PushButton& key, bool lit)
{
    if (key.isOn() == lit)
        return;
    key.setOn (lit);
    if (key.onHover && key.isMouseOver())
        key.onHover (true);
}

void Console::bindButton (PushButton& key, const char* id)
{
    auto* p = parameter (id);
    if (p == nullptr)
        return;
    auto link = std::make_unique<juce::ParameterAttachment> (*p, [this, &key] (float v) { setKeyLit (key, v > 0.5f); });
    auto* raw = link.get();
    key.onToggle = [raw] (bool on) { raw->setValueAsCompleteGesture (on ? 1.0f : 0.0f); };
    link->sendInitialUpdate();
    attachments.push_back (std::move (link));
}

void Console::sayLever (ColumnFader& lever, const juce::String& name, std::function<float()> valueDb)
{
    sayLeverAs (lever, name, [valueDb = std::move (valueDb)] { return levelText (valueDb ? valueDb() : 0.0f); });
}

void Console::sayLeverAs (ColumnFader& lever, const juce::String& name, std::function<juce::String()> text)
{
    auto say = [this, &lever, name, text] {
        nameTag.say (name + "  " + (text ? text() : juce::String()), above (lever, 24.0f));
    };
    lever.onGestureStart = [previous = lever.onGestureStart, say] {
        if (previous)
            previous();
        say();
    };
    lever.onChange = [previous = lever.onChange, say] (float v) {
        if (previous)
            previous (v);
        say();
    };
    lever.onGestureEnd = [this, previous = lever.onGestureEnd] {
        if (previous)
            previous();
        nameTag.say ({}, {});
    };
}
} // namespace zephyramp::face
