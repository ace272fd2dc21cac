#include "shaders/Gpu.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using zephyramp::shaders::assemble;
using zephyramp::shaders::Resolver;
using zephyramp::shaders::Written;
namespace shaders = zephyramp::shaders;

namespace
{
/** A resolver over a map of texts. */
Resolver mapResolver (const std::map<std::string, std::string>& files)
{
    return [&files] (std::string_view path) -> std::string_view {
        const auto found = files.find (std::string (path));
        return found == files.end() ? std::string_view {} : std::string_view (found->second);
    };
}

bool hasIncludeLine (const std::string& text)
{
    return text.find ("\n#include") != std::string::npos || text.rfind ("#include", 0) == 0;
}
} // namespace

TEST (ShaderTable, EveryPathResolvesToItsOwnFile)
{
    const auto paths = shaders::paths();
    EXPECT_EQ (paths.size(), 27u);
    for (const auto path : paths)
    {
        EXPECT_EQ (path.substr (0, 11), "underwater/") << path;
        const auto bytes = shaders::file (path);
        EXPECT_FALSE (bytes.empty()) << path;
        EXPECT_EQ (bytes.back(), '\n') << path << ": an include of it must end its own last line";
    }
    // The table holds the 27 files the scene's programs are made of.
    for (const char* name : { "common.glsl", "light.glsl", "jelly.glsl", "floor.vert", "floor.frag", "rock.vert", "rock.frag",
                              "worm.vert", "worm.frag", "flora.vert", "flora.frag", "cover.vert", "cover.frag", "water.vert",
                              "water.frag", "bell.vert", "bell.frag", "tendril.vert", "tendril.frag", "particle.vert",
                              "particle.frag", "sprite.vert", "sprite.frag", "glow.frag", "post.vert", "post.frag", "panel.frag" })
        EXPECT_FALSE (shaders::file (std::string ("underwater/") + name).empty()) << name;

    // Only exact paths: no other folder, no bare name, no leading slash.
    for (const char* path : { "floor.vert", "other/floor.vert", "/underwater/floor.vert", "underwater/floor.ver",
                              "underwater/Floor.vert", "", "underwater/" })
        EXPECT_TRUE (shaders::file (path).empty()) << path;
}

TEST (ShaderAssembly, LinesAndSnippets)
{
    const std::vector<Written> snippets { { "panel", "#define OVER 1\n" }, { "empty", "" }, { "p", "P" } };
    struct Case
    {
        const char* text;
        const char* expected; // nullptr: the assembly fails
    };
    const Case cases[] = {
        { "", nullptr },                                                     // nothing is no source
        { "a\nb\n", "a\nb\n" },                                              // plain lines are copied
        { "a\nb", "a\nb" },                                                  // the last line may lack its line feed
        { "#include <panel>\nx\n", "#define OVER 1\nx\n" },                  // a snippet replaces the line
        { "x\n#include <panel>", "x\n#define OVER 1\n" },
        { "#include <empty>\nx\n", "x\n" },                                  // the line's own line feed goes too
        { "#include <pp>\n", nullptr },                                      // names compare exactly
        { "#include <pan>\n", nullptr },
        { "#include <missing>\n", nullptr },
        { "#include <p>\n", "P" },                                           // the shortest include line
        { "#include <>\n", nullptr },                                        // shorter than "#include <x>"
        { "#include <ab\n", nullptr },                                       // unclosed
        { "#include <panel\"\n", nullptr },
        { "#include 'panel'\n", nullptr },                                   // neither < nor a double quote
        { "#include<panel>\n", "#include<panel>\n" },                        // no blank: not an include
        { "  #include <panel>\n", "  #include <panel>\n" },                  // leading blanks: not an include
        { "#includes <panel>\n", "#includes <panel>\n" },
        { "#include\n", "#include\n" },                                      // shorter than "#include "
        { "#version 150\n#include <panel>\nvoid main() {}\n", "#version 150\n#define OVER 1\nvoid main() {}\n" },
        { "#include \"a.glsl\"\n", nullptr },                                // a file include needs a resolver
    };
    for (const auto& c : cases)
    {
        const auto out = assemble (c.text, {}, snippets);
        if (c.expected == nullptr)
            EXPECT_EQ (out, "") << "text: " << c.text;
        else
            EXPECT_EQ (out, c.expected) << "text: " << c.text;
    }
}

TEST (ShaderAssembly, FileIncludesNestEightLevelsDeep)
{
    // f0 includes f1 includes ... up to fN, which holds a line of its own.
    const auto chain = [] (int levels) {
        const auto numbered = [] (char letter, int i) {
            std::string text (1, letter);
            text.append (std::to_string (i));
            return text;
        };
        std::map<std::string, std::string> files;
        for (int i = 0; i < levels; ++i)
            files[numbered ('f', i)] = numbered ('a', i).append ("\n#include \"").append (numbered ('f', i + 1)).append ("\"\n");
        files[numbered ('f', levels)] = "leaf\n";
        return files;
    };

    const auto eight = chain (8);
    const auto top = mapResolver (eight) ("f0");
    EXPECT_EQ (assemble (top, mapResolver (eight), {}), "a0\na1\na2\na3\na4\na5\na6\na7\nleaf\n");

    const auto nine = chain (9);
    EXPECT_EQ (assemble (mapResolver (nine) ("f0"), mapResolver (nine), {}), "");

    // A path the resolver does not find, or finds empty, fails the whole text.
    const std::map<std::string, std::string> files { { "empty", "" }, { "ok", "fine\n" } };
    EXPECT_EQ (assemble ("x\n#include \"ok\"\n", mapResolver (files), {}), "x\nfine\n");
    EXPECT_EQ (assemble ("x\n#include \"nope\"\n", mapResolver (files), {}), "");
    EXPECT_EQ (assemble ("x\n#include \"empty\"\n", mapResolver (files), {}), "");
    EXPECT_EQ (assemble ("x\n#include \"ok'\n", mapResolver (files), {}), "");

    // Snippets reach every level.
    const std::map<std::string, std::string> nested { { "inner", "#include <s>\n" } };
    EXPECT_EQ (assemble ("#include \"inner\"\n", mapResolver (nested), { { "s", "S\n" } }), "S\n");
}

TEST (ShaderAssembly, EveryStageOfTheSceneAssemblesWhole)
{
    for (const auto path : shaders::paths())
    {
        if (path.ends_with (".glsl"))
            continue;
        const std::vector<Written> snippets { { "panel", "" } };
        const auto text = shaders::source (path, snippets);
        EXPECT_FALSE (text.empty()) << path;
        EXPECT_FALSE (hasIncludeLine (text)) << path;
        // Shared code is included once: a second copy would not compile.
        const auto first = text.find ("uint ih (uint x)");
        if (first != std::string::npos)
        {
            EXPECT_EQ (text.find ("uint ih (uint x)", first + 1), std::string::npos) << path;
        }
    }

    // The three panel programs differ in their snippet only; the panel needs one.
    EXPECT_EQ (shaders::source ("underwater/panel.frag", {}), "");
    const auto plain = shaders::source ("underwater/panel.frag", { { "panel", "" } });
    const auto over = shaders::source ("underwater/panel.frag", { { "panel", "#define OVER 1\n" } });
    ASSERT_FALSE (plain.empty());
    EXPECT_EQ (over, "#define OVER 1\n" + plain);
    EXPECT_EQ (shaders::source ("underwater/no-such.frag", {}), "");
}
