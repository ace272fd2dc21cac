#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

/** GLSL assembly from the embedded shader table.

    A source is a file of the table with its include lines replaced: a line that starts with
    "#include " followed by a path in double quotes takes that file of the table (itself assembled,
    up to 8 levels deep), and one with a name in angle brackets takes the text of the generated
    snippet of that name. Any failure gives the empty string, which a GL program then refuses to
    compile.

    Pure functions over constant tables; any thread. */
namespace zephyramp::shaders
{
/** A generated snippet that stands in for an `#include <name>` line. */
struct Written
{
    std::string_view name;
    std::string text;
};

/** A file's bytes, or the empty view when there is no such file. */
using Resolver = std::function<std::string_view (std::string_view path)>;

/** The bytes of the embedded file at a path such as "underwater/light.glsl"; empty when the path
    is not in the table. The views point into the constant table and never dangle. */
std::string_view file (std::string_view path);

/** The assembled text, or the empty string on any failure: an include line shorter than
    "#include <x>", an unknown snippet, a file include without a resolver, a path the resolver
    does not find, or files included more than 8 levels deep. */
std::string assemble (std::string_view text, const Resolver& resolver, const std::vector<Written>& snippets);

/** assemble of the embedded file at the path, resolving file includes with file. */
std::string source (std::string_view path, const std::vector<Written>& snippets);

/** Every path of the embedded table, in table order. */
std::vector<std::string_view> paths();
} // namespace zephyramp::shaders
