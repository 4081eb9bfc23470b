// The recognition session's settings that the application changes through
// its experimental JSON calls, and the parsing of those calls.
//
// The settings are written on the caller's thread and read on the SDK main
// queue, so every one is atomic or locked. Any thread.
#ifndef SDK_KELVORA_ASR_ASR_EXPERIMENTAL_SETTINGS_H_
#define SDK_KELVORA_ASR_ASR_EXPERIMENTAL_SETTINGS_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/json/values.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_processor.h"

namespace tamrel::kelvora {

// The nesting the recognition session's JSON texts (experimental calls and
// the service's replies) may reach.
inline constexpr int kAsrJsonDepth = 200;

class AsrExperimentalSettings {
 public:
  static constexpr int32_t kDefaultDenoiseStrategy = 3;
  static constexpr int32_t kDefaultTypingStepIntervalMs = 150;
  static constexpr int32_t kDefaultMaxReconnectTimes = 100;

  // "key=value" pairs joined by "&", merged into the next connection's query.
  std::string extra_request_params() const;
  int32_t denoise_strategy() const { return denoise_strategy_.load(); }
  int32_t typing_step_interval_ms() const { return typing_step_interval_ms_.load(); }
  int32_t max_reconnect_times() const { return max_reconnect_times_.load(); }

  // The members of a "setExtraParams" call that have the right type.
  void ApplyExtraParams(const base::Value::Dict& params);

  VoiceprintDenoiseConfig voiceprint_config() const;
  bool voiceprint_enabled() const { return voiceprint_enabled_.load(); }
  // 0: the realtime processor; any other value: the timeline processor.
  int32_t voiceprint_mode() const { return voiceprint_mode_.load(); }

  // What an "enableVoiceprintDenoise" call changed, for the session to post.
  struct VoiceprintChange {
    bool mode_changed = false;
    bool enable_given = false;
  };
  // The members of an "enableVoiceprintDenoise" call that have the right
  // type, in the call's order.
  VoiceprintChange ApplyVoiceprintParams(const base::Value::Dict& params);

 private:
  mutable std::mutex mutex_;
  std::string extra_request_params_;  // under mutex_
  std::atomic<int32_t> denoise_strategy_{kDefaultDenoiseStrategy};
  std::atomic<int32_t> typing_step_interval_ms_{kDefaultTypingStepIntervalMs};
  std::atomic<int32_t> max_reconnect_times_{kDefaultMaxReconnectTimes};
  VoiceprintDenoiseConfig voiceprint_config_;  // under mutex_
  std::atomic<bool> voiceprint_enabled_{false};
  std::atomic<int32_t> voiceprint_mode_{0};
};

// An experimental call: {"api": name, "params": {...}}.
struct ExperimentalCall {
  std::string api;
  base::Value::Dict params;
};

// The call in `json`, or none after a warning line: invalid JSON (or JSON
// that is no object), no string "api", no object "params".
std::optional<ExperimentalCall> ParseExperimentalCall(const std::string& json);

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_ASR_ASR_EXPERIMENTAL_SETTINGS_H_
