// The console's helpers and bindings by key reach the parameters their ids name, both ways, and
// leave a key the product lacks unbound.

#include "ConsoleFixture.h"
#include "panel/ConsoleProbe.h"

#include <gtest/gtest.h>

namespace
{
using namespace consoletest;
using zephyramp::params::Key;
using Probe = zephyramp::face::ConsoleProbe;

TEST (ConsoleKeys, HelpersByKeyReachTheParameterOfTheId)
{
    ConsoleFixture f;
    auto& c = *f.face;
    EXPECT_EQ (Probe::parameter (c, Key::inTrim), Probe::parameter (c, "in_trim"));
    Probe::setReal (c, Key::inTrim, -6.5f);
    EXPECT_FLOAT_EQ (f.real ("in_trim"), -6.5f);
    EXPECT_FLOAT_EQ (Probe::realValue (c, Key::inTrim), -6.5f);

    // The bass product has no drive stage.
    EXPECT_EQ (Probe::parameter (c, Key::driveGain), nullptr);
    EXPECT_FLOAT_EQ (Probe::realValue (c, Key::driveGain, 7.0f), 7.0f);
    Probe::setReal (c, Key::driveGain, 1.0f);
}

TEST (ConsoleKeys, BindingsByKeyFollowTheParameterBothWays)
{
    // The widgets outlive the console, whose bindings hold them.
    face::PlateSlider slider (nullptr, {}, {}, 0);
    face::PushButton gate ("GATE");
    ConsoleFixture f;
    auto& c = *f.face;

    float heard = 0.0f;
    ASSERT_NE (c.follow (Key::outTrim, [&] (float v) { heard = v; }), nullptr);
    auto link = Probe::attach (c, slider, Key::outTrim);
    ASSERT_NE (link, nullptr);
    f.setReal ("out_trim", 12.0f);
    EXPECT_FLOAT_EQ (heard, 12.0f);
    EXPECT_NEAR (slider.getValue(), 0.75f, 1.0e-6f);
    slider.onGestureStart();
    slider.onChange (0.25f);
    slider.onGestureEnd();
    EXPECT_FLOAT_EQ (f.real ("out_trim"), -12.0f);
    EXPECT_FLOAT_EQ (heard, -12.0f);

    Probe::bindButton (c, gate, Key::gateOn);
    f.setReal ("gate_on", 1.0f);
    EXPECT_TRUE (gate.isOn());
    gate.onToggle (false);
    EXPECT_FLOAT_EQ (f.real ("gate_on"), 0.0f);
    EXPECT_FALSE (gate.isOn());

    face::PushButton drive ("DRIVE");
    Probe::bindButton (c, drive, Key::driveOn);
    EXPECT_FALSE (drive.onToggle) << "a key the product lacks leaves the key unbound";
    EXPECT_EQ (c.follow (Key::driveGain, [] (float) {}), nullptr);
    EXPECT_EQ (Probe::attach (c, slider, Key::driveGain), nullptr);
}
} // namespace
