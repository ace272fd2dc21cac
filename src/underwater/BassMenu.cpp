/*
 * Builds the bass filter menus as plain records whose actions write parameters, and opens them as
 * popups. The current parameter values are read while a record is built, so ticks and custom
 * entries show that moment and a menu has to be rebuilt to follow later changes. Choosing a step
 * sets the frequency first, then runs any follow-up, which for the switches moves the position and
 * turns the filter on. Actions keep a reference to the parameter tree, so the tree must outlive
 * the records; show additionally ties them to the target component.
 */
#include "underwater/BassMenu.h"

#include <cmath>
#include <cstdio>

namespace zephyramp::bass
{
namespace
{
using params::Key;

// getValue is normalised to 0..1, so it is converted to the parameter's own units before being
// compared with steps in Hz.
float plainValue (juce::AudioProcessorValueTreeState& parameters, Key key, float fallback)
{
    if (auto* p = params::find (parameters, key))
        return p->convertFrom0to1 (p->getValue());
    return fallback;
}

int position (juce::AudioProcessorValueTreeState& parameters, Key key)
{
    // Rounding to the nearest whole number absorbs small errors from the normalised conversion,
    // where a plain cast would turn 0.9999 into 0.
    return static_cast<int> (std::nearbyint (plainValue (parameters, key, 0.0f)));
}

// The filter is switched on last, once its frequency and switch position are in place, so it does
// not start at the previous corner.
std::function<void()> then (juce::AudioProcessorValueTreeState& parameters, Key positionKey, float at, Key onKey)
{
    return [&parameters, positionKey, at, onKey] {
        setAsGesture (parameters, positionKey, at);
        setAsGesture (parameters, onKey, 1.0f);
    };
}

/** A switch's menu: two sections of steps, the one the switch stands at active; choosing a step
    moves the switch there and turns its filter on. */
struct Section
{
    const char* header;
    Key frequency;
    std::vector<float> steps;
};

face::MenuRecord switchMenu (juce::AudioProcessorValueTreeState& parameters, Key positionKey, Key onKey, const Section (&sections)[2])
{
    face::MenuRecord menu;
    const int pos = position (parameters, positionKey);
    // The index s is also the switch position, so the order of the sections must match the
    // parameter: with the switch at 0, choosing 35 under "4 STR" sets that section's frequency to
    // 35, the position to 1 and the filter on.
    for (int s = 0; s < 2; ++s)
    {
        menu.addHeader (sections[s].header);
        addSteps (menu, parameters, sections[s].frequency, sections[s].steps, stepLabel, pos == s,
                  then (parameters, positionKey, static_cast<float> (s), onKey));
    }
    return menu;
}

// Walks submenus too and wraps each action in place. Items without an action stay empty instead of
// gaining a wrapper that would call an empty function.
void guard (std::vector<face::MenuItem>& items, const juce::Component::SafePointer<juce::Component>& target)
{
    for (auto& item : items)
    {
        guard (item.submenu, target);
        if (item.action)
            item.action = [target, action = std::move (item.action)] {
                // The safe pointer turns null when the component is deleted, which can happen
                // while the asynchronous menu is still open.
                if (target != nullptr)
                    action();
            };
    }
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
    // %g drops trailing zeros, so 18 prints as "18" and 62.5 keeps its fraction.
    char text[32];
    std::snprintf (text, sizeof (text), "%g", static_cast<double> (hz));
    return juce::String (text) + " Hz";
}

bool nearStep (float value, float step)
{
    // A step of 100 accepts 99.5 to 100.5; below 1 the tolerance stays at 0.005, so a step of 0
    // can still match.
    return std::abs (value - step) <= std::max (std::abs (step), 1.0f) * 0.005f;
}

void setAsGesture (juce::AudioProcessorValueTreeState& parameters, Key key, float value)
{
    auto* p = params::find (parameters, key);
    if (p == nullptr)
        return;
    // The begin and end calls bracket the change so that the host can treat it as one edit, for
    // instance when recording automation.
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 (value));
    p->endChangeGesture();
}

void addSteps (face::MenuRecord& menu, juce::AudioProcessorValueTreeState& parameters, Key key,
               const std::vector<float>& steps, const std::function<juce::String (float)>& label, bool active,
               std::function<void()> after)
{
    const float current = plainValue (parameters, key, 0.0f);
    bool customAdded = false, anyNear = false;
    // Every step is checked before any item is added. With steps 28 and 30, a value of 29.95 is
    // below 30 but near it, and must tick 30 rather than produce a custom entry ahead of it.
    bool nearNone = true;
    for (float s : steps)
        nearNone = nearNone && ! nearStep (current, s);

    auto addCustom = [&] {
        menu.add (label (current) + " (custom)", true, {}, false);
        customAdded = true;
    };

    for (float s : steps)
    {
        // The custom entry goes before the first larger step: 29 lands between 28 and 30.
        if (active && ! customAdded && ! anyNear && current < s && nearNone)
            addCustom();
        const bool near = nearStep (current, s);
        anyNear = anyNear || near;
        menu.add (label (s), active && near, [&parameters, key, s, after] {
            setAsGesture (parameters, key, s);
            if (after)
                after();
        });
    }
    // A value above the last step, such as 45 in a list ending at 40, has found no place in the
    // loop and goes at the end.
    if (active && ! customAdded && ! anyNear)
        addCustom();
}

// "5 STR" comes first because it is switch position 0.
face::MenuRecord hpfMenu (juce::AudioProcessorValueTreeState& parameters)
{
    return switchMenu (parameters, Key::bassHpf, Key::bassHpfOn,
                       { { "5 STR", Key::bassHpfHz5, { 18, 20, 22, 25, 28 } }, { "4 STR", Key::bassHpfHz4, { 28, 30, 32, 35, 40 } } });
}

face::MenuRecord lpfMenu (juce::AudioProcessorValueTreeState& parameters)
{
    return switchMenu (parameters, Key::bassLpf, Key::bassLpfOn,
                       { { "FINGERS", Key::bassLpfHzFingers, { 3500, 4000, 4500, 5000, 6000 } },
                         { "SLAP", Key::bassLpfHzSlap, { 8000, 9000, 9500, 10500, 12000 } } });
}

face::MenuRecord blendCrossoverMenu (juce::AudioProcessorValueTreeState& parameters)
{
    face::MenuRecord menu;
    menu.addHeader ("BLEND CROSSOVER");
    // There is no switch behind this menu, so its one section is always active and a choice needs
    // no follow-up.
    addSteps (menu, parameters, Key::ampBlendHz, { 80, 100, 120, 150, 180, 200, 250 }, stepLabel, true, {});
    return menu;
}

// With a null target the wrapped actions do nothing.
face::MenuRecord whileAlive (face::MenuRecord menu, juce::Component* target)
{
    guard (menu.items, juce::Component::SafePointer<juce::Component> (target));
    return menu;
}

void show (face::MenuRecord menu, juce::Component* target)
{
    // A window of its own, as every other menu of the face: inside the window it would sit under
    // the editor's OpenGL surface, which covers the window's own painting. It opens at the target's
    // place on the screen but not scaled with it: the face's stage is drawn smaller than its
    // design, and a menu scaled with a control on it would set its text at that scale.
    auto options = juce::PopupMenu::Options();
    if (target != nullptr)
        options = options.withTargetScreenArea (target->getScreenBounds());
    toPopup (whileAlive (std::move (menu), target)).showMenuAsync (options);
}
} // namespace zephyramp::bass
