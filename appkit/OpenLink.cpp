/*
 * Checks a web address against a narrow character set, then starts the desktop's opener with it
 * and returns without waiting. Both openInBrowser overloads pass through isOpenableAddress, and a
 * detached thread collects the child's exit status.
 */
#include "appkit/OpenLink.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace brightloom::appkit
{
namespace
{
constexpr std::string_view scheme = "https://";
constexpr std::size_t longestAddress = 2048;

bool isHostCharacter (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isUrlCharacter (char c) noexcept
{
    return isHostCharacter (c) || std::string_view ("#%&+,/:=?@_~").find (c) != std::string_view::npos;
}
} // namespace

bool isOpenableAddress (const juce::String& address)
{
    const std::string text = address.toStdString();
    const std::string_view view (text);
    if (view.size() > longestAddress || ! view.starts_with (scheme))
        return false;

    const auto rest = view.substr (scheme.size());
    // Without a delimiter find_first_of gives npos, which min turns into the full length. For
    // "host/a?b" the host ends at 4, and "/a?b" is checked against the wider set below.
    const auto hostEnd = std::min (rest.find_first_of ("/?#"), rest.size());
    const auto host = rest.substr (0, hostEnd);
    if (host.empty() || host.front() == '-' || host.front() == '.')
        return false;
    // ':' and '@' are not host characters, so a port or a user part is refused here.
    for (const char c : host)
        if (! isHostCharacter (c))
            return false;
    for (const char c : rest.substr (hostEnd))
        if (! isUrlCharacter (c))
            return false;
    return true;
}

bool openInBrowser (const juce::String& address)
{
    if (! isOpenableAddress (address))
        return false;

    std::string program = "xdg-open", argument = address.toStdString();
    // The list must end in a null pointer, and both strings must outlive the spawn call.
    char* arguments[] = { program.data(), argument.data(), nullptr };
    pid_t child = 0;
    if (posix_spawnp (&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0)
        return false;

    // xdg-open hands the address to the browser and ends; wait for it so it leaves no zombie.
    std::thread ([child] {
        int status = 0;
        // A signal can interrupt the wait, so EINTR means trying again.
        while (waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
    return true;
}

bool openInBrowser (const juce::URL& address) { return openInBrowser (address.toString (true)); }
} // namespace brightloom::appkit
