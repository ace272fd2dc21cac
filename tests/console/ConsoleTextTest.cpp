// The console's text rules: level callouts, CPU and memory readouts, tap tempo, the exported
// capture's clock suffix and name, the product caption and the cabinet file test.

#include "panel/ConsoleText.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace
{
using namespace zephyramp::face;

// Rounding to one decimal comes before the sign is chosen: -0.04 becomes "0.0 dB" without a minus,
// while -0.06 reaches "-0.1 dB". Positive results carry a plus, and NaN reads as zero.
TEST (ConsoleText, LevelsNeverShowASignedZero)
{
    const std::pair<float, const char*> cases[] = {
        { 3.24f, "+3.2 dB" }, { 0.03f, "0.0 dB" }, { -6.0f, "-6.0 dB" }, { -0.04f, "0.0 dB" }, { -0.0f, "0.0 dB" },
        { 0.0499f, "0.0 dB" }, { -0.0499f, "0.0 dB" }, { 3.5f, "+3.5 dB" }, { -12.0f, "-12.0 dB" }, { 24.0f, "+24.0 dB" },
        { -0.06f, "-0.1 dB" }, { std::numeric_limits<float>::quiet_NaN(), "0.0 dB" },
    };
    for (const auto& [db, text] : cases)
        EXPECT_EQ (levelText (db), text) << db;
}

TEST (ConsoleText, CpuReadoutBands)
{
    Ink ink;
    ink.leastAlpha = 0.9f;
    // A fully transparent colour stands for no reading colour, which makes loadColour choose from
    // the ink instead.
    const juce::Colour none { 0x00000000u }, reading { 0xff336699u };
    EXPECT_EQ (loadColour (80.5f, ink, none), ink.state);
    EXPECT_EQ (loadColour (80.0f, ink, none), ink.values); // 80 takes the band above 50
    // With a reading colour, 80 is no longer a plain band: the result is halfway from that colour
    // to ink.state.
    EXPECT_EQ (loadColour (80.0f, ink, reading), reading.interpolatedWith (ink.state, 0.5f));
    EXPECT_EQ (loadColour (50.0f, ink, none), ink.words.withAlpha (0.9f)); // 50 takes the lowest band
    EXPECT_EQ (loadColour (10.0f, ink, reading), reading);
    ink.leastAlpha = 0.0f;
    EXPECT_EQ (readingFallback (ink), ink.words.withAlpha (0.85f));
    EXPECT_EQ (loadText (37.4f), "37%");
    EXPECT_EQ (loadText (99.6f), "100%");
}

TEST (ConsoleText, MemoryReadout)
{
    // The unit changes at 1000, not at 1024.
    EXPECT_EQ (memoryText (999.4), "999 MB");
    EXPECT_EQ (memoryText (1000.0), "1.0 GB");
    EXPECT_EQ (memoryText (2048.0), "2.0 GB");
    EXPECT_GT (residentMegabytes(), 1.0); // this process
}

TEST (ConsoleText, TapTempoFromTheLastIntervals)
{
    // Intervals are milliseconds and the tempo is 60000 divided by their mean, so 437.5 gives
    // 137.14, shown as 137. No intervals give 0, which lies outside the held range of 40 to 240
    // and so can't be mistaken for a tempo.
    const std::pair<std::vector<double>, int> cases[] = {
        { { 500, 500, 500 }, 120 },
        { { 400 }, 150 },
        { { 1600 }, 40 },  // 37.5 rounds to 38, held at 40
        { { 200 }, 240 },  // 300 held at 240
        { { 500, 500, 500, 250 }, 137 }, // the last four of 500, 500, 500, 500, 250: 437.5 ms
        { {}, 0 },
    };
    for (const auto& [intervals, bpm] : cases)
        EXPECT_EQ (tapTempo (intervals), bpm);
}

TEST (ConsoleText, CaptureClockAndFileName)
{
    // Degrees of knob travel: the middle of the sweep is 12 o'clock, 30 units an hour.
    const std::pair<double, const char*> positions[] = { { 150, "-12h" }, { 0, "-7h" }, { 165, "-12h30" }, { 300, "-5h" }, { 45, "-8h30" } };
    // Position 45 is 105 units before the middle, 3.5 hours back from 12, hence 8h30; 300 is five
    // hours past it, hence 5h.
    for (const auto& [value, suffix] : positions)
        EXPECT_EQ (clockSuffix (clockHours (value, 300)), suffix) << value;
    // Zero and negative hours mean no clock position and give no suffix, so clockHours must return
    // something above zero for the middle of the sweep.
    EXPECT_EQ (clockSuffix (0.0), "");
    EXPECT_EQ (clockSuffix (-1.0), "");
    EXPECT_EQ (clockSuffix (1.0 / 120.0), "-12h"); // half a minute rounds to the even 0
    EXPECT_EQ (captureFileName ("MarigoldBass", "Amp A", 0.5), "MarigoldBass-NamA2-Amp A-12h30.nam");
    EXPECT_EQ (captureFileName ("MarigoldBass", "dirt-g5", 0.0), "MarigoldBass-NamA2-dirt-g5.nam");
}

TEST (ConsoleText, SpacedUpperAndCabinetCandidates)
{
    EXPECT_EQ (spacedUpper ("MarigoldBass"), "MARIGOLD BASS");
    // A space goes only where a capital follows a lower-case letter, so a run of capitals stays
    // whole.
    EXPECT_EQ (spacedUpper ("ABCdef"), "ABCDEF");
    EXPECT_EQ (spacedUpper ("harrowBassX"), "HARROW BASS X");

    mbtest::TempDir dir;
    const juce::File root (dir.path().string());
    // Every file holds just "x", so the candidate test can't depend on valid audio or archive
    // content.
    for (const char* name : { "a.wav", ".hidden.wav", "B.WAV", "c.aiff", "d.txt", ".pack.zip", "e.zip" })
        root.getChildFile (name).replaceWithText ("x");
    root.getChildFile ("folder").createDirectory();
    // A leading dot rules out a wav but not a zip, the extension's case is ignored, and a path
    // that doesn't exist is refused despite its wav name.
    const std::pair<const char*, bool> cases[] = {
        { "a.wav", true }, { ".hidden.wav", false }, { "B.WAV", true }, { "c.aiff", true }, { "d.txt", false },
        { ".pack.zip", true }, { "e.zip", true }, { "folder", true }, { "missing.wav", false },
    };
    for (const auto& [name, candidate] : cases)
        EXPECT_EQ (isCabinetCandidate (root.getChildFile (name)), candidate) << name;
}
} // namespace
