#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace zephyramp::face
{
/** The computed layout of one channel's tone knobs and keys on the 1672 x 941 stage, a plain
    value. Two layouts are equal when every field is (floats exactly, texts by content), so the
    console can tell when the picture must be redrawn. */
struct KeyLayout
{
    struct Tone
    {
        juce::Rectangle<float> box;   // the knob
        juce::Rectangle<float> label; // its caption
        juce::String text;            // the knob's name, upper case
        int tone = 0;                 // the knob's index
        juce::String param;           // the parameter id it controls
        std::vector<float> curve;     // 40 values in 0..1; empty without a tone control

        bool operator== (const Tone& other) const
        {
            return box == other.box && label == other.label && text == other.text && tone == other.tone
                   && param == other.param && curve == other.curve;
        }
    };

    struct Key
    {
        juce::Rectangle<float> box;
        juce::Rectangle<float> label;
        juce::String text;
        bool live = true;      // false for a dead key
        bool capsOnly = false; // the caption sits on the key itself

        bool operator== (const Key& other) const
        {
            return box == other.box && label == other.label && text == other.text && live == other.live
                   && capsOnly == other.capsOnly;
        }
    };

    struct Caption
    {
        juce::Rectangle<float> box;
        juce::String text;

        bool operator== (const Caption& other) const { return box == other.box && text == other.text; }
    };

    std::vector<Tone> tones;
    float toneScale = 1.0f;
    float toneExtra = 16.0f;
    std::vector<Key> keys; // the filter keys first, then the switch keys
    std::vector<Caption> groupCaptions;
    int firstSwitch = 2;
    juce::Rectangle<float> frame; // empty when there is no plate behind the switch keys
    float keyScale = 1.0f;

    bool operator== (const KeyLayout& other) const
    {
        return tones == other.tones && toneScale == other.toneScale && toneExtra == other.toneExtra && keys == other.keys
               && groupCaptions == other.groupCaptions && firstSwitch == other.firstSwitch && frame == other.frame
               && keyScale == other.keyScale;
    }
    bool operator!= (const KeyLayout& other) const { return ! (*this == other); }
};
} // namespace zephyramp::face
