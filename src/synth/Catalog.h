#pragma once

#include "synth/CabState.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// The panel catalogues: which cabinets, microphones and voicings a recipe may name, with each
// cabinet's baffle geometry, default microphone and own back. Built once on first use (thread-safe)
// and read without locks afterwards.
namespace cabir
{

struct RecipeParse;

struct Catalog
{
    struct Point
    {
        float x = 0.0f;
        float y = 0.0f;
    };

    struct Cabinet
    {
        std::string cabinetId;
        int32_t family = 0;
        float baffleWidth = 0.0f;   // metres
        float baffleHeight = 0.0f;
        std::vector<Point> drivers; // centres from the baffle centre, x right, y up
        float driverRadius = 0.0f;
        bool hasHorn = false;
        float hornX = 0.0f, hornY = 0.0f;
        bool hasPort = false;
        float portX = 0.0f, portY = 0.0f;
        std::string defaultMic;
        bool hornOn = true;         // horn switched on when the cabinet is picked
        std::string ownVoicing;     // guitar only
    };

    std::vector<Cabinet> cabinets;
    std::vector<std::vector<std::string>> cabinetGroups;
    std::vector<std::string> micIds;
    std::vector<std::string> micCodes;   // parallel to micIds
    std::vector<std::string> closedBacks;
    std::vector<std::string> openBacks;
    std::vector<std::string> voicingIds;
    std::vector<std::string> voicingLabels;
    std::vector<std::string> halfBacks;
    std::vector<int32_t> backOrder;
    bool offersCone = false;
    std::string coneId;
    float panelFigures[2] = { 0.0f, 0.0f };
    std::vector<std::string> roomIds;
    std::vector<std::string> roomLabels;
    float pitRedDb = 0.0f;
    float combTopRedDb = 0.0f;
    std::string title;
    const char* helpText = "";
    bool isGuitar = false;

    // Exact, case-sensitive comparison of the id.
    bool hasCabinet (const std::string& boxId) const;
    // Position of a cabinet id, or -1.
    int indexOf (const std::string& boxId) const;
    // The cabinet's own back: 0 closed, 1 ported, 2 open, 3 half.
    int32_t ownBack (const Cabinet& cabinet) const;

    // True when the microphone's model is empty or one of the ids.
    static bool hasMic (const std::vector<std::string>& micIds, const State::Mic& mic);
};

const Catalog& bassCatalog();
const Catalog& guitarCatalog();

// The short upper-case line printed after "CAB: "; empty for an invalid parse. Reads the bass
// catalogue only: any other box prints its id unchanged.
juce::String caption (const RecipeParse& parsed);

// The microphone part of a caption: the model, else the default microphone of the bass cabinet at
// the position (-1 for none), in upper case.
std::string micCaption (const State::Mic& mic, int bassCabinet);

} // namespace cabir
