/*
 * Writes three small rigs to disk as JSON and Linear captures, and builds the lineup and product
 * records that play them. The rig ids join the two halves: writeRig stores one in each rig.json,
 * and testLineup puts the same id on the matching channel. The records don't write the files, so a
 * program that needs the devices on disk calls writeTestDevices itself. Both records are copies of
 * the Marigold Bass ones, made on first use and kept for the life of the process.
 */
#include "TestDevices.h"

#include "TestFace.h"

#include "appkit/ProductFolders.h"
#include "product/MarigoldBass.h"

namespace facetest
{
using namespace zephyramp;

// The receptive field is taken from the number of taps, so it can't disagree with the weights.
// Taps { 0.9, 0.05 } give a field of 2 and the weights 0.900000,0.050000.
juce::String linearCapture (const std::vector<float>& taps)
{
    juce::StringArray weights;
    for (float t : taps)
        weights.add (juce::String (t, 6));
    return R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":)" + juce::String ((int) taps.size())
           + R"(,"bias":false},"weights":[)" + weights.joinIntoString (",") + R"(],"sample_rate":48000})";
}

namespace
{
// Name and type go into the JSON unescaped, so neither may hold a quote or a backslash.
juce::String tone (const char* name, const char* type, double hz)
{
    return juce::String (R"({"name":")") + name + R"(","sweep":100,"reference":"50","default":"50","sections":[{"type":")" + type
           + R"(","hz":)" + juce::String (hz) + R"(,"q":0.7,"range_db":[-12,12]}]})";
}

// The two switch lists run in parallel: entry i of switchValues holds the values of switch i,
// parted by bars.
void writeRig (const juce::String& folderName, const juce::String& rigId, const juce::StringArray& switches,
               const juce::StringArray& switchValues, const juce::StringArray& tones)
{
    const auto rig = appDataFolder ("MarigoldBass").getChildFile ("Devices").getChildFile (folderName);
    rig.createDirectory();
    juce::StringArray controls { R"({"name":"Gain","role":"gain","sweep":10,"values":["0","1","2","3","4","5","6","7","8","9","10"]})" };
    juce::String extra;
    for (int i = 0; i < switches.size(); ++i)
    {
        juce::StringArray values;
        values.addTokens (switchValues[i], "|", {});
        juce::StringArray quoted;
        for (const auto& v : values)
            quoted.add ("\"" + v + "\"");
        controls.add (R"({"name":")" + switches[i] + R"(","role":"generic","values":[)" + quoted.joinIntoString (",") + "]}");
        // Both captures are filed under the first value of each switch. "Bright" with "Off|On"
        // adds ,"Bright":"Off", and the leading comma lets it follow the Gain setting directly.
        extra << R"(,")" << switches[i] << R"(":")" << values[0] << "\"";
    }
    const auto files = R"([{"file":"low.nam","settings":{"Gain":"2")" + extra + R"(}},{"file":"high.nam","settings":{"Gain":"8")" + extra + "}}]";
    rig.getChildFile ("rig.json").replaceWithText (R"({"format":"zephyrrig","rig_id":")" + rigId + R"(","name":")" + folderName
                                                   + R"(","chain":[{"kind":"nam","controls":[)" + controls.joinIntoString (",")
                                                   + R"(],"files":)" + files + R"(,"tone":[)" + tones.joinIntoString (",") + "]}]}");
    // Different taps make the captures tell apart: their gains at DC are 0.95 and 0.7.
    rig.getChildFile ("low.nam").replaceWithText (linearCapture ({ 0.9f, 0.05f }));
    rig.getChildFile ("high.nam").replaceWithText (linearCapture ({ 0.5f, 0.3f, -0.1f }));
}
} // namespace

void writeTestDevices()
{
    writeRig ("Test Clean", testRigIds[0], {}, {}, { tone ("Bass", "low_shelf", 120), tone ("Treble", "high_shelf", 3000) });
    writeRig ("Test Dirt", testRigIds[1], { "Bright" }, { "Off|On" },
              { tone ("Bass", "low_shelf", 120), tone ("Middle", "bell", 700), tone ("Treble", "high_shelf", 3000) });
    writeRig ("Test Drive", testRigIds[2], { "Voice", "Deep" }, { "1|2|3", "On|Off" },
              { tone ("Bass", "low_shelf", 100), tone ("Middle", "bell", 800), tone ("Treble", "high_shelf", 2500),
                tone ("Presence", "high_shelf", 6000) });
}

const channels::Lineup& testLineup()
{
    static const channels::Lineup lineup = [] {
        // Changes a copy, so the product's own lineup stays as it is. The limit of 3 is the length
        // of testRigIds, and further channels keep their models.
        auto l = underwater::lineup();
        for (size_t i = 0; i < l.channels.size() && i < 3; ++i)
            l.channels[i].modelId = testRigIds[i];
        return l;
    }();
    return lineup;
}

const Product& testProduct()
{
    static const Product product = [] {
        auto p = underwater::product;
        p.makeEditor = &makeTestFace;
        p.lineup = &testLineup;
        return p;
    }();
    return product;
}
} // namespace facetest
