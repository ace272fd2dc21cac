#pragma once
// Architecture registry: maps the "architecture" name of a model description to the parser that
// turns its "config" into a ModelConfig. Each architecture registers itself from a static
// initialiser in its own .cpp:
//
//   static nam::ConfigParserHelper reg("LSTM", nam::lstm::create_config);
//   NAM_ARCHITECTURE_ANCHOR(lstm)
//
// and lists its anchor in nam/architectures.cpp (NAM_USE_ARCHITECTURE(lstm)) so that the linker keeps
// the object, and with it the initialiser, in every binary that loads models from static libraries.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace nam
{
class DSP;

class ModelConfig
{
public:
  virtual ~ModelConfig() = default;
  virtual std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) = 0;
};

using ConfigParser = std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double sample_rate)>;

class ConfigParserRegistry
{
public:
  static ConfigParserRegistry& instance();
  // Throws std::runtime_error "Config parser already registered for: <name>".
  void add(const std::string& name, ConfigParser parser);
  // Throws std::runtime_error "No config parser registered for architecture: <name>".
  std::unique_ptr<ModelConfig> parse(const std::string& name, const nlohmann::json& config, double sample_rate) const;
  bool has(const std::string& name) const { return parsers.count(name) != 0; }

private:
  ConfigParserRegistry() = default;
  std::unordered_map<std::string, ConfigParser> parsers;
};

void register_config_parser(const std::string& name, ConfigParser parser);

struct ConfigParserHelper
{
  ConfigParserHelper(const std::string& name, ConfigParser parser) { register_config_parser(name, std::move(parser)); }
};
} // namespace nam

#define NAM_ARCHITECTURE_ANCHOR(id)                                                                                    \
  namespace nam::anchors                                                                                              \
  {                                                                                                                    \
  extern const int id;                                                                                                 \
  const int id = 0;                                                                                                    \
  }
