/*
 * Checks the key table's shape and its index mapping in a single test. Every entry must be
 * non-null, start with the shared prefix and be unique. The named index constants and both ends of
 * the range must resolve to the expected literals, and indexes just outside the range must yield
 * null.
 */
#include "sdk/common/model_file_manager/engine_config_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tamrel {
namespace {

TEST(EngineConfigKeysTest, KeysAreDistinctAndAddressedByIndex) {
  const EngineConfigKeys::Table& keys = EngineConfigKeys::GetInstance();
  std::set<std::string> distinct;
  for (const char* key : keys) {
    ASSERT_NE(key, nullptr);
    // rfind starting at position 0 can only match at index 0, so a result of 0 means the key
    // begins with the prefix.
    EXPECT_EQ(std::string(key).rfind("Tamrel.", 0), 0u) << key;
    distinct.insert(key);
  }
  // The set collapses duplicates, so a size of 54 shows that no two indexes share a key.
  EXPECT_EQ(distinct.size(), 54u);
  EXPECT_STREQ(EngineConfigKeys::Get(0), "Tamrel.disable.audio.prefer.software.aac.decoder");
  EXPECT_STREQ(EngineConfigKeys::Get(EngineConfigKeys::kModelAiNsBetaVersion),
               "Tamrel.engine.model.ai.ns.beta.version");
  EXPECT_STREQ(EngineConfigKeys::Get(EngineConfigKeys::kModelAiUplinkBicubicBetaVersion),
               "Tamrel.engine.model.ai.uplink.bicubic.beta.version");
  EXPECT_STREQ(EngineConfigKeys::Get(EngineConfigKeys::kVoiceprintDenoiseTargetThreshold),
               "Tamrel.SDK.common.voiceprint.denoise.target.threshold");
  EXPECT_STREQ(EngineConfigKeys::Get(53),
               "Tamrel.SDK.common.video.windows.virtual.background.default.inference.type");
  // Both neighbours of the valid range 0 to 53 must hit the bounds check.
  EXPECT_EQ(EngineConfigKeys::Get(54), nullptr);
  EXPECT_EQ(EngineConfigKeys::Get(-1), nullptr);
}

}  // namespace
}  // namespace tamrel
