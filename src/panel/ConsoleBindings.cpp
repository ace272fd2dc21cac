// The console's bindings: follows, the two-way attachments of keys, the lever callouts, the tuner
// flags and what the console shows after the workspace's history or registers changed.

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

void Console::refreshTunerFlags()
{
    const bool on = parameter ("tuner_on") != nullptr && realValue ("tuner_on") > 0.5f;
    const bool mute = on && parameter ("tuner_mute") != nullptr && realValue ("tuner_mute") > 0.5f;
    if (on != tunerFace.on || mute != tunerFace.mute)
    {
        tunerFace.on = on;
        tunerFace.mute = mute;
        tunerFace.repaint();
    }
}

bool Console::smoothingOutOfStep() const
{
    const bool smooth = parameter ("preamp_smooth") != nullptr && realValue ("preamp_smooth") > 0.5f;
    return smooth == driveSteps;
}

bool Console::stateNeedsRepair()
{
    if (engine == nullptr)
        return false;
    return ! engine->followsChannel() || channels->userIrIsStale() || smoothingOutOfStep();
}

void Console::refreshHistory()
{
    auto& ws = processor.workspace();
    const bool canUndo = ws.canUndo(), canRedo = ws.canRedo();
    if (picture != nullptr)
        picture->setHistory (canUndo, canRedo, ws.active);
    for (int i = 0; i < 4; ++i)
        if (auto& key = registerKeys[static_cast<size_t> (i)])
            setKeyLit (*key, i == ws.active);

    refreshChannel();

    if (! repairPending && stateNeedsRepair())
    {
        repairPending = true;
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Console> (this)] {
            if (safe != nullptr)
                safe->repairChannelState();
        });
    }
}

void Console::repairChannelState()
{
    repairPending = false;
    if (! stateNeedsRepair())
        return;
    {
        const ScopedGesture gesture (&processor.workspace());
        if (! engine->followsChannel())
            engine->restoreDefaults (channels->ensureChannelNode());
        channels->applyActiveChannel();
        applyDriveSteps();
    }
    refreshChannel();
}

juce::String Console::keyCallout (int index) const
{
    const auto& key = *keys[static_cast<size_t> (index)];
    const auto& name = keyNames[static_cast<size_t> (index)];
    if (key.isEnabled())
        return name.isEmpty() ? juce::String() : name + "  " + (key.isOn() ? "ON" : "OFF");
    for (const auto& spot : switchEntries)
        if (spot.button == index && spot.dead)
            return name + "  " + places.keyNote;
    return {};
}

void Console::keyHover (int index, bool inside)
{
    const auto& key = *keys[static_cast<size_t> (index)];
    nameTag.say (inside ? keyCallout (index) : juce::String(),
                 { key.getBounds().toFloat().getCentreX(), key.getBounds().toFloat().getCentreY() - 40.0f });
}

void Console::toggleSwitchKey (int button, bool on)
{
    const auto found = std::find_if (switchEntries.begin(), switchEntries.end(), [button] (const SwitchSpot& s) { return s.button == button; });
    if (found == switchEntries.end() || found->control < 0)
        return;
    // The lit value for on; the switch's off value for off (a switch without one keeps its key lit).
    const int value = on ? found->litValue : found->offIndex;
    auto& key = *keys[static_cast<size_t> (button)];
    if (value < 0)
    {
        if (! key.isOn())
            setKeyLit (key, true);
        return;
    }
    if (auto* p = parameter (params::selectorId (found->control)))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (static_cast<float> (value)));
        p->endChangeGesture();
    }
}
} // namespace zephyramp::face
