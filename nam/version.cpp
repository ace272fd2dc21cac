/*
 * Decides whether a model file's version can be loaded. verify_config_version turns the verdict
 * into a return, a warning or an exception; the verdict is the best one given by a shared list of
 * checkers, which starts with the built-in range check. That check applies a strict text pattern
 * before the looser ParseVersion.
 */
#include "nam/version.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace nam
{
namespace
{
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whole text is "digits.digits.digits", ASCII digits only.
bool matchesVersionPattern(const std::string& text)
{
  size_t i = 0;
  for (int part = 0; part < 3; ++part)
  {
    const size_t start = i;
    while (i < text.size() && isDigit(text[i]))
      ++i;
    if (i == start)
      return false;
    if (part < 2)
    {
      if (i >= text.size() || text[i] != '.')
        return false;
      ++i;
    }
  }
  return i == text.size();
}

bool lessThan(const Version& a, const Version& b)
{
  if (a.major != b.major)
    return a.major < b.major;
  if (a.minor != b.minor)
    return a.minor < b.minor;
  return a.patch < b.patch;
}

class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
  VersionSupport check(const std::string version) override
  {
    // Needed because ParseVersion accepts more: std::stoi stops at the first non-digit, so
    // "0.6.1x" would pass as 0.6.1.
    if (!matchesVersionPattern(version))
      return VersionSupport::Unsupported;
    const Version v = ParseVersion(version);
    const Version max = ParseVersion("0.7.0");
    const Version min = ParseVersion("0.5.0");
    // Examples: 0.4.9 and 0.8.0 are unsupported, 0.7.3 is partial, and 0.6.12 is supported because
    // patch numbers matter only within the newest minor version.
    if (lessThan(v, min))
      return VersionSupport::Unsupported;
    if (v.major > max.major || (v.major == max.major && v.minor > max.minor))
      return VersionSupport::Unsupported;
    if (v.major == max.major && v.minor == max.minor && v.patch > max.patch)
      return VersionSupport::Partial;
    return VersionSupport::Supported;
  }
};

std::mutex& checkerMutex()
{
  static std::mutex m;
  return m;
}

std::vector<std::shared_ptr<IVersionSupportChecker>>& checkers()
{
  // Built on first use, under checkerMutex().
  static std::vector<std::shared_ptr<IVersionSupportChecker>> list{std::make_shared<CoreVersionSupportChecker>()};
  return list;
}

int parsePiece(const std::string& piece, const std::string& text)
{
  int v = 0;
  try
  {
    v = std::stoi(piece, nullptr, 10);
  }
  catch (const std::invalid_argument&)
  {
    throw std::invalid_argument("Invalid version string: " + text);
  }
  catch (const std::out_of_range&)
  {
    throw std::out_of_range("Version string out of range: " + text);
  }
  // std::stoi accepts a sign, so "0.-1.0" gets this far.
  if (v < 0)
    throw std::invalid_argument("Negative version component: " + text);
  return v;
}
} // namespace

Version ParseVersion(const std::string text)
{
  const size_t firstDot = text.find('.');
  // The test for npos matters: npos + 1 wraps to 0 and would restart the search at the beginning.
  const size_t secondDot = firstDot == std::string::npos ? std::string::npos : text.find('.', firstDot + 1);
  if (secondDot == std::string::npos)
    throw std::invalid_argument("Invalid version string: " + text);
  // The patch piece ends at a newline, so text on later lines is ignored.
  size_t lineEnd = text.find('\n', secondDot + 1);
  if (lineEnd == std::string::npos)
    lineEnd = text.size();
  Version v;
  v.major = parsePiece(text.substr(0, firstDot), text);
  v.minor = parsePiece(text.substr(firstDot + 1, secondDot - firstDot - 1), text);
  v.patch = parsePiece(text.substr(secondDot + 1, lineEnd - secondDot - 1), text);
  return v;
}

VersionSupport is_version_supported(std::string version)
{
  // Held while the checkers run, so a checker must not call back into this function: std::mutex is
  // not recursive.
  std::lock_guard<std::mutex> lock(checkerMutex());
  VersionSupport best = VersionSupport::Unsupported;
  for (auto& checker : checkers())
  {
    const VersionSupport verdict = checker->check(version);
    // Relies on the enum values rising from Unsupported to Supported.
    if (static_cast<int>(verdict) > static_cast<int>(best))
      best = verdict;
  }
  return best;
}

void verify_config_version(std::string version)
{
  switch (is_version_supported(version))
  {
    case VersionSupport::Supported: return;
    case VersionSupport::Partial:
      std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support."
                << std::endl;
      return;
    case VersionSupport::Unsupported: break;
  }
  // Supported and Partial have returned by now, so this is the rejection path.
  throw std::runtime_error("Model config is an unsupported version " + version + ".");
}
} // namespace nam
