/*
 * Fills a DumpConfig in place from the JSON text of a DEBUG file. The text must parse to an object
 * whose timestamp lies within kMaxClockSkewS of now. Positive limits then override the current
 * values, and the named dump points are added. Absent or invalid keys leave their fields as they
 * were, and a rejected file changes nothing.
 */
#include "tamrel_base/dump/dump_config_parser.h"

#include <algorithm>
#include <optional>

#include "platform/base/json/json_reader.h"
#include "platform/base/time/time.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

// A positive 32-bit value of `key`, capped; nothing when the key is absent,
// not an integer that fits 32 signed bits, or not above 0.
std::optional<uint32_t> PositiveCapped(const base::Value::Dict& root,
                                       const char* key,
                                       uint32_t cap) {
  const std::optional<int32_t> value = root.FindInt(key);
  if (!value || *value <= 0)
    return std::nullopt;
  // The value is above 0 here, so the cast keeps it; with a cap of 3600, a value of 5000 gives
  // 3600.
  return std::min(static_cast<uint32_t>(*value), cap);
}

bool IsTrue(const base::Value::Dict& root, std::string_view key) {
  // Absent keys, and non-boolean values such as 1 or "true", count as false.
  return root.FindBool(key).value_or(false);
}

template <size_t N>
void AddAll(const std::array<std::string_view, N>& names, DumpConfig& config) {
  for (std::string_view name : names)
    config.enabled_points.emplace(name);
}

}  // namespace

void DumpConfigParser::Parse(const std::string& text, DumpConfig& config) const {
  if (text.empty()) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "empty content.");
    return;
  }
  // Trailing commas are accepted. Text that fails to parse, or whose root is not an object, is
  // logged as an invalid format.
  std::optional<base::Value> root =
      base::JSONReader::Read(text, base::JSON_ALLOW_TRAILING_COMMAS, kMaxDepth);
  if (!root || !root->is_dict()) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "invalid content format.");
    return;
  }
  // Dump points are read only after the timestamp is accepted, so an expired file enables nothing.
  if (!ParseLimits(root->GetDict(), config))
    return;
  ParseDumpPoints(root->GetDict(), config);
}

bool DumpConfigParser::ParseLimits(const base::Value::Dict& root, DumpConfig& config) const {
  // Read as 64 bits, unlike the other keys, so that files made after
  // 2038-01-19 still count.
  const std::optional<int64_t> timestamp = root.FindInt64("timestamp");
  if (!timestamp) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "timestamp not found in DEBUG file.");
    return false;
  }
  const int64_t now = base::Time::Now().ToTimeT();
  // The skew is allowed both ways, so a file dated up to kMaxClockSkewS seconds in the future also
  // passes.
  if (*timestamp <= 0 || now - *timestamp > kMaxClockSkewS || *timestamp - now > kMaxClockSkewS) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "DEBUG file expired. ts=%lld",
             static_cast<long long>(*timestamp));
    return false;
  }
  if (std::optional<uint32_t> value = PositiveCapped(root, "valid_time_s", kMaxTimeS))
    config.valid_time_s = *value;
  if (std::optional<uint32_t> value = PositiveCapped(root, "clean_time_s", kMaxTimeS))
    config.clean_time_s = *value;
  // enable_large_file raises the cap for both the folder limit and the single-file limit.
  const uint32_t cap = IsTrue(root, "enable_large_file") ? kLargeStorageCapKb : kStorageCapKb;
  if (std::optional<uint32_t> value = PositiveCapped(root, "max_storage_kb", cap))
    config.max_storage_kb = *value;
  const std::optional<uint32_t> single = PositiveCapped(root, "max_single_file_size_kb", cap);
  // Clamped even when the key is absent: with max_storage_kb at 5000 and no single-file key, the
  // default of 10240 becomes 5000.
  config.max_single_file_size_kb =
      std::min(single.value_or(config.max_single_file_size_kb), config.max_storage_kb);
  return true;
}

void DumpConfigParser::ParseDumpPoints(const base::Value::Dict& root, DumpConfig& config) const {
  for (std::string_view name : kDumpPointNames) {
    if (IsTrue(root, name))
      config.enabled_points.emplace(name);
  }
  // "audio" enables both groups. A point named on its own and also by a group is stored once,
  // since enabled_points is a set.
  const bool audio = IsTrue(root, "audio");
  if (audio || IsTrue(root, "local_audio"))
    AddAll(kLocalAudioDumpPoints, config);
  if (audio || IsTrue(root, "remote_audio"))
    AddAll(kRemoteAudioDumpPoints, config);
}

}  // namespace tamrel
