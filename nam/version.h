#pragma once
// Model-file version policy: 0.5.0 up to 0.7.0 supported, later 0.7.x partly supported.

#include <string>

namespace nam
{
struct Version
{
  int major = 0;
  int minor = 0;
  int patch = 0;
};

enum class VersionSupport
{
  Unsupported = 0,
  Partial = 1,
  Supported = 2
};

class IVersionSupportChecker
{
public:
  virtual ~IVersionSupportChecker() = default;
  virtual VersionSupport check(const std::string version) = 0;
};

// Throws std::invalid_argument or std::out_of_range with the offending text.
Version ParseVersion(const std::string text);
// Best verdict of the process-wide checker list, taken under its mutex.
VersionSupport is_version_supported(std::string version);
// Returns for supported versions, warns on standard error for partly supported ones, throws
// std::runtime_error "Model config is an unsupported version <v>." otherwise.
void verify_config_version(std::string version);
} // namespace nam
