/*
 * Checks the guards in front of two kinds of stored text: settings files the framework is about to
 * open, and JSON values. isReadablePropertiesText() judges text alone;
 * setAsideUnreadableSettings() applies such a check to a file and moves a bad one to a backup
 * name, returning true only when it did so. The JSON test covers number types, the depth limit and
 * what a failed parse leaves behind.
 */
#include "appkit/JsonValue.h"
#include "appkit/PropertiesFileCheck.h"

#include <juce_data_structures/juce_data_structures.h>
#include <testkit/FileSizeLimit.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <string>

using namespace brightloom::appkit;

namespace
{
juce::File toFile (const std::filesystem::path& p) { return juce::File (juce::String (p.string())); }
} // namespace

TEST (PropertiesFileCheck, RefusesWhatTheFrameworkCannotReadSafely)
{
    struct Case
    {
        const char* what;
        // A std::string rather than a pointer, because the binary case contains zero bytes and
        // needs its explicit length of 12.
        std::string text;
        bool readable;
    };
    // Several cases differ in one detail. After text, a sibling element with a single attribute
    // passes, but one with children or with two attributes is refused; text inside an earlier
    // sibling does no harm. A val that holds escaped XML is judged by that XML as well, so it can
    // fail although the outer file is well formed. In the long comment case the root tag starts at
    // byte 4 + 8200 + 3 = 8207.
    const Case cases[] {
        { "written by the framework", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"windowX\" val=\"12\"/>\n"
                                      "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"ALSA\"/>\n  </VALUE>\n</PROPERTIES>\n", true },
        { "a value that is XML text", "<PROPERTIES><VALUE name=\"a\" val=\"&lt;x y=&quot;1&quot;/&gt;\"/></PROPERTIES>", true },
        { "empty", "<PROPERTIES/>", true },
        { "processing instruction inside, then text", "<PROPERTIES><?a?>x</PROPERTIES>", false },
        { "a value element starting with text", "<PROPERTIES><VALUE name=\"a\">text<VALUE name=\"b\"/></VALUE></PROPERTIES>", false },
        { "value XML with text, then a plain element", "<PROPERTIES><VALUE name=\"a\"><x>t<y z=\"1\"/>u</x></VALUE></PROPERTIES>", true },
        { "value XML with text, then an element with children", "<PROPERTIES><VALUE name=\"a\"><x>t<y><z/></y></x></VALUE></PROPERTIES>", false },
        { "value XML with text deeper, then an element with children", "<PROPERTIES><VALUE name=\"a\"><w><x>t<y><z/></y></x></w></VALUE></PROPERTIES>", false },
        { "value XML with text, then an element of two attributes",
          std::string ("<PROPERTIES><VALUE name=\"a\"><x>t<y a=\"").append (70, 'a').append ("\" b=\"1\"/></x></VALUE></PROPERTIES>"), false },
        { "value XML with an element after an element with text", "<PROPERTIES><VALUE name=\"a\"><x><v>t</v><y a=\"1\" b=\"2\"><z/></y></x></VALUE></PROPERTIES>", true },
        { "a value of XML that hangs the parser", "<PROPERTIES><VALUE name=\"a\" val=\"&lt;a&gt;&lt;?b?&gt;c&lt;/a&gt;\"/></PROPERTIES>", false },
        { "a value of XML after other white space", "<PROPERTIES><VALUE name=\"a\" val=\"\xE3\x80\x80&lt;a/&gt;\"/></PROPERTIES>", false },
        { "broken UTF-8 at the end", "<PROPERTIES><VALUE name=\"a\" val=\"\xF0\x9F", false },
        { "another root", "<SETTINGS/>", false },
        { "the framework's binary form", std::string ("PORP\x01\0\0\0a\0b\0", 12), false },
        { "a root start tag beyond the first 8192 bytes", "<!--" + std::string (8200, '-') + "--><PROPERTIES/>", false },
        { "JSON", "{\"json\": true}", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isReadablePropertiesText (c.text), c.readable) << c.what;
}

TEST (PropertiesFileCheck, AnUnreadableFileIsSetAsideAndAGoodOneStays)
{
    mbtest::TempDir dir;
    const auto file = toFile (dir.path()).getChildFile ("update.settings");
    const auto backup = file.getSiblingFile ("update.settings.bad");

    EXPECT_FALSE (setAsideUnreadableSettings (file, backup)); // missing: nothing to do
    file.replaceWithText ("");
    EXPECT_FALSE (setAsideUnreadableSettings (file, backup)); // empty: the framework reads no settings
    EXPECT_TRUE (file.existsAsFile());

    const juce::String good ("<PROPERTIES><VALUE name=\"updateAutoCheck\" val=\"1\"/></PROPERTIES>");
    file.replaceWithText (good);
    EXPECT_FALSE (setAsideUnreadableSettings (file, backup));
    EXPECT_EQ (file.loadFileAsString(), good);
    EXPECT_FALSE (backup.exists());

    // Both rounds ask for the same backup name. The first file takes it, so the second has to be
    // kept under another name instead of replacing it.
    for (const char* bad : { "<PROPERTIES><?a?>x</PROPERTIES>", "<PROPERTIES><VALUE name=\"a\">t<b/></VALUE></PROPERTIES>" })
    {
        file.replaceWithText (bad);
        EXPECT_TRUE (setAsideUnreadableSettings (file, backup));
        EXPECT_FALSE (file.exists());
    }
    EXPECT_EQ (backup.loadFileAsString(), "<PROPERTIES><?a?>x</PROPERTIES>");
    juce::StringArray kept;
    // Searched by pattern, as the test does not fix the second backup's name.
    for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.bad"))
        kept.add (f.loadFileAsString());
    // The search promises no order. Sorted by character, "<?" comes before "<V", which gives the
    // order expected below.
    kept.sort (false);
    EXPECT_EQ (kept.joinIntoString ("|"), "<PROPERTIES><?a?>x</PROPERTIES>|<PROPERTIES><VALUE name=\"a\">t<b/></VALUE></PROPERTIES>");

    // What the framework then opens is an empty settings file, saved whole on the next change.
    juce::PropertiesFile props (file, {});
    EXPECT_FALSE (props.containsKey ("a"));
    props.setValue ("updateAutoCheck", true);
    EXPECT_TRUE (props.save());
    // What the framework has just saved has to pass the check, or good settings would be set aside
    // at the next start.
    EXPECT_FALSE (setAsideUnreadableSettings (file, backup));
}

TEST (PropertiesFileCheck, SettingAsideOnAFullDiskKeepsTheFile)
{
    mbtest::TempDir dir;
    const auto file = toFile (dir.path()).getChildFile ("standalone.settings");
    const auto backup = file.getSiblingFile ("standalone.settings.bad");
    // 17 + 10000 + 13 = 10030 bytes, far more than the 100 that may be written below, so a backup
    // made by copying would come out short.
    const auto bad = "<PROPERTIES><?a?>" + juce::String::repeatedString ("x", 10000) + "</PROPERTIES>";
    ASSERT_TRUE (file.replaceWithText (bad));
    {
        // The limit is confined to this block, so the results are read back without it.
        mbtest::FileSizeLimit full (100);
        EXPECT_TRUE (setAsideUnreadableSettings (file, backup));
    }
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (backup.loadFileAsString(), bad);
}

TEST (JsonValue, ReadsWhatTheFrameworksReaderWouldWithoutItsOverflow)
{
    juce::var v;
    ASSERT_TRUE (parseJsonValue (R"({"b":1,"a":[5000000000,-2147483649,2147483647,1.5,null,true,"\u00e9"],"b":2})", 64, v));
    auto* object = v.getDynamicObject();
    ASSERT_NE (object, nullptr);
    ASSERT_EQ (object->getProperties().size(), 2);
    EXPECT_EQ (object->getProperties().getName (0).toString(), "b"); // a repeated key keeps its first place
    // The later value wins, although the key stays where it first appeared.
    EXPECT_EQ (v["b"], juce::var (2));
    // Refers into v, so these checks have to come before v is parsed into again.
    const auto& list = *v["a"].getArray();
    // 5000000000 and -2147483649 do not fit 32 bits and become int64; 2147483647 is the largest
    // value that stays an int.
    EXPECT_TRUE (list[0].isInt64());
    EXPECT_EQ (static_cast<juce::int64> (list[0]), 5000000000);
    EXPECT_TRUE (list[1].isInt64());
    EXPECT_TRUE (list[2].isInt());
    EXPECT_TRUE (list[3].isDouble());
    EXPECT_TRUE (list[4].isVoid());
    EXPECT_TRUE (list[5].isBool());
    EXPECT_EQ (list[6].toString(), juce::String::fromUTF8 ("\xC3\xA9"));

    // Integers beyond 64 bits, and long digit runs, become doubles.
    for (const char* text : { "9223372036854775808", "-9223372036854775809", "18446744073709551616" })
    {
        ASSERT_TRUE (parseJsonValue (text, 64, v)) << text;
        EXPECT_TRUE (v.isDouble()) << text;
    }
    // 40 digits lose precision but stay within a double's range of about 1.8e308; the 400 digits
    // below do not.
    ASSERT_TRUE (parseJsonValue ("-" + std::string (40, '9'), 64, v));
    EXPECT_TRUE (v.isDouble());
    // A number no double holds is not a JSON value this reader takes.
    EXPECT_FALSE (parseJsonValue ("-" + std::string (400, '9'), 64, v));
    EXPECT_FALSE (parseJsonValue ("1e400", 64, v));

    // A trailing comma, a missing one, single quotes, invalid UTF-8, 65 levels of nesting, no text
    // at all and a cut-off literal.
    for (const auto& bad : { std::string ("{\"a\":1,}"), std::string ("[1 2]"), std::string ("'a'"), std::string ("\"\xC0\xAF\""),
                                   std::string (65, '[') + std::string (65, ']'), std::string (""), std::string ("nul") })
    {
        // A failed parse has to leave the caller's value untouched, so each round starts with a
        // known one.
        juce::var kept ("kept");
        EXPECT_FALSE (parseJsonValue (bad, 64, kept)) << bad;
        EXPECT_EQ (kept.toString(), "kept");
    }
    // Exactly 64 levels still pass, which together with the 65 refused above pins the limit.
    EXPECT_TRUE (parseJsonValue (std::string (64, '[') + std::string (64, ']'), 64, v));
}
