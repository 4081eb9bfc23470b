/*
 * Feeds one setPrivateConfig call through ApplyPrivateConfig into a ConfigCenter backed by a
 * UserDefaultsKeyValueStore on a virtual-time queue, then reads every key back. The list mixes
 * well-formed entries with a non-object element, an entry without a key, a bool value, a reset and
 * nil values. The checks cover which keys land as integers, which as text and which stay unset,
 * and that each unusable value logs exactly one error line.
 */
#include "sdk/kelvora/asr/asr_private_config.h"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/json/json_reader.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel::kelvora {
namespace {

TEST(AsrPrivateConfigTest, WritesEachEntryAtTheRemoteLevel) {
  base::test::VirtualTimeTaskRunner runner;
  auto queue = std::make_shared<tamrel::test::VirtualTimeDispatchQueue>(runner);
  ConfigCenter center(base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/asr_private_config"),
                      queue, queue);
  tamrel::test::ScopedLogSinkCapture log;
  // "gone" and "cleared" are first set and then reset or given nil, so the later entry must win.
  const std::optional<base::Value> params = base::JSONReader::Read(R"({"configs":[
      5,
      {"value":1},
      {"key":"int","value":7},
      {"key":"decimal","value":"42","default":"3"},
      {"key":"url","value":"https://127.0.0.1:8443"},
      {"key":"mixed","value":3,"default":"abc"},
      {"key":"missing"},
      {"key":"wrong","value":true},
      {"key":"after","value":"x"},
      {"key":"gone","value":1},
      {"key":"gone","action":"reset"},
      {"key":"cleared","value":5},
      {"key":"cleared","value":"nil","default":"nil"},
      {"key":"cleared_to_zero","value":6},
      {"key":"cleared_to_zero","value":"nil"}]})");
  ASSERT_TRUE(params && params->is_dict());
  ApplyPrivateConfig(params->GetDict(), &center);

  struct IntCase {
    const char* key;
    std::optional<int64_t> value;
  };
  // "decimal" has a numeric text default, so it stays on the integer path, and "cleared_to_zero"
  // takes a nil value with no default, which still clears it on that path.
  const IntCase kInts[] = {{"int", 7}, {"decimal", 42}, {"gone", std::nullopt},
                           {"cleared", std::nullopt}, {"cleared_to_zero", std::nullopt}};
  for (const IntCase& c : kInts) {
    SCOPED_TRACE(c.key);
    const ConfigValue<int64_t> read = center.GetInt(c.key);
    EXPECT_EQ(read.value, c.value);
    // The level is checked only for keys that are expected to hold a value.
    if (c.value)
      EXPECT_EQ(read.level, ConfigLevel::kRemote);
  }
  struct TextCase {
    const char* key;
    std::optional<std::string> value;
  };
  // "mixed" is text because its default is text; "missing" and "wrong" stay unset because both
  // values read as kMissing.
  const TextCase kTexts[] = {{"url", "https://127.0.0.1:8443"}, {"mixed", "3"},
                             {"after", "x"}, {"missing", std::nullopt}, {"wrong", std::nullopt}};
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(center.GetString(c.key, std::nullopt).value, c.value);
  }
  // Element 5 and the keyless entry are dropped before any log line; only the two keyed entries
  // without a usable value report one each.
  EXPECT_EQ(log.LinesContaining("setPrivateConfig Value Not Found for key[missing]").size(), 1u);
  EXPECT_EQ(log.LinesContaining("setPrivateConfig Value Not Found for key[wrong]").size(), 1u);
}

}  // namespace
}  // namespace tamrel::kelvora
