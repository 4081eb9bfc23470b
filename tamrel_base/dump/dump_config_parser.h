// Reads the JSON text of a DEBUG file into a DumpConfig.
//
// Stateless; any thread. Every rejection logs its cause and leaves the
// record's enabled points empty, which callers take as "nothing enabled".
#ifndef TAMREL_BASE_DUMP_DUMP_CONFIG_PARSER_H_
#define TAMREL_BASE_DUMP_DUMP_CONFIG_PARSER_H_

#include <string>

#include "platform/base/json/values.h"
#include "tamrel_base/dump/dump_config.h"

namespace tamrel {

class DumpConfigParser {
 public:
  // Nesting deeper than this is refused.
  static constexpr size_t kMaxDepth = 200;
  // "timestamp" must lie within this many seconds of the device's clock.
  static constexpr int64_t kMaxClockSkewS = 86400;
  // Caps of the two time keys.
  static constexpr uint32_t kMaxTimeS = 86400;
  // Caps of the size keys, without and with "enable_large_file".
  static constexpr uint32_t kStorageCapKb = 1048576;
  static constexpr uint32_t kLargeStorageCapKb = 10485760;

  // `config` starts with its defaults; see dump_config.h.
  void Parse(const std::string& text, DumpConfig& config) const;

 private:
  // False (logged) when "timestamp" is missing or too far from now; the
  // limits are set only when it passes.
  bool ParseLimits(const base::Value::Dict& root, DumpConfig& config) const;
  void ParseDumpPoints(const base::Value::Dict& root, DumpConfig& config) const;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_DUMP_DUMP_CONFIG_PARSER_H_
