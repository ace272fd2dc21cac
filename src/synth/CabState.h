#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace cabir
{

// A cabinet recipe: which catalogue cabinet, its back, speaker voicing and cone, room, horn,
// two microphones, how they mix, and an output EQ. A plain value; nothing is clamped or checked
// in memory, the ranges apply only where a recipe document is read (see Recipe.h).
struct State
{
    struct Mic
    {
        bool on = true;
        std::string model;       // microphone id of the cabinet's catalogue; empty = the cabinet's default
        double x = -0.3;         // offset from the first driver's centre, in cone radii
        double y = 0.0;
        double distance = 0.05;  // metres from the baffle
        double angle = 0.0;      // degrees of tilt towards the first driver's centre

        bool operator== (const Mic& o) const
        {
            return on == o.on && model == o.model && x == o.x && y == o.y
                && distance == o.distance && angle == o.angle;
        }
    };

    struct Bell
    {
        double hz = 1000.0;
        double db = 0.0;
        double q = 1.0;

        bool operator== (const Bell&) const = default;
    };

    struct Eq
    {
        bool on = false;
        double high_pass = 0.0;        // Hz; 0 = none
        double low_pass = 0.0;         // Hz; 0 = none
        int32_t high_pass_slope = 12;  // dB per octave: 6, 12, 24 or 48
        int32_t low_pass_slope = 12;
        std::array<Bell, 3> bell { Bell { 250.0, 0.0, 1.0 }, Bell { 800.0, 0.0, 1.0 }, Bell { 3500.0, 0.0, 1.0 } };

        bool operator== (const Eq& o) const
        {
            if (! (on == o.on && high_pass == o.high_pass && low_pass == o.low_pass
                   && high_pass_slope == o.high_pass_slope && low_pass_slope == o.low_pass_slope))
                return false;
            return bell == o.bell;
        }
    };

    static Mic defaultMicB()
    {
        Mic m;
        m.on = false;
        m.model = "u87";
        m.x = 0.4;
        m.distance = 0.25;
        return m;
    }

    std::string box;        // cabinet id of the bass or guitar panel catalogue
    int32_t back = -1;      // -1 own, 0 closed, 1 ported, 2 open, 3 half
    std::string speaker;    // voicing id; empty = the cabinet's own
    bool wall = false;      // a reflecting wall behind the cabinet
    std::string cone;       // "paper" or empty
    std::string room;       // room id; empty = none
    bool horn = true;
    double horn_db = 0.0;
    Mic a;
    Mic b = defaultMicB();
    double blend = 0.5;     // share of microphone b
    bool align = true;
    bool invert = false;    // polarity of microphone b
    double shift = 0.0;     // ms; positive delays b, negative delays a
    Eq eq;

    // Field by field, in declaration order.
    bool operator== (const State& o) const
    {
        return box == o.box && back == o.back && speaker == o.speaker && wall == o.wall && cone == o.cone
            && room == o.room && horn == o.horn && horn_db == o.horn_db && a == o.a && b == o.b
            && blend == o.blend && align == o.align && invert == o.invert && shift == o.shift && eq == o.eq;
    }
};

} // namespace cabir
