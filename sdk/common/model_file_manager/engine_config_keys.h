// The configuration-center key names of the engine, addressed by index. The
// model version monitor reads indexes 27 to 34, the voiceprint filter of the
// recognition service 50 and 51; the others are only listed.
//
// A constant array of string literals: nothing is built at run time and
// nothing is destroyed at exit. Any thread.
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_ENGINE_CONFIG_KEYS_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_ENGINE_CONFIG_KEYS_H_

#include <array>

namespace tamrel {

class EngineConfigKeys {
 public:
  static constexpr int kCount = 54;
  using Table = std::array<const char*, kCount>;

  // Indexes that readers name.
  static constexpr int kModelAiNsBetaVersion = 27;
  static constexpr int kModelAiEc60mBetaVersion = 28;
  static constexpr int kModelAiEc95mBetaVersion = 29;
  static constexpr int kModelAiSuperNsBetaVersion = 30;
  static constexpr int kModelAiVoiceProtectionBetaVersion = 31;
  static constexpr int kModelAiEc95mMdfBetaVersion = 32;
  static constexpr int kModelAiDredBetaVersion = 33;
  static constexpr int kModelAiUplinkBicubicBetaVersion = 34;
  static constexpr int kVoiceprintDenoiseInferWindowSize = 50;
  static constexpr int kVoiceprintDenoiseTargetThreshold = 51;

  static const Table& GetInstance();
  // The key at `index`; null outside 0 to 53.
  static const char* Get(int index);

  EngineConfigKeys() = delete;
};

}  // namespace tamrel

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_ENGINE_CONFIG_KEYS_H_
