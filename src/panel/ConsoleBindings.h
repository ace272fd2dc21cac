#pragma once

// The console's bindings to the processor's parameters: follows, the two-way attachments of knobs,
// sliders, levers and keys, the lever callouts, and the parameter helpers in their own units. The
// attachments it keeps are private to this part; the console owns it by value and forwards the
// named bindings to it. Message thread only.

#include "panel/PushButton.h"
#include "panel/Sliders.h"
#include "params/ParameterRef.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace zephyramp::face
{
class Console;

class ConsoleBindings
{
public:
    /** Reads the console's processor and name tag; the console must outlive it. */
    explicit ConsoleBindings (Console& console);

    /** An attachment whose callback gets every change of the parameter (in its own units); kept
        for the console's life, no first update. Null for an id the tree lacks. */
    juce::ParameterAttachment* follow (const juce::String& id, std::function<void (float)> onChange);
    juce::ParameterAttachment* follow (params::Key key, std::function<void (float)> onChange)
    {
        return follow (params::idOf (key), std::move (onChange));
    }

    /** Binds a knob, plate slider or lever both ways: the parameter moves the widget, the widget's
        gestures move the parameter, a double click restores the factory value; the widget shows
        the value at once. Empty (the widget unbound) for an id the tree lacks. */
    template <typename Widget>
    std::unique_ptr<juce::ParameterAttachment> attach (Widget& widget, const juce::String& id) const;
    /** attach, the attachment kept for the console's life. */
    template <typename Widget>
    void bind (Widget& widget, const juce::String& id)
    {
        attachments.push_back (attach (widget, id));
    }
    template <typename Widget>
    void bind (Widget& widget, params::Key key)
    {
        bind (widget, params::idOf (key));
    }

    /** Binds a toggling key to a bool parameter: lit above 0.5; a click sets 1 or 0 as one gesture. */
    void bindButton (PushButton& key, const char* id);
    /** Lights or darkens a key; a key under the mouse says its new state. */
    void setKeyLit (PushButton& key, bool lit);

    /** The name and the level in dB in the name tag while the lever is dragged. */
    void sayLever (ColumnFader& lever, const juce::String& name, std::function<float()> valueDb);
    void sayLeverAs (ColumnFader& lever, const juce::String& name, std::function<juce::String()> text);

    /** The reverb type followed through an attachment the reverb menu sets; shown at once. */
    void followReverbType (std::function<void (float)> onChange);
    /** The delay division and tempo followed through attachments the delay menu, the tap tempo
        and the tempo mark set. */
    void followDelay (std::function<void (float)> onChange);
    /** The links followReverbType and followDelay made; null before, or for an id the tree lacks. */
    juce::ParameterAttachment* reverbType() const { return reverbTypeLink; }
    juce::ParameterAttachment* delayDivision() const { return delayDivLink; }
    juce::ParameterAttachment* delayBpm() const { return delayBpmLink; }

    juce::RangedAudioParameter* parameter (const juce::String& id) const;
    /** The factory value of a parameter, normalised: the double-click value of the widgets. */
    float defaultValueOf (const juce::RangedAudioParameter& p) const;
    /** A parameter's value in its own units; the fallback when it is missing. */
    float realValue (const juce::String& id, float fallback = 0.0f) const;
    /** Sets a parameter (own units) as a host-notified change; nothing when it is missing. */
    void setReal (const juce::String& id, float value);

private:
    friend struct ConsoleProbe;

    Console& console;

    std::vector<std::unique_ptr<juce::ParameterAttachment>> attachments;
    juce::ParameterAttachment* reverbTypeLink = nullptr;
    juce::ParameterAttachment* delayDivLink = nullptr;
    juce::ParameterAttachment* delayBpmLink = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ConsoleBindings)
};

//==============================================================================
template <typename Widget>
std::unique_ptr<juce::ParameterAttachment> ConsoleBindings::attach (Widget& widget, const juce::String& id) const
{
    auto* p = parameter (id);
    if (p == nullptr)
        return {};
    auto link = std::make_unique<juce::ParameterAttachment> (*p, [p, &widget] (float v) {
        const float x = juce::jlimit (0.0f, 1.0f, p->convertTo0to1 (v));
        if (std::abs (x - widget.getValue()) >= 1.0e-6f)
        {
            widget.setValue (x);
            widget.repaint();
        }
    });
    auto* raw = link.get();
    widget.onGestureStart = [raw] { raw->beginGesture(); };
    widget.onChange = [raw, p] (float x) { raw->setValueAsPartOfGesture (p->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, x))); };
    widget.onGestureEnd = [raw] { raw->endGesture(); };
    widget.defaultValue = defaultValueOf (*p);
    link->sendInitialUpdate();
    return link;
}
} // namespace zephyramp::face
