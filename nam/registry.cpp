/*
 * Keeps one process-wide table from architecture name to parser; the free function and the helper
 * both end in add(), and parse() looks the name up and runs the parser found.
 */
#include "nam/registry.h"

#include <stdexcept>

namespace nam
{
namespace detail
{
extern const int* const architecture_anchors[];
}

ConfigParserRegistry& ConfigParserRegistry::instance()
{
  // Touching the anchor table links in every built-in architecture (see architectures.cpp).
  static const int* const* volatile anchors = detail::architecture_anchors;
  (void)anchors;
  // Built on the first call, so a static initialiser in another source file can register at any
  // point of start-up.
  static ConfigParserRegistry registry;
  return registry;
}

void ConfigParserRegistry::add(const std::string& name, ConfigParser parser)
{
  // emplace would silently keep the existing entry, so a duplicate is caught first.
  if (parsers.count(name) != 0)
    throw std::runtime_error("Config parser already registered for: " + name);
  parsers.emplace(name, std::move(parser));
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse(const std::string& name, const nlohmann::json& config,
                                                         double sample_rate) const
{
  auto it = parsers.find(name);
  if (it == parsers.end())
    throw std::runtime_error("No config parser registered for architecture: " + name);
  return it->second(config, sample_rate);
}

void register_config_parser(const std::string& name, ConfigParser parser)
{
  ConfigParserRegistry::instance().add(name, std::move(parser));
}
} // namespace nam
