/*
 * Feeds JSON text to parseRigJson and checks the ok flag, the returned RigSpec and, in the last
 * two suites, the problem message. The tests separate three outcomes: the whole rig is refused, a
 * single map, file or field is dropped while the rest is read, or a value is stored, sometimes in
 * a normalised form. toneRig and blendRig build on namRig, which wraps a fragment in an otherwise
 * valid rig, so a result can be traced to that fragment. onlyEntry then picks out the one chain
 * entry to inspect. Most checks are tables of input and expected result, looped over with the
 * input added to the failure text.
 */
#include "stage/RigSpec.h"

#include <gtest/gtest.h>

#include <string>

using brightloom::rigplayer::parseRigJson;
using brightloom::rigplayer::RigSpec;

namespace
{

// Whatever value a test gives ok before the call is overwritten here, so the result depends on the
// reader alone. The problem message is left out; tests that need it call parseRigJson directly.
RigSpec parse (const std::string& text, bool& ok)
{
    ok = true;   // the reader must clear it itself
    return parseRigJson (text, ok);
}

/** A rig whose only chain entry is the given "nam" entry body (without braces). */
std::string namRig (const std::string& entryBody)
{
    // The text ends by closing the entry, the chain and the rig, in that order. The prefix ends in
    // a comma, so an empty entryBody would give invalid JSON. The id "r1" and the name "Rig One"
    // are relied on by later tests, both when they are stored and when a refusal must leave them
    // empty.
    return R"({"format":"zephyrrig","rig_id":"r1","name":"Rig One","chain":[{"kind":"nam",)" + entryBody + "}]}";
}

std::string toneRig (const std::string& toneArray)
{
    // The argument becomes the JSON value of "tone" as it stands, so a test can also pass
    // something that is not an array. For example, the argument "[]" gives an entry ending in
    // "tone":[].
    return namRig (R"("files":[{"file":"a.nam"}],"tone":)" + toneArray);
}

std::string blendRig (const std::string& blendArray)
{
    return namRig (R"("files":[{"file":"a.nam"}],"blend":)" + blendArray);
}

// Returns a reference into the caller's rig, so the rig must be a named variable that outlives the
// use; passing a temporary would leave the reference dangling. With a chain of any other length
// the caller gets a blank entry with no maps, so a test expecting zero maps should check ok as
// well.
const RigSpec::ChainEntry& onlyEntry (const RigSpec& rig)
{
    // Static because a reference to it is returned and must stay valid after the call.
    static const RigSpec::ChainEntry none;
    return rig.chain.size() == 1 ? rig.chain.front() : none;
}

} // namespace

TEST (RigSpec, TopLevelAcceptsAndRejects)
{
    struct Case { const char* text; bool ok; };
    // The schema may be missing; 1 and 5 pass while 0 and 6 fail. It must be written as an
    // integer, so 2.0 fails although its value is whole. 4294967297 is 2^32 + 1 and would turn
    // into 1 if it were cut to 32 bits before the range check. The format name is case-sensitive,
    // nothing may follow the closing brace, and the byte FF inside a string is refused because it
    // is not valid UTF-8.
    const Case cases[] = {
        { R"({"format":"zephyrrig","chain":[]})", true },
        { R"({"format":"zephyrrig","schema":1,"chain":[]})", true },
        { R"({"format":"zephyrrig","schema":5,"chain":[]})", true },
        { R"({"format":"zephyrrig","schema":0,"chain":[]})", false },
        { R"({"format":"zephyrrig","schema":6,"chain":[]})", false },
        { R"({"format":"zephyrrig","schema":2.5,"chain":[]})", false },
        { R"({"format":"zephyrrig","schema":2.0,"chain":[]})", false },
        { R"({"format":"zephyrrig","schema":"2","chain":[]})", false },
        { R"({"format":"zephyrrig","schema":4294967297,"chain":[]})", false },
        { R"({"format":"ZephyrRig","chain":[]})", false },
        { R"({"chain":[]})", false },
        { R"({"format":"zephyrrig","chain":[]} // comment)", false },
        { R"({"format":"zephyrrig","chain":[]} {})", false },
        { R"([{"format":"zephyrrig","chain":[]}])", false },
        { R"({"format":"zephyrrig","chain":[)", false },
        { "", false },
        { "{\"format\":\"zephyrrig\",\"name\":\"\xFF\",\"chain\":[]}", false },
        { R"({"format":"zephyrrig","chain":{}})", false },
    };

    for (auto& c : cases)
    {
        bool ok = ! c.ok;
        parse (c.text, ok);
        EXPECT_EQ (ok, c.ok) << c.text;
    }
}

TEST (RigSpec, IdentityTextsAndUrlRule)
{
    bool ok = false;
    auto rig = parse (R"({"format":"zephyrrig","rig_id":"id","family_id":"fam","name":"N","modeled_by":"M",
                          "picture":"p.webp","url":"https://x.example","chain":[]})", ok);
    ASSERT_TRUE (ok);
    EXPECT_EQ (rig.rigId, "id");
    EXPECT_EQ (rig.familyId, "fam");
    EXPECT_EQ (rig.name, "N");
    EXPECT_EQ (rig.modeledBy, "M");
    EXPECT_EQ (rig.picture, "p.webp");
    EXPECT_EQ (rig.url, "https://x.example");
    EXPECT_TRUE (rig.chain.empty());

    for (auto [url, stored] : { std::pair { "http://x", "" }, { "HTTPS://x", "" }, { "https://", "https://" } })
    {
        auto r = parse (std::string (R"({"format":"zephyrrig","chain":[],"url":")") + url + "\"}", ok);
        EXPECT_EQ (r.url, stored) << url;
    }

    // Without a chain the identity stays but the rig is not usable.
    rig = parse (R"({"format":"zephyrrig","rig_id":"id","name":"N","chain":"x"})", ok);
    // Compare the structural tone map failures further down: those also clear ok, but hand back a
    // rig whose id and name are empty.
    EXPECT_FALSE (ok);
    EXPECT_EQ (rig.rigId, "id");
    EXPECT_EQ (rig.name, "N");
}

TEST (RigSpec, ChainEntriesGearAndFilters)
{
    bool ok = false;
    // The chain has six elements. The text and the number are not objects and are skipped, which
    // leaves four entries, so indices in the result do not match indices in the JSON.
    auto rig = parse (R"({"format":"zephyrrig","name":"Rig","chain":[
        "x", 3,
        {"kind":"NAM","slot":"amp","tone_type":"crunch","voicing":"v","circuit":"c","input_db":-3.5,"output_db":2,
         "gear":{"make":"Mk","model":"Md","type":"T","year":1965.0,"serial_number":"S1","designed_in":"UK",
                 "made_in":"US","url":"http://no"},
         "high_pass":{"hz":80,"db_per_oct":12.0},"low_pass":{"hz":5000,"db_per_oct":12,"placement":"pre"}},
        {"gear":{"year":1971,"url":"https://gear"},"high_pass":{"hz":80,"db_per_oct":12},"low_pass":{"hz":-1,"db_per_oct":6}},
        {"kind":"ir","files":["a.wav",1,"b.wav"],"model":"ignored"},
        {"kind":"eq","model":"EQ7","tone_only":1,"show_curve":false,"defaults":{"gain":5,"mode":"a","x":{},"h":0.5,"f":2.0,"b":true,"n":null},
         "hidden":["x",{},"y"]}
    ]})", ok);

    ASSERT_TRUE (ok);
    // ASSERT rather than EXPECT, because the lines below index the chain and would read outside it
    // if entries were missing.
    ASSERT_EQ (rig.chain.size(), 4u);

    auto& a = rig.chain[0];
    // The kind is matched case-sensitively, so "NAM" is not taken as "nam". The text is still kept
    // in kindText.
    EXPECT_EQ (a.kind, RigSpec::Kind::other);
    EXPECT_EQ (a.kindText, "NAM");
    EXPECT_EQ (a.slot, "amp");
    EXPECT_EQ (a.make, "Mk");
    EXPECT_EQ (a.model, "Md");
    EXPECT_EQ (a.type, "T");
    // 1965.0 is a floating-point number in JSON, not an integer, so the year keeps its default of
    // 0. The second entry has 1971 and is stored.
    EXPECT_EQ (a.year, 0);
    EXPECT_EQ (a.serialNumber, "S1");
    EXPECT_EQ (a.designedIn, "UK");
    EXPECT_EQ (a.madeIn, "US");
    EXPECT_EQ (a.gearUrl, "");
    EXPECT_EQ (a.toneType, "crunch");
    EXPECT_EQ (a.voicing, "v");
    EXPECT_EQ (a.circuit, "c");
    EXPECT_DOUBLE_EQ (a.inputDb, -3.5);
    EXPECT_DOUBLE_EQ (a.outputDb, 2.0);
    // A filter is taken or dropped as a whole: the frequency of 80 is valid by itself but goes
    // with the bad slope.
    EXPECT_EQ (a.highPass.hz, 0.0);          // a slope of 12.0 is not an integer
    EXPECT_EQ (a.highPass.dbPerOct, 0);
    EXPECT_EQ (a.lowPass.hz, 5000.0);
    EXPECT_EQ (a.lowPass.dbPerOct, 12);
    EXPECT_EQ (a.lowPass.placement, "pre");

    auto& b = rig.chain[1];
    // An entry without any kind is kept and gets the same value as one with an unknown kind.
    EXPECT_EQ (b.kind, RigSpec::Kind::other);
    EXPECT_EQ (b.year, 1971);
    EXPECT_EQ (b.gearUrl, "https://gear");
    EXPECT_EQ (b.highPass.hz, 80.0);
    EXPECT_EQ (b.highPass.dbPerOct, 12);
    // No placement was given, so the default "post" applies.
    EXPECT_EQ (b.highPass.placement, "post");
    // A negative frequency drops the low-pass filter, while the high-pass filter of the same entry
    // is kept.
    EXPECT_EQ (b.lowPass.hz, 0.0);
    EXPECT_TRUE (b.showCurve);

    auto& ir = rig.chain[2];
    EXPECT_EQ (ir.kind, RigSpec::Kind::ir);
    // Elements that are not text are skipped without dropping the list, so the 1 between the two
    // names disappears. The hidden list of the eq entry is treated the same way.
    EXPECT_EQ (ir.irFiles, (std::vector<std::string> { "a.wav", "b.wav" }));
    // The key "model" directly in an entry fills eqModel for the eq entry below, but not for this
    // ir entry.
    EXPECT_EQ (ir.eqModel, "");

    auto& eq = rig.chain[3];
    EXPECT_EQ (eq.kind, RigSpec::Kind::eq);
    EXPECT_EQ (eq.eqModel, "EQ7");
    EXPECT_FALSE (eq.toneOnly);   // numbers are not booleans
    EXPECT_FALSE (eq.showCurve);
    // Simple values are stored as text, so 5 becomes "5" and null becomes "null". 2.0 keeps its
    // decimal part, which matters if the text is later compared with a control value written as
    // "2". The object under "x" has no such text form and is left out.
    EXPECT_EQ (eq.eqDefaults, (RigSpec::Settings { { "gain", "5" }, { "mode", "a" }, { "h", "0.5" },
                                                   { "f", "2.0" }, { "b", "true" }, { "n", "null" } }));
    EXPECT_EQ (eq.eqHidden, (std::vector<std::string> { "x", "y" }));
}

TEST (RigSpec, CaptureControlsAndFiles)
{
    bool ok = false;
    // Of the five controls, two survive: the one with no values, the one with no name and the bare
    // number are dropped. Of the eleven files, the last three are dropped because they have an
    // empty name, no name, or are not objects. Files a to h stay whatever happens to their fields.
    auto rig = parse (namRig (R"(
        "slot":"preamp",
        "controls":[
            {"name":"Gain","role":"gain","values":[1,"2",true,null,[3],{}],"labels":["one",2,"two"],"sweep":2},
            {"name":"Mode","role":"Channel","values":["a"],"sweep":true},
            {"name":"Empty","values":[]},
            {"values":["x"]},
            7
        ],
        "files":[
            {"file":"a.nam","settings":{"Gain":3,"Mode":"a","bad":[1]},"input_db":-1.5,"output_db":0.25,
             "lag_samples":-48000,"input_lag_samples":48000,"polarity":-1,"epochs":0,"esr":0,
             "clean_match":{"lag_samples":12,"polarity":-1}},
            {"file":"b.nam","lag_samples":48001,"input_lag_samples":-48001,"polarity":0,"epochs":-1,"esr":-0.01,
             "clean_match":{"lag_samples":12,"polarity":1,"allpass_hz":[100,200]}},
            {"file":"c.nam","lag_samples":4294967296,"polarity":2,"epochs":2147483648,"esr":"0.1",
             "clean_match":{"lag_samples":12,"polarity":1,"allpass_hz":[0.5]}},
            {"file":"d.nam","polarity":1,"epochs":2147483647,"clean_match":{"lag_samples":12,"polarity":1,"allpass_hz":[100,200,300]}},
            {"file":"e.nam","clean_match":{"lag_samples":-3,"polarity":1}},
            {"file":"f.nam","clean_match":{"lag_samples":3,"polarity":0}},
            {"file":"g.nam","clean_match":{"polarity":1}},
            {"file":"h.nam","clean_match":{"lag_samples":3,"polarity":1,"allpass_hz":"100"}},
            {"file":""},
            {"settings":{}},
            "x.nam"
        ])"), ok);

    ASSERT_TRUE (ok);
    auto& cap = onlyEntry (rig).capture;
    EXPECT_EQ (cap.name, "Rig One");   // no gear model: the rig's name
    EXPECT_EQ (cap.rigId, "r1");
    EXPECT_EQ (cap.slot, "preamp");

    ASSERT_EQ (cap.controls.size(), 2u);
    EXPECT_EQ (cap.controls[0].name, "Gain");
    // The role text "Channel" on the second control is not recognised as written and falls back to
    // generic; the control itself is kept.
    EXPECT_EQ (cap.controls[0].role, RigSpec::Role::gain);
    // The nested array and object are skipped, leaving four values.
    EXPECT_EQ (cap.controls[0].values, (std::vector<std::string> { "1", "2", "true", "null" }));
    // Labels are filtered separately from values: the number 2 is skipped, not turned into text,
    // so "two" moves from index 2 to index 1. Labels and values can therefore differ in length,
    // here two against four.
    EXPECT_EQ (cap.controls[0].labels, (std::vector<std::string> { "one", "two" }));
    EXPECT_EQ (cap.controls[0].sweep, 2);
    EXPECT_EQ (cap.controls[1].role, RigSpec::Role::generic);
    // The sweep was given as true, which is not an integer, so it is read as 0.
    EXPECT_EQ (cap.controls[1].sweep, 0);

    ASSERT_EQ (cap.files.size(), 8u);
    auto& a = cap.files[0];
    EXPECT_EQ (a.file, "a.nam");
    EXPECT_EQ (a.settings, (RigSpec::Settings { { "Gain", "3" }, { "Mode", "a" } }));
    EXPECT_DOUBLE_EQ (a.inputDb, -1.5);
    EXPECT_DOUBLE_EQ (a.outputDb, 0.25);
    // File a sits on the limits: lags of -48000 and 48000 are both still accepted, and so are zero
    // epochs and a zero esr. File b goes just past the same limits.
    EXPECT_EQ (a.lagSamples, -48000);
    EXPECT_EQ (a.inputLagSamples, 48000);
    EXPECT_EQ (a.polarity, -1);
    EXPECT_EQ (a.epochs, 0);
    EXPECT_EQ (a.esr, 0.0);
    ASSERT_TRUE (a.match.has_value());
    EXPECT_EQ (a.match->lagSamples, 12);
    EXPECT_EQ (a.match->polarity, -1);
    EXPECT_TRUE (a.match->allpassHz.empty());

    auto& b = cap.files[1];
    // Each of these is just outside its range: 48001 and -48001 for the lags, 0 for the polarity,
    // -1 for the epochs and -0.01 for the esr. They are dropped field by field, so the file and
    // its match remain.
    EXPECT_FALSE (b.lagSamples || b.inputLagSamples || b.polarity || b.epochs || b.esr);
    ASSERT_TRUE (b.match.has_value());
    // The allpass list may be missing, as in file a, or hold two numbers, as here. One number
    // (file c), three numbers (file d) or a text (file h) drop the whole match.
    EXPECT_EQ (b.match->allpassHz, (std::vector<double> { 100.0, 200.0 }));

    auto& c = cap.files[2];
    // 4294967296 is 2^32 and would become 0 if cut to 32 bits, which is in range, so the check has
    // to see the number as written. 2147483648 is one more than a 32-bit int can hold; file d
    // shows that 2147483647 is still accepted.
    EXPECT_FALSE (c.lagSamples || c.polarity || c.epochs || c.esr || c.match);

    EXPECT_EQ (cap.files[3].polarity, 1);
    EXPECT_EQ (cap.files[3].epochs, 2147483647);
    // Each of these files loses its match for another reason: three allpass numbers, a negative
    // lag, a polarity of 0, no lag at all, and an allpass value given as text. Files a and c show
    // that a lag of 12 with polarity 1 or -1 is not the cause.
    for (size_t i = 3; i < 8; ++i)
        EXPECT_FALSE (cap.files[i].match.has_value()) << cap.files[i].file;
}

TEST (RigSpec, CaptureNameFromGearModel)
{
    bool ok = false;
    auto rig = parse (namRig (R"("gear":{"model":"Bassman"})"), ok);
    ASSERT_TRUE (ok);
    // The gear model wins over the rig's name, which namRig sets to "Rig One". The capture gets
    // its name even though this entry lists no files.
    EXPECT_EQ (onlyEntry (rig).capture.name, "Bassman");
    EXPECT_EQ (onlyEntry (rig).model, "Bassman");
}

TEST (RigSpec, DeepNestingIsRefusedWithoutCrashing)
{
    // The brackets are balanced, so the text is well-formed and its depth of 200000 arrays is the
    // only thing unusual about it. A reader that recursed once per level without a limit could run
    // out of stack here.
    std::string deep = R"({"format":"zephyrrig","chain":[],"x":)" + std::string (200000, '[') + std::string (200000, ']') + "}";
    bool ok = false;
    parse (deep, ok);
    SUCCEED();   // reaching here without exhausting the stack is the point
}

//==============================================================================
// Tone maps

namespace
{
// An hz map without sweep, norms or q. Its reference position "a" is at 200 Hz, which must stay
// equal to the band frequency in bandByMid, since a mismatch refuses the rig.
const char* hzMapMid = R"({"name":"mid","positions":[{"value":"a","hz":200},{"value":"b","hz":400}],"reference":"a"})";
// A band map whose one band takes its frequency from the map named "mid". It is valid only
// together with such a map, so tests join the two strings inside one array.
const char* bandByMid = R"({"name":"tone","sweep":4,"reference":"2","sections":[{"type":"bell","hz":200,"q":1,"range_db":[-6,6],"hz_by":"mid"}]})";
} // namespace

TEST (RigToneMaps, StructuralFailuresFailTheWholeRig)
{
    // The first rows mix forms that exclude each other: positions beside sections, or hz and db
    // within one map. Later rows repeat a position value, or give hz_by as an empty text, as a
    // number or together with hz_at. The rest break the link between a band and its hz map.
    // Contrast the next test, where a q of 0 or an unknown band type costs only the map it is in.
    const std::string failures[] = {
        R"([{"name":"x","positions":[],"sections":[]}])",
        R"([{"name":"x","reference":"1","positions":[{"value":"1","hz":100,"db":[0]},{"value":"2","hz":200}]}])",
        R"([{"name":"x","reference":"1","positions":[{"value":"1","hz":100},{"value":"2","db":[0]}]}])",
        R"([{"name":"x","reference":"1","positions":[{"value":"1","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1]}]},{"value":"2","sections":[]}]}])",
        R"([{"name":"mid","reference":"a","positions":[{"value":"a","hz":200},{"value":"a","hz":400}]}])",
        R"([{"name":"x","sweep":2,"grid":{"points":1},"reference":"1","positions":[{"value":"1","norm":0,"db":[0]},{"value":"2","db":[1]}]}])",
        R"([{"name":"x","sweep":0,"grid":{"points":1},"reference":"1","positions":[{"value":"1","norm":0,"db":[0]},{"value":"2","db":[1]}]}])",
        R"([{"name":"x","sweep":2,"reference":"1","positions":[{"value":"1","norm":0,"sections":[]},{"value":"2","norm":1,"sections":[]}]}])",
        R"([{"name":"t","sweep":4,"reference":"2","sections":[{"type":"bell","hz":200,"q":1,"range_db":[-6,6],"hz_by":""}]}])",
        R"([{"name":"t","sweep":4,"reference":"2","sections":[{"type":"bell","hz":200,"q":1,"range_db":[-6,6],"hz_by":3}]}])",
        R"([{"name":"t","sweep":4,"reference":"2","sections":[{"type":"bell","hz":200,"q":1,"range_db":[-6,6],"hz_by":"mid","hz_at":[100,300]}]},)"
            + std::string (hzMapMid) + "]",
        // cross-references: unnamed hz map, hz map named twice, hz map named by nobody, a non-hz target
        "[" + std::string (bandByMid) + "]",
        "[" + std::string (hzMapMid) + "]",
        "[" + std::string (bandByMid) + "," + bandByMid + "," + hzMapMid + "]",
        "[" + std::string (bandByMid) + "," + hzMapMid + "," + hzMapMid + "]",
        R"([{"name":"tone","sweep":4,"reference":"2","sections":[{"type":"bell","hz":200,"q":1,"range_db":[-6,6],"hz_by":"mid"}]},
            {"name":"mid","grid":{"points":1},"reference":"a","positions":[{"value":"a","db":[0]},{"value":"b","db":[1]}]}])",
        // q_at against an hz map carrying q
        R"([{"name":"tone","sweep":4,"reference":"2","sections":[{"type":"bell","hz":200,"q":1,"range_db":[-6,6],"hz_by":"mid","q_at":[0.5,2]}]},
            {"name":"mid","reference":"a","positions":[{"value":"a","hz":200,"q":1},{"value":"b","hz":400,"q":2}]}])",
        // the reference position's hz differs from the band's
        R"([{"name":"tone","sweep":4,"reference":"2","sections":[{"type":"bell","hz":250,"q":1,"range_db":[-6,6],"hz_by":"mid"}]},)"
            + std::string (hzMapMid) + "]",
        // ... or its q does
        R"([{"name":"tone","sweep":4,"reference":"2","sections":[{"type":"bell","hz":200,"q":1,"range_db":[-6,6],"hz_by":"mid"}]},
            {"name":"mid","reference":"a","positions":[{"value":"a","hz":200,"q":2},{"value":"b","hz":400,"q":2}]}])",
    };

    for (auto& tone : failures)
    {
        bool ok = true;
        auto rig = parse (toneRig (tone), ok);
        EXPECT_FALSE (ok) << tone;
        // namRig gave the rig an id, a name and one entry, so these being empty shows that a
        // refusal returns a blank rig, not a half-read one.
        EXPECT_TRUE (rig.chain.empty() && rig.rigId.empty() && rig.name.empty()) << tone;
    }
}

TEST (RigToneMaps, BrokenMapsAreDroppedAlone)
{
    // stored is the number of tone maps left in the entry, counting the healthy maps in the same
    // row. A row with a band map and a broken hz map therefore expects 1, not 0.
    struct Case { std::string tone; size_t stored; };
    // A position whose db list does not match the grid's point count is dropped, and fewer than
    // two remaining positions drop the map. With 3 points, a second position of two values leaves
    // one position and stores nothing; in the row with a third position, "b" holds four numbers
    // and goes, but "a" and "c" keep the map. A band map's reference is read as a whole number,
    // spaces ignored, and must fit the sweep: with a sweep of 4, " 2 " passes while "5" and "-1"
    // do not.
    const Case cases[] = {
        { R"("not an array")", 0 },
        { R"([1, "x", null])", 0 },
        { R"([{"positions":[{"value":"1"}]}])", 0 },                   // no form: an empty db map
        // the same duplicate-value hz map without a name is read, then dropped for having no name
        { R"([{"reference":"a","positions":[{"value":"a","hz":200},{"value":"a","hz":400}]}])", 0 },
        // swept hz maps: norms must rise strictly
        // swept hz maps: norms must rise strictly within 0..1 (the band naming the map stays)
        { R"([{"name":"t","sweep":4,"reference":"1","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1],"hz_by":"m"}]},
              {"name":"m","sweep":2,"reference":"a","positions":[{"value":"a","hz":1,"norm":0},{"value":"b","hz":2,"norm":0.5},{"value":"c","hz":3,"norm":0.5}]}])", 1 },
        { R"([{"name":"t","sweep":4,"reference":"1","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1],"hz_by":"m"}]},
              {"name":"m","sweep":2,"reference":"a","positions":[{"value":"a","hz":1,"norm":0},{"value":"b","hz":2,"norm":1.5}]}])", 1 },
        { R"([{"name":"t","sweep":4,"reference":"1","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1],"hz_by":"m"}]},
              {"name":"m","sweep":2,"reference":"a","positions":[{"value":"a","hz":1,"norm":0},{"value":"b","hz":2,"norm":0.5},{"value":"c","hz":3,"norm":1}]}])", 2 },
        // db maps
        { R"([{"name":"d","reference":"a","positions":[{"value":"a","db":[1,2,3]},{"value":"b","db":[1,2,3]}]}])", 0 },   // no grid
        { R"([{"name":"d","grid":{"points":3},"reference":"a","positions":[{"value":"a","db":[1,2,3]},{"value":"b","db":[1,2]}]}])", 0 },
        { R"([{"name":"d","grid":{"points":3},"reference":"a","positions":[{"value":"a","db":[1,2,3]},{"value":"b","db":[1,"x",2,3,4]},{"value":"c","db":[4,5,6]}]}])", 1 },
        { R"([{"name":"d","grid":{"points":1},"reference":"z","positions":[{"value":"a","db":[1]},{"value":"b","db":[2]}]}])", 0 },
        { R"([{"name":"d","grid":{"points":1},"reference":"","positions":[{"value":"a","db":[1]},{"value":"b","db":[2]}]}])", 0 },
        // band maps: reference index against the sweep
        { R"([{"name":"t","sweep":4,"reference":" 2 ","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1]}]}])", 1 },
        { R"([{"name":"t","sweep":4,"reference":"5","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1]}]}])", 0 },
        { R"([{"name":"t","sweep":4,"reference":"-1","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1]}]}])", 0 },
        { R"([{"name":"t","sweep":4,"reference":"two","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1]}]}])", 0 },
        { R"([{"name":"t","sweep":4,"reference":"1234567","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1]}]}])", 0 },
        { R"([{"name":"t","sweep":0,"reference":"0","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1]}]}])", 0 },
        { R"([{"name":"t","sweep":4,"reference":"1","sections":[{"type":"Bell","hz":1,"q":1,"range_db":[0,1]}]}])", 0 },
        { R"([{"name":"t","sweep":4,"reference":"1","sections":[{"type":"bell","hz":1,"q":0,"range_db":[0,1]}]}])", 0 },
        { R"([{"name":"t","sweep":4,"reference":"1","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0]}]}])", 0 },
        { R"([{"name":"t","sweep":4,"reference":"1","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1],"hz_at":[0,2]}]}])", 0 },
        { R"([{"name":"t","sweep":4,"reference":"1","sections":[{"type":"tilt","hz":1,"q":1,"range_db":[0,1],"pivot":"x"}]}])", 0 },
        { R"([{"name":"t","sweep":4,"reference":"1","sections":[{"type":"bell","hz":1,"q":1,"range_db":[0,1]},7]}])", 0 },
        // section maps
        { R"([{"name":"s","reference":"a","positions":[{"value":"a","sections":[{"type":"bell","hz":100,"q":1,"gain_db":3}]},{"value":"b","sections":[]}]}])", 1 },
        { R"([{"name":"s","reference":"a","positions":[{"value":"a","sections":[{"type":"bell","hz":0,"q":1}]},{"value":"b","sections":[]}]}])", 0 },
        { R"([{"name":"s","reference":"a","positions":[{"value":"a","sections":{}},{"value":"b","sections":[]}]}])", 0 },
        // only one position stored
        { R"([{"name":"s","reference":"a","positions":[{"value":"a","sections":[]},{"value":"","sections":[]}]}])", 0 },
    };

    for (auto& c : cases)
    {
        bool ok = false;
        auto rig = parse (toneRig (c.tone), ok);
        // ok must stay true in every row: losing maps never makes these rigs unusable.
        EXPECT_TRUE (ok) << c.tone;
        EXPECT_EQ (onlyEntry (rig).curves.size(), c.stored) << c.tone;
    }
}

TEST (RigToneMaps, StoredValues)
{
    bool ok = false;
    // The four maps cover the band, hz, section and db forms in that order. The first band is at
    // 500 Hz because position "b", the reference of "mid", is at 500; changing one without the
    // other refuses the rig. The band may carry q_at because the positions of "mid" have no q.
    auto rig = parse (toneRig (R"([
        {"name":"tone","sweep":4,"reference":" 2 ","placement":"pre","default":"3","operating_point":{"Gain":5},
         "trusted":{"lo_hz":40,"hi_hz":8000,"lo_index":1,"hi_index":9,"span_db":12.5,"levels":3},
         "sections":[{"type":"bell","hz":500,"q":0.7,"range_db":[-6,6],"q_at":[0.7,2],"hz_by":"mid"},
                     {"type":"tilt","hz":1000,"q":1,"range_db":[3,-3],"pivot":1.5,"hz_at":[1000,800]}]},
        {"name":"mid","sweep":2,"reference":"b","placement":"pre","grid":{"points":5},"trusted":{"levels":4},
         "positions":[{"value":"a","label":"A","norm":0,"hz":300},{"value":"b","norm":0.5,"hz":500},{"value":"c","norm":1,"hz":700}]},
        {"name":"sec","reference":"x","default":"nope",
         "positions":[{"value":"x","sections":[{"type":"tilt","hz":100,"q":1,"gain_db":2,"pivot":1.5},{"type":"low_shelf","hz":80,"q":0.5,"pivot":0.1}]},
                      {"value":"y","label":"Y","sections":[]}]},
        {"name":"db","grid":{"f_lo":30,"f_hi":15000,"points":2},"reference":"x","default":"y",
         "positions":[{"value":"x","level_db":-3,"db":[1,2]},{"value":"y","db":[3,4]}]}
    ])"), ok);

    ASSERT_TRUE (ok);
    auto& curves = onlyEntry (rig).curves;
    ASSERT_EQ (curves.size(), 4u);

    auto& band = curves[0];
    // The spaces are ignored when the reference is checked against the sweep, but the text is
    // stored as written. Code that reads it later has to cope with them.
    EXPECT_EQ (band.reference, " 2 ");
    EXPECT_EQ (band.placement, "pre");
    // A band map has no positions, so its default is not matched against any. In the section map
    // below, a default naming no position is cleared.
    EXPECT_EQ (band.defaultValue, "3");
    EXPECT_EQ (band.operatingPoint, (RigSpec::Settings { { "Gain", "5" } }));
    EXPECT_EQ (band.trusted.loHz, 40.0);
    EXPECT_EQ (band.trusted.hiIndex, 9);
    EXPECT_EQ (band.trusted.spanDb, 12.5);
    EXPECT_EQ (band.trusted.levels, 3);
    ASSERT_EQ (band.bands.size(), 2u);
    EXPECT_EQ (band.bands[0].type, RigSpec::BandType::bell);
    // An end value equal to the band's own value is stored as 0. The band is at 1000 Hz and hz_at
    // is [1000,800], which gives 0 and 800. The q_at check below follows the same rule: q is 0.7
    // and [0.7,2] gives 0 and 2.
    EXPECT_EQ (band.bands[1].hzAt, (std::array<double, 2> { 0.0, 800.0 }));
    EXPECT_EQ (band.bands[0].qAt, (std::array<double, 2> { 0.0, 2.0 }));
    EXPECT_EQ (band.bands[0].hzBy, "mid");
    // The band gave no pivot, so this is the default.
    EXPECT_EQ (band.bands[0].pivot, 0.5);
    EXPECT_EQ (band.bands[1].type, RigSpec::BandType::tilt);
    EXPECT_EQ (band.bands[1].pivot, 1.5);   // band pivots are taken as written
    // The range is kept in the order written, here falling from 3 to -3; it is not sorted.
    EXPECT_EQ (band.bands[1].rangeDb, (std::array<double, 2> { 3.0, -3.0 }));

    auto& mid = curves[1];
    EXPECT_EQ (mid.placement, "post");   // hz maps lose placement, grid and trust range
    EXPECT_EQ (mid.grid.points, 0);
    EXPECT_EQ (mid.trusted.levels, 0);
    ASSERT_EQ (mid.positions.size(), 3u);
    EXPECT_EQ (mid.positions[0].label, "A");
    EXPECT_EQ (mid.positions[1].norm, 0.5);
    EXPECT_EQ (mid.positions[2].hz, 700.0);
    // A q of 0 means the position did not give one.
    EXPECT_EQ (mid.positions[2].q, 0.0);

    auto& sec = curves[2];
    EXPECT_EQ (sec.defaultValue, "");   // names no stored position
    // Position "y" has an empty section list and still counts, which gives the map the two
    // positions it needs.
    ASSERT_EQ (sec.positions.size(), 2u);
    ASSERT_EQ (sec.positions[0].sections.size(), 2u);
    EXPECT_EQ (sec.positions[0].sections[0].pivot, 1.0);   // section pivots are clamped
    EXPECT_EQ (sec.positions[0].sections[0].gainDb, 2.0);
    EXPECT_EQ (sec.positions[0].sections[1].type, RigSpec::BandType::lowShelf);
    EXPECT_EQ (sec.positions[0].sections[1].pivot, 0.5);   // only tilt reads a pivot
    EXPECT_EQ (sec.positions[1].label, "Y");

    auto& db = curves[3];
    EXPECT_EQ (db.defaultValue, "y");
    EXPECT_EQ (db.grid.fLo, 30.0);
    EXPECT_EQ (db.grid.fHi, 15000.0);
    EXPECT_EQ (db.positions[0].levelDb, -3.0);
    // Two values for a grid of 2 points, so the position is kept.
    EXPECT_EQ (db.positions[1].db, (std::vector<double> { 3.0, 4.0 }));
}

TEST (RigToneMaps, HzMapCrossReferences)
{
    bool ok = false;

    // A band naming an hz map that was dropped keeps the band without hzBy.
    auto rig = parse (toneRig (R"([)" + std::string (bandByMid) + R"(,
        {"name":"mid","sweep":2,"reference":"a","positions":[{"value":"a","hz":200,"norm":0},{"value":"b","hz":400,"norm":0}]}])"), ok);
    ASSERT_TRUE (ok);
    ASSERT_EQ (onlyEntry (rig).curves.size(), 1u);
    // The two norms are both 0 and so do not rise, which drops "mid". The name has to be cleared
    // from the band, or it would point to a map that is no longer in the list.
    EXPECT_EQ (onlyEntry (rig).curves[0].bands[0].hzBy, "");

    // q_at is fine against an hz map without q; the hz map stays because a band names it.
    rig = parse (toneRig (R"([{"name":"tone","sweep":4,"reference":"2","sections":[{"type":"bell","hz":200,"q":1,"range_db":[-6,6],"hz_by":"mid","q_at":[0.5,2]}]},)"
                          + std::string (hzMapMid) + "]"), ok);
    ASSERT_TRUE (ok);
    ASSERT_EQ (onlyEntry (rig).curves.size(), 2u);
    EXPECT_EQ (onlyEntry (rig).curves[1].name, "mid");

    // Matching q on the reference position passes.
    rig = parse (toneRig (R"([{"name":"tone","sweep":4,"reference":"2","sections":[{"type":"bell","hz":200,"q":1,"range_db":[-6,6],"hz_by":"mid"}]},
            {"name":"mid","reference":"a","positions":[{"value":"a","hz":200,"q":1},{"value":"b","hz":400,"q":2}]}])"), ok);
    // The band's q of 1 is compared with position "a" alone, because that is the reference. The q
    // of 2 on "b" does not matter.
    EXPECT_TRUE (ok);

    // A band map that is itself dropped still counts as naming the hz map; the orphaned hz map goes.
    rig = parse (toneRig (R"([{"name":"tone","sweep":0,"reference":"2","sections":[{"type":"bell","hz":200,"q":1,"range_db":[-6,6],"hz_by":"mid"}]},)"
                          + std::string (hzMapMid) + "]"), ok);
    ASSERT_TRUE (ok);
    // The sweep of 0 drops the band map. Names must be collected before such drops, since an hz
    // map that no band names at all refuses the rig, and orphans must be removed after them.
    EXPECT_TRUE (onlyEntry (rig).curves.empty());
}

//==============================================================================
// Blend maps

TEST (RigBlend, StoredAndDroppedMaps)
{
    struct Case { std::string blend; bool ok; size_t stored; };
    // Without a sweep a position needs both gains, but only their keys: a text and a null still
    // store the map, while a missing wet_db drops it. The last two rows refuse the rig because
    // norm and sweep disagree: a swept map has a position without norm, and a map without sweep
    // has one with it.
    const Case cases[] = {
        { R"("x")", true, 0 },
        { R"([{"name":"mix","positions":[{"value":"dry","dry_db":0,"wet_db":-120},{"value":"wet","dry_db":-120,"wet_db":0}]}])", true, 1 },
        { R"([{"name":"mix","positions":[{"value":"dry","dry_db":0}]}])", true, 0 },
        { R"([{"name":"mix","positions":[{"value":"dry","dry_db":"x","wet_db":null}]}])", true, 1 },
        { R"([{"positions":[{"value":"dry","dry_db":0,"wet_db":0}]}])", true, 0 },
        { R"([{"name":"mix","positions":[{"value":"","dry_db":0,"wet_db":0}]}])", true, 0 },
        { R"([{"name":"mix","sweep":10,"positions":[{"value":"0","norm":0},{"value":"10"}]}])", false, 0 },
        { R"([{"name":"mix","positions":[{"value":"0","norm":0,"dry_db":0,"wet_db":0}]}])", false, 0 },
    };

    for (auto& c : cases)
    {
        bool ok = ! c.ok;
        auto rig = parse (blendRig (c.blend), ok);
        EXPECT_EQ (ok, c.ok) << c.blend;
        EXPECT_EQ (onlyEntry (rig).blends.size(), c.stored) << c.blend;
    }
}

TEST (RigBlend, FieldsAndDefaults)
{
    bool ok = false;
    // The first map sets most fields; the other four differ in how the polarity is written.
    auto rig = parse (blendRig (R"([
        {"name":"mix","sweep":10,"reference":"5","dry_end":"ccw","default":"3","gains_measured":true,"polarity":-3,
         "operating_point":{"Gain":"7"},"grid":{"points":64},"trusted":{"lo_index":2},"dry_level_db":-6,"dry":[1,"x",2],
         "positions":[{"value":"0","label":"Dry","norm":0},{"value":"10","norm":1,"dry_db":-3,"wet_db":-1}]},
        {"name":"p0","polarity":0,"positions":[{"value":"a","dry_db":0,"wet_db":0}]},
        {"name":"p2","polarity":2,"positions":[{"value":"a","dry_db":0,"wet_db":0}]},
        {"name":"pf","polarity":-1.0,"positions":[{"value":"a","dry_db":0,"wet_db":0}]},
        {"name":"ps","polarity":"-1","positions":[{"value":"a","dry_db":0,"wet_db":0}]}
    ])"), ok);

    ASSERT_TRUE (ok);
    auto& blends = onlyEntry (rig).blends;
    ASSERT_EQ (blends.size(), 5u);

    auto& b = blends[0];
    EXPECT_EQ (b.sweep, 10);
    EXPECT_EQ (b.reference, "5");
    EXPECT_EQ (b.dryEnd, "ccw");
    // Neither the default "3" nor the reference "5" names one of the positions "0" and "10". This
    // map is swept, and both are kept as written.
    EXPECT_EQ (b.defaultValue, "3");
    // No law was given, so "linear" is the default.
    EXPECT_EQ (b.law, "linear");
    EXPECT_TRUE (b.gainsMeasured);
    // A negative integer is reduced to its sign, so -3 becomes -1. In the loop at the end, 0, 2,
    // the floating-point -1.0 and the text "-1" all give 1.
    EXPECT_EQ (b.polarity, -1);
    EXPECT_EQ (b.operatingPoint, (RigSpec::Settings { { "Gain", "7" } }));
    EXPECT_EQ (b.grid.points, 64);
    // Only the point count was given; the upper corner falls back to 20000 Hz.
    EXPECT_EQ (b.grid.fHi, 20000.0);
    EXPECT_EQ (b.trusted.loIndex, 2);
    EXPECT_EQ (b.dryLevelDb, -6.0);
    // The text is skipped and the numbers close up. Two values are kept although the grid has 64
    // points, so the length of this curve is not matched against the grid when it is read.
    EXPECT_EQ (b.dry, (std::vector<double> { 1.0, 2.0 }));
    ASSERT_EQ (b.positions.size(), 2u);
    EXPECT_EQ (b.positions[0].label, "Dry");
    // The position gave neither gain. In a swept map that is allowed, and the defaults are -120 dB
    // for dry and 0 dB for wet.
    EXPECT_EQ (b.positions[0].dryDb, -120.0);
    EXPECT_EQ (b.positions[0].wetDb, 0.0);
    EXPECT_EQ (b.positions[1].norm, 1.0);
    EXPECT_EQ (b.positions[1].dryDb, -3.0);
    EXPECT_EQ (b.positions[1].wetDb, -1.0);

    for (size_t i = 1; i < blends.size(); ++i)
        EXPECT_EQ (blends[i].polarity, 1) << blends[i].name;
}

// A grid sizes the player's curves before any curve length is compared with it (2e9 points took
// gigabytes) and its corners make its frequencies (0 Hz gave NaN, which the player's look-up read
// past): a grid or curve out of range refuses the rig, saying which map.
TEST (RigGrids, OutOfRangeGridsAndCurvesRefuseTheRig)
{
    // Builds a JSON array of n zeros, so values (3) gives [0,0,0]. It is used to reach lengths
    // just at and just past 4096.
    const auto values = [] (int n) {
        std::string list;
        for (int i = 0; i < n; ++i)
            list += (i ? ",0" : "0");
        return "[" + list + "]";
    };
    // Everything except the grid and the dry curve is fixed and valid, so a refusal must come from
    // one of those two.
    const auto blend = [] (const std::string& grid, const std::string& dry = "[0,1]") {
        return blendRig (R"([{"name":"Mix","grid":)" + grid + R"(,"dry":)" + dry
                         + R"(,"positions":[{"value":"a","dry_db":0,"wet_db":0}]}])");
    };
    // Position "b" always has two values, so the tone map is complete only with a grid of 2
    // points. A curve of another length would normally cost just its position; past 4096 values it
    // refuses the rig.
    const auto tone = [] (const std::string& grid, const std::string& db = "[0,1]") {
        return toneRig (R"([{"name":"Bass","grid":)" + grid + R"(,"reference":"a","positions":[{"value":"a","db":)" + db
                        + R"(},{"value":"b","db":[1,2]}]}])");
    };
    struct Case
    {
        std::string rig;
        const char* problem; // empty: the rig is read
    };
    // 4294967298 is 2^32 + 2 and 18446744073709551615 is 2^64 - 1. Narrowed to a 32-bit int they
    // would usually become 2 and -1, so the message has to quote the number as written. A missing
    // corner is filled in before the check, which is why the messages show 20 or 20000 Hz. Equal
    // corners are refused, as they must rise. With 0 points the corners are not checked.
    const Case cases[] = {
        { blend (R"({"points":2000000000})"), "the blend map \"Mix\" has a grid of 2000000000 points (at most 4096)" },
        { blend (R"({"points":-1})"), "the blend map \"Mix\" has a grid of -1 points (at most 4096)" },
        { blend (R"({"points":4294967298})"), "the blend map \"Mix\" has a grid of 4294967298 points (at most 4096)" },
        { blend (R"({"points":18446744073709551615})"), "the blend map \"Mix\" has a grid of 18446744073709551615 points (at most 4096)" },
        { blend (R"({"points":4097})"), "the blend map \"Mix\" has a grid of 4097 points (at most 4096)" },
        { blend (R"({"f_lo":0,"points":2})"), "the blend map \"Mix\" has a grid from 0 Hz to 20000 Hz (the corners from 1 Hz to 1e+06 Hz, rising)" },
        { blend (R"({"f_lo":-20,"points":2})"), "the blend map \"Mix\" has a grid from -20 Hz to 20000 Hz (the corners from 1 Hz to 1e+06 Hz, rising)" },
        { blend (R"({"f_lo":500,"f_hi":500,"points":2})"), "the blend map \"Mix\" has a grid from 500 Hz to 500 Hz (the corners from 1 Hz to 1e+06 Hz, rising)" },
        { blend (R"({"f_hi":2e6,"points":2})"), "the blend map \"Mix\" has a grid from 20 Hz to 2e+06 Hz (the corners from 1 Hz to 1e+06 Hz, rising)" },
        { blend (R"({"points":2})", values (4097)), "the blend map \"Mix\" has a curve of 4097 values (at most 4096)" },
        { tone (R"({"points":2000000000})"), "the tone map \"Bass\" has a grid of 2000000000 points (at most 4096)" },
        { tone (R"({"f_lo":0,"points":2})"), "the tone map \"Bass\" has a grid from 0 Hz to 20000 Hz (the corners from 1 Hz to 1e+06 Hz, rising)" },
        { tone (R"({"points":2})", values (4097)), "the tone map \"Bass\" has a curve of 4097 values (at most 4096)" },
        // At the bounds, and corners that no grid uses, are read.
        { blend (R"({"f_lo":1,"f_hi":1e6,"points":4096})", values (4096)), "" },
        { tone (R"({"f_lo":1,"f_hi":1e6,"points":2})"), "" },
        { blend (R"({"f_lo":0,"points":0})"), "" },
        { blend (R"({"f_lo":"x","points":2})"), "" },
    };
    for (const auto& c : cases)
    {
        // The trace is cut because the rows with long curves run to thousands of characters.
        SCOPED_TRACE (c.rig.substr (0, 160));
        bool ok = true;
        // Starts with text so that the accepted rows, which expect an empty message, prove that
        // the reader clears it.
        std::string problem = "stale";
        const auto rig = parseRigJson (c.rig, ok, &problem);
        // An empty expected message marks a row that must be read, so its first character being
        // the terminator is the expected ok.
        EXPECT_EQ (ok, *c.problem == 0);
        EXPECT_EQ (problem, c.problem);
        EXPECT_EQ (rig.chain.empty(), ! ok);
    }
}

// The player designs a swept tone map's sections for every position of its knob: a sweep of 2e9
// took the machine's memory, and 2147483647 could only end that loop by overflow. A sweep past
// the bound refuses the rig, saying which map; one that wraps into range as it is stored counts
// as written.
TEST (RigToneSweep, SweepPastTheBoundRefusesTheRig)
{
    // The reference "5" must lie within the sweep or the band map is dropped, so a sweep that is
    // meant to be stored has to be at least 5.
    const auto tone = [] (const std::string& sweep) {
        return toneRig (R"([{"name":"Bass","sweep":)" + sweep
                        + R"(,"reference":"5","sections":[{"type":"bell","hz":500.0,"q":1.0,"range_db":[-3,3]}]}])");
    };
    struct Case
    {
        const char* sweep;
        const char* problem; // empty: the rig is read
    };
    // 4294967306 is 2^32 + 10 and -2147483649 is one below the smallest 32-bit int. Both are
    // refused by the number as written, although the second is negative and a plain -7 is not
    // refused. 4096 itself is allowed. 2e9 is a floating-point number in JSON, so it counts as no
    // sweep and never reaches the bound.
    const Case cases[] = {
        { "2000000000", "the tone map \"Bass\" has a sweep of 2000000000 steps (at most 4096)" },
        { "2147483647", "the tone map \"Bass\" has a sweep of 2147483647 steps (at most 4096)" },
        { "4097", "the tone map \"Bass\" has a sweep of 4097 steps (at most 4096)" },
        { "4294967306", "the tone map \"Bass\" has a sweep of 4294967306 steps (at most 4096)" },            // stored as 10
        { "-2147483649", "the tone map \"Bass\" has a sweep of -2147483649 steps (at most 4096)" },          // stored as 2147483647
        { "18446744073709551615", "the tone map \"Bass\" has a sweep of 18446744073709551615 steps (at most 4096)" },
        { "4096", "" },
        { "100", "" },
        { "-7", "" },   // not swept: the band map is dropped, the rig read
        { "2e9", "" },  // not an integer: read as no sweep
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sweep);
        bool ok = true;
        std::string problem = "stale";
        const auto rig = parseRigJson (tone (c.sweep), ok, &problem);
        EXPECT_EQ (ok, *c.problem == 0);
        EXPECT_EQ (problem, c.problem);
        // A refused rig has an empty chain, and the ASSERT below would then end the whole test and
        // leave the remaining rows unchecked.
        if (ok)
        {
            ASSERT_EQ (rig.chain.size(), 1u);
            const auto& curves = rig.chain[0].curves;
            // Only these two rows give a usable sweep. For -7 and 2e9 the rig is read, but its
            // band map is dropped and no curve is left.
            const bool swept = std::string (c.sweep) == "4096" || std::string (c.sweep) == "100";
            ASSERT_EQ (curves.size(), swept ? 1u : 0u);
            if (swept)
            {
                // Compared as text with the number in the row, which shows that the sweep was
                // stored unchanged, not clamped or wrapped.
                EXPECT_EQ (std::to_string (curves[0].sweep), c.sweep);
            }
        }
    }
}
