#include "underwater/BassMenu.h"

#include <cmath>
#include <cstdio>

namespace zephyramp::bass
{
namespace
{
float plainValue (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float fallback)
{
    if (auto* p = parameters.getParameter (id))
        return p->convertFrom0to1 (p->getValue());
    return fallback;
}

int position (juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    return static_cast<int> (std::nearbyint (plainValue (parameters, id, 0.0f)));
}

std::function<void()> then (juce::AudioProcessorValueTreeState& parameters, const char* positionId, float at, const char* onId)
{
    return [&parameters, positionId, at, onId] {
        setAsGesture (parameters, positionId, at);
        setAsGesture (parameters, onId, 1.0f);
    };
}
} // namespace

const juce::String& stringsHelp()
{
    static const juce::String text ("STR:   4 or 5 strings, where the low cut sits   (right click: its frequencies)");
    return text;
}

const juce::String& touchHelp()
{
    static const juce::String text ("STYL:   F fingers, S slap, where the high cut sits   (right click: its frequencies)");
    return text;
}

juce::String stepLabel (float hz)
{
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 1) + " kHz";
    if (hz < 10.0f)
        return juce::String (hz, 1) + " Hz";
    char text[32];
    std::snprintf (text, sizeof (text), "%g", static_cast<double> (hz));
    return juce::String (text) + " Hz";
}

bool nearStep (float value, float step)
{
    return std::abs (value - step) <= std::max (std::abs (step), 1.0f) * 0.005f;
}

void setAsGesture (juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float value)
{
    auto* p = parameters.getParameter (id);
    if (p == nullptr)
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 (value));
    p->endChangeGesture();
}

void addSteps (Menu& menu, juce::PopupMenu& popup, juce::AudioProcessorValueTreeState& parameters, const juce::String& id,
               const std::vector<float>& steps, const std::function<juce::String (float)>& label, bool active,
               std::function<void()> after)
{
    const float current = plainValue (parameters, id, 0.0f);
    bool customAdded = false, anyNear = false;
    bool nearNone = true;
    for (float s : steps)
        nearNone = nearNone && ! nearStep (current, s);

    auto addCustom = [&] {
        menu.actions.emplace_back();
        popup.addItem (static_cast<int> (menu.actions.size()), label (current) + " (custom)", false, true);
        customAdded = true;
    };

    for (float s : steps)
    {
        if (active && ! customAdded && ! anyNear && current < s && nearNone)
            addCustom();
        const bool near = nearStep (current, s);
        anyNear = anyNear || near;
        menu.actions.push_back ([&parameters, id, s, after] {
            setAsGesture (parameters, id, s);
            if (after)
                after();
        });
        popup.addItem (static_cast<int> (menu.actions.size()), label (s), true, active && near);
    }
    if (active && ! customAdded && ! anyNear)
        addCustom();
}

void addHpf (Menu& menu, juce::PopupMenu& popup, juce::AudioProcessorValueTreeState& parameters)
{
    const int pos = position (parameters, "bass_hpf");
    popup.addSectionHeader ("5 STR");
    addSteps (menu, popup, parameters, "bass_hpf_hz_5", { 18, 20, 22, 25, 28 }, stepLabel, pos == 0,
              then (parameters, "bass_hpf", 0.0f, "bass_hpf_on"));
    popup.addSectionHeader ("4 STR");
    addSteps (menu, popup, parameters, "bass_hpf_hz_4", { 28, 30, 32, 35, 40 }, stepLabel, pos == 1,
              then (parameters, "bass_hpf", 1.0f, "bass_hpf_on"));
}

void addLpf (Menu& menu, juce::PopupMenu& popup, juce::AudioProcessorValueTreeState& parameters)
{
    const int pos = position (parameters, "bass_lpf");
    popup.addSectionHeader ("FINGERS");
    addSteps (menu, popup, parameters, "bass_lpf_hz_fingers", { 3500, 4000, 4500, 5000, 6000 }, stepLabel, pos == 0,
              then (parameters, "bass_lpf", 0.0f, "bass_lpf_on"));
    popup.addSectionHeader ("SLAP");
    addSteps (menu, popup, parameters, "bass_lpf_hz_slap", { 8000, 9000, 9500, 10500, 12000 }, stepLabel, pos == 1,
              then (parameters, "bass_lpf", 1.0f, "bass_lpf_on"));
}

void complete (const std::vector<std::function<void()>>& actions, int result, bool targetAlive)
{
    if (result <= 0 || ! targetAlive || result > static_cast<int> (actions.size()))
        return;
    if (const auto& action = actions[static_cast<size_t> (result - 1)])
        action();
}

void show (Menu menu, juce::Component* target)
{
    // A window of its own, as every other menu of the face: inside the window it would sit under
    // the editor's OpenGL surface, which covers the window's own painting.
    auto options = juce::PopupMenu::Options();
    if (target != nullptr)
        options = options.withTargetComponent (target);
    menu.popup.showMenuAsync (options, [actions = std::move (menu.actions), safe = juce::Component::SafePointer<juce::Component> (target)] (int result) {
        complete (actions, result, safe != nullptr);
    });
}
} // namespace zephyramp::bass
