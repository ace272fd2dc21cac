// Channel switching: every channel of the lineup binds its device's tone knobs, lays and words its
// switch keys and lights them from the selector parameters; the keys move those selectors.

#include "ConsoleFixture.h"

#include "panel/ConsoleProbe.h"

#include <gtest/gtest.h>

namespace
{
using namespace consoletest;
using Probe = zephyramp::face::ConsoleProbe;

struct KeyExpect
{
    int button;
    const char* name; // the callout name
    bool lit;
};

struct ChannelExpect
{
    int channel;
    std::vector<const char*> knobs; // knob texts; knob i is bound to preamp_meas<i+1>
    std::vector<KeyExpect> keys;    // switch keys 2..7 shown
    std::vector<const char*> groups;
};

const ChannelExpect lineup[] = {
    { 0, { "BASS", "TREBLE" }, {}, {} },
    { 1, { "BASS", "MIDDLE", "TREBLE" }, { { 2, "BRIGHT", false } }, {} },
    { 2, { "BASS", "MIDDLE", "TREBLE", "PRESENCE" },
      { { 2, "VOICE 1", true }, { 3, "VOICE 2", false }, { 4, "VOICE 3", false }, { 5, "DEEP", true } },
      { "VOICE" } },
};

void expectChannel (ConsoleFixture& f, const ChannelExpect& e)
{
    auto& c = *f.face;
    const auto& layout = Probe::keyLayout (c);
    const auto& keys = Probe::keys (c);
    SCOPED_TRACE ("channel " + juce::String (e.channel));
    EXPECT_EQ (c.activeChannel(), e.channel);

    ASSERT_EQ (layout.tones.size(), e.knobs.size());
    for (size_t i = 0; i < 6; ++i)
    {
        auto& knob = *Probe::toneKnobs (c)[i];
        EXPECT_EQ (knob.isVisible(), i < e.knobs.size()) << "knob " << i;
        if (i >= e.knobs.size())
            continue;
        const auto id = "preamp_meas" + juce::String ((int) i + 1);
        EXPECT_EQ (layout.tones[i].text, e.knobs[i]);
        EXPECT_EQ (Probe::knobIds (c)[i], id);
        EXPECT_EQ (knob.getBounds(), layout.tones[i].box.toNearestInt());
        // Bound both ways to this channel's knob.
        f.parameter (id).setValueNotifyingHost (0.3f);
        EXPECT_NEAR (knob.getValue(), 0.3f, 1e-6f);
        knob.onGestureStart();
        knob.onChange (0.6f);
        knob.onGestureEnd();
        EXPECT_NEAR (f.parameter (id).getValue(), 0.6f, 1e-6f);
    }

    for (int b = 2; b < 8; ++b)
    {
        const auto found = std::find_if (e.keys.begin(), e.keys.end(), [b] (const KeyExpect& k) { return k.button == b; });
        const bool shown = found != e.keys.end();
        EXPECT_EQ (keys[(size_t) b]->isVisible(), shown) << "key " << b;
        if (! shown)
            continue;
        EXPECT_EQ (Probe::keyNames (c)[(size_t) b], found->name) << "key " << b;
        EXPECT_EQ (keys[(size_t) b]->isOn(), found->lit) << "key " << b;
        EXPECT_TRUE (keys[(size_t) b]->isEnabled());
    }
    ASSERT_EQ (layout.groupCaptions.size(), e.groups.size());
    for (size_t i = 0; i < e.groups.size(); ++i)
        EXPECT_EQ (layout.groupCaptions[i].text, e.groups[i]);
    // The filter keys stay where the face put them, whatever the channel.
    EXPECT_TRUE (keys[0]->isVisible());
    EXPECT_TRUE (keys[1]->isVisible());
    // The picture draws the same layout.
    EXPECT_TRUE (Probe::picture (c).getKeys() == layout);
}

TEST (ConsoleChannels, EachChannelBindsItsKnobsAndLaysItsKeys)
{
    ConsoleFixture f;
    expectChannel (f, lineup[1]); // the default channel
    for (const int channel : { 0, 2, 1, 2 })
    {
        f.face->selectChannel (channel);
        expectChannel (f, lineup[channel]);
    }
    // Out of range: nothing happens.
    f.face->selectChannel (3);
    f.face->selectChannel (-1);
    EXPECT_EQ (f.face->activeChannel(), 2);
}

TEST (ConsoleChannels, SwitchKeysSetTheirSelectorsAndRelight)
{
    ConsoleFixture f;
    auto& c = *f.face;
    const auto& keys = Probe::keys (c);
    c.selectChannel (2);
    auto click = [&] (int b) {
        auto& key = *keys[(size_t) b];
        // The key's own toggle: it flips and reports its new state.
        key.onToggle (! key.isOn());
    };

    click (3); // VOICE 2
    EXPECT_EQ (juce::roundToInt (f.real ("preamp_sel1")), 1);
    EXPECT_TRUE (keys[3]->isOn());
    EXPECT_FALSE (keys[2]->isOn());

    // A value key has no off value: clicking the lit one again keeps it lit and sets nothing.
    keys[3]->setOn (false); // as its own click would leave it
    keys[3]->onToggle (false);
    EXPECT_TRUE (keys[3]->isOn());
    EXPECT_EQ (juce::roundToInt (f.real ("preamp_sel1")), 1);

    click (5); // DEEP off: its off value
    EXPECT_EQ (juce::roundToInt (f.real ("preamp_sel2")), 1);
    EXPECT_FALSE (keys[5]->isOn());

    // A host moving the selector lights the key without a click.
    f.setReal ("preamp_sel1", 2.0f);
    EXPECT_TRUE (keys[4]->isOn());
    EXPECT_FALSE (keys[3]->isOn());

    c.selectChannel (1);
    click (2); // BRIGHT on
    EXPECT_EQ (juce::roundToInt (f.real ("preamp_sel1")), 1);
    EXPECT_TRUE (keys[2]->isOn());
}

TEST (ConsoleChannels, ARefreshThatChangesNothingKeepsTheAttachments)
{
    ConsoleFixture f;
    auto& c = *f.face;
    std::vector<juce::ParameterAttachment*> before;
    for (auto& link : Probe::knobLinks (c))
        before.push_back (link.get());
    c.refreshChannel();
    c.refreshChannel();
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (Probe::knobLinks (c)[i].get(), before[i]) << i;
    EXPECT_NE (before[0], nullptr);
    EXPECT_EQ (before[5], nullptr);
}

TEST (ConsoleChannels, AChannelChosenElsewhereIsFollowed)
{
    ConsoleFixture f;
    // The host moves the channel parameter; the processor's next tick switches and tells the console.
    f.setReal ("underwater_channel", 0.0f);
    f.processor->timerCallback();
    expectChannel (f, lineup[0]);

    // A MIDI program change picks the channel of its number.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::programChange (1, 2), 0);
    f.processor->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    f.processor->processBlock (buffer, midi);
    f.face->applyMidiCommands();
    expectChannel (f, lineup[2]);
    f.processor->releaseResources();
}

TEST (ConsoleChannels, AKnobTurnedRightAfterASwitchStands)
{
    // The host moves the channel; before the tick that switches, the player turns the drive and the
    // first tone knob. The channel's defaults apply first, the turned knobs keep what was turned.
    ConsoleFixture f;
    auto& c = *f.face;
    f.setReal ("underwater_channel", 2.0f);
    for (auto* knob : { &Probe::driveKnob (c), Probe::toneKnobs (c)[0].get() })
    {
        knob->onGestureStart();
        knob->onChange (0.2f);
        knob->onGestureEnd();
    }
    const float gain = f.real ("preamp_gain"), tone = f.real ("preamp_meas1");

    f.processor->timerCallback();
    EXPECT_EQ (c.activeChannel(), 2);
    EXPECT_FLOAT_EQ (f.real ("preamp_gain"), gain);
    EXPECT_FLOAT_EQ (f.real ("preamp_meas1"), tone);
    EXPECT_FLOAT_EQ (f.real ("amp_blend_wet"), 0.9f); // DRIVE's own, untouched by the player
    f.processor->timerCallback();
    EXPECT_FLOAT_EQ (f.real ("preamp_gain"), gain);
}
} // namespace
