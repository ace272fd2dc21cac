/*
 * Builds complete GLSL text from embedded shader files and generated snippets. source looks a path
 * up with file and hands the text to assemble, passing file again as the resolver for quoted
 * includes. The recursive assembleInto copies text line by line into one shared output and
 * replaces the include lines it meets. A failure at any level travels up as false, and assemble
 * then drops what was already written.
 */
#include "shaders/Gpu.h"

#include "ShaderData.h"

#include <cstddef>
#include <cstring>
#include <optional>

namespace zephyramp::shaders
{
namespace detail
{
// Runs parallel to the ShaderData lists: index i here must mean the same file as
// originalFilenames[i] and namedResourceList[i].
extern const char* const shaderPaths[];
extern const std::size_t shaderPathCount;
} // namespace detail

namespace
{
constexpr int maxDepth = 8;
constexpr std::string_view includeWord = "#include ";

std::string_view lastComponent (std::string_view path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string_view::npos ? path : path.substr (slash + 1);
}

bool assembleInto (std::string& out, std::string_view text, const Resolver& resolver, const std::vector<Written>& snippets,
                   int depth)
{
    size_t start = 0;
    while (start < text.size())
    {
        const auto newline = text.find ('\n', start);
        const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        const auto line = text.substr (start, end - start);
        // The copied line keeps its newline, while the include checks use the text without it. The
        // closing delimiter must be the last character, so a trailing space makes the include
        // fail.
        const auto content = newline == std::string_view::npos ? line : line.substr (0, line.size() - 1);
        start = end;

        if (content.size() < includeWord.size() || content.substr (0, includeWord.size()) != includeWord)
        {
            out.append (line);
            continue;
        }
        // 9 characters of "#include ", two delimiters and one name character make 12; this also
        // keeps content[9] in range.
        if (content.size() < 12)
            return false;

        const char opener = content[9];
        if (opener == '<')
        {
            if (content.back() != '>')
                return false;
            // For "#include <ab>", 13 characters long, this takes 2 characters from index 10:
            // "ab".
            const auto name = content.substr (10, content.size() - 11);
            const Written* found = nullptr;
            for (const auto& snippet : snippets)
                if (snippet.name == name)
                {
                    found = &snippet;
                    break;
                }
            if (found == nullptr)
                return false;
            // Snippet text goes in as it is, with no include lines replaced. The include line's
            // newline is dropped, so the snippet must bring its own.
            out.append (found->text);
        }
        else if (opener == '"')
        {
            if (content.back() != '"' || ! resolver)
                return false;
            const auto included = resolver (content.substr (10, content.size() - 11));
            // The outer text has depth 0, so a file at depth 8 can include no other file. This
            // limit also ends include cycles.
            if (included.empty() || depth >= maxDepth)
                return false;
            if (! assembleInto (out, included, resolver, snippets, depth + 1))
                return false;
        }
        else
        {
            return false;
        }
    }
    return true;
}
} // namespace

std::string_view file (std::string_view path)
{
    for (std::size_t i = 0; i < detail::shaderPathCount && i < static_cast<std::size_t> (ShaderData::namedResourceListSize); ++i)
    {
        if (path != detail::shaderPaths[i])
            continue;
        // The table entry must be the file the path names, not just one of that name elsewhere.
        if (lastComponent (path) != ShaderData::originalFilenames[i])
            return {};
        int size = 0;
        const char* data = ShaderData::getNamedResource (ShaderData::namedResourceList[i], size);
        if (data == nullptr || size <= 0)
            return {};
        return { data, static_cast<std::size_t> (size) };
    }
    return {};
}

std::string assemble (std::string_view text, const Resolver& resolver, const std::vector<Written>& snippets)
{
    if (text.empty())
        return {};
    std::string out;
    out.reserve (text.size() * 2);
    if (! assembleInto (out, text, resolver, snippets, 0))
        return {};
    return out;
}

std::string source (std::string_view path, const std::vector<Written>& snippets)
{
    return assemble (file (path), [] (std::string_view p) { return file (p); }, snippets);
}

std::vector<std::string_view> paths()
{
    return { detail::shaderPaths, detail::shaderPaths + detail::shaderPathCount };
}
} // namespace zephyramp::shaders
