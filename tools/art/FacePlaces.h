#pragma once

// Where the product face puts its controls on the console's 1672 x 941 stage, in design units
// (x, y, width, height). These are the numbers the product editor hands the console in its Places
// and the positions it gives its own widgets; the art is drawn around them: the wells, bezels,
// scales and legends here, the moving parts by the widgets over the art. Keep this the one table
// the art tool and the art test read, and check it against the editor when either changes.

#include <array>

namespace zephyramp::art
{
struct Box
{
    float x, y, w, h;
    constexpr float right() const { return x + w; }
    constexpr float bottom() const { return y + h; }
    constexpr float cx() const { return x + w / 2.0f; }
    constexpr float cy() const { return y + h / 2.0f; }
};

struct Spot
{
    float x, y;
};

namespace places
{
// The stage, and the windscreen's bounds: the scene draws under the whole dashboard picture.
inline constexpr Box stage { 0, 0, 1672, 941 };

// ---- upper tier -------------------------------------------------------------------------------
inline constexpr Box tunerGlass { 44, 698.5f, 446, 38 };     // gate-learn glass over the tuner strip
inline constexpr Box tunerStrip { 50, 701.5f, 434, 32 };     // the tuner face (drawn as a strip)
inline constexpr Box gateLegend { 552, 670, 116, 28 };       // GATE legend (opens the gate menu)
inline constexpr Box versionLegend { 670, 670, 76, 28 };     // version badge legend
inline constexpr Box makerPlate { 550, 700.5f, 196, 30 };    // maker name plate (text by the cabin)
inline constexpr Box emblemMark { 799, 661.5f, 74, 74 };     // the embossed maker logo
inline constexpr std::array<Spot, 8> emblemOutline { { { 790, 645 }, { 882, 645 }, { 897, 662 }, { 897, 735 },
                                                       { 880, 752 }, { 792, 752 }, { 775, 735 }, { 775, 662 } } };
inline constexpr Box presetLegend { 926, 670, 110, 28 };     // PRESET legend (opens the preset menu), clear of CPU
inline constexpr Box loadLegend { 1050, 670, 72, 28 };       // CPU load legend
inline constexpr Box productPlate { 926, 700.5f, 196, 30 };  // product name plate (text by the cabin)
inline constexpr Box historyArea { 1182, 692, 459, 52 };     // the six history and register keys' area
inline constexpr std::array<Box, 6> keys { { { 1195, 703.5f, 74, 30 },    // UNDO
                                             { 1285, 703.5f, 74, 30 },    // REDO
                                             { 1375, 703.5f, 48, 30 },    // register A
                                             { 1439, 703.5f, 48, 30 },    // register B
                                             { 1503, 703.5f, 48, 30 },    // register C
                                             { 1567, 703.5f, 48, 30 } } }; // register D

// ---- lower tier: captions -----------------------------------------------------------------------
inline constexpr float labelLine = 778;                      // centre line of the cabin's control labels
inline constexpr float driveLabelX = 465, blendLabelX = 564, compLabelX = 331;  // DRIVE, BLEND, COMP
inline constexpr float octLabelX = 993, chrLabelX = 1068, revLabelX = 1143;     // OCT, CHR, REV
inline constexpr float labelHeight = 19.59375f, driveLabelHeight = 24.4921875f;

// ---- input column ---------------------------------------------------------------------------------
inline constexpr Box inFaderTrack { 62, 779.5f, 16, 88 };    // input fader track
inline constexpr Box inFader { 50, 779.5f, 40, 88 };         // the console's input fader
inline constexpr Box inMeterWell { 107, 779.5f, 14, 88 };    // input meter well
inline constexpr Box inMeter { 109, 783.5f, 10, 80 };        // the console's input meter
inline constexpr Box inClipLamp { 107, 763.5f, 14, 14 };     // input clip lamp
inline constexpr Box inTrimReadout { 40, 868, 104, 26 };     // in_trim readout
inline constexpr Box inBox { 46, 894, 92, 26 };              // box of the INPUT legend
inline constexpr Box gateLamp { 52, 900, 14, 14 };           // gate lamp, at the left of the INPUT box
inline constexpr Box inLegend { 70, 895, 64, 24 };           // "GATE" beside it (opens the gate menu)

// ---- channel lever ----------------------------------------------------------------------------------
inline constexpr Box lever { 188, 797, 104, 122 };           // the channel lever PARK / CLEAN / DIRT / DRIVE
inline constexpr std::array<float, 4> leverStops { 815.5f, 844.2f, 872.9f, 901.5f }; // detent y, handle centre
inline constexpr float leverHandleX = 214;                   // handle centre x; the handle is 44 x 28
inline constexpr float leverLabelLeft = 247, leverLabelWidth = 39; // detent names start here, squeezed to 39

// ---- compressor ---------------------------------------------------------------------------------------
inline constexpr Box compTrack { 323, 810.55f, 16, 78.5f };  // COMP fader track
inline constexpr Box compFader { 311, 811, 40, 78 };         // COMP column fader
inline constexpr Box squeezeWell { 349, 810.55f, 14, 78.5f }; // gain-reduction column well
inline constexpr Box squeeze { 351, 815, 10, 70 };           // gain-reduction column
inline constexpr Box compReadout { 289, 888, 84, 26 };       // comp_threshold readout

// ---- drive ----------------------------------------------------------------------------------------------
inline constexpr Box driveKnob { 416.5f, 801.3f, 97, 97 };   // the drive knob
inline constexpr Spot driveCentre { 465, 849.8f };           // its ring centre
inline constexpr float driveRingRadius = 52.5f, driveRingThickness = 3; // ring of size 112
inline constexpr Box driveReadout { 405, 903.5f, 120, 26 };  // preamp_gain readout

// ---- blend --------------------------------------------------------------------------------------------------
inline constexpr Box blendTrack { 556, 810.55f, 16, 78.5f }; // BLEND fader track
inline constexpr Box blendFader { 544, 811, 40, 78 };        // BLEND column fader
inline constexpr Box blendReadout { 522, 888, 84, 26 };      // amp_blend_wet readout

// ---- channel knobs --------------------------------------------------------------------------------------------
inline constexpr Box toneRow { 653.5f, 805.8f, 261, 80 };    // knob row; pitch 90, knob cell 80
inline constexpr std::array<Spot, 3> toneCentres { { { 694, 845.8f }, { 784, 845.8f }, { 874, 845.8f } } };
inline constexpr float toneRingRadius = 36.5f, toneRingThickness = 2.5f;
inline constexpr Box spareKnob { 751, 813, 66, 66 };         // dimmed middle knob of two-knob devices
inline constexpr std::array<Box, 3> knobReadouts { { { 644, 888, 100, 26 }, { 734, 888, 100, 26 }, { 824, 888, 100, 26 } } };

// ---- effects --------------------------------------------------------------------------------------------------------
inline constexpr Box octaveFader { 971, 811, 44, 78 };       // OCT column fader
inline constexpr Box chorusFader { 1046, 811, 44, 78 };      // CHR column fader
inline constexpr Box reverbFader { 1121, 811, 44, 78 };      // REV column fader
inline constexpr Box octaveReadout { 948, 888, 90, 26 };
inline constexpr Box chorusReadout { 1023, 888, 90, 26 };
inline constexpr Box reverbReadout { 1098, 888, 90, 26 };

// ---- cabinet ----------------------------------------------------------------------------------------------------------
inline constexpr Box cabinetTitle { 1232, 768, 244, 20 };    // strip above the screen: the CAB name readout
inline constexpr Box cabinetScreen { 1232, 791.5f, 244, 38 }; // the cabinet screen
inline constexpr Box cabinetSlider { 1244, 791.5f, 220, 38 }; // the slot slider inside it
inline constexpr Box stringsTrack { 1328, 843.2f, 52, 28 };  // 4 STR / 5 STR switch track
inline constexpr Box touchTrack { 1328, 884.9f, 52, 28 };    // FING / SLAP switch track
inline constexpr float switchLabelWidth = 48;                // side labels, 3 units off each end

// ---- output column ------------------------------------------------------------------------------------------------------
inline constexpr Box outMeterWell { 1551, 779.5f, 14, 88 };  // output meter well
inline constexpr Box outMeter { 1553, 783.5f, 10, 80 };      // the console's output meter
inline constexpr Box outFaderTrack { 1594, 779.5f, 16, 88 }; // output fader track
inline constexpr Box outFader { 1582, 779.5f, 40, 88 };      // the console's output fader
inline constexpr Box outClipLamp { 1551, 763.5f, 14, 14 };   // output clip lamp
inline constexpr Box outTrimReadout { 1528, 868, 104, 26 };  // out_trim readout
inline constexpr Box outBox { 1534, 894, 92, 26 };           // box of the OUTPUT legend
inline constexpr Box limiterLamp { 1540, 900, 14, 14 };      // limiter lamp, at the left of the OUTPUT box
inline constexpr Box outLegend { 1558, 895, 64, 24 };        // the limiter door "LIMIT" beside it (opens the output menu)

// ---- column faders of the face: cap 16 long, squashed to half its height, travel in 6 steps (4 for BLEND)
inline constexpr float faderCapLength = 16, faderCapScale = 0.5f;

struct Named
{
    const char* name;
    Box box;
};

// Every control and legend place above: the dashboard is fully opaque under all of them.
inline constexpr Named everyPlace[] {
    { "tuner glass", tunerGlass },       { "gate legend", gateLegend },       { "version", versionLegend },
    { "maker plate", makerPlate },       { "emblem", emblemMark },            { "preset legend", presetLegend },
    { "load legend", loadLegend },       { "product plate", productPlate },   { "history keys", historyArea },
    { "input fader", inFader },          { "input meter", inMeterWell },      { "input clip lamp", inClipLamp },
    { "input trim", inTrimReadout },     { "input legend", inBox },           { "gate lamp", gateLamp },
    { "lever", lever },                  { "comp fader", compFader },         { "squeeze", squeezeWell },
    { "comp readout", compReadout },     { "drive knob", driveKnob },         { "drive readout", driveReadout },
    { "blend fader", blendFader },       { "blend readout", blendReadout },   { "knob row", toneRow },
    { "knob readout 1", knobReadouts[0] }, { "knob readout 2", knobReadouts[1] }, { "knob readout 3", knobReadouts[2] },
    { "octave fader", octaveFader },     { "chorus fader", chorusFader },     { "reverb fader", reverbFader },
    { "octave readout", octaveReadout }, { "chorus readout", chorusReadout }, { "reverb readout", reverbReadout },
    { "cabinet title", cabinetTitle },   { "cabinet screen", cabinetScreen }, { "strings switch", stringsTrack },
    { "touch switch", touchTrack },      { "output meter", outMeterWell },    { "output fader", outFader },
    { "output clip lamp", outClipLamp }, { "output trim", outTrimReadout },   { "output legend", outBox },
    { "limiter lamp", limiterLamp },
};
} // namespace places

// ---- the art files --------------------------------------------------------------------------------------------------------
namespace sizes
{
inline constexpr int dashboardWidth = 1672, dashboardHeight = 941; // the stage, one pixel a design unit
inline constexpr int driveKnob = 320, toneKnob = 256;              // square knob pictures
inline constexpr int capWidth = 96, capHeight = 120;               // fader cap, squashed to half on the face
inline constexpr int cellWidth = 1024, cellHeight = 576;           // one heading of the visiting vehicle
inline constexpr int atlasColumns = 4, atlasRows = 4;
inline constexpr double pxPerMetre = 128;
} // namespace sizes

// How the scene reads the dashboard (its glass cells and panel blocks).
namespace masks
{
inline constexpr int glassStep = 4;                        // one glass cell per 4 x 4 pixels
inline constexpr int panelStep = 8, panelInner = 24, panelOuter = 1; // panel mask blocks and margins
} // namespace masks
} // namespace zephyramp::art
