/*
 * Resolves the per-user configuration folder and the ordered list of shared data folders from the
 * XDG environment variables, with fixed fallbacks. Unset variables and relative paths lead to the
 * same fallback, because an unset one is read as an empty string, which is not absolute.
 */
#include "appkit/PlatformFolders.h"

#include <cstdlib>

namespace brightloom::appkit
{
namespace
{
juce::String environment (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}
} // namespace

juce::File userConfigFolder()
{
    const auto configured = environment ("XDG_CONFIG_HOME");
    if (juce::File::isAbsolutePath (configured))
        return juce::File (configured);
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::Array<juce::File> dataFolders()
{
    juce::Array<juce::File> folders;

    const auto home = environment ("XDG_DATA_HOME");
    folders.add (juce::File::isAbsolutePath (home)
                     ? juce::File (home)
                     : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share"));

    auto dirs = environment ("XDG_DATA_DIRS");
    // An empty variable counts as unset. A list holding only relative entries does not bring this
    // default back.
    if (dirs.isEmpty())
        dirs = "/usr/local/share:/usr/share";
    // The order of the entries is kept, since it is the search order.
    for (const auto& dir : juce::StringArray::fromTokens (dirs, ":", ""))
        if (juce::File::isAbsolutePath (dir))
            folders.add (juce::File (dir));

    folders.add (juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory));
    return folders;
}
} // namespace brightloom::appkit
